#ifndef ACTPOSITIONSTABLEMODEL_H
#define ACTPOSITIONSTABLEMODEL_H

#include <QSqlQueryModel>
#include <QStringList>

// The lines of one act in the order they were stored, with the product,
// its producer and importer, the quantity in the product's unit and the
// form A and form B data of the line.
class ActPositionsTableModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    // The columns the model formats itself.
    enum Column : int {
        ColId = 0,
        ColIdentity = 2,
        ColCapacity = 7,
        ColProducer = 9,
        ColImporter = 15,
        ColQuantity = 20,
        ColFormA = 21
    };

    explicit ActPositionsTableModel(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &item, int role = Qt::DisplayRole) const override;

public slots:
    // Lists the lines of the act; none for an act that does not exist. An
    // unreadable query script leaves the list as it was; a failing query
    // empties it.
    void reload(quint32 idAct);

private:
    QVariant display(const QModelIndex &item) const;
    QVariant toolTip(const QModelIndex &item) const;

    QStringList m_titles;
};

#endif // ACTPOSITIONSTABLEMODEL_H
