#include "controllers/srvqueue.h"

#include "core/coreintervals.h"
#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbbillscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "settings/settings.h"
#include "sys/runend.h"

#include <QDateTime>
#include <QDebug>
#include <QTimer>

#include <functional>

namespace {

const char StockWhat[] = " позиций склада";
const char ShopWhat[] = " позиций торг. зала";

void logVerdict(const char *what, const DocsStompResponse &response)
{
    qDebug().noquote() << QString::fromUtf8(what).arg(response.localId());
    qDebug().noquote() << QStringLiteral("Ключ GUID %1").arg(response.localGuid());
    qDebug().noquote() << QStringLiteral("Выставлен статус %1, присвоен ID %2")
                              .arg(response.status())
                              .arg(response.id());
}

// Hands on the first due document of one table: marked as sent to the
// server before it goes, so that a lost upload is due again only after the
// resend time. 0 when none is due, 1 when it went, -1 when it could not be
// marked (it does not go).
template<typename Table, typename Item, typename Describe, typename Send>
int handOnDue(bool (Table::*load)(Item &), const char *what, Describe describe, Send send)
{
    Table table;
    Item item;
    if (!(table.*load)(item))
        return 0;
    qDebug() << what;
    qDebug().noquote() << QStringLiteral("id: %1").arg(item.localId);
    qDebug().noquote() << describe(item);
    if (!table.setSrvStateById(quint32(item.localId), ServerSyncedItem::SentToServer)) {
        qWarning().noquote() << QStringLiteral("Не удалось сохранить статус отправки документа "
                                               "с id %1, отправка документов остановлена")
                                    .arg(item.localId);
        return -1;
    }
    send(item);
    return 1;
}

} // namespace

SrvQueue::SrvQueue()
    : m_sendDocsTimer(new QTimer(this))
    , m_actsQueueTimer(new QTimer(this))
    , m_storeRetryTimer(new QTimer(this))
{
    m_sendDocsTimer->setObjectName(QStringLiteral("sendDocsTimer"));
    m_actsQueueTimer->setObjectName(QStringLiteral("actsQueueTimer"));
    m_storeRetryTimer->setObjectName(QStringLiteral("storeRetryTimer"));
    connect(m_sendDocsTimer, &QTimer::timeout, this, &SrvQueue::sendDocs);
    connect(m_actsQueueTimer, &QTimer::timeout, this, &SrvQueue::resetActsQueue);
    m_actsQueueTimer->setInterval(CoreIntervals::actsQueueResetMs);
    // The stock upload does not follow the channel: the retry runs whether
    // the queue is started or not.
    m_storeRetryTimer->setSingleShot(true);
    connect(m_storeRetryTimer, &QTimer::timeout, this, &SrvQueue::retryStoreState);
}

bool SrvQueue::isRunning() const
{
    return m_sendDocsTimer->isActive();
}

void SrvQueue::beginStop()
{
    m_stopping = true;
    // The retry runs whether the queue is started or not: it stops here.
    m_storeRetryTimer->stop();
    stop();
}

bool SrvQueue::isStopping() const
{
    return m_stopping || RunEnd::isMarked();
}

bool SrvQueue::doStart()
{
    m_sendDocsTimer->start(CoreIntervals::sendDocsMs);

    // A second start without a stop would otherwise leave two chains running.
    delete m_nextDocTimer;
    m_nextDocTimer = new QTimer(this);
    m_nextDocTimer->setObjectName(QStringLiteral("nextDocTimer"));
    m_nextDocTimer->setSingleShot(true);
    connect(m_nextDocTimer, &QTimer::timeout, this, &SrvQueue::sendDocs);

    // An upload this queue has moved since the program started is under
    // way, whatever step it is at when the channel first connects.
    if (!m_storeUploadChecked) {
        if (m_storeWrites == 0)
            checkInterruptedStoreUpload();
        m_storeUploadChecked = true;
    }

    qDebug() << "Сервис отправки документов на сервер запущен";
    sendDocs();
    return true;
}

