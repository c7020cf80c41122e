// TessarinCore: building, start-up with the links to the controllers and
// workers, and the stop. Each other road has a tessarincore_*.cpp of its own.

#include "core/tessarincore.h"

#include "common/commonfunctions.h"
#include "controllers/serverthreadscontroller.h"
#include "controllers/srvqueue.h"
#include "controllers/utmcontroller.h"
#include "core/coreintervals.h"
#include "db/dbclientscontroller.h"
#include "db/dbconnector.h"
#include "db/dbstopyield.h"
#include "db/dbutils.h"
#include "proxylib/proxyconfig.h"
#include "settings/settings.h"
#include "sys/runend.h"
#include "transport/docsstomphandler.h"
#include "transport/stompfactory.h"
#include "transport/utmtransport.h"
#include "version/versioninfo.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>

#include <climits>
#include <functional>
#include <utility>

namespace {

const char ProgramName[] = "Тессарин ЕГАИС";

// The one client row of this workstation, found by this name at every start
// whatever FSRAR ID the settings hold (DbClientsController::workstationClient).
const char ClientName[] = "Тессарин ЕГАИС";

QString yesNo(bool value)
{
    return value ? QStringLiteral("да") : QStringLiteral("нет");
}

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
    // A run of its own: the stop of one before it is over.
    DbStopYield::stopBegins(false);
    m_statesTimer->setObjectName(QStringLiteral("statesTimer"));
    m_utmTimer->setObjectName(QStringLiteral("utmTimer"));
    m_newsTimer->setObjectName(QStringLiteral("newsTimer"));
}

TessarinCore::~TessarinCore()
{
    // The program's roads stop the core before (stop()); a core destroyed
    // otherwise is cut off here, and its threads controller waits for the
    // workers without running the event loop.
    detachForStop();
    delete m_threadsController;
    // The last chance for what the UTM answered; what is left stays in the
    // log. The windows that hear of the core are gone by now.
    const QSignalBlocker quiet(this);
    storeOwedWrites();
    logOwedWrites();
    DbConnector::closeThreadConnection();
}

