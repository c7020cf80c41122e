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
    return DbActTicketsController().insertTicket(ticket);
}
