#include "common/commonfunctions.h"
#include "core/sharedtypes.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/corerig.h"
#include "fixtures/fakeutm.h"
#include "fixtures/inboxsamples.h"
#include "fixtures/m180simulator.h"
#include "fixtures/proxycheque.h"
#include "fixtures/ptypair.h"
#include "fixtures/vcomregistersim.h"
#include "fixtures/vcomrelaystream.h"
#include "fixtures/waitfor.h"
#include "fixtures/writelock.h"
#include "main/qmain.h"
#include "settings/settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSharedMemory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSystemSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef TESSARIN_PROGRAM
#error "TESSARIN_PROGRAM must name the program file"
#endif

namespace {

// A wait for what must come: a start and a UTM session of the program
// built with the sanitizers, on two cores that other tests keep busy.
const int WaitMs = 120000;
// Until a whole start, its first UTM session and the fetch and parse of a
// stock reply of 20,000 positions (18 MB) have run, on two cores that other
// tests keep busy.
const int StockWaitMs = 120000;

} // namespace

// The real program runs here, several instances at once. Its instance guard
// is machine-wide, but Qt derives the keys from files in the temporary
// folder: each case gives the instances a temporary folder of its own
// (TMPDIR), so they meet neither a running program nor other tests, and all
// such cases live in this one test program, which runs them one after another.
class TestQMain : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sharedRecordsAreRegisteredByName();
    void runResultPassesThrough_data();
    void runResultPassesThrough();
    void updateCodeStartsTheInstaller_data();
    void updateCodeStartsTheInstaller();
    void failedInstallerStartIsToldAndLogged_data();
    void failedInstallerStartIsToldAndLogged();

    void secondInstanceEndsWith126();
    void normalCloseFreesTheGuard();
    void killedInstanceDoesNotBlockANewStart();
    void simultaneousStartsGiveOneInstance();
    void oversizedSettingsFileStopsTheStart_data();
    void oversizedSettingsFileStopsTheStart();
    void endOfTheSessionStopsTheProgram_data();
    void endOfTheSessionStopsTheProgram();
    void endOfTheSessionClosesAStartsRefusal_data();
    void endOfTheSessionClosesAStartsRefusal();
    void endOfTheSessionDuringASynchronisation_data();
    void endOfTheSessionDuringASynchronisation();
    void endOfTheSessionWhileAReplyIsStored_data();
    void endOfTheSessionWhileAReplyIsStored();
    void endOfTheSessionWhileAWriteWaits_data();
    void endOfTheSessionWhileAWriteWaits();
    void endOfTheSessionWhileAReplysStoreWaits_data();
    void endOfTheSessionWhileAReplysStoreWaits();
    void endOfTheSessionWhileAStockIsStored_data();
    void endOfTheSessionWhileAStockIsStored();
    void endOfTheSessionDuringACheque_data();
    void endOfTheSessionDuringACheque();
    void chequeKilledWhileTheUtmHoldsItIsSignedOnce_data();
    void chequeKilledWhileTheUtmHoldsItIsSignedOnce();
    void proxiedChequeIsOnRecordAtEveryKill_data();
    void proxiedChequeIsOnRecordAtEveryKill();
    void proxiedChequeTheUtmNeverHadIsNotTold();
    void relayedChequeIsStoredOnceAndToldAtEveryStop_data();
    void relayedChequeIsStoredOnceAndToldAtEveryStop();

private:
    // With a settings file of that content (QuickStart by default); not
    // driven by the test, its boxes wait for a user.
    QProcess *startProgram(const QByteArray &ini, bool driven = true);
    QProcess *startProgram();
    // Another run in the program folder of an earlier one.
    QProcess *startProgramIn(const QString &home, bool driven = true);
    QString homeOf(QProcess *process) const;
    static QString logText(const QString &home);
    // Until the log holds the text (the start of logging by default) more
    // than `seen` times: a run in the folder of an earlier one waits for its
    // own line.
    bool waitForLog(QProcess *process, const QString &text = QStringLiteral("Start logging"),
                    int seen = 0, int timeoutMs = WaitMs);
    // Until the program has found its M180, answered its state query and
    // works with the UTM; in the folder of earlier runs, whose log was
    // `earlier` when it started.
    bool waitForTheRegister(QProcess *process, M180Simulator &cr,
                            const QString &earlier = QString());
    // Closes the window of a driven instance, as a user would.
    bool closeInstance(QProcess *process);
    // A first run with that settings file, closed once it works with the UTM,
    // its log removed (only the next run's is looked at); its folder goes to
    // home. What failed, empty when nothing did.
    QString firstRun(const QByteArray &ini, QString *home);
    // The next run in the folder takes all the UTM lists and is closed: what
    // failed, empty when nothing did.
    QString nextStartTakesTheRest(const FakeUtm &utm, const QString &home);
    QString failureText(QProcess *process) const;
    void releaseLeftOvers();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::unique_ptr<AutoAnswerDialogs> m_dialogs;
};

namespace {

// A UTM that refuses at once and no register search: the instances start and
// stop quickly, and none of them probes the machine's own serial ports (a
// search under way holds the stop until it ends).
const char QuickStart[] = "[cr]\nautosearch=false\n[network]\nutm_host=127.0.0.1\nutm_port=1\n";

QString ipcFolder(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("tmp"));
}

// Writes its working folder and then its arguments, one a line, into
// result.txt beside itself.
const char InstallerScript[] = "#!/bin/sh\n"
                               "out=\"$(dirname \"$0\")/result.txt\"\n"
                               "pwd > \"$out.part\"\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.part\"; done\n"
                               "mv \"$out.part\" \"$out\"\n";

QString writeInstaller(const QString &folder)
{
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/setup tessarin.sh");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(InstallerScript);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

void TestQMain::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(ipcFolder(*m_dir)));
    m_dialogs = std::make_unique<AutoAnswerDialogs>();
    Settings::restoreDefaults();
}

void TestQMain::cleanup()
{
    for (const std::unique_ptr<QProcess> &process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(WaitMs);
        }
    }
    m_processes.clear();
    releaseLeftOvers();
    m_dialogs.reset();
    m_dir.reset();
    Settings::restoreDefaults();
}

void TestQMain::sharedRecordsAreRegisteredByName()
{
    registerSharedTypes();
    const char *names[] = {"WaybillItem",
                           "ServiceError",
                           "TermParams",
                           "ActItem",
                           "DocsStompResponse",
                           "ServiceMessage",
                           "BillItem",
                           "RS232SettingsBase",
                           "CashboxSettings",
                           "ServiceState",
                           "Store",
                           "TicketItem",
                           "DevEvent",
                           "FMarksItem",
                           "StoreItem::StoreKind"};
    for (const char *name : names) {
        const int id = QMetaType::type(name);
        QVERIFY2(id != QMetaType::UnknownType, name);
        // Queued signals copy the record by its name.
        void *copy = QMetaType::create(id);
        QVERIFY2(copy, name);
        QMetaType::destroy(id, copy);
    }
}

void TestQMain::runResultPassesThrough_data()
{
    QTest::addColumn<int>("result");
    QTest::newRow("normal close") << 0;
    QTest::newRow("other code") << 3;
    QTest::newRow("negative code") << -1;
}

void TestQMain::runResultPassesThrough()
{
    QFETCH(int, result);
    // A start would fail on this path and be told through a dialog.
    Settings::setInstallerPath(m_dir->filePath(QStringLiteral("missing/setup.sh")));
    QCOMPARE(finishRun(result), result);
    QCOMPARE(m_dialogs->count(), 0);
}

void TestQMain::updateCodeStartsTheInstaller_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain folder") << QStringLiteral("updates");
    QTest::newRow("blanks and Cyrillic") << QStringLiteral("обновления/папка с пробелами");
}

void TestQMain::updateCodeStartsTheInstaller()
{
    QFETCH(QString, folder);
    const QString installerFolder = m_dir->filePath(folder);
    const QString installer = writeInstaller(installerFolder);
    QVERIFY(!installer.isEmpty());
    Settings::setInstallerPath(installer);

    QCOMPARE(finishRun(-44), 0);

    const QString result = installerFolder + QStringLiteral("/result.txt");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(result), WaitMs);
    const QStringList lines = readLines(result);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(QDir(lines.at(0)).canonicalPath(), QDir(installerFolder).canonicalPath());
    QCOMPARE(lines.at(1), QStringLiteral("/DIR=%1").arg(QDir::toNativeSeparators(programDir())));
    QCOMPARE(m_dialogs->count(), 0);
}

void TestQMain::failedInstallerStartIsToldAndLogged_data()
{
    QTest::addColumn<QString>("installer");
    QTest::newRow("missing file") << QStringLiteral("missing/setup.sh");
    QTest::newRow("not executable") << QStringLiteral("plain.txt");
    QTest::newRow("no path stored") << QString();
}

void TestQMain::failedInstallerStartIsToldAndLogged()
{
    QFETCH(QString, installer);
    QString path;
    if (!installer.isEmpty()) {
        path = m_dir->filePath(installer);
        QFile plain(m_dir->filePath(QStringLiteral("plain.txt")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    Settings::setInstallerPath(path);

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("Не удалось запустить установку")));
    QCOMPARE(finishRun(-44), 0);
    QCOMPARE(m_dialogs->count(), 1);
    const AutoAnswerDialogs::Request told = m_dialogs->last();
    QCOMPARE(told.icon, DialogSeam::Warning);
    QCOMPARE(told.title, QStringLiteral("Тессарин ЕГАИС"));
    QVERIFY2(told.text.startsWith(QStringLiteral("Не удалось запустить установку обновления")),
             qPrintable(told.text));
    QVERIFY(told.text.contains(path));
}

void TestQMain::secondInstanceEndsWith126()
{
    QProcess *first = startProgram();
    QVERIFY2(waitForLog(first), qPrintable(failureText(first)));

    QProcess *second = startProgram();
    QVERIFY2(second->waitForFinished(WaitMs), qPrintable(failureText(second)));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 126);

    // The log is named after the program, so the name was set before it
    // started.
    const QStringList logFiles
        = QDir(homeOf(second) + QStringLiteral("/logs")).entryList(QDir::Files);
    QCOMPARE(logFiles.size(), 1);
    QVERIFY2(logFiles.first().endsWith(QStringLiteral("_Тессарин ЕГАИС.log")),
             qPrintable(logFiles.first()));
    const QString log = logText(homeOf(second));
    QVERIFY2(log.contains(QStringLiteral("\"Тессарин ЕГАИС уже запущен.\"")), qPrintable(log));
    // The box went through the dialog seam, which answered it in place of a
    // user: title, text and its only button.
    QVERIFY2(log.contains(QStringLiteral("Окно сообщения не показано: Тессарин ЕГАИС "
                                         "Тессарин ЕГАИС уже запущен ответ 1024")),
             qPrintable(log));
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY2(closeInstance(first), qPrintable(failureText(first)));
}

