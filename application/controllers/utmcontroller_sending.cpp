// UtmController: sending documents. Cheques, waybills in each format, acts,
// and the URLs of acts sent.

#include "controllers/utmcontroller.h"

#include "controllers/utmcontroller_p.h"
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "requests/commitwaybillrequest.h"
#include "requests/rejectwaybillrequest.h"
#include "requests/sendactchargeonrequest.h"
#include "requests/sendactchargeonshoprequest.h"
#include "requests/sendactfixbarcode.h"
#include "requests/sendacttransferfromshoprequest.h"
#include "requests/sendacttransfertoshoprequest.h"
#include "requests/sendactunfixbarcode.h"
#include "requests/sendactwriteoffrequest.h"
#include "requests/sendactwriteoffshoprequest.h"
#include "requests/sendbillrequest.h"
#include "requests/sendrepealwbrequest.h"
#include "requests/sendwaybillactv2request.h"
#include "requests/sendwaybillactv3request.h"
#include "requests/sendwaybillrequest.h"
#include "requests/sendwaybillv2request.h"
#include "requests/sendwaybillv3request.h"
#include "requests/urlitem.h"

#include <QDebug>

namespace {

const QString ProgressSendAct = QStringLiteral("Отправка акта...");

QVariant recordAddress(void *record)
{
    return QVariant::fromValue<void *>(record);
}

} // namespace

bool UtmController::sendBill(BillItem &bill, const std::function<void(bool)> &answered)
{
    return exclusive("sendBill", false, [&] {
        Road road;
        SendBillRequest request({{SendBillRequest::KeyBill, recordAddress(&bill)}});
        const auto signedByUtm = [&request, &bill] {
            const UtmReplyItem reply = request.utmReply();
            if (reply.url.isEmpty())
                return false;
            bill.url = reply.url;
            bill.sign = reply.sign;
            return true;
        };
        if (answered)
            road.answered = [&](bool usable) { answered(usable && signedByUtm()); };
        return exchange(request, road) && signedByUtm();
    });
}

template<typename Request>
bool UtmController::runSendWaybillAs(WaybillItem &waybill)
{
    Road road;
    road.progress = ProgressSend;
    road.reportError = false;
    Request request({{Request::KeyWaybill, recordAddress(&waybill)}});
    if (!exchange(request, road))
        return false;
    const UtmReplyItem reply = request.utmReply();
    if (reply.url.isEmpty())
        return false;
    waybill.guid = reply.url;
    return true;
}

bool UtmController::runSendWaybill(WaybillItem &waybill, int version)
{
    if (version == 3)
        return runSendWaybillAs<SendWaybillV3Request>(waybill);
    if (version == 2)
        return runSendWaybillAs<SendWaybillV2Request>(waybill);
    return runSendWaybillAs<SendWaybillRequest>(waybill);
}

bool UtmController::sendWaybill(WaybillItem &waybill)
{
    return exclusive("sendWaybill", false,
                     [&] { return runSendWaybill(waybill, waybill.xmlVersion == 3 ? 3 : 2); });
}

bool UtmController::sendWaybill_v1(WaybillItem &waybill)
{
    return exclusive("sendWaybill_v1", false, [&] { return runSendWaybill(waybill, 1); });
}

bool UtmController::sendWaybill_v2(WaybillItem &waybill)
{
    return exclusive("sendWaybill_v2", false, [&] { return runSendWaybill(waybill, 2); });
}

bool UtmController::sendWaybill_v3(WaybillItem &waybill)
{
    return exclusive("sendWaybill_v3", false, [&] { return runSendWaybill(waybill, 3); });
}

template<typename Request>
bool UtmController::runSendActAs(ActItem &act, const QVariantMap &parameters,
                                 const ActAccepted &accepted)
{
    Road road;
    road.progress = ProgressSendAct;
    road.announced = true;
    Request request(parameters);
    return exchange(request, road, [&] {
        // Without a url no ticket could ever be matched to the act: not sent.
        const UtmReplyItem reply = request.utmReply();
        if (reply.url.isEmpty())
            return false;
        act.guid = reply.url;
        if (accepted)
            accepted(act);
        runAssignActUrls();
        return true;
    });
}

