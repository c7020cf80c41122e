// UtmController: tickets and incoming acts from the inbox. EGAIS's verdicts
// kept with the waybills and acts they name, and the acts on outgoing
// waybills stored.

#include "controllers/utmcontroller.h"

#include "controllers/utmcontroller_p.h"
#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbreportgroup.h"
#include "db/dbstopyield.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "records/conversions.h"
#include "requests/commonurlrequest.h"
#include "requests/getticketrequest.h"
#include "requests/getwaybillactrequest.h"
#include "requests/getwaybillactv2request.h"
#include "requests/getwaybillactv3request.h"
#include "requests/urlitem.h"

#include <QDebug>

#include <algorithm>

namespace {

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

// The queries the program sends whose answers come as documents of their
// own (stock, organisations, products, excise marks of a form B).
bool isOwnQuery(const QString &docType)
{
    static const char *const names[]
        = {"QueryRests_v2", "QueryRestsShop_v2", "QueryClients_v2", "QueryAP_v2", "QueryRestBCode"};
    return std::any_of(std::begin(names), std::end(names), [&docType](const char *name) {
        return docType.trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    });
}

} // namespace

void UtmController::processTicket(const UrlItem &item, TicketsList &waybillTickets)
{
    HandlerScope scope(this, m_depth);
    const QString url = item.value(KeyItemUrl);
    GetTicketRequest request({{CommonUrlRequest::KeyUrl, url}});
    if (!fetchDocument(request, url))
        return;

    TicketItem ticket = request.ticket();
    ticket.utmUrl = url;
    ticket.utmStateDate = QDateTime::currentDateTime();
    takeTicket(item, ticket, waybillTickets);
}

void UtmController::takeTicket(const UrlItem &item, TicketItem ticket, TicketsList &waybillTickets)
{
    const QString url = item.value(KeyItemUrl);
    const QString guid = item.value(KeyItemGuid);
    // Until what it answers is in the database; settled by the handler
    // when nothing can come of it.
    remember(url, ticket);
    bool takenOver = false;
    switch (ticket.docType) {
    case TicketItem::WAYBILL:
        takenOver = processWaybillTicket(ticket, waybillTickets);
        break;
    case TicketItem::QUERYRESENDDOC:
        takenOver = processQueryResendDocTicket(ticket);
        break;
    case TicketItem::WAYBILLACT:
    case TicketItem::REQUESTREPEALWB:
    case TicketItem::ACTCHARGEON:
    case TicketItem::ACTWRITEOFF:
    case TicketItem::ACTCHARGEONSHOP_V2:
    case TicketItem::ACTWRITEOFFSHOP_V2:
    case TicketItem::TRANSFERTOSHOP:
    case TicketItem::TRANSFERFROMSHOP:
    case TicketItem::ACTFIXBARCODE:
    case TicketItem::ACTUNFIXBARCODE:
        // It names the act sent by its reply id. Acts not yet sent have an
        // empty guid, which an empty one would find: it names none. The
        // acts on a waybill keep every verdict; the stock acts theirs and
        // their registration id.
        if (guid.isEmpty())
            settleDocument(url);
        else if (ticket.docType == TicketItem::WAYBILLACT
                 || ticket.docType == TicketItem::REQUESTREPEALWB)
            takenOver = processWaybillActTicket(ticket, guid);
        else if (!isReceipt(ticket))
            takenOver = processActTicket(ticket, guid);
        else
            takenOver = isRegisteredActTicket(guid);
        break;
    case TicketItem::INFOVERSIONTTN:
        takenOver = processInfoVersionTicket(ticket);
        break;
    default:
        // The program's own queries have no verdict to keep, but a refused
        // one brings no reply: why is told, as other refusals are.
        if (isOwnQuery(ticket.docTypeName) && ticket.conclusion == TicketItem::Rejected)
            qWarning().noquote() << QStringLiteral("ЕГАИС отклонил запрос %1 (%2): %3")
                                        .arg(ticket.docTypeName, url, ticket.comments);
        else
            qDebug().noquote() << QStringLiteral("Неподдерживаемый тип тикета %1").arg(url);
        settleDocument(url);
        break;
    }
    if (takenOver)
        deleteTaken(url);
}

