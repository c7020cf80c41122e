/*
 * Keeps the lines of an outgoing waybill as integers and turns them into table texts, with
 * capacity 0 switching the units of price, quantity and sum together. Lines arrive through
 * setPositions, addPosition or keepPosition and sit in m_lines, with the stock flags beside them
 * in m_inStock, filled through the base class's hooks. The user's edits come in through setData,
 * which checks and limits a value before storing it and then announces the change up to the sum.
 * Once the waybill is stored, takeStoredIds brings the database ids back to the rows.
 */
#include "forms/createwaybillpositionstablemodel.h"

#include "forms/listquery.h"
#include "forms/quantityeditdelegate.h"
#include "records/conversions.h"

#include <limits>

namespace {

bool isUnpacked(const WaybillPositionItem &position)
{
    return position.product.capacity == 0;
}

// Millilitres become decalitres first, since an unpacked product is priced per decalitre: 25000 ml
// at a price of 12000 gives 2.5 * 120.00 = 300.00. A packed line of 3 pieces at 4550 gives 3 *
// 45.50 = 136.50.
double lineSum(const WaybillPositionItem &position)
{
    const double quantity
        = isUnpacked(position) ? double(position.quantity) / 10000.0 : double(position.quantity);
    return quantity * double(position.price) / 100.0;
}

} // namespace

CreateWaybillPositionsTableModel::CreateWaybillPositionsTableModel(QObject *parent)
    : LimitedLinesModel({QStringLiteral("№"), QStringLiteral("Наименование"),
                         QStringLiteral("Объем"), QStringLiteral("Справка А"),
                         QStringLiteral("Справка Б"), QStringLiteral("Цена"),
                         QStringLiteral("Кол-во"), QStringLiteral("Сумма")},
                        parent)
{
}

QVariant CreateWaybillPositionsTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return QVariant();
    const WaybillPositionItem &position = m_lines.at(index.row());
    // Answered before the column is looked at, so any cell of the row gives the capacity.
    if (role == QuantityEditDelegate::CapacityRole)
        return position.product.capacity;
    if (role == Qt::ToolTipRole && index.column() == Quantity && !isInStock(index.row()))
        return QStringLiteral("Нет на складе");
    // The price editor starts from the price shown, without its unit: an
    // editor left untouched stores what was there.
    if (role == Qt::EditRole && index.column() == Price)
        return ListQuery::fixed(double(position.price) / 100.0, 2);
    if (role != Qt::DisplayRole)
        return QVariant();

    const bool unpacked = isUnpacked(position);
    switch (index.column()) {
    case Number:
        return index.row() + 1;
    case Name:
        return position.product.name;
    case Capacity:
        return unpacked ? QStringLiteral("нефас.")
                        : ListQuery::fixed(double(position.product.capacity) / 1000.0, 3);
    case FormARegId:
        return position.currFormARegId;
    case FormBRegId:
        return position.currFormBRegId;
    case Price: {
        const QString price = ListQuery::fixed(double(position.price) / 100.0, 2);
        return unpacked ? price + QStringLiteral(" р./дал") : price;
    }
    case Quantity:
        return QuantityEditDelegate::quantityText(position.quantity, unpacked);
    case Sum:
        return ListQuery::fixed(lineSum(position), 2);
    default:
        return QVariant();
    }
}

