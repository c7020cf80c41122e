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

#include <utility>

namespace {

const QString ProgressSendAct = QStringLiteral("Отправка акта...");

// Only the address goes into the variant, not a copy: the record must outlive each request that
// reads it. A null pointer is allowed and gives a variant holding null, which runSendAct uses for
// an act without positions.
QVariant recordAddress(void *record)
{
    return QVariant::fromValue<void *>(record);
}

} // namespace

// Sends a cheque and writes the url and signature from the UTM's reply into the caller's bill. The
// lambdas below hold references to the bill, the request and tell, so they are valid only while
// this call runs.
UtmController::Posted UtmController::postBill(BillItem &bill,
                                              const std::function<void(Posted)> &posted)
{
    return post(
        "sendBill",
        [&](const TellPosted &tell) {
            Road road;
            // It is itself a turn.
            road.turn = false;
            SendBillRequest request({{SendBillRequest::KeyBill, recordAddress(&bill)}});
            // An answer without a url counts as a refusal and leaves the bill untouched; url and
            // sign are otherwise set together.
            const auto signedByUtm = [&request, &bill] {
                const UtmReplyItem reply = request.utmReply();
                if (reply.url.isEmpty())
                    return false;
                bill.url = reply.url;
                bill.sign = reply.sign;
                return true;
            };
            // Serves both as the handler given to exchange() and as the way a usable answer is
            // settled in road.answered. Should both run, the second outcome is dropped by post().
            // The bill is filled before tell, so the callback sees its url and signature.
            const auto settle = [&] {
                const bool accepted = signedByUtm();
                tell(accepted ? Posted::Accepted : Posted::Refused);
                return accepted;
            };
            road.answered = [&](bool usable, Failure failure) {
                if (usable)
                    settle();
                else
                    tell(failedPost(failure));
            };
            road.failed = [&tell](Failure failure) { tell(failedPost(failure)); };
            exchange(request, road, settle);
        },
        posted, true);
}

// For an answer that arrived but carries no url. The UTM's words stay in m_postRefusal after
// post() returns, until the next post() clears them.
void UtmController::noteRefusedWithoutUrl(const AbstractRequest &request)
{
    m_postRefusal = request.replyWords();
    recordError(0, QStringLiteral("УТМ не принял документ: %1").arg(m_postRefusal));
}

// A lost answer is kept apart from a refusal because it leaves open whether the UTM has the
// document. Failures not named here count as refusals.
UtmController::Posted UtmController::failedPost(Failure failure)
{
    switch (failure) {
    case Failure::GivenUp:
        return Posted::NotSent;
    case Failure::AnswerLost:
        return Posted::Unconfirmed;
    default:
        return Posted::Refused;
    }
}

// Runs one sending and makes sure that exactly one outcome is told, through the callback and the
// return value alike. The first call of once decides: if run tells Accepted, the Refused offered
// after it is ignored and Accepted is returned. A run that tells nothing, or one that exclusive()
// never started, gets its outcome from the later calls.
UtmController::Posted UtmController::post(const char *operation,
                                          const std::function<void(const TellPosted &)> &run,
                                          const std::function<void(Posted)> &tell, bool takesTurn)
{
    Posted outcome = Posted::Refused;
    bool told = false;
    m_postRefusal.clear();
    const TellPosted once = [&](Posted posted) {
        // The flag is set before the callback runs, so a second outcome told from within the
        // callback is ignored too.
        if (std::exchange(told, true))
            return;
        outcome = posted;
        if (tell)
            tell(posted);
    };
    exclusive(
        operation, false,
        [&] {
            run(once);
            // Nothing reached an exchange: not sent, and told before idle().
            once(m_stopping ? Posted::NotSent : Posted::Refused);
            // The result of exclusive() is not used here; the outcome travels through once alone.
            return true;
        },
        takesTurn);
    // Refused at once: nothing ran.
    once(m_stopping ? Posted::NotSent : Posted::Refused);
    return outcome;
}

// Common to the three waybill formats, each Request type supplying its own KeyWaybill. An outcome
// is told on each way out of the handler, and a transport failure is told through road.failed.
template<typename Request>
void UtmController::runSendWaybillAs(WaybillItem &waybill, const TellPosted &tell)
{
    Road road;
    road.progress = ProgressSend;
    road.reportError = false;
    road.failed = [&tell](Failure failure) { tell(failedPost(failure)); };
    Request request({{Request::KeyWaybill, recordAddress(&waybill)}});
    exchange(request, road, [&] {
        const UtmReplyItem reply = request.utmReply();
        if (reply.url.isEmpty()) {
            noteRefusedWithoutUrl(request);
            tell(Posted::Refused);
            return false;
        }
        // Set before tell, because the callback receives this waybill and may want to store the
        // guid. storeTickets later finds the waybill by it when a ticket carries only a transport
        // id.
        waybill.guid = reply.url;
        tell(Posted::Accepted);
        return true;
    });
}

