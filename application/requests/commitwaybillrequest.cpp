/*
 * Builds the act that accepts a waybill and keeps the UTM's acknowledgement of it. buildBody()
 * goes through three stages, the presence of the keys, the schema bounds and the template, and a
 * failure in one raises its message and keeps the later ones from running. The reply is read by
 * the static reader of CommonSendRequest, which is not a base of this class.
 */
#include "requests/commitwaybillrequest.h"

#include "records/actitem.h"
#include "requests/commonsendrequest.h"
#include "requests/documentbounds.h"
#include "requests/waybillactvalues.h"

const QString CommitWaybillRequest::KeyActNo = QStringLiteral("ACT_NO");
const QString CommitWaybillRequest::KeyActDate = QStringLiteral("ACT_DATE");
const QString CommitWaybillRequest::KeyWbRegId = QStringLiteral("WBREG_ID");
const QString CommitWaybillRequest::KeyNote = QStringLiteral("NOTE");
const QString CommitWaybillRequest::TemplatePath = QStringLiteral(":/requests/xml/TTNAct.xml");

CommitWaybillRequest::CommitWaybillRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString CommitWaybillRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/WayBillAct");
}

int CommitWaybillRequest::requestType() const
{
    return Post;
}

bool CommitWaybillRequest::buildBody()
{
    const QVariantMap p = parameters();
    const QString missing
        = WaybillActValues::lastMissingKey(p, {KeyActNo, KeyActDate, KeyWbRegId, KeyNote});
    if (!missing.isEmpty()) {
        raiseError(QStringLiteral("Отсутствует параметр %1").arg(missing));
        return false;
    }
    // This act serves the check alone; the template values below come from the parameters. Its
    // type selects the branch of actProblems() that limits the number to 50 characters and the
    // note to 500, and refuses an empty number even though its key is present.
    ActItem act;
    act.type = ActItem::Confirmation;
    act.actNumber = p.value(KeyActNo).toString();
    act.description = p.value(KeyNote).toString();
    if (!fitsSchema(DocumentBounds::actProblems(act)))
        return false;
    const XmlTemplate values = WaybillActValues::firstVersion(
        QStringLiteral("Accepted"), p.value(KeyActNo).toString(), p.value(KeyActDate).toDate(),
        p.value(KeyWbRegId).toString(), p.value(KeyNote).toString(), QStringList());
    return fillTemplate(TemplatePath, values, XmlTemplate::DropEmptyLines);
}

void CommitWaybillRequest::parseReply()
{
    m_utmReply = CommonSendRequest::readUtmReply(replyText());
}
