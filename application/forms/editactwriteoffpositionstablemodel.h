#ifndef EDITACTWRITEOFFPOSITIONSTABLEMODEL_H
#define EDITACTWRITEOFFPOSITIONSTABLEMODEL_H

#include "forms/limitedlinesmodel.h"
#include "records/actpositionitem.h"

// The lines of a write-off act being composed, each with the stock quantity
// of the form B it was taken from as its limit. Only the quantity can be
// edited; an unpacked product's (stored in millilitres) is shown in litres
// with its unit, the capacity given for the quantity editor. Nothing here
// touches the database.
class EditActWriteOffPositionsTableModel : public LimitedLinesModel<ActPositionItem>
{
    Q_OBJECT

public:
    enum Column : int { Number = 0, Name = 1, Capacity = 2, FormBRegId = 3, Quantity = 4 };

    explicit EditActWriteOffPositionsTableModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The quantity (edit role, column 4): a whole number of the stored unit
    // (the quantity editor turns litres into millilitres), cut to the line's
    // limit; a text that is not a number gives 0. A negative number is
    // refused (false) and the line keeps its quantity.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // Replaces the lines; each line's limit is its own quantity, as such a
    // line has no stock row behind it.
    void setPositions(const QList<ActPositionItem> &positions);
    // The first line of that form B, valid until the lines change; null when
    // there is none.
    const ActPositionItem *findPosition(const QString &formBRegId) const;
    // A line of a form B already listed grows by one up to the stock
    // quantity and the new one is dropped; otherwise the new line is
    // appended with the stock quantity as its limit, unless there is no
    // stock. Returns true.
    bool addPosition(const ActPositionItem &position, int stockQuantity);
    // False when there is no such row.
    bool removePosition(int row, const QModelIndex &parent = QModelIndex());
    // The line shows the product as given (as the directory holds it now);
    // its quantity and limit stay.
    void setProduct(int row, const ProductItem &product);
};

#endif // EDITACTWRITEOFFPOSITIONSTABLEMODEL_H
