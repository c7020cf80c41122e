#include "forms/utmfolderview.h"

#include "common/dialogseam.h"
#include "forms/outsidetext.h"

#include <QFontMetricsF>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace {

// What a view takes at one turn of the event loop, besides at most
// SliceParagraphs: a document of the UTM may have hundreds of thousands of
// lines, or millions of characters on one, and the registers' cheques wait
// on the same thread meanwhile.
const int SliceCharacters = 500000;

// Where the next slice of a document begins: a line, and a place in it. The
// request splits a document at CR LF only, so one whose lines end in LF or
// CR alone comes whole as one line: the view makes a paragraph of each part
// between breaks, and such a line is taken a slice of parts at a time.
struct Place
{
    int line = 0;
    int offset = 0;
};

// Whether the view ends a paragraph at the character: a line feed, a CR
// alone and the Unicode paragraph separator do (and the two marks of a
// frame, which a text may hold as well).
bool endsParagraph(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator
        || c.unicode() == 0xfdd0 || c.unicode() == 0xfdd1;
}

// Where the paragraph that begins at from ends: at the next break of a
// paragraph (above) or the line's end, or, past the longest paragraph, after the last element
// that ends within it (where none does, at the bound itself, never between
// the two halves of a surrogate pair). Only that much of the line is
// looked at. next is where the paragraph after it begins, -1 past the
// line's end.
int paragraphEnd(const QString &line, int from, int &next)
{
    const int longest = UtmFolderView::LongestParagraph;
    const QStringRef window = line.midRef(from, longest + 1);
    for (int i = 0; i < window.size(); ++i) {
        if (!endsParagraph(window.at(i)))
            continue;
        // CR LF is one break, as the view takes it; so is a CR that ends
        // the line, followed by the line feed between two lines.
        const int at = from + i;
        next = at + 1;
        if (line.at(at) == QLatin1Char('\r')) {
            if (next == line.size())
                next = -1;
            else if (line.at(next) == QLatin1Char('\n'))
                ++next;
        }
        return at;
    }
    if (window.size() <= longest) {
        next = -1;
        return line.size();
    }
    int cut = window.lastIndexOf(QLatin1String("><"));
    if (cut < 0)
        cut = window.lastIndexOf(QLatin1Char('>'), longest - 1);
    int end = cut >= 0 ? from + cut + 1 : from + longest;
    if (cut < 0 && line.at(end - 1).isHighSurrogate() && end - 1 > from)
        --end;
    next = end;
    return end;
}

// The text of the next paragraphs of the lines, at most a slice of them,
// joined by line feeds; the place moves past them.
QString nextSlice(const QStringList &lines, Place &place)
{
    QString slice;
    int paragraphs = 0;
    while (paragraphs < UtmFolderView::SliceParagraphs && slice.size() < SliceCharacters
           && place.line < lines.size()) {
        const QString &line = lines.at(place.line);
        int next = -1;
        const int end = paragraphEnd(line, place.offset, next);
        if (paragraphs > 0)
            slice += QLatin1Char('\n');
        slice += line.midRef(place.offset, end - place.offset);
        ++paragraphs;
        if (next < 0) {
            ++place.line;
            place.offset = 0;
        } else {
            place.offset = next;
        }
    }
    return slice;
}

// Gives a view the rest of a document, a slice at each turn of the event
// loop. A child of the view: it goes with the view, and with the document
// when another one is shown or the view is cleared.
class TextFeeder : public QObject
{
public:
    TextFeeder(QPlainTextEdit *view, const QStringList &lines, const Place &from, bool fromStart)
        : QObject(view)
        , m_view(view)
        , m_lines(lines)
        , m_from(from)
        , m_fromStart(fromStart)
    {
        setObjectName(QStringLiteral("textFeeder"));
        // Nothing of a document set piecewise is to be undone.
        view->document()->setUndoRedoEnabled(false);
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, &TextFeeder::feed);
        m_timer.start();
    }

    bool isFeeding() const { return m_timer.isActive(); }

    void stop()
    {
        m_timer.stop();
        m_view->document()->setUndoRedoEnabled(true);
    }

private:
    void feed()
    {
        QTextCursor end(m_view->document());
        end.movePosition(QTextCursor::End);
        end.insertText(QLatin1Char('\n') + nextSlice(m_lines, m_from));
        if (!m_fromStart) {
            m_view->setTextCursor(end);
            m_view->ensureCursorVisible();
        }
        if (m_from.line < m_lines.size())
            return;
        stop();
        deleteLater();
    }

    QPlainTextEdit *m_view;
    const QStringList m_lines;
    Place m_from;
    const bool m_fromStart;
    QTimer m_timer;
};

