#ifndef DBTICKETS_H
#define DBTICKETS_H

#include "records/ticketitem.h"

#include <QSqlDatabase>
#include <QString>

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

} // namespace DbTickets

#endif // DBTICKETS_H
