/*
 * Sends an act's answer to a waybill as a WayBillAct_v3 POST; only the body is built here, and the
 * reply is left to CommonSendRequest.
 */
#include "requests/sendwaybillactv3request.h"

#include "records/actitem.h"
#include "requests/documentbounds.h"
#include "requests/waybillactvalues.h"

const QString SendWaybillActV3Request::KeyAct = QStringLiteral("ACT");
const QString SendWaybillActV3Request::TemplatePath
    = QStringLiteral(":/requests/xml/waybillact_v3.xml");

SendWaybillActV3Request::SendWaybillActV3Request(const QVariantMap &parameters)
    : CommonSendRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendWaybillActV3Request::url() const
{
    return baseUrl() + QStringLiteral("opt/in/WayBillAct_v3");
}

int SendWaybillActV3Request::requestType() const
{
    return Post;
}

bool SendWaybillActV3Request::buildBody()
{
    const ActItem *act = requireRecord<ActItem>(KeyAct);
    if (!act)
        return false;
    // Checked before the schema bounds, so an act of a foreign type is reported as such and leaves
    // no body lines.
    if (WaybillActValues::isAcceptText(act->type).isEmpty()) {
        setBodyLines(QStringList());
        raiseError(QStringLiteral("Неверный тип акта"));
        return false;
    }
    if (!fitsSchema(DocumentBounds::actProblems(*act)))
        return false;
    // The 3 makes ofAct write positions with toXml_v3; they appear for an act of differences
    // alone.
    return fillTemplate(TemplatePath, WaybillActValues::ofAct(*act, 3),
                        XmlTemplate::DropEmptyLines);
}
