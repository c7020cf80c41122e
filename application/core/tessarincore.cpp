#include "core/tessarincore.h"

#include "common/commonfunctions.h"
#include "controllers/serverthreadscontroller.h"
#include "controllers/srvqueue.h"
#include "controllers/utmcontroller.h"
#include "core/coreintervals.h"
#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbbillscontroller.h"
#include "db/dbclientscontroller.h"
#include "db/dbconnector.h"
#include "db/dbpersonscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbutils.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "db/synceddbtablecontroller.h"
#include "logger/logcategories.h"
#include "proxylib/proxyconfig.h"
#include "records/usermessageitem.h"
#include "settings/settings.h"
#include "sys/sysutils.h"
#include "transport/docsstomphandler.h"
#include "transport/stompfactory.h"
#include "version/versioninfo.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <climits>
#include <functional>

namespace {

const char ProgramName[] = "Тессарин ЕГАИС";

// The one client row of this workstation: the same name at every start, so
// that the row is found again also after the settings form has written a new
// FSRAR ID into it.
const char ClientName[] = "Тессарин ЕГАИС";

QString yesNo(bool value)
{
    return value ? QStringLiteral("да") : QStringLiteral("нет");
}

// A stock query within this time of the last one is refused.
const quint32 StoreQueryGapS = 3600;
// The completion queries for organisations and products wait this long.
const quint32 CompletionQueryGapS = 2400;
const int TargetInfoVersion = UtmInfoVersion3;
// The EAN query waits this long after the last one.
const quint32 EanQueryGapS = 2400;

// Whole seconds from a stored stamp to now; stamps are stored without
// milliseconds, so now is taken the same way. A stamp in the future counts
// as long ago (unsigned).
quint32 secondsSince(const QDateTime &stamp)
{
    QDateTime now = QDateTime::currentDateTime();
    now = now.addMSecs(-now.time().msec());
    return quint32(stamp.secsTo(now));
}

// Asks the UTM about each incomplete item, at most once in the gap since the
// last time; a failed query does not stop the rest. Whether anything was
// asked (only then is the time stamped).
bool askAboutIncomplete(const QDateTime &last, const std::function<QStringList()> &load,
                        const std::function<void(const QString &)> &ask)
{
    if (last.isValid() && secondsSince(last) < CompletionQueryGapS)
        return false;
    const QStringList items = load();
    for (const QString &item : items)
        ask(item);
    return !items.isEmpty();
}

// A cheque as its register numbers it: a repeated close request carries the
// same.
QString billIdentity(const BillItem &bill)
{
    return QStringLiteral("%1/%2/%3").arg(bill.crNumber).arg(bill.shiftNumber).arg(bill.billNumber);
}

} // namespace

TessarinCore::TessarinCore(QObject *parent)
    : CommandContext(parent)
    , m_utmController(new UtmController(this))
    , m_threadsController(new ServerThreadsController(this))
    // A worker without parent; it lives until the process ends.
    , m_srvQueue(new SrvQueue)
    , m_serviceState(new ServiceState)
    , m_statesTimer(new QTimer(this))
    , m_utmTimer(new QTimer(this))
    , m_newsTimer(new QTimer(this))
{
    m_statesTimer->setObjectName(QStringLiteral("statesTimer"));
    m_utmTimer->setObjectName(QStringLiteral("utmTimer"));
    m_newsTimer->setObjectName(QStringLiteral("newsTimer"));
}

TessarinCore::~TessarinCore()
{
    beginStop();
    // Waiting for the workers' threads runs the event loop: nothing of
    // theirs (a register's cheque, a server's document or command result)
    // may reach the core then, where it could not be finished.
    if (m_threadsController) {
        disconnect(m_threadsController, nullptr, this, nullptr);
        // Except a cheque the UTM signed already (a register's own exchange
        // or the proxy's): it needs only its insert, and the database is
        // open until the end.
        connect(m_threadsController, &ServerThreadsController::billFromProxy, this,
                &TessarinCore::incomingBillFromProxy);
    }
    if (m_stompHandler)
        disconnect(m_stompHandler, nullptr, this, nullptr);
    if (m_utmController)
        disconnect(m_utmController, nullptr, this, nullptr);
    // Cheques that still waited for the UTM are refused while their
    // registers' worker still runs to hear it; none of them reached the UTM.
    while (!m_pendingBills.isEmpty())
        answerBill(m_pendingBills.takeFirst());
    delete m_threadsController;
    DbConnector connector;
    connector.close();
}

UtmController *TessarinCore::utmController()
{
    return m_utmController;
}

ServiceState *TessarinCore::serviceState()
{
    return m_serviceState.data();
}

QVariantList TessarinCore::news() const
{
    return m_news;
}

void TessarinCore::init()
{
    qDebug() << "Начало инициализации ядра";
    qDebug().noquote() << QStringLiteral("%1 %2 BUILD %3")
                              .arg(QString::fromUtf8(ProgramName), programVersion(),
                                   programBuildTime())
                       << QStringList{
                              QStringLiteral("Версия метаданных %1").arg(DbUtils::MetadataVersion)};
    initDb();
    initFilesystem();
    initUtmController();
    initStatesTimer();
    initUtmTimer();
    initProxy();
    qDebug() << "Инициализация ядра завершена";
    initThreadsController();
    initStomp();
    initNewsTimer();
    emit m_threadsController->queryLastIds();
    startUtm();
    emit authDone(true);
}

void TessarinCore::initDb()
{
    qDebug() << "Инициализация БД";
    if (!DbUtils::startDb()) {
        emit dbUpdateError();
        return;
    }
    if (!DbUtils::startNotice().isEmpty())
        emit serviceMessage(ServiceMessage::databaseModalMessage(DbUtils::startNotice()));
    initClient();
}

void TessarinCore::initClient()
{
    Settings settings;
    ClientItem client(QString::fromUtf8(ClientName), Settings::fsrarId(), QString());
    const qint16 id = DbClientsController().getOrInsertClient(client);
    if (id < 0)
        qWarning() << "Текущий клиент не найден и не добавлен в базу данных";
    Settings::setClientId(id);
}

void TessarinCore::initFilesystem()
{
    qDebug() << "Инициализация структуры каталогов";
    const QString logs = QStringLiteral("%1/logs").arg(programDir());
    const QStringList folders{QStringLiteral("%1/%2").arg(logs, QStringLiteral("utm/in")),
                              QStringLiteral("%1/%2").arg(logs, QStringLiteral("utm/out")),
                              QStringLiteral("%1/proxycache").arg(programDir())};
    for (const QString &folder : folders) {
        // A file of that name counts as existing for ensurePath.
        if (!ensurePath(folder, PermCreatedFolder) || !QFileInfo(folder).isDir())
            qWarning().noquote() << QStringLiteral("Не удалось создать каталог %1").arg(folder);
    }
}

