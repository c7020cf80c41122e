#include "forms/editactwriteoffpositionstablemodel.h"

#include "forms/actediting.h"

#include <climits>

EditActWriteOffPositionsTableModel::EditActWriteOffPositionsTableModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_titles{QStringLiteral("№"), QStringLiteral("Наименование"), QStringLiteral("Объем"),
               QStringLiteral("Справка Б"), QStringLiteral("Кол-во")}
{
}

int EditActWriteOffPositionsTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_positions.size();
}

int EditActWriteOffPositionsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_titles.size();
}

QVariant EditActWriteOffPositionsTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_positions.size())
        return QVariant();
    const ActPositionItem &position = m_positions.at(index.row());
    if (role != Qt::DisplayRole)
        return QVariant();

    switch (index.column()) {
    case Number:
        return index.row() + 1;
    case Name:
        return position.product.name;
    case Capacity:
        return QString::number(double(position.product.capacity) / 1000.0, 'f', 3);
    case FormBRegId:
        return position.currFormBRegId;
    case Quantity:
        return QString::number(position.quantity);
    default:
        return QVariant();
    }
}

QVariant EditActWriteOffPositionsTableModel::headerData(int section, Qt::Orientation orientation,
                                                        int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return QString::number(section + 1);
    return section >= 0 && section < m_titles.size() ? m_titles.at(section) : QVariant();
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
    if (role != Qt::EditRole || !index.isValid() || index.column() != Quantity
        || index.row() >= m_positions.size())
        return true;

    // A negative count would be stored as a huge unsigned quantity.
    qint64 quantity = ActEditing::cellQuantity(value);
    if (quantity < 0)
        return false;
    const int limit = m_stockLimits.value(index.row(), 0);
    if (quantity > limit)
        quantity = limit;

    m_positions[index.row()].quantity = quint32(quantity);
    emit dataChanged(index, index, {Qt::DisplayRole});
    return true;
}

void EditActWriteOffPositionsTableModel::setPositions(const QList<ActPositionItem> &positions)
{
    if (positions.isSharedWith(m_positions))
        return;
    beginResetModel();
    m_positions = positions;
    m_stockLimits.clear();
    for (const ActPositionItem &position : positions)
        m_stockLimits << int(qMin<quint32>(position.quantity, quint32(INT_MAX)));
    endResetModel();
}

const ActPositionItem *
EditActWriteOffPositionsTableModel::findPosition(const QString &formBRegId) const
{
    for (const ActPositionItem &position : m_positions) {
        if (position.currFormBRegId == formBRegId)
            return &position;
    }
    return nullptr;
}

bool EditActWriteOffPositionsTableModel::addPosition(const ActPositionItem &position,
                                                     int stockQuantity)
{
    for (int row = 0; row < m_positions.size(); ++row) {
        ActPositionItem &listed = m_positions[row];
        if (listed.currFormBRegId != position.currFormBRegId)
            continue;
        if (stockQuantity > 0 && listed.quantity < quint32(stockQuantity)) {
            ++listed.quantity;
            const QModelIndex cell = index(row, Quantity);
            emit dataChanged(cell, cell, {Qt::DisplayRole});
        }
        return true;
    }
    if (stockQuantity <= 0)
        return true;

    const int row = m_positions.size();
    beginInsertRows(QModelIndex(), row, row);
    m_positions << position;
    m_stockLimits << stockQuantity;
    endInsertRows();
    return true;
}

bool EditActWriteOffPositionsTableModel::removePosition(int row, const QModelIndex &)
{
    if (row < 0 || row >= m_positions.size())
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_positions.removeAt(row);
    if (row < m_stockLimits.size())
        m_stockLimits.removeAt(row);
    endRemoveRows();
    // The lines below are numbered one less now.
    if (row < m_positions.size())
        emit dataChanged(index(row, Number), index(m_positions.size() - 1, Number),
                         {Qt::DisplayRole});
    return true;
}
