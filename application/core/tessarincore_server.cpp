// TessarinCore: the maker's server. Its session, the document queue, the
// state reports, and the acts and waybills made there.

#include "core/tessarincore.h"

#include "controllers/serverthreadscontroller.h"
#include "controllers/srvqueue.h"
#include "core/tessarincore_p.h"
#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "db/synceddbtablecontroller.h"
#include "records/usermessageitem.h"
#include "requests/documentbounds.h"
#include "settings/settings.h"

#include <QDebug>

#include <functional>

namespace {

// The EAN query waits this long after the last one.
const quint32 EanQueryGapS = 2400;

// Hands on every ticket of the document that can be loaded; a row that
// cannot (local id 0 or -1) is skipped.
template<typename Table, typename Id>
void resendTickets(Table &table, Id documentId, const QString &found,
                   const std::function<void(const TicketItem &)> &send)
{
    TicketsList tickets;
    if (!table.loadTicketUrls(tickets, documentId))
        return;
    qDebug().noquote() << found.arg(tickets.size());
    for (const TicketItem &entry : tickets) {
        const TicketItem ticket = table.loadTicket(qMax(entry.localId, 0));
        if (ticket.localId <= 0)
            continue;
        qDebug().noquote() << QStringLiteral("Выгружаю тикет с ID %1").arg(ticket.localId);
        send(ticket);
    }
}

QStringList reportLines(const DocsStompResponse &report)
{
    return QStringList{QStringLiteral("Статус: %1").arg(report.status()),
                       QStringLiteral("Серверный ID: %1 ").arg(report.id()),
                       QStringLiteral("GUID: %1").arg(report.localGuid())};
}

// The newest stored document of a synchronised table: its object version and
// the low 32 bits of its server id, as the list queries take them.
struct LastSynced
{
    quint64 version = 0;
    quint32 srvId = 0;
};

LastSynced lastSynced(SyncedDbTableController &table)
{
    int id = 0;
    qint64 srvId = 0;
    LastSynced last;
    last.version = quint64(table.loadLastSynced(&id, &srvId));
    last.srvId = quint32(quint64(srvId));
    return last;
}

const quint32 ListCount = 50;

// The entries of a list from the server less the documents stored after the
// list was asked for (rows above mark): sessions overlap on a busy machine,
// and a list made before the answer to an earlier one was stored would load
// that document again and report its state a second time. A document stored
// before is loaded again when listed, as the server asks.
QVariantList withoutStoredSince(const QVariantList &list, SyncedDbTableController &table,
                                qint64 mark)
{
    if (mark < 0)
        return list;
    QVariantList kept;
    for (const QVariant &entry : list) {
        const QString id = entry.toMap().value(QStringLiteral("id")).toString();
        bool number = false;
        const quint64 srvId = id.toULongLong(&number);
        if (number && table.findBySrvId(srvId) > mark) {
            qDebug().noquote()
                << QStringLiteral("Документ %1 сохранён после запроса списка, пропущен").arg(id);
            continue;
        }
        kept << entry;
    }
    return kept;
}

// A document of the server whose look-up by its server id failed: it may be
// stored already, so it is neither stored nor reported; the server's next
// listing or reload gives it again.
void noLookUpAnswer(const QString &document, qint64 srvId)
{
    qWarning().noquote() << QStringLiteral("Документ сервера с id %1 (%2) не обработан: ошибка "
                                           "поиска в базе, он будет принят при следующей загрузке")
                                .arg(QString::number(srvId), document);
}

// A document not taken for a failed look-up is one not loaded: the rest of
// its batch waits for the queue's reset, so that the next list starts again
// from it, whatever later documents of the batch would have stored.
void documentDone(SrvQueue *queue, bool taken, bool isAct, qint64 srvId)
{
    if (!queue)
        return;
    const QString id = QString::number(srvId);
    if (taken && isAct)
        queue->actHandled(id);
    else if (taken)
        queue->waybillHandled(id);
    else if (isAct)
        queue->actNotLoaded(id);
    else
        queue->waybillNotLoaded(id);
}

// The report on a document from the server, before it has a local row.
DocsStompResponse localStateResponse(const ServerSyncedItem &document)
{
    DocsStompResponse response;
    response.setId(document.id);
    response.setObjVersion(document.objVersion);
    response.setLocalId(0);
    return response;
}

} // namespace

