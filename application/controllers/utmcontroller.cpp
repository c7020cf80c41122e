#include "controllers/utmcontroller.h"

#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbpersonscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "records/conversions.h"
#include "requests/commitwaybillrequest.h"
#include "requests/commonurlrequest.h"
#include "requests/deleterequest.h"
#include "requests/getformbrequest.h"
#include "requests/getformbv2request.h"
#include "requests/getorganizationsrequest.h"
#include "requests/getproductionrequest.h"
#include "requests/getqueriesrequest.h"
#include "requests/getresponseitemrequest.h"
#include "requests/getresponsesrequest.h"
#include "requests/getrestbarcodesrequest.h"
#include "requests/getrestsrequest.h"
#include "requests/getticketrequest.h"
#include "requests/getutminforequest.h"
#include "requests/getwaybillactrequest.h"
#include "requests/getwaybillactv2request.h"
#include "requests/getwaybillrequest.h"
#include "requests/getwaybillv2request.h"
#include "requests/getwaybillv3request.h"
#include "requests/queryorganizationrequest.h"
#include "requests/queryproductionrequest.h"
#include "requests/rejectwaybillrequest.h"
#include "requests/resendwaybillrequest.h"
#include "requests/restbarcodesrequest.h"
#include "requests/restsrequest.h"
#include "requests/restssalesarearequest.h"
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
#include "requests/setinfoversion.h"
#include "requests/urlitem.h"
#include "settings/settings.h"
#include "transport/utmtransport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

const QString ProgressQueryInbox = QStringLiteral("Запрос входящих...");
const QString ProgressQueryOutbox = QStringLiteral("Запрос исходящих...");
const QString ProgressLoad = QStringLiteral("Загрузка документа...");
const QString ProgressDelete = QStringLiteral("Удаление документа...");
const QString ProgressSend = QStringLiteral("Отправка запроса...");
const QString ProgressSendAct = QStringLiteral("Отправка акта...");
const QString ProgressSync = QStringLiteral("Синхронизация документов...");

// The UTM's folder of documents that wait for the workstation.
const QString InboxPath = QStringLiteral("/opt/out/");

QVariant recordAddress(void *record)
{
    return QVariant::fromValue<void *>(record);
}

bool isWholeXml(const QString &text)
{
    QXmlStreamReader reader(text);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

// Keeps the controller busy for the life of one public operation.
class BusyScope
{
public:
    explicit BusyScope(int &depth)
        : m_depth(depth)
    {
        ++m_depth;
    }
    ~BusyScope() { --m_depth; }
    Q_DISABLE_COPY(BusyScope)

private:
    int &m_depth;
};

// The entry's URL, then its reply id on the next line.
void logReceived(const QString &what, const UrlItem &item)
{
    qDebug().noquote() << what.arg(item.value(QStringLiteral("url")))
            + QStringLiteral("\nGUID: %1").arg(item.value(QStringLiteral("guid")));
}

} // namespace

UtmController::UtmController(QObject *parent)
    : CommandUtmController(parent)
{
}

UtmController::~UtmController() = default;

UtmController::ErrorState UtmController::errorState() const
{
    ErrorState state;
    state.code = m_errorCode;
    state.text = m_errorText;
    state.requestTime = m_lastRequestTime;
    return state;
}

void UtmController::setErrorState(const ErrorState &state)
{
    m_errorCode = state.code;
    m_errorText = state.text;
    m_lastRequestTime = state.requestTime;
}

void UtmController::beginStop()
{
    m_stopping = true;
}

void UtmController::refuse(const char *operation)
{
    const QString reason = m_stopping ? QStringLiteral("программа завершает работу")
                                      : QStringLiteral("идёт другой обмен с УТМ");
    m_lastGivenUp = m_stopping;
    qWarning().noquote() << QStringLiteral("Запрос к УТМ (%1) не выполнен: %2")
                                .arg(QLatin1String(operation), reason);
    if (m_depth > 0 && !m_refusalShown) {
        m_runningError = errorState();
        m_refusalShown = true;
    }
    // The caller reads hasError() next: nothing went to the UTM.
    prepareError(0, QStringLiteral("Запрос не выполнен"), false);
}

void UtmController::restoreRunningError()
{
    if (!m_refusalShown)
        return;
    setErrorState(m_runningError);
    m_refusalShown = false;
}

void UtmController::emitIdle()
{
    const ErrorState ended = errorState();
    emit idle();
    setErrorState(ended);
}

template<typename Result, typename Run>
Result UtmController::exclusive(const char *operation, const Result &refused, Run run)
{
    if (m_depth > 0 || m_stopping) {
        refuse(operation);
        return refused;
    }
    Result result;
    {
        BusyScope busy(m_depth);
        result = run();
        restoreRunningError();
    }
    emitIdle();
    return result;
}

void UtmController::resetError()
{
    // A new request replaces whatever a refusal left for its caller.
    m_refusalShown = false;
    m_errorCode = -1;
    m_errorText.clear();
    m_lastRequestTime = QDateTime::currentDateTime();
}

void UtmController::prepareError(qint32 code, const QString &text, bool flag)
{
    Q_UNUSED(flag)
    m_errorCode = code < 0 ? 0 : code;
    m_errorText = text;
    qWarning().noquote() << QStringLiteral("Ошибка транспорта УТМ: (%1) %2").arg(code).arg(text);
    emit utmError(ServiceError::utmError(text));
}

