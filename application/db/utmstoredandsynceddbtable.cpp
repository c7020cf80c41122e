/*
 * Reads and changes a row's UTM URL, state and guid in a table that is also synchronised with the
 * server. Each update also stamps utm_state_date. State changes that depend on what the row holds
 * put that condition into the update itself, so the check and the write are one statement and no
 * other connection can change the row in between. The number of affected rows then tells whether
 * the change took place.
 */
#include "db/utmstoredandsynceddbtable.h"

#include "db/sentdocuments.h"
#include "records/utmstoreditem.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

UtmStoredAndSyncedDbTable::UtmStoredAndSyncedDbTable(const QString &tableName, QObject *parent)
    : SyncedDbTableController(tableName, parent)
{
}

bool UtmStoredAndSyncedDbTable::clearUtmUrl(quint32 id)
{
    // Shares the update of setUtmUrl(), so clearing a URL stamps the time as well and is false
    // when the row is missing.
    return setUtmUrl(id, QString(""));
}

bool UtmStoredAndSyncedDbTable::setUtmUrl(quint32 id, const QString &url)
{
    QSqlQuery query(database());
    const bool prepared = query.prepare(
        QString(
            "update %1 set utm_url = :utm_url, utm_state_date = CURRENT_TIMESTAMP where id = %2")
            .arg(tableName())
            .arg(id));
    // The column is NOT NULL: a null text is stored as the empty one.
    query.bindValue(":utm_url", notNull(url));
    // A caller that stores a URL must learn when no document took it.
    return prepared && query.exec() && query.numRowsAffected() > 0;
}

QString UtmStoredAndSyncedDbTable::utmUrl(quint32 id)
{
    QSqlQuery query(database());
    // A failed query and a missing row both give an empty string; only the failure is logged.
    if (!query.exec(QString("select utm_url from %1 where id = %2").arg(tableName()).arg(id))) {
        qWarning().noquote() << QStringLiteral("URL строки %1 таблицы %2 не прочитан: %3")
                                    .arg(id)
                                    .arg(tableName(), query.lastError().text());
        return QString();
    }
    return query.next() ? query.value(0).toString() : QString();
}

UtmStoredAndSyncedDbTable::UrlStore UtmStoredAndSyncedDbTable::storeUtmUrlIfNone(quint32 id,
                                                                                 const QString &url)
{
    QSqlQuery query(database());
    // The row takes the URL only while it has none, NULL or empty, so of two callers storing
    // different URLs the first one wins and the second gets Kept.
    bool done
        = query.prepare(QString("update %1 set utm_url = :utm_url, utm_state_date = "
                                "CURRENT_TIMESTAMP where id = %2 and coalesce(utm_url, '') = ''")
                            .arg(tableName())
                            .arg(id));
    if (done) {
        query.bindValue(":utm_url", notNull(url));
        done = query.exec();
    }
    if (!done) {
        qWarning().noquote() << QStringLiteral("URL строки %1 таблицы %2 не записан: %3")
                                    .arg(id)
                                    .arg(tableName(), query.lastError().text());
        return UrlStore::Failed;
    }
    // Kept also covers an id with no row: the update matches nothing in either case.
    return query.numRowsAffected() > 0 ? UrlStore::Stored : UrlStore::Kept;
}

bool UtmStoredAndSyncedDbTable::setUtmState(quint32 id, int state)
{
    // nullopt leaves the guid column out of the update, so the row keeps its guid.
    return changeUtmState(id, state, std::nullopt, QString());
}

bool UtmStoredAndSyncedDbTable::changeUtmState(quint32 id, int state,
                                               const std::optional<QString> &guid,
                                               const QString &condition)
{
    QSqlQuery query(database());
    // The guid part and the condition are optional pieces of one statement. The condition is SQL
    // text and goes in last, so the later replacements can't touch it; it must come from the code,
    // while the guid is bound as a value.
    const bool prepared = query.prepare(
        QString("update %1 set utm_state = %2, %3utm_state_date = CURRENT_TIMESTAMP "
                "where id = %4%5")
            .arg(tableName())
            .arg(state)
            .arg(guid ? QStringLiteral("guid = :guid, ") : QString())
            .arg(id)
            .arg(condition.isEmpty() ? QString() : QStringLiteral(" and ") + condition));
    // Bound only when the statement has the placeholder. A null guid is stored as the empty text.
    if (guid)
        query.bindValue(":guid", notNull(*guid));
    // False covers a failed statement, a missing row and a condition that the row doesn't meet.
    return prepared && query.exec() && query.numRowsAffected() > 0;
}

bool UtmStoredAndSyncedDbTable::replaceUtmState(quint32 id, int from, int to)
{
    QSqlQuery query(database());
    // Moves the row only if it is still in the state the caller believes it to be in; if another
    // thread has changed it meanwhile, nothing matches and the result is false without a log
    // entry.
    bool done = query.prepare(QString("update %1 set utm_state = :to, utm_state_date = "
                                      "CURRENT_TIMESTAMP where id = :id and utm_state = :from")
                                  .arg(tableName()));
    if (done) {
        query.bindValue(":to", to);
        query.bindValue(":id", id);
        query.bindValue(":from", from);
        done = query.exec();
    }
    if (!done) {
        qWarning().noquote() << QStringLiteral("Состояние УТМ строки %1 таблицы %2 не изменено: %3")
                                    .arg(id)
                                    .arg(tableName(), query.lastError().text());
        return false;
    }
    return query.numRowsAffected() > 0;
}

bool UtmStoredAndSyncedDbTable::markSent(quint32 id)
{
    // The null string is still a given guid, so the column is emptied, not skipped. Until a guid
    // is stored, the row counts as unconfirmed in SentDocuments::isUnconfirmed(), which is why
    // state and guid must change in one update.
    return setUtmStateAndGuid(id, UtmStoredItem::SentToUtm, QString());
}

bool UtmStoredAndSyncedDbTable::setUtmStateAndGuid(quint32 id, int state, const QString &guid)
{
    return changeUtmState(id, state, guid, QString());
}

bool UtmStoredAndSyncedDbTable::requeueUnconfirmed(quint32 id)
{
    // The condition is checked by the update itself: if the guid has arrived in the meantime, the
    // row no longer matches, stays sent and the result is false. No alias is needed, as the update
    // names a single table.
    return changeUtmState(id, UtmStoredItem::NotSent, std::nullopt,
                          SentDocuments::unconfirmedRows());
}

int UtmStoredAndSyncedDbTable::utmState(quint32 id)
{
    QSqlQuery query(database());
    if (query.exec(QString("select utm_state from %1 where id = %2").arg(tableName()).arg(id))
        && query.next())
        return query.value(0).toInt();
    // Returned for a missing row and for a failed query alike.
    return UnknownUtmState;
}