bool UtmController::runSendAct(ActItem &act, const ActAccepted &accepted)
{
    emit utmMessage(ServiceMessage::utmMessage(ProgressSendAct, true));
    resetError();

    const QVariantMap byAct{{SendActChargeOnRequest::KeyAct, recordAddress(&act)}};
    switch (act.type) {
    case 4:
        return runSendActAs<SendActChargeOnRequest>(act, byAct, accepted);
    case 5:
        return runSendActAs<SendActWriteOffRequest>(act, byAct, accepted);
    case 6:
        return runSendActAs<SendActChargeOnShopRequest>(act, byAct, accepted);
    case 7:
        return runSendActAs<SendActWriteOffShopRequest>(act, byAct, accepted);
    case 8:
        return runSendActAs<SendActTransferToShopRequest>(act, byAct, accepted);
    case 9:
        return runSendActAs<SendActTransferFromShopRequest>(act, byAct, accepted);
    case 10:
        return runSendActAs<SendRepealWbRequest>(act, byAct, accepted);
    case 11:
        return runSendActAs<SendActFixBarcode>(act, byAct, accepted);
    case 12:
        return runSendActAs<SendActUnfixBarcode>(act, byAct, accepted);
    default:
        break;
    }

    const WaybillItem waybill = DbWaybillsController().loadWaybill(act.docLocalId);
    if (waybill.localId == -1)
        return false;
    if (act.type < 1 || act.type > 3) {
        qCritical() << "Неизвестный тип акта";
        return false;
    }
    if (waybill.xmlVersion == 3)
        return runSendActAs<SendWaybillActV3Request>(act, byAct, accepted);
    if (waybill.xmlVersion == 2)
        return runSendActAs<SendWaybillActV2Request>(act, byAct, accepted);

    qWarning() << "Акт первой версии документооборота!";
    QVariantMap firstVersion{{CommitWaybillRequest::KeyActNo, act.actNumber},
                             {CommitWaybillRequest::KeyActDate, act.actDate},
                             {CommitWaybillRequest::KeyWbRegId, waybill.wbrId},
                             {CommitWaybillRequest::KeyNote, act.description}};
    if (act.type == 1)
        return runSendActAs<CommitWaybillRequest>(act, firstVersion, accepted);
    // The request reads the list while it builds the document, within this
    // call.
    QList<ActPositionItem> positions = act.positions;
    firstVersion.insert(RejectWaybillRequest::KeyPositions,
                        recordAddress(act.type == 3 ? &positions : nullptr));
    return runSendActAs<RejectWaybillRequest>(act, firstVersion, accepted);
}

bool UtmController::sendAct(ActItem &act)
{
    return sendAct(act, nullptr);
}

bool UtmController::sendAct(ActItem &act, const ActAccepted &accepted)
{
    return exclusive("sendAct", false, [&] { return runSendAct(act, accepted); });
}

void UtmController::runAssignActUrls()
{
    const UrlItems items = runGetQueries();
    DbActsController acts;
    for (const UrlItem &item : items) {
        const QString url = item.value(QStringLiteral("url"));
        const QString guid = item.value(QStringLiteral("guid"));
        if (!url.contains(QLatin1String("WayBillAct"), Qt::CaseInsensitive))
            continue;
        // Acts not yet sent have an empty guid: an entry without replyId
        // would hand one of them a foreign URL.
        if (guid.isEmpty())
            continue;
        const int id = acts.findByGuid(guid);
        if (id <= 0)
            continue;
        // An act that has a URL keeps it; one whose URL cannot be read is
        // left for the next pass (the failure is logged).
        if (acts.storeUtmUrlIfNone(quint32(id), url) == DbActsController::UrlStore::Stored)
            qDebug().noquote()
                << QStringLiteral("Обновлен акт %1, сохранен URL %2").arg(id).arg(url);
    }
}

void UtmController::assignActUrls()
{
    exclusive("assignActUrls", true, [&] {
        runAssignActUrls();
        return true;
    });
}
