#ifndef DBTICKETS_H
#define DBTICKETS_H

#include "records/ticketitem.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include <functional>

class QSqlQuery;

// What the two ticket tables, "doc_tickets" (tickets on waybills) and
// "act_tickets" (tickets on acts), have alike. `docColumn` is the column that
// holds the local id of the ticket's document: "id_doc" or "id_act".
namespace DbTickets {

// Fills the ticket from the columns both tables have, read by name from the
// row the query stands on: id, the document's id, id_conclusion,
// conclusion_date, comment, doc_guid, transport_guid and srv_state.
void readRow(const QSqlQuery &query, const char *docColumn, TicketItem &ticket);

// Binds the values of a new row that both tables take from the record: the
// document's id (as ":" + docColumn), doc_guid, transport_guid,
// id_conclusion, conclusion_date (as text), comment, utm_url and
// utm_state_date.
void bindInsert(QSqlQuery &query, const QString &docColumn, const TicketItem &ticket);

// Empties the list, then appends for each of the document's tickets, in order
// of id, a default ticket with its local id, UTM URL and UTM state time. True
// when there was at least one; a failed statement leaves the list empty.
bool loadUrls(const QSqlDatabase &database, const QString &table, const QString &docColumn,
              qint64 docId, TicketsList &tickets);

// Where a ticket goes among its document's tickets. The maker's server names
// a ticket by its document and its second, so a ticket whose second another
// ticket of the document holds is stored at the first later second that
// none holds, and is found there again when it comes once more. A ticket
// without a readable date has no later second: it is stored as it is.
struct Place
{
    int storedId = -1; // the row that holds the ticket already, or -1
    QDateTime at; // the second to store a new ticket at
    bool failed = false; // a look-up failed (reported): nothing is sure
};
// A look-up among the document's tickets at a second: a row id or -1; a
// failed statement sets *failed.
typedef std::function<int(const QDateTime &at, bool *failed)> SecondLookup;
// `sameTicket` finds the document's ticket of that second and the ticket's
// comment, `sameSecond` any ticket of the document at that second. Each step
// goes one second later past a row that holds the second, so the search
// ends after as many steps as the document has tickets.
Place place(const QDateTime &conclusionDate, const SecondLookup &sameTicket,
            const SecondLookup &sameSecond);

} // namespace DbTickets

#endif // DBTICKETS_H
