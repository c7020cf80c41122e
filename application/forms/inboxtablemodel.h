#ifndef INBOXTABLEMODEL_H
#define INBOXTABLEMODEL_H

#include "records/waybillitem.h"

#include <QAbstractTableModel>
#include <QStringList>

// A table of waybill records held in memory: number, dates and the
// shipper's requisites. The inbox lists its waybills from the database
// instead; this model serves a list the caller already has.
class InboxTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit InboxTableModel(QObject *parent = nullptr);

    // Takes the list over; views and proxies are told to start afresh, the
    // row count may have changed.
    void setWaybills(const WaybillList &waybills);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    WaybillList m_waybills;
    QStringList m_titles;
};

#endif // INBOXTABLEMODEL_H
