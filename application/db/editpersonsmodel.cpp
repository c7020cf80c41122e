#include "db/editpersonsmodel.h"

#include "db/dbconnector.h"

#include <QSqlRelation>

EditPersonsModel::EditPersonsModel(QObject *parent)
    : QSqlRelationalTableModel(parent, DbConnector().database())
{
    setTable(QStringLiteral("persons"));
    setRelation(Address,
                QSqlRelation(QStringLiteral("addresses"), QStringLiteral("id"),
                             QStringLiteral("description")));
    setSort(FullName, Qt::AscendingOrder);

    const struct
    {
        int column;
        const char *title;
    } titles[] = {{Inn, "ИНН"},
                  {Kpp, "КПП"},
                  {ClientRegId, "ФСРАР ID"},
                  {FullName, "Полное наименование"},
                  {ShortName, "Краткое наименование"},
                  {Address, "Адрес"}};
    for (const auto &title : titles)
        setHeaderData(title.column, Qt::Horizontal, QString::fromUtf8(title.title), Qt::EditRole);

    select();
}

bool EditPersonsModel::select()
{
    const bool selected = QSqlRelationalTableModel::select();
    while (canFetchMore())
        fetchMore();
    return selected;
}

bool EditPersonsModel::setData(const QModelIndex &, const QVariant &, int)
{
    return false;
}

int EditPersonsModel::insertRow(int, const QModelIndex &)
{
    return 0;
}
