/*
 * Holds the lines of an act being put together and lets a view edit their quantities. The list is
 * kept in the model itself: setPositions() replaces it, and the other methods change single lines
 * and tell the views what changed. Methods that take an index test it with hasRow() before
 * touching the list. Line numbers come from the row, while identities are assigned on appending.
 */
#include "forms/createactpositionstablemodel.h"

#include "forms/actediting.h"
#include "forms/listquery.h"
#include "forms/quantityeditdelegate.h"

#include <limits>

CreateActPositionsTableModel::CreateActPositionsTableModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_titles{QStringLiteral("№"), QStringLiteral("Наименование"), QStringLiteral("Код ЕГАИС"),
               QStringLiteral("Кол-во")}
{
}

int CreateActPositionsTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_positions.size();
}

int CreateActPositionsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_titles.size();
}

QVariant CreateActPositionsTableModel::data(const QModelIndex &index, int role) const
{
    if (!hasRow(index))
        return QVariant();
    const ActPositionItem &position = m_positions.at(index.row());
    // Answered for any column and before the display test, so the quantity delegate can learn a
    // line's capacity from the quantity cell.
    if (role == QuantityEditDelegate::CapacityRole)
        return position.product.capacity;
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case Number:
        return index.row() + 1;
    case Name:
        return position.product.name;
    case AlcCode:
        return position.product.egaisCode;
    case Quantity:
        // The flag is true for a capacity of zero, which marks product counted by volume and not
        // in pieces.
        return QuantityEditDelegate::quantityText(position.quantity,
                                                  position.product.capacity == 0);
    default:
        return QVariant();
    }
}

bool CreateActPositionsTableModel::setData(const QModelIndex &index, const QVariant &value,
                                           int role)
{
    if (role != Qt::EditRole || !hasRow(index) || index.column() != Quantity)
        return false;
    // Wrapped into 32 unsigned bits, a negative or huge count would be taken
    // for another quantity.
    const qint64 quantity = ActEditing::cellQuantity(value);
    if (quantity < 0 || quantity > std::numeric_limits<quint32>::max())
        return false;
    // Nothing is lost in the cast after the range check; without it 4294967296 would become 0 and
    // -1 would become 4294967295.
    m_positions[index.row()].quantity = quint32(quantity);
    emit dataChanged(index, index, {Qt::DisplayRole});
    return true;
}

QVariant CreateActPositionsTableModel::headerData(int section, Qt::Orientation orientation,
                                                  int role) const
{
    return ListQuery::header(m_titles, section, orientation, role);
}

Qt::ItemFlags CreateActPositionsTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == Quantity)
        result |= Qt::ItemIsEditable;
    return result;
}

// A list that still shares its storage with the model's has the same content, so the reset, which
// would clear a view's selection, is skipped. Once either list has been changed the storage is
// separate and the reset takes place.
void CreateActPositionsTableModel::setPositions(const QList<ActPositionItem> &positions)
{
    if (positions.isSharedWith(m_positions))
        return;
    beginResetModel();
    m_positions = positions;
    endResetModel();
}

// Returns a copy; a default item stands for an index outside the list, so the caller cannot tell
// it from an empty line.
ActPositionItem CreateActPositionsTableModel::position(const QModelIndex &index) const
{
    return hasRow(index) ? m_positions.at(index.row()) : ActPositionItem();
}

// The pointer leads into the model's own list and must not be kept past the next change to that
// list. Writing through it emits no dataChanged(); setPosition() does.
ActPositionItem *CreateActPositionsTableModel::positionAt(const QModelIndex &index)
{
    return hasRow(index) ? &m_positions[index.row()] : nullptr;
}

// Replaces the whole line, its identity included, and so refreshes every column of the row.
void CreateActPositionsTableModel::setPosition(const QModelIndex &index,
                                               const ActPositionItem &position)
{
    if (!hasRow(index))
        return;
    m_positions[index.row()] = position;
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), m_titles.size() - 1),
                     {Qt::DisplayRole});
}

// Whatever identity the caller passes is replaced by a fresh one. It is computed before the line
// joins the list.
bool CreateActPositionsTableModel::appendPosition(const ActPositionItem &position)
{
    ActPositionItem added = position;
    added.identity = nextIdentity();
    // The new row's number is the size before the insertion. Qt needs beginInsertRows() before the
    // list changes and endInsertRows() after it.
    const int row = m_positions.size();
    beginInsertRows(QModelIndex(), row, row);
    m_positions << added;
    endInsertRows();
    return true;
}

bool CreateActPositionsTableModel::removePosition(int row, const QModelIndex &)
{
    if (row < 0 || row >= m_positions.size())
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_positions.removeAt(row);
    endRemoveRows();
    // The lines below are numbered one less now.
    if (row < m_positions.size())
        emit dataChanged(index(row, Number), index(m_positions.size() - 1, Number),
                         {Qt::DisplayRole});
    return true;
}

// An index from another model, such as a sorting proxy, is refused because its row may mean a
// different line. The upper bound catches an index left over from before a removal.
bool CreateActPositionsTableModel::hasRow(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && index.row() >= 0
        && index.row() < m_positions.size();
}

// One more than the highest numeric identity: "3" and "7" give "8". Identities that are not
// numbers are skipped, and the start at -1 makes the first line of an empty list "0". Removing the
// line with the highest number makes that number available again.
QString CreateActPositionsTableModel::nextIdentity() const
{
    qint64 highest = -1;
    for (const ActPositionItem &position : m_positions) {
        bool ok = false;
        const qint64 identity = position.identity.toLongLong(&ok);
        if (ok && identity > highest)
            highest = identity;
    }
    return QString::number(highest + 1);
}
