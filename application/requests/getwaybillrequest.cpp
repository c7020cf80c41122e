/*
 * Takes its address straight from the parameters while the request is valid, parses the reply as a
 * first-format waybill, then has the reader checked.
 */
#include "requests/getwaybillrequest.h"

#include "requests/commonurlrequest.h"

#include <QXmlStreamReader>

GetWaybillRequest::GetWaybillRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
}

QString GetWaybillRequest::url() const
{
    if (!isValid())
        return QString();
    return parameters().value(CommonUrlRequest::KeyUrl).toString();
}

void GetWaybillRequest::parseReply()
{
    QXmlStreamReader reader(replyText());
    m_waybill = WaybillItem::fromXml(reader);
    checkReplyRead(reader);
}