void TessarinCore::sendActSrvState(ActItem &act, ServerSyncedItem::DocState state)
{
    act.status = state;
    resendActSrvState(act);
    if (act.localId > 0)
        DbActsController().setSrvStateById(quint32(act.localId), state);
}

void TessarinCore::sendWaybillSrvState(WaybillItem &waybill, ServerSyncedItem::DocState state)
{
    waybill.status = state;
    resendWaybillSrvState(waybill);
    if (waybill.localId > 0)
        DbWaybillsController().setSrvStateById(quint32(waybill.localId), state);
}

bool TessarinCore::reportServerWaybillSent(quint32 id, int utmState)
{
    // The row as the send left it: its GUID, and the server state a window,
    // a listing or an earlier report gave it.
    WaybillItem waybill = DbWaybillsController().loadWaybill(int(id));
    if (waybill.localId < 0 || !ServerSyncedItem::isMadeOnServer(waybill.status))
        return false;
    if (utmState == UtmStoredItem::SentToUtm)
        sendWaybillSrvState(waybill, ServerSyncedItem::ServerDocProcessedInUtm);
    else if (utmState == UtmStoredItem::SendFailed || utmState == UtmStoredItem::ReturnedToDraft)
        sendWaybillSrvState(waybill, ServerSyncedItem::ProcessingFailed);
    return true;
}

void TessarinCore::reportServerActPosted(ActItem &act, UtmController::Posted posted)
{
    // An act made here goes to the server through the document queue: a
    // report would give it a state of the server's group and keep the queue
    // from it.
    if (!ServerSyncedItem::isMadeOnServer(act.status))
        return;
    if (posted == UtmController::Posted::Accepted)
        sendActSrvState(act, ServerSyncedItem::ServerDocProcessedInUtm);
    else if (posted == UtmController::Posted::Refused)
        sendActSrvState(act, ServerSyncedItem::ProcessingFailed);
}

void TessarinCore::sendActTicketSrvState(TicketItem &ticket, ServerSyncedItem::DocState state)
{
    ticket.status = state;
    resendActTicketSrvState(ticket);
    if (ticket.localId > 0)
        DbActTicketsController().setSrvStateById(quint32(ticket.localId), state);
}

void TessarinCore::resendActSrvState(ActItem &act)
{
    DocsStompResponse report;
    report.setId(act.id);
    report.setStatus(quint8(act.status));
    report.setLocalGuid(act.localGuid());
    report.setRegId(act.regId);
    // The server is told why where the act's values keep it from the UTM.
    if (act.status == ServerSyncedItem::ProcessingFailed)
        report.setStatusDescription(DocumentBounds::refusal(DocumentBounds::actProblems(act)));
    qDebug().noquote() << QStringLiteral("Принудительная отправка статуса акта")
                       << reportLines(report)
            + QStringList{QStringLiteral("REG_ID: %1").arg(act.regId)};
    if (m_srvQueue)
        emit m_srvQueue->actLocalStateChanged(report, true);

    if (act.localId <= 0 || !m_srvQueue)
        return;
    DbActTicketsController ticketsTable;
    resendTickets(
        ticketsTable, quint32(act.localId), QStringLiteral("Найдено %1 тикетов на акт"),
        [this](const TicketItem &ticket) { emit m_srvQueue->sendActTicket(ticket, true); });
}

void TessarinCore::resendWaybillSrvState(WaybillItem &waybill)
{
    DocsStompResponse report;
    report.setId(waybill.id);
    report.setLocalId(quint32(qMax(waybill.localId, 0)));
    report.setStatus(quint8(waybill.status));
    report.setLocalGuid(waybill.docLocalGuid());
    if (waybill.status == ServerSyncedItem::ProcessingFailed)
        report.setStatusDescription(
            DocumentBounds::refusal(DocumentBounds::waybillProblems(waybill)));
    if (!waybill.wbrId.isEmpty())
        report.setWbrId(waybill.wbrId);
    if (!waybill.wbrIdNew.isEmpty())
        report.setNewDocLocalGuid(waybill.newDocLocalGuid());
    qDebug().noquote() << QStringLiteral("Отправка статуса накладной") << reportLines(report);
    if (m_srvQueue)
        emit m_srvQueue->waybillLocalStateChanged(report, true);

    if (waybill.localId <= 0 || !m_srvQueue)
        return;
    DbWaybillTicketsController ticketsTable;
    resendTickets(
        ticketsTable, waybill.localId, QStringLiteral("Найдено %1 тикетов на накладную"),
        [this](const TicketItem &ticket) { emit m_srvQueue->sendDocTicket(ticket, true); });
}

