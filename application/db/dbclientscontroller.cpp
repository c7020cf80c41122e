/*
 * Maps rows of the clients table to ClientItem records and back. The lookups that return a record
 * select the same four columns, which clientFromQuery reads by name. getOrInsertClient chains a
 * find, an insert and a second find as separate statements, while workstationClient runs all its
 * reads and writes under one savepoint that only the last step commits. Null and empty texts count
 * as equal when rows are matched, though a null is bound as it is when stored.
 */
#include "db/dbclientscontroller.h"

#include "db/dbsavepoint.h"
#include "db/dbstatementcache.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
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
    // The id is an int, so it goes into the text without quoting. A failed statement and a missing
    // row both end in the default record.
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
    // Replaces the whole record, so id and workdir_path now come from the stored row.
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
    // insertClient hands back no id, so the row is looked up again to fill the caller's record
    // with it.
    findClient(client);
    return client.id;
}

qint16 DbClientsController::workstationClient(const ClientItem &client, QString *error)
{
    // Each failure below returns through here before the commit; error may be null.
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return qint16(-1);
    };
    DbSavepoint unit(database());
    if (!unit.isActive())
        return fail(unit.errorText());

    QSqlQuery query(database());
    // The order matters: takeFirst below relies on the lowest id coming first.
    query.prepare("select id from clients where ifnull(name, '') = :name order by id");
    query.bindValue(":name", client.name.isNull() ? QString("") : client.name);
    if (!query.exec())
        return fail(query.lastError().text());
    QList<int> ids;
    while (query.next())
        ids << query.value(0).toInt();
    // Ends the select before the same query object is prepared again for writing.
    query.finish();

    int id = -1;
    if (ids.isEmpty()) {
        query.prepare("insert into clients(name, fsrar_id, workdir_path) values(:name, "
                      ":fsrar_id, :workdir_path)");
        query.bindValue(":name", client.name);
        query.bindValue(":fsrar_id", client.fsrarId);
        query.bindValue(":workdir_path", client.workdirPath);
        if (!query.exec())
            return fail(query.lastError().text());
        // Read before the query runs anything else. ids stays empty on this path, so the merge
        // below is skipped.
        id = query.lastInsertId().toInt();
    } else {
        // With ids 3, 7 and 9 this keeps 3 and leaves 7 and 9 to be merged. The kept row's
        // workdir_path is not changed.
        id = ids.takeFirst();
        query.prepare("update clients set fsrar_id = :fsrar_id where id = :id");
        query.bindValue(":fsrar_id", client.fsrarId);
        query.bindValue(":id", id);
        if (!query.exec())
            return fail(query.lastError().text());
    }
    if (!ids.isEmpty()) {
        QStringList others;
        for (int other : ids)
            others << QString::number(other);
        const QString list = others.join(QLatin1Char(','));
        // Table names and a list of varying length cannot be bound, so they are formatted in: for
        // the ids above, docs and then bills get id_client = 3 where it was in (7,9). This must
        // precede the delete, or those documents would name clients that are gone.
        for (const char *table : {"docs", "bills"}) {
            if (!query.exec(QString("update %1 set id_client = %2 where id_client in (%3)")
                                .arg(QLatin1String(table))
                                .arg(id)
                                .arg(list)))
                return fail(query.lastError().text());
        }
        // Emptied, they go: left, one of them could come to hold the same
        // name and FSRAR ID as the chosen row.
        if (!query.exec(QString("delete from clients where id in (%1)").arg(list)))
            return fail(query.lastError().text());
    }
    if (!unit.commit())
        return fail(unit.errorText());
    return qint16(id);
}