void TestQMain::normalCloseFreesTheGuard()
{
    QProcess *first = startProgram();
    QVERIFY2(waitForLog(first), qPrintable(failureText(first)));
    QVERIFY2(closeInstance(first), qPrintable(failureText(first)));

    QProcess *next = startProgram();
    QVERIFY2(waitForLog(next), qPrintable(failureText(next)));
    QProcess *probe = startProgram();
    QVERIFY2(probe->waitForFinished(WaitMs), qPrintable(failureText(probe)));
    QCOMPARE(probe->exitCode(), 126);
    QVERIFY2(closeInstance(next), qPrintable(failureText(next)));
    // A normal close leaves nothing behind.
    QCOMPARE(QDir(ipcFolder(*m_dir)).entryList({QStringLiteral("qipc_*")}, QDir::Files),
             QStringList());
}

void TestQMain::killedInstanceDoesNotBlockANewStart()
{
    QProcess *killed = startProgram();
    QVERIFY2(waitForLog(killed), qPrintable(failureText(killed)));
    killed->kill();
    QVERIFY(killed->waitForFinished(WaitMs));
    // What the killed instance left behind: its segment outlives it.
    QVERIFY(!QDir(ipcFolder(*m_dir))
                 .entryList({QStringLiteral("qipc_sharedmemory_*")}, QDir::Files)
                 .isEmpty());

    QProcess *next = startProgram();
    QVERIFY2(waitForLog(next), qPrintable(failureText(next)));
    QCOMPARE(next->state(), QProcess::Running);

    // The new one holds the guard now.
    QProcess *probe = startProgram();
    QVERIFY2(probe->waitForFinished(WaitMs), qPrintable(failureText(probe)));
    QCOMPARE(probe->exitCode(), 126);
    QVERIFY2(closeInstance(next), qPrintable(failureText(next)));
}

void TestQMain::simultaneousStartsGiveOneInstance()
{
    const int count = 4;
    for (int round = 0; round < 3; ++round) {
        QList<QProcess *> started;
        for (int i = 0; i < count; ++i)
            started << startProgram();

        auto finished = [&started] {
            int n = 0;
            for (QProcess *p : qAsConst(started))
                n += p->state() == QProcess::NotRunning ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(finished(), count - 1, WaitMs);

        QProcess *running = nullptr;
        for (QProcess *p : qAsConst(started)) {
            if (p->state() != QProcess::NotRunning) {
                running = p;
                continue;
            }
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QVERIFY2(p->exitCode() == 126, qPrintable(failureText(p)));
        }
        QVERIFY(running);
        QVERIFY2(waitForLog(running), qPrintable(failureText(running)));

        // The one left holds the guard.
        QProcess *probe = startProgram();
        QVERIFY2(probe->waitForFinished(WaitMs), qPrintable(failureText(probe)));
        QCOMPARE(probe->exitCode(), 126);
        QVERIFY2(closeInstance(running), qPrintable(failureText(running)));
    }
}

QProcess *TestQMain::startProgram()
{
    return startProgram(QuickStart);
}

QProcess *TestQMain::startProgram(const QByteArray &ini, bool driven)
{
    const QString home = m_dir->filePath(QStringLiteral("home%1").arg(m_processes.size() + 1));
    QDir().mkpath(home);
    if (!ini.isNull()) {
        QFile file(home + QStringLiteral("/tessarin_egais.ini"));
        if (file.open(QIODevice::WriteOnly))
            file.write(ini);
    }
    return startProgramIn(home, driven);
}

QProcess *TestQMain::startProgramIn(const QString &home, bool driven)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), ipcFolder(*m_dir));
    env.insert(QStringLiteral("TESSARIN_EGAIS_HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (driven)
        env.insert(QStringLiteral("TESSARIN_TEST_DRIVEN"), QStringLiteral("1"));
    else
        env.remove(QStringLiteral("TESSARIN_TEST_DRIVEN"));
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setProperty("home", home);
    process->start(QStringLiteral(TESSARIN_PROGRAM), QStringList());
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

void TestQMain::oversizedSettingsFileStopsTheStart_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("starts");
    QTest::newRow("1 MiB") << 1024 * 1024 << true;
    QTest::newRow("1 MiB and a byte") << 1024 * 1024 + 1 << false;
    QTest::newRow("8 MiB") << 8 * 1024 * 1024 << false;
}

// A settings file past 1 MiB stops the start with a message before anything
// reads it; the file stays as it was.
void TestQMain::oversizedSettingsFileStopsTheStart()
{
    QFETCH(int, bytes);
    QFETCH(bool, starts);
    // Padded with a comment, which costs the reader of a file it may read
    // next to nothing.
    QByteArray ini = QByteArray(QuickStart) + ';';
    ini += QByteArray(bytes - ini.size() - 1, 'x') + "\n";
    QProcess *program = startProgram(ini);
    const QString path = homeOf(program) + QStringLiteral("/tessarin_egais.ini");
    if (starts) {
        QVERIFY2(waitForLog(program), qPrintable(failureText(program)));
        QVERIFY2(closeInstance(program), qPrintable(failureText(program)));
        return;
    }
    QVERIFY2(program->waitForFinished(WaitMs), qPrintable(failureText(program)));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 1);
    const QString log = logText(homeOf(program));
    QVERIFY2(log.contains(QStringLiteral("слишком велик")), qPrintable(log));
    QVERIFY2(
        log.contains(QStringLiteral("Окно сообщения не показано: Тессарин ЕГАИС Файл настроек")),
        qPrintable(log));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == ini);
}

void TestQMain::endOfTheSessionStopsTheProgram_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("duringTheStart");
    // Sent once the program has told the first; 0 for none.
    QTest::addColumn<int>("secondSignal");
    // What the system sends the processes of a session that ends (a
    // logout, a shutdown or a reboot, a register's among them).
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << 0;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false << 0;
    QTest::newRow("SIGTERM, then SIGHUP") << int(SIGTERM) << false << int(SIGHUP);
    // The same signal again ends the process at once, wherever its stop is.
    QTest::newRow("SIGTERM twice") << int(SIGTERM) << false << int(SIGTERM);
    // In the first moments of the run, before the window: the start is held
    // in its TLS set-up, whose CA file is a pipe the test holds open (a file
    // on a slow share would hold it so).
    QTest::newRow("SIGTERM during the start") << int(SIGTERM) << true << 0;
    QTest::newRow("SIGHUP during the start") << int(SIGHUP) << true << 0;
}

// The end of the system's session ends the run in order: the program stops
// and ends with 0, not killed by the signal.
void TestQMain::endOfTheSessionStopsTheProgram()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, duringTheStart);
    QFETCH(int, secondSignal);
    const QString pipe = m_dir->filePath(QStringLiteral("ca.pem"));
    int writer = -1;
    QProcess *program = nullptr;
    if (duringTheStart) {
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        program = startProgram(QByteArray(QuickStart)
                               + "[transport]\nserver_ca_file=" + pipe.toUtf8() + "\n");
        // The writer's end opens once the program has the pipe open to read.
        QElapsedTimer clock;
        clock.start();
        while (writer < 0 && clock.elapsed() < WaitMs && program->state() != QProcess::NotRunning) {
            writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (writer < 0)
                QTest::qWait(10);
        }
        QVERIFY2(writer >= 0, qPrintable(failureText(program)));
    } else {
        program = startProgram();
        // Its start has run, from the event loop.
        QVERIFY2(waitForLog(program, QStringLiteral("Обмен с УТМ запущен")),
                 qPrintable(failureText(program)));
    }

    QCOMPARE(::kill(pid_t(program->processId()), signalNumber), 0);
    // The start goes on, without a CA from the pipe.
    if (writer >= 0)
        ::close(writer);
    // Into the stop, unless it has ended already.
    if (secondSignal && waitForLog(program, QStringLiteral("Сеанс системы завершается"))
        && program->state() == QProcess::Running)
        QCOMPARE(::kill(pid_t(program->processId()), secondSignal), 0);

    QVERIFY2(program->waitForFinished(WaitMs), qPrintable(failureText(program)));
    if (secondSignal == signalNumber && program->exitStatus() == QProcess::CrashExit)
        return;
    QVERIFY2(program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0,
             qPrintable(failureText(program)));
    const QString log = logText(homeOf(program));
    const int told = log.indexOf(QStringLiteral("Сеанс системы завершается"));
    const int coreStopped = log.indexOf(QStringLiteral("Ядро остановлено"));
    const int windowStopped = log.indexOf(QStringLiteral("Программа остановлена"));
    QVERIFY2(told >= 0 && coreStopped > told && windowStopped > coreStopped, qPrintable(log));
}

void TestQMain::endOfTheSessionClosesAStartsRefusal_data()
{
    QTest::addColumn<bool>("secondInstance");
    QTest::addColumn<int>("exitCode");
    // The start refuses with a box before the window exists, and no one is
    // there to close it when the system ends the session.
    QTest::newRow("another instance runs") << true << 126;
    QTest::newRow("the settings file too large") << false << 1;
}