QString UtmController::replyFault(const AbstractRequest &request, const Road &road)
{
    if (!request.replyComplete()
        || (road.xmlReply && !request.replyReadWhole() && !isWholeXml(request.replyText())))
        return QStringLiteral("Ответ УТМ неполон или повреждён");
    return QString();
}

bool UtmController::exchange(AbstractRequest &request, const Road &road,
                             const std::function<bool()> &settle)
{
    if (!road.progress.isNull() && !road.announced)
        emit utmMessage(ServiceMessage::utmMessage(road.progress, true));
    resetError();

    // The request has shown its own reason (a missing parameter, a template
    // that cannot be read); there is no exchange to record.
    if (road.prepare && !request.prepare()) {
        emit reqDone();
        return false;
    }

    UtmTransport transport;
    transport.execute(&request);
    m_lastGivenUp = transport.givenUp();
    // The quit came without the stop: no later operation is begun only to be
    // given up the same way.
    if (m_lastGivenUp)
        beginStop();
    // A call refused while this one waited recorded its failure for its own
    // caller, not for this exchange.
    restoreRunningError();
    QString fault = transport.ok() ? replyFault(request, road) : transport.errorText();
    bool ok = fault.isNull();
    if (!ok && road.reportError)
        prepareError(0, fault, road.flag);
    if (ok && settle)
        ok = settle();

    emit reqDone();
    if (ok && !road.progress.isNull())
        emit utmMessage(ServiceMessage::utmMessage(QString(), false));
    return ok;
}

UrlItems UtmController::getResponses(bool flag)
{
    return exclusive("getResponses", UrlItems(), [&] {
        Road road;
        road.progress = ProgressQueryInbox;
        road.prepare = false;
        road.flag = flag;
        GetResponsesRequest request;
        return exchange(request, road) ? request.urls() : UrlItems();
    });
}

UrlItems UtmController::runGetQueries()
{
    Road road;
    road.progress = ProgressQueryOutbox;
    road.prepare = false;
    GetQueriesRequest request;
    return exchange(request, road) ? request.urls() : UrlItems();
}

UrlItems UtmController::getQueries()
{
    return exclusive("getQueries", UrlItems(), [&] { return runGetQueries(); });
}

QStringList UtmController::getResponseItem(const QString &url)
{
    return exclusive("getResponseItem", QStringList(), [&] {
        Road road;
        road.progress = ProgressLoad;
        GetResponseItemRequest request({{CommonUrlRequest::KeyUrl, url}});
        return exchange(request, road) ? request.lines() : QStringList();
    });
}

bool UtmController::runDeleteItem(const QString &url)
{
    qDebug().noquote() << QStringLiteral("Удаление документа %1").arg(url);
    Road road;
    road.progress = ProgressDelete;
    road.xmlReply = false;
    DeleteRequest request({{CommonUrlRequest::KeyUrl, url}});
    const bool ok = exchange(request, road);
    // Only a document that has left the inbox lowers its count: a
    // refused or an outbox deletion would show up as new documents.
    if (ok && QUrl(url).path().startsWith(InboxPath)) {
        DbSettingsController settings;
        settings.setLastUtmItemsCount(settings.lastUtmItemsCount() - 1);
    }
    return ok;
}

bool UtmController::deleteItem(const QString &url)
{
    return exclusive("deleteItem", false, [&] { return runDeleteItem(url); });
}

bool UtmController::queryOrganization(const QString &param, const QString &value)
{
    return exclusive("queryOrganization", false, [&] {
        Road road;
        road.progress = ProgressSend;
        QueryOrganizationRequest request({{QueryOrganizationRequest::KeyParam, param},
                                          {QueryOrganizationRequest::KeyValue, value}});
        return exchange(request, road);
    });
}

bool UtmController::queryProduction(const QString &param, const QString &value)
{
    return exclusive("queryProduction", false, [&] {
        QString sentParam = param;
        QString sentValue = value;
        if (param == QLatin1String("PDF")) {
            sentParam = QStringLiteral("КОД");
            sentValue = alcCodeFromPdf417(value);
        }
        Road road;
        road.progress = ProgressSend;
        QueryProductionRequest request({{QueryProductionRequest::KeyParam, sentParam},
                                        {QueryProductionRequest::KeyValue, sentValue}});
        return exchange(request, road);
    });
}

bool UtmController::queryResendWaybill(const QString &wbRegId)
{
    return exclusive("queryResendWaybill", false, [&] {
        Road road;
        road.progress = ProgressSend;
        ResendWaybillRequest request({{ResendWaybillRequest::KeyWbRegId, wbRegId}});
        return exchange(request, road);
    });
}

bool UtmController::runQueryRests()
{
    Road road;
    road.progress = ProgressSend;
    RestsRequest request{QVariantMap()};
    if (!exchange(request, road))
        return false;
    DbSettingsController().setLastQueryRests(request.replyId());
    return true;
}

bool UtmController::runQueryRestsShop()
{
    Road road;
    road.progress = ProgressSend;
    RestsSalesAreaRequest request{QVariantMap()};
    if (!exchange(request, road))
        return false;
    DbSettingsController().setLastQueryRestsShop(request.replyId());
    return true;
}

