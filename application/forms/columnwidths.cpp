#include "forms/columnwidths.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

ColumnWidths::ColumnWidths(QTableView *view)
    : m_view(view)
    , m_charWidth(charWidth(view->font(), view))
{
}

int ColumnWidths::charWidth(const QFont &font, const QPaintDevice *device)
{
    static const QString letters
        = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetrics metrics(font, device);
    const int count = letters.size();
    return (metrics.horizontalAdvance(letters) + count - 1) / count;
}

int ColumnWidths::scaled(int width, int charWidth)
{
    return (width * charWidth + ReferenceCharWidth / 2) / ReferenceCharWidth;
}

int ColumnWidths::width(int column, int referenceWidth) const
{
    // The header's own hint: the title in the header's font with its
    // margins and, when the list sorts, room for the sort arrow. A hidden
    // column has none and keeps the scaled width for when it is shown.
    const int title = m_view->horizontalHeader()->sectionSizeHint(column);
    return qMax(scaled(referenceWidth, m_charWidth), title);
}

void ColumnWidths::set(int column, int referenceWidth) const
{
    m_view->setColumnWidth(column, width(column, referenceWidth));
}

void ColumnWidths::set(const QList<QPair<int, int>> &widths) const
{
    for (const auto &entry : widths)
        set(entry.first, entry.second);
}

void ColumnWidths::setFrom(int firstColumn, const QList<int> &widths) const
{
    int column = firstColumn;
    for (int referenceWidth : widths)
        set(column++, referenceWidth);
}