bool SrvQueue::doStop()
{
    m_sendDocsTimer->stop();
    // The core stops the queue on every disconnect, started or not.
    delete m_nextDocTimer;
    qDebug() << "Сервис отправки документов на сервер остановлен";
    return true;
}

void SrvQueue::sendDocs()
{
    switch (sendNextDocument()) {
    case HandedOn:
        if (m_nextDocTimer) {
            m_nextDocTimer->stop();
            m_nextDocTimer->start(CoreIntervals::nextDocMs);
        }
        return;
    case MarkFailed:
        // The next pass of the send timer tries again.
        return;
    case NothingDue:
        resumeStaleStoreUpload();
        return;
    }
}

SrvQueue::HandOn SrvQueue::sendNextDocument()
{
    // In this order: the first kind with a due document is handed on.
    const std::function<int()> kinds[] = {
        [this] {
            return handOnDue(
                &DbWaybillsController::loadWaybillToSend, "Отправляю накладную",
                [](const WaybillItem &waybill) {
                    return QStringLiteral("No: %1 от %2")
                        .arg(waybill.number, waybill.date.toString(Qt::ISODate));
                },
                [this](const WaybillItem &waybill) { emit sendWaybill(waybill); });
        },
        [this] {
            return handOnDue(
                &DbWaybillTicketsController::loadTicketToSend, "Отправляю тикет на накладную",
                [](const TicketItem &ticket) {
                    return QStringLiteral("id документа %1").arg(ticket.egaisObjectLocalId);
                },
                [this](const TicketItem &ticket) { emit sendDocTicket(ticket, false); });
        },
        [this] {
            return handOnDue(
                &DbActsController::loadActToSend, "Отправляю акт",
                [](const ActItem &act) {
                    return QStringLiteral("No: %1 от %2")
                        .arg(act.actNumber, act.actDate.toString(Qt::ISODate));
                },
                [this](const ActItem &act) { emit sendAct(act); });
        },
        [this] {
            return handOnDue(
                &DbActTicketsController::loadTicketToSend, "Отправляю тикет на акт",
                [](const TicketItem &ticket) {
                    return QStringLiteral("id акта %1").arg(ticket.egaisObjectLocalId);
                },
                [this](const TicketItem &ticket) { emit sendActTicket(ticket, false); });
        },
        [this] {
            return handOnDue(
                &DbBillsController::loadBillToSend, "Отправляю чек",
                [](const BillItem &bill) {
                    return QStringLiteral("No: %1 от %2")
                        .arg(bill.billNumber)
                        .arg(bill.crDate.toString(Qt::ISODate));
                },
                [this](const BillItem &bill) { emit sendBill(bill); });
        },
    };
    for (const std::function<int()> &kind : kinds) {
        const int outcome = kind();
        if (outcome > 0)
            return HandedOn;
        if (outcome < 0)
            return MarkFailed;
    }
    return NothingDue;
}

void SrvQueue::resumeStaleStoreUpload()
{
    DbSettingsController settings;
    const int state = settings.storeState();
    if (state != StoreUploadDue && state != StoreClearingSent && state != StoreStockBlockSent
        && state != StoreShopBlockSent)
        return;
    const QDateTime since = settings.storeStateDate();
    if (!since.isValid()
        || since.msecsTo(QDateTime::currentDateTime()) <= CoreIntervals::storeUploadTimeoutMs)
        return;
    if (state != StoreUploadDue) {
        // The answer to the step never came: the server's stock is cleared
        // and sent again rather than left half uploaded until the next run.
        qWarning().noquote()
            << QStringLiteral("Нет ответа сервера на выгрузку остатков (статус %1)").arg(state);
        if (!setStoreState(state, StoreUploadDue, StoreAndRun))
            return;
    }
    qDebug() << "Отправляю остатки по таймауту";
    storeUploadMachine();
}