void TessarinCore::initUtmController()
{
    qDebug() << "Инициализация контроллера УТМ";
    UtmController *utm = m_utmController;
    disconnect(utm, &UtmController::utmError, this, &TessarinCore::internalServiceError);
    connect(utm, &UtmController::utmError, this, &TessarinCore::internalServiceError);
    disconnect(utm, &UtmController::reqDone, this, &TessarinCore::internalUtmRequestDone);
    connect(utm, &UtmController::reqDone, this, &TessarinCore::internalUtmRequestDone);
    disconnect(utm, &UtmController::utmMessage, this, &TessarinCore::serviceMessage);
    connect(utm, &UtmController::utmMessage, this, &TessarinCore::serviceMessage);
    disconnect(utm, &UtmController::storeLoaded, this, &TessarinCore::storeLoaded);
    connect(utm, &UtmController::storeLoaded, this, &TessarinCore::storeLoaded);
    disconnect(utm, &UtmController::wbrIdAssigned, this, &TessarinCore::resendWaybillSrvState);
    connect(utm, &UtmController::wbrIdAssigned, this, &TessarinCore::resendWaybillSrvState);
    disconnect(utm, &UtmController::actRegIdAssigned, this, &TessarinCore::resendActSrvState);
    connect(utm, &UtmController::actRegIdAssigned, this, &TessarinCore::resendActSrvState);
    disconnect(utm, &UtmController::sendPersons, this, &TessarinCore::sendPersons);
    connect(utm, &UtmController::sendPersons, this, &TessarinCore::sendPersons);
    disconnect(utm, &UtmController::storeFmarksLoaded, this, &TessarinCore::sendStoreFmarks);
    connect(utm, &UtmController::storeFmarksLoaded, this, &TessarinCore::sendStoreFmarks);
    // Direct: the waiting cheques go as soon as the exchange that kept them
    // waiting has ended, before the next one of a session begins (the
    // controller keeps that exchange's error state for its caller).
    disconnect(utm, &UtmController::idle, this, &TessarinCore::takePendingBills);
    connect(utm, &UtmController::idle, this, &TessarinCore::takePendingBills);
}

void TessarinCore::initStatesTimer()
{
    qDebug() << "Инициализация таймера сеансов связи с сервером";
    Settings settings;
    disconnect(m_statesTimer, &QTimer::timeout, this, &TessarinCore::srvSession);
    connect(m_statesTimer, &QTimer::timeout, this, &TessarinCore::srvSession);
    m_statesTimer->setInterval(Settings::stateTimeout());
    m_statesTimer->start();
}

void TessarinCore::initUtmTimer()
{
    qDebug() << "Инициализация таймера сеансов связи с УТМ";
    Settings settings;
    disconnect(m_utmTimer, &QTimer::timeout, this, &TessarinCore::utmSession);
    connect(m_utmTimer, &QTimer::timeout, this, &TessarinCore::utmSession);
    m_utmTimer->setInterval(int(qMin<quint32>(Settings::utmPollingInterval(), INT_MAX)));
    qDebug().noquote()
        << QStringLiteral("Интервал поллинга УТМ установлен в %1 мс").arg(m_utmTimer->interval());
}

void TessarinCore::initProxy()
{
    Settings settings;
    qDebug().noquote()
        << QStringLiteral("Инициализация прокси-сервера")
        << QStringList{QStringLiteral("Сервер включен: %1").arg(yesNo(Settings::proxyEnabled())),
                       QStringLiteral("Слушает порт: %1").arg(Settings::proxyListenPort()),
                       QStringLiteral("Переадресация на УТМ: %1:%2")
                           .arg(Settings::utmHost(), Settings::utmPort()),
                       QStringLiteral("Таймаут %1 мсек. Кэширование %2")
                           .arg(Settings::proxyIncomingConnectionTimeout())
                           .arg(Settings::proxyCachingEnabled() ? QStringLiteral("включено")
                                                                : QStringLiteral("выключено")),
                       QStringLiteral("TTL объектов в кэше %1").arg(Settings::proxyCacheTtl())};

    ProxyConfig config;
    config.listenPort = Settings::proxyListenPort();
    config.utmHost = Settings::utmHost();
    config.utmPort = Settings::utmPort();
    config.connectionLifeMs
        = int(qMin<quint32>(Settings::proxyIncomingConnectionTimeout(), INT_MAX));
    config.cachingEnabled = Settings::proxyCachingEnabled();
    config.cacheTtlS = Settings::proxyCacheTtl();
    config.cacheFolder = QStringLiteral("%1/proxycache").arg(programDir());
    ProxyConfig::set(config);
}

namespace {

// Every link is dropped before it is made, so that a second run of a start
// step leaves one delivery per link.
template<typename Sender, typename Signal, typename Receiver, typename Method>
void relink(Sender *sender, Signal signal, Receiver *receiver, Method method)
{
    if (!sender || !receiver)
        return;
    QObject::disconnect(sender, signal, receiver, method);
    QObject::connect(sender, signal, receiver, method);
}

} // namespace

void TessarinCore::initThreadsController()
{
    qDebug() << "Инициализация контроллера потоков";
    ServerThreadsController *threads = m_threadsController;
    if (!threads)
        return;
    threads->stop();

    using Stc = ServerThreadsController;
    SrvQueue *queue = m_srvQueue;
    relink(threads, &Stc::closeBillRequest, this, &TessarinCore::closeBillRequest);
    relink(threads, &Stc::barcodeScanned, this, &TessarinCore::barcodeScanned);
    relink(threads, &Stc::serviceError, this, &TessarinCore::internalServiceError);
    relink(threads, &Stc::crFound, this, &TessarinCore::crFound);
    relink(threads, &Stc::termParamsLoaded, this, &TessarinCore::termParamsLoaded);
    relink(threads, &Stc::lastIdsLoaded, this, &TessarinCore::lastIdsLoaded);
    relink(threads, &Stc::actsListLoaded, this, &TessarinCore::actsListLoaded);
    relink(threads, &Stc::serviceMessage, this, &TessarinCore::serviceMessage);
    relink(threads, &Stc::waybillsListLoaded, this, &TessarinCore::waybillsListLoaded);
    relink(queue, &SrvQueue::sendWaybill, threads, &Stc::sendWaybill);
    relink(queue, &SrvQueue::sendAct, threads, &Stc::sendAct);
    relink(queue, &SrvQueue::doLoadAct, threads, &Stc::queryAct);
    relink(queue, &SrvQueue::doLoadWaybill, threads, &Stc::queryWaybill);
    relink(queue, &SrvQueue::sendStore, threads, &Stc::sendStore);
    relink(queue, &SrvQueue::doLoadEan, threads, &Stc::queryProductByAlcCode);
    relink(threads, &Stc::actLoaded, this, &TessarinCore::actLoaded);
    relink(threads, &Stc::waybillLoaded, this, &TessarinCore::waybillLoaded);
    relink(threads, &Stc::actNotLoaded, queue, &SrvQueue::actNotLoaded);
    relink(threads, &Stc::waybillNotLoaded, queue, &SrvQueue::waybillNotLoaded);
    relink(threads, &Stc::stateQueryFromCr, this, &TessarinCore::stateQueryFromCr);
    relink(threads, &Stc::commandRebootFromCr, this, &TessarinCore::reboot);
    relink(threads, &Stc::commandShutdownFromCr, this, &TessarinCore::shutdown);
    relink(threads, &Stc::storeUploaded, queue, &SrvQueue::storeStateChanged);
    relink(threads, &Stc::newsLoaded, this, &TessarinCore::internalNewsLoaded);
    relink(threads, &Stc::billFromProxy, this, &TessarinCore::incomingBillFromProxy);
    relink(threads, &Stc::productLoaded, this, &TessarinCore::eanLoaded);

    threads->start();
}

