/*
 * Reads the listing of incoming documents under its own size limit; m_urls is assigned before the
 * flag is tested, so a rejected reply replaces it too.
 */
#include "requests/getresponsesrequest.h"

GetResponsesRequest::GetResponsesRequest()
{
    setLogExchange(false);
    setMaxReplyBytes(MaxListingBytes);
}

QString GetResponsesRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/out?refresh=true");
}

void GetResponsesRequest::parseReply()
{
    bool isListing = false;
    m_urls = readUrlListing(replyText(), &isListing);
    if (!isListing)
        rejectReply(QStringLiteral("не является списком документов"));
}
