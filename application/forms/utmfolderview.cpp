#include "forms/utmfolderview.h"

#include "common/dialogseam.h"

#include <QFontMetricsF>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextCursor>

namespace {

QTableWidgetItem *listingItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    item->setToolTip(text);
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

bool confirmDelete(int count)
{
    const QString question = count == 1
        ? QStringLiteral("Вы действительно хотите удалить запрос из УТМ?")
        : QStringLiteral("Вы действительно хотите удалить %1 запросов из УТМ?").arg(count);
    return DialogSeam::warning(QStringLiteral("Удаление запроса"), question,
                               DialogSeam::Yes | DialogSeam::No)
        == DialogSeam::Yes;
}

} // namespace UtmFolderView