// Any version other than 2 or 3 goes out in the first format, so a caller has to settle unknown
// values beforehand, as postWaybill does.
void UtmController::runSendWaybill(WaybillItem &waybill, int version, const TellPosted &tell)
{
    if (version == 3)
        runSendWaybillAs<SendWaybillV3Request>(waybill, tell);
    else if (version == 2)
        runSendWaybillAs<SendWaybillV2Request>(waybill, tell);
    else
        runSendWaybillAs<SendWaybillRequest>(waybill, tell);
}

UtmController::Posted UtmController::postWaybill(WaybillItem &waybill, const WaybillPosted &posted)
{
    return post(
        "sendWaybill",
        [&](const TellPosted &tell) {
            // Version 3 stays 3 and everything else becomes 2: a waybill marked 1 is sent as 2.
            // The first format is reached only through sendWaybill_v1.
            runSendWaybill(waybill, waybill.xmlVersion == 3 ? 3 : 2, tell);
        },
        [&](Posted outcome) {
            if (posted)
                posted(outcome, waybill);
        });
}

// False covers Unconfirmed as well as Refused and NotSent, so it does not prove that the UTM lacks
// the waybill. A caller that must tell them apart uses postWaybill.
bool UtmController::sendWaybill(WaybillItem &waybill)
{
    return postWaybill(waybill, nullptr) == Posted::Accepted;
}

// The format is fixed by the method here, whatever xmlVersion the waybill carries; the same holds
// for the two methods that follow.
bool UtmController::sendWaybill_v1(WaybillItem &waybill)
{
    return post(
               "sendWaybill_v1", [&](const TellPosted &tell) { runSendWaybill(waybill, 1, tell); },
               nullptr)
        == Posted::Accepted;
}

bool UtmController::sendWaybill_v2(WaybillItem &waybill)
{
    return post(
               "sendWaybill_v2", [&](const TellPosted &tell) { runSendWaybill(waybill, 2, tell); },
               nullptr)
        == Posted::Accepted;
}

bool UtmController::sendWaybill_v3(WaybillItem &waybill)
{
    return post(
               "sendWaybill_v3", [&](const TellPosted &tell) { runSendWaybill(waybill, 3, tell); },
               nullptr)
        == Posted::Accepted;
}

// The parameters come apart from the act because first-version requests take single fields instead
// of the record's address. The act itself is needed to receive the guid from the reply.
template<typename Request>
void UtmController::runSendActAs(ActItem &act, const QVariantMap &parameters,
                                 const TellPosted &tell)
{
    Road road;
    road.progress = ProgressSendAct;
    road.announced = true;
    road.failed = [&tell](Failure failure) { tell(failedPost(failure)); };
    Request request(parameters);
    exchange(request, road, [&] {
        // Without a url no ticket could ever be matched to the act: not sent.
        const UtmReplyItem reply = request.utmReply();
        if (reply.url.isEmpty()) {
            noteRefusedWithoutUrl(request);
            tell(Posted::Refused);
            return false;
        }
        act.guid = reply.url;
        // The callback runs here, before URLs are assigned. runAssignActUrls looks acts up in the
        // database, so an act whose guid is not stored by then is not found in this pass and waits
        // for a later one.
        tell(Posted::Accepted);
        // Called directly rather than through assignActUrls, since this already runs inside the
        // exclusive() taken by post().
        runAssignActUrls();
        return true;
    });
}