void SrvQueue::checkInterruptedStoreUpload()
{
    const int state = DbSettingsController().storeState();
    switch (state) {
    case StoreStockDone:
    case StoreShopDone:
    case StoreClearingSent:
    case StoreCleared:
    case StoreStockBlockDue:
    case StoreStockBlockSent:
    case StoreShopBlockDue:
    case StoreShopBlockSent:
        qDebug() << "Отправка остатков на сервер была прервана";
        setStoreState(state, StoreUploadDue, StoreOnly);
        break;
    default:
        break;
    }
}

void SrvQueue::storeUploadMachine()
{
    int state = DbSettingsController().storeState();
    forever {
        int next = state;
        switch (state) {
        case StoreUploadDue:
            // Both kinds are read before the server's stock is cleared: one
            // that cannot be read would leave the server with a part of it.
            if (!checkStoreKind(StoreItem::Stock, StockWhat)
                || !checkStoreKind(StoreItem::Shop, ShopWhat)) {
                setStoreState(state, StoreUploadFailed, RunStepAgain);
                return;
            }
            // The state moves before the message goes, so that an answer
            // handled within the emit finds the state it answers.
            qDebug() << "Очищаю остатки";
            if (setStoreState(state, StoreClearingSent, RunStepAgain))
                emit sendStore(clearingMessage());
            return;
        case StoreCleared:
            next = queueStoreKind(StoreItem::Stock, StockWhat, StoreStockBlockDue, StoreStockDone);
            break;
        case StoreStockBlockDue:
            sendStoreBlock(StockWhat, state, StoreStockBlockSent);
            return;
        case StoreStockDone:
            next = queueStoreKind(StoreItem::Shop, ShopWhat, StoreShopBlockDue, StoreShopDone);
            break;
        case StoreShopBlockDue:
            sendStoreBlock(ShopWhat, state, StoreShopBlockSent);
            return;
        case StoreShopDone:
            qDebug() << "Выгрузка остатков завершена";
            setStoreState(state, StoreUploaded, RunStepAgain);
            return;
        case StoreUploadFailed:
            qWarning() << "В процессе выгрузки остатков произошла ошибка\nВыгрузка будет "
                          "повторена позднее";
            return;
        default:
            return;
        }
        // A state that cannot be stored would be read back unchanged next time.
        if (!setStoreState(state, next, RunStepAgain))
            return;
        state = next;
    }
}

int SrvQueue::queueStoreKind(StoreItem::StoreKind kind, const char *what, int blocksDue,
                             int nothingToSend)
{
    m_uploadStore = Store();
    m_uploadStore.kind = kind;
    m_uploadLastId = 0;
    m_uploadProducts.clear();
    DbStoreController controller;
    const int count = controller.countStore(kind);
    if (count < 0) {
        qWarning().noquote() << QStringLiteral("Не удалось прочитать остатки%1: %2")
                                    .arg(QString::fromUtf8(what), controller.lastError().message);
        return StoreUploadFailed;
    }
    // Stock that cannot be read (a product without its producer, say) is
    // not an empty warehouse: the upload fails and is tried again later.
    // The whole kind is checked first, so that no part of it goes to the
    // cleared server when a later block would fail.
    if (!checkStoreKind(kind, what) || !readUploadStore(what, storePacketSize()))
        return StoreUploadFailed;
    if (m_uploadStore.isEmpty())
        return nothingToSend;
    qDebug().noquote() << QStringLiteral("Добавляю в очередь выгрузки %1%2\nРазмер блока %3")
                              .arg(count)
                              .arg(QString::fromUtf8(what))
                              .arg(storePacketSize());
    return blocksDue;
}

bool SrvQueue::checkStoreKind(StoreItem::StoreKind kind, const char *what)
{
    // Each product of the kind once, not every position: the blocks read
    // the positions anyway, and a second read of a large stock would hold
    // the window. The blocks carry the products as read here, so that none
    // of them fails on a product changed meanwhile.
    DbStoreController controller;
    if (controller.loadStoreProducts(kind, m_uploadProducts))
        return true;
    qWarning().noquote() << QStringLiteral("Не удалось прочитать остатки%1: %2")
                                .arg(QString::fromUtf8(what), controller.lastError().message);
    m_uploadProducts.clear();
    return false;
}