void TestQMain::endOfTheSessionClosesAStartsRefusal()
{
    QFETCH(bool, secondInstance);
    QFETCH(int, exitCode);
    QProcess *program = nullptr;
    QString refusal;
    if (secondInstance) {
        QProcess *first = startProgram();
        QVERIFY2(waitForLog(first), qPrintable(failureText(first)));
        program = startProgram(QuickStart, false);
        refusal = QStringLiteral("уже запущен");
    } else {
        QByteArray ini = QByteArray(QuickStart) + ';';
        ini += QByteArray(int(Settings::MaxIniFileBytes), 'x') + "\n";
        program = startProgram(ini, false);
        refusal = QStringLiteral("слишком велик");
    }
    QVERIFY2(waitForLog(program, refusal), qPrintable(failureText(program)));

    QCOMPARE(::kill(pid_t(program->processId()), SIGTERM), 0);
    QVERIFY2(program->waitForFinished(WaitMs), qPrintable(failureText(program)));
    QVERIFY2(program->exitStatus() == QProcess::NormalExit && program->exitCode() == exitCode,
             qPrintable(failureText(program)));
    const QString log = logText(homeOf(program));
    QVERIFY2(log.contains(QStringLiteral("Окно сообщения закрыто без пользователя")),
             qPrintable(log));
}

