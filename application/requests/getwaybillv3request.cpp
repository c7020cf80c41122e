/*
 * Builds the waybill with fromXml_v3; checkReplyRead follows, because it examines the reader that
 * the parser has advanced.
 */
#include "requests/getwaybillv3request.h"

#include <QXmlStreamReader>

GetWaybillV3Request::GetWaybillV3Request(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

void GetWaybillV3Request::parseReply()
{
    QXmlStreamReader reader(replyText());
    m_waybill = WaybillItem::fromXml_v3(reader);
    checkReplyRead(reader);
}
