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

namespace {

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
    view->clear();
    for (const QString &line : lines)
        view->appendPlainText(line);
    if (fromStart) {
        QTextCursor cursor = view->textCursor();
        cursor.movePosition(QTextCursor::Start);
        view->setTextCursor(cursor);
    }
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
        m_view->clear();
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
