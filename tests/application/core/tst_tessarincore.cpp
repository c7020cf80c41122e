#include "common/commonfunctions.h"
#include "controllers/utmcontroller.h"
#include "core/coreintervals.h"
#include "core/tessarincore.h"
#include "db/dbclientscontroller.h"
#include "db/dbconnector.h"
#include "db/dbinitializer.h"
#include "db/dbsettingscontroller.h"
#include "db/dbutils.h"
#include "fixtures/corerig.h"
#include "fixtures/dbtesthome.h"
#include "fixtures/deniedread.h"
#include "proxylib/proxyconfig.h"
#include "settings/settings.h"
#include "worker/abstractworkercontroller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QByteArray WaybillDocument
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<ns:Documents xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\">"
      "<ns:Document><ns:WayBill_v3/></ns:Document></ns:Documents>";

QTimer *timerOf(TessarinCore *core, const char *name)
{
    return core->findChild<QTimer *>(QString::fromLatin1(name));
}

int clientRows()
{
    QSqlQuery query(DbConnector().database());
    if (!query.exec(QStringLiteral("select count(*) from clients")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// What a database holds besides its rows: its schema, the settings of the
// file, the schema version and the rights on the file and its folder.
QStringList describeDatabase()
{
    QStringList facts;
    QSqlQuery query(DbConnector().database());
    if (!query.exec(QStringLiteral(
            "select type, name, tbl_name, sql from sqlite_master order by type, name")))
        return {query.lastError().text()};
    while (query.next()) {
        facts << QStringList{query.value(0).toString(), query.value(1).toString(),
                             query.value(2).toString(), query.value(3).toString()}
                     .join(QLatin1Char('|'));
    }
    for (const char *pragma :
         {"journal_mode", "page_size", "auto_vacuum", "encoding", "user_version", "application_id"}) {
        QSqlQuery value(DbConnector().database());
        value.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma)));
        facts << QStringLiteral("%1=%2").arg(QLatin1String(pragma),
                                              value.next() ? value.value(0).toString()
                                                           : QStringLiteral("?"));
    }
    facts << QStringLiteral("metadata %1").arg(DbSettingsController().metadataVersion());
    facts << QStringLiteral("file %1")
                 .arg(int(QFileInfo(DbConnector::databasePath()).permissions()), 0, 16);
    facts << QStringLiteral("folder %1")
                 .arg(int(QFileInfo(DbConnector::databaseDir()).permissions()), 0, 16);
    return facts;
}

} // namespace

class TestTessarinCore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startWritesItsStepsInOrder();
    void constructingStartsNothing();
    void brokenDatabaseStillEndsTheStart_data();
    void brokenDatabaseStillEndsTheStart();
    void refusingUtmStillEndsTheStart();
    void newerDatabaseIsUsedAndToldOnce();
    void workFoldersAreOwnerAndGroupOnly();
    void folderThatCannotBeMadeIsLogged();
    void intervalsAreReadOnce();
    void sameClientAtEveryStart_data();
    void sameClientAtEveryStart();
    void clientLookUpFailingEndsTheStart();
    void rowsOfAnEarlierVersionLeaveNoPairTwice_data();
    void rowsOfAnEarlierVersionLeaveNoPairTwice();
    void destructionClosesTheDatabase();
    void seededDatabaseIsTheStartsOwn();
    void seedingLeavesWhatIsAtThePath_data();
    void seedingLeavesWhatIsAtThePath();

private:
    std::unique_ptr<CoreRig> m_rig;
};

void TestTessarinCore::init()
{
    m_rig.reset(new CoreRig);
    QVERIFY(m_rig->isValid());
}

void TestTessarinCore::cleanup()
{
    m_rig.reset();
    DbInitializer::setScriptFolder(QString());
}