void TessarinCore::resendActTicketSrvState(TicketItem &ticket)
{
    DocsStompResponse report;
    report.setId(ticket.id);
    report.setLocalId(quint32(qMax(ticket.localId, 0)));
    report.setStatus(quint8(ticket.status));
    report.setLocalGuid(ticket.actTicketGuid());
    qDebug().noquote() << QStringLiteral("Отправка статуса тикета на акт") << reportLines(report);
    if (m_srvQueue)
        emit m_srvQueue->actTicketLocalStateChanged(report, true);
}

void TessarinCore::queryNews()
{
    if (m_threadsController)
        emit m_threadsController->queryNews();
}

void TessarinCore::srvSession()
{
    if (isStopping())
        return;
    sendServiceState();
    queryTermParams();
    queryNews();
    queryEans();
    emit stateChanged(*m_serviceState);
}

void TessarinCore::queryEans()
{
    Settings appSettings;
    if (!Settings::crEnableEansSync())
        return;
    DbSettingsController settings;
    const QDateTime last = settings.lastQueryEansDate();
    if (last.isValid() && secondsSince(last) <= EanQueryGapS)
        return;
    const QStringList codes = DbProductsController().loadAlcCodesWithoutEan();
    if (!codes.isEmpty() && m_srvQueue)
        m_srvQueue->loadEans(codes);
    // Stamped also for an empty list: the products are looked at again only
    // after the gap.
    settings.setLastQueryEansDate(QDateTime::currentDateTime());
}

void TessarinCore::startQueueWhenDue()
{
    // The gate may open only after the channel connected (an FSRAR ID entered
    // late): the queue is then started here instead of waiting for the next
    // connection.
    if (!m_srvQueue || m_srvQueue->isRunning() || !m_serviceState->isStompOnline()
        || !isWorkAllowed())
        return;
    qDebug() << "Канал STOMP на связи, работа разрешена: запуск очереди документов";
    m_srvQueue->start();
}

void TessarinCore::resendStore()
{
    qDebug() << "Запрошена повторная отправка склада";
    // The upload does not wait for the channel or the queue's time-out.
    if (m_srvQueue)
        m_srvQueue->storeUploadMachine();
}

void TessarinCore::storeLoaded(StoreItem::StoreKind kind)
{
    // Begun now, the upload would be cut off by the stop with the server's
    // stock cleared: it stays due, and a later run's queue resumes it.
    if (!isStopping() && DbSettingsController().storeState() == SrvQueue::StoreUploadDue
        && m_srvQueue)
        m_srvQueue->storeUploadMachine();
    if (kind == StoreItem::Stock)
        DbWaybillsController().fillFormARegIds();
}

void TessarinCore::sendStoreFmarks(const FMarksItem &fmarks)
{
    if (m_threadsController)
        emit m_threadsController->sendStoreFmarks(fmarks);
}

void TessarinCore::sendPersons(const QVariantList &persons)
{
    if (m_threadsController)
        emit m_threadsController->sendPersons(persons);
}

SrvQueue *TessarinCore::srvQueue() const
{
    return m_srvQueue;
}

void TessarinCore::queryTermParams()
{
    if (m_threadsController)
        emit m_threadsController->queryTermParams();
}

void TessarinCore::sendServiceState()
{
    updateServiceState(m_serviceState.data());
    // The queued call takes a copy now: the transport never reads the
    // object that this thread goes on changing.
    if (m_threadsController)
        emit m_threadsController->sendState(*m_serviceState);
}

void TessarinCore::queryReloadAct(const QString &id)
{
    if (m_threadsController)
        emit m_threadsController->queryReloadAct(id);
}

void TessarinCore::queryReloadWaybill(const QString &id)
{
    if (m_threadsController)
        emit m_threadsController->queryReloadWaybill(id);
}

