/*
 * Loads the product directory through a query script and shows it as a table. Titles, the Column
 * enumeration and the script's columns share one order, so a change to one of them has to be made
 * in all three. data() reformats only the capacity and leaves the rest to the base class.
 */
#include "forms/productstablemodel.h"

#include "forms/listquery.h"

ProductsTableModel::ProductsTableModel(QObject *parent)
    : QSqlQueryModel(parent)
    , m_titles{QStringLiteral("ID"),
               QStringLiteral("Группа"),
               QStringLiteral("Наименование"),
               QStringLiteral("Объем"),
               QStringLiteral("Код ЕГАИС"),
               QStringLiteral("Штрихкод"),
               QStringLiteral("ID производителя"),
               QStringLiteral("ФСРАР ID производителя"),
               QStringLiteral("Производитель"),
               QStringLiteral("ИНН"),
               QStringLiteral("КПП"),
               QStringLiteral("ID импортера"),
               QStringLiteral("ФСРАР ID импортера"),
               QStringLiteral("Импортер"),
               QStringLiteral("ИНН"),
               QStringLiteral("КПП")}
{
    reload();
}

int ProductsTableModel::columnCount(const QModelIndex &parent) const
{
    // Counts the titles, not the query's columns, so the width stays 16 even when a failed query
    // has emptied the model.
    return parent.isValid() ? 0 : m_titles.size();
}

QVariant ProductsTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.column() != Capacity)
        return QSqlQueryModel::data(index, role);
    // The query gives whole millilitres: 750 becomes "0.750", and NULL reads as 0 and becomes
    // "0.000".
    const qint64 millilitres = QSqlQueryModel::data(index, role).toLongLong();
    return ListQuery::fixed(double(millilitres) / 1000.0, 3);
}

QVariant ProductsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ListQuery::header(m_titles, section, orientation, role);
}

void ProductsTableModel::reload()
{
    ListQuery::load(this, QStringLiteral(":/sql/sql/products.sql"), QVariantMap());
}
