#include "requests/getrestsrequest.h"

#include <QXmlStreamReader>

GetRestsRequest::GetRestsRequest(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

void GetRestsRequest::parseReply()
{
    QXmlStreamReader reader(replyText());
    m_store = Store::fromXml_v2(reader);
    checkReplyRead(reader);
}
