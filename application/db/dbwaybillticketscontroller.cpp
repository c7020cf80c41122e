/*
 * Stores the tickets of waybills in "doc_tickets" and passes them to the maker's server one at a
 * time. An arriving ticket goes through saveTicket, which looks it up and then either inserts a
 * row or fills in a missing UTM URL. loadTicketToSend later picks a row to upload, and setSrvState
 * finds the same row again from the key in the server's answer. That key holds the waybill's
 * registration id, which is kept in "docs" and not here, so the look-ups that need it join the two
 * tables.
 */
#include "db/dbwaybillticketscontroller.h"

#include "db/dbsettingscontroller.h"
#include "db/dbstatementcache.h"
#include "db/dbtickets.h"
#include "db/dbvalues.h"
#include "records/docsstompresponse.h"
#include "settings/settings.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

// The statements below spell the table name out, while loadTicketUrls takes it from tableName(),
// so the two must stay the same.
DbWaybillTicketsController::DbWaybillTicketsController(QObject *parent)
    : UtmStoredAndSyncedDbTable("doc_tickets", parent)
{
}

quint32 DbWaybillTicketsController::nextId()
{
    // With a largest id of 40 and a bound of 100 this gives 100, and insertTicket stores the new
    // row as 101.
    return maxIdOrBound(quint32(DbSettingsController().maxIdWaybillTickets()));
}

void DbWaybillTicketsController::fillTicket(const QSqlQuery &query, TicketItem &ticket)
{
    DbTickets::readRow(query, "id_doc", ticket);
    // loadLastTicket selects no "wbr_id"; without this test its record's regId would be
    // overwritten from a column that is not there. The record then keeps the regId it came with.
    if (query.record().indexOf("wbr_id") >= 0)
        ticket.regId = DbValues::text(query.value("wbr_id"));
    ticket.docType = TicketItem::WAYBILL;
}

// The inner join means that a ticket whose "docs" row is gone is not found either. A failed
// statement gives the same default record as a missing row.
TicketItem DbWaybillTicketsController::loadTicket(int id)
{
    TicketItem ticket;
    QSqlQuery query(database());
    if (query.exec(QString("select dt.id, dt.id_doc, dt.id_conclusion, dt.conclusion_date, "
                           "dt.comment, dt.doc_guid, dt.transport_guid, dt.srv_state, d.wbr_id "
                           "from doc_tickets as dt inner join docs as d on dt.id_doc = d.id "
                           "where dt.id = %1 ")
                       .arg(id))
        && query.next())
        fillTicket(query, ticket);
    return ticket;
}

int DbWaybillTicketsController::findTicket(int docId, const QDateTime &conclusionDate,
                                           const QString &comment)
{
    return lookup(docId, conclusionDate, comment, nullptr);
}

int DbWaybillTicketsController::lookup(int docId, const QDateTime &conclusionDate,
                                       const QString &comment, bool *failed)
{
    DbStatement statement(database(),
                          "select id from doc_tickets where id_doc = :id_doc and conclusion_date = "
                          ":conclusion_date and comment = :comment");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_doc", docId);
    query.bindValue(":conclusion_date", DbValues::dateTimeText(conclusionDate));
    // A null QString binds as SQL NULL, and a comparison with NULL is never true, so a ticket
    // without a comment would not be found again.
    query.bindValue(":comment", notNull(comment));
    return lookupId(query, prepared, failed);
}

int DbWaybillTicketsController::findTicket(const TicketItem &ticket)
{
    return findTicket(ticket.egaisObjectLocalId, ticket.conclusionDate, ticket.comments);
}

// The comment takes no part in the match because the server's key does not carry it.
int DbWaybillTicketsController::findByWbrId(const QString &wbrId, const QDateTime &conclusionDate)
{
    DbStatement statement(
        database(),
        "select dt.id from doc_tickets as dt inner join docs as d on d.id = dt.id_doc where "
        "d.wbr_id = :wbr_id and dt.conclusion_date = :conclusion_date");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":wbr_id", notNull(wbrId));
    query.bindValue(":conclusion_date", DbValues::dateTimeText(conclusionDate));
    return lookupId(query, prepared);
}

// Makes no search for a duplicate; saveTicket does that before it calls here.
int DbWaybillTicketsController::insertTicket(const TicketItem &ticket)
{
    DbStatement statement(
        database(),
        "insert into doc_tickets(id, id_doc, doc_guid, transport_guid, id_conclusion, "
        "conclusion_date, comment, utm_url, utm_state_date) values(:id, :id_doc, :doc_guid, "
        ":transport_guid, :id_conclusion, :conclusion_date, :comment, :utm_url, "
        ":utm_state_date)");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id", nextId() + 1);
    DbTickets::bindInsert(query, "id_doc", ticket);
    // When preparing failed, exec is skipped, as it would replace the error that lastError is to
    // report.
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    return query.lastInsertId().toInt();
}