// Chooses the request by act type. Types 4 to 12 depend on the type alone; types 1 to 3 answer a
// waybill and also need its format version. The early returns tell nothing, and post() then
// reports Refused, or NotSent when the program is stopping.
void UtmController::runSendAct(ActItem &act, const TellPosted &tell)
{
    emit utmMessage(ServiceMessage::utmMessage(ProgressSendAct, true));
    resetError();

    // One map serves all the request types below, so each of them must read the act under this
    // same key.
    const QVariantMap byAct{{SendActChargeOnRequest::KeyAct, recordAddress(&act)}};
    switch (act.type) {
    case 4:
        return runSendActAs<SendActChargeOnRequest>(act, byAct, tell);
    case 5:
        return runSendActAs<SendActWriteOffRequest>(act, byAct, tell);
    case 6:
        return runSendActAs<SendActChargeOnShopRequest>(act, byAct, tell);
    case 7:
        return runSendActAs<SendActWriteOffShopRequest>(act, byAct, tell);
    case 8:
        return runSendActAs<SendActTransferToShopRequest>(act, byAct, tell);
    case 9:
        return runSendActAs<SendActTransferFromShopRequest>(act, byAct, tell);
    case 10:
        return runSendActAs<SendRepealWbRequest>(act, byAct, tell);
    case 11:
        return runSendActAs<SendActFixBarcode>(act, byAct, tell);
    case 12:
        return runSendActAs<SendActUnfixBarcode>(act, byAct, tell);
    default:
        break;
    }

    // Reached by every type without a case above, so an unknown type whose waybill is not found
    // returns before the error is logged.
    const WaybillItem waybill = DbWaybillsController().loadWaybill(act.docLocalId);
    if (waybill.localId == -1)
        return;
    if (act.type < 1 || act.type > 3) {
        qCritical() << "Неизвестный тип акта";
        return;
    }
    if (waybill.xmlVersion == 3)
        return runSendActAs<SendWaybillActV3Request>(act, byAct, tell);
    if (waybill.xmlVersion == 2)
        return runSendActAs<SendWaybillActV2Request>(act, byAct, tell);

    qWarning() << "Акт первой версии документооборота!";
    QVariantMap firstVersion{{CommitWaybillRequest::KeyActNo, act.actNumber},
                             {CommitWaybillRequest::KeyActDate, act.actDate},
                             {CommitWaybillRequest::KeyWbRegId, waybill.wbrId},
                             {CommitWaybillRequest::KeyNote, act.description}};
    // Type 1 is a commit request. Types 2 and 3 share the reject request, and only type 3 gives it
    // a list of positions; type 2 passes a null address.
    if (act.type == 1)
        return runSendActAs<CommitWaybillRequest>(act, firstVersion, tell);
    // The request reads the list while it builds the document, within this
    // call.
    QList<ActPositionItem> positions = act.positions;
    firstVersion.insert(RejectWaybillRequest::KeyPositions,
                        recordAddress(act.type == 3 ? &positions : nullptr));
    return runSendActAs<RejectWaybillRequest>(act, firstVersion, tell);
}

// Returns the full outcome where sendWaybill gives a bool, so a caller can tell Unconfirmed from
// Refused.
UtmController::Posted UtmController::sendAct(ActItem &act)
{
    return postAct(act, nullptr);
}

// The caller's callback may be empty, so it is wrapped and tested when the outcome comes. On
// Accepted the act it receives already has its guid.
UtmController::Posted UtmController::postAct(ActItem &act, const ActPosted &posted)
{
    return post(
        "sendAct", [&](const TellPosted &tell) { runSendAct(act, tell); },
        [&](Posted outcome) {
            if (posted)
                posted(outcome, act);
        });
}

// Matches the UTM's list of queries to stored acts by reply id and gives an act its URL if it has
// none. It expects to run inside an exclusive() already taken by the caller.
void UtmController::runAssignActUrls()
{
    const UrlItems items = runGetQueries();
    DbActsController acts;
    for (const UrlItem &item : items) {
        const QString url = item.value(QStringLiteral("url"));
        const QString guid = item.value(QStringLiteral("guid"));
        // Matched as part of the url and without regard to case, so versioned names such as
        // WayBillAct_v3 pass as well.
        if (!url.contains(QLatin1String("WayBillAct"), Qt::CaseInsensitive))
            continue;
        // Acts not yet sent have an empty guid: an entry without replyId
        // would hand one of them a foreign URL.
        if (guid.isEmpty())
            continue;
        const int id = acts.findByGuid(guid);
        // Queries that belong to no stored act are passed over. Only a positive id goes on, which
        // also keeps the conversion to quint32 below from wrapping.
        if (id <= 0)
            continue;
        // An act that has a URL keeps it; one whose URL cannot be read is
        // left for the next pass (the failure is logged).
        if (acts.storeUtmUrlIfNone(quint32(id), url) == DbActsController::UrlStore::Stored)
            qDebug().noquote()
                << QStringLiteral("Обновлен акт %1, сохранен URL %2").arg(id).arg(url);
    }
}

// The entry for callers outside any operation: it takes exclusive() around the same pass that
// follows an accepted act. Acts left without a URL are not reported to the caller.
void UtmController::assignActUrls()
{
    exclusive("assignActUrls", true, [&] {
        runAssignActUrls();
        return true;
    });
}
