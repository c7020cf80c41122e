/*
 * Shows the write-off lines as a table and keeps typed quantities within their limits. Adding,
 * removing and replacing lines goes through the base class, which keeps a limit for each line;
 * quantities and products are changed in place and announced with dataChanged. Quantities are
 * stored unsigned, so sign and limit are checked before a value is converted.
 */
#include "forms/editactwriteoffpositionstablemodel.h"

#include "forms/actediting.h"
#include "forms/quantityeditdelegate.h"

EditActWriteOffPositionsTableModel::EditActWriteOffPositionsTableModel(QObject *parent)
    : LimitedLinesModel({QStringLiteral("№"), QStringLiteral("Наименование"),
                         QStringLiteral("Объем"), QStringLiteral("Справка Б"),
                         QStringLiteral("Кол-во")},
                        parent)
{
}

QVariant EditActWriteOffPositionsTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return QVariant();
    const ActPositionItem &position = m_lines.at(index.row());
    // Answered for any column and ahead of the display-role check, so the quantity editor can ask
    // the very cell it edits.
    if (role == QuantityEditDelegate::CapacityRole)
        return position.product.capacity;
    if (role != Qt::DisplayRole)
        return QVariant();

    switch (index.column()) {
    case Number:
        // The row's place, not the line's identity, so the numbers shown have no gaps after a
        // deletion.
        return index.row() + 1;
    case Name:
        return position.product.name;
    case Capacity:
        // Millilitres to litres with three decimals: 750 shows as 0.750.
        return QString::number(double(position.product.capacity) / 1000.0, 'f', 3);
    case FormBRegId:
        return position.currFormBRegId;
    case Quantity:
        // A capacity of 0 marks an unpacked product.
        return QuantityEditDelegate::quantityText(position.quantity,
                                                  position.product.capacity == 0);
    default:
        return QVariant();
    }
}

Qt::ItemFlags EditActWriteOffPositionsTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == Quantity)
        result |= Qt::ItemIsEditable;
    return result;
}

bool EditActWriteOffPositionsTableModel::setData(const QModelIndex &index, const QVariant &value,
                                                 int role)
{
    // An edit that does not concern the quantity is ignored yet reported as done; false is kept
    // for a negative quantity.
    if (role != Qt::EditRole || !index.isValid() || index.column() != Quantity
        || index.row() >= m_lines.size())
        return true;

    // A negative count would be stored as a huge unsigned quantity.
    qint64 quantity = ActEditing::cellQuantity(value);
    if (quantity < 0)
        return false;
    // Compared while still 64 bits wide, so a huge entry is cut and cannot wrap in the cast below.
    // With a limit of 12, 20 becomes 12.
    if (quantity > limit(index.row()))
        quantity = limit(index.row());

    m_lines[index.row()].quantity = quint32(quantity);
    emit dataChanged(index, index, {Qt::DisplayRole});
    return true;
}

void EditActWriteOffPositionsTableModel::setPositions(const QList<ActPositionItem> &positions)
{
    resetLines(positions);
}

const ActPositionItem *
EditActWriteOffPositionsTableModel::findPosition(const QString &formBRegId) const
{
    // Iterates by reference because the address is returned; a copy would be gone after the loop.
    for (const ActPositionItem &position : m_lines) {
        if (position.currFormBRegId == formBRegId)
            return &position;
    }
    return nullptr;
}

bool EditActWriteOffPositionsTableModel::addPosition(const ActPositionItem &position,
                                                     int stockQuantity)
{
    for (int row = 0; row < m_lines.size(); ++row) {
        ActPositionItem &listed = m_lines[row];
        if (listed.currFormBRegId != position.currFormBRegId)
            continue;
        // The sign is tested first, since a negative stock cast to unsigned would look enormous.
        // With a stock of 5, a quantity of 4 grows to 5 and then stays there.
        if (stockQuantity > 0 && listed.quantity < quint32(stockQuantity)) {
            ++listed.quantity;
            const QModelIndex cell = index(row, Quantity);
            emit dataChanged(cell, cell, {Qt::DisplayRole});
        }
        return true;
    }
    if (stockQuantity <= 0)
        return true;

    appendLine(position, quint32(stockQuantity));
    return true;
}

bool EditActWriteOffPositionsTableModel::removePosition(int row, const QModelIndex &)
{
    return removeLine(row);
}

void EditActWriteOffPositionsTableModel::setProduct(int row, const ProductItem &product)
{
    if (row < 0 || row >= m_lines.size() || m_lines.at(row).product == product)
        return;
    m_lines[row].product = product;
    // The whole row is announced: name, capacity and the form of the quantity all depend on the
    // product.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::DisplayRole});
}
