/*
 * Fixes the generic ticket command to waybills: the base parses, checks the verdict and answers,
 * and this class only stores.
 */
#ifndef ECCREATEEGAISDOCTICKET_H
#define ECCREATEEGAISDOCTICKET_H

#include "commands/eccreateticket.h"

// A ticket of a waybill ("docLocalId").
class EcCreateEgaisDocTicket : public EcCreateTicket
{
public:
    static const QString Name;

    EcCreateEgaisDocTicket(const QVariantMap &params, QObject *context);

protected:
    int insertTicket(const TicketItem &ticket) override;
};

#endif // ECCREATEEGAISDOCTICKET_H
