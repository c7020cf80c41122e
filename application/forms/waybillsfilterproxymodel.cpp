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
