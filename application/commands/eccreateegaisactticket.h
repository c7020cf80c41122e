#ifndef ECCREATEEGAISACTTICKET_H
#define ECCREATEEGAISACTTICKET_H

#include "commands/eccreateticket.h"

// A ticket of a waybill act ("actLocalId"), stored as DbActTicketsController::
// saveTicket stores one: the same ticket given again answers the stored row.
class EcCreateEgaisActTicket : public EcCreateTicket
{
public:
    static const QString Name;

    EcCreateEgaisActTicket(const QVariantMap &params, QObject *context);

protected:
    int insertTicket(const TicketItem &ticket) override;
};

#endif // ECCREATEEGAISACTTICKET_H