namespace {

// Where the synchronisation of the first UTM session is when the session
// ends: fetching a waybill, deleting a waybill just stored, or storing one
// while another program holds the database's write lock.
enum SyncMoment { AtAFetch, AtADeletion, InAStoresWait };

// The number of rows of the query's table in the program folder's database,
// -1 when it cannot be read.
int countIn(const QString &home, const QString &sql)
{
    const QString name = QStringLiteral("child-%1").arg(home);
    int count = -1;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(home + QStringLiteral("/data/db.nlv"));
        if (database.open()) {
            QSqlQuery query(database);
            if (query.exec(sql) && query.next())
                count = query.value(0).toInt();
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

// The settings of a run against the fake UTM, for the shop's FSRAR ID,
// with no register.
QByteArray utmIni(const FakeUtm &utm)
{
    return "[cr]\nautosearch=false\n[network]\nutm_host=127.0.0.1\nutm_port="
        + QByteArray::number(utm.port())
        + "\nutm_update_store_interval=0\n[requisites]\nfsrar_id=" + CoreRig::FsrarId + "\n";
}

// Another program takes the write lock of the database in the program
// folder (trying for a while: the program may hold it for a moment).
void takeTheWriteLock(std::unique_ptr<WriteLock> &lock, std::atomic<bool> &locked,
                      const QString &home)
{
    QDeadlineTimer deadline(2000);
    do
        lock.reset(new WriteLock(home + QStringLiteral("/data/db.nlv")));
    while (!lock->ok && !deadline.hasExpired());
    locked = true;
}

// The log's lines that tell any of those texts.
QStringList linesTelling(const QString &log, const QStringList &texts)
{
    const QStringList lines = log.split(QLatin1Char('\n'));
    QStringList found;
    for (const QString &text : texts)
        found << lines.filter(text);
    return found;
}

} // namespace

void TestQMain::endOfTheSessionDuringASynchronisation_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("moment");
    // Another program holds the database's write lock from the signal on
    // (while a store waits: from before the first store).
    QTest::addColumn<bool>("locked");
    QTest::newRow("SIGTERM at a fetch") << int(SIGTERM) << int(AtAFetch) << false;
    QTest::newRow("SIGTERM at a deletion, another program holding the lock")
        << int(SIGTERM) << int(AtADeletion) << true;
    QTest::newRow("SIGTERM while a store waits for another program's lock")
        << int(SIGTERM) << int(InAStoresWait) << true;
    QTest::newRow("SIGHUP while a store waits for another program's lock")
        << int(SIGHUP) << int(InAStoresWait) << true;
}

// The system ends the session while the program takes over a large inbox:
// the synchronisation ends at once, nothing is stored or asked of the UTM
// after the signal, and a store waiting for another program's lock does not
// hold the stop for the database's whole busy time-out (which would fail it
// and keep the next ones waiting in turn). The next start takes everything.
void TestQMain::endOfTheSessionDuringASynchronisation()
{
    QFETCH(int, signalNumber);
    QFETCH(int, moment);
    QFETCH(bool, locked);
    FakeUtm utm;
    QVERIFY(utm.start());
    const QString consignee = QString::fromLatin1(CoreRig::FsrarId);
    // Each store left under the lock would wait the whole busy time-out.
    const int pairs = 12;
    InboxSamples::addNumberedWaybillsV3(utm, pairs, consignee);
    const QStringList listed = utm.incomingUrls();
    const QByteArray ini = utmIni(utm);
    const QString stored = QStringLiteral("select count(*) from docs where number like 'СИНХ-%'");

    QProcess *program = startProgram(ini);
    QVERIFY2(program->waitForStarted(WaitMs), qPrintable(failureText(program)));
    const QString home = homeOf(program);
    const auto child = pid_t(program->processId());

    // In the UTM's thread, while the program waits for the answer; the
    // documents are asked for long after the program has started.
    std::atomic<int> requestsAtTheSignal(-1);
    std::atomic<bool> held(false);
    std::unique_ptr<WriteLock> lock;
    FakeUtm::Fault hold = FakeUtm::Fault::delay(300, QString(), 1);
    if (moment == AtAFetch) {
        hold.method = "GET";
        hold.pathPrefix = QUrl(listed.at(8)).path();
    } else if (moment == AtADeletion) {
        hold.method = "DELETE";
        hold.pathPrefix = QStringLiteral("/opt/out/WayBill_v3");
    } else {
        // The last document: the stores follow its answer.
        hold.method = "GET";
        hold.pathPrefix = QUrl(listed.last()).path();
    }
    hold.hook = [&, home, child] {
        if (locked)
            lock.reset(new WriteLock(home + QStringLiteral("/data/db.nlv")));
        if (moment != InAStoresWait) {
            requestsAtTheSignal = utm.requestCount();
            ::kill(child, signalNumber);
        }
        held = true;
    };
    utm.addFault(hold);

    QVERIFY2(
        waitFor([&] { return held.load() || program->state() == QProcess::NotRunning; }, WaitMs),
        qPrintable(failureText(program)));
    if (moment == InAStoresWait) {
        // The store of the first waybill begins as soon as the answer is
        // taken, and waits for the lock for the busy time-out (5 s): the
        // signal comes well within it. Later it would find the store failed,
        // sooner the stop would begin from the event loop, as in the rows
        // above: no case here then, and nothing asserted wrongly.
        QTest::qWait(2500);
        requestsAtTheSignal = utm.requestCount();
        QCOMPARE(::kill(child, signalNumber), 0);
    }

    QVERIFY2(program->waitForFinished(WaitMs), qPrintable(failureText(program)));
    QVERIFY2(program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0,
             qPrintable(failureText(program)));
    if (lock)
        lock->release();
    QCOMPARE(bool(lock), locked);
    QVERIFY(!lock || lock->ok);

    // Nothing was asked of the UTM after the signal but what it found on its
    // way, nothing stored after it, and nothing that was left told as a
    // failure.
    const int after = utm.requestCount() - requestsAtTheSignal;
    QVERIFY2(after <= 1, qPrintable(QStringLiteral("%1 requests after the signal").arg(after)));
    QCOMPARE(countIn(home, stored), moment == AtADeletion ? 1 : 0);
    const QString log = logText(home);
    QVERIFY2(log.contains(QStringLiteral("Синхронизация прервана")), qPrintable(log));
    for (const QString &told :
         {QStringLiteral("не сохранена"), QStringLiteral("Ошибка базы данных"),
          QStringLiteral("База данных занята"), QStringLiteral("не загружен из УТМ"),
          QStringLiteral("не удалён из УТМ"), QStringLiteral("Не все документы загружены")})
        QVERIFY2(!log.contains(told), qPrintable(told + QStringLiteral("\n") + log));

    // The next start takes the rest, each waybill once.
    const QString nextFailed = nextStartTakesTheRest(utm, home);
    QVERIFY2(nextFailed.isEmpty(), qPrintable(nextFailed));
    QCOMPARE(countIn(home, stored), pairs);
    QCOMPARE(countIn(home,
                     QStringLiteral("select count(distinct number) from docs "
                                    "where number like 'СИНХ-%'")),
             pairs);
}

namespace {

// A reply of EGAIS with `count` entries, each under an id of its own: the
// products (ReplyAP_v2) or the organisations (ReplyClient_v2) asked for.
QByteArray manyEntriesReply(const QString &type, int count)
{
    QByteArray entries;
    const bool products = type == QLatin1String("ReplyAP_v2");
    for (int i = 0; i < count; ++i) {
        const QByteArray id
            = QByteArray::number(qint64(i) + 1).rightJustified(products ? 19 : 12, '0');
        if (products) {
            entries += "<rap:Product><pref:UnitType>Packed</pref:UnitType><pref:Type>АП</pref:Type>"
                       "<pref:FullName>Водка пробная "
                + id + "</pref:FullName><pref:AlcCode>" + id
                + "</pref:AlcCode><pref:Capacity>0.5</pref:Capacity>"
                  "<pref:AlcVolume>40.000</pref:AlcVolume><pref:Producer><oref:UL>"
                  "<oref:ClientRegId>010000000114</oref:ClientRegId><oref:INN>5504097128</oref:INN>"
                  "<oref:KPP>550401001</oref:KPP><oref:FullName>ООО Омсквинпром</oref:FullName>"
                  "<oref:address><oref:Country>643</oref:Country>"
                  "<oref:RegionCode>55</oref:RegionCode>"
                  "<oref:description>Омск</oref:description>"
                  "</oref:address></oref:UL></pref:Producer>"
                  "<pref:ProductVCode>200</pref:ProductVCode></rap:Product>";
        } else {
            entries += "<rc:Client><oref:OrgInfoV2><oref:UL><oref:INN>7841051711</oref:INN>"
                       "<oref:KPP>771543001</oref:KPP><oref:ClientRegId>"
                + id
                + "</oref:ClientRegId><oref:FullName>ООО Партнёр</oref:FullName>"
                  "<oref:ShortName>Партнёр</oref:ShortName><oref:address>"
                  "<oref:Country>643</oref:Country><oref:RegionCode>77</oref:RegionCode>"
                  "<oref:description>Москва</oref:description></oref:address></oref:UL>"
                  "</oref:OrgInfoV2><oref:State>Active</oref:State>"
                  "<oref:VersionWB>WayBill_v3</oref:VersionWB></rc:Client>";
        }
    }
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<ns:Documents Version=\"1.0\" "
                            "xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
                            "xmlns:rap=\"http://fsrar.ru/WEGAIS/ReplyAP_v2\" "
                            "xmlns:rc=\"http://fsrar.ru/WEGAIS/ReplyClient_v2\" "
                            "xmlns:pref=\"http://fsrar.ru/WEGAIS/ProductRef_v2\" "
                            "xmlns:oref=\"http://fsrar.ru/WEGAIS/ClientRef_v2\">"
                            "<ns:Owner><ns:FSRAR_ID>030000194005</ns:FSRAR_ID></ns:Owner>"
                            "<ns:Document>";
    if (products)
        return head + "<ns:ReplyAP_v2><rap:Products>" + entries
            + "</rap:Products></ns:ReplyAP_v2></ns:Document></ns:Documents>";
    return head + "<ns:ReplyClient_v2><rc:Clients>" + entries
        + "</rc:Clients></ns:ReplyClient_v2></ns:Document></ns:Documents>";
}

} // namespace

void TestQMain::endOfTheSessionWhileAReplyIsStored_data()
{
    QTest::addColumn<QString>("type");
    // Counts the reply's entries stored.
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM while products are stored")
        << "ReplyAP_v2"
        << "select count(*) from products where name like 'Водка пробная%'" << 3000 << int(SIGTERM);
    QTest::newRow("SIGHUP while organisations are stored")
        << "ReplyClient_v2"
        << "select count(*) from persons where full_name = 'ООО Партнёр'" << 3000 << int(SIGHUP);
}

// EGAIS's answer to a query of products or organisations is stored entry by
// entry. The system ends the session while it is: no entry is stored after
// the signal but the one under way, the reply is not deleted from the UTM,
// and the next start takes it over whole.
void TestQMain::endOfTheSessionWhileAReplyIsStored()
{
    QFETCH(QString, type);
    QFETCH(QString, rows);
    QFETCH(int, count);
    QFETCH(int, signalNumber);
    FakeUtm utm;
    QVERIFY(utm.start());
    const QString reply = utm.addIncoming(type, manyEntriesReply(type, count));
    const QByteArray ini = utmIni(utm);

    QProcess *program = startProgram(ini);
    QVERIFY2(program->waitForStarted(WaitMs), qPrintable(failureText(program)));
    const QString home = homeOf(program);
    int before = -1;
    QVERIFY2(waitFor(
                 [&] {
                     before = countIn(home, rows);
                     return before > 0 || program->state() == QProcess::NotRunning;
                 },
                 WaitMs),
             qPrintable(failureText(program)));
    const int requestsAtTheSignal = utm.requestCount();
    QElapsedTimer stop;
    stop.start();
    QCOMPARE(::kill(pid_t(program->processId()), signalNumber), 0);
    const int atTheSignal = countIn(home, rows);
    QVERIFY2(program->waitForFinished(WaitMs), qPrintable(failureText(program)));
    const qint64 stopMs = stop.elapsed();
    QVERIFY2(program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0,
             qPrintable(failureText(program)));
    const int after = countIn(home, rows);
    QStringList requestsAfter;
    for (const FakeUtm::Request &request : utm.requests().mid(requestsAtTheSignal))
        requestsAfter << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.target;
    qInfo().noquote() << QStringLiteral("%1: rows %2 before the signal, %3 just after, %4 at the "
                                        "end of %5; the stop took %6 ms; requests after it: %7")
                             .arg(type)
                             .arg(before)
                             .arg(atTheSignal)
                             .arg(after)
                             .arg(count)
                             .arg(stopMs)
                             .arg(requestsAfter.join(QStringLiteral(", ")));

    // A few entries may be stored between the look and the signal's
    // arrival.
    QVERIFY2(
        after - atTheSignal <= 5,
        qPrintable(QStringLiteral("%1 rows stored after the signal").arg(after - atTheSignal)));
    QVERIFY2(requestsAfter.isEmpty(), qPrintable(requestsAfter.join(QLatin1Char('\n'))));
    QVERIFY(utm.incomingUrls().contains(reply));

    // The next start takes it over whole.
    const QString nextFailed = nextStartTakesTheRest(utm, home);
    QVERIFY2(nextFailed.isEmpty(), qPrintable(nextFailed));
    QVERIFY(countIn(home, rows) >= count);
}

namespace {

// Where the program waits for another program's hold on its database when
// the session ends: in the core's start, opening the database; or in the
// first UTM session, writing down the inbox's count after a
// synchronisation that took nothing.
enum HeldWrite { InTheStart, AfterASynchronisation };

} // namespace

void TestQMain::endOfTheSessionWhileAWriteWaits_data()
{
    QTest::addColumn<int>("moment");
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM while the start waits for the database")
        << int(InTheStart) << int(SIGTERM);
    QTest::newRow("SIGHUP while the start waits for the database")
        << int(InTheStart) << int(SIGHUP);
    QTest::newRow("SIGTERM while the inbox count waits for the database")
        << int(AfterASynchronisation) << int(SIGTERM);
    QTest::newRow("SIGHUP while the inbox count waits for the database")
        << int(AfterASynchronisation) << int(SIGHUP);
}

// The program waits for another program's write lock on its database, with
// no event loop running, when the system ends the session. The stop has
// begun with the signal: the start takes no further step (no timer is
// started, each step left is logged), the UTM session begins nothing more,
// and a write that may be left (the inbox's count, which the next start
// looks at anyway) gives way at once instead of holding the stop for the
// database's whole busy time-out.
void TestQMain::endOfTheSessionWhileAWriteWaits()
{
    QFETCH(int, moment);
    QFETCH(int, signalNumber);
    FakeUtm utm;
    QVERIFY(utm.start());
    // Listed, and never fetched: the synchronisation takes nothing.
    utm.addIncoming(QStringLiteral("WayBillTicket"), "<A/>");
    const QByteArray ini = utmIni(utm);

    std::unique_ptr<WriteLock> lock;
    std::atomic<bool> locked(false);
    QProcess *program = nullptr;
    if (moment == InTheStart) {
        // The database made by a first run.
        QString home;
        const QString firstFailed = firstRun(ini, &home);
        QVERIFY2(firstFailed.isEmpty(), qPrintable(firstFailed));
        lock.reset(new WriteLock(home + QStringLiteral("/data/db.nlv")));
        QVERIFY(lock->ok);
        program = startProgramIn(home);
        QVERIFY2(waitForLog(program, QStringLiteral("Инициализация БД")),
                 qPrintable(failureText(program)));
    } else {
        // The synchronisation's own listing: the count is written next.
        FakeUtm::Fault hold = FakeUtm::Fault::delay(0, QStringLiteral("/opt/out"));
        hold.method = "GET";
        auto listings = std::make_shared<std::atomic<int>>(0);
        // The folder the next program is given.
        const QString home = m_dir->filePath(QStringLiteral("home%1").arg(m_processes.size() + 1));
        hold.hook = [&, listings, home] {
            if (++*listings != 2)
                return;
            // Taken between two writes of the program.
            takeTheWriteLock(lock, locked, home);
        };
        utm.addFault(hold);
        program = startProgram(ini);
        QCOMPARE(homeOf(program), home);
        QVERIFY2(waitFor([&] { return locked.load() || program->state() == QProcess::NotRunning; },
                         WaitMs),
                 qPrintable(failureText(program)));
        QVERIFY(lock && lock->ok);
    }
    // Well within the busy time-out (5 s) of the write that waits.
    QTest::qWait(700);
    QVERIFY2(program->state() == QProcess::Running, qPrintable(failureText(program)));
    const int requestsAtTheSignal = utm.requestCount();
    QElapsedTimer stop;
    stop.start();
    QCOMPARE(::kill(pid_t(program->processId()), signalNumber), 0);
    // The other program lets go in the start: the start could go on.
    if (moment == InTheStart) {
        QTest::qWait(500);
        lock->release();
    }
    QVERIFY2(program->waitForFinished(WaitMs), qPrintable(failureText(program)));
    const qint64 stopMs = stop.elapsed();
    lock->release();
    QVERIFY2(program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0,
             qPrintable(failureText(program)));
    const QString log = logText(homeOf(program));
    qInfo().noquote() << QStringLiteral("the stop took %1 ms").arg(stopMs);

    // Nothing asked of the UTM after the signal, nor begun and given up.
    QCOMPARE(utm.requestCount(), requestsAtTheSignal);
    const QStringList found
        = linesTelling(log,
                       {QStringLiteral("База данных занята"), QStringLiteral("Ошибка базы данных"),
                        QStringLiteral("не выполнен"), QStringLiteral("Ошибка перехода")});
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    if (moment == InTheStart) {
        // No step of the start after the database's, each logged as left.
        const QPair<QString, QString> steps[]
            = {{QStringLiteral("структура каталогов"), QStringLiteral("структуры каталогов")},
               {QStringLiteral("контроллер УТМ"), QStringLiteral("контроллера УТМ")},
               {QStringLiteral("таймер сеансов связи с сервером"),
                QStringLiteral("таймера сеансов связи с сервером")},
               {QStringLiteral("контроллер потоков"), QStringLiteral("контроллера потоков")}};
        for (const auto &[step, record] : steps) {
            QVERIFY2(!log.contains(QStringLiteral("Инициализация ") + record), qPrintable(step));
            QVERIFY2(log.count(QStringLiteral("шаг \"%1\" пропущен").arg(step)) == 1,
                     qPrintable(step));
        }
    }
}

namespace {

const char RestsQuery[] = "ЗАПРОС-ОСТАТКОВ-1";

// EGAIS's answer to the stock query of that reply id: that many positions
// of one product, each under a form B of its own.
QByteArray restsReplyOf(int positions)
{
    QByteArray lines;
    for (int i = 0; i < positions; ++i) {
        lines += "<rst:StockPosition><rst:Quantity>12.000</rst:Quantity>"
                 "<rst:InformF1RegId>FA-000000043416221</rst:InformF1RegId>"
                 "<rst:InformF2RegId>FB-"
            + QByteArray::number(qint64(1234567001) + i).rightJustified(15, '0')
            + "</rst:InformF2RegId><rst:Product>"
              "<pref:UnitType>Packed</pref:UnitType><pref:Type>АП</pref:Type>"
              "<pref:FullName>Водка остаток</pref:FullName>"
              "<pref:AlcCode>0150320000003476153</pref:AlcCode><pref:Capacity>0.7</pref:Capacity>"
              "<pref:AlcVolume>40.000</pref:AlcVolume><pref:Producer><oref:UL>"
              "<oref:ClientRegId>010000000114</oref:ClientRegId><oref:INN>5504097128</oref:INN>"
              "<oref:KPP>550401001</oref:KPP><oref:FullName>ООО Омсквинпром</oref:FullName>"
              "<oref:address><oref:Country>643</oref:Country><oref:RegionCode>55</oref:RegionCode>"
              "<oref:description>Омск</oref:description></oref:address></oref:UL></pref:Producer>"
              "<pref:ProductVCode>200</pref:ProductVCode></rst:Product></rst:StockPosition>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ns:Documents Version=\"1.0\" xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
           "xmlns:rst=\"http://fsrar.ru/WEGAIS/ReplyRests_v2\" "
           "xmlns:pref=\"http://fsrar.ru/WEGAIS/ProductRef_v2\" "
           "xmlns:oref=\"http://fsrar.ru/WEGAIS/ClientRef_v2\">"
           "<ns:Owner><ns:FSRAR_ID>030000194005</ns:FSRAR_ID></ns:Owner><ns:Document>"
           "<ns:ReplyRests_v2><rst:RestsDate>2024-03-05T10:15:30</rst:RestsDate><rst:Products>"
        + lines + "</rst:Products></ns:ReplyRests_v2></ns:Document></ns:Documents>";
}

QByteArray restsReply()
{
    return restsReplyOf(1);
}

// Writes a setting of the database's settings table from outside, as the
// program would have at its last query.
bool setDbSetting(const QString &home, const QString &name, const QString &value)
{
    const QString connection = QStringLiteral("setting-%1").arg(home);
    bool done = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(home + QStringLiteral("/data/db.nlv"));
        if (database.open()) {
            QSqlQuery query(database);
            query.prepare(QStringLiteral("delete from settings where param_name = ?"));
            query.addBindValue(name);
            done = query.exec();
            query.prepare(
                QStringLiteral("insert into settings (param_name, param_value) values (?, ?)"));
            query.addBindValue(name);
            query.addBindValue(value);
            done = done && query.exec();
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return done;
}

} // namespace

void TestQMain::endOfTheSessionWhileAReplysStoreWaits_data()
{
    QTest::addColumn<QString>("type");
    // Counts what the reply stores.
    QTest::addColumn<QString>("rows");
    QTest::newRow("SIGTERM, the stock of the last query") << "ReplyRests_v2"
                                                          << "select count(*) from store";
    QTest::newRow("SIGTERM, products asked for")
        << "ReplyAP_v2"
        << "select count(*) from products where name like 'Водка пробная%'";
}

// A reply that the synchronisation takes in at once (stored, then deleted
// from the UTM) waits for another program's hold on the database when the
// system ends the session: the store gives way, the reply stays in the UTM
// and nothing is told as failed; the next start takes it.
void TestQMain::endOfTheSessionWhileAReplysStoreWaits()
{
    QFETCH(QString, type);
    QFETCH(QString, rows);
    FakeUtm utm;
    QVERIFY(utm.start());
    const QByteArray ini = utmIni(utm);
    // The database of a first run, which asked for the stock.
    QString home;
    const QString firstFailed = firstRun(ini, &home);
    QVERIFY2(firstFailed.isEmpty(), qPrintable(firstFailed));
    QVERIFY(setDbSetting(home, QStringLiteral("LAST_QUERY_RESTS"), QString::fromUtf8(RestsQuery)));
    const QString reply = type == QLatin1String("ReplyRests_v2")
        ? utm.addIncoming(type, restsReply(), QString::fromUtf8(RestsQuery))
        : utm.addIncoming(type, manyEntriesReply(type, 2));

    // Another program takes the database as the reply comes.
    std::unique_ptr<WriteLock> lock;
    std::atomic<bool> locked(false);
    FakeUtm::Fault hold = FakeUtm::Fault::delay(0, QUrl(reply).path(), 1);
    hold.method = "GET";
    hold.hook = [&, home] { takeTheWriteLock(lock, locked, home); };
    utm.addFault(hold);
    QProcess *program = startProgramIn(home);
    QVERIFY2(
        waitFor([&] { return locked.load() || program->state() == QProcess::NotRunning; }, WaitMs),
        qPrintable(failureText(program)));
    QVERIFY(lock && lock->ok);
    // Well within the busy time-out (5 s) of the store that waits.
    QTest::qWait(700);
    QCOMPARE(::kill(pid_t(program->processId()), SIGTERM), 0);
    QVERIFY2(program->waitForFinished(WaitMs), qPrintable(failureText(program)));
    lock->release();
    QVERIFY2(program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0,
             qPrintable(failureText(program)));

    QCOMPARE(countIn(home, rows), 0);
    QVERIFY(utm.incomingUrls().contains(reply));
    const QStringList found
        = linesTelling(logText(home),
                       {QStringLiteral("База данных занята"), QStringLiteral("Ошибка базы данных"),
                        QStringLiteral("не сохранен"), QStringLiteral("Не все документы загружены"),
                        QStringLiteral("оставлено до следующей")});
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));