bool UtmController::queryRests()
{
    return exclusive("queryRests", false, [&] { return runQueryRests(); });
}

bool UtmController::queryRestsShop()
{
    return exclusive("queryRestsShop", false, [&] { return runQueryRestsShop(); });
}

bool UtmController::queryAllRests()
{
    return exclusive("queryAllRests", false,
                     [&] { return runQueryRests() && runQueryRestsShop(); });
}

bool UtmController::queryRestBarcodes(const QString &param, const QString &value)
{
    return exclusive("queryRestBarcodes", false, [&] {
        Road road;
        road.progress = ProgressSend;
        RestBarcodesRequest request(
            {{RestBarcodesRequest::KeyParam, param}, {RestBarcodesRequest::KeyValue, value}});
        return exchange(request, road);
    });
}

bool UtmController::sendBill(BillItem &bill)
{
    return exclusive("sendBill", false, [&] {
        Road road;
        SendBillRequest request({{SendBillRequest::KeyBill, recordAddress(&bill)}});
        if (!exchange(request, road))
            return false;
        const UtmReplyItem reply = request.utmReply();
        if (reply.url.isEmpty())
            return false;
        bill.url = reply.url;
        bill.sign = reply.sign;
        return true;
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

bool UtmController::setInfoVersion(int version)
{
    return exclusive("setInfoVersion", false, [&] {
        Road road;
        road.progress = ProgressSend;
        SetInfoVersion request({{SetInfoVersion::KeyVersion, version}});
        return exchange(request, road);
    });
}

UtmInfo UtmController::getUtmInfo()
{
    return exclusive("getUtmInfo", UtmInfo(), [&] {
        Road road;
        road.prepare = false;
        road.xmlReply = false;
        road.flag = true;
        getUtmInfoRequest request;
        if (!exchange(request, road))
            return UtmInfo();
        // A page that is no UTM home page (or only part of one) is a failed
        // reading, not an answer.
        if (!request.utmInfo().isValid()) {
            prepareError(0, QStringLiteral("Страница УТМ не прочитана"), true);
            return UtmInfo();
        }
        return request.utmInfo();
    });
}

namespace {

const QString KeyItemUrl = QStringLiteral("url");
const QString KeyItemGuid = QStringLiteral("guid");

// An incoming act is read before its waybill is known, so every line comes
// in 1/10000 units; the waybill line of the same identity gives the product
// and so the unit: whole pieces for packed goods.
void takeWaybillUnits(ActItem &act, const WaybillItem &waybill)
{
    for (ActPositionItem &line : act.positions) {
        const WaybillPositionItem *match = nullptr;
        for (const WaybillPositionItem &position : waybill.positions) {
            if (!line.identity.isEmpty() && position.identity == line.identity) {
                match = &position;
                break;
            }
        }
        if (!match) {
            qWarning().noquote() << QStringLiteral("Акт %1 (%2): позиции %3 нет в накладной %4")
                                        .arg(act.actNumber, act.utmUrl, line.identity, act.wbrId);
            continue;
        }
        line.product = match->product;
        if (line.product.isUnpacked())
            continue;
        const quint32 pieces = line.quantity / 10000;
        if (line.quantity % 10000 != 0)
            qWarning().noquote()
                << QStringLiteral("Акт %1 (%2): дробное количество %3 штучной позиции %4, взято %5")
                       .arg(act.actNumber, act.utmUrl,
                            positionQuantityToString(line.quantity, true), line.identity)
                       .arg(pieces);
        line.quantity = pieces;
    }
}

// A save that gives an id and goes on past some of its own failures (an
// update of a found row): kept only when it gave an id and reported nothing.
bool storedCleanly(const std::function<int()> &save)
{
    const quint32 failures = AbstractDbController::reportedFailures();
    const int id = save();
    return id > 0 && AbstractDbController::reportedFailures() == failures;
}

} // namespace

// A handler keeps the controller busy while it runs, within a
// synchronisation or on its own; on its own it ends with idle(), which a
// caller waiting for the UTM may be held by.
class UtmController::HandlerScope
{
public:
    HandlerScope(UtmController *controller, int &depth)
        : m_controller(controller)
        , m_depth(depth)
    {
        ++m_depth;
    }
    ~HandlerScope()
    {
        if (--m_depth > 0)
            return;
        m_controller->restoreRunningError();
        m_controller->emitIdle();
    }
    Q_DISABLE_COPY(HandlerScope)

private:
    UtmController *m_controller;
    int &m_depth;
};

bool UtmController::fetchDocument(AbstractRequest &request, const QString &url, bool reportError)
{
    Road road;
    road.progress = ProgressLoad;
    road.reportError = reportError;
    if (exchange(request, road))
        return true;
    if (request.isValid())
        qWarning().noquote() << QStringLiteral("Документ не загружен из УТМ: %1").arg(url);
    return false;
}

void UtmController::processTicket(const UrlItem &item, TicketsList &waybillTickets)
{
    HandlerScope scope(this, m_depth);
    const QString url = item.value(KeyItemUrl);
    const QString guid = item.value(KeyItemGuid);
    GetTicketRequest request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url, true))
        return;

    TicketItem ticket = request.ticket();
    ticket.utmUrl = url;
    ticket.utmStateDate = QDateTime::currentDateTime();

    bool takenOver = false;
    switch (ticket.docType) {
    case TicketItem::WAYBILL:
        takenOver = processWaybillTicket(ticket, waybillTickets);
        break;
    case TicketItem::WAYBILLACT:
        takenOver = processWaybillActTicket(ticket, guid);
        break;
    case TicketItem::QUERYRESENDDOC:
        takenOver = processQueryResendDocTicket(ticket);
        break;
    case TicketItem::ACTCHARGEON:
    case TicketItem::ACTWRITEOFF:
    case TicketItem::ACTCHARGEONSHOP_V2:
    case TicketItem::ACTWRITEOFFSHOP_V2:
    case TicketItem::TRANSFERTOSHOP:
    case TicketItem::TRANSFERFROMSHOP:
        if (ticket.hasOperationResult || ticket.conclusion == TicketItem::Rejected)
            takenOver = processActTicket(ticket, guid);
        else
            takenOver = isRegisteredActTicket(guid);
        break;
    case TicketItem::INFOVERSIONTTN:
        takenOver = processInfoVersionTicket(ticket);
        break;
    default:
        qDebug().noquote() << QStringLiteral("Неподдерживаемый тип тикета %1").arg(url);
        break;
    }
    if (takenOver)
        runDeleteItem(url);
}

bool UtmController::processWaybillTicket(TicketItem &ticket, TicketsList &waybillTickets)
{
    if (ticket.hasOperationResult || ticket.conclusion == TicketItem::Rejected)
        waybillTickets.append(ticket);
    else
        qDebug().noquote() << QStringLiteral("Проигнорирован неоперационный тикет на накладную");
    // Waybill tickets stay in the UTM.
    return false;
}

bool UtmController::processWaybillActTicket(TicketItem &ticket, const QString &guid)
{
    // Acts not yet sent have an empty guid.
    if (guid.isEmpty())
        return false;
    const int actId = DbActsController().findByGuid(guid);
    if (actId <= 0)
        return false;
    ticket.egaisObjectLocalId = actId;
    if (DbActTicketsController().saveTicket(ticket) <= 0)
        return false;

    if (ticket.comments.contains(QStringLiteral("Данная ТТН отменена отправителем"),
                                 Qt::CaseInsensitive))
        return true;
    if (ticket.comments.contains(QStringLiteral("нет действующей лицензии"), Qt::CaseInsensitive))
        emit utmMessage(ServiceMessage::utmMessage(
            QStringLiteral("У организации нет действующей лицензии."), false));
    return true;
}

bool UtmController::processActTicket(TicketItem &ticket, const QString &guid)
{
    if (guid.isEmpty())
        return false;
    DbActsController acts;
    const int actId = acts.findByGuid(guid);
    if (actId <= 0)
        return false;
    ticket.egaisObjectLocalId = actId;
    if (!acts.saveTicketWithRegId(ticket))
        return false;
    ActItem act = acts.loadAct(actId);
    emit actRegIdAssigned(act);
    return true;
}

// A stock act's first ticket only says that EGAIS took the act for
// processing and brings nothing to store. Once the act has its registration
// id from the ticket that follows, nothing more can come of it; left in the
// UTM it would be fetched again by every synchronisation, their number
// growing with every act sent.
bool UtmController::isRegisteredActTicket(const QString &guid)
{
    if (guid.isEmpty())
        return false;
    DbActsController acts;
    const int actId = acts.findByGuid(guid);
    return actId > 0 && !acts.loadAct(actId).regId.isEmpty();
}

bool UtmController::processQueryResendDocTicket(TicketItem &ticket)
{
    qDebug().noquote() << QStringLiteral("Получен тикет на запрос накладной");
    // EGAIS's comment goes to the status bar as plain text, never modal.
    emit utmMessage(ServiceMessage::utmMessage(
        QStringLiteral("Ответ на запрос накладной: %1").arg(ticket.comments), false));
    return true;
}

bool UtmController::processInfoVersionTicket(TicketItem &ticket)
{
    Q_UNUSED(ticket)
    qDebug().noquote() << QStringLiteral("Получен тикет на запрос о смене версии документооборота");
    return true;
}

void UtmController::processCryptoTicket(const UrlItem &item)
{
    HandlerScope scope(this, m_depth);
    const QString url = item.value(KeyItemUrl);
    qWarning().noquote()
        << QStringLiteral("Получен криптотикет %1\nGUID: %2").arg(url, item.value(KeyItemGuid));
    runDeleteItem(url);
}

template<typename Request>
void UtmController::runIncomingAct(const UrlItem &item)
{
    HandlerScope scope(this, m_depth);
    const QString url = item.value(KeyItemUrl);
    qDebug().noquote() << QStringLiteral("Получен акт на исх. накладную %1\nGUID: %2")
                              .arg(url, item.value(KeyItemGuid));
    Request request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url, false))
        return;

    ActItem act = request.act();
    act.utmUrl = url;
    act.utmState = UtmStoredItem::LoadedFromUtm;
    act.utmStateDate = QDateTime::currentDateTime();

    DbWaybillsController waybills;
    // An empty id would find a waybill not yet registered.
    const int docId = act.wbrId.isEmpty() ? -1 : waybills.findByWbrId(act.wbrId);
    if (docId < 1) {
        qWarning().noquote() << QStringLiteral("Не найдена накладная с WBREG_ID %1").arg(act.wbrId);
        return;
    }
    act.docLocalId = docId;

    DbActsController acts;
    // Met again when its deletion failed or its answer was lost.
    const int stored = acts.findIncomingAct(url, docId, act.actNumber, act.actDate);
    if (stored > 0) {
        qDebug().noquote() << QStringLiteral("Акт уже в базе, ID %1").arg(stored);
        runDeleteItem(url);
        return;
    }

    takeWaybillUnits(act, waybills.loadWaybill(docId));
    const int id = acts.insertAct(act);
    if (id < 1) {
        qWarning().noquote() << QStringLiteral("Ошибка вставки акта в базу");
        return;
    }
    qDebug().noquote() << QStringLiteral("Акт вставлен в базу, присвоен ID %1").arg(id);
    runDeleteItem(url);
}

