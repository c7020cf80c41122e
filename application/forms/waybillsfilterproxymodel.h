#ifndef WAYBILLSFILTERPROXYMODEL_H
#define WAYBILLSFILTERPROXYMODEL_H

#include <QSortFilterProxyModel>

// The filter and sort between the waybill list and its view: the filter
// text is matched in every column, case-insensitively; dates sort by the
// day they name, sums and volumes by their numbers.
class WaybillsFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit WaybillsFilterProxyModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

#endif // WAYBILLSFILTERPROXYMODEL_H