void TessarinCore::queryReloadActTicket(const QString &id)
{
    if (m_threadsController)
        emit m_threadsController->queryReloadActTicket(id);
}

void TessarinCore::termParamsLoaded(const TermParams &params)
{
    if (!m_threadsController)
        return;
    DbWaybillsController waybills;
    DbActsController acts;
    DbActTicketsController actTickets;
    const LastSynced docs = lastSynced(waybills);
    const LastSynced actRows = lastSynced(acts);
    const LastSynced ticketRows = lastSynced(actTickets);
    const quint64 serverDocs = quint64(params.egaisDocObjVersion());
    const quint64 serverActs = quint64(params.egaisActObjVersion());
    const quint64 serverTickets = quint64(params.egaisActTicketObjVersion());

    // One list per reply at most: waybills first, acts once no waybill is
    // loading, act tickets once no act is.
    if (serverDocs > docs.version && isWorkAllowed()) {
        qDebug().noquote() << QStringLiteral("Версия последней накладной: %1").arg(serverDocs)
                           << QStringList{QStringLiteral("Локальная версия последней накладной: %1")
                                              .arg(docs.version),
                                          QStringLiteral("Новые накладные будут загружены")};
        m_waybillsListMark = waybills.lastLocalId();
        emit m_threadsController->queryWaybillsList(docs.version, docs.srvId, ListCount);
    } else if (serverActs > actRows.version && isWorkAllowed() && m_srvQueue
               && m_srvQueue->isWaybillsQueueEmpty()) {
        qDebug().noquote() << QStringLiteral("Версия последнего акта: %1").arg(serverActs)
                           << QStringList{QStringLiteral("Локальная версия последнего акта: %1")
                                              .arg(actRows.version),
                                          QStringLiteral("Новые акты будут загружены")};
        m_actsListMark = acts.lastLocalId();
        emit m_threadsController->queryActsList(actRows.version, actRows.srvId, ListCount);
    } else if (serverTickets > ticketRows.version && isWorkAllowed() && m_srvQueue
               && m_srvQueue->isActsQueueEmpty()) {
        qDebug().noquote()
            << QStringLiteral("Версия последнего тикета на акт: %1").arg(serverTickets)
            << QStringList{QStringLiteral("Локальная версия последнего тикета на акт: %1")
                               .arg(ticketRows.version),
                           QStringLiteral("Новые тикеты будут загружены")};
        emit m_threadsController->queryActTicketsList(ticketRows.version, ticketRows.srvId,
                                                      ListCount);
    }
}

void TessarinCore::lastIdsLoaded(const QVariantMap &ids)
{
    const auto entry = ids.constFind(QStringLiteral("billId"));
    if (entry == ids.constEnd())
        return;
    const int id = entry.value().toInt();
    // A negative id would wrap to a huge lower bound for new cheque rows.
    if (id < 0) {
        qWarning().noquote()
            << QStringLiteral("Сервер вернул недопустимый billId %1").arg(entry.value().toString());
        return;
    }
    DbSettingsController().setMaxIdBills(quint32(id));
}

void TessarinCore::actsListLoaded(const QVariantList &list)
{
    qDebug().noquote() << QStringLiteral("На сервере есть %1 новых актов").arg(list.size());
    if (!m_srvQueue)
        return;
    DbActsController acts;
    m_srvQueue->loadActs(withoutStoredSince(list, acts, m_actsListMark));
}

void TessarinCore::waybillsListLoaded(const QVariantList &list)
{
    qDebug().noquote() << QStringLiteral("На сервере есть %1 новых накладных").arg(list.size());
    if (!m_srvQueue)
        return;
    DbWaybillsController waybills;
    m_srvQueue->loadWaybills(withoutStoredSince(list, waybills, m_waybillsListMark));
}

void TessarinCore::actTicketsListLoaded(const QVariantList &list)
{
    qDebug().noquote()
        << QStringLiteral("На сервере есть %1 новых тикетов на акты").arg(list.size());
}

void TessarinCore::actTicketLoaded(TicketItem &ticket)
{
    Q_UNUSED(ticket)
}

bool TessarinCore::actTicketProcess(TicketItem &ticket)
{
    Q_UNUSED(ticket)
    return false;
}