bool UtmController::processWaybillTicket(TicketItem &ticket, TicketsList &waybillTickets)
{
    const bool operational = ticket.hasOperationResult || ticket.conclusion == TicketItem::Rejected;
    if (!operational)
        qDebug().noquote() << QStringLiteral("Проигнорирован неоперационный тикет на накладную");
    // An empty key would match a waybill not yet registered or sent: one
    // with neither names none.
    if (operational && !(ticket.regId.isEmpty() && ticket.transportId.isEmpty()))
        waybillTickets.append(ticket);
    else
        settleDocument(ticket.utmUrl);
    // Waybill tickets stay in the UTM.
    return false;
}

bool UtmController::processWaybillActTicket(TicketItem &ticket, const QString &guid)
{
    const int actId = DbActsController().findByGuid(guid);
    if (actId <= 0) {
        // A repeal request that names no act here (one the maker's server
        // ordered whose act could not be stored, or one made before such
        // acts were stored): EGAIS's verdict on it (a refusal of a request
        // made twice among them) is told, not passed over unseen.
        if (ticket.docType == TicketItem::REQUESTREPEALWB
            && !m_unmatchedRepeals.contains(ticket.utmUrl)) {
            m_unmatchedRepeals.insert(ticket.utmUrl);
            qWarning().noquote()
                << QStringLiteral("Ответ ЕГАИС на запрос распроведения %1 не относится ни к одному "
                                  "акту: %2, %3")
                       .arg(guid,
                            ticket.conclusion == TicketItem::Rejected ? QStringLiteral("отклонён")
                                                                      : QStringLiteral("принят"),
                            ticket.comments);
        }
        return false;
    }
    ticket.egaisObjectLocalId = actId;
    DbActTicketsController tickets;
    // A receipt only says that EGAIS took the act. The act shows its last
    // ticket: a receipt read after the verdict that followed it would
    // hide that verdict, so it is let go unstored. A ticket that shared
    // its second with others of the act was stored a second later for each
    // (saveTicket): only one stored past them all came after the receipt.
    if (isReceipt(ticket)) {
        bool failed = false;
        const int held = tickets.countOfAct(actId, &failed);
        const int later
            = failed ? -1 : tickets.findSince(actId, ticket.conclusionDate.addSecs(held), &failed);
        if (failed)
            return false;
        if (later > 0) {
            qDebug().noquote() << QStringLiteral("Квитанция о приеме акта %1 прочитана после "
                                                 "решения по нему, не сохраняется")
                                      .arg(guid);
            return true;
        }
    }
    if (tickets.saveTicket(ticket) <= 0)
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
    DbActsController acts;
    const int actId = acts.findByGuid(guid);
    if (actId <= 0)
        return false;
    ticket.egaisObjectLocalId = actId;
    if (!acts.saveTicketWithRegId(ticket))
        return false;
    ActItem act = acts.loadAct(actId);
    handOn([&] { emit actRegIdAssigned(act); });
    return true;
}

// A stock act's first ticket only says that EGAIS took the act for
// processing and brings nothing to store. Once the act has its registration
// id from the ticket that follows, nothing more can come of it; left in the
// UTM it would be fetched again by every synchronisation, their number
// growing with every act sent.
bool UtmController::isRegisteredActTicket(const QString &guid)
{
    DbActsController acts;
    const int actId = acts.findByGuid(guid);
    if (actId <= 0)
        return false;
    if (!acts.loadAct(actId).regId.isEmpty())
        return true;
    // Refused, the act never gets a registration id: its stored verdict
    // (a stock act keeps no other ticket) ends the wait as well.
    bool failed = false;
    return DbActTicketsController().findSince(actId, QDateTime(), &failed) > 0 && !failed;
}

