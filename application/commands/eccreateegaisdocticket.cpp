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
    return DbWaybillTicketsController().insertTicket(ticket);
}
