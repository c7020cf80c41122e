#include "forms/waybillsfilterproxymodel.h"

#include "forms/waybillstablemodel.h"

#include <QDate>

WaybillsFilterProxyModel::WaybillsFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setFilterKeyColumn(-1);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setSortRole(WaybillsTableModel::SortRole);
}

bool WaybillsFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // A sort compares every pair of rows it meets: the days come ready from
    // the model's sort role, never parsed from the shown text here.
    if (left.column() == WaybillsTableModel::ColDate) {
        const QDate leftDate = left.data(sortRole()).toDate();
        const QDate rightDate = right.data(sortRole()).toDate();
        if (leftDate.isValid() && rightDate.isValid())
            return leftDate < rightDate;
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

void WaybillsFilterProxyModel::setFilterText(const QString &text)
{
    if (text == m_filterText)
        return;
    const QString previous = m_lowered;
    m_filterText = text;
    m_lowered = WaybillsTableModel::filterText(text);
    if (m_lowered.contains(previous) && fewRunsLeave())
        invalidateFilter();
    else
        invalidate();
}

bool WaybillsFilterProxyModel::fewRunsLeave() const
{
    // Each run of rows taken out costs a pass over the whole list, its own
    // and the view's: past a few, one pass and one sort of what stays cost
    // less.
    const int maxRuns = 32;
    const auto *list = qobject_cast<const WaybillsTableModel *>(sourceModel());
    if (!list)
        return true;
    int runs = 0;
    bool leaving = false;
    const int rows = rowCount();
    for (int row = 0; row < rows; ++row) {
        const int sourceRow = mapToSource(index(row, 0)).row();
        const bool leaves = !list->rowContains(sourceRow, m_lowered);
        if (leaves && !leaving && ++runs > maxRuns)
            return false;
        leaving = leaves;
    }
    return true;
}

bool WaybillsFilterProxyModel::filterAcceptsRow(int sourceRow,
                                                const QModelIndex &sourceParent) const
{
    if (!m_lowered.isEmpty()) {
        // It stands over the waybill list only.
        const auto *list = qobject_cast<const WaybillsTableModel *>(sourceModel());
        if (!list || sourceParent.isValid() || !list->rowContains(sourceRow, m_lowered))
            return false;
    }
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}
