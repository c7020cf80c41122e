#ifndef SENDACTCONFIRMTICKET_H
#define SENDACTCONFIRMTICKET_H

#include "requests/commonsendrequest.h"

// Confirms or rejects a ticket received on a waybill (ConfirmTicket):
// "TICKET" points to the caller's TicketItem; conclusion 1 confirms, any
// other rejects.
class SendActConfirmTicket : public CommonSendRequest
{
public:
    static const QString KeyTicket;
    static const QString TemplatePath;

    explicit SendActConfirmTicket(const QVariantMap &parameters);

    QString url() const override;
    int requestType() const override;

protected:
    bool buildBody() override;
};

#endif // SENDACTCONFIRMTICKET_H
