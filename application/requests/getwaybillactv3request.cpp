/*
 * Reads the act through fromXml_v3 and leaves the verdict on the reader to checkReplyRead, called
 * last.
 */
#include "requests/getwaybillactv3request.h"

#include <QXmlStreamReader>

GetWaybillActV3Request::GetWaybillActV3Request(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

void GetWaybillActV3Request::parseReply()
{
    QXmlStreamReader reader(replyText());
    m_act = ActItem::fromXml_v3(reader);
    checkReplyRead(reader);
}
