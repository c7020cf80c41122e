/*
 * Serves a list of waybill records as a flat, read-only table. setWaybills() replaces the whole
 * list inside a model reset, and data() then picks one field of the row's record by column number.
 * The titles set in the constructor also give the column count, so their order has to match the
 * cases in data().
 */
#include "forms/inboxtablemodel.h"

#include <QLocale>

InboxTableModel::InboxTableModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_titles{QStringLiteral("№"),
               QStringLiteral("Дата"),
               QStringLiteral("Дата отгрузки"),
               QStringLiteral("Отправитель"),
               QStringLiteral("ИНН"),
               QStringLiteral("КПП"),
               QStringLiteral("Статус"),
               QStringLiteral("Результат проверки")}
{
}

void InboxTableModel::setWaybills(const WaybillList &waybills)
{
    // A reset, not a layout change: the row count changes, and a proxy must
    // drop its mappings together with the view's persistent indexes.
    beginResetModel();
    m_waybills = waybills;
    endResetModel();
}

int InboxTableModel::rowCount(const QModelIndex &parent) const
{
    // Only the invisible root has rows; a valid parent is a cell, and cells of a table have no
    // children.
    return parent.isValid() ? 0 : m_waybills.size();
}

int InboxTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_titles.size();
}

QVariant InboxTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return QString::number(section + 1);
    // With eight titles, sections 0 to 7 get a title and section 8 gets an empty variant; at()
    // must not be called out of range.
    return section >= 0 && section < m_titles.size() ? QVariant(m_titles.at(section)) : QVariant();
}

QVariant InboxTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0
        || index.row() >= m_waybills.size())
        return QVariant();
    const WaybillItem &waybill = m_waybills.at(index.row());
    switch (index.column()) {
    case 0:
        return waybill.number;
    case 1:
        // The short format follows the system's locale, so the text differs between machines; an
        // invalid date gives an empty text.
        return QLocale::system().toString(waybill.date, QLocale::ShortFormat);
    case 2:
        return QLocale::system().toString(waybill.shipDate, QLocale::ShortFormat);
    case 3:
        return waybill.shipper.fullName;
    case 4:
        return waybill.shipper.inn;
    case 5:
        return waybill.shipper.kpp;
    case 6:
    case 7:
        return QString();
    default:
        return QVariant();
    }
}
