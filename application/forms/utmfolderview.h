#ifndef UTMFOLDERVIEW_H
#define UTMFOLDERVIEW_H

#include "requests/urlitem.h"

#include <QStringList>

class QPlainTextEdit;
class QTableWidget;

// What the two tabs of the UTM's folders (incoming and outgoing) share: the
// table of a listing, the view of one document and the question before a
// delete.
namespace UtmFolderView {

// The document view: a fixed-pitch font with narrow tab stops, as XML reads
// best.
void setUpTextView(QPlainTextEdit *view);

// Fills the table with the listing, one row per entry (address, reply id),
// read-only, the texts also as tool tips; rows beyond the listing go.
void showListing(QTableWidget *table, const UrlItems &items);

// Puts the lines into the view, one paragraph each. From the start leaves
// the view on the first line; otherwise it follows the appended lines.
void showText(QPlainTextEdit *view, const QStringList &lines, bool fromStart);

// The addresses of the selected rows, in the order of the selection.
QStringList selectedUrls(const QTableWidget *table);

// Asks whether to delete that many documents from the UTM; true for yes.
bool confirmDelete(int count);

} // namespace UtmFolderView

#endif // UTMFOLDERVIEW_H
