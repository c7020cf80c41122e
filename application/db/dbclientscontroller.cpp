#include "db/dbclientscontroller.h"

#include "db/dbstatementcache.h"

#include <QSqlQuery>
#include <QVariant>

DbClientsController::DbClientsController(QObject *parent)
    : AbstractDbController("clients", parent)
{
}

ClientItem DbClientsController::clientFromQuery(const QSqlQuery &query)
{
    return ClientItem(qint16(query.value("id").toInt()), query.value("name").toString(),
                      query.value("fsrar_id").toString(), query.value("workdir_path").toString());
}

bool DbClientsController::updateClient(const ClientItem &client)
{
    DbStatement statement(database(),
                          "update clients set name = :name, fsrar_id = :fsrar_id, workdir_path = "
                          ":workdir_path where id = :id");
    QSqlQuery &query = statement.query();
    query.bindValue(":name", client.name);
    query.bindValue(":fsrar_id", client.fsrarId);
    query.bindValue(":workdir_path", client.workdirPath);
    query.bindValue(":id", int(client.id));
    return query.exec();
}

ClientItem DbClientsController::loadClient(int id)
{
    QSqlQuery query(database());
    if (query.exec(
            QString("select id, name, fsrar_id, workdir_path from clients where id = %1").arg(id))
        && query.next())
        return clientFromQuery(query);
    return ClientItem();
}

bool DbClientsController::findClient(ClientItem &client)
{
    // A null text of the record is stored as NULL and matches the stored NULL
    // as well as the empty text.
    DbStatement statement(database(),
                          "select id, name, fsrar_id, workdir_path from clients "
                          "where ifnull(fsrar_id, '') = :fsrar_id and ifnull(name, '') = :name ");
    QSqlQuery &query = statement.query();
    query.bindValue(":fsrar_id", client.fsrarId.isNull() ? QString("") : client.fsrarId);
    query.bindValue(":name", client.name.isNull() ? QString("") : client.name);
    if (!query.exec() || !query.next())
        return false;
    client = clientFromQuery(query);
    return true;
}

bool DbClientsController::insertClient(const ClientItem &client)
{
    DbStatement statement(
        database(),
        "insert into clients(name, fsrar_id, workdir_path) values(:name, :fsrar_id, "
        ":workdir_path)");
    QSqlQuery &query = statement.query();
    query.bindValue(":name", client.name);
    query.bindValue(":fsrar_id", client.fsrarId);
    query.bindValue(":workdir_path", client.workdirPath);
    return query.exec();
}

qint16 DbClientsController::getOrInsertClient(ClientItem &client)
{
    if (findClient(client))
        return client.id;
    if (!insertClient(client))
        return -1;
    findClient(client);
    return client.id;
}
