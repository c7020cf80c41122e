/*
 * Parses the reply with the first-format act parser, then passes the same reader to
 * checkReplyRead.
 */
#include "requests/getwaybillactrequest.h"

#include <QXmlStreamReader>

GetWaybillActRequest::GetWaybillActRequest(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

void GetWaybillActRequest::parseReply()
{
    QXmlStreamReader reader(replyText());
    m_act = ActItem::fromXml(reader);
    checkReplyRead(reader);
}
