/*
 * Presents a string list owned by someone else as a numbered table, coloured by membership in a
 * second list. Views read through data, which looks into the bound lists at each call and caches
 * nothing. Changes made through the model are wrapped in the begin and end calls of Qt, so that
 * attached views keep their rows in step with the list.
 */
#include "forms/actfmarkstablemodel.h"

#include <QBrush>
#include <QColor>

const QColor ActFMarksTableModel::FoundColor(145, 186, 96);
const QColor ActFMarksTableModel::NotFoundColor(203, 146, 127);

ActFMarksTableModel::ActFMarksTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int ActFMarksTableModel::rowCount(const QModelIndex &parent) const
{
    // Rows of a row would make every mark a tree node to the views.
    if (parent.isValid() || !m_marks)
        return 0;
    return m_marks->size();
}

int ActFMarksTableModel::columnCount(const QModelIndex &) const
{
    return 2;
}

bool ActFMarksTableModel::isShownRow(const QModelIndex &index) const
{
    // An index can outlive the row it was made for, so the row is compared with the list's present
    // size before data reads from it.
    return m_marks && index.isValid() && index.model() == this && index.row() >= 0
        && index.column() >= 0 && index.row() < m_marks->size();
}

QVariant ActFMarksTableModel::data(const QModelIndex &index, int role) const
{
    if (!isShownRow(index))
        return QVariant();
    const QString &mark = m_marks->at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0)
            return index.row() + 1;
        if (index.column() == 1)
            return mark;
        return QVariant();
    case Qt::BackgroundRole:
        // Without a found list the views keep their own background, which differs from an empty
        // found list: there each mark counts as not found.
        if (!m_found)
            return QVariant();
        return QBrush(m_found->contains(mark) ? FoundColor : NotFoundColor);
    default:
        return QVariant();
    }
}

QVariant ActFMarksTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return QString("%1").arg(section + 1);
    switch (section) {
    case 0:
        return QStringLiteral("№");
    case 1:
        return QStringLiteral("Марка");
    default:
        return QVariant();
    }
}

bool ActFMarksTableModel::removeRows(int row, int count, const QModelIndex &parent)
{
    // Subtracting avoids the overflow that row + count could run into. With 5 marks and row 3, a
    // count of 2 passes and 3 is refused; a row beyond the end leaves a negative remainder, which
    // any positive count exceeds.
    if (!m_marks || parent.isValid() || row < 0 || count <= 0 || count > m_marks->size() - row)
        return false;
    // Qt takes the last row inclusively, erase takes an end that is excluded: row 3 and count 2
    // announce rows 3 to 4 and erase up to position 5.
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    m_marks->erase(m_marks->begin() + row, m_marks->begin() + row + count);
    endRemoveRows();
    return true;
}

void ActFMarksTableModel::setMarkLists(QStringList *marks, QStringList *found)
{
    // Both pointers change within one reset, so no view pairs the new marks with the old found
    // list.
    beginResetModel();
    m_marks = marks;
    m_found = found;
    endResetModel();
}

bool ActFMarksTableModel::appendMark(const QString &mark)
{
    if (!m_marks)
        return false;
    // The size before the append is the new row's index, and Qt needs it announced before the list
    // grows.
    const int row = m_marks->size();
    beginInsertRows(QModelIndex(), row, row);
    m_marks->append(mark);
    endInsertRows();
    return true;
}

bool ActFMarksTableModel::removeMarkAt(int row)
{
    // removeRows makes the checks, so a row of -1 or one past the end gives false.
    return removeRows(row, 1);
}
