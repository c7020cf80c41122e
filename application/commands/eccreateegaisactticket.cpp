#include "commands/eccreateegaisactticket.h"

#include "db/dbactticketscontroller.h"
#include "records/ticketitem.h"

const QString EcCreateEgaisActTicket::Name = QStringLiteral("createEgaisActTicket");

EcCreateEgaisActTicket::EcCreateEgaisActTicket(const QVariantMap &params, QObject *context)
    : EcCreateTicket(Name, params, context, QStringLiteral("actLocalId"), TicketItem::WAYBILLACT)
{
}

int EcCreateEgaisActTicket::insertTicket(const TicketItem &ticket)
{
    // The server's answers name an act's ticket by the act's GUID and the
    // ticket's second: stored as the UTM's are, at the first second of the
    // act that no other ticket holds, and once when the command comes again.
    return DbActTicketsController().saveTicket(ticket);
}