void TessarinCore::initStomp()
{
    qDebug() << "Инициализация STOMP";
    if (!m_stompHandler && m_threadsController) {
        if (StompFactory *factory = m_threadsController->stompFactory())
            m_stompHandler = factory->createDocsStompHandler(this, Qt::AutoConnection);
    }
    DocsStompHandler *handler = m_stompHandler;
    if (!handler) {
        qWarning() << "Обработчик STOMP не создан: нет фабрики STOMP";
        return;
    }

    using Dsh = DocsStompHandler;
    SrvQueue *queue = m_srvQueue;
    relink(handler, &Dsh::stompConnected, this, &TessarinCore::stompConnected);
    relink(handler, &Dsh::stompDisconnected, this, &TessarinCore::stompDisconnected);
    relink(queue, &SrvQueue::sendDocTicket, handler, &Dsh::sendDocTicket);
    relink(queue, &SrvQueue::sendActTicket, handler, &Dsh::sendActTicket);
    relink(queue, &SrvQueue::sendBill, handler, &Dsh::sendBill);
    relink(queue, &SrvQueue::actLocalStateChanged, handler, &Dsh::actLocalStateChanged);
    relink(queue, &SrvQueue::waybillLocalStateChanged, handler, &Dsh::waybillLocalStateChanged);
    relink(queue, &SrvQueue::actTicketLocalStateChanged, handler, &Dsh::actTicketLocalStateChanged);
    relink(handler, &Dsh::docProcessed, queue, &SrvQueue::waybillStateChanged);
    relink(handler, &Dsh::docTicketProcessed, queue, &SrvQueue::waybillTicketStateChanged);
    relink(handler, &Dsh::actProcessed, queue, &SrvQueue::actStateChanged);
    relink(handler, &Dsh::actTicketProcessed, queue, &SrvQueue::actTicketStateChanged);
    relink(handler, &Dsh::billProcessed, queue, &SrvQueue::billStateChanged);
    relink(handler, &Dsh::stompError, this, &TessarinCore::internalServiceError);
}

void TessarinCore::initNewsTimer()
{
    qDebug() << "Инициализация таймера новостей";
    disconnect(m_newsTimer, &QTimer::timeout, this, &TessarinCore::queryNews);
    connect(m_newsTimer, &QTimer::timeout, this, &TessarinCore::queryNews);
    m_newsTimer->setInterval(CoreIntervals::newsMs);
    m_newsTimer->start();
    queryNews();
}

void TessarinCore::startUtm()
{
    utmSession();
    restartUtmTimer();
    m_utmController->assignActUrls();
    qDebug() << "Обмен с УТМ запущен";
}

void TessarinCore::beginStop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_statesTimer->stop();
    m_utmTimer->stop();
    m_newsTimer->stop();
    // The exchange in flight ends within its own time-out and is judged by
    // the UTM's answer; none begins after it.
    if (m_utmController)
        m_utmController->beginStop();
    // No upload is handed to a transport that is about to stop.
    if (m_srvQueue)
        m_srvQueue->stop();
    qDebug() << "Таймеры ядра остановлены";
}

bool TessarinCore::isStopping() const
{
    return m_stopping;
}

void TessarinCore::restartUtmTimer()
{
    if (!m_stopping)
        m_utmTimer->start();
}

void TessarinCore::utmSession()
{
    m_utmTimer->stop();
    if (m_stopping)
        return;
    // A session can be started while a request of another waits in its
    // event loop (something restarted the timer): it follows one interval
    // later instead of running inside it.
    if (m_utmController->isBusy()) {
        qDebug() << "Сеанс связи с УТМ отложен: идёт обмен с УТМ";
        restartUtmTimer();
        return;
    }
    checkUtmInfo();
    if (isWorkAllowed()) {
        const std::function<void()> steps[] = {
            [this] { getInboxItemsCount(); },      [this] { sendDeferredActs(); },
            [this] { sendDeferredWaybills(); },    [this] { queryIncompletePersons(); },
            [this] { queryIncompleteProducts(); }, [this] { queryStoreByTimer(); },
            [this] { checkInfoVersion(); },
        };
        // A stop during a step lets its exchange finish; no later step begins.
        for (const std::function<void()> &step : steps) {
            if (m_stopping)
                break;
            step();
        }
    }
    if (!m_stopping)
        startQueueWhenDue();
    emit stateChanged(*m_serviceState);
    restartUtmTimer();
}

void TessarinCore::checkUtmInfo()
{
    const UtmInfo info = m_utmController->getUtmInfo();
    const bool online = !m_utmController->hasError();
    m_serviceState->setUtmOnline(online);
    if (online) {
        Settings settings;
        Settings::setLastUtmInfo(info);
        settings.save();
    }
    // Only an answering UTM tells whose it is.
    m_serviceState->setFsrarIdMismatch(online && info.fsrarId() != Settings::fsrarId());
}

bool TessarinCore::isWorkAllowed()
{
    if (m_serviceState->isUtmOnline() && Settings::lastUtmInfo().fsrarId() != Settings::fsrarId())
        return false;
    return !m_serviceState->isWorkRefused();
}

void TessarinCore::processDenyReason()
{
    if (!m_serviceState->isUtmOnline()) {
        internalServiceError(ServiceError::utmError(QStringLiteral("Нет связи с УТМ")));
        return;
    }
    if (m_serviceState->isWorkRefused())
        qWarning() << "Терминал заблокирован";
}

