// UtmController: the inbox synchronisation. Waybills with their form B,
// tickets and incoming acts: what is stored and what is deleted from the UTM.

#include "controllers/utmcontroller.h"

#include "controllers/utmcontroller_p.h"
#include "db/abstractdbcontroller.h"
#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbreportgroup.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "records/conversions.h"
#include "requests/commonurlrequest.h"
#include "requests/getformbrequest.h"
#include "requests/getformbv2request.h"
#include "requests/getresponsesrequest.h"
#include "requests/getticketrequest.h"
#include "requests/getwaybillactrequest.h"
#include "requests/getwaybillactv2request.h"
#include "requests/getwaybillrequest.h"
#include "requests/getwaybillv2request.h"
#include "requests/getwaybillv3request.h"
#include "requests/urlitem.h"
#include "settings/settings.h"
#include "transport/utmtransport.h"

#include <QDebug>
#include <QSet>

namespace {

const QString ProgressSync = QStringLiteral("Синхронизация документов...");

// The entry's URL, then its reply id on the next line.
void logReceived(const QString &what, const UrlItem &item)
{
    qDebug().noquote() << what.arg(item.value(QStringLiteral("url")))
            + QStringLiteral("\nGUID: %1").arg(item.value(QStringLiteral("guid")));
}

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

} // namespace

void UtmController::processTicket(const UrlItem &item, TicketsList &waybillTickets)
{
    HandlerScope scope(this, m_depth);
    const QString url = item.value(KeyItemUrl);
    const QString guid = item.value(KeyItemGuid);
    GetTicketRequest request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url))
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
    if (!fetchDocument(request, url))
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
        leaveForNow(url, QStringLiteral("не сохранен в базе"));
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

bool UtmController::syncDocuments()
{
    return exclusive("syncDocuments", false, [&] { return runSyncDocuments(); });
}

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
bool UtmController::fetchWaybill(const UrlItem &item, WaybillList &waybills)
{
    const QString url = item.value(QStringLiteral("url"));
    Request request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url))
        return false;
    WaybillItem waybill = request.waybill();
    waybill.utmUrl = url;
    waybill.utmState = UtmStoredItem::LoadedFromUtm;
    waybill.utmStateDate = QDateTime::currentDateTime();
    if (waybill.consignee.clientRegId == Settings::fsrarId())
        waybills.append(waybill);
    else
        qDebug().noquote() << QStringLiteral("Накладная %1 адресована другой организации (%2), "
                                             "остается в УТМ")
                                  .arg(url, waybill.consignee.clientRegId);
    return true;
}

template<typename Request>
bool UtmController::fetchFormB(const UrlItem &item, FormBList &formBs)
{
    const QString url = item.value(QStringLiteral("url"));
    Request request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url))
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
    fetchWaybill<GetWaybillV2Request>(item, waybills);
}

void UtmController::processWaybill_v3(const UrlItem &item, WaybillList &waybills)
{
    logReceived(QStringLiteral("Получена накладная %1"), item);
    fetchWaybill<GetWaybillV3Request>(item, waybills);
}

void UtmController::processFormB_v2(const UrlItem &item, FormBList &formBs)
{
    logReceived(QStringLiteral("Получена справка Б на накладную %1"), item);
    fetchFormB<GetFormBV2Request>(item, formBs);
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
        leaveForNow(item.value(QStringLiteral("url")), QStringLiteral("не сохранена в базе"));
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

    GetResponsesRequest listing;
    UtmTransport transport;
    transport.execute(&listing);
    const QString fault = transport.ok() ? replyFault(listing, Road()) : transport.errorText();
    if (!fault.isNull()) {
        prepareError(0, fault, false);
        emit reqDone();
        return false;
    }

    m_syncing = true;
    m_leftForNow.clear();
    m_metFailures.clear();
    WaybillList waybills;
    FormBList formBs;
    TicketsList tickets;
    QString formBFault;
    for (const UrlItem &item : listing.urls()) {
        // The program closes: the run ends at its next document.
        if (m_stopping)
            break;
        const QString url = item.value(QStringLiteral("url"));
        // A store that fails in a handler has told its reason: the document
        // stays, and the next run takes it again.
        const quint32 dbFailures = AbstractDbController::reportedFailures();
        dispatch(item, waybills, formBs, tickets);
        if (AbstractDbController::reportedFailures() != dbFailures)
            leaveForNow(url, QStringLiteral("ошибка базы данных"));
        // A form B without a reply id may be that of a waybill listed: one
        // the UTM did not give makes the waybill wait, not miss it.
        const InboxKind kind = inboxKind(url);
        if ((kind == InboxFormB_v2 || kind == InboxFormB) && formBFault.isNull()
            && item.value(QStringLiteral("guid")).isEmpty() && m_leftForNow.contains(url))
            formBFault = m_leftForNow.value(url);
    }
    // What was joined is stored whatever failed beside it: one document the
    // UTM cannot serve would otherwise hold up every other. Once the
    // program closes nothing more is stored, which could wait for the
    // database: what the run has not stored stays in the UTM for the next
    // one, and has not failed.
    if (m_stopping) {
        qInfo().noquote() << QStringLiteral("Синхронизация прервана: программа завершает "
                                            "работу, остальные документы остаются в УТМ");
    } else {
        joinFormB(waybills, formBs, formBFault);
        storeWaybills(waybills);
        settleStoredFormBs(formBs, listing.urls());
        storeTickets(tickets);
    }
    m_syncing = false;
    // A failure told once stays quiet while it lasts; gone, it is forgotten,
    // and told again should it come back.
    m_toldFailures = m_metFailures;

    emit reqDone();
    if (m_leftForNow.isEmpty()) {
        emit utmMessage(ServiceMessage::utmMessage(QString(), false));
        return true;
    }
    QStringList lines;
    for (auto it = m_leftForNow.cbegin(); it != m_leftForNow.cend(); ++it)
        lines << QStringLiteral("%1: %2").arg(it.key(), it.value());
    lines.sort();
    qWarning().noquote() << QStringLiteral("Синхронизация: в УТМ оставлено до следующей "
                                           "синхронизации документов: %1\n%2")
                                .arg(m_leftForNow.size())
                                .arg(lines.join(QLatin1Char('\n')));
    emit utmMessage(ServiceMessage::utmMessage(
        QStringLiteral("Не все документы загружены из УТМ (%1), повтор при следующей "
                       "синхронизации")
            .arg(m_leftForNow.size()),
        false));
    return false;
}