void TessarinCore::reportActState(DocsStompResponse &response, ServerSyncedItem::DocState state,
                                  const QString &guid, const QString &text)
{
    response.setStatus(quint8(state));
    response.setLocalGuid(guid);
    response.setStatusDescription(text);
    if (m_srvQueue)
        emit m_srvQueue->actLocalStateChanged(response, true);
    if (response.localId() != 0)
        DbActsController().setSrvStateById(response.localId(), state);
}

void TessarinCore::actLoaded(const ActItem &received)
{
    // Acts made here have server id 0: one from the server without its id
    // would be taken for them.
    if (received.id <= 0) {
        qWarning() << "Акт с сервера без id не принят";
        return;
    }
    ActItem act = received;
    DocsStompResponse response = localStateResponse(act);
    qDebug().noquote() << QStringLiteral("Акт с id %1 получен с сервера").arg(act.id);

    bool taken = true;
    const Preprocessed preprocessed = preprocessAct(act);
    if (preprocessed == Preprocessed::Failed) {
        const QString text = QStringLiteral("Ошибка предварительной обработки акта");
        qWarning().noquote() << text;
        reportActState(response, ServerSyncedItem::ProcessingFailed, QString(), text);
    } else if (preprocessed == Preprocessed::NoAnswer) {
        noLookUpAnswer(QStringLiteral("акт"), act.id);
        taken = false;
    } else if (received.status == ServerSyncedItem::Draft) {
        qWarning() << "Загруженный акт является черновиком. Обработка прервана.";
    } else {
        taken = storeServerAct(act, response);
    }

    // Every path asks for the next act: a batch must not wait for the
    // queue's reset because of one act it could not take.
    qDebug() << "Запрос на загрузку следующего акта";
    documentDone(m_srvQueue, taken, true, received.id);
    qDebug().noquote() << QStringLiteral("Завершение обработки акта %1").arg(received.id);
}

TessarinCore::Preprocessed TessarinCore::preprocessAct(ActItem &act)
{
    const auto ready = [](bool ok) { return ok ? Preprocessed::Ready : Preprocessed::Failed; };
    switch (act.type) {
    case ActItem::Confirmation:
    case ActItem::Rejection:
    case ActItem::Discrepancy:
    case ActItem::RepealRequest:
        return actWaybillLoaded(act);
    case ActItem::ChargeOn:
    case ActItem::WriteOff:
    case ActItem::ChargeOnShop:
    case ActItem::WriteOffShop:
    case ActItem::TransferToShop:
    case ActItem::TransferFromShop:
        return ready(actChargeOnLoaded(act));
    case ActItem::FixBarcode:
    case ActItem::UnfixBarcode:
        return ready(actBarcodeLoaded(act));
    default:
        qWarning().noquote() << QStringLiteral("Нет обработчика для акта типа %1").arg(act.type);
        return Preprocessed::Failed;
    }
}

