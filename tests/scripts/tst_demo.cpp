#include "fixtures/dbsql.h"
#include "fixtures/testhome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

// scripts/demo.sh run as a newcomer would, on what is built: the program
// against the fake UTM, ended by the test once the waybill was taken.
class TestDemo : public QObject
{
    Q_OBJECT

private slots:
    void firstUtmSessionReceivesTheWaybill();
};

namespace {

const int WaitMs = 60000;

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The processes whose command line names that argument.
QStringList processesWith(const QString &argument)
{
    QStringList pids;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString commandLine = readAll(proc.filePath(pid + QStringLiteral("/cmdline")));
        if (commandLine.split(QLatin1Char('\0')).contains(argument))
            pids << pid;
    }
    return pids;
}

} // namespace

void TestDemo::firstUtmSessionReceivesTheWaybill()
{
    // Also the folder where the database is read afterwards.
    TestHome home;
    QVERIFY(home.isValid());
    const QString fakeLog = home.filePath(QStringLiteral("fakeutm.log"));

    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BUILD_DIR"), QStringLiteral(TESSARIN_BUILD_DIR));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TESSARIN_TEST_DRIVEN"), QStringLiteral("1"));
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral(TESSARIN_SOURCE_DIR "/scripts/demo.sh"),
                  QStringLiteral("--no-build"), QStringLiteral("--home"), home.path()});
    QVERIFY(script.waitForStarted());

    // The waybill is deleted from the UTM only once it is stored.
    QElapsedTimer clock;
    clock.start();
    while (!readAll(fakeLog).contains(QStringLiteral("DELETE /opt/out/WayBill_v3/"))
           && script.state() == QProcess::Running && clock.elapsed() < WaitMs)
        QTest::qWait(50);
    script.closeWriteChannel();
    QVERIFY(script.waitForFinished(WaitMs));
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 0);

    const QStringList requests = readAll(fakeLog).split(QLatin1Char('\n'));
    QVERIFY2(requests.contains(QStringLiteral("GET /")), qPrintable(requests.join('\n')));
    QVERIFY2(requests.contains(QStringLiteral("GET /opt/out?refresh=true")),
             qPrintable(requests.join('\n')));
    QCOMPARE(DbSql::rows(QStringLiteral("select number || ' ' || wbr_id from docs")),
             QStringList{QStringLiteral("ПН-1024 TTN-0123456789")});
    QCOMPARE(processesWith(fakeLog), QStringList());
}

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