    // The next start takes it.
    const QString nextFailed = nextStartTakesTheRest(utm, home);
    QVERIFY2(nextFailed.isEmpty(), qPrintable(nextFailed));
    QVERIFY(countIn(home, rows) > 0);
}

void TestQMain::endOfTheSessionWhileAStockIsStored_data()
{
    QTest::addColumn<int>("signalNumber");
    // The shop's stock is stored already: this one makes the upload to the
    // maker's server due.
    QTest::addColumn<bool>("shopStored");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM, the upload due with it") << int(SIGTERM) << true;
}

// The system ends the session while a large stock of the last query is
// stored, with nothing to wait for: the store under way goes on to its end
// and is kept, but nothing is begun after the signal, the reply's deletion
// from the UTM or the stock's upload to the maker's server neither. The
// reply stays in the UTM, told as no failure, and the next start finds the
// stock stored and lets it go; the upload stays due.
void TestQMain::endOfTheSessionWhileAStockIsStored()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, shopStored);
    const int positions = 20000;
    const QString rows = QStringLiteral("select count(*) from store");
    FakeUtm utm;
    QVERIFY(utm.start());
    const QByteArray ini = utmIni(utm);
    // The database of a first run, which asked for the stock.
    QString home;
    const QString firstFailed = firstRun(ini, &home);
    QVERIFY2(firstFailed.isEmpty(), qPrintable(firstFailed));
    QVERIFY(setDbSetting(home, QStringLiteral("LAST_QUERY_RESTS"), QString::fromUtf8(RestsQuery)));
    if (shopStored)
        QVERIFY(setDbSetting(home, QStringLiteral("STORE_STATE"), QStringLiteral("2")));
    const QString reply = utm.addIncoming(QStringLiteral("ReplyRests_v2"), restsReplyOf(positions),
                                          QString::fromUtf8(RestsQuery));

    QProcess *program = startProgramIn(home);
    QVERIFY2(waitForLog(program, QStringLiteral("Загрузка остатков в базу"), 0, StockWaitMs),
             qPrintable(failureText(program)));
    const int requestsAtTheSignal = utm.requestCount();
    QCOMPARE(::kill(pid_t(program->processId()), signalNumber), 0);
    // Written as one unit: none of it is seen before the unit's end.
    QVERIFY2(countIn(home, rows) == 0, "the store had ended before the signal came");
    QVERIFY2(program->waitForFinished(WaitMs), qPrintable(failureText(program)));
    QVERIFY2(program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0,
             qPrintable(failureText(program)));

    QStringList requestsAfter;
    for (const FakeUtm::Request &request : utm.requests().mid(requestsAtTheSignal))
        requestsAfter << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.target;
    QVERIFY2(requestsAfter.isEmpty(), qPrintable(requestsAfter.join(QLatin1Char('\n'))));
    QVERIFY(utm.incomingUrls().contains(reply));
    QCOMPARE(countIn(home, rows), positions);
    const QString state
        = QStringLiteral("select param_value from settings where param_name = 'STORE_STATE'");
    QCOMPARE(countIn(home, state), shopStored ? 4 : 3);
    // Neither begun and then given up: a deletion begun races the stop to
    // the UTM, an upload would clear the server's stock and stop there.
    const QStringList found = linesTelling(
        logText(home),
        {QStringLiteral("Ошибка базы данных"), QStringLiteral("не сохранен"),
         QStringLiteral("не выполнен"), QStringLiteral("не удалён из УТМ"),
         QStringLiteral("Не все документы загружены"), QStringLiteral("оставлено до следующей"),
         QStringLiteral("Очищаю остатки"), QStringLiteral("Не удалось прочитать остатки")});
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));

    // The next start lets it go, the stock stored once.
    const QString nextFailed = nextStartTakesTheRest(utm, home);
    QVERIFY2(nextFailed.isEmpty(), qPrintable(nextFailed));
    QCOMPARE(countIn(home, rows), positions);
}

namespace {

// Where a register's cheque is when the session ends: its POST with the UTM;
// its row's insert waiting for another program's hold on the database (let
// go within the busy time-out); waiting for a synchronisation's fetch.
enum ChequeMoment { ChequeWithTheUtm, ChequeInsertWaits, ChequeWaitsForAFetch };

} // namespace

