/*
 * Differs from the first-format request in calling fromXml_v2; the reader is checked after the act
 * is stored.
 */
#include "requests/getwaybillactv2request.h"

#include <QXmlStreamReader>

GetWaybillActV2Request::GetWaybillActV2Request(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

void GetWaybillActV2Request::parseReply()
{
    QXmlStreamReader reader(replyText());
    m_act = ActItem::fromXml_v2(reader);
    checkReplyRead(reader);
}