bool TessarinCore::storeServerAct(ActItem &act, DocsStompResponse &response)
{
    const bool madeOnServer = act.status == ServerSyncedItem::ServerDocToSend;
    act.utmState = madeOnServer ? UtmStoredItem::NotSent : UtmStoredItem::ProcessedInUtm;

    DbActsController acts;
    const qint64 found = acts.findBySrvId(quint64(act.id));
    if (found == SyncedDbTableController::LookupFailed) {
        noLookUpAnswer(QStringLiteral("акт"), act.id);
        return false;
    }
    if (found > 0) {
        qDebug() << "Акт уже есть в базе";
        response.setLocalId(quint32(found));
        const ActItem stored = acts.loadAct(int(found));
        const bool sendFailed = stored.utmState == UtmStoredItem::SendFailed;
        auto state = ServerSyncedItem::DocState(stored.status);
        if (state == ServerSyncedItem::ReceivedFromServer && sendFailed)
            state = ServerSyncedItem::ProcessingFailed;
        // Sent here with the UTM's guid, the act was reported processed:
        // a write of that state that failed tells the server nothing older.
        if ((state == ServerSyncedItem::ReceivedFromServer
             || state == ServerSyncedItem::ServerDocToSend)
            && stored.utmState == UtmStoredItem::ProcessedInUtm && !stored.guid.isEmpty())
            state = ServerSyncedItem::ServerDocProcessedInUtm;
        reportActState(response, state, QString(), QString());
        if (sendFailed) {
            qDebug() << "Акт был отправлен в УТМ с ошибкой, ставлю в очередь на повтор";
            acts.setUtmState(quint32(found), UtmStoredItem::NotSent);
        }
        return true;
    }

    const int id = acts.insertAct(act);
    if (id <= 0) {
        const QString text = QStringLiteral("Ошибка вставки акта в базу");
        qWarning().noquote() << text;
        reportActState(response, ServerSyncedItem::ProcessingFailed, QString(), text);
        return true;
    }
    qDebug().noquote() << QStringLiteral("Акт вставлен в базу, присвоен id %1").arg(id);
    act.localId = id;
    response.setLocalId(quint32(id));
    reportActState(response, ServerSyncedItem::ReceivedFromServer, QString(), QString());

    if (!madeOnServer)
        qDebug() << "Акт не является созданным на сервере, в УТМ не отправляется";
    if (!m_serviceState->isUtmOnline()) {
        qDebug() << "УТМ не на связи, акт поставлен в очередь";
        return true;
    }
    if (!madeOnServer || !isWorkAllowed())
        return true;
    // Arriving inside another exchange's wait, or while the program closes:
    // the act keeps UTM state 0 and the deferred sending of a later session
    // takes it.
    if (m_utmController->isBusy() || isStopping()) {
        qDebug() << "Идёт обмен с УТМ, акт поставлен в очередь";
        return true;
    }

    m_utmTimer->stop();
    qDebug() << "Отправка акта в УТМ...";
    if (isWorkAllowed()) {
        const PostingLedger::Posting posting = postingAct(quint32(id));
        // Unmarked, it keeps UTM state 0 for a later session.
        if (!markSent(PostingLedger::Act, quint32(id))) {
            restartUtmTimer();
            return true;
        }
        // The send's own result decides: a listing after a good send may
        // fail and leave the controller's error set.
        bool stored = false;
        const UtmController::Posted posted = postAct(act, UtmStoredItem::NotSent, &stored);
        if (posted == UtmController::Posted::Accepted) {
            qDebug().noquote()
                << QStringLiteral("Акт отправлен в УТМ, присвоен GUID %1").arg(act.guid);
            reportActState(response, ServerSyncedItem::ServerDocProcessedInUtm, act.localGuid(),
                           QString());
        } else if (posted == UtmController::Posted::Refused) {
            reportActState(response, ServerSyncedItem::ProcessingFailed, QString(),
                           DocumentBounds::refusal(DocumentBounds::actProblems(act)));
            qWarning() << "Ошибка отправки акта в УТМ";
        }
    } else {
        processDenyReason();
    }
    restartUtmTimer();
    return true;
}

TessarinCore::Preprocessed TessarinCore::actWaybillLoaded(ActItem &act)
{
    qDebug() << "Обработка акта на накладную";
    DbWaybillsController waybills;
    qint64 found = waybills.findBySrvId(quint64(act.docId));
    // Not known to be missing: EGAIS is not asked for a waybill that may be
    // stored.
    if (found == SyncedDbTableController::LookupFailed) {
        qWarning().noquote() << QStringLiteral(
                                    "Накладная с серверным id %1 не найдена: ошибка поиска в базе")
                                    .arg(act.docId);
        return Preprocessed::NoAnswer;
    }
    if (found <= 0 && !act.wbrId.isEmpty())
        found = waybills.findByWbrId(act.wbrId);
    if (found > 0) {
        act.docLocalId = qint32(found);
        return Preprocessed::Ready;
    }
    qWarning().noquote()
        << QStringLiteral("Не могу найти накладную с серверным id %1").arg(act.docId);
    if (act.wbrId.isEmpty())
        return Preprocessed::Failed;
    if (m_utmController->isBusy()) {
        qDebug().noquote() << QStringLiteral(
                                  "Идёт обмен с УТМ, накладная с WBRegId %1 не перезапрошена")
                                  .arg(act.wbrId);
        return Preprocessed::Failed;
    }
    qDebug().noquote() << QStringLiteral("Перезапрашиваю накладную с WBRegId %1").arg(act.wbrId);
    m_utmController->queryResendWaybill(act.wbrId);
    return Preprocessed::Failed;
}

