#ifndef CREATEACTPOSITIONSTABLEMODEL_H
#define CREATEACTPOSITIONSTABLEMODEL_H

#include "records/actpositionitem.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

// The lines of a charge-on act being composed: number, product name, EGAIS
// code and the quantity, which alone can be edited: pieces, or for an
// unpacked product (stored in millilitres) litres with their unit, the
// capacity given for the quantity editor. Nothing here touches the database.
class CreateActPositionsTableModel : public QAbstractTableModel
{
public:
    enum Column : int { Number = 0, Name = 1, AlcCode = 2, Quantity = 3 };

    explicit CreateActPositionsTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The quantity (edit role, column 3): a whole number of the stored unit
    // (the quantity editor turns litres into millilitres); a text that is not
    // a number gives 0. A negative number, or one past 32 bits, is refused
    // (false) and the line keeps its quantity.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QList<ActPositionItem> positions() const { return m_positions; }
    void setPositions(const QList<ActPositionItem> &positions);
    // A copy of the line at the index's row; a default line when there is
    // no such row.
    ActPositionItem position(const QModelIndex &index) const;
    // The stored line at the index's row, to change in place (the views are
    // not told); null when there is no such row. Valid until the lines change.
    ActPositionItem *positionAt(const QModelIndex &index);
    // Overwrites the line at the index's row; nothing when there is none.
    void setPosition(const QModelIndex &index, const ActPositionItem &position);
    // Appends a copy numbered one past the highest identity present (0 for
    // the first line), so that no two lines of the act share one even after
    // a removal.
    bool appendPosition(const ActPositionItem &position);
    // False when there is no such row.
    bool removePosition(int row, const QModelIndex &parent = QModelIndex());

private:
    bool hasRow(const QModelIndex &index) const;
    QString nextIdentity() const;

    QList<ActPositionItem> m_positions;
    QStringList m_titles;
};

#endif // CREATEACTPOSITIONSTABLEMODEL_H