void TestQMain::endOfTheSessionDuringACheque_data()
{
    QTest::addColumn<int>("moment");
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM while the cheque is with the UTM")
        << int(ChequeWithTheUtm) << int(SIGTERM);
    QTest::newRow("SIGHUP while the cheque's row waits for the database")
        << int(ChequeInsertWaits) << int(SIGHUP);
    QTest::newRow("SIGTERM while the cheque's row waits for the database")
        << int(ChequeInsertWaits) << int(SIGTERM);
    QTest::newRow("SIGTERM while the cheque waits for a fetch")
        << int(ChequeWaitsForAFetch) << int(SIGTERM);
}

// A register's cheque under way when the system ends the session: one the
// UTM has gets its verdict and, signed, its row (which waits for the
// database as long as any write that must be kept); one that has not
// reached the UTM is refused and never posted. The run ends with 0.
namespace {

int postsTo(const FakeUtm &utm, const QString &path)
{
    int count = 0;
    for (const FakeUtm::Request &request : utm.requests())
        count += request.method == "POST" && request.target == path ? 1 : 0;
    return count;
}

// The program's settings for an M180 on the pseudo-terminal and the fake UTM
// of the shop's FSRAR ID; more lines of the network group in `network`.
QByteArray m180Ini(const PtyPair &pty, const FakeUtm &utm, const QByteArray &network = {})
{
    return "[cr]\nautosearch=false\ncashtype=M_180\nport=" + QFile::encodeName(pty.slavePath())
        + "\n[network]\nutm_host=127.0.0.1\nutm_port=" + QByteArray::number(utm.port())
        + "\nutm_update_store_interval=0\n" + network + "[requisites]\nfsrar_id=" + CoreRig::FsrarId
        + "\n";
}

} // namespace

void TestQMain::endOfTheSessionDuringACheque()
{
    QFETCH(int, moment);
    QFETCH(int, signalNumber);
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    M180Simulator cr(pty);
    FakeUtm utm;
    QVERIFY(utm.start());
    if (moment == ChequeWaitsForAFetch)
        InboxSamples::addWaybillV3(utm, QStringLiteral("ЧЕК-1"), QStringLiteral("TTN-0000000001"),
                                   QString::fromLatin1(CoreRig::FsrarId));
    const QByteArray ini = m180Ini(pty, utm);
    const QString home = m_dir->filePath(QStringLiteral("home%1").arg(m_processes.size() + 1));
    const QString bills = QStringLiteral("select count(*) from bills");

    std::atomic<qint64> child(0);
    std::atomic<int> requestsAtTheSignal(-1);
    std::unique_ptr<WriteLock> lock;
    std::atomic<bool> held(false);
    const auto endSession = [&] {
        requestsAtTheSignal = utm.requestCount();
        ::kill(pid_t(child.load()), signalNumber);
    };
    if (moment == ChequeWaitsForAFetch) {
        // The cheque comes while the waybill is fetched; the signal once the
        // program has made it wait.
        FakeUtm::Fault hold = FakeUtm::Fault::delay(3000, QStringLiteral("/opt/out/WayBill_v3"), 1);
        hold.method = "GET";
        hold.hook = [&] { held = true; };
        utm.addFault(hold);
    } else {
        FakeUtm::Fault hold = FakeUtm::Fault::delay(500, QStringLiteral("/xml"), 1);
        hold.method = "POST";
        hold.hook = [&, home] {
            if (moment == ChequeInsertWaits) {
                QDeadlineTimer deadline(2000);
                do
                    lock.reset(new WriteLock(home + QStringLiteral("/data/db.nlv")));
                while (!lock->ok && !deadline.hasExpired());
            }
            endSession();
            held = true;
        };
        utm.addFault(hold);
    }

    QProcess *program = startProgram(ini);
    QCOMPARE(homeOf(program), home);
    QVERIFY2(program->waitForStarted(WaitMs), qPrintable(failureText(program)));
    child = program->processId();
    cr.script(M180Simulator::CloseAnswer, {M180Simulator::qrRequest(1)});
    for (quint16 block = 2; block < 64; ++block)
        cr.script(M180Simulator::QrBlock, {M180Simulator::qrRequest(block)});
    if (moment == ChequeWaitsForAFetch) {
        QVERIFY2(waitForLog(program, QStringLiteral("ККМ найдена")),
                 qPrintable(failureText(program)));
        cr.send(M180Simulator::stateQuery());
        QVERIFY2(waitFor([&] { return cr.count(M180Simulator::StateAnswer) > 0; }, WaitMs),
                 qPrintable(failureText(program)));
        QVERIFY2(waitFor([&] { return held.load(); }, WaitMs), qPrintable(failureText(program)));
    } else {
        QVERIFY2(waitForTheRegister(program, cr), qPrintable(failureText(program)));
    }
    M180Simulator::CloseHeader header;
    header.alcPositionsCount = 0;
    header.nonAlcPositionsCount = 1;
    QElapsedTimer stop;
    stop.start();
    cr.send(M180Simulator::closeRequest(header));
    if (moment == ChequeWaitsForAFetch) {
        QVERIFY2(waitForLog(program, QStringLiteral("чек ждёт его окончания")),
                 qPrintable(failureText(program)));
        endSession();
    }
    // The other program lets go well within the busy time-out.
    if (moment == ChequeInsertWaits) {
        QVERIFY(waitFor([&] { return held.load(); }, WaitMs));
        QVERIFY(lock && lock->ok);
        QTest::qWait(1500);
        lock->release();
    }
    QVERIFY2(program->waitForFinished(WaitMs), qPrintable(failureText(program)));
    const qint64 stopMs = stop.elapsed();
    if (lock)
        lock->release();
    const M180Simulator::Frame answer = cr.take(M180Simulator::CloseAnswer, 1000);
    const int stored = countIn(home, bills);
    qInfo().noquote() << QStringLiteral("the cheque's close to the end took %1 ms; verdict %2; "
                                        "bills %3; POST /xml %4")
                             .arg(stopMs)
                             .arg(answer.isNull()
                                      ? QStringLiteral("none")
                                      : QString::number(M180Simulator::field(answer.payload, 8, 1)))
                             .arg(stored)
                             .arg(postsTo(utm, QStringLiteral("/xml")));
    QVERIFY2(program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0,
             qPrintable(failureText(program)));
    QVERIFY2(!answer.isNull(), "the register got no verdict");
    const bool posted = moment != ChequeWaitsForAFetch;
    QCOMPARE(M180Simulator::field(answer.payload, 8, 1), posted ? 0u : 1u);
    QCOMPARE(stored, posted ? 1 : 0);
    QCOMPARE(postsTo(utm, QStringLiteral("/xml")), posted ? 1 : 0);
}

void TestQMain::chequeKilledWhileTheUtmHoldsItIsSignedOnce_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGKILL while the UTM holds the cheque") << int(SIGKILL);
    // The stop waits for the UTM's answer within the time-out, and no more.
    QTest::newRow("SIGTERM, the UTM's answer past the time-out") << int(SIGTERM);
}

// The program dies (SIGKILL, as at a power cut) while the UTM holds a
// register's cheque, or stops without its answer: the UTM signs it, and the
// register hears nothing or a refusal. At the next start the register asks
// again to close it. Whether that is the sale the UTM signed is not known
// there: the cheque is refused, told in the log, and not posted again.
void TestQMain::chequeKilledWhileTheUtmHoldsItIsSignedOnce()
{
    QFETCH(int, signalNumber);
    const bool killed = signalNumber == SIGKILL;
    const QString told = QStringLiteral("продажа могла быть зарегистрирована в ЕГАИС");
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    M180Simulator cr(pty);
    FakeUtm utm;
    QVERIFY(utm.start());
    std::atomic<qint64> child(0);
    FakeUtm::Fault hold = FakeUtm::Fault::delay(killed ? 500 : 3000, QStringLiteral("/xml"), 1);
    hold.method = "POST";
    hold.hook = [&] { ::kill(pid_t(child.load()), signalNumber); };
    utm.addFault(hold);
    cr.script(M180Simulator::CloseAnswer, {M180Simulator::qrRequest(1)});
    for (quint16 block = 2; block < 64; ++block)
        cr.script(M180Simulator::QrBlock, {M180Simulator::qrRequest(block)});
    M180Simulator::CloseHeader header;
    header.alcPositionsCount = 0;
    header.nonAlcPositionsCount = 1;

    QProcess *first = startProgram(m180Ini(pty, utm, "connection_timeout=1000\n"));
    const QString home = homeOf(first);
    QVERIFY2(first->waitForStarted(WaitMs), qPrintable(failureText(first)));
    child = first->processId();
    QVERIFY2(waitForTheRegister(first, cr), qPrintable(failureText(first)));
    cr.send(M180Simulator::closeRequest(header));
    QVERIFY2(first->waitForFinished(WaitMs), qPrintable(failureText(first)));
    QCOMPARE(postsTo(utm, QStringLiteral("/xml")), 1);
    if (killed) {
        QCOMPARE(first->exitStatus(), QProcess::CrashExit);
        QCOMPARE(cr.count(M180Simulator::CloseAnswer), 0);
    } else {
        QVERIFY2(first->exitStatus() == QProcess::NormalExit && first->exitCode() == 0,
                 qPrintable(failureText(first)));
        const M180Simulator::Frame refused = cr.take(M180Simulator::CloseAnswer, WaitMs);
        QVERIFY2(!refused.isNull(), "the register got no verdict");
        QCOMPARE(M180Simulator::field(refused.payload, 8, 1), 1u);
        QVERIFY2(logText(home).contains(told), qPrintable(failureText(first)));
    }

    const QString earlier = logText(home);
    QProcess *next = startProgramIn(home);
    QVERIFY2(waitForTheRegister(next, cr, earlier), qPrintable(failureText(next)));
    cr.send(M180Simulator::closeRequest(header));
    const M180Simulator::Frame answer = cr.take(M180Simulator::CloseAnswer, WaitMs);
    QVERIFY2(!answer.isNull(), qPrintable(failureText(next)));
    // Signed once by the UTM; the register voids the cheque it was refused.
    QCOMPARE(postsTo(utm, QStringLiteral("/xml")), 1);
    QCOMPARE(M180Simulator::field(answer.payload, 8, 1), 1u);
    QCOMPARE(countIn(home, QStringLiteral("select count(*) from bills")), 0);
    QVERIFY2(waitForLog(next, told, earlier.count(told)), qPrintable(failureText(next)));
    QVERIFY2(closeInstance(next), qPrintable(failureText(next)));
}