void TessarinCore::getInboxItemsCount()
{
    const UrlItems items = m_utmController->getResponses(true);
    // Without the synchronisation the count must stay, or the documents
    // would not be looked at again.
    if (m_utmController->hasError() || m_stopping)
        return;
    DbSettingsController settings;
    const int count = items.size();
    const int difference = count - settings.lastUtmItemsCount();
    m_serviceState->setUtmNewItemsCount(difference);
    // The stored count may be stale (the program stopped before the session
    // that corrects it), and arrivals can balance deletions: the count alone
    // would then hide new documents for good.
    QStringList urls;
    for (const UrlItem &item : items)
        urls << item.value(QStringLiteral("url"));
    urls.sort();
    const bool listingChanged = !m_inboxListingSeen || urls != m_inboxListing;
    m_inboxListing = urls;
    m_inboxListingSeen = true;
    if (difference != 0) {
        qDebug().noquote()
            << QStringLiteral("Изменение количества документов в УТМ: %1").arg(difference);
        syncDocuments();
    } else if (listingChanged && count > 0) {
        qDebug().noquote() << QStringLiteral("Изменился состав документов в УТМ");
        // One that did not get through looks again next time.
        if (!syncDocuments())
            m_inboxListingSeen = false;
    }
    // Every document the synchronisation deleted lowered the stored count;
    // putting the count from before it back makes the next session look again.
    settings.setLastUtmItemsCount(count);
}

bool TessarinCore::syncDocuments()
{
    if (!isWorkAllowed() || m_utmController->isBusy() || m_stopping)
        return false;
    return m_utmController->syncDocuments();
}

void TessarinCore::sendDeferredActs()
{
    if (!m_serviceState->isUtmOnline())
        return;
    DbActsController acts;
    ActItem act;
    if (!acts.loadDeferredAct(act) || settleUnstoredAct(quint32(act.localId)))
        return;
    const QString sending
        = QStringLiteral("Отправляю в УТМ отложенный акт с ID %1").arg(act.localId);
    qDebug().noquote() << sending;
    emit serviceMessage(ServiceMessage::coreMessage(sending, true));
    if (m_utmController->sendAct(act)) {
        act.utmState = UtmStoredItem::ProcessedInUtm;
        qDebug().noquote() << QStringLiteral("Акт отправлен, присвоен GUID %1").arg(act.guid);
        if (storeAcceptedAct(act))
            emit serviceMessage(ServiceMessage::coreMessage(QStringLiteral("Акт отправлен")));
        sendActSrvState(act, ServerSyncedItem::ServerDocProcessedInUtm);
    } else if (m_utmController->lastGivenUp()) {
        // The UTM saw nothing of it: it goes at the next start.
        qWarning().noquote() << QStringLiteral(
                                    "Акт с ID %1 не отправлен: программа завершает работу")
                                    .arg(act.localId);
    } else {
        act.utmState = UtmStoredItem::SendFailed;
        emit serviceMessage(
            ServiceMessage::coreMessage(QStringLiteral("Акт помечен как ошибочный")));
        qDebug() << "Ошибка отправки, акт помечен как ошибочный";
        sendActSrvState(act, ServerSyncedItem::ProcessingFailed);
        acts.setUtmState(quint32(act.localId), UtmStoredItem::SendFailed);
    }
}

namespace {

// Both writes are tried, so that as much as can be is stored.
template<typename Table>
bool storeAccepted(Table &table, quint32 id, const QString &guid, int state)
{
    const bool guidStored = table.setGuid(id, guid);
    const bool stateStored = table.setUtmState(id, state);
    return guidStored && stateStored;
}

// Stores a document the UTM took, or keeps it among the unstored.
template<typename Table>
bool recordAccepted(QHash<quint32, QString> &unstored, quint32 id, const QString &guid, int state)
{
    Table table;
    if (storeAccepted(table, id, guid, state)) {
        unstored.remove(id);
        return true;
    }
    unstored.insert(id, guid);
    return false;
}

// An unstored document is not sent again; its writes are tried again.
template<typename Table>
bool settleUnstored(QHash<quint32, QString> &unstored, quint32 id, int state,
                    const QString &warning)
{
    if (!unstored.contains(id))
        return false;
    qWarning().noquote() << warning.arg(id);
    recordAccepted<Table>(unstored, id, unstored.value(id), state);
    return true;
}

} // namespace

bool TessarinCore::storeAcceptedAct(const ActItem &act)
{
    const quint32 id = quint32(act.localId);
    if (recordAccepted<DbActsController>(m_unstoredActs, id, act.guid,
                                         UtmStoredItem::ProcessedInUtm))
        return true;
    emit serviceError(ServiceError::databaseError(
        QStringLiteral("Акт с ID %1 принят УТМ, но не отмечен в базе как отправленный").arg(id)));
    return false;
}

bool TessarinCore::storeAcceptedWaybill(quint32 id, const QString &guid)
{
    if (recordAccepted<DbWaybillsController>(m_unstoredWaybills, id, guid,
                                             UtmStoredItem::SentToUtm))
        return true;
    emit serviceError(ServiceError::databaseError(
        QStringLiteral("Накладная с ID %1 принята УТМ, но не отмечена в базе как отправленная")
            .arg(id)));
    return false;
}

bool TessarinCore::settleUnstoredAct(quint32 id)
{
    return settleUnstored<DbActsController>(
        m_unstoredActs, id, UtmStoredItem::ProcessedInUtm,
        QStringLiteral("Акт с ID %1 уже принят УТМ, повторно не отправляется"));
}

bool TessarinCore::settleUnstoredWaybill(quint32 id)
{
    return settleUnstored<DbWaybillsController>(
        m_unstoredWaybills, id, UtmStoredItem::SentToUtm,
        QStringLiteral("Накладная с ID %1 уже принята УТМ, повторно не отправляется"));
}

void TessarinCore::sendDeferredWaybills()
{
    if (!isWorkAllowed())
        return;
    WaybillItem waybill;
    if (!DbWaybillsController().loadDeferredWaybill(waybill)
        || settleUnstoredWaybill(quint32(waybill.localId)))
        return;
    const QString sending
        = QStringLiteral("Отправляю в УТМ отложенную накладную с ID %1").arg(waybill.localId);
    qDebug().noquote() << sending;
    emit serviceMessage(ServiceMessage::coreMessage(sending, true));
    const int result = sendWaybill(quint32(waybill.localId));
    if (result == UtmStoredItem::NotInDatabase) {
        emit serviceError(ServiceError::databaseError(
            QStringLiteral("Ошибка БД при попытке отправить отложенную накладную: ID не найден")));
        return;
    }
    if (waybill.status == ServerSyncedItem::ReceivedFromServer) {
        if (result == UtmStoredItem::SentToUtm)
            sendWaybillSrvState(waybill, ServerSyncedItem::ServerDocProcessedInUtm);
        else if (result == UtmStoredItem::SendFailed)
            sendWaybillSrvState(waybill, ServerSyncedItem::ProcessingFailed);
    }
    emit serviceMessage(ServiceMessage::coreMessage(QString()));
}

