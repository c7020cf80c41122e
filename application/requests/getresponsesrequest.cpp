#include "requests/getresponsesrequest.h"

GetResponsesRequest::GetResponsesRequest()
{
    setLogExchange(false);
}

QString GetResponsesRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/out?refresh=true");
}

void GetResponsesRequest::parseReply()
{
    m_urls = readUrlListing(replyText());
}