void TestTessarinCore::startWritesItsStepsInOrder()
{
    TessarinCore *core = m_rig->makeCore();
    core->init();

    // Each record of the start, by its first line, in the order written.
    const QStringList expected{
        QStringLiteral("Начало инициализации ядра"),
        QStringLiteral("Тессарин ЕГАИС 0.6.4 BUILD "),
        QStringLiteral("Инициализация БД"),
        QStringLiteral("Инициализация структуры каталогов"),
        QStringLiteral("Инициализация контроллера УТМ"),
        QStringLiteral("Инициализация таймера сеансов связи с сервером"),
        QStringLiteral("Инициализация таймера сеансов связи с УТМ"),
        QStringLiteral("Интервал поллинга УТМ установлен в 120000 мс"),
        QStringLiteral("Инициализация прокси-сервера"),
        QStringLiteral("Инициализация ядра завершена"),
        QStringLiteral("Инициализация контроллера потоков"),
        QStringLiteral("Запуск потоков..."),
        QStringLiteral("Контроллер потоков запущен"),
        QStringLiteral("Инициализация STOMP"),
        QStringLiteral("Инициализация таймера новостей"),
    };
    const QStringList messages = m_rig->log().messages();
    int at = -1;
    for (const QString &record : expected) {
        int found = -1;
        for (int i = at + 1; i < messages.size() && found < 0; ++i) {
            if (messages.at(i).startsWith(record))
                found = i;
        }
        QVERIFY2(found > at, qPrintable(record));
        at = found;
    }

    const auto recordOf = [&](const QString &start) {
        for (const QString &message : messages) {
            if (message.startsWith(start))
                return message.split(QLatin1Char('\n'));
        }
        return QStringList();
    };
    const QStringList version = recordOf(expected.at(1));
    QCOMPARE(version.size(), 2);
    QCOMPARE(version.at(1).trimmed(), QStringLiteral("Версия метаданных 26"));
    QStringList proxy = recordOf(QStringLiteral("Инициализация прокси-сервера"));
    for (QString &line : proxy)
        line = line.trimmed();
    const QString utm = QStringLiteral("Переадресация на УТМ: %1:%2")
                            .arg(Settings::utmHost(), Settings::utmPort());
    QCOMPARE(
        proxy,
        (QStringList{QStringLiteral("Инициализация прокси-сервера"),
                     QStringLiteral("Сервер включен: нет"), QStringLiteral("Слушает порт: 8088"),
                     utm, QStringLiteral("Таймаут 30000 мсек. Кэширование включено"),
                     QStringLiteral("TTL объектов в кэше 43200")}));
    // The proxy takes the same values, and its target is the configured UTM.
    const ProxyConfig proxyConfig = ProxyConfig::current();
    QCOMPARE(proxyConfig.listenPort, QStringLiteral("8088"));
    QCOMPARE(proxyConfig.utmHost, Settings::utmHost());
    QCOMPARE(proxyConfig.utmPort, Settings::utmPort());
    QCOMPARE(proxyConfig.connectionLifeMs, 30000);
    // A register's cheque at the stop is waited for as the core's own is,
    // within the worker threads' stop time-out.
    QCOMPARE(proxyConfig.chequeStopWaitMs,
             qMin(int(Settings::connectionTimeout()),
                  AbstractWorkerController::DefaultStopTimeoutMs - 1000));
    QCOMPARE(proxyConfig.cacheFolder, m_rig->home().filePath(QStringLiteral("proxycache")));

    QCOMPARE(m_rig->spies().authDone->count(), 1);
    QCOMPARE(m_rig->spies().authDone->at(0).at(0).toBool(), true);
    QCOMPARE(m_rig->spies().dbUpdateError->count(), 0);
    QVERIFY(Settings::clientId() >= 0);
    QVERIFY(m_rig->dialogs().count() == 0);
}

void TestTessarinCore::constructingStartsNothing()
{
    TessarinCore *core = m_rig->makeCore();
    QVERIFY(core->utmController());
    QVERIFY(core->serviceState());
    QVERIFY(core->news().isEmpty());
    for (const char *name : {"statesTimer", "utmTimer", "newsTimer"}) {
        QVERIFY2(timerOf(core, name), name);
        QVERIFY2(!timerOf(core, name)->isActive(), name);
    }
    QVERIFY(!QFile::exists(DbConnector::databasePath()));
    QCOMPARE(m_rig->utm().requestCount(), 0);
}

void TestTessarinCore::brokenDatabaseStillEndsTheStart_data()
{
    QTest::addColumn<bool>("brokenScript");

    QTest::newRow("upgrade script fails") << true;
    QTest::newRow("file is no database") << false;
}

