/*
 * Sets up a read-only, sorted list of persons in the constructor; the overrides turn edits and
 * inserts away without touching the database.
 */
#include "db/editpersonsmodel.h"

#include <QSqlRelation>

EditPersonsModel::EditPersonsModel(QObject *parent)
    : DirectoryTableModel(parent)
{
    setTable(QStringLiteral("persons"));
    setRelation(Address,
                QSqlRelation(QStringLiteral("addresses"), QStringLiteral("id"),
                             QStringLiteral("description")));
    // Only records the order: select() at the end applies it, so it has to come last.
    setSort(FullName, Qt::AscendingOrder);

    setTitles({{Inn, "ИНН"},
               {Kpp, "КПП"},
               {ClientRegId, "ФСРАР ID"},
               {FullName, "Полное наименование"},
               {ShortName, "Краткое наименование"},
               {Address, "Адрес"}});

    select();
}

bool EditPersonsModel::setData(const QModelIndex &, const QVariant &, int)
{
    return false;
}

int EditPersonsModel::insertRow(int, const QModelIndex &)
{
    return 0;
}