bool UtmController::isReceipt(const TicketItem &ticket)
{
    return !ticket.hasOperationResult && ticket.conclusion != TicketItem::Rejected;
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
    deleteTaken(url);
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
    takeIncomingAct(item, act);
}

void UtmController::takeIncomingAct(const UrlItem &item, ActItem act)
{
    const QString url = item.value(KeyItemUrl);
    // Until it is stored: its waybill's registration may still come.
    remember(url, act);
    DbWaybillsController waybills;
    // An empty id would find a waybill not yet registered.
    const int docId = act.wbrId.isEmpty() ? -1 : waybills.findByWbrId(act.wbrId);
    if (docId < 1) {
        qWarning().noquote() << QStringLiteral("Не найдена накладная с WBREG_ID %1").arg(act.wbrId);
        // One that names none will never find one.
        if (act.wbrId.isEmpty())
            settleDocument(url);
        return;
    }
    act.docLocalId = docId;

    DbActsController acts;
    // Met again when its deletion failed or its answer was lost. A look-up
    // that failed proves nothing: inserting could store the act twice.
    bool failed = false;
    const int stored = acts.findIncomingAct(url, docId, act.actNumber, act.actDate, &failed);
    if (failed) {
        leaveForNow(url, QStringLiteral("ошибка базы данных"));
        return;
    }
    if (stored > 0) {
        qDebug().noquote() << QStringLiteral("Акт уже в базе, ID %1").arg(stored);
        deleteTaken(url);
        return;
    }

    takeWaybillUnits(act, waybills.loadWaybill(docId));
    const int id = acts.insertAct(act);
    // Left for the next run, as the end of the run asked: no failure.
    if (id < 1 && DbStopYield::yieldedHere())
        return;
    if (id < 1) {
        qWarning().noquote() << QStringLiteral("Ошибка вставки акта в базу");
        leaveForNow(url, QStringLiteral("не сохранен в базе"));
        return;
    }
    qDebug().noquote() << QStringLiteral("Акт вставлен в базу, присвоен ID %1").arg(id);
    deleteTaken(url);
}

void UtmController::processIncomingAct(const UrlItem &item)
{
    runIncomingAct<GetWaybillActRequest>(item);
}

void UtmController::processIncomingAct_v2(const UrlItem &item)
{
    runIncomingAct<GetWaybillActV2Request>(item);
}

void UtmController::processIncomingAct_v3(const UrlItem &item)
{
    runIncomingAct<GetWaybillActV3Request>(item);
}

void UtmController::storeTickets(TicketsList &tickets)
{
    DbWaybillsController waybills;
    DbWaybillTicketsController db;
    for (TicketItem &ticket : tickets) {
        // Waybill tickets stay in the UTM: one not stored now is stored by
        // the next run.
        if (stopBegun())
            return;
        DbStopYield yielding;
        // An empty key would match a waybill not yet registered or sent.
        int id = ticket.regId.isEmpty() ? -1 : waybills.findByWbrId(ticket.regId);
        if (id <= 0 && !ticket.transportId.isEmpty())
            id = waybills.findByGuid(ticket.transportId);
        // Waits for its waybill.
        if (id <= 0)
            continue;
        ticket.egaisObjectLocalId = id;
        // Pausing while another program holds the lock, as a waybill's
        // store does.
        DbStopYield::Pauses pauses;
        int saved = -1;
        for (;;) {
            DbStopYield attempt(&pauses);
            saved = db.saveTicket(ticket);
            if (attempt.paused() && giveTurnWhileLocked())
                continue;
            if (attempt.yielded())
                return;
            break;
        }
        if (saved <= 0)
            leaveForNow(ticket.utmUrl, QStringLiteral("не сохранен в базе"));
        else
            settleDocument(ticket.utmUrl);
        // Each ticket is a unit of its own and none is open here: the
        // window gets its turn between them, as it does between waybills
        // while each one's deletion goes to the UTM, and so do the
        // registers' cheques.
        DbReportGroup::handleEventsApart();
        giveTurn();
    }
}
