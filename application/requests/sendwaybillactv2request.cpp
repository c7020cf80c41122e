/*
 * Sends an act's answer to a waybill as a WayBillAct_v2 POST: buildBody checks the caller's act
 * and fills the template from it, and parseReply stores what utmReply() returns.
 */
#include "requests/sendwaybillactv2request.h"

#include "records/actitem.h"
#include "requests/commonsendrequest.h"
#include "requests/documentbounds.h"
#include "requests/waybillactvalues.h"

const QString SendWaybillActV2Request::KeyAct = QStringLiteral("ACT");
const QString SendWaybillActV2Request::TemplatePath
    = QStringLiteral(":/requests/xml/waybillact_v2.xml");

SendWaybillActV2Request::SendWaybillActV2Request(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendWaybillActV2Request::url() const
{
    return baseUrl() + QStringLiteral("opt/in/WayBillAct_v2");
}

int SendWaybillActV2Request::requestType() const
{
    return Post;
}

bool SendWaybillActV2Request::buildBody()
{
    const ActItem *act = requireRecord<ActItem>(KeyAct);
    if (!act)
        return false;
    // An empty text means a type other than confirmation, rejection or differences, so the accept
    // state would go out blank.
    if (WaybillActValues::isAcceptText(act->type).isEmpty()) {
        setBodyLines(QStringList());
        raiseError(QStringLiteral("Неверный тип акта"));
        return false;
    }
    if (!fitsSchema(DocumentBounds::actProblems(*act)))
        return false;
    return fillTemplate(TemplatePath, WaybillActValues::ofAct(*act, 2),
                        XmlTemplate::DropEmptyLines);
}

void SendWaybillActV2Request::parseReply()
{
    // The base class here is AbstractRequest, so the shared reader is called by name and its
    // result kept in this class.
    m_utmReply = CommonSendRequest::readUtmReply(replyText());
}
