#ifndef UTMFOLDERVIEW_H
#define UTMFOLDERVIEW_H

#include "requests/urlitem.h"

#include <QString>
#include <QStringList>

class QPlainTextEdit;
class QTableWidget;

// What the two tabs of the UTM's folders (incoming and outgoing) share: the
// table of a listing, the view of one document and the question before a
// delete.
namespace UtmFolderView {

// The view of one document beside the table. It holds the text of the
// current row's document or nothing: the user reads, and deletes, what
// stands beside the row they chose. A document comes back from the UTM
// after a wait in which another row may have become current, or a listing
// may have put another document in the current row.
class DocumentPane
{
public:
    DocumentPane() = default;
    // fromStart: the view stays on a text's first line (see showText()).
    DocumentPane(QTableWidget *table, QPlainTextEdit *view, bool fromStart);

    // The address of the current row; empty without one.
    QString currentUrl() const;
    // Keeps the view to the current row: a text of another row goes. The
    // address whose document is to be fetched: the current row's when its
    // text is not shown, else empty.
    QString follow();
    // Shows the document when it is the current row's; otherwise nothing
    // changes.
    void show(const QString &url, const QStringList &lines);

private:
    QTableWidget *m_table = nullptr;
    QPlainTextEdit *m_view = nullptr;
    bool m_fromStart = false;
    // The document the view holds; empty when it holds none.
    QString m_shownUrl;
};

// The longest paragraph a document view is given. A paragraph is laid out
// whole in one step, so a longer line (a compact XML document comes as one)
// is cut after an element, each piece a paragraph of its own.
const int LongestParagraph = 2000;
// The most paragraphs a view takes at one turn of the event loop.
const int SliceParagraphs = 10000;

// The document view: a fixed-pitch font with narrow tab stops, as XML reads
// best.
void setUpTextView(QPlainTextEdit *view);

// Fills the table with the listing, one row per entry (address, reply id),
// read-only, the texts also as tool tips; rows beyond the listing go.
void showListing(QTableWidget *table, const UrlItems &items);

// Puts the lines into the view, one paragraph each (a line holding line
// feeds, lone CRs or paragraph separators is as many paragraphs, one past
// LongestParagraph is cut), in place
// of what it shows: at once up to a slice of lines, the rest a slice at
// each turn of the event loop, so that a large document never holds the
// window. From the start leaves the view on the first line; otherwise it
// follows the lines to the last.
void showText(QPlainTextEdit *view, const QStringList &lines, bool fromStart);
// Whether slices of a document are still to come.
bool isShowingText(const QPlainTextEdit *view);
// Empties the view; the slices of a document still to come go too.
void clearText(QPlainTextEdit *view);

// The addresses of the selected rows, in the order of the selection.
QStringList selectedUrls(const QTableWidget *table);

// Asks whether to delete these documents from the UTM, naming them; true for
// yes.
bool confirmDelete(const QStringList &urls);

} // namespace UtmFolderView

#endif // UTMFOLDERVIEW_H
