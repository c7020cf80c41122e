/*
 * Sends a waybill as a first-format WayBill POST: the record is checked against the schema bounds,
 * turned into placeholder values and put into the template.
 */
#include "requests/sendwaybillrequest.h"

#include "requests/commonsendrequest.h"
#include "requests/documentbounds.h"
#include "requests/waybillvalues.h"

const QString SendWaybillRequest::KeyWaybill = QStringLiteral("WAYBILL");
const QString SendWaybillRequest::TemplatePath = QStringLiteral(":/requests/xml/waybill.xml");

SendWaybillRequest::SendWaybillRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendWaybillRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/WayBill");
}

int SendWaybillRequest::requestType() const
{
    return Post;
}

bool SendWaybillRequest::buildBody()
{
    const WaybillItem *waybill = requireRecord<WaybillItem>(KeyWaybill);
    // The null test must stay first, because the right-hand side dereferences the record.
    if (!waybill || !fitsSchema(DocumentBounds::waybillProblems(*waybill)))
        return false;
    // Version 1 is the one for which ofWaybill can write a Supplier element.
    return fillTemplate(TemplatePath, WaybillValues::ofWaybill(*waybill, 1),
                        XmlTemplate::DropEmptyLines);
}

void SendWaybillRequest::parseReply()
{
    m_utmReply = CommonSendRequest::readUtmReply(replyText());
}