void TestTessarinCore::brokenDatabaseStillEndsTheStart()
{
    QFETCH(bool, brokenScript);

    QTemporaryDir scripts;
    if (brokenScript) {
        QVERIFY(DbTestHome::copyScripts(scripts.path()));
        QFile script(QDir(scripts.path()).filePath(QStringLiteral("md_12.sql")));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("CREATE TABLE;;\n");
        script.close();
        DbInitializer::setScriptFolder(scripts.path());
    } else {
        QVERIFY(ensurePath(DbConnector::databaseDir(), PermCreatedFolder));
        QFile file(DbConnector::databasePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    const QString document
        = m_rig->utm().addIncoming(QStringLiteral("WayBill_v3"), WaybillDocument);

    TessarinCore *core = m_rig->makeCore();
    QSignalSpy order(core, &TessarinCore::dbUpdateError);
    bool authAfterError = false;
    connect(core, &TessarinCore::authDone, this, [&] { authAfterError = order.count() == 1; });
    core->init();

    QCOMPARE(m_rig->spies().dbUpdateError->count(), 1);
    QCOMPARE(m_rig->spies().authDone->count(), 1);
    QVERIFY(m_rig->spies().authDone->at(0).at(0).toBool());
    QVERIFY(authAfterError);
    // Nothing can be stored: nothing may leave the UTM.
    QVERIFY(m_rig->utm().hasDocument(document));
    QCOMPARE(Settings::clientId(), qint16(-1));
    // The rest of the start ran.
    QVERIFY(timerOf(core, "utmTimer")->isActive());
    QVERIFY(timerOf(core, "newsTimer")->isActive());
}

// A database of a newer program is used as it is; the user hears of it once.
void TestTessarinCore::newerDatabaseIsUsedAndToldOnce()
{
    QVERIFY(DbTestHome::buildSchema(26));
    QVERIFY(DbSettingsController().setMetadataVersion(40));
    TessarinCore *core = m_rig->makeCore();
    core->init();
    QMetaObject::invokeMethod(core, "utmSession");

    QCOMPARE(m_rig->spies().dbUpdateError->count(), 0);
    QCOMPARE(DbSettingsController().metadataVersion(), qint16(40));
    QStringList told;
    for (const QList<QVariant> &args : *m_rig->spies().serviceMessage) {
        const ServiceMessage message = args.at(0).value<ServiceMessage>();
        if (message.isModal)
            told << message.message;
    }
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("более новой версией программы")),
             qPrintable(told.first()));
    int warned = 0;
    for (const QString &line : m_rig->log().warnings())
        warned += line.contains(QStringLiteral("более новой версией программы")) ? 1 : 0;
    QCOMPARE(warned, 1);
}

void TestTessarinCore::refusingUtmStillEndsTheStart()
{
    m_rig->utm().setRefusing(true);
    TessarinCore *core = m_rig->makeCore();
    core->init();

    QCOMPARE(m_rig->spies().authDone->count(), 1);
    QVERIFY(m_rig->spies().authDone->at(0).at(0).toBool());
    QCOMPARE(m_rig->spies().dbUpdateError->count(), 0);
}

void TestTessarinCore::workFoldersAreOwnerAndGroupOnly()
{
    m_rig->makeCore()->init();

    const QFileDevice::Permissions expected = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup;
    const QFileDevice::Permissions others
        = QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const char *folder : {"logs/utm/in", "logs/utm/out", "proxycache"}) {
        const QFileInfo info(m_rig->home().filePath(QString::fromLatin1(folder)));
        QVERIFY2(info.isDir(), folder);
        QVERIFY2((info.permissions() & expected) == expected, folder);
        QVERIFY2(!(info.permissions() & others), folder);
    }
}

