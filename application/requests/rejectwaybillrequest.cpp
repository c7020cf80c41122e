/*
 * Answers a waybill with an act that either rejects it whole or accepts it with differences.
 * buildBody checks the parameters, then the field bounds, and only then fills the template;
 * parseReply keeps the UTM's acknowledgement for the caller.
 */
#include "requests/rejectwaybillrequest.h"

#include "records/actitem.h"
#include "records/actpositionitem.h"
#include "requests/commonsendrequest.h"
#include "requests/documentbounds.h"
#include "requests/waybillactvalues.h"

const QString RejectWaybillRequest::KeyActNo = QStringLiteral("ACT_NO");
const QString RejectWaybillRequest::KeyActDate = QStringLiteral("ACT_DATE");
const QString RejectWaybillRequest::KeyWbRegId = QStringLiteral("WBREG_ID");
const QString RejectWaybillRequest::KeyNote = QStringLiteral("NOTE");
const QString RejectWaybillRequest::KeyPositions = QStringLiteral("POSITIONS");
const QString RejectWaybillRequest::TemplatePath = QStringLiteral(":/requests/xml/TTNAct.xml");

RejectWaybillRequest::RejectWaybillRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString RejectWaybillRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/WayBillAct");
}

int RejectWaybillRequest::requestType() const
{
    return Post;
}

bool RejectWaybillRequest::buildBody()
{
    const QVariantMap p = parameters();
    // POSITIONS is on the list too, so a rejection passes it as a null pointer instead of leaving
    // it out.
    const QString missing = WaybillActValues::lastMissingKey(
        p, {KeyActNo, KeyActDate, KeyWbRegId, KeyNote, KeyPositions});
    if (!missing.isEmpty()) {
        raiseError(QStringLiteral("Отсутствует параметр %1").arg(missing));
        return false;
    }
    // The pointer decides, not the length of the list: a pointer to an empty list still gives
    // Discrepancy and "Accepted", while null gives Rejection and "Rejected" with no position
    // lines.
    const auto *positions = recordParameter<QList<ActPositionItem>>(KeyPositions);
    // This act exists only to put the number and the note through the bounds check shared with the
    // stock acts; the values sent are read from the parameters again below.
    ActItem act;
    act.type = positions ? ActItem::Discrepancy : ActItem::Rejection;
    act.actNumber = p.value(KeyActNo).toString();
    act.description = p.value(KeyNote).toString();
    if (!fitsSchema(DocumentBounds::actProblems(act)))
        return false;
    const XmlTemplate values = WaybillActValues::firstVersion(
        positions ? QStringLiteral("Accepted") : QStringLiteral("Rejected"),
        p.value(KeyActNo).toString(), p.value(KeyActDate).toDate(), p.value(KeyWbRegId).toString(),
        p.value(KeyNote).toString(),
        positions ? WaybillActValues::firstVersionPositions(*positions) : QStringList());
    return fillTemplate(TemplatePath, values, XmlTemplate::DropEmptyLines);
}

void RejectWaybillRequest::parseReply()
{
    m_utmReply = CommonSendRequest::readUtmReply(replyText());
}
