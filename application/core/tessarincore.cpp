#include "core/tessarincore.h"

#include "common/commonfunctions.h"
#include "controllers/serverthreadscontroller.h"
#include "controllers/srvqueue.h"
#include "controllers/utmcontroller.h"
#include "core/coreintervals.h"
#include "db/dbclientscontroller.h"
#include "db/dbconnector.h"
#include "db/dbutils.h"
#include "proxylib/proxyconfig.h"
#include "settings/settings.h"
#include "version/versioninfo.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <climits>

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

} // namespace

TessarinCore::TessarinCore(QObject *parent)
    : QObject(parent)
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
    DbConnector connector;
    connector.close();
}

UtmController *TessarinCore::utmController() const
{
    return m_utmController;
}

ServiceState *TessarinCore::serviceState() const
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

void TessarinCore::initThreadsController()
{
    // The threads controller is wired and started here once its workers
    // exist.
}

void TessarinCore::initStomp()
{
    // The STOMP document handler is made here, through the threads
    // controller's factory, once it exists.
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
    m_utmTimer->start();
}

// The sessions and the handlers of what the controllers and workers report
// are filled in with the services they drive.

void TessarinCore::queryNews() { }

void TessarinCore::srvSession() { }

void TessarinCore::utmSession() { }

void TessarinCore::internalServiceError(const ServiceError &error)
{
    Q_UNUSED(error)
}

void TessarinCore::internalUtmRequestDone() { }

void TessarinCore::storeLoaded(StoreItem::StoreKind kind)
{
    Q_UNUSED(kind)
}

void TessarinCore::resendActSrvState(ActItem &act)
{
    Q_UNUSED(act)
}

void TessarinCore::resendWaybillSrvState(WaybillItem &waybill)
{
    Q_UNUSED(waybill)
}

void TessarinCore::sendStoreFmarks(const FMarksItem &fmarks)
{
    Q_UNUSED(fmarks)
}

void TessarinCore::sendPersons(const QVariantList &persons)
{
    Q_UNUSED(persons)
}