void TessarinCore::queryIncompletePersons()
{
    DbSettingsController settings;
    const bool asked
        = askAboutIncomplete(
            settings.lastQueryIncompletePersonsDate(),
            [] { return DbPersonsController().loadIncompletePersons(); },
            [this](const QString &id) {
                qDebug().noquote()
                    << QStringLiteral("Информация о персоне с ClientRegId %1 неполная").arg(id)
                    << QStringList{QStringLiteral("Посылаю запрос")};
                m_utmController->queryOrganization(QStringLiteral("СИО"), id);
            });
    if (asked)
        settings.setLastQueryIncompletePersonsDate(QDateTime::currentDateTime());
}

void TessarinCore::queryIncompleteProducts()
{
    DbSettingsController settings;
    const bool asked
        = askAboutIncomplete(
            settings.lastQueryIncompleteProductsDate(),
            [] { return DbProductsController().loadIncompleteProducts(); },
            [this](const QString &code) {
                qDebug().noquote()
                    << QStringLiteral("Информация о продукте с алкокодом %1 неполная").arg(code)
                    << QStringList{QStringLiteral("Не задан производитель"),
                                   QStringLiteral("Посылаю запрос")};
                m_utmController->queryProduction(QStringLiteral("КОД"), code);
            });
    if (asked)
        settings.setLastQueryIncompleteProductsDate(QDateTime::currentDateTime());
}

void TessarinCore::queryStoreByTimer()
{
    Settings appSettings;
    const quint64 intervalS = quint64(Settings::utmUpdateStoreInterval()) * 3600;
    if (intervalS == 0)
        return;
    DbSettingsController settings;
    const QDateTime last = settings.lastScheduledStoreUpdate();
    if (last.isValid() && secondsSince(last) <= intervalS)
        return;
    qDebug() << "Запрос склада по таймеру";
    if (queryStore())
        settings.setLastScheduledStoreUpdate(QDateTime::currentDateTime());
}

bool TessarinCore::queryStore()
{
    qDebug() << "Запрос остатков";
    DbSettingsController settings;
    const QDateTime last = settings.lastQueryAllRestsRequest();
    if (last.isValid() && secondsSince(last) < StoreQueryGapS) {
        internalServiceError(
            ServiceError::coreError(QStringLiteral("Слишком частые запросы остатков")));
        return false;
    }
    if (!isWorkAllowed()) {
        qWarning() << "Запрос не может быть выполнен";
        processDenyReason();
        return false;
    }
    // A query that never went out is no query: nothing is stamped, so the
    // user may retry at once and the upload does not wait for its replies.
    if (m_stopping || m_utmController->isBusy() || !m_utmController->queryAllRests()) {
        internalServiceError(ServiceError::utmError(QStringLiteral("Запрос не выполнен")));
        return false;
    }
    DbStoreController().setStoreState(1);
    settings.setLastQueryAllRestsRequest(QDateTime::currentDateTime());
    return true;
}

void TessarinCore::checkInfoVersion()
{
    DbSettingsController settings;
    if (settings.infoVersion() == TargetInfoVersion)
        return;
    qDebug().noquote() << QStringLiteral("Текущая версия документооборота 2")
                       << QStringList{QStringLiteral("Запрос перехода на 3 версию...")};
    if (m_utmController->setInfoVersion(TargetInfoVersion)) {
        settings.setInfoVersion(TargetInfoVersion);
        qDebug() << "Успешно, установлена 3 версия документооборота";
    } else {
        qWarning() << "Ошибка перехода на 3 версию";
    }
}

void TessarinCore::setUtmInfoVersion(UtmInfoVersion version)
{
    const QString text = QStringLiteral("Смена версии документооборота на %1").arg(int(version));
    qDebug().noquote() << text;
    if (m_utmController->setInfoVersion(int(version))) {
        DbSettingsController().setInfoVersion(int(version));
        emit serviceMessage(ServiceMessage::coreMessage(text));
    }
}

void TessarinCore::internalServiceError(const ServiceError &error)
{
    qWarning().noquote()
        << QStringLiteral("Ошибка сервиса [%1]").arg(error.serviceName())
        << QStringList{error.message,
                       QStringLiteral("Дата: %1").arg(error.msgDate.toString(Qt::ISODate))};
    m_serviceState->setError(error);
    emit serviceError(error);
}

void TessarinCore::internalUtmRequestDone()
{
    m_serviceState->setUtmLastResponseTime(m_utmController->lastRequestTime());
    emit utmRequestDone();
}

void TessarinCore::utmOnline()
{
    m_serviceState->setUtmOnline(true);
    emit stateChanged(*m_serviceState);
}

void TessarinCore::utmOffline()
{
    m_serviceState->setUtmOnline(false);
    emit stateChanged(*m_serviceState);
}

// The sending of documents, the reports of their states and the handlers of
// what the controllers and workers report are filled in with the services
// they drive.

int TessarinCore::sendWaybill(quint32 id)
{
    qDebug().noquote() << QStringLiteral("Начата отправка накладной с ID %1 в УТМ").arg(id);
    DbWaybillsController waybills;
    WaybillItem waybill = waybills.loadWaybill(int(id));
    if (waybill.localId < 0) {
        const QString text = QStringLiteral("Накладная с ID %1 в базе не найдена").arg(id);
        qWarning().noquote() << text;
        emit serviceMessage(ServiceMessage::coreModalMessage(text));
        return UtmStoredItem::NotInDatabase;
    }
    if (isHeldByUtm(waybill.utmState)) {
        qWarning().noquote()
            << QStringLiteral("Накладная с ID %1 уже в УТМ (состояние %2), повторно не отправлена")
                   .arg(id)
                   .arg(waybill.utmState);
        return waybill.utmState;
    }
    // The UTM took it in this run but its state could not be written: only
    // the writes are owed, a second post would be a second document.
    if (settleUnstoredWaybill(id))
        return UtmStoredItem::SentToUtm;

    // Closing: the waybill keeps its state, and a later run sends it.
    if (m_stopping) {
        qDebug() << "Программа завершает работу, накладная не отправлена";
        return waybill.utmState;
    }
    // No session starts from the timer while the waybill goes.
    m_utmTimer->stop();
    int result = UtmStoredItem::NotSent;
    if (!isWorkAllowed()) {
        processDenyReason();
    } else if (m_utmController->isBusy()) {
        // Left waiting: the deferred sending of a later session takes it.
        emit serviceMessage(ServiceMessage::coreMessage(
            QStringLiteral("Отправка невозможна в данный момент, накладная поставлена в очередь")));
    } else {
        // An outgoing waybill goes in the format its consignee works with.
        const int consigneeVersion = waybill.consignee.wbVersion;
        if (waybill.type == WaybillItem::Outgoing
            && (consigneeVersion == 2 || consigneeVersion == 3))
            waybill.xmlVersion = qint8(consigneeVersion);
        waybills.setXmlVersion(id, waybill.xmlVersion);
        m_waybillsInFlight.insert(id);
        const bool sent = m_utmController->sendWaybill(waybill) && !m_utmController->hasError();
        m_waybillsInFlight.remove(id);
        if (sent) {
            result = UtmStoredItem::SentToUtm;
            qDebug().noquote()
                << QStringLiteral("Накладная отправлена, присвоен GUID %1").arg(waybill.guid);
            if (storeAcceptedWaybill(id, waybill.guid))
                emit serviceMessage(
                    ServiceMessage::coreMessage(QStringLiteral("Накладная отправлена")));
            restartUtmTimer();
            return result;
        }
        if (m_utmController->lastGivenUp()) {
            // The UTM saw nothing of it: it goes at the next start.
            qWarning().noquote()
                << QStringLiteral("Накладная с ID %1 не отправлена: программа завершает работу")
                       .arg(id);
            return UtmStoredItem::NotSent;
        }
        result = UtmStoredItem::SendFailed;
        emit serviceError(
            ServiceError::utmError(QStringLiteral("Ошибка отправки накладной в УТМ")));
    }
    waybills.setUtmState(id, result);
    restartUtmTimer();
    return result;
}