bool TessarinCore::actChargeOnLoaded(ActItem &act)
{
    Q_UNUSED(act)
    qDebug() << "Обработка акта постановки на баланс/списания";
    return true;
}

bool TessarinCore::actBarcodeLoaded(ActItem &act)
{
    Q_UNUSED(act)
    qDebug() << "Обработка акта фиксации/отмены фиксации марок";
    return true;
}

void TessarinCore::waybillLoaded(const WaybillItem &received)
{
    if (received.id <= 0) {
        qWarning() << "Накладная с сервера без id не принята";
        return;
    }
    WaybillItem waybill = received;
    DocsStompResponse response = localStateResponse(waybill);
    qDebug().noquote() << QStringLiteral("Накладная с id %1 получена с сервера").arg(waybill.id);

    bool taken = true;
    if (received.status == ServerSyncedItem::Draft)
        qWarning() << "Загруженная накладная является черновиком. Обработка прервана.";
    else
        taken = storeServerWaybill(waybill, response);

    qDebug() << "Запрос на загрузку следующей накладной";
    documentDone(m_srvQueue, taken, false, received.id);
    qDebug().noquote() << QStringLiteral("Завершение обработки накладной %1").arg(received.id);
}

bool TessarinCore::storeServerWaybill(WaybillItem &waybill, DocsStompResponse &response)
{
    const bool madeOnServer = waybill.status == ServerSyncedItem::ServerDocToSend;
    waybill.utmState = madeOnServer ? UtmStoredItem::NotSent : UtmStoredItem::ProcessedInUtm;

    DbWaybillsController waybills;
    qint64 found = waybills.findBySrvId(quint64(waybill.id));
    if (found == SyncedDbTableController::LookupFailed) {
        noLookUpAnswer(QStringLiteral("накладная"), waybill.id);
        return false;
    }
    if (found == -1 && !waybill.wbrId.isEmpty())
        found = waybills.findByWbrId(waybill.wbrId);
    if (found > 0) {
        waybill.localId = qint32(found);
        response.setLocalId(quint32(found));
        qDebug() << "Накладная уже есть в базе, обновляю objVersion";
        // A waybill of the server still waiting for the UTM keeps its state:
        // the deferred sending reports its outcome by it.
        const WaybillItem stored = waybills.loadWaybill(int(found));
        if (stored.localId != int(found)) {
            qWarning().noquote()
                << QStringLiteral(
                       "Не удалось прочитать накладную с ID %1, её состояние не изменено")
                       .arg(found);
            return true;
        }
        // Waiting, being posted, posted without the UTM's answer (which the
        // user may send again), refused (which the server's resendToUtm or
        // its window sends again; a draft again when the program refused
        // it), or taken by the UTM and not registered
        // yet: its outcome is still owed, and the road that sends it, or its
        // form B, reports it by its server state. Marked 1, its form B would
        // take it for a waybill made here and queue it for the server.
        const bool waiting = stored.utmState == UtmStoredItem::NotSent
            || stored.utmState == UtmStoredItem::SendFailed
            || stored.utmState == UtmStoredItem::UtmDraft
            || stored.utmState == UtmStoredItem::SentToUtm;
        const bool outcomeOwed = waiting && ServerSyncedItem::isMadeOnServer(stored.status);
        response.setStatus(
            quint8(outcomeOwed ? stored.status : qint32(ServerSyncedItem::ProcessedOnServer)));
        waybills.setSrvStateByLocalId(response);
        return true;
    }

    m_utmTimer->stop();
    waybill.makeIdentity();
    const int id = waybills.insertWaybill(waybill);
    if (id <= 0) {
        const QString text = QStringLiteral("Ошибка вставки накладной в базу");
        qWarning().noquote() << text;
        response.setStatus(quint8(ServerSyncedItem::ProcessingFailed));
        response.setLocalGuid(QString());
        response.setStatusDescription(text);
        if (m_srvQueue)
            emit m_srvQueue->waybillLocalStateChanged(response, true);
        restartUtmTimer();
        return true;
    }
    qDebug().noquote() << QStringLiteral("Накладная вставлена в базу, присвоен id %1").arg(id);
    response.setLocalId(quint32(id));
    waybill.localId = id;
    response.setStatus(quint8(ServerSyncedItem::ReceivedFromServer));
    response.setLocalGuid(QString());
    response.setStatusDescription(QString());
    if (m_srvQueue)
        emit m_srvQueue->waybillLocalStateChanged(response, true);
    waybills.setSrvStateByLocalId(response);
    sendServerWaybill(waybill, madeOnServer);
    restartUtmTimer();
    return true;
}