void TessarinCore::stop()
{
    if (m_stopped)
        return;
    detachForStop();
    // A cheque with the UTM gets its verdict and its insert within the
    // exchange's time-out, also when the exchange's event loop lies below
    // this stop (the session manager's request, which the system may follow
    // by the process's end as soon as it returns).
    while (!m_billsInFlight.isEmpty() && UtmTransport::isRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Waiting for the workers' threads runs the event loop: what reaches
    // the core meanwhile was cut off above, and the core is whole. A stop
    // asked for again meanwhile (the session manager's request, which must
    // not return before the stop has run) waits for them as well.
    if (m_threadsController)
        m_threadsController->stop();
    if (std::exchange(m_stopped, true))
        return;
    qDebug() << "Ядро остановлено";
}

void TessarinCore::detachForStop()
{
    beginStop();
    // Nothing of the workers (a register's cheque, a server's document or
    // command result) may reach the core now, where it could not be
    // finished.
    if (m_threadsController) {
        disconnect(m_threadsController, nullptr, this, nullptr);
        // Except a cheque the UTM signed already (a register's own exchange
        // or the proxy's): it needs only its insert, and the database is
        // open until the end.
        connect(m_threadsController, &ServerThreadsController::billFromProxy, this,
                &TessarinCore::incomingBillFromProxy, Qt::UniqueConnection);
    }
    if (m_stompHandler)
        disconnect(m_stompHandler, nullptr, this, nullptr);
    if (m_utmController)
        disconnect(m_utmController, nullptr, this, nullptr);
    // Cheques that still waited for the UTM are refused while their
    // registers' worker still runs to hear it; none of them reached the UTM.
    // The register's transport hears first that no cheque reaches the core
    // any more: one that waits there for such an answer is refused, not
    // handed on.
    if (m_threadsController)
        emit m_threadsController->stopCheques();
    while (!m_pendingBills.isEmpty())
        answerBill(m_pendingBills.takeFirst());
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
    // The steps that turn the event loop (the database's notice, the wait
    // for the workers left from before, the first UTM session) may begin the
    // stop: the database could not be opened, or the window was closed or
    // the session ended meanwhile. From then on nothing more starts, no
    // timer, worker or exchange that the stop would have to overtake.
    const std::pair<const char *, std::function<void()>> steps[] = {
        {"БД",
         [this] {
             initDb();
             tellChequesLeftUnanswered();
         }},
        {"структура каталогов", [this] { initFilesystem(); }},
        {"контроллер УТМ", [this] { initUtmController(); }},
        {"таймер сеансов связи с сервером", [this] { initStatesTimer(); }},
        {"таймер сеансов связи с УТМ", [this] { initUtmTimer(); }},
        {"прокси-сервер",
         [this] {
             initProxy();
             qDebug() << "Инициализация ядра завершена";
         }},
        {"контроллер потоков", [this] { initThreadsController(); }},
        {"STOMP", [this] { initStomp(); }},
        {"таймер новостей", [this] { initNewsTimer(); }},
        {"запрос последних документов сервера",
         [this] { emit m_threadsController->queryLastIds(); }},
        {"обмен с УТМ", [this] { startUtm(); }},
        {"окончание запуска", [this] { emit authDone(true); }},
    };
    for (const auto &step : steps) {
        if (startGoesOn(QString::fromUtf8(step.first)))
            step.second();
    }
}

bool TessarinCore::startGoesOn(const QString &step)
{
    if (!isStopping())
        return true;
    qInfo().noquote()
        << QStringLiteral("Запуск ядра: шаг \"%1\" пропущен, программа завершает работу").arg(step);
    return false;
}

void TessarinCore::initDb()
{
    qDebug() << "Инициализация БД";
    if (!DbUtils::startDb()) {
        emit dbUpdateError();
        return;
    }
    // Without its client, what the run stored would belong to no start.
    if (!initClient()) {
        emit dbUpdateError();
        return;
    }
    if (!DbUtils::startNotice().isEmpty())
        emit serviceMessage(ServiceMessage::databaseModalMessage(DbUtils::startNotice()));
}

bool TessarinCore::initClient()
{
    Settings settings;
    const ClientItem client(QString::fromUtf8(ClientName), Settings::fsrarId(), QString());
    QString error;
    const qint16 id = DbClientsController().workstationClient(client, &error);
    Settings::setClientId(id);
    if (id >= 0)
        return true;
    DbUtils::refuseStart(QStringLiteral("Текущий клиент не выбран в базе данных %1: %2")
                             .arg(DbConnector::databasePath(), error));
    return false;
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
    disconnect(utm, &UtmController::inboxForgotten, this, &TessarinCore::forgetInboxListing);
    connect(utm, &UtmController::inboxForgotten, this, &TessarinCore::forgetInboxListing);
    // Direct: the waiting cheques go as soon as the exchange that kept them
    // waiting has ended, before the next one of a session begins (the
    // controller keeps that exchange's error state for its caller).
    disconnect(utm, &UtmController::idle, this, &TessarinCore::takePendingBills);
    connect(utm, &UtmController::idle, this, &TessarinCore::takePendingBills);
    disconnect(utm, &UtmController::turn, this, &TessarinCore::takePendingBills);
    connect(utm, &UtmController::turn, this, &TessarinCore::takePendingBills);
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
    // A register's cheque under way at the stop gets the time the core's
    // own gets from the UTM, within the threads' stop time-out.
    qint64 chequeWait = Settings::connectionTimeout();
    if (m_threadsController)
        chequeWait = qMin<qint64>(chequeWait, m_threadsController->stopTimeout() - 1000);
    config.chequeStopWaitMs = int(qMax<qint64>(0, qMin<qint64>(chequeWait, INT_MAX)));
    ProxyConfig::set(config);
}

void TessarinCore::initThreadsController()
{
    qDebug() << "Инициализация контроллера потоков";
    ServerThreadsController *threads = m_threadsController;
    if (!threads)
        return;
    // No thread exists yet, but the wait turns the event loop once.
    threads->stop();
    if (!startGoesOn(QStringLiteral("запуск потоков")))
        return;

    using Stc = ServerThreadsController;
    SrvQueue *queue = m_srvQueue;
    relink(threads, &Stc::closeBillRequest, this, &TessarinCore::closeBillRequest);
    relink(threads, &Stc::closeBillLeft, this, &TessarinCore::closeBillLeft);
    relink(threads, &Stc::barcodeScanned, this, &TessarinCore::barcodeScanned);
    relink(threads, &Stc::serviceError, this, &TessarinCore::internalServiceError);
    relink(threads, &Stc::crFound, this, &TessarinCore::crFound);
    relink(threads, &Stc::termParamsLoaded, this, &TessarinCore::termParamsLoaded);
    relink(threads, &Stc::lastIdsLoaded, this, &TessarinCore::lastIdsLoaded);
    relink(threads, &Stc::actsListLoaded, this, &TessarinCore::actsListLoaded);
    relink(threads, &Stc::serviceMessage, this, &TessarinCore::serviceMessage);
    relink(threads, &Stc::chequeNotice, this, &TessarinCore::keepChequeNotice);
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
    // The stop may begin while the session waits for the UTM.
    if (!startGoesOn(QStringLiteral("адреса отправленных актов")))
        return;
    restartUtmTimer();
    m_utmController->assignActUrls();
    qDebug() << "Обмен с УТМ запущен";
}

void TessarinCore::beginStop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    // A write waiting for another program's lock gives way from now on, as
    // at the system's signals, whichever road the stop came by.
    DbStopYield::stopBegins(true);
    m_statesTimer->stop();
    m_utmTimer->stop();
    m_newsTimer->stop();
    // The exchange in flight ends within its own time-out and is judged by
    // the UTM's answer; none begins after it.
    if (m_utmController)
        m_utmController->beginStop();
    // No upload is handed to a transport that is about to stop, and no
    // state of the stock upload is stored again.
    if (m_srvQueue)
        m_srvQueue->beginStop();
    // A command run from now on would find its UTM step refused, or be cut
    // off by the STOMP thread's stop before its answer: it is not run, and
    // the server sends it again. The verdicts on documents are still taken.
    if (m_stompHandler)
        m_stompHandler->refuseCommands();
    qDebug() << "Таймеры ядра остановлены";
}

bool TessarinCore::isStopping() const
{
    // The signal's mark is set while a write may hold the main thread
    // (waiting for another program's lock): what follows that write begins
    // nothing before the stop itself has run.
    return m_stopping || RunEnd::isMarked();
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