bool SrvQueue::readUploadStore(const char *what, quint16 packetSize)
{
    // One position beyond the block, so that the answer to the block knows
    // whether any is left.
    const int wanted = packetSize == 0 ? -1 : packetSize + 1;
    if (wanted > 0 && m_uploadStore.count() >= wanted)
        return true;
    Store part;
    DbStoreController controller;
    if (!controller.loadStorePart(part, StoreItem::StoreKind(m_uploadStore.kind), m_uploadLastId,
                                  wanted < 0 ? -1 : wanted - m_uploadStore.count(),
                                  m_uploadProducts)) {
        qWarning().noquote() << QStringLiteral("Не удалось прочитать остатки%1: %2")
                                    .arg(QString::fromUtf8(what), controller.lastError().message);
        m_uploadStore = Store();
        m_uploadProducts.clear();
        return false;
    }
    if (!part.isEmpty())
        m_uploadLastId = part.positions.last().localId;
    if (m_uploadStore.isEmpty())
        m_uploadStore.restsDate = part.restsDate;
    m_uploadStore.positions += part.positions;
    return true;
}

void SrvQueue::sendStoreBlock(const char *what, int dueState, int sentState)
{
    if (m_uploadStore.isEmpty())
        return;
    const quint16 packetSize = storePacketSize();
    if (!readUploadStore(what, packetSize)) {
        // The queue was emptied with the failure: no step is left to redo.
        setStoreState(dueState, StoreUploadFailed, StoreAndRun);
        return;
    }
    // Refused, the block stays whole for the step done again.
    if (!setStoreState(dueState, sentState, RunStepAgain))
        return;
    Store block;
    block.restsDate = m_uploadStore.restsDate;
    block.kind = m_uploadStore.kind;
    block.positions = m_uploadStore.takeFirst(packetSize);
    qDebug().noquote()
        << QStringLiteral("Выгружаю %1%2").arg(block.count()).arg(QString::fromUtf8(what));
    emit sendStore(block);
}

bool SrvQueue::answerFits(int state, uchar kind)
{
    switch (state) {
    case StoreClearingSent:
        return kind == StoreItem::None;
    case StoreStockBlockSent:
        return kind == StoreItem::Stock;
    case StoreShopBlockSent:
        return kind == StoreItem::Shop;
    default:
        return false;
    }
}

void SrvQueue::storeStateChanged(uchar result, uchar kind)
{
    const int state = DbSettingsController().storeState();
    // A late or repeated answer would otherwise skip a block that was never
    // confirmed, or clear the server's stock after blocks went out.
    if (!answerFits(state, kind)) {
        qWarning().noquote() << QStringLiteral("Ответ сервера на выгрузку остатков (результат "
                                               "%1, тип %2) не ожидался в статусе %3, пропущен")
                                    .arg(result)
                                    .arg(kind)
                                    .arg(state);
        return;
    }

    if (result != 1) {
        qWarning() << "Ошибка выгрузки склада";
        setStoreState(state, StoreUploadFailed, StoreAndRun);
    } else if (kind == StoreItem::Stock) {
        if (m_uploadStore.isEmpty()) {
            qDebug() << "Склад выгружен";
            setStoreState(state, StoreStockDone, StoreAndRun);
        } else {
            qDebug() << "Часть склада выгружена. Отправка следующей части...";
            setStoreState(state, StoreStockBlockDue, StoreAndRun);
        }
    } else if (kind == StoreItem::Shop) {
        if (m_uploadStore.isEmpty()) {
            qDebug() << "Торг. зал выгружен";
            setStoreState(state, StoreShopDone, StoreAndRun);
        } else {
            qDebug() << "Часть торг. зала выгружена. Отправка следующей части...";
            setStoreState(state, StoreShopBlockDue, StoreAndRun);
        }
    } else {
        qDebug() << "Остатки на сервере очищены";
        setStoreState(state, StoreCleared, StoreAndRun);
    }
    storeUploadMachine();
}

