/*
 * Stores the waybill that fromXml_v2 builds from the reply, then gives the used reader to
 * checkReplyRead.
 */
#include "requests/getwaybillv2request.h"

#include <QXmlStreamReader>

GetWaybillV2Request::GetWaybillV2Request(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

void GetWaybillV2Request::parseReply()
{
    QXmlStreamReader reader(replyText());
    m_waybill = WaybillItem::fromXml_v2(reader);
    checkReplyRead(reader);
}
