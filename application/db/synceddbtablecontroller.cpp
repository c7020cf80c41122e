/*
 * Keeps the server's side of each row in a table whose name the constructor is given: state, state
 * time, server id and object version. Answers from the server are written by local id, and
 * look-ups go the other way, from a server id or the newest version to a local row. The table name
 * becomes part of the SQL text, so it must be a plain identifier from the code.
 */
#include "db/synceddbtablecontroller.h"

#include "db/dbstatementcache.h"
#include "records/docsstompresponse.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

SyncedDbTableController::SyncedDbTableController(const QString &tableName, QObject *parent)
    : AbstractDbController(tableName, parent)
{
}

bool SyncedDbTableController::setSrvState(const DocsStompResponse &response)
{
    // coalesce keeps the stored server id when NULL is bound: a row with srv_id 57 stays at 57
    // after an answer with id 0 and becomes 91 after one with id 91.
    DbStatement statement(
        database(),
        QString("update %1 set srv_state = :srv_state, srv_state_date = :srv_state_date, "
                "srv_id = coalesce(:srv_id, srv_id), srv_obj_ver = :srv_obj_ver where id = :id")
            .arg(tableName()));
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":srv_state", int(response.status()));
    query.bindValue(":srv_state_date", QDateTime::currentDateTime());
    // A response that names no server id leaves the one the row holds: it
    // tells the server knows the document (SentDocuments::knownToServer).
    query.bindValue(":srv_id",
                    response.id() == 0 ? QVariant(QVariant::ULongLong)
                                       : QVariant(quint64(response.id())));
    query.bindValue(":srv_obj_ver", quint64(response.objVersion()));
    query.bindValue(":id", response.localId());
    // True means that the statement ran; an id that matches no row is not told apart. If preparing
    // failed, exec() is skipped and the query's own error is reported.
    if (prepared && query.exec())
        return true;
    setError(query.lastError().text());
    return false;
}

bool SyncedDbTableController::setSrvStateOfFound(const DocsStompResponse &response, int foundId)
{
    DocsStompResponse copy = response;
    // Works on a copy, so the caller's response keeps its local id. With foundId 12 the copy names
    // row 12 whatever the answer said; with 0 or below the answer's own id stands.
    if (foundId > 0)
        copy.setLocalId(quint32(foundId));
    if (copy.localId() == 0)
        return false;
    // Named with its class to bypass virtual dispatch: an override of setSrvState() that ends in
    // this helper would otherwise call itself without end.
    return SyncedDbTableController::setSrvState(copy);
}

bool SyncedDbTableController::splitTimedKey(const QString &key, QString &name, QDateTime &time)
{
    // Empty parts are kept so that "_1500" yields an empty name and is refused; "a_b_1500" has
    // three parts and is refused too. "abc_1500" gives the name "abc" and a time 1.5 seconds after
    // the epoch.
    const QStringList parts = key.split(QLatin1Char('_'), Qt::KeepEmptyParts);
    if (parts.size() != 2 || parts.at(0).isEmpty())
        return false;
    bool isNumber = false;
    const qint64 msecs = parts.at(1).toLongLong(&isNumber);
    if (!isNumber)
        return false;
    // The outputs are written only once the whole key is accepted; on false they keep their
    // values.
    name = parts.at(0);
    time = QDateTime::fromMSecsSinceEpoch(msecs);
    return true;
}

bool SyncedDbTableController::setSrvStateById(quint32 id, ServerSyncedItem::DocState state)
{
    // Leaves srv_id and srv_obj_ver alone, unlike setSrvState().
    DbStatement statement(
        database(),
        QString(
            "update %1 set srv_state = :srv_state, srv_state_date = :srv_state_date where id = :id")
            .arg(tableName()));
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":srv_state", int(quint8(state)));
    query.bindValue(":srv_state_date", QDateTime::currentDateTime());
    query.bindValue(":id", id);
    if (prepared && query.exec())
        return true;
    setError(query.lastError().text());
    return false;
}

qint64 SyncedDbTableController::loadLastSynced(int *id, qint64 *srvId)
{
    // Among rows with the same version the highest id wins. A failed statement also returns 0, and
    // then the pointers' targets stay unset.
    QSqlQuery query(database());
    if (!query.exec(
            QString(
                "select id, srv_id, srv_obj_ver from %1 order by srv_obj_ver desc, id desc limit 1")
                .arg(tableName()))
        || !query.next())
        return 0;
    if (id)
        *id = query.value("id").toInt();
    if (srvId)
        *srvId = query.value("srv_id").toLongLong();
    return query.value("srv_obj_ver").toLongLong();
}

qint64 SyncedDbTableController::lastLocalId()
{
    QSqlQuery query(database());
    // max() over an empty table still returns one row, holding NULL, which reads as 0; so -1 is
    // left for a failed query.
    if (!query.exec(QString("select max(id) from %1").arg(tableName())) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

qint64 SyncedDbTableController::findBySrvId(quint64 srvId)
{
    // Rows made on this workstation carry server id 0 until the server
    // answers: 0 names no document of the server.
    if (srvId == 0)
        return -1;
    QSqlQuery query(database());
    if (query.exec(QString("select id from %1 where srv_id = %2").arg(tableName()).arg(srvId))
        && query.next())
        return query.value("id").toLongLong();
    // No row found and a failed statement both end up here; only the failure leaves a valid error.
    if (query.lastError().isValid()) {
        setError(query.lastError().text());
        return LookupFailed;
    }
    return -1;
}