void UtmController::processIncomingAct(const UrlItem &item)
{
    runIncomingAct<GetWaybillActRequest>(item);
}

void UtmController::processIncomingAct_v2(const UrlItem &item)
{
    runIncomingAct<GetWaybillActV2Request>(item);
}

void UtmController::runRests(const UrlItem &item, StoreItem::StoreKind kind)
{
    HandlerScope scope(this, m_depth);
    const bool shop = kind == StoreItem::Shop;
    const QString url = item.value(KeyItemUrl);
    const QString replyId = item.value(KeyItemGuid);
    qDebug().noquote() << QStringLiteral("%1\n%2").arg(
        shop ? QStringLiteral("Получен ответ на запрос остатков в торговом зале")
             : QStringLiteral("Получен ответ на запрос остатков на складе"),
        url);

    GetRestsRequest request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url, false)) {
        qWarning().noquote()
            << (request.isValid()
                    ? QStringLiteral("Ошибка загрузки документа \"Остатки\" из УТМ")
                    : QStringLiteral("Ошибка подготовки запроса на загрузку файла остатков"));
        return;
    }

    DbSettingsController settings;
    // An empty replyId answers no query of ours, even before the first.
    const QString lastQuery = shop ? settings.lastQueryRestsShop() : settings.lastQueryRests();
    if (replyId.isEmpty() || replyId != lastQuery) {
        qDebug().noquote() << QStringLiteral("Ответ не наш либо устарел. Пропускаем");
        return;
    }

    const Store store = request.store();
    const QDateTime storedDate
        = shop ? settings.lastQueryRestsShopDate() : settings.lastQueryRestsDate();
    if (storedDate.isValid()
        && (!store.restsDate.isValid()
            || store.restsDate.toSecsSinceEpoch() <= storedDate.toSecsSinceEpoch())) {
        qDebug().noquote() << QStringLiteral("Эти остатки уже были загружены");
        runDeleteItem(url);
        return;
    }

    qDebug().noquote() << QStringLiteral("Загрузка остатков в базу");
    const int state = settings.storeState();
    const int nextState = shop ? (state == 3 ? 4 : 2) : (state == 2 ? 4 : 3);
    if (!DbStoreController().saveStoreWithState(store, kind, nextState)) {
        qWarning().noquote()
            << QStringLiteral("Остатки не сохранены, документ оставлен в УТМ: %1").arg(url);
        return;
    }
    emit storeLoaded(kind);
    runDeleteItem(url);
}