namespace {

// Where a cheque a register posts through the UTM proxy is when the program
// is killed.
enum ProxiedKill { KilledOnceTheRegisterHasTheAnswer, KilledWhileTheUtmHoldsIt };

quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Until the program's proxy takes a connection on that port: it listens in a
// thread of its own, which may come after the program works with the UTM.
bool proxyListens(quint16 port)
{
    return waitFor(
        [port] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(1000);
        },
        WaitMs);
}

// No register of the program's own; the UTM proxy on that port before the
// fake UTM of the shop's FSRAR ID.
QByteArray proxyIni(const FakeUtm &utm, quint16 proxyPort)
{
    return "[cr]\nautosearch=false\n[network]\nutm_host=127.0.0.1\nutm_port="
        + QByteArray::number(utm.port()) + "\nutm_update_store_interval=0\n[proxy]\nenabled=true\n"
        + "listen_port=" + QByteArray::number(proxyPort)
        + "\n[requisites]\nfsrar_id=" + CoreRig::FsrarId + "\n";
}

} // namespace

void TestQMain::proxiedChequeIsOnRecordAtEveryKill_data()
{
    QTest::addColumn<int>("moment");
    QTest::newRow("SIGKILL once the register has the UTM's answer")
        << int(KilledOnceTheRegisterHasTheAnswer);
    QTest::newRow("SIGKILL while the UTM holds the cheque") << int(KilledWhileTheUtmHoldsIt);
}

// A register posts its cheque to the UTM through the program's proxy and the
// program dies (SIGKILL, as at a power cut). Once the register has the UTM's
// signed answer, the sale is stored, also when the database made the store
// wait. Killed while the UTM holds the cheque, the program tells it at the
// next start, and refuses and tells the register's repeat, which the UTM
// would sign again.
void TestQMain::proxiedChequeIsOnRecordAtEveryKill()
{
    QFETCH(int, moment);
    const QString bills = QStringLiteral("select count(*) from bills");
    FakeUtm utm;
    QVERIFY(utm.start());
    const quint16 port = freeTcpPort();
    const QString home = m_dir->filePath(QStringLiteral("home%1").arg(m_processes.size() + 1));
    std::atomic<qint64> child(0);
    std::unique_ptr<WriteLock> lock;
    std::atomic<bool> held(false);
    FakeUtm::Fault hold = FakeUtm::Fault::delay(300, QStringLiteral("/xml"), 1);
    hold.method = "POST";
    hold.hook = [&, home] {
        if (moment == KilledWhileTheUtmHoldsIt) {
            ::kill(pid_t(child.load()), SIGKILL);
        } else {
            // Another program holds the database as the UTM answers.
            QDeadlineTimer deadline(2000);
            do
                lock.reset(new WriteLock(home + QStringLiteral("/data/db.nlv")));
            while (!lock->ok && !deadline.hasExpired());
        }
        held = true;
    };
    utm.addFault(hold);

    QProcess *first = startProgram(proxyIni(utm, port));
    QCOMPARE(homeOf(first), home);
    QVERIFY2(first->waitForStarted(WaitMs), qPrintable(failureText(first)));
    child = first->processId();
    QVERIFY2(waitForLog(first, QStringLiteral("Обмен с УТМ запущен")),
             qPrintable(failureText(first)));
    QVERIFY2(proxyListens(port), qPrintable(failureText(first)));
    const QByteArray cheque = ProxyCheque::post(ProxyCheque::xml(9, 41));
    QByteArray answer;
    {
        QTcpSocket cr;
        QObject::connect(&cr, &QTcpSocket::readyRead, [&] {
            answer += cr.readAll();
            // The moment the register has its answer.
            if (moment == KilledOnceTheRegisterHasTheAnswer)
                ::kill(pid_t(child.load()), SIGKILL);
        });
        cr.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(cr.waitForConnected(WaitMs));
        cr.write(cheque);
        QVERIFY2(waitFor([&] { return held.load(); }, WaitMs), qPrintable(failureText(first)));
        if (moment == KilledOnceTheRegisterHasTheAnswer) {
            QVERIFY(lock && lock->ok);
            // Well within the database's busy time-out.
            QTest::qWait(1500);
            lock->release();
            // The answer comes and the program is killed on it.
            QVERIFY2(waitFor([&] { return !answer.isEmpty(); }, WaitMs),
                     qPrintable(failureText(first)));
        }
        // Killed meanwhile, or now.
        QVERIFY2(first->state() == QProcess::NotRunning || first->waitForFinished(WaitMs),
                 qPrintable(failureText(first)));
    }
    QCOMPARE(first->exitStatus(), QProcess::CrashExit);
    if (moment == KilledOnceTheRegisterHasTheAnswer) {
        QVERIFY2(ProxyCheque::isWholeAnswer(answer), answer.constData());
        QCOMPARE(countIn(home, bills), 1);
        return;
    }
    QVERIFY(answer.isEmpty());

    const QString told = QStringLiteral("продажа могла быть зарегистрирована в ЕГАИС");
    const QString repeatTold = QStringLiteral("не отправлен повторно");
    const QString earlier = logText(home);
    QProcess *next = startProgramIn(home);
    QVERIFY2(waitForLog(next, told, earlier.count(told)), qPrintable(failureText(next)));
    QVERIFY2(waitForLog(next, QStringLiteral("Обмен с УТМ запущен"),
                        earlier.count(QStringLiteral("Обмен с УТМ запущен"))),
             qPrintable(failureText(next)));
    QVERIFY2(proxyListens(port), qPrintable(failureText(next)));
    QTcpSocket again;
    QByteArray second;
    QObject::connect(&again, &QTcpSocket::readyRead, [&] { second += again.readAll(); });
    again.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(again.waitForConnected(WaitMs));
    again.write(cheque);
    QVERIFY2(waitFor([&] { return ProxyCheque::isWholeAnswer(second); }, WaitMs),
             qPrintable(failureText(next)));
    // Refused as the UTM refuses a cheque, and told: the register voids it,
    // and the UTM has signed it once.
    const int signings = postsTo(utm, QStringLiteral("/xml"));
    QVERIFY2(signings == 1, qPrintable(QStringLiteral("UTM: signed %1 times").arg(signings)));
    QVERIFY2(!second.contains("<url>") && second.contains("<error>"), second.constData());
    QVERIFY2(waitForLog(next, repeatTold), qPrintable(failureText(next)));
    QCOMPARE(countIn(home, bills), 0);
    QVERIFY2(closeInstance(next), qPrintable(failureText(next)));
}

// A register posts its cheque through the proxy while the UTM is down:
// nothing of it reached the UTM, so no sale can come of it, and the next
// start tells nothing of it.
void TestQMain::proxiedChequeTheUtmNeverHadIsNotTold()
{
    FakeUtm utm;
    QVERIFY(utm.start());
    const quint16 port = freeTcpPort();
    QByteArray ini = proxyIni(utm, port);
    ini.replace("utm_port=" + QByteArray::number(utm.port()),
                "utm_port=" + QByteArray::number(freeTcpPort()));
    QProcess *first = startProgram(ini);
    const QString home = homeOf(first);
    QVERIFY2(first->waitForStarted(WaitMs), qPrintable(failureText(first)));
    const QString working = QStringLiteral("Обмен с УТМ запущен");
    QVERIFY2(waitForLog(first, working), qPrintable(failureText(first)));
    {
        QTcpSocket cr;
        cr.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(cr.waitForConnected(WaitMs));
        cr.write(ProxyCheque::post(ProxyCheque::xml(9, 42)));
        // The proxy closes it unanswered once the UTM refused the connection.
        QVERIFY2(waitFor([&] { return cr.state() == QAbstractSocket::UnconnectedState; }, WaitMs),
                 qPrintable(failureText(first)));
        QVERIFY(cr.readAll().isEmpty());
    }
    QVERIFY2(closeInstance(first), qPrintable(failureText(first)));

    const QString told = QStringLiteral("продажа могла быть зарегистрирована в ЕГАИС");
    const QString earlier = logText(home);
    QCOMPARE(earlier.count(told), 0);
    QProcess *next = startProgramIn(home);
    QVERIFY2(waitForLog(next, working, earlier.count(working)), qPrintable(failureText(next)));
    QVERIFY2(closeInstance(next), qPrintable(failureText(next)));
    QVERIFY2(logText(home).count(told) == 0, qPrintable(failureText(next)));
}

namespace {

// Where the UTM's answer to a cheque an M115 posts through the relay comes
// when the program ends while the UTM holds it.
enum RelayedStop { RelayKilled, RelayStopAnswerWithinTheBound, RelayStopAnswerPastTheBound };

// An M115 on the pseudo-terminal, the fake UTM of the shop's FSRAR ID, and
// a connection time-out of that many milliseconds (the bound a cheque has at
// the stop).
QByteArray m115Ini(const QString &port, const FakeUtm &utm, int connectionTimeoutMs)
{
    return "[cr]\nautosearch=false\ncashtype=M_115\nport=" + QFile::encodeName(port)
        + "\n[network]\nutm_host=127.0.0.1\nutm_port=" + QByteArray::number(utm.port())
        + "\nutm_update_store_interval=0\nconnection_timeout="
        + QByteArray::number(connectionTimeoutMs) + "\n[requisites]\nfsrar_id=" + CoreRig::FsrarId
        + "\n";
}

// The M115 opens a connection to the UTM of the settings through the relay
// and posts the request on it: whether the relay took both streams.
bool postThroughTheRelay(VcomRegisterSim &sim, const QByteArray &request)
{
    return sendRelayStream(sim, 0, VcomRegisterSim::Bytes(263, 0), WaitMs) == 1
        && sendRelayStream(sim, 1, VcomRegisterSim::Bytes(request.begin(), request.end()), WaitMs)
        == 0;
}

// The M115 reads the relay's answer while the program runs.
bool readWhileRunning(VcomRegisterSim &sim, QProcess *program, VcomRegisterSim::Bytes *answer,
                      int timeoutMs)
{
    return readRelayAnswer(
        sim,
        [program] {
            QCoreApplication::processEvents();
            return program->state() != QProcess::NotRunning;
        },
        answer, timeoutMs);
}

} // namespace

