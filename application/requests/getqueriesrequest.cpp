/*
 * Reads the listing of sent documents; the flag set by readUrlListing, not the number of entries,
 * decides whether the reply is rejected.
 */
#include "requests/getqueriesrequest.h"

GetQueriesRequest::GetQueriesRequest()
{
    setLogExchange(false);
    setMaxReplyBytes(MaxListingBytes);
}

QString GetQueriesRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in");
}

void GetQueriesRequest::parseReply()
{
    bool isListing = false;
    m_urls = readUrlListing(replyText(), &isListing);
    if (!isListing)
        rejectReply(QStringLiteral("не является списком документов"));
}
