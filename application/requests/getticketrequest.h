/*
 * Declares a request whose parseReply fills the ticket that ticket() returns by value; before a
 * reply is parsed, that ticket is default-constructed.
 */
#ifndef GETTICKETREQUEST_H
#define GETTICKETREQUEST_H

#include "records/ticketitem.h"
#include "requests/commonurlrequest.h"

// Fetches an EGAIS ticket ("Ticket").
class GetTicketRequest : public CommonUrlRequest
{
public:
    explicit GetTicketRequest(const QVariantMap &parameters);

    TicketItem ticket() const { return m_ticket; }

protected:
    void parseReply() override;

private:
    TicketItem m_ticket;
};

#endif // GETTICKETREQUEST_H
