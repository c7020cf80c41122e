#ifndef DBWAYBILLTICKETSCONTROLLER_H
#define DBWAYBILLTICKETSCONTROLLER_H

#include "db/utmstoredandsynceddbtable.h"
#include "records/ticketitem.h"

#include <QDateTime>
#include <QList>
#include <QString>

class QSqlQuery;

// EGAIS's tickets on waybills, and those the maker's server creates: the
// table "doc_tickets", one row per ticket of a stored waybill. A ticket is
// stored once: it is known again by its waybill, conclusion date and comment.
class DbWaybillTicketsController : public UtmStoredAndSyncedDbTable
{
    Q_OBJECT

public:
    explicit DbWaybillTicketsController(QObject *parent = nullptr);

    // The server's answer on a ticket, found by the waybill's registration id
    // and the conclusion time (milliseconds since the epoch) in the answer's
    // local GUID, else by the answer's local id; false, writing nothing, when
    // neither names a row.
    bool setSrvState(const DocsStompResponse &response) override;
    bool setSrvStateById(quint32 id, ServerSyncedItem::DocState state) override;

    // The larger of the largest id and the settings' lower bound
    // (MAX_ID_WAYBILL_TICKETS); a new ticket takes this plus one.
    quint32 nextId();

    // The ticket with its waybill's registration id; local id -1 when there is
    // no such row.
    TicketItem loadTicket(int id);
    // The id of the ticket of that waybill, conclusion date (to the second)
    // and comment, or -1 (a failed statement is reported).
    int findTicket(int docId, const QDateTime &conclusionDate, const QString &comment);
    int findTicket(const TicketItem &ticket);
    // The id of a ticket of the waybill with that registration id and
    // conclusion date, or -1.
    int findByWbrId(const QString &wbrId, const QDateTime &conclusionDate);

    // A new row; the new id, or -1.
    int insertTicket(const TicketItem &ticket);
    // Inserts the ticket unless it is stored already; a stored one without a
    // UTM URL takes the ticket's. The row id, or -1 (with nothing stored when
    // looking for it failed). A ticket of the waybill whose time another
    // ticket of the waybill holds is stored at the first later second that
    // none holds, so that the registration id and the time (the key of the
    // maker's server's verdict) name one ticket; one without a readable date
    // is stored without one (DbTickets::place).
    int saveTicket(const TicketItem &ticket);

    // Deletes the waybill's tickets (with the waybill, which deletes them);
    // whether it ran, a failure reported.
    bool deleteByWaybill(int docId);

    // Replaces the list with the waybill's tickets (local id, UTM URL and its
    // time), in order of id; true when there was at least one.
    bool loadTicketUrls(TicketsList &tickets, int docId);
    // The waybill's ticket with the highest id; false, the record untouched,
    // when it has none.
    bool loadLastTicket(TicketItem &ticket, int docId);
    // The next ticket of the current client for the maker's server, once its
    // waybill has been processed there or in the UTM; false when there is
    // none.
    bool loadTicketToSend(TicketItem &ticket);

private:
    void fillTicket(const QSqlQuery &query, TicketItem &ticket);
    // findTicket; a failed statement also sets *failed when given.
    int lookup(int docId, const QDateTime &conclusionDate, const QString &comment, bool *failed);
    // The id of a ticket of the waybill with that time, or -1.
    int findSameTime(int docId, const QDateTime &conclusionDate, bool *failed);
};

#endif // DBWAYBILLTICKETSCONTROLLER_H