void SrvQueue::forceSendStore(StoreItem::StoreKind kind)
{
    Q_UNUSED(kind)
    emit sendStore(clearingMessage());
    DbStoreController stores;
    for (const StoreItem::StoreKind each : {StoreItem::Stock, StoreItem::Shop}) {
        Store store;
        if (!stores.loadStore(store, each))
            continue;
        qDebug().noquote() << QStringLiteral("Форсирую отправку склада типа %1").arg(int(each));
        DbStoreController::setRestsSrvState(ServerSyncedItem::SentToServer, each);
        emit sendStore(store);
    }
}

bool SrvQueue::setStoreState(int from, int state, AfterRefusal after)
{
    if (DbStoreController::setStoreState(state)) {
        ++m_storeWrites;
        return true;
    }
    qWarning().noquote()
        << QStringLiteral("Не удалось сохранить статус выгрузки остатков %1").arg(state);
    // Nothing else would move the upload on: nothing went out and no answer
    // is awaited.
    m_storeRetry.from = from;
    m_storeRetry.state = state;
    m_storeRetry.after = after;
    m_storeRetry.writes = m_storeWrites;
    // Once the stop has begun the upload stays where the database has it:
    // the next run takes it from there.
    if (!isStopping())
        m_storeRetryTimer->start(CoreIntervals::nextDocMs);
    return false;
}

void SrvQueue::retryStoreState()
{
    // A turn already on its way when the stop began begins nothing.
    if (isStopping())
        return;
    // A state the queue has stored since, or one the core stored (a new
    // stock query, new replies: the state is no longer the refused one's),
    // has moved the upload on: the refused step is no more.
    if (m_storeWrites != m_storeRetry.writes)
        return;
    bool failed = false;
    const int state = DbSettingsController().storeState(&failed);
    if (failed) {
        m_storeRetryTimer->start(CoreIntervals::nextDocMs);
        return;
    }
    if (state != m_storeRetry.from)
        return;
    if (m_storeRetry.after != RunStepAgain
        && !setStoreState(state, m_storeRetry.state, m_storeRetry.after))
        return;
    if (m_storeRetry.after != StoreOnly)
        storeUploadMachine();
}

Store SrvQueue::clearingMessage()
{
    Store store;
    store.restsDate = QDateTime::currentDateTime();
    store.kind = StoreItem::None;
    return store;
}

quint16 SrvQueue::storePacketSize()
{
    Settings settings;
    return quint16(settings.storePacketSize());
}

void SrvQueue::loadActs(const QVariantList &acts)
{
    // The server keeps listing a document until it is stored: taken now, a
    // list would ask again for the one whose answer is on its way.
    if (!m_actsQueue.isEmpty() || !m_actAwaited.isEmpty())
        return;
    m_actsQueue = acts;
    loadNextAct();
}

void SrvQueue::loadWaybills(const QVariantList &waybills)
{
    if (!m_waybillsQueue.isEmpty() || !m_waybillAwaited.isEmpty())
        return;
    m_waybillsQueue = waybills;
    loadNextWaybill();
}

void SrvQueue::loadEans(const QStringList &alcCodes)
{
    if (!m_eansQueue.isEmpty())
        return;
    m_eansQueue = alcCodes;
    loadNextEan();
}

void SrvQueue::loadNextAct()
{
    loadNext(m_actsQueue, m_actAwaited, &SrvQueue::doLoadAct);
}

void SrvQueue::loadNextWaybill()
{
    loadNext(m_waybillsQueue, m_waybillAwaited, &SrvQueue::doLoadWaybill);
}

void SrvQueue::actHandled(const QString &id)
{
    handled(id, m_actAwaited, &SrvQueue::loadNextAct);
}

