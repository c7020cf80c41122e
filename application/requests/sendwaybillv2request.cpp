/*
 * Sends a waybill as a WayBill_v2 POST, from the caller's record through the bounds check to the
 * filled template, and stores the UTM's reply for utmReply().
 */
#include "requests/sendwaybillv2request.h"

#include "requests/commonsendrequest.h"
#include "requests/documentbounds.h"
#include "requests/waybillvalues.h"

const QString SendWaybillV2Request::KeyWaybill = QStringLiteral("WAYBILL");
const QString SendWaybillV2Request::TemplatePath = QStringLiteral(":/requests/xml/waybill_v2.xml");

SendWaybillV2Request::SendWaybillV2Request(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendWaybillV2Request::url() const
{
    return baseUrl() + QStringLiteral("opt/in/WayBill_v2");
}

int SendWaybillV2Request::requestType() const
{
    return Post;
}

bool SendWaybillV2Request::buildBody()
{
    const WaybillItem *waybill = requireRecord<WaybillItem>(KeyWaybill);
    if (!waybill || !fitsSchema(DocumentBounds::waybillProblems(*waybill)))
        return false;
    // The 2 must match the template and the url: it selects toXml_v2 for the positions and leaves
    // the supplier out.
    return fillTemplate(TemplatePath, WaybillValues::ofWaybill(*waybill, 2),
                        XmlTemplate::DropEmptyLines);
}

void SendWaybillV2Request::parseReply()
{
    m_utmReply = CommonSendRequest::readUtmReply(replyText());
}
