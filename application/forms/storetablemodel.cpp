#include "forms/storetablemodel.h"

#include "db/dblistquery.h"

#include <QSqlQuery>

namespace {

// Thousandths written with exactly three decimals and a full stop.
QString thousandths(qint64 value)
{
    return QString::number(double(value) / 1000.0, 'f', 3);
}

} // namespace

StoreTableModel::StoreTableModel(QObject *parent)
    : QSqlQueryModel(parent)
    , m_titles{
          QStringLiteral("Код"),    QStringLiteral("Группа"),        QStringLiteral("Наименование"),
          QStringLiteral("Объем"),  QStringLiteral("Производитель"), QStringLiteral("ИНН"),
          QStringLiteral("КПП"),    QStringLiteral("Импортер"),      QStringLiteral("ИНН"),
          QStringLiteral("КПП"),    QStringLiteral("Справка А"),     QStringLiteral("Справка Б"),
          QStringLiteral("Кол-во"), QStringLiteral("id_product"),    QStringLiteral("Тип"),
          QStringLiteral("Марок")}
{
    reload(-1);
}

int StoreTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_titles.size();
}

QVariant StoreTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QSqlQueryModel::data(index, role);

    switch (index.column()) {
    case Capacity: {
        const qint64 capacity = QSqlQueryModel::data(index, role).toLongLong();
        return capacity == 0 ? QStringLiteral("нефас.") : thousandths(capacity);
    }
    case Quantity: {
        const QVariant quantity = QSqlQueryModel::data(index, role);
        const qint64 capacity
            = QSqlQueryModel::data(index.sibling(index.row(), Capacity), role).toLongLong();
        if (capacity != 0)
            return quantity;
        return QStringLiteral("%1 л.").arg(thousandths(quantity.toLongLong()));
    }
    case StoreKind:
        return QSqlQueryModel::data(index, role).toInt() == 0 ? QStringLiteral("Склад")
                                                              : QStringLiteral("Торг. зал");
    default:
        return QSqlQueryModel::data(index, role);
    }
}

QVariant StoreTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    return section >= 0 && section < m_titles.size() ? m_titles.at(section) : QVariant();
}

void StoreTableModel::reload(signed char storeKind)
{
    QSqlQuery query;
    if (!DbListQuery::run(QStringLiteral(":/sql/sql/store.sql"),
                          {{QStringLiteral(":store_kind"), int(storeKind)}}, query))
        return;
    setQuery(query);
    // The stock lists are filtered and searched whole; a list that stopped
    // at the driver's first batch would hide the rest from the filter.
    while (canFetchMore())
        fetchMore();
}
