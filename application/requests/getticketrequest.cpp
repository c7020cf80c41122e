/*
 * Parses the reply into the ticket first and checks the reader afterwards, since both share its
 * position.
 */
#include "requests/getticketrequest.h"

#include <QXmlStreamReader>

GetTicketRequest::GetTicketRequest(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

void GetTicketRequest::parseReply()
{
    QXmlStreamReader reader(replyText());
    m_ticket = TicketItem::fromXml(reader);
    checkReplyRead(reader);
}
