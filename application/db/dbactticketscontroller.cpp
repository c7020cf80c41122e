/*
 * Stores the tickets of acts as rows of act_tickets, hands them out one at a time for the maker's
 * server and records its answers. saveTicket lets DbTickets::place decide, with findExact and
 * findSameTime as its probes, whether the ticket is already stored or at which second it can go
 * in, and insertTicket then writes it. loadTicketToSend later picks the row by its own state and
 * its act's, and setSrvState leads the answer back to it by act GUID and conclusion time. Queries
 * that return whole tickets share TicketColumns and ticketFromRow.
 */
#include "db/dbactticketscontroller.h"

#include "db/dbsettingscontroller.h"
#include "db/dbstatementcache.h"
#include "db/dbtickets.h"
#include "db/dbvalues.h"
#include "records/docsstompresponse.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

// The inner join drops a ticket whose act row is gone. The text ends in a space so that a where
// clause can be appended directly.
const QString TicketColumns = QStringLiteral(
    "select at.id, at.id_act, at.id_conclusion, at.conclusion_date, at.comment, at.doc_guid, "
    "at.transport_guid, at.srv_state, a.guid, at.num from act_tickets as at "
    "inner join acts as a on at.id_act = a.id ");

} // namespace

DbActTicketsController::DbActTicketsController(QObject *parent)
    : UtmStoredAndSyncedDbTable(QStringLiteral("act_tickets"), parent)
{
}

// The query must stand on a row selected with TicketColumns, since the values are read by column
// name.
TicketItem DbActTicketsController::ticketFromRow(const QSqlQuery &query)
{
    TicketItem ticket;
    DbTickets::readRow(query, "id_act", ticket);
    // This GUID comes from the joined acts row; act_tickets holds only the act's local id.
    ticket.regId = DbValues::text(query.value("guid"));
    ticket.ticketNumber = DbValues::text(query.value("num"));
    ticket.docType = TicketItem::WAYBILLACT;
    return ticket;
}

TicketItem DbActTicketsController::loadTicket(quint32 id)
{
    QSqlQuery query(database());
    if (query.exec(TicketColumns + QString("where  at.id = %1").arg(id)) && query.next())
        return ticketFromRow(query);
    return TicketItem();
}

quint32 DbActTicketsController::nextId()
{
    // This is the highest id in use or reserved, not a free one: with a largest id of 40 and a
    // bound of 55 it gives 55, and insertTicket takes 56.
    return maxIdOrBound(quint32(DbSettingsController().maxIdActTickets()));
}

// The comment and the act GUID come from EGAIS and the maker's server: bound,
// so that a quote in them neither breaks the lookup nor stores a ticket twice.
int DbActTicketsController::findExact(int actId, const QDateTime &conclusionDate,
                                      const QString &comment, bool *failed)
{
    // Bound, so that one kept statement serves every act.
    DbStatement statement(database(),
                          "select id from act_tickets where id_act = :id_act and conclusion_date "
                          "= :conclusion_date and comment = :comment");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_act", actId);
    query.bindValue(":conclusion_date", DbValues::dateTimeText(conclusionDate));
    // A null QString would be bound as SQL NULL, and "comment = NULL" is true for no row, so a
    // ticket without a comment would not be found again.
    query.bindValue(":comment", notNull(comment));
    return lookupId(query, prepared, failed);
}

int DbActTicketsController::findSameTime(int actId, const QDateTime &conclusionDate, bool *failed)
{
    DbStatement statement(database(),
                          "select id from act_tickets where id_act = :id_act and conclusion_date "
                          "= :conclusion_date");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_act", actId);
    query.bindValue(":conclusion_date", DbValues::dateTimeText(conclusionDate));
    return lookupId(query, prepared, failed);
}

int DbActTicketsController::findSince(int actId, const QDateTime &since, bool *failed)
{
    // coalesce gives a ticket without a time the empty text, so it matches only an empty :since.
    // The bound is inclusive: a ticket of 10:00:00 is found for a since of 10:00:00. Of several
    // matches the lowest id is returned.
    DbStatement statement(database(),
                          "select id from act_tickets where id_act = :id_act and "
                          "coalesce(conclusion_date, '') >= :since order by id limit 1");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_act", actId);
    // The times are kept as sortable text: the empty text comes before each.
    query.bindValue(":since", DbValues::dateTimeText(since));
    return lookupId(query, prepared, failed);
}

int DbActTicketsController::countOfAct(int actId, bool *failed)
{
    DbStatement statement(database(), "select count(*) from act_tickets where id_act = :id_act");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id_act", actId);
    const int count = lookupId(query, prepared, failed);
    // count(*) yields one integer row, so the id look-up can read it. Its -1 for a failure becomes
    // 0 here, which leaves *failed as the only sign that the act's tickets were not counted.
    return count < 0 ? 0 : count;
}

int DbActTicketsController::findTicket(int actId, const QDateTime &conclusionDate,
                                       const QString &comment)
{
    // With no failure flag passed, a caller gets -1 both for no such ticket and for a failed
    // statement.
    return findExact(actId, conclusionDate, comment, nullptr);
}

int DbActTicketsController::findTicket(const TicketItem &ticket)
{
    return findTicket(ticket.egaisObjectLocalId, ticket.conclusionDate, ticket.comments);
}