void UtmController::dispatch(const UrlItem &item, WaybillList &waybills, FormBList &formBs,
                             TicketsList &tickets)
{
    switch (inboxKind(item.value(QStringLiteral("url")))) {
    case InboxWaybill_v3:
        processWaybill_v3(item, waybills);
        break;
    case InboxWaybill_v2:
        processWaybill_v2(item, waybills);
        break;
    case InboxWaybill:
        fetchWaybill<GetWaybillRequest>(item, waybills);
        break;
    case InboxFormB_v2:
        processFormB_v2(item, formBs);
        break;
    case InboxFormB:
        fetchFormB<GetFormBRequest>(item, formBs);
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

void UtmController::joinFormB(WaybillList &waybills, FormBList &formBs, const QString &formBFault)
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
        if (found < 0 && !formBFault.isNull()) {
            // Its form B may be the one the UTM did not give: both are
            // taken again by the next run.
            reportOnce(waybill.utmUrl,
                       QStringLiteral("Справка Б для накладной %1 не загружена из УТМ: %2")
                           .arg(waybill.number, formBFault));
            leaveForNow(waybill.utmUrl, QStringLiteral("справка Б не загружена"));
            continue;
        }
        if (found < 0) {
            // Waits for its form B: the listing that brings it is a new one.
            reportOnce(waybill.utmUrl,
                       QStringLiteral("Не найдена справка Б для накладной %1").arg(waybill.number));
            continue;
        }
        FormBItem formB = formBs.takeAt(found);
        waybill.wbrId = formB.wbRegId;
        waybill.utmFormbUrl = formB.utmUrl;
        bool complete = true;
        for (WaybillPositionItem &position : waybill.positions) {
            const FormBPositionItem *entry = formB.findPosition(position.identity);
            if (!entry) {
                reportOnce(waybill.utmUrl,
                           QStringLiteral("Не найдена позиция %1 в справке Б для накладной %2")
                               .arg(position.identity, formB.wbNumber));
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
        // Stored (and committed) first, with the link from the version it
        // replaces: only then may the UTM let it go. A write that failed
        // past the row (the link, the consignee's name) keeps it there too:
        // deleted, nothing would ever write it again. The next run finds the
        // row and the older version still unlinked.
        const quint32 failures = AbstractDbController::reportedFailures();
        const auto failed
            = [failures] { return AbstractDbController::reportedFailures() != failures; };
        const int id = db.saveIncomingWaybill(waybill);
        if (id <= 0 || failed()) {
            qWarning().noquote()
                << QStringLiteral("Накладная %1 не сохранена, остается в УТМ").arg(waybill.utmUrl);
            leaveForNow(waybill.utmUrl, QStringLiteral("не сохранена в базе"));
            continue;
        }
        waybill.localId = id;
        const int replaced = db.findReplacedWaybill(waybill);
        if (replaced > 0)
            db.setNewDocId(replaced, id);
        if (failed()) {
            qWarning().noquote() << QStringLiteral("Накладная %1 не связана с прежней версией, "
                                                   "остается в УТМ")
                                        .arg(waybill.utmUrl);
            leaveForNow(waybill.utmUrl, QStringLiteral("не сохранена в базе"));
            continue;
        }
        if (replaced > 0) {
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
        // Only the very form B the waybill was stored with: one that EGAIS
        // sent again, with the waybill sent again, waits for that waybill.
        // Its waybill still listed goes the normal road with it.
        if (waybill.localId != id || waybill.utmFormbUrl != formB.utmUrl
            || listed.contains(waybill.utmUrl))
            continue;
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
        if (db.saveTicket(ticket) <= 0)
            leaveForNow(ticket.utmUrl, QStringLiteral("не сохранен в базе"));
        // Each ticket is a unit of its own and none is open here: the
        // window gets its turn between them, as it does between waybills
        // while each one's deletion goes to the UTM.
        DbReportGroup::handleEventsApart();
    }
}