bool TessarinCore::isHeldByUtm(int utmState)
{
    return utmState == UtmStoredItem::SentToUtm || utmState == UtmStoredItem::ProcessedInUtm
        || utmState == UtmStoredItem::LoadedFromUtm;
}

void TessarinCore::sendAct(quint32 id)
{
    qDebug().noquote() << QStringLiteral("Начата отправка акта с ID %1 в УТМ").arg(id);
    DbActsController acts;
    ActItem act = acts.loadAct(int(id));
    if (act.localId < 0) {
        const QString text = QStringLiteral("Акт с ID %1 в базе не найден").arg(id);
        qWarning().noquote() << text;
        emit serviceMessage(ServiceMessage::coreModalMessage(text));
        return;
    }
    // Taken by the UTM in this run, its state not written: not posted again.
    if (settleUnstoredAct(id))
        return;
    if (!isWorkAllowed()) {
        processDenyReason();
        return;
    }
    if (m_stopping) {
        qDebug() << "Программа завершает работу, акт не отправлен";
        return;
    }
    if (m_utmController->isBusy()) {
        // Left waiting: the deferred sending of a later session takes it.
        acts.setUtmState(id, UtmStoredItem::NotSent);
        emit serviceMessage(ServiceMessage::coreMessage(
            QStringLiteral("Отправка невозможна в данный момент, акт поставлен в очередь")));
        return;
    }
    const QString date = act.actDate.toString(QStringLiteral("dd.MM.yyyy"));
    m_actsInFlight.insert(id);
    const bool sent = m_utmController->sendAct(act);
    m_actsInFlight.remove(id);
    if (sent) {
        if (storeAcceptedAct(act))
            emit serviceMessage(ServiceMessage::coreModalMessage(
                QStringLiteral("Акт %1 от %2 отправлен в УТМ").arg(act.actNumber, date)));
    } else {
        acts.setUtmState(id, UtmStoredItem::SendFailed);
        emit serviceError(ServiceError::coreError(
            QStringLiteral("Ошибка отправки в УТМ акта %1 от %2").arg(act.actNumber, date)));
    }
}

bool TessarinCore::isSendingWaybill(quint32 id) const
{
    return m_waybillsInFlight.contains(id);
}

bool TessarinCore::isSendingAct(quint32 id) const
{
    return m_actsInFlight.contains(id);
}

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

void TessarinCore::sendActTicketSrvState(TicketItem &ticket, ServerSyncedItem::DocState state)
{
    ticket.status = state;
    resendActTicketSrvState(ticket);
    if (ticket.localId > 0)
        DbActTicketsController().setSrvStateById(quint32(ticket.localId), state);
}

namespace {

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

} // namespace