int DbActTicketsController::findTicket(int actId, const QDateTime &conclusionDate)
{
    return findSameTime(actId, conclusionDate, nullptr);
}

int DbActTicketsController::findByActGuid(const QString &actGuid, const QDateTime &conclusionDate)
{
    DbStatement statement(
        database(),
        "select at.id from act_tickets as at inner join acts as a on a.id = at.id_act "
        "where a.guid = :guid and at.conclusion_date = :conclusion_date");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":guid", notNull(actGuid));
    query.bindValue(":conclusion_date", DbValues::dateTimeText(conclusionDate));
    return lookupId(query, prepared);
}

int DbActTicketsController::insertTicket(const TicketItem &ticket)
{
    // The id is read by one statement and used by the next; no other insert into the table may
    // come between them, or both rows would aim at the same id.
    const quint32 id = nextId() + 1;
    DbStatement statement(
        database(),
        "insert into act_tickets(id, id_act, doc_guid, transport_guid, id_conclusion, "
        "conclusion_date, comment, utm_url, utm_state_date, num) values(:id, :id_act, :doc_guid, "
        ":transport_guid, :id_conclusion, :conclusion_date, :comment, :utm_url, :utm_state_date, "
        ":num)");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id", id);
    // The shared ticket columns are bound here, while :id and :num are bound around it. srv_state
    // is not in the insert, so a new row starts with the column's default.
    DbTickets::bindInsert(query, "id_act", ticket);
    query.bindValue(":num", notNull(ticket.ticketNumber));
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    return int(id);
}

int DbActTicketsController::saveTicket(const TicketItem &ticket)
{
    const int actId = ticket.egaisObjectLocalId;
    // The probes take the time as an argument because it may be a later second than the ticket's
    // own. With comment A stored at 10:00:00, a ticket of the same act and time with comment B
    // misses findExact but hits findSameTime, and goes in at 10:00:01 if that second is free.
    const DbTickets::Place place = DbTickets::place(
        ticket.conclusionDate,
        [&](const QDateTime &at, bool *failed) {
            return findExact(actId, at, ticket.comments, failed);
        },
        [&](const QDateTime &at, bool *failed) { return findSameTime(actId, at, failed); });
    // Without a sure answer the ticket could be stored twice; the failure
    // has been reported.
    if (place.failed)
        return -1;

    if (place.storedId == -1) {
        TicketItem copy = ticket;
        // The row must carry the second that was found free, which can differ from the time in the
        // ticket received.
        copy.conclusionDate = place.at;
        return insertTicket(copy);
    }

    const int stored = place.storedId;
    // A ticket that is already stored keeps its URL; only a row without one takes the URL of the
    // repeated ticket.
    if (!ticket.utmUrl.isEmpty() && utmUrl(quint32(stored)).isEmpty())
        setUtmUrl(quint32(stored), ticket.utmUrl);
    return stored;
}

bool DbActTicketsController::deleteByAct(int actId)
{
    return execReported(QString("delete from act_tickets where id_act = %1").arg(actId));
}

bool DbActTicketsController::loadTicketToSend(TicketItem &ticket)
{
    QSqlQuery query(database());
    // Both times are turned into seconds and subtracted. "now" is shifted to local time because
    // srv_state_date is read as local time; without the shift the age would be off by the zone's
    // offset. A state set at 12:00:00 is 600 seconds old at 12:10:00, and an age equal to
    // ResendAfterSecs is not yet due. The lowest id wins, so the same ticket comes back on each
    // call until its state or state time changes.
    const QString sql = TicketColumns
        + QString("where  a.srv_state in (1,15) and (at.srv_state = 0   or (at.srv_state in "
                  "(3,4) and (strftime('%s', datetime('now', 'localtime')) - "
                  "strftime('%s', datetime(at.srv_state_date)) > %1))) order by at.id limit 1")
              .arg(ResendAfterSecs);
    if (!query.exec(sql)) {
        setError(query.lastError().text());
        return false;
    }
    // The caller's ticket is left untouched whenever the result is false.
    if (!query.next())
        return false;
    ticket = ticketFromRow(query);
    return true;
}

bool DbActTicketsController::setSrvStateById(quint32 id, ServerSyncedItem::DocState state)
{
    return UtmStoredAndSyncedDbTable::setSrvStateById(id, state);
}

bool DbActTicketsController::setSrvState(const DocsStompResponse &response)
{
    // The local GUID of an act ticket: "<terminal id>_<act GUID>_<conclusion
    // time in ms since the epoch>".
    QString actGuid;
    QDateTime conclusionDate;
    // A key that does not split runs no look-up and passes on -1. The key's time is in
    // milliseconds but is compared as the table's text in whole seconds, so a fraction of a second
    // does not matter.
    const int found = splitTimedKey(response.guidKey(), actGuid, conclusionDate)
        ? findByActGuid(actGuid, conclusionDate)
        : -1;
    return setSrvStateOfFound(response, found);
}

bool DbActTicketsController::loadTicketUrls(TicketsList &list, quint32 actId)
{
    return DbTickets::loadUrls(database(), tableName(), "id_act", actId, list);
}