void UtmController::processRests(const UrlItem &item)
{
    runRests(item, StoreItem::Stock);
}

void UtmController::processRestsShop(const UrlItem &item)
{
    runRests(item, StoreItem::Shop);
}

void UtmController::processRestBarcodes(const UrlItem &item)
{
    HandlerScope scope(this, m_depth);
    const QString url = item.value(KeyItemUrl);
    qDebug().noquote() << QStringLiteral("Получен ответ на запрос штрихкодов\n%1").arg(url);
    GetRestBarcodesRequest request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url, false)) {
        qWarning().noquote() << (request.isValid()
                                     ? QStringLiteral("Ошибка загрузки фед. марок из УТМ")
                                     : QStringLiteral(
                                         "Ошибка подготовки запроса на загрузку фед. марок"));
        return;
    }

    const FMarksItem fmarks = request.fmarks();
    qDebug().noquote() << QStringLiteral("Получено %1 марок для справки Б %2")
                              .arg(fmarks.marks().size())
                              .arg(fmarks.formBRegId());
    // Marks of a form B not in stock are still passed on to the server.
    DbStoreController store;
    if (store.hasPosition(fmarks.formBRegId())) {
        if (!store.replaceMarksByFormB(fmarks.formBRegId(), fmarks.marks()))
            return;
    } else {
        qDebug().noquote()
            << QStringLiteral("Нет позиции склада со справкой Б %1").arg(fmarks.formBRegId());
    }
    emit storeFmarksLoaded(fmarks);
    runDeleteItem(url);
}

void UtmController::processAp(const UrlItem &item)
{
    HandlerScope scope(this, m_depth);
    const QString url = item.value(KeyItemUrl);
    qDebug().noquote() << QStringLiteral("Получен ответ на запрос номенклатуры\n%1").arg(url);
    GetProductionRequest request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url, false))
        return;

    qDebug().noquote() << QStringLiteral("Загрузка номенклатуры в базу");
    DbProductsController products;
    for (const ProductItem &product : request.products()) {
        // Storing again by alcohol code is harmless: the reply stays and is
        // taken over whole by a later synchronisation.
        if (!storedCleanly([&] { return products.saveProduct(product); }))
            return;
    }
    runDeleteItem(url);
}

