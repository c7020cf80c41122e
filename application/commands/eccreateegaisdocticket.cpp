#include "commands/eccreateegaisdocticket.h"

#include "db/dbwaybillticketscontroller.h"
#include "records/ticketitem.h"

const QString EcCreateEgaisDocTicket::Name = QStringLiteral("createEgaisDocTicket");

EcCreateEgaisDocTicket::EcCreateEgaisDocTicket(const QVariantMap &params, QObject *context)
    : EcCreateTicket(Name, params, context, QStringLiteral("docLocalId"), TicketItem::WAYBILL)
{
}

int EcCreateEgaisDocTicket::insertTicket(const TicketItem &ticket)
{
    // Stored once when the command comes again: the waybill's ticket of that
    // second and text is the one made the first time.
    return DbWaybillTicketsController().saveTicket(ticket);
}
