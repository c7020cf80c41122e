/*
 * Checks which signals AbstractWorker sends around the doStart() and doStop() steps of a subclass.
 * A scripted subclass returns preset results and logs its calls, while signal spies count what is
 * emitted. start() and stop() announce success only; restart() runs stop, then start, and reports
 * only when the worker ends up stopped.
 */
#include "worker/abstractworker.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Answers its steps as told and counts them.
class ScriptedWorker : public AbstractWorker
{
    Q_OBJECT

public:
    bool startResult = true;
    bool stopResult = true;
    QStringList steps;

protected:
    bool doStart() override
    {
        // Logged before the result is returned, so a failed attempt shows up in the list too.
        steps << QStringLiteral("start");
        return startResult;
    }
    bool doStop() override
    {
        steps << QStringLiteral("stop");
        return stopResult;
    }
};

} // namespace

class TestAbstractWorker : public QObject
{
    Q_OBJECT

private slots:
    void hasNoParent();
    void startAndStopReportOnlySuccess_data();
    void startAndStopReportOnlySuccess();
    void restart_data();
    void restart();
};

void TestAbstractWorker::hasNoParent()
{
    ScriptedWorker worker;
    // QObject::moveToThread() refuses an object that has a parent.
    QVERIFY(!worker.parent());
}

void TestAbstractWorker::startAndStopReportOnlySuccess_data()
{
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("success") << true;
    QTest::newRow("failure") << false;
}

void TestAbstractWorker::startAndStopReportOnlySuccess()
{
    QFETCH(bool, succeeds);
    ScriptedWorker worker;
    worker.startResult = succeeds;
    worker.stopResult = succeeds;
    // A spy records only what is emitted after its creation, so both must exist before start() is
    // called.
    QSignalSpy started(&worker, &AbstractWorker::started);
    QSignalSpy stopped(&worker, &AbstractWorker::stopped);

    worker.start();
    QCOMPARE(started.count(), succeeds ? 1 : 0);
    QCOMPARE(stopped.count(), 0);
    // Called even after a failed start: doStop() must still run, which is why both rows expect the
    // same two steps.
    worker.stop();
    QCOMPARE(started.count(), succeeds ? 1 : 0);
    QCOMPARE(stopped.count(), succeeds ? 1 : 0);
    QCOMPARE(worker.steps, QStringList({QStringLiteral("start"), QStringLiteral("stop")}));
}

void TestAbstractWorker::restart_data()
{
    QTest::addColumn<bool>("stopResult");
    QTest::addColumn<bool>("startResult");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("stoppedCount");

    const QString start = QStringLiteral("start");
    const QString stop = QStringLiteral("stop");
    QTest::newRow("both succeed: silent") << true << true << QStringList{stop, start} << 0;
    // The stop worked and the start did not, so the worker stays down and stopped() is sent once.
    QTest::newRow("start fails: stopped") << true << false << QStringList{stop, start} << 1;
    // A failed stop ends the restart at once: doStart() is not tried and nothing is announced.
    QTest::newRow("stop fails: no start") << false << true << QStringList{stop} << 0;
}

void TestAbstractWorker::restart()
{
    QFETCH(bool, stopResult);
    QFETCH(bool, startResult);
    QFETCH(QStringList, steps);
    QFETCH(int, stoppedCount);

    ScriptedWorker worker;
    worker.stopResult = stopResult;
    worker.startResult = startResult;
    QSignalSpy started(&worker, &AbstractWorker::started);
    QSignalSpy stopped(&worker, &AbstractWorker::stopped);

    worker.restart();
    QCOMPARE(worker.steps, steps);
    // Even a successful restart does not send started().
    QCOMPARE(started.count(), 0);
    QCOMPARE(stopped.count(), stoppedCount);
}

// The moc output is included below because the Q_OBJECT classes are defined in this source file,
// one of them in an unnamed namespace that no other file can reach.
QTEST_GUILESS_MAIN(TestAbstractWorker)
#include "tst_abstractworker.moc"
