/*
 * Moves tickets between TicketItem records and the rows of the two ticket tables, and finds the
 * second at which a new ticket is stored. readRow and bindInsert deal with one row of a query the
 * caller prepares and runs, while loadUrls runs a statement of its own. place touches no table
 * itself: it works through the two look-ups it is given.
 */
#include "db/dbtickets.h"

#include "db/abstractdbcontroller.h"
#include "db/dbvalues.h"

#include <QSqlQuery>
#include <QVariant>

namespace DbTickets {

void readRow(const QSqlQuery &query, const char *docColumn, TicketItem &ticket)
{
    ticket.localId = query.value("id").toInt();
    ticket.egaisObjectLocalId = query.value(docColumn).toInt();
    ticket.conclusion = query.value("id_conclusion").toInt();
    ticket.conclusionDate = DbValues::toDateTime(query.value("conclusion_date"));
    ticket.comments = DbValues::text(query.value("comment"));
    ticket.docId = DbValues::text(query.value("doc_guid"));
    ticket.transportId = DbValues::text(query.value("transport_guid"));
    ticket.status = query.value("srv_state").toInt();
}

void bindInsert(QSqlQuery &query, const QString &docColumn, const TicketItem &ticket)
{
    query.bindValue(":" + docColumn, ticket.egaisObjectLocalId);
    // A ticket made from a command of the maker's server has no document or
    // transport GUID; the columns are NOT NULL.
    query.bindValue(":doc_guid", AbstractDbController::notNull(ticket.docId));
    query.bindValue(":transport_guid", AbstractDbController::notNull(ticket.transportId));
    query.bindValue(":id_conclusion", ticket.conclusion);
    query.bindValue(":conclusion_date", DbValues::dateTimeText(ticket.conclusionDate));
    query.bindValue(":comment", AbstractDbController::notNull(ticket.comments));
    query.bindValue(":utm_url", AbstractDbController::notNull(ticket.utmUrl));
    // Bound as a date-time, not as text: the driver writes it in ISO form, which stampToDateTime
    // reads as local time. The form with a space would be taken for UTC.
    query.bindValue(":utm_state_date", ticket.utmStateDate);
}

bool loadUrls(const QSqlDatabase &database, const QString &table, const QString &docColumn,
              qint64 docId, TicketsList &tickets)
{
    tickets.clear();
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!query.exec(QString("select id, utm_url, utm_state_date from %1 where %2 = %3 order by id")
                        .arg(table, docColumn)
                        .arg(docId)))
        return false;
    while (query.next()) {
        TicketItem ticket;
        ticket.localId = query.value("id").toInt();
        ticket.utmUrl = DbValues::text(query.value("utm_url"));
        ticket.utmStateDate = DbValues::stampToDateTime(query.value("utm_state_date"));
        tickets.append(ticket);
    }
    return !tickets.isEmpty();
}

// With tickets of other comments at 12:00:00 and 12:00:01, a new ticket of 12:00:00 steps twice
// and ends with `at` 12:00:02 and storedId -1. When it comes again it takes the same two steps,
// and sameTicket then finds its row.
Place place(const QDateTime &conclusionDate, const SecondLookup &sameTicket,
            const SecondLookup &sameSecond)
{
    Place place;
    place.at = conclusionDate;
    for (;;) {
        // The same ticket is asked for first: otherwise its own row would count as a taken second
        // and send it one further.
        place.storedId = sameTicket(place.at, &place.failed);
        if (place.storedId != -1 || place.failed)
            return place;
        // A null or unreadable date has no next second (its text stays the
        // empty one): the ticket keeps it, beside others without one.
        if (!place.at.isValid())
            return place;
        if (sameSecond(place.at, &place.failed) < 0 || place.failed)
            return place;
        const QDateTime next = place.at.addSecs(1);
        // The last second a date can hold.
        if (!next.isValid())
            return place;
        place.at = next;
    }
}

} // namespace DbTickets