void SrvQueue::waybillHandled(const QString &id)
{
    handled(id, m_waybillAwaited, &SrvQueue::loadNextWaybill);
}

void SrvQueue::handled(const QString &id, QString &awaited, void (SrvQueue::*next)())
{
    if (id.isEmpty() || id != awaited) {
        qDebug().noquote() << QStringLiteral("Документ %1 не из очереди загрузки").arg(id);
        return;
    }
    (this->*next)();
}

void SrvQueue::actNotLoaded(const QString &id)
{
    notLoaded(id, m_actAwaited);
}

void SrvQueue::waybillNotLoaded(const QString &id)
{
    notLoaded(id, m_waybillAwaited);
}

void SrvQueue::notLoaded(const QString &id, QString &awaited)
{
    // A failure of an earlier request (one given up by a reset) leaves the
    // current one awaited. The rest of a batch still waits for the reset, so
    // that the next list starts again from the document that failed.
    if (id.isEmpty() || id != awaited)
        return;
    qWarning().noquote() << QStringLiteral("Документ %1 не загружен с сервера").arg(id);
    awaited.clear();
    stopResetTimerWhenIdle();
}

void SrvQueue::loadNext(QVariantList &queue, QString &awaited,
                        void (SrvQueue::*request)(const QString &))
{
    // Called once the answer was handled, or to start a batch.
    awaited.clear();
    // An entry that names nothing gets no request and so no answer that would
    // ask for the next one: the next is asked for at once.
    while (!queue.isEmpty()) {
        m_actsQueueTimer->start(CoreIntervals::actsQueueResetMs);
        const QVariantMap entry = queue.takeFirst().toMap();
        const QString id = entry.value(QStringLiteral("id")).toString();
        if (!id.isEmpty()) {
            awaited = id;
            emit(this->*request)(id);
            return;
        }
        qWarning() << "Документ в списке сервера без id пропущен";
    }
    stopResetTimerWhenIdle();
}

void SrvQueue::loadNextEan()
{
    while (!m_eansQueue.isEmpty()) {
        m_actsQueueTimer->start(CoreIntervals::actsQueueResetMs);
        const QString alcCode = m_eansQueue.takeFirst();
        if (!alcCode.isEmpty()) {
            emit doLoadEan(alcCode);
            return;
        }
    }
    stopResetTimerWhenIdle();
}

void SrvQueue::stopResetTimerWhenIdle()
{
    // One timer serves the three queues: stopped while another still waits,
    // a lost answer there would never be given up.
    if (m_actsQueue.isEmpty() && m_waybillsQueue.isEmpty() && m_eansQueue.isEmpty()
        && m_actAwaited.isEmpty() && m_waybillAwaited.isEmpty())
        m_actsQueueTimer->stop();
}

void SrvQueue::resetActsQueue()
{
    m_actsQueue.clear();
    m_waybillsQueue.clear();
    m_eansQueue.clear();
    m_actAwaited.clear();
    m_waybillAwaited.clear();
    m_actsQueueTimer->stop();
}

void SrvQueue::waybillStateChanged(const DocsStompResponse &response)
{
    logVerdict("Изменение статуса документа %1", response);
    DbWaybillsController().setSrvState(response);
}

void SrvQueue::waybillTicketStateChanged(const DocsStompResponse &response)
{
    logVerdict("Изменение статуса тикета на документ %1", response);
    DbWaybillTicketsController().setSrvState(response);
}

void SrvQueue::actStateChanged(const DocsStompResponse &response)
{
    logVerdict("Изменение статуса акта %1", response);
    DbActsController().setSrvState(response);
}

void SrvQueue::actTicketStateChanged(const DocsStompResponse &response)
{
    logVerdict("Изменение статуса тикета на акт %1", response);
    DbActTicketsController().setSrvState(response);
}

void SrvQueue::billStateChanged(const DocsStompResponse &response)
{
    logVerdict("Изменение статуса чека %1", response);
    DbBillsController().setSrvState(response);
}