void TestQMain::relayedChequeIsStoredOnceAndToldAtEveryStop_data()
{
    QTest::addColumn<int>("moment");
    QTest::newRow("SIGKILL while the UTM holds the cheque") << int(RelayKilled);
    QTest::newRow("SIGTERM, the UTM's answer within the stop's bound")
        << int(RelayStopAnswerWithinTheBound);
    QTest::newRow("SIGTERM, the UTM's answer past the stop's bound")
        << int(RelayStopAnswerPastTheBound);
}

// An M115 posts its cheque to the UTM through the program's VCOM relay and
// the program ends while the UTM holds it. An answer that comes within the
// stop's bound reaches the register and the sale is stored; otherwise the
// register hears none and, after the restart, posts the same cheque again.
// The UTM signs it a second time only for that repeat, which passes through
// and is told; no cheque is stored twice, and what the program could not
// settle is told.
void TestQMain::relayedChequeIsStoredOnceAndToldAtEveryStop()
{
    QFETCH(int, moment);
    const bool killed = moment == RelayKilled;
    const bool answered = moment == RelayStopAnswerWithinTheBound;
    const QString bills = QStringLiteral("select count(*) from bills");
    const QString chequeName = QStringLiteral("Чек №41 ККМ 9 ");
    const QString deadRunTold = QStringLiteral("продажа могла быть зарегистрирована в ЕГАИС");
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    VcomRegisterSim cr(pty.takeMaster());
    FakeUtm utm;
    QVERIFY(utm.start());
    std::atomic<qint64> child(0);
    const int boundMs = 3000;
    // The UTM holds the cheque within the bound, or past it.
    const int holdMs = killed ? 500 : answered ? boundMs / 3 : boundMs * 3;
    FakeUtm::Fault hold = FakeUtm::Fault::delay(holdMs, QStringLiteral("/xml"), 1);
    hold.method = "POST";
    hold.hook = [&] { ::kill(pid_t(child.load()), killed ? SIGKILL : SIGTERM); };
    utm.addFault(hold);
    const QByteArray cheque = ProxyCheque::post(ProxyCheque::xml(9, 41));
    // The relay listens once the channel's check is set, and the program
    // works with the UTM; in the folder of earlier runs, whose log was
    // `earlier` when it started.
    const auto relayUp = [this](QProcess *process, const QString &earlier) {
        const QString listening = QStringLiteral("Интервал проверки канала установлен");
        const QString working = QStringLiteral("Обмен с УТМ запущен");
        return waitForLog(process, listening, earlier.count(listening))
            && waitForLog(process, working, earlier.count(working));
    };

    QProcess *first = startProgram(m115Ini(pty.slavePath(), utm, boundMs));
    const QString home = homeOf(first);
    QVERIFY2(first->waitForStarted(WaitMs), qPrintable(failureText(first)));
    child = first->processId();
    QVERIFY2(relayUp(first, QString()), qPrintable(failureText(first)));
    QVERIFY2(postThroughTheRelay(cr, cheque), qPrintable(failureText(first)));
    // The register reads the answer while the program ends.
    VcomRegisterSim::Bytes answer;
    const bool heard = readWhileRunning(cr, first, &answer, WaitMs);
    // Ended meanwhile, or now.
    QVERIFY2(first->state() == QProcess::NotRunning || first->waitForFinished(WaitMs),
             qPrintable(failureText(first)));
    QCOMPARE(postsTo(utm, QStringLiteral("/xml")), 1);
    const QByteArray answerBytes(reinterpret_cast<const char *>(answer.data()), int(answer.size()));
    if (killed) {
        QCOMPARE(first->exitStatus(), QProcess::CrashExit);
    } else {
        QVERIFY2(first->exitStatus() == QProcess::NormalExit && first->exitCode() == 0,
                 qPrintable(failureText(first)));
    }
    const bool whole = heard && ProxyCheque::isWholeAnswer(answerBytes);
    if (answered) {
        // Also when the stop came before the register opened its read of the
        // answer.
        QVERIFY2(whole, answerBytes.constData());
        QCOMPARE(countIn(home, bills), 1);
    } else {
        QVERIFY2(!whole, answerBytes.constData());
    }

    const QString earlier = logText(home);
    QProcess *next = startProgramIn(home);
    QVERIFY2(relayUp(next, earlier), qPrintable(failureText(next)));
    if (whole) {
        // Settled: nothing is left to tell, and the register has no reason
        // to post it again.
        QCOMPARE(logText(home).count(deadRunTold), earlier.count(deadRunTold));
        QCOMPARE(countIn(home, bills), 1);
        QVERIFY2(closeInstance(next), qPrintable(failureText(next)));
        return;
    }
    if (killed)
        QVERIFY2(waitForLog(next, deadRunTold, earlier.count(deadRunTold)),
                 qPrintable(failureText(next)));
    const QString repeatTold = QStringLiteral("отправлен в УТМ повторно");
    const QString before = logText(home);
    const int toldBefore = before.count(chequeName);
    QVERIFY2(postThroughTheRelay(cr, cheque), qPrintable(failureText(next)));
    VcomRegisterSim::Bytes repeatAnswer;
    QVERIFY2(readWhileRunning(cr, next, &repeatAnswer, WaitMs), qPrintable(failureText(next)));
    // The repeat is told where the cashier looks.
    QVERIFY2(waitForLog(next, chequeName, toldBefore), qPrintable(failureText(next)));
    QVERIFY2(waitForLog(next, repeatTold, before.count(repeatTold)), qPrintable(failureText(next)));
    QVERIFY(countIn(home, bills) <= 1);
    // The register's bytes pass through the relay: the repeat of a cheque on
    // record reaches the UTM, which signs it a second time (told above, and
    // not stored twice). Nothing else of it is signed again.
    QCOMPARE(postsTo(utm, QStringLiteral("/xml")), 2);
    QVERIFY2(closeInstance(next), qPrintable(failureText(next)));
}

bool TestQMain::waitForTheRegister(QProcess *process, M180Simulator &cr, const QString &earlier)
{
    const QString found = QStringLiteral("ККМ найдена");
    if (!waitForLog(process, found, earlier.count(found)))
        return false;
    const int answered = cr.count(M180Simulator::StateAnswer);
    cr.send(M180Simulator::stateQuery());
    const QString working = QStringLiteral("Обмен с УТМ запущен");
    return waitFor([&] { return cr.count(M180Simulator::StateAnswer) > answered; }, WaitMs)
        && waitForLog(process, working, earlier.count(working));
}

QString TestQMain::firstRun(const QByteArray &ini, QString *home)
{
    QProcess *first = startProgram(ini);
    if (!waitForLog(first, QStringLiteral("Обмен с УТМ запущен")) || !closeInstance(first))
        return failureText(first);
    *home = homeOf(first);
    QDir(*home + QStringLiteral("/logs")).removeRecursively();
    return QString();
}

QString TestQMain::nextStartTakesTheRest(const FakeUtm &utm, const QString &home)
{
    QProcess *next = startProgramIn(home);
    if (!waitFor([&] { return utm.incomingUrls().isEmpty(); }, WaitMs) || !closeInstance(next))
        return failureText(next);
    return QString();
}

QString TestQMain::homeOf(QProcess *process) const
{
    return process->property("home").toString();
}

QString TestQMain::logText(const QString &home)
{
    QString text;
    const QDir logs(home + QStringLiteral("/logs"));
    for (const QString &name : logs.entryList(QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

bool TestQMain::waitForLog(QProcess *process, const QString &text, int seen, int timeoutMs)
{
    // The log starts after the instance check, so a running process with a
    // log holds the guard.
    const QString home = homeOf(process);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (process->state() == QProcess::NotRunning)
            return false;
        if (logText(home).count(text) > seen)
            return true;
        QTest::qWait(20);
    }
    return false;
}

bool TestQMain::closeInstance(QProcess *process)
{
    process->closeWriteChannel();
    return process->waitForFinished(WaitMs) && process->exitStatus() == QProcess::NormalExit
        && process->exitCode() == 0;
}

QString TestQMain::failureText(QProcess *process) const
{
    return QStringLiteral("state %1, exit code %2, output:\n%3\nlog:\n%4")
        .arg(process->state())
        .arg(process->exitCode())
        .arg(QString::fromLocal8Bit(process->readAllStandardError()), logText(homeOf(process)));
}

void TestQMain::releaseLeftOvers()
{
    // Killed instances leave their segment and semaphores in the system;
    // they are freed here through the same keys, so the machine keeps none.
    if (!m_dir)
        return;
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(ipcFolder(*m_dir)));
    {
        QSharedMemory segment(QStringLiteral("TE_SHARED_MEM"));
        if (segment.attach())
            segment.detach();
    }
    for (const QString &key :
         {QStringLiteral("TE_SYSTEM_SEMAPHORE"), QStringLiteral("TE_SHARED_MEM")})
        QSystemSemaphore(key, 1, QSystemSemaphore::Create);
    if (hadTmp)
        qputenv("TMPDIR", savedTmp);
    else
        qunsetenv("TMPDIR");
    const QStringList left
        = QDir(ipcFolder(*m_dir)).entryList({QStringLiteral("qipc_*")}, QDir::Files);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(TestQMain)
#include "tst_qmain.moc"