void UtmController::processPartner(const UrlItem &item)
{
    HandlerScope scope(this, m_depth);
    const QString url = item.value(KeyItemUrl);
    qDebug().noquote() << QStringLiteral("Получен ответ на запрос контрагента\n%1").arg(url);
    GetOrganizationsRequest request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url, false))
        return;

    qDebug().noquote() << QStringLiteral("Загрузка контрагента в базу");
    DbPersonsController persons;
    QVariantList maps;
    for (const PersonItem &person : request.organizations()) {
        if (!storedCleanly([&] { return persons.savePersonWithXmlVersion(person); }))
            return;
        maps << person.toVariantMap();
    }
    if (!maps.isEmpty()) {
        qDebug().noquote()
            << QStringLiteral("Обновление %1 контрагентов на сервере").arg(maps.size());
        emit sendPersons(maps);
    }
    runDeleteItem(url);
}

void UtmController::processTtnHistoryReg(const UrlItem &item)
{
    HandlerScope scope(this, m_depth);
    const QString url = item.value(KeyItemUrl);
    qDebug().noquote() << QStringLiteral("Получена история движения товаров %1\nGUID: %2")
                              .arg(url, item.value(KeyItemGuid));
    runDeleteItem(url);
}

template<typename Request>
bool UtmController::runSendActAs(ActItem &act, const QVariantMap &parameters)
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
        runAssignActUrls();
        return true;
    });
}

bool UtmController::runSendAct(ActItem &act)
{
    emit utmMessage(ServiceMessage::utmMessage(ProgressSendAct, true));
    resetError();

    const QVariantMap byAct{{SendActChargeOnRequest::KeyAct, recordAddress(&act)}};
    switch (act.type) {
    case 4:
        return runSendActAs<SendActChargeOnRequest>(act, byAct);
    case 5:
        return runSendActAs<SendActWriteOffRequest>(act, byAct);
    case 6:
        return runSendActAs<SendActChargeOnShopRequest>(act, byAct);
    case 7:
        return runSendActAs<SendActWriteOffShopRequest>(act, byAct);
    case 8:
        return runSendActAs<SendActTransferToShopRequest>(act, byAct);
    case 9:
        return runSendActAs<SendActTransferFromShopRequest>(act, byAct);
    case 10:
        return runSendActAs<SendRepealWbRequest>(act, byAct);
    case 11:
        return runSendActAs<SendActFixBarcode>(act, byAct);
    case 12:
        return runSendActAs<SendActUnfixBarcode>(act, byAct);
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
        return runSendActAs<SendWaybillActV3Request>(act, byAct);
    if (waybill.xmlVersion == 2)
        return runSendActAs<SendWaybillActV2Request>(act, byAct);

    qWarning() << "Акт первой версии документооборота!";
    QVariantMap firstVersion{{CommitWaybillRequest::KeyActNo, act.actNumber},
                             {CommitWaybillRequest::KeyActDate, act.actDate},
                             {CommitWaybillRequest::KeyWbRegId, waybill.wbrId},
                             {CommitWaybillRequest::KeyNote, act.description}};
    if (act.type == 1)
        return runSendActAs<CommitWaybillRequest>(act, firstVersion);
    // The request reads the list while it builds the document, within this
    // call.
    QList<ActPositionItem> positions = act.positions;
    firstVersion.insert(RejectWaybillRequest::KeyPositions,
                        recordAddress(act.type == 3 ? &positions : nullptr));
    return runSendActAs<RejectWaybillRequest>(act, firstVersion);
}

bool UtmController::sendAct(ActItem &act)
{
    return exclusive("sendAct", false, [&] { return runSendAct(act); });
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
        if (id <= 0 || !acts.utmUrl(quint32(id)).isEmpty())
            continue;
        if (acts.setUtmUrl(quint32(id), url))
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

bool UtmController::syncDocuments()
{
    return exclusive("syncDocuments", false, [&] { return runSyncDocuments(); });
}

// ---------------------------------------------------------------- inbox

UtmController::InboxKind UtmController::inboxKind(const QString &url)
{
    // Each name before the shorter names it contains.
    static const struct
    {
        const char *name;
        InboxKind kind;
    } table[] = {
        {"WayBillTicket", InboxWaybillTicket}, {"WayBill_v3", InboxWaybill_v3},
        {"WayBill_v2", InboxWaybill_v2},       {"WayBillAct_v2", InboxWaybillAct_v2},
        {"WayBillAct", InboxWaybillAct},       {"WayBill", InboxWaybill},
        {"FORM2REGINFO", InboxFormB_v2},       {"FORMBREGINFO", InboxFormB},
        {"CryptoTicket", InboxCryptoTicket},   {"Ticket", InboxTicket},
        {"ReplyRestsShop", InboxRestsShop},    {"ReplyRests", InboxRests},
        {"ReplyRestBCode", InboxRestBarcodes}, {"ReplyAP", InboxAp},
        {"ReplyClient_v2", InboxPartner},      {"TTNHISTORYF2REG", InboxTtnHistory},
    };
    // The type alone: a host or a number in the URL must not pick a handler.
    const QString type = urlDocumentType(url);
    if (type.isEmpty())
        return InboxIgnored;
    for (const auto &row : table) {
        if (type.contains(QLatin1String(row.name), Qt::CaseInsensitive))
            return row.kind;
    }
    return InboxIgnored;
}

template<typename Request>
bool UtmController::fetchWaybill(const UrlItem &item, WaybillList &waybills, bool report)
{
    const QString url = item.value(QStringLiteral("url"));
    Request request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url, report))
        return false;
    WaybillItem waybill = request.waybill();
    waybill.utmUrl = url;
    waybill.utmState = UtmStoredItem::LoadedFromUtm;
    waybill.utmStateDate = QDateTime::currentDateTime();
    if (waybill.consignee.clientRegId == Settings::fsrarId())
        waybills.append(waybill);
    return true;
}

