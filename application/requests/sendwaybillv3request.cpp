/*
 * Sends a waybill as a WayBill_v3 POST: a checked record fills the template, and reply handling
 * stays with CommonSendRequest.
 */
#include "requests/sendwaybillv3request.h"

#include "requests/documentbounds.h"
#include "requests/waybillvalues.h"

const QString SendWaybillV3Request::KeyWaybill = QStringLiteral("WAYBILL");
const QString SendWaybillV3Request::TemplatePath = QStringLiteral(":/requests/xml/waybill_v3.xml");

SendWaybillV3Request::SendWaybillV3Request(const QVariantMap &parameters)
    : CommonSendRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendWaybillV3Request::url() const
{
    return baseUrl() + QStringLiteral("opt/in/WayBill_v3");
}

int SendWaybillV3Request::requestType() const
{
    return Post;
}

bool SendWaybillV3Request::buildBody()
{
    const WaybillItem *waybill = requireRecord<WaybillItem>(KeyWaybill);
    if (!waybill || !fitsSchema(DocumentBounds::waybillProblems(*waybill)))
        return false;
    // Version 3 changes the position lines to toXml_v3, while shipper and consignee are still
    // written by toXml_v2.
    return fillTemplate(TemplatePath, WaybillValues::ofWaybill(*waybill, 3),
                        XmlTemplate::DropEmptyLines);
}
