#ifndef PRODUCTSTABLEMODEL_H
#define PRODUCTSTABLEMODEL_H

#include <QSqlQueryModel>
#include <QStringList>

// The product directory as the charge-on act editor offers it to choose
// from: every product whose producer is known, with its producer and
// importer, by group and then name. The query's last column (the user-record
// flag) is not shown.
class ProductsTableModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    enum Column : int {
        Id = 0,
        Group = 1,
        Name = 2,
        Capacity = 3,
        AlcCode = 4,
        Ean = 5,
        ProducerId = 6,
        ProducerRegId = 7,
        ProducerName = 8,
        ProducerInn = 9,
        ProducerKpp = 10,
        ImporterId = 11,
        ImporterRegId = 12,
        ImporterName = 13,
        ImporterInn = 14,
        ImporterKpp = 15
    };

    // Loads the list at once.
    explicit ProductsTableModel(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // The capacity in litres with three decimals ("0.750").
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

public slots:
    // Every row at once, so that a filter finds every product. An unreadable
    // query script leaves the list as it was; a failing query empties it.
    void reload();

private:
    QStringList m_titles;
};

#endif // PRODUCTSTABLEMODEL_H
