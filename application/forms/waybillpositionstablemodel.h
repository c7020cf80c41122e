#ifndef WAYBILLPOSITIONSTABLEMODEL_H
#define WAYBILLPOSITIONSTABLEMODEL_H

#include <QSqlQueryModel>
#include <QStringList>

// The lines of one waybill with their product, producer, importer,
// quantity, price, volume and form B, as the inbox shows them under the
// list. Empty until reload() names a waybill.
class WaybillPositionsTableModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    enum Column : int {
        ColIdentity = 1,
        ColCapacity = 5,
        ColProducer = 6,
        ColQty = 9,
        ColPrice = 10,
        ColDal = 11
    };

    explicit WaybillPositionsTableModel(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;

public slots:
    void reload(int docId);

private:
    QVariant text(const QModelIndex &item) const;

    QStringList m_titles;
};

#endif // WAYBILLPOSITIONSTABLEMODEL_H