void TestTessarinCore::folderThatCannotBeMadeIsLogged()
{
    QFile blocker(m_rig->home().filePath(QStringLiteral("proxycache")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    m_rig->makeCore()->init();

    QVERIFY(m_rig->log().warnings().contains(
        QStringLiteral("Не удалось создать каталог %1").arg(blocker.fileName())));
    QCOMPARE(m_rig->spies().authDone->count(), 1);
    QVERIFY(QFileInfo(m_rig->home().filePath(QStringLiteral("logs/utm/out"))).isDir());
}

void TestTessarinCore::intervalsAreReadOnce()
{
    m_rig->setIniValue(QStringLiteral("transport/state_timeout"), 50000);
    m_rig->setIniValue(QStringLiteral("network/utm_polling_interval"), 70000);
    CoreIntervals::newsMs = 90000;
    TessarinCore *core = m_rig->makeCore();
    core->init();

    m_rig->setIniValue(QStringLiteral("transport/state_timeout"), 1000);
    m_rig->setIniValue(QStringLiteral("network/utm_polling_interval"), 2000);
    CoreIntervals::newsMs = 3000;
    {
        Settings reload;
        QCOMPARE(Settings::stateTimeout(), 1000);
    }
    QTest::qWait(10);

    QCOMPARE(timerOf(core, "statesTimer")->interval(), 50000);
    QCOMPARE(timerOf(core, "utmTimer")->interval(), 70000);
    QCOMPARE(timerOf(core, "newsTimer")->interval(), 90000);
    for (const char *name : {"statesTimer", "utmTimer", "newsTimer"}) {
        QVERIFY2(timerOf(core, name)->isActive(), name);
        QVERIFY2(!timerOf(core, name)->isSingleShot(), name);
    }
}

void TestTessarinCore::sameClientAtEveryStart_data()
{
    QTest::addColumn<QString>("fsrarId");

    QTest::newRow("FSRAR ID set") << QString::fromLatin1(CoreRig::FsrarId);
    QTest::newRow("FSRAR ID empty") << QString();
}

void TestTessarinCore::sameClientAtEveryStart()
{
    QFETCH(QString, fsrarId);
    m_rig->setIniValue(QStringLiteral("requisites/fsrar_id"), fsrarId);

    m_rig->makeCore()->init();
    const qint16 first = Settings::clientId();
    QVERIFY(first >= 0);
    m_rig->destroyCore();

    Settings::setClientId(-1);
    m_rig->makeCore()->init();
    QCOMPARE(Settings::clientId(), first);
    QCOMPARE(clientRows(), 1);

    // The settings form writes a new FSRAR ID into the current client's row
    // and into the settings file.
    const QString changed = QStringLiteral("030000999999");
    {
        DbClientsController clients;
        ClientItem client = clients.loadClient(Settings::clientId());
        QCOMPARE(client.id, first);
        client.fsrarId = changed;
        QVERIFY(clients.updateClient(client));
    }
    m_rig->setIniValue(QStringLiteral("requisites/fsrar_id"), changed);
    m_rig->destroyCore();

    Settings::setClientId(-1);
    m_rig->makeCore()->init();
    QCOMPARE(Settings::clientId(), first);
    QCOMPARE(clientRows(), 1);
}

// The start cannot tell which client row is its own: it stores nothing in
// a row of its own making (the documents of the run would belong to no later
// start) and ends as on a database it cannot use.
void TestTessarinCore::clientLookUpFailingEndsTheStart()
{
    m_rig->makeCore()->init();
    const qint16 first = Settings::clientId();
    QVERIFY(first >= 0);
    m_rig->destroyCore();

    {
        DeniedRead denied(QStringLiteral("clients"), QStringLiteral("name"));
        QVERIFY(denied.isValid());
        Settings::setClientId(-1);
        m_rig->makeCore()->init();
        QCOMPARE(denied.denials(), 1);
    }
    QCOMPARE(m_rig->spies().dbUpdateError->count(), 1);
    QVERIFY2(DbUtils::startError().startsWith(QStringLiteral("Текущий клиент не выбран")),
             qPrintable(DbUtils::startError()));
    QCOMPARE(Settings::clientId(), qint16(-1));
    QCOMPARE(clientRows(), 1);
    m_rig->destroyCore();

    m_rig->makeCore()->init();
    QCOMPARE(m_rig->spies().dbUpdateError->count(), 0);
    QCOMPARE(Settings::clientId(), first);
    QCOMPARE(clientRows(), 1);
}

void TestTessarinCore::rowsOfAnEarlierVersionLeaveNoPairTwice_data()
{
    // The FSRAR ID of the row an earlier version made beside the first
    // one, and the one the settings hold at the start after the upgrade.
    QTest::addColumn<QString>("earlier");
    QTest::addColumn<QString>("fsrarId");

    QTest::newRow("a start without the ID made a row, started without it again")
        << QString() << QString();
    QTest::newRow("another ID made a row, started with it again")
        << QStringLiteral("030000999999") << QStringLiteral("030000999999");
    QTest::newRow("a start without the ID made a row, the ID typed back")
        << QString() << QString::fromLatin1(CoreRig::FsrarId);
}

// A database an earlier version used: a row of the program's name for each
// FSRAR ID a start brought. Whichever FSRAR ID the upgraded program starts
// with, no two rows hold one name and FSRAR ID, and the documents of every
// row stay the shop's.
void TestTessarinCore::rowsOfAnEarlierVersionLeaveNoPairTwice()
{
    QFETCH(QString, earlier);
    QFETCH(QString, fsrarId);
    m_rig->makeCore()->init();
    const qint16 first = Settings::clientId();
    QVERIFY(first >= 0);
    {
        QSqlQuery query(DbConnector().database());
        query.prepare(QStringLiteral("insert into clients(name, fsrar_id, workdir_path) "
                                     "values(:name, :fsrar_id, '')"));
        query.bindValue(QStringLiteral(":name"), QStringLiteral("Тессарин ЕГАИС"));
        query.bindValue(QStringLiteral(":fsrar_id"), earlier.isNull() ? QString("") : earlier);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    }
    m_rig->destroyCore();
    QCOMPARE(clientRows(), 2);

    m_rig->setIniValue(QStringLiteral("requisites/fsrar_id"), fsrarId);
    Settings::setClientId(-1);
    m_rig->makeCore()->init();
    QCOMPARE(Settings::clientId(), first);
    QSqlQuery query(DbConnector().database());
    QVERIFY(query.exec(QStringLiteral("select name || ' / ' || ifnull(fsrar_id, '') from clients "
                                      "group by name, ifnull(fsrar_id, '') having count(*) > 1")));
    QStringList twice;
    while (query.next())
        twice << query.value(0).toString();
    QVERIFY2(twice.isEmpty(), qPrintable(twice.join(QLatin1String("; "))));
}

void TestTessarinCore::destructionClosesTheDatabase()
{
    m_rig->makeCore()->init();
    QVERIFY(QSqlDatabase::database(DbConnector::connectionName(), false).isOpen());

    m_rig->destroyCore();

    QVERIFY(!QSqlDatabase::database(DbConnector::connectionName(), false).isOpen());
}

// A core that a rig starts finds the database the program's own start makes
// in an empty folder, not a likeness of it.
void TestTessarinCore::seededDatabaseIsTheStartsOwn()
{
    m_rig->makeCore()->init();
    QCOMPARE(m_rig->spies().dbUpdateError->count(), 0);
    const QStringList made = describeDatabase();
    QVERIFY(made.size() > 10);

    m_rig.reset();
    m_rig.reset(new CoreRig);
    QVERIFY(m_rig->isValid());
    QVERIFY(!QFileInfo::exists(DbConnector::databasePath()));
    m_rig->startCore();
    QCOMPARE(m_rig->spies().dbUpdateError->count(), 0);
    QCOMPARE(describeDatabase(), made);
}

void TestTessarinCore::seedingLeavesWhatIsAtThePath_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a damaged file") << "file";
    QTest::newRow("a link to nowhere") << "link";
    QTest::newRow("the test's own scripts") << "scripts";
}

// Whatever a test put at the database's path, or scripts of its own, is
// left to the program's start: the seeding copies nothing then.
void TestTessarinCore::seedingLeavesWhatIsAtThePath()
{
    QFETCH(QString, what);
    const QString path = DbConnector::databasePath();
    QVERIFY(QDir().mkpath(DbConnector::databaseDir()));
    const QByteArray damaged(4096, 'x');
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString nowhere = elsewhere.filePath(QStringLiteral("nowhere.nlv"));
    if (what == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (what == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(damaged), qint64(damaged.size()));
    } else if (what == QLatin1String("link")) {
        QVERIFY(QFile::link(nowhere, path));
    } else {
        DbInitializer::setScriptFolder(elsewhere.path());
    }

    m_rig->seedDatabase();

    if (what == QLatin1String("folder")) {
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(QDir(path).isEmpty());
    } else if (what == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == damaged);
    } else if (what == QLatin1String("link")) {
        QVERIFY(QFileInfo(path).isSymLink());
        QVERIFY(!QFileInfo::exists(nowhere));
    } else {
        QVERIFY(!QFileInfo::exists(path));
    }
}

QTEST_MAIN(TestTessarinCore)
#include "tst_tessarincore.moc"