TextFeeder *feederOf(const QPlainTextEdit *view)
{
    return view->findChild<TextFeeder *>(QStringLiteral("textFeeder"), Qt::FindDirectChildrenOnly);
}

void stopFeeding(QPlainTextEdit *view)
{
    if (TextFeeder *feeder = feederOf(view)) {
        feeder->stop();
        delete feeder;
    }
}

QTableWidgetItem *listingItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    item->setToolTip(OutsideText::toolTip(text));
    return item;
}

} // namespace

namespace UtmFolderView {

void setUpTextView(QPlainTextEdit *view)
{
    QFont font(QStringLiteral("Courier"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(10);
    view->setFont(font);
    view->setTabStopDistance(2 * QFontMetricsF(view->font()).horizontalAdvance(QLatin1Char(' ')));
}

void showListing(QTableWidget *table, const UrlItems &items)
{
    table->setColumnCount(2);
    table->setRowCount(items.size());
    table->setHorizontalHeaderLabels({QStringLiteral("Адрес"), QStringLiteral("Идентификатор")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (int row = 0; row < items.size(); ++row) {
        const UrlItem &entry = items.at(row);
        table->setItem(row, 0, listingItem(entry.value(QStringLiteral("url"))));
        table->setItem(row, 1, listingItem(entry.value(QStringLiteral("guid"))));
    }
    const int width = table->width() / 2 - 30;
    table->setColumnWidth(0, width);
    table->setColumnWidth(1, width);
}

void showText(QPlainTextEdit *view, const QStringList &lines, bool fromStart)
{
    stopFeeding(view);
    // Not a line at a time (each costs the view a pass of its own), nor all
    // at once past a slice: the rest follows slice by slice.
    Place place;
    view->setPlainText(nextSlice(lines, place));
    QTextCursor cursor = view->textCursor();
    cursor.movePosition(fromStart ? QTextCursor::Start : QTextCursor::End);
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
    if (place.line < lines.size())
        new TextFeeder(view, lines, place, fromStart);
}

bool isShowingText(const QPlainTextEdit *view)
{
    const TextFeeder *feeder = feederOf(view);
    return feeder && feeder->isFeeding();
}

void clearText(QPlainTextEdit *view)
{
    stopFeeding(view);
    view->clear();
}

QStringList selectedUrls(const QTableWidget *table)
{
    QStringList urls;
    const QModelIndexList rows = table->selectionModel()->selectedRows(0);
    for (const QModelIndex &index : rows)
        urls << index.data().toString();
    return urls;
}

bool confirmDelete(const QStringList &urls)
{
    // Named, so that the user sees which documents go; a long selection is
    // cut short, so that the box keeps to the screen.
    const int named = 10;
    const int count = urls.size();
    QString question = count == 1
        ? QStringLiteral("Вы действительно хотите удалить запрос из УТМ?")
        : QStringLiteral("Вы действительно хотите удалить %1 запросов из УТМ?").arg(count);
    question += QStringLiteral("\r\n");
    for (int i = 0; i < count && i < named; ++i)
        question += QStringLiteral("\r\n") + urls.at(i);
    if (count > named)
        question += QStringLiteral("\r\n... и ещё %1").arg(count - named);
    return DialogSeam::warning(QStringLiteral("Удаление запроса"), question,
                               DialogSeam::Yes | DialogSeam::No)
        == DialogSeam::Yes;
}

DocumentPane::DocumentPane(QTableWidget *table, QPlainTextEdit *view, bool fromStart)
    : m_table(table)
    , m_view(view)
    , m_fromStart(fromStart)
{
}

QString DocumentPane::currentUrl() const
{
    const QModelIndex current = m_table->currentIndex();
    return current.isValid() ? current.sibling(current.row(), 0).data().toString() : QString();
}

QString DocumentPane::follow()
{
    const QString url = currentUrl();
    if (!m_shownUrl.isEmpty() && m_shownUrl == url)
        return QString();
    if (!m_shownUrl.isEmpty() || !m_view->document()->isEmpty()) {
        clearText(m_view);
        m_shownUrl.clear();
    }
    return url;
}

void DocumentPane::show(const QString &url, const QStringList &lines)
{
    if (url.isEmpty() || url != currentUrl())
        return;
    showText(m_view, lines, m_fromStart);
    m_shownUrl = url;
}

} // namespace UtmFolderView