bool CreateWaybillPositionsTableModel::setData(const QModelIndex &index, const QVariant &value,
                                               int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= m_lines.size())
        return true;
    WaybillPositionItem &position = m_lines[index.row()];

    if (index.column() == Price) {
        QString text = value.toString();
        // Both decimal signs are accepted: "7,5" becomes "7.5" and is stored as 750 hundredths.
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        qint64 price = moneyFromString(text);
        // A minus would wrap into an enormous unsigned price.
        if (price < 0)
            return false;
        // The largest price kept is 2147483647 hundredths, or 21474836.47; a larger one becomes 0
        // instead of being cut to that top.
        if (price > std::numeric_limits<qint32>::max())
            price = 0;
        position.price = quint64(price);
    } else if (index.column() == Quantity) {
        bool ok = false;
        qint64 quantity = value.toLongLong(&ok);
        if (!ok)
            quantity = 0;
        // Refused before the cut below: qMin would let a negative count through, and the cast to
        // quint32 would turn -1 into 4294967295.
        if (quantity < 0)
            return false;
        quantity = qMin<qint64>(quantity, limit(index.row()));
        position.quantity = quint32(quantity);
    } else {
        return true;
    }
    // Sum stands to the right of both editable columns, so the range from the edited cell to Sum
    // covers the new value and the total computed from it.
    emit dataChanged(index, this->index(index.row(), Sum), {Qt::DisplayRole});
    return true;
}

bool CreateWaybillPositionsTableModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || count < 1 || row + count > m_lines.size())
        return false;
    // The same row goes each time because the lines below move up: row 2 with count 3 takes out
    // the former rows 2, 3 and 4.
    for (int removed = 0; removed < count; ++removed)
        removePosition(row);
    return true;
}

Qt::ItemFlags CreateWaybillPositionsTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (index.isValid() && (index.column() == Price || index.column() == Quantity))
        result |= Qt::ItemIsEditable;
    return result;
}

void CreateWaybillPositionsTableModel::setPositions(const QList<WaybillPositionItem> &positions)
{
    resetLines(positions);
}

const WaybillPositionItem *
CreateWaybillPositionsTableModel::findPosition(const QString &formARegId,
                                               const QString &formBRegId) const
{
    for (const WaybillPositionItem &position : m_lines) {
        if (position.currFormARegId == formARegId && position.currFormBRegId == formBRegId)
            return &position;
    }
    return nullptr;
}

bool CreateWaybillPositionsTableModel::addPosition(const WaybillPositionItem &position,
                                                   uint stockQuantity)
{
    for (int row = 0; row < m_lines.size(); ++row) {
        WaybillPositionItem &listed = m_lines[row];
        if (listed.currFormARegId != position.currFormARegId
            || listed.currFormBRegId != position.currFormBRegId)
            continue;
        // With 4 listed and a stock of 5 the line grows to 5; a further call leaves it at 5 and
        // sends no signal.
        if (listed.quantity < stockQuantity) {
            ++listed.quantity;
            emit dataChanged(index(row, Quantity), index(row, Sum), {Qt::DisplayRole});
        }
        return true;
    }
    if (stockQuantity != 0)
        appendLine(position, stockQuantity);
    return true;
}

void CreateWaybillPositionsTableModel::keepPosition(const WaybillPositionItem &position,
                                                    uint stockQuantity, bool inStock)
{
    // lineAppended copies this flag into m_inStock, so it is set before appendLine and put back to
    // true afterwards. Left at false, it would mark lines added later by addPosition as out of
    // stock.
    m_appendedInStock = inStock;
    appendLine(position, inStock ? stockQuantity : position.quantity);
    m_appendedInStock = true;
}

void CreateWaybillPositionsTableModel::takeStoredIds(const QList<WaybillPositionItem> &stored)
{
    // Row 0 looks for identity "1", row 1 for "2" and so on; a row without a match keeps the id it
    // has. The rows must still stand in the order in which the stored lines were numbered.
    for (int row = 0; row < m_lines.size(); ++row) {
        const QString identity = QString::number(row + 1);
        for (const WaybillPositionItem &line : stored) {
            if (line.identity == identity) {
                m_lines[row].id = line.id;
                break;
            }
        }
    }
}

void CreateWaybillPositionsTableModel::setMarks(int row, const QStringList &marks)
{
    if (row >= 0 && row < m_lines.size())
        m_lines[row].marks = marks;
}

void CreateWaybillPositionsTableModel::setProduct(int row, const ProductItem &product)
{
    if (row < 0 || row >= m_lines.size())
        return;
    m_lines[row].product = product;
    // The whole row is announced, without a list of roles, because the capacity also decides how
    // price, quantity and sum read.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}
