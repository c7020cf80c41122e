#include "fixtures/recordingcommandrunner.h"
#include "sys/systemclock.h"
#include "sys/sysutils.h"

#include <QFile>
#include <QtTest>

class TestSystemClock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void fixedOffsetZoneCommand_data();
    void fixedOffsetZoneCommand();
    void refusedZoneChange();
    void changeTimeZoneGoesThroughTheClock();
    void uptimeMatchesKernel();

private:
    // Installed for the whole run: no time zone of the machine is changed.
    RecordingCommandRunner m_runner;
};

void TestSystemClock::initTestCase()
{
    CommandRunner::setInstance(&m_runner);
}

void TestSystemClock::init()
{
    m_runner.clear();
    m_runner.exitCode = 0;
}

void TestSystemClock::fixedOffsetZoneCommand_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<QStringList>("commands");

    const QString command = "/usr/bin/timedatectl --no-ask-password set-timezone ";
    QTest::newRow("Moscow") << 3 << QStringList{command + "Etc/GMT-3"};
    QTest::newRow("west") << -5 << QStringList{command + "Etc/GMT+5"};
    QTest::newRow("zero") << 0 << QStringList{command + "Etc/UTC"};
    QTest::newRow("easternmost") << 14 << QStringList{command + "Etc/GMT-14"};
    QTest::newRow("westernmost") << -12 << QStringList{command + "Etc/GMT+12"};
    QTest::newRow("beyond east") << 15 << QStringList();
    QTest::newRow("beyond west") << -13 << QStringList();
}

void TestSystemClock::fixedOffsetZoneCommand()
{
    QFETCH(int, offset);
    QFETCH(QStringList, commands);
    SystemClock clock;
    QCOMPARE(clock.setFixedOffsetZone(offset), !commands.isEmpty());
    QCOMPARE(m_runner.lines(), commands);
    for (const RecordingCommandRunner::Call &call : qAsConst(m_runner.calls))
        QVERIFY(!call.detached);
}

void TestSystemClock::refusedZoneChange()
{
    SystemClock clock;
    m_runner.exitCode = 1;
    QVERIFY(!clock.setFixedOffsetZone(3));
    m_runner.missingPrograms.insert("/usr/bin/timedatectl");
    m_runner.exitCode = 0;
    QVERIFY(!clock.setFixedOffsetZone(3));
    m_runner.missingPrograms.clear();
}

void TestSystemClock::changeTimeZoneGoesThroughTheClock()
{
    QVERIFY(SysUtils::changeTimeZone(-5, QLocale::Russia));
    QCOMPARE(m_runner.lines(),
             QStringList{"/usr/bin/timedatectl --no-ask-password set-timezone Etc/GMT+5"});

    m_runner.exitCode = 1;
    QTest::ignoreMessage(QtCriticalMsg, "TIMEZONE SAVING ERROR");
    QVERIFY(!SysUtils::changeTimeZone(3, QLocale::Russia));
}

void TestSystemClock::uptimeMatchesKernel()
{
    QFile file("/proc/uptime");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const double kernel = file.readAll().split(' ').value(0).toDouble();
    const quint64 uptime = SystemClock().uptimeMilliseconds();
    QVERIFY(uptime > 0);
    QVERIFY2(qAbs(uptime / 1000.0 - kernel) < 5.0, qPrintable(QString::number(kernel)));
}

QTEST_GUILESS_MAIN(TestSystemClock)
#include "tst_systemclock.moc"