int DbWaybillTicketsController::saveTicket(const TicketItem &ticket)
{
    const int docId = ticket.egaisObjectLocalId;
    // The two look-ups answer different questions: the first whether this very ticket is stored
    // (same time and comment), the second whether any ticket of the waybill holds that second.
    // Both take the time as an argument because the one tried may differ from the ticket's own. If
    // another ticket holds 10:00:00 and 10:00:01 is free, a ticket of 10:00:00 with a new comment
    // is stored at 10:00:01.
    const DbTickets::Place place = DbTickets::place(
        ticket.conclusionDate,
        [&](const QDateTime &at, bool *failed) {
            return lookup(docId, at, ticket.comments, failed);
        },
        [&](const QDateTime &at, bool *failed) { return findSameTime(docId, at, failed); });
    // Without a sure answer the ticket could be stored twice (and go to the
    // maker's server twice); the failure has been reported.
    if (place.failed)
        return -1;
    if (place.storedId == -1) {
        // The time to store may have been moved, so it is set on a copy and the caller's ticket
        // keeps its own.
        TicketItem copy = ticket;
        copy.conclusionDate = place.at;
        return insertTicket(copy);
    }
    const int id = place.storedId;
    // A ticket the maker's server created has no UTM URL until EGAIS's copy
    // of it arrives.
    if (utmUrl(quint32(id)).isEmpty())
        setUtmUrl(quint32(id), ticket.utmUrl);
    return id;
}

int DbWaybillTicketsController::findSameTime(int docId, const QDateTime &conclusionDate,
                                             bool *failed)
{
    DbStatement statement(database(),
                          "select id from doc_tickets where id_doc = :id_doc and conclusion_date = "
                          ":conclusion_date");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_doc", docId);
    query.bindValue(":conclusion_date", DbValues::dateTimeText(conclusionDate));
    return lookupId(query, prepared, failed);
}

bool DbWaybillTicketsController::loadLastTicket(TicketItem &ticket, int docId)
{
    // The newest is judged by row id, not by conclusion date, so a ticket that arrived late counts
    // as the last one.
    QSqlQuery query(database());
    if (!query.exec(QString("select dt.id, dt.id_doc, dt.id_conclusion, dt.conclusion_date, "
                            "dt.comment, dt.doc_guid, dt.transport_guid, dt.srv_state from "
                            "doc_tickets as dt where dt.id_doc = %1 order by dt.id desc")
                        .arg(docId))
        || !query.next())
        return false;
    fillTicket(query, ticket);
    return true;
}

bool DbWaybillTicketsController::deleteByWaybill(int docId)
{
    return execReported(QString("delete from doc_tickets where id_doc = %1").arg(docId));
}

bool DbWaybillTicketsController::loadTicketUrls(TicketsList &tickets, int docId)
{
    return DbTickets::loadUrls(database(), tableName(), "id_doc", docId, tickets);
}

bool DbWaybillTicketsController::loadTicketToSend(TicketItem &ticket)
{
    // The brackets around the "or" keep the client and waybill conditions in force for resent
    // tickets too. The age is the difference in seconds between two local times, so srv_state_date
    // has to be local time: a zone offset of three hours would shift it by 10800. A ticket exactly
    // ResendAfterSecs old still waits, and one in state 3 or 4 without a date is not picked, since
    // its age is NULL. The same row comes back on each call until its state or date changes.
    QSqlQuery query(database());
    if (!query.exec(
            QString("select dt.id, dt.id_doc, dt.id_conclusion, dt.conclusion_date, dt.comment, "
                    "dt.doc_guid, dt.transport_guid, dt.srv_state, d.wbr_id from doc_tickets as "
                    "dt inner join docs as d on dt.id_doc = d.id where d.id_client = %1 and "
                    "d.srv_state in (1,15) and (dt.srv_state = 0   or (dt.srv_state in (3,4) "
                    "and (strftime('%s', datetime('now', 'localtime')) - strftime('%s', "
                    "datetime(dt.srv_state_date)) > %2))) order by dt.id limit 1")
                .arg(Settings::clientId())
                .arg(ResendAfterSecs))) {
        setError(query.lastError().text());
        return false;
    }
    if (!query.next())
        return false;
    fillTicket(query, ticket);
    return true;
}

bool DbWaybillTicketsController::setSrvState(const DocsStompResponse &response)
{
    // The key is "<waybill registration id>_<conclusion time in ms>".
    QString wbrId;
    QDateTime conclusionDate;
    // A key "77_5000" stands for registration id 77 and five seconds after the epoch. A key that
    // cannot be split gives -1, just as one that matches no ticket does.
    const int found = splitTimedKey(response.guidKey(), wbrId, conclusionDate)
        ? findByWbrId(wbrId, conclusionDate)
        : -1;
    return setSrvStateOfFound(response, found);
}

bool DbWaybillTicketsController::setSrvStateById(quint32 id, ServerSyncedItem::DocState state)
{
    // The qualified name makes this a non-virtual call to the base; without it the method would
    // call itself endlessly.
    return SyncedDbTableController::setSrvStateById(id, state);
}
