#ifndef CREATEWAYBILLPOSITIONSTABLEMODEL_H
#define CREATEWAYBILLPOSITIONSTABLEMODEL_H

#include "forms/limitedlinesmodel.h"
#include "records/waybillpositionitem.h"

// The lines of an outgoing waybill being composed, each with the stock
// quantity that limits it. Price and quantity can be edited; quantities are
// pieces, or millilitres of an unpacked product (capacity 0), prices
// hundredths per piece or per decalitre. Nothing here touches the database.
class CreateWaybillPositionsTableModel : public LimitedLinesModel<WaybillPositionItem>
{
    Q_OBJECT

public:
    enum Column : int {
        Number = 0,
        Name = 1,
        Capacity = 2,
        FormARegId = 3,
        FormBRegId = 4,
        Price = 5,
        Quantity = 6,
        Sum = 7
    };

    explicit CreateWaybillPositionsTableModel(QObject *parent = nullptr);

    // The display texts; the product's capacity in QuantityEditDelegate's
    // CapacityRole for the quantity editor, and "Нет на складе" as the tool
    // tip of the quantity of a line whose batch is no longer in stock.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Edit role only. Price: roubles ("12", "7,5"; past the second decimal
    // cut off), a text that is no number or an amount past 32 bits gives 0,
    // a negative amount is refused (false) and the line keeps its price.
    // Quantity: a whole count, cut to the line's limit; a negative count is
    // refused.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    // Through removePosition, one row after the other; false, removing
    // nothing, when the rows are not all there.
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Replaces the lines; each line's limit is its own quantity.
    void setPositions(const QList<WaybillPositionItem> &positions);
    // The first line of that form A and form B, valid until the lines
    // change; null when there is none.
    const WaybillPositionItem *findPosition(const QString &formARegId,
                                            const QString &formBRegId) const;
    // A line of the same form A and form B grows by one up to the stock
    // quantity and the given one is dropped; otherwise the given line is
    // appended with the stock quantity as its limit, unless there is no
    // stock. Returns true.
    bool addPosition(const WaybillPositionItem &position, uint stockQuantity);
    // A line stored before: appended as it is, never merged. A line whose
    // batch has left the stock keeps its own quantity as its limit and is
    // marked, so the user sees it and decides; it is not dropped silently.
    void keepPosition(const WaybillPositionItem &position, uint stockQuantity, bool inStock);
    // False when there is no such row.
    bool removePosition(int row) { return removeLine(row); }
    // The excise marks the line carries; nothing shows them.
    void setMarks(int row, const QStringList &marks);
    // The line's product as the directory holds it now (its name, volume and
    // how its quantity reads shown anew); the quantity stays as it is.
    void setProduct(int row, const ProductItem &product);
    // The row ids the database gave the lines, taken from the stored lines
    // by their identity (a line's row number from 1, as the waybill is
    // built), so that saving again updates them instead of replacing them.
    void takeStoredIds(const QList<WaybillPositionItem> &stored);

private:
    void lineAppended() override { m_inStock << m_appendedInStock; }
    void linesReset() override { m_inStock = QList<bool>(); }
    void lineRemoved(int row) override { m_inStock.removeAt(row); }
    bool isInStock(int row) const { return m_inStock.value(row, true); }

    // One per line, in the same order.
    QList<bool> m_inStock;
    bool m_appendedInStock = true;
};

#endif // CREATEWAYBILLPOSITIONSTABLEMODEL_H