void TessarinCore::resendActSrvState(ActItem &act)
{
    DocsStompResponse report;
    report.setId(act.id);
    report.setStatus(quint8(act.status));
    report.setLocalGuid(act.localGuid());
    report.setRegId(act.regId);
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

void TessarinCore::cleanUtm()
{
    Settings settings;
    if (!Settings::cleanDocs())
        return;
    DbWaybillsController waybills;
    QList<WaybillItem> expired;
    if (!waybills.loadExpiredUtmUrls(expired))
        return;
    qDebug() << "Очистка УТМ от устаревших документов";

    // A URL is emptied only once the UTM has deleted it; a failed delete
    // (reported by the UTM controller) leaves the row for a later clean-up.
    const auto drop = [this](const QString &url, const QString &what, quint32 id,
                             const std::function<void()> &clear) {
        if (url.isEmpty() || !m_utmController || !m_utmController->deleteItem(url))
            return;
        qDebug().noquote() << what.arg(id) << QStringList{QStringLiteral("URL %1").arg(url)};
        clear();
    };
    DbWaybillTicketsController waybillTickets;
    DbActsController acts;
    DbActTicketsController actTickets;
    for (const WaybillItem &waybill : expired) {
        const quint32 waybillId = quint32(waybill.localId);
        TicketsList tickets;
        waybillTickets.loadTicketUrls(tickets, waybill.localId);
        for (const TicketItem &ticket : tickets) {
            drop(ticket.utmUrl, QStringLiteral("Удален из УТМ тикет на накладную с id %1"),
                 quint32(ticket.localId),
                 [&] { waybillTickets.clearUtmUrl(quint32(ticket.localId)); });
        }
        QList<ActItem> waybillActs;
        acts.loadActUrls(waybillActs, waybill.localId);
        for (const ActItem &act : waybillActs) {
            TicketsList onAct;
            actTickets.loadTicketUrls(onAct, quint32(act.localId));
            for (const TicketItem &ticket : onAct) {
                drop(ticket.utmUrl, QStringLiteral("Удален из УТМ тикет на акт с id %1"),
                     quint32(ticket.localId),
                     [&] { actTickets.clearUtmUrl(quint32(ticket.localId)); });
            }
            drop(act.utmUrl, QStringLiteral("Удален из УТМ акт на накладную с id %1"),
                 quint32(act.localId), [&] { acts.clearUtmUrl(quint32(act.localId)); });
        }
        drop(waybill.utmUrl, QStringLiteral("Удалена из УТМ накладная с id %1"), waybillId,
             [&] { waybills.clearUtmUrl(waybillId); });
        drop(waybill.utmFormbUrl, QStringLiteral("Удалена из УТМ справка Б к накладной с id %1"),
             waybillId, [&] { waybills.clearFormBUrl(waybillId); });
    }
}

int TessarinCore::storeWaybill(const WaybillItem &waybill)
{
    DbWaybillsController waybills;
    if (waybill.localId <= 0) {
        WaybillItem draft = waybill;
        draft.utmState = UtmStoredItem::UtmDraft;
        return waybills.insertWaybill(draft);
    }
    return waybills.saveWaybill(waybill) ? waybill.localId : -1;
}

void TessarinCore::queryNews()
{
    if (m_threadsController)
        emit m_threadsController->queryNews();
}

void TessarinCore::srvSession()
{
    if (m_stopping)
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
    if (DbSettingsController().storeState() == SrvQueue::StoreUploadDue && m_srvQueue)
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

void TessarinCore::reboot()
{
    qDebug() << "Ядро получило команду на перезагрузку";
    SysUtils::reboot();
}

void TessarinCore::shutdown()
{
    qDebug() << "Ядро получило команду на выключение";
    SysUtils::shutdown();
}

void TessarinCore::crFound()
{
    m_serviceState->setCrFound(true);
}

void TessarinCore::stateQueryFromCr()
{
    qDebug() << "Запрос статуса от ККМ";
    if (m_threadsController)
        emit m_threadsController->stateResponseToCr(*m_serviceState);
}

// The handlers of the cheques, the server's documents and lists, the news,
// the EANs and the STOMP channel's state come with their own services.

void TessarinCore::barcodeScanned(const QString &code)
{
    const QString upper = code.toUpper();
    qDebug().noquote() << QStringLiteral("Отсканирован штрихкод %1").arg(upper);
    if (m_threadsController)
        emit m_threadsController->sendBarcode(upper);
}

void TessarinCore::closeBillRequest(const BillItem &bill)
{
    qDebug().noquote() << QStringLiteral("Запрос на закрытие чека №%1").arg(bill.billNumber);
    // A register left waiting asks again: the cheque already waiting or on
    // its way to the UTM is answered once, with that request's verdict.
    // Posted twice, it would be a second sale.
    const QString identity = billIdentity(bill);
    bool known = m_billsInFlight.contains(identity);
    for (const BillItem &waiting : qAsConst(m_pendingBills))
        known = known || billIdentity(waiting) == identity;
    if (known) {
        qWarning().noquote()
            << QStringLiteral("Повторный запрос на закрытие чека №%1 ККМ %2: чек уже ждёт ответа")
                   .arg(bill.billNumber)
                   .arg(bill.crNumber);
        return;
    }
    // The register waits for its answer and must not be refused only because
    // another exchange with the UTM waits in its event loop: the cheque goes
    // as soon as that exchange has ended. Once the program is closing no
    // exchange begins: it is refused at once.
    if (!m_stopping && m_utmController && m_utmController->isBusy()) {
        qDebug() << "Идёт обмен с УТМ, чек ждёт его окончания";
        m_pendingBills.append(bill);
        return;
    }
    answerBill(bill);
}

void TessarinCore::takePendingBills()
{
    // Each cheque's own exchange ends with idle() too: the first caller
    // answers them all, in order of arrival.
    if (m_takingBills)
        return;
    m_takingBills = true;
    while (!m_pendingBills.isEmpty() && m_utmController && !m_utmController->isBusy())
        answerBill(m_pendingBills.takeFirst());
    m_takingBills = false;
}

void TessarinCore::answerBill(const BillItem &bill)
{
    BillItem copy = bill;
    if (m_stopping) {
        qWarning().noquote() << QStringLiteral("Чек №%1 не отправлен: программа завершает работу")
                                    .arg(bill.billNumber);
        if (m_threadsController)
            emit m_threadsController->closeBill(2, copy.url, copy.sign);
        return;
    }
    m_billsInFlight.append(billIdentity(bill));
    const bool sent = isWorkAllowed() && m_utmController && m_utmController->sendBill(copy);
    m_billsInFlight.removeOne(billIdentity(bill));
    if (!sent) {
        processDenyReason();
        if (m_threadsController)
            emit m_threadsController->closeBill(2, copy.url, copy.sign);
        return;
    }
    // The UTM has the cheque: the register closes it and prints the QR code
    // also when storing fails, and hears so before an error waits for the
    // cashier.
    if (m_threadsController)
        emit m_threadsController->closeBill(1, copy.url, copy.sign);
    copy.idClient = Settings::clientId();
    copy.deviceDate = QDateTime::currentDateTime();
    if (storeSignedBill(copy) >= 0)
        return;
    m_serviceState->setWorkRefused(true);
    emit serviceError(
        ServiceError::databaseError(QStringLiteral("Ошибка вставки чека в базу. См. лог .bills \r\n"
                                                   "Дальнейшая работа невозможна.")));
}

qint64 TessarinCore::storeSignedBill(const BillItem &bill)
{
    DbBillsController bills;
    const qint64 id = bills.insertBill(bill);
    // The statements let the cheque be put into the database by hand.
    if (id < 0 && lcBills().isDebugEnabled()) {
        const QStringList statements = bills.insertStatements(bill);
        for (const QString &statement : statements)
            qCDebug(lcBills).noquote() << statement;
    }
    return id;
}

void TessarinCore::incomingBillFromProxy(const QByteArray &request, const QByteArray &response)
{
    qDebug() << "Получен чек от прокси-сервера";
    BillItem bill = BillItem::fromExchange(request, response);
    if (bill.url.isEmpty() || bill.sign.isEmpty()) {
        qWarning() << "Чек не подписан УТМ";
        return;
    }
    bill.idClient = Settings::clientId();
    // The register has its answer from the UTM already; the work gate is
    // not this path's to close.
    const qint64 id = storeSignedBill(bill);
    if (id < 0) {
        const QString text = QStringLiteral("Ошибка вставки чека в БД");
        qWarning().noquote() << text;
        emit serviceError(ServiceError::databaseError(text));
    } else {
        qDebug().noquote() << QStringLiteral("Чек вставлен в БД, присвоен ID %1").arg(id);
    }
}

namespace {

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
    ActItem act = received;
    DocsStompResponse response = localStateResponse(act);
    qDebug().noquote() << QStringLiteral("Акт с id %1 получен с сервера").arg(act.id);

    if (!preprocessAct(act)) {
        const QString text = QStringLiteral("Ошибка предварительной обработки акта");
        qWarning().noquote() << text;
        reportActState(response, ServerSyncedItem::ProcessingFailed, QString(), text);
    } else if (received.status == ServerSyncedItem::Draft) {
        qWarning() << "Загруженный акт является черновиком. Обработка прервана.";
    } else {
        storeServerAct(act, response);
    }

    // Every path asks for the next act: a batch must not wait for the
    // queue's reset because of one act it could not take.
    qDebug() << "Запрос на загрузку следующего акта";
    if (m_srvQueue)
        m_srvQueue->actHandled(QString::number(received.id));
    qDebug().noquote() << QStringLiteral("Завершение обработки акта %1").arg(received.id);
}

bool TessarinCore::preprocessAct(ActItem &act)
{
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
        return actChargeOnLoaded(act);
    case ActItem::FixBarcode:
    case ActItem::UnfixBarcode:
        return actBarcodeLoaded(act);
    default:
        qWarning().noquote() << QStringLiteral("Нет обработчика для акта типа %1").arg(act.type);
        return false;
    }
}

void TessarinCore::storeServerAct(ActItem &act, DocsStompResponse &response)
{
    const bool madeOnServer = act.status == ServerSyncedItem::ServerDocToSend;
    act.utmState = madeOnServer ? UtmStoredItem::NotSent : UtmStoredItem::ProcessedInUtm;

    DbActsController acts;
    const qint64 found = acts.findBySrvId(quint64(act.id));
    if (found > 0) {
        qDebug() << "Акт уже есть в базе";
        response.setLocalId(quint32(found));
        const ActItem stored = acts.loadAct(int(found));
        const bool sendFailed = stored.utmState == UtmStoredItem::SendFailed;
        auto state = ServerSyncedItem::DocState(stored.status);
        if (state == ServerSyncedItem::ReceivedFromServer && sendFailed)
            state = ServerSyncedItem::ProcessingFailed;
        reportActState(response, state, QString(), QString());
        if (sendFailed) {
            qDebug() << "Акт был отправлен в УТМ с ошибкой, ставлю в очередь на повтор";
            acts.setUtmState(quint32(found), UtmStoredItem::NotSent);
        }
        return;
    }

    const int id = acts.insertAct(act);
    if (id <= 0) {
        const QString text = QStringLiteral("Ошибка вставки акта в базу");
        qWarning().noquote() << text;
        reportActState(response, ServerSyncedItem::ProcessingFailed, QString(), text);
        return;
    }
    qDebug().noquote() << QStringLiteral("Акт вставлен в базу, присвоен id %1").arg(id);
    act.localId = id;
    response.setLocalId(quint32(id));
    reportActState(response, ServerSyncedItem::ReceivedFromServer, QString(), QString());

    if (!madeOnServer)
        qDebug() << "Акт не является созданным на сервере, в УТМ не отправляется";
    if (!m_serviceState->isUtmOnline()) {
        qDebug() << "УТМ не на связи, акт поставлен в очередь";
        return;
    }
    if (!madeOnServer || !isWorkAllowed())
        return;
    // Arriving inside another exchange's wait, or while the program closes:
    // the act keeps UTM state 0 and the deferred sending of a later session
    // takes it.
    if (m_utmController->isBusy() || m_stopping) {
        qDebug() << "Идёт обмен с УТМ, акт поставлен в очередь";
        return;
    }

    m_utmTimer->stop();
    qDebug() << "Отправка акта в УТМ...";
    if (isWorkAllowed()) {
        // The send's own result decides: a listing after a good send may
        // fail and leave the controller's error set.
        if (m_utmController->sendAct(act)) {
            qDebug().noquote()
                << QStringLiteral("Акт отправлен в УТМ, присвоен GUID %1").arg(act.guid);
            storeAcceptedAct(act);
            reportActState(response, ServerSyncedItem::ServerDocProcessedInUtm, act.localGuid(),
                           QString());
        } else {
            acts.setUtmState(quint32(id), UtmStoredItem::SendFailed);
            reportActState(response, ServerSyncedItem::ProcessingFailed, QString(), QString());
            qWarning() << "Ошибка отправки акта в УТМ";
        }
    } else {
        processDenyReason();
    }
    restartUtmTimer();
}

bool TessarinCore::actWaybillLoaded(ActItem &act)
{
    qDebug() << "Обработка акта на накладную";
    DbWaybillsController waybills;
    qint64 found = waybills.findBySrvId(quint64(act.docId));
    if (found <= 0 && !act.wbrId.isEmpty())
        found = waybills.findByWbrId(act.wbrId);
    if (found > 0) {
        act.docLocalId = qint32(found);
        return true;
    }
    qWarning().noquote()
        << QStringLiteral("Не могу найти накладную с серверным id %1").arg(act.docId);
    if (act.wbrId.isEmpty())
        return false;
    if (m_utmController->isBusy()) {
        qDebug().noquote() << QStringLiteral(
                                  "Идёт обмен с УТМ, накладная с WBRegId %1 не перезапрошена")
                                  .arg(act.wbrId);
        return false;
    }
    qDebug().noquote() << QStringLiteral("Перезапрашиваю накладную с WBRegId %1").arg(act.wbrId);
    m_utmController->queryResendWaybill(act.wbrId);
    return false;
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
    WaybillItem waybill = received;
    DocsStompResponse response = localStateResponse(waybill);
    qDebug().noquote() << QStringLiteral("Накладная с id %1 получена с сервера").arg(waybill.id);

    if (received.status == ServerSyncedItem::Draft)
        qWarning() << "Загруженная накладная является черновиком. Обработка прервана.";
    else
        storeServerWaybill(waybill, response);

    qDebug() << "Запрос на загрузку следующей накладной";
    if (m_srvQueue)
        m_srvQueue->waybillHandled(QString::number(received.id));
    qDebug().noquote() << QStringLiteral("Завершение обработки накладной %1").arg(received.id);
}

void TessarinCore::storeServerWaybill(WaybillItem &waybill, DocsStompResponse &response)
{
    const bool madeOnServer = waybill.status == ServerSyncedItem::ServerDocToSend;
    waybill.utmState = madeOnServer ? UtmStoredItem::NotSent : UtmStoredItem::ProcessedInUtm;

    DbWaybillsController waybills;
    qint64 found = waybills.findBySrvId(quint64(waybill.id));
    if (found == -1 && !waybill.wbrId.isEmpty())
        found = waybills.findByWbrId(waybill.wbrId);
    if (found > 0) {
        waybill.localId = qint32(found);
        response.setLocalId(quint32(found));
        qDebug() << "Накладная уже есть в базе, обновляю objVersion";
        response.setStatus(quint8(ServerSyncedItem::ProcessedOnServer));
        waybills.setSrvStateByLocalId(response);
        return;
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
        return;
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
        sendWaybillSrvState(waybill, ServerSyncedItem::ProcessingFailed);
        break;
    case UtmStoredItem::NotSent:
        qDebug() << "Отправка невозможна в данный момент, накладная поставлена в очередь";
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
        products.setEanByAlcCode(it.key(), ean);
    }
    if (m_srvQueue)
        m_srvQueue->loadNextEan();
}

void TessarinCore::stompConnected()
{
    m_serviceState->setStompOnline(true);
    if (isWorkAllowed() && m_srvQueue && !m_stopping)
        m_srvQueue->start();
}

void TessarinCore::stompDisconnected()
{
    m_serviceState->setStompOnline(false);
    if (m_srvQueue)
        m_srvQueue->stop();
}
