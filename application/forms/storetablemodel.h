#ifndef STORETABLEMODEL_H
#define STORETABLEMODEL_H

#include <QList>
#include <QSqlQueryModel>
#include <QStringList>

class StoreItem;

// The stock (rests) the UTM last reported, one row per stock position with
// its product, organisations, registrations, quantity, store kind and the
// number of excise marks recorded for it. The stock form, the outgoing
// waybill form and the write-off act editor list it; they address its
// columns by the indexes below or by the query's column names
// (QSqlQueryModel::record).
class StoreTableModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    enum Column : int {
        AlcCode = 0,
        ProductCode = 1,
        Name = 2,
        Capacity = 3,
        ProducerName = 4,
        ProducerInn = 5,
        ProducerKpp = 6,
        ImporterName = 7,
        ImporterInn = 8,
        ImporterKpp = 9,
        FormARegId = 10,
        FormBRegId = 11,
        Quantity = 12,
        ProductId = 13,
        StoreKind = 14,
        MarksCount = 15
    };

    // Lists both store kinds.
    explicit StoreTableModel(QObject *parent = nullptr);

    // The stock row behind an index of this model or of a proxy over it, as a
    // document line takes it: the product loaded, form A, form B and the
    // quantity. False when there is no row, the row names no product or its
    // product is gone.
    static bool positionAt(const QModelIndex &index, StoreItem &position);

    // The widths of the first columns, by position, in the reference face
    // (see ColumnWidths): the same in every view of the stock.
    static QList<int> columnWidths();

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

public slots:
    // Lists the warehouse (0), the shop floor (1) or both (-1), every row at
    // once. An unreadable query script leaves the list as it was; a failing
    // query empties it.
    void reload(signed char storeKind = -1);

private:
    QStringList m_titles;
};

#endif // STORETABLEMODEL_H