template<typename Request>
bool UtmController::fetchFormB(const UrlItem &item, FormBList &formBs, bool report)
{
    const QString url = item.value(QStringLiteral("url"));
    Request request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url, report))
        return false;
    FormBItem formB = request.formB();
    formB.utmUrl = url;
    formB.utmStateDate = QDateTime::currentDateTime();
    if (!item.value(QStringLiteral("guid")).isEmpty())
        processFormB(item, formB);
    else
        formBs.append(formB);
    return true;
}

void UtmController::processWaybill_v2(const UrlItem &item, WaybillList &waybills)
{
    logReceived(QStringLiteral("Получена накладная %1"), item);
    fetchWaybill<GetWaybillV2Request>(item, waybills, false);
}

void UtmController::processWaybill_v3(const UrlItem &item, WaybillList &waybills)
{
    logReceived(QStringLiteral("Получена накладная %1"), item);
    fetchWaybill<GetWaybillV3Request>(item, waybills, false);
}

void UtmController::processFormB_v2(const UrlItem &item, FormBList &formBs)
{
    logReceived(QStringLiteral("Получена справка Б на накладную %1"), item);
    fetchFormB<GetFormBV2Request>(item, formBs, false);
}

void UtmController::processFormB(const UrlItem &item, const FormBItem &formB)
{
    const QString guid = item.value(QStringLiteral("guid"));
    qDebug().noquote()
        << QStringLiteral("Загружена справка Б на исходящую накладную\nGUID: %1").arg(guid);
    DbWaybillsController waybills;
    const int id = guid.isEmpty() ? -1 : waybills.findByGuid(guid);
    if (id <= 0) {
        qWarning().noquote()
            << QStringLiteral("Исходящая накладная с GUID %1 не найдена в базе").arg(guid);
        return;
    }
    WaybillItem waybill = waybills.loadWaybill(id);
    bool stored = waybill.localId == id && waybills.setWbrId(quint32(id), formB.wbRegId)
        && waybills.setFormBUrl(quint32(id), formB.utmUrl)
        && waybills.setUtmState(quint32(id), UtmStoredItem::ProcessedInUtm);
    const bool fromServer = waybill.status >= ServerSyncedItem::ServerDocToSend
        && waybill.status <= ServerSyncedItem::ServerDocProcessedInUtm;
    if (stored && !fromServer)
        stored = waybills.setSrvStateById(quint32(id), ServerSyncedItem::DocState(0));
    // A registration only partly recorded stays in the UTM: the next run
    // writes it again.
    if (!stored) {
        qWarning().noquote()
            << QStringLiteral("Справка Б на исходящую накладную %1 не сохранена").arg(guid);
        return;
    }
    if (fromServer) {
        waybill.wbrId = formB.wbRegId;
        emit wbrIdAssigned(waybill);
    }
    runDeleteItem(item.value(QStringLiteral("url")));
}

bool UtmController::runSyncDocuments()
{
    emit utmMessage(ServiceMessage::utmMessage(ProgressSync, true));
    resetError();

    bool result = false;
    GetResponsesRequest listing;
    UtmTransport transport;
    transport.execute(&listing);
    const QString fault = transport.ok() ? replyFault(listing, Road()) : transport.errorText();
    if (!fault.isNull()) {
        prepareError(0, fault, false);
    } else {
        result = true;
        WaybillList waybills;
        FormBList formBs;
        TicketsList tickets;
        for (const UrlItem &item : listing.urls()) {
            switch (inboxKind(item.value(QStringLiteral("url")))) {
            case InboxWaybill_v3:
                processWaybill_v3(item, waybills);
                break;
            case InboxWaybill_v2:
                processWaybill_v2(item, waybills);
                break;
            case InboxWaybill:
                if (!fetchWaybill<GetWaybillRequest>(item, waybills, true))
                    result = false;
                break;
            case InboxFormB_v2:
                processFormB_v2(item, formBs);
                break;
            case InboxFormB:
                if (!fetchFormB<GetFormBRequest>(item, formBs, true))
                    result = false;
                break;
            case InboxWaybillAct_v2:
                processIncomingAct_v2(item);
                break;
            case InboxWaybillAct:
                processIncomingAct(item);
                break;
            case InboxCryptoTicket:
                processCryptoTicket(item);
                break;
            case InboxTicket:
                processTicket(item, tickets);
                break;
            case InboxRestsShop:
                processRestsShop(item);
                break;
            case InboxRests:
                processRests(item);
                break;
            case InboxRestBarcodes:
                processRestBarcodes(item);
                break;
            case InboxAp:
                processAp(item);
                break;
            case InboxPartner:
                processPartner(item);
                break;
            case InboxTtnHistory:
                processTtnHistoryReg(item);
                break;
            case InboxWaybillTicket:
            case InboxIgnored:
                // Left in the UTM: never fetched.
                break;
            }
        }
        joinFormB(waybills, formBs);
        if (result) {
            storeWaybills(waybills);
            settleStoredFormBs(formBs, listing.urls());
            storeTickets(tickets);
        }
    }

    emit reqDone();
    if (result)
        emit utmMessage(ServiceMessage::utmMessage(QString(), false));
    return result;
}

