#ifndef DBACTTICKETSCONTROLLER_H
#define DBACTTICKETSCONTROLLER_H

#include "db/utmstoredandsynceddbtable.h"
#include "records/ticketitem.h"

#include <QDateTime>
#include <QString>

class QSqlQuery;

// The table "act_tickets": the EGAIS tickets on acts (waybill acts and stock
// acts), one row per ticket, tied to its act by id_act, the local id of an
// "acts" row. The schema declares that column as referencing "docs"; nothing
// here relies on that declaration (the act is always joined from "acts"), and
// the connection enforces no references.
//
// Tickets from the UTM are stored once: saveTicket finds a ticket that the
// UTM sends again. Conclusion times go into the table as text
// "yyyy-MM-dd hh:mm:ss", local time.
class DbActTicketsController : public UtmStoredAndSyncedDbTable
{
    Q_OBJECT

public:
    explicit DbActTicketsController(QObject *parent = nullptr);

    // The ticket with its act's GUID in regId; the default record (local id
    // -1) when there is no such ticket or its act is missing.
    TicketItem loadTicket(quint32 id);
    // The larger of the table's largest id and MAX_ID_ACT_TICKETS.
    quint32 nextId();

    // The id of the act's ticket of that time (and comment), or -1; a failed
    // statement is reported and gives -1.
    int findTicket(int actId, const QDateTime &conclusionDate, const QString &comment);
    int findTicket(const TicketItem &ticket);
    int findTicket(int actId, const QDateTime &conclusionDate);
    // The id of the ticket of that time on the act with that GUID, or -1.
    int findByActGuid(const QString &actGuid, const QDateTime &conclusionDate);

    // Inserts the ticket under nextId() + 1, waiting for the maker's server;
    // returns that id, or -1 (reported).
    int insertTicket(const TicketItem &ticket);
    // Stores a ticket unless it is stored already; returns the id of the
    // stored ticket, or -1. A ticket of the act whose time another ticket of
    // the act holds is stored at the first later second that none holds, so
    // that the act's GUID and the time (the key of the maker's server's
    // verdict) name one ticket; one without a readable date is stored
    // without one (DbTickets::place).
    int saveTicket(const TicketItem &ticket);

    // The id of a ticket of the act whose time is not before `since` (any
    // ticket of the act when `since` is null), or -1; a failed statement is
    // reported and sets *failed.
    int findSince(int actId, const QDateTime &since, bool *failed);
    // How many tickets the act holds; a failed statement is reported and
    // sets *failed.
    int countOfAct(int actId, bool *failed);

    // Deletes the act's tickets (with the act, which deletes them); whether
    // it ran, a failure reported.
    bool deleteByAct(int actId);

    // The first ticket due for the maker's server: its act processed on the
    // server or in the UTM, and the ticket not sent yet, or sent or received
    // without an answer for more than ResendAfterSecs. False when there is none.
    bool loadTicketToSend(TicketItem &ticket);

    bool setSrvStateById(quint32 id, ServerSyncedItem::DocState state) override;
    // Stores the server's answer on the ticket that the answer's local GUID
    // names (act GUID and conclusion time), else on its local id; false when
    // neither names one.
    bool setSrvState(const DocsStompResponse &response) override;

    // The act's tickets in id order with their id, UTM URL and UTM state
    // time; false when it has none. The list is emptied first.
    bool loadTicketUrls(TicketsList &list, quint32 actId);

private:
    int findExact(int actId, const QDateTime &conclusionDate, const QString &comment, bool *failed);
    int findSameTime(int actId, const QDateTime &conclusionDate, bool *failed);
    static TicketItem ticketFromRow(const QSqlQuery &query);
};

#endif // DBACTTICKETSCONTROLLER_H
