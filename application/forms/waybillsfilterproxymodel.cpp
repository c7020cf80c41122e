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
    const QString format = QStringLiteral("dd.MM.yyyy");
    const QDate leftDate = QDate::fromString(left.data(Qt::DisplayRole).toString(), format);
    const QDate rightDate = QDate::fromString(right.data(Qt::DisplayRole).toString(), format);
    if (leftDate.isValid() && rightDate.isValid())
        return leftDate < rightDate;
    return QSortFilterProxyModel::lessThan(left, right);
}