void TessarinCore::sendServerWaybill(WaybillItem &waybill, bool madeOnServer)
{
    if (!madeOnServer)
        qDebug() << "Накладная не является созданной на сервере, в УТМ не отправляется";
    if (!m_serviceState->isUtmOnline()) {
        qDebug() << "УТМ не на связи, накладная поставлена в очередь";
        return;
    }
    if (!madeOnServer)
        return;
    qDebug() << "Отправка накладной в УТМ...";
    // A waybill arriving inside another exchange's wait is deferred by
    // sendWaybill itself (result 0).
    const int result = sendWaybill(quint32(waybill.localId));
    switch (result) {
    case UtmStoredItem::SentToUtm:
        sendWaybillSrvState(waybill, ServerSyncedItem::ServerDocProcessedInUtm);
        break;
    case UtmStoredItem::SendFailed:
    case UtmStoredItem::ReturnedToDraft:
        sendWaybillSrvState(waybill, ServerSyncedItem::ProcessingFailed);
        break;
    case UtmStoredItem::NotSent:
        qDebug() << "Отправка невозможна в данный момент, накладная поставлена в очередь";
        break;
    case UtmStoredItem::SendUnconfirmed:
        // Whether the UTM holds it is not known: the server hears of it once
        // the user has sent it again.
        qDebug() << "Отправка накладной в УТМ не подтверждена";
        break;
    case UtmStoredItem::NotInDatabase:
        emit serviceError(ServiceError::databaseError(
            QStringLiteral("Ошибка БД при попытке отправить отложенную накладную: ID не найден")));
        break;
    default:
        emit serviceError(
            ServiceError::coreError(QStringLiteral("Метод sendWaybill вернул неожиданный статус")));
        break;
    }
}

void TessarinCore::internalNewsLoaded(const QVariantList &news)
{
    m_news.clear();
    Settings settings;
    const QString dealer = Settings::newsFromDealer();
    QVariantList accepted;
    for (const QVariant &entry : news) {
        const UserMessageItem item = UserMessageItem::fromVariantMap(entry.toMap());
        if (dealer.isEmpty() || item.dealerFromId() == dealer)
            accepted.append(entry);
    }
    if (accepted.isEmpty())
        return;
    m_news = accepted;
    emit newsLoaded(m_news);
}

void TessarinCore::eanLoaded(const QVariantMap &eans)
{
    DbProductsController products;
    for (auto it = eans.constBegin(); it != eans.constEnd(); ++it) {
        const QString ean = it.value().toString();
        // The server reports a code it knows no EAN for with an empty text.
        if (ean.isEmpty()) {
            qDebug().noquote() << QStringLiteral("Для алкокода %1 EAN не получен").arg(it.key());
            continue;
        }
        qDebug().noquote() << QStringLiteral("Получен EAN %1 для алкокода %2").arg(ean, it.key());
        // A product the server sends without its code names none of ours:
        // the EAN goes to no product rather than to every one without a code.
        if (it.key().isEmpty()) {
            qWarning().noquote()
                << QStringLiteral("EAN %1 получен без алкокода и не записан").arg(ean);
            continue;
        }
        // A failed write is logged where it failed.
        if (products.setEanByAlcCode(it.key(), ean) == DbProductsController::EanWrite::NoProduct) {
            qWarning().noquote()
                << QStringLiteral("EAN %1 не записан: ни один продукт с алкокодом %2 его не принял")
                       .arg(ean, it.key());
        }
    }
    if (m_srvQueue)
        m_srvQueue->loadNextEan();
}

void TessarinCore::stompConnected()
{
    m_serviceState->setStompOnline(true);
    if (isWorkAllowed() && m_srvQueue && !isStopping())
        m_srvQueue->start();
}

void TessarinCore::stompDisconnected()
{
    m_serviceState->setStompOnline(false);
    if (m_srvQueue)
        m_srvQueue->stop();
}
