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

#include <sys/stat.h>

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
    void seededStartIsTheStartsOwn_data();
    void seededStartIsTheStartsOwn();
    void seedingLeavesWhatIsAtThePath_data();
    void seedingLeavesWhatIsAtThePath();
    void templateOutlivesARigBuiltInAnother();
    void secondStartFindsTheFirstsRows();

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

namespace {

// What SQLite leaves beside a database of another program mid-write: its log
// of writes (a database in write-ahead mode) or its rollback journal.
QByteArray leftBesideAForeignDatabase(const QString &folder, bool wal)
{
    const QString name = QStringLiteral("foreign");
    const QString file = folder + QStringLiteral("/foreign.db");
    QByteArray left;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(wal ? QStringLiteral("PRAGMA journal_mode = WAL")
                           : QStringLiteral("PRAGMA journal_mode = DELETE"));
            query.exec(QStringLiteral("create table foreign_rows (x)"));
            query.exec(QStringLiteral("insert into foreign_rows values (1)"));
            if (!wal) {
                query.exec(QStringLiteral("begin"));
                query.exec(QStringLiteral("update foreign_rows set x = 2"));
            }
            QFile log(file + (wal ? QStringLiteral("-wal") : QStringLiteral("-journal")));
            if (log.open(QIODevice::ReadOnly))
                left = log.readAll();
            if (!wal)
                query.exec(QStringLiteral("rollback"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return left;
}

} // namespace

void TestTessarinCore::seededStartIsTheStartsOwn_data()
{
    QTest::addColumn<QString>("beside");
    QTest::addColumn<int>("umask");
    QTest::newRow("an empty folder") << QString() << -1;
    QTest::newRow("another umask") << QString() << 027;
    QTest::newRow("a log of writes without its database") << QStringLiteral("-wal") << -1;
    QTest::newRow("a journal without its database") << QStringLiteral("-journal") << -1;
}

// A core that a rig starts finds what the program's own start makes at the
// path, not a likeness of it: the schema, the file's settings and rights
// (under the umask of the start), and what it does with a log of writes or
// a journal that another program's database left there.
void TestTessarinCore::seededStartIsTheStartsOwn()
{
    QFETCH(QString, beside);
    QFETCH(int, umask);
    // The template is made first, under the test program's own umask.
    m_rig->startCore();
    QCOMPARE(m_rig->spies().dbUpdateError->count(), 0);
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    QByteArray left;
    if (!beside.isEmpty()) {
        left = leftBesideAForeignDatabase(elsewhere.path(), beside == QLatin1String("-wal"));
        QVERIFY(!left.isEmpty());
    }
    struct Umask
    {
        explicit Umask(int mask) : previous(mask < 0 ? -1 : int(::umask(mode_t(mask)))) {}
        ~Umask()
        {
            if (previous >= 0)
                ::umask(mode_t(previous));
        }
        const int previous;
    } underUmask(umask);

    QStringList found[2];
    int errors[2] = {0, 0};
    for (int seeded = 0; seeded < 2; ++seeded) {
        m_rig.reset();
        m_rig.reset(new CoreRig);
        QVERIFY(m_rig->isValid());
        QVERIFY(!QFileInfo::exists(DbConnector::databasePath()));
        if (!left.isEmpty()) {
            QVERIFY(QDir().mkpath(DbConnector::databaseDir()));
            QFile log(DbConnector::databasePath() + beside);
            QVERIFY(log.open(QIODevice::WriteOnly));
            QCOMPARE(log.write(left), qint64(left.size()));
        }
        if (seeded)
            m_rig->startCore();
        else
            m_rig->makeCore()->init();
        errors[seeded] = m_rig->spies().dbUpdateError->count();
        found[seeded] = describeDatabase();
        // A start that makes its database says so; a seeded one finds it,
        // unless something was left at the path.
        const bool made = m_rig->log().messages().contains(
            QStringLiteral("БД не найдена, создание новой"));
        QCOMPARE(made, !seeded || !left.isEmpty());
    }
    QCOMPARE(errors[0], 0);
    QVERIFY(found[0].size() > 10);
    QCOMPARE(errors[1], errors[0]);
    QCOMPARE(found[1], found[0]);
}

void TestTessarinCore::seedingLeavesWhatIsAtThePath_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a damaged file") << "file";
    QTest::newRow("a link to nowhere") << "link";
    QTest::newRow("the test's own scripts") << "scripts";
    QTest::newRow("a file where its folder goes") << "no folder";
}

// Whatever a test put at the database's path, or scripts of its own, is
// left to the program's start: the seeding copies nothing then.
void TestTessarinCore::seedingLeavesWhatIsAtThePath()
{
    QFETCH(QString, what);
    const QString path = DbConnector::databasePath();
    if (what == QLatin1String("no folder")) {
        QFile file(DbConnector::databaseDir());
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(DbConnector::databaseDir()));
    }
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
    } else if (what == QLatin1String("scripts")) {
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
    // Where the copy could go and did not, the log says why.
    if (what == QLatin1String("no folder"))
        QCOMPARE(m_rig->log().warnings().filter(QStringLiteral("was not copied")).size(), 1);
}

// A rig built while another lives points TMPDIR into that one's folder,
// which goes with it: the template is kept where the test program's own
// temporary files go, and later starts still find it. Shows its fault only
// as the first seeding of its test program (run the function alone).
void TestTessarinCore::templateOutlivesARigBuiltInAnother()
{
    {
        CoreRig inner;
        QVERIFY(inner.isValid());
        inner.startCore();
        QCOMPARE(inner.spies().dbUpdateError->count(), 0);
    }
    m_rig.reset();
    m_rig.reset(new CoreRig);
    QVERIFY(m_rig->isValid());
    m_rig->startCore();
    QCOMPARE(m_rig->spies().dbUpdateError->count(), 0);
    // A start that makes its own database says so; a seeded one finds it.
    QVERIFY2(!m_rig->log().messages().contains(QStringLiteral("БД не найдена, создание новой")),
             qPrintable(m_rig->log().warnings().join(QLatin1Char('\n'))));
}

// A core started again in the same test finds what the first one stored,
// as the program started again does: the seeding waits for the first
// core's stop and leaves its database.
void TestTessarinCore::secondStartFindsTheFirstsRows()
{
    m_rig->startCore();
    const int rows = clientRows();
    QVERIFY(QSqlQuery(DbConnector().database())
                .exec(QStringLiteral("insert into clients (name, fsrar_id) values ('x', '1')")));
    m_rig->startCore();
    QCOMPARE(m_rig->spies().dbUpdateError->count(), 0);
    QCOMPARE(clientRows(), rows + 1);
}

QTEST_MAIN(TestTessarinCore)
#include "tst_tessarincore.moc"