void UtmController::joinFormB(WaybillList &waybills, FormBList &formBs)
{
    WaybillList joined;
    for (WaybillItem &waybill : waybills) {
        int found = -1;
        for (int i = 0; i < formBs.size() && found < 0; ++i) {
            const FormBItem &formB = formBs.at(i);
            if (formB.shipper.clientRegId == waybill.shipper.clientRegId
                && formB.wbNumber == waybill.number && formB.wbDate == waybill.date.date()
                && formB.positions.size() == waybill.positions.size())
                found = i;
        }
        if (found < 0) {
            prepareError(
                0, QStringLiteral("Не найдена справка Б для накладной %1").arg(waybill.number),
                false);
            continue;
        }
        FormBItem formB = formBs.takeAt(found);
        waybill.wbrId = formB.wbRegId;
        waybill.utmFormbUrl = formB.utmUrl;
        bool complete = true;
        for (WaybillPositionItem &position : waybill.positions) {
            const FormBPositionItem *entry = formB.findPosition(position.identity);
            if (!entry) {
                prepareError(0,
                             QStringLiteral("Не найдена позиция %1 в справке Б для накладной %2")
                                 .arg(position.identity, formB.wbNumber),
                             false);
                complete = false;
                continue;
            }
            position.currFormBRegId = entry->formBRegId;
        }
        if (complete)
            joined.append(waybill);
    }
    waybills = joined;
}

void UtmController::storeWaybills(const WaybillList &waybills)
{
    DbWaybillsController db;
    for (WaybillItem waybill : waybills) {
        // Stored (and committed) first: only then may the UTM let it go.
        const int id = db.saveIncomingWaybill(waybill);
        if (id <= 0) {
            qWarning().noquote()
                << QStringLiteral("Накладная %1 не сохранена, остается в УТМ").arg(waybill.utmUrl);
            continue;
        }
        waybill.localId = id;
        const int replaced = db.findReplacedWaybill(waybill);
        if (replaced > 0) {
            db.setNewDocId(replaced, id);
            WaybillItem older = db.loadWaybill(replaced);
            if (older.localId == replaced)
                emit wbrIdAssigned(older);
        }
        // The form B goes only with its waybill: alone, the waybill would
        // find no form-B data at any later run.
        if (runDeleteItem(waybill.utmUrl) && !waybill.utmFormbUrl.isEmpty())
            runDeleteItem(waybill.utmFormbUrl);
    }
}

void UtmController::settleStoredFormBs(const FormBList &formBs, const UrlItems &listing)
{
    QSet<QString> listed;
    for (const UrlItem &item : listing)
        listed.insert(item.value(QStringLiteral("url")));
    DbWaybillsController db;
    for (const FormBItem &formB : formBs) {
        const int id = formB.wbRegId.isEmpty() ? -1 : db.findByWbrId(formB.wbRegId);
        if (id <= 0)
            continue;
        const WaybillItem waybill = db.loadWaybill(id);
        // Its waybill still listed goes the normal road with it.
        if (waybill.localId != id || waybill.shipper.clientRegId != formB.shipper.clientRegId
            || waybill.number != formB.wbNumber || listed.contains(waybill.utmUrl))
            continue;
        if (waybill.utmFormbUrl.isEmpty() && !db.setFormBUrl(quint32(id), formB.utmUrl)) {
            qWarning().noquote()
                << QStringLiteral("Справка Б %1 не сохранена, остается в УТМ").arg(formB.utmUrl);
            continue;
        }
        // Left behind when the UTM let the waybill go but not it.
        qDebug().noquote() << QStringLiteral(
                                  "Справка Б %1 на сохраненную накладную %2 удаляется из УТМ")
                                  .arg(formB.utmUrl, waybill.number);
        runDeleteItem(formB.utmUrl);
    }
}

void UtmController::storeTickets(TicketsList &tickets)
{
    DbWaybillsController waybills;
    DbWaybillTicketsController db;
    for (TicketItem &ticket : tickets) {
        // An empty key would match a waybill not yet registered or sent.
        int id = ticket.regId.isEmpty() ? -1 : waybills.findByWbrId(ticket.regId);
        if (id <= 0 && !ticket.transportId.isEmpty())
            id = waybills.findByGuid(ticket.transportId);
        if (id <= 0)
            continue;
        ticket.egaisObjectLocalId = id;
        db.saveTicket(ticket);
        // Each ticket is a unit of its own and none is open here: the
        // window gets its turn between them, as it does between waybills
        // while each one's deletion goes to the UTM.
        QCoreApplication::processEvents();
    }
}
