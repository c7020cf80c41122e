#include "requests/getqueriesrequest.h"

GetQueriesRequest::GetQueriesRequest()
{
    setLogExchange(false);
}

QString GetQueriesRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in");
}

void GetQueriesRequest::parseReply()
{
    m_urls = readUrlListing(replyText());
}
