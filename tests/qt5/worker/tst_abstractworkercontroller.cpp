/*
 * Runs AbstractWorkerController against real threads and checks what its workers did, in which
 * thread, and what is left after a stop. TestController hands its prepared workers to addWorker()
 * and starts their threads; the workers write their steps to a shared StepLog, guarded by a mutex,
 * which the tests read back by worker name. Two views are compared: listed() tells which threads
 * the controller still keeps, and the QPointers in made tell which thread objects still exist.
 * Signals from workers arrive through the controller's event loop, so tests that depend on them
 * wait with QTRY_COMPARE before they go on. The log must outlive the workers, whose destructors
 * still write to it.
 */
#include "worker/abstractworker.h"
#include "worker/abstractworkercontroller.h"
#include "worker/abstractworkerthread.h"

#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

namespace {

// What the workers did, and in which thread, from every thread.
class StepLog
{
public:
    // Called in whichever thread performs the step. The current thread is taken here, at the call,
    // so the entry shows where the step really ran and not where the worker was meant to live.
    void add(const QString &worker, const QString &step)
    {
        QMutexLocker lock(&m_mutex);
        m_steps << Step{worker, step, QThread::currentThread()};
    }

    struct Step
    {
        QString worker;
        QString step;
        // Used for comparing addresses and never dereferenced: a thread object may be deleted long
        // before the log is read.
        QThread *thread;
    };

    // Returns a copy made under the lock, so a test can walk through it while other threads still
    // add steps. The order is that in which the steps were logged.
    QList<Step> of(const QString &worker) const
    {
        QMutexLocker lock(&m_mutex);
        QList<Step> result;
        for (const Step &s : m_steps) {
            if (s.worker == worker)
                result << s;
        }
        return result;
    }

private:
    // Mutable, because the const of() has to lock it too.
    mutable QMutex m_mutex;
    QList<Step> m_steps;
};

class LoggingWorker : public AbstractWorker
{
    Q_OBJECT

public:
    // An empty name stays empty as the object name, which is the case where the thread is named
    // after the class; the log then files the steps under "unnamed". With startResult false the
    // worker reports a failed start.
    LoggingWorker(StepLog *log, const QString &name, bool startResult = true)
        : m_log(log)
        , m_key(name.isEmpty() ? QStringLiteral("unnamed") : name)
        , m_startResult(startResult)
    {
        setObjectName(name);
        // Direct: recorded in the thread that emits.
        connect(this, &AbstractWorker::started, this,
                [this] { m_log->add(m_key, QStringLiteral("started()")); });
        // The default connection type calls the lambda at once only when the signal is emitted in
        // the thread the worker lives in; from another thread the call would be queued and logged
        // later.
        connect(this, &AbstractWorker::stopped, this,
                [this] { m_log->add(m_key, QStringLiteral("stopped()")); });
    }
    // Logs the thread that performs the deletion, so a test can tell whether the worker was
    // deleted in its own thread.
    ~LoggingWorker() override { m_log->add(m_key, QStringLiteral("deleted")); }

    // A stop step that waits for this semaphore, when set.
    QSemaphore *stopGate = nullptr;

protected:
    // The step is logged before the result is returned, so a failed start leaves "doStart" in the
    // log with no "started()" after it.
    bool doStart() override
    {
        m_log->add(m_key, QStringLiteral("doStart"));
        return m_startResult;
    }
    // With a gate set, the worker's thread blocks here until someone releases the semaphore, and
    // cannot get back to its event loop. The step is logged first, so the log shows that the stop
    // was reached.
    bool doStop() override
    {
        m_log->add(m_key, QStringLiteral("doStop"));
        if (stopGate)
            stopGate->acquire();
        return true;
    }

private:
    // Not owned; it has to stay valid until the destructor has logged "deleted".
    StepLog *m_log;
    QString m_key;
    bool m_startResult;
};

class TestController : public AbstractWorkerController
{
    Q_OBJECT

public:
    using AbstractWorkerController::addWorker;

    // To be filled before start(), since doStart() walks through it once. A test that calls
    // addWorker() itself leaves it empty.
    QList<AbstractWorker *> workers;
    // In the order of workers, so first() and last() find the thread of a particular worker. An
    // entry turns null when its thread object is deleted.
    QList<QPointer<AbstractWorkerThread>> made;
    bool startResult = true;
    // Needs no lock: it is changed and read in the controller's thread.
    int workersStarted = 0;

    int listed() const { return m_threads.size(); }

protected:
    // The threads are made and started whatever startResult says. With false, the base class
    // therefore learns of the failure when threads are already running, which is what
    // failedControllerStartStopsTheThreadsMade() needs.
    bool doStart() override
    {
        for (AbstractWorker *worker : qAsConst(workers)) {
            AbstractWorkerThread *thread = addWorker(worker);
            made << thread;
            thread->start(QThread::InheritPriority);
        }
        return startResult;
    }
    void onWorkerStarted() override { ++workersStarted; }
};

QStringList stepNames(const QList<StepLog::Step> &steps)
{
    QStringList names;
    for (const StepLog::Step &s : steps)
        names << s.step;
    return names;
}

} // namespace

class TestAbstractWorkerController : public QObject
{
    Q_OBJECT

private slots:
    void workersRunTheirStepsInTheirOwnThreads();
    void stopFromASlotOfTheEventLoop();
    void threadsEndedBeforeTheStopAreGoneWhenItReturns();
    void threadIsNamedAfterTheWorker_data();
    void threadIsNamedAfterTheWorker();
    void nullWorkerAddsNothing();
    void stopWithoutThreads();
    void failedWorkerStartKeepsTheThreadUntilStop();
    void failedControllerStartStopsTheThreadsMade();
    void workerDeletedBeforeItsThreadRan();
    void stuckWorkerDoesNotHangTheStop();
    void killThreadsEndsThreadsWithoutTheStopStep();
};

void TestAbstractWorkerController::workersRunTheirStepsInTheirOwnThreads()
{
    StepLog log;
    TestController controller;
    const QStringList names{QStringLiteral("Alpha"), QStringLiteral("Beta"),
                            QStringLiteral("Gamma")};
    for (const QString &name : names)
        controller.workers << new LoggingWorker(&log, name);
    QSignalSpy started(&controller, &AbstractWorkerController::started);
    QSignalSpy stopped(&controller, &AbstractWorkerController::stopped);

    controller.start();
    QCOMPARE(started.count(), 1);
    // No waiting is needed here: start() runs doStart() before it returns, so the three threads
    // are listed at once.
    QCOMPARE(controller.listed(), 3);
    // The workers' started() reach the controller in its own thread.
    QTRY_COMPARE(controller.workersStarted, 3);

    controller.stop();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(controller.listed(), 0);
    for (const QPointer<AbstractWorkerThread> &thread : qAsConst(controller.made))
        QVERIFY(thread.isNull());

    QSet<QThread *> threads;
    for (const QString &name : names) {
        const QList<StepLog::Step> steps = log.of(name);
        // The exact list also rules out repeated steps, and places the deletion after stopped().
        QCOMPARE(stepNames(steps),
                 QStringList({QStringLiteral("doStart"), QStringLiteral("started()"),
                              QStringLiteral("doStop"), QStringLiteral("stopped()"),
                              QStringLiteral("deleted")}));
        // The first step's thread serves as the reference for the rest, deletion included.
        QThread *own = steps.first().thread;
        QVERIFY(own != QThread::currentThread());
        for (const StepLog::Step &s : steps)
            QCOMPARE(s.thread, own);
        threads << own;
    }
    // The three threads existed at the same time, so their addresses differ and the set counts
    // them reliably.
    QCOMPARE(threads.size(), 3);
}

// Threads that ended before the stop looked at them (their objects' deletion
// still posted) are gone all the same when it returns.
void TestAbstractWorkerController::threadsEndedBeforeTheStopAreGoneWhenItReturns()
{
    StepLog log;
    TestController controller;
    controller.workers << new LoggingWorker(&log, QStringLiteral("Alpha"))
                       << new LoggingWorker(&log, QStringLiteral("Beta"));
    QSignalSpy stopped(&controller, &AbstractWorkerController::stopped);
    controller.start();
    QTRY_COMPARE(controller.workersStarted, 2);

    // wait() blocks this thread without running its event loop, so the posted deletions cannot
    // happen in the loop below. That keeps the pointers valid there, and stop() then meets threads
    // that have ended but whose objects still exist.
    controller.beginStopping();
    for (const QPointer<AbstractWorkerThread> &thread : qAsConst(controller.made))
        QVERIFY(thread->wait(10000));
    controller.stop();
    // The spy was set up before beginStopping(), so a count of one also shows that stopping in two
    // steps does not announce the end twice.
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(controller.listed(), 0);
    for (const QPointer<AbstractWorkerThread> &thread : qAsConst(controller.made))
        QVERIFY(thread.isNull());
}

void TestAbstractWorkerController::stopFromASlotOfTheEventLoop()
{
    StepLog log;
    TestController controller;
    controller.workers << new LoggingWorker(&log, QStringLiteral("Alpha"))
                       << new LoggingWorker(&log, QStringLiteral("Beta"));
    controller.start();
    QTRY_COMPARE(controller.workersStarted, 2);

    // The polling must delete the finished threads also while an event loop
    // runs below it, or every stop would end in the time-out.
    QEventLoop loop;
    // A zero timer fires only once loop.exec() is running, so stop() is called from inside an
    // event loop. Qt ties a deferred deletion to the loop level at which it was requested, which
    // makes this differ from a stop called straight from a test.
    QTimer::singleShot(0, &controller, [&] {
        controller.stop();
        loop.quit();
    });
    loop.exec();
    QCOMPARE(controller.listed(), 0);
    // Deleted, not given up.
    for (const QPointer<AbstractWorkerThread> &thread : qAsConst(controller.made))
        QVERIFY(thread.isNull());
    QCOMPARE(stepNames(log.of(QStringLiteral("Beta"))).last(), QStringLiteral("deleted"));
}

void TestAbstractWorkerController::threadIsNamedAfterTheWorker_data()
{
    QTest::addColumn<QString>("workerName");
    QTest::addColumn<QString>("threadName");
    QTest::newRow("object name") << QStringLiteral("DocsStompWorker")
                                 << QStringLiteral("DocsStompWorker-AWT");
    // The null QString gives the worker no object name, so the class name has to take its place
    // before the suffix.
    QTest::newRow("class name") << QString() << QStringLiteral("LoggingWorker-AWT");
}

void TestAbstractWorkerController::threadIsNamedAfterTheWorker()
{
    QFETCH(QString, workerName);
    QFETCH(QString, threadName);
    StepLog log;
    TestController controller;
    auto *worker = new LoggingWorker(&log, workerName);
    AbstractWorkerThread *thread = controller.addWorker(worker);
    QVERIFY(thread);
    QCOMPARE(thread->objectName(), threadName);
    QCOMPARE(thread->parent(), &controller);
    QCOMPARE(worker->thread(), thread);
    // addWorker() prepares the thread and moves the worker into it, but starting it is left to the
    // caller.
    QVERIFY(!thread->isRunning());
    thread->start();
    // The controller itself was never started; stop() must end the thread and empty the list all
    // the same.
    controller.stop();
    QCOMPARE(controller.listed(), 0);
}

void TestAbstractWorkerController::nullWorkerAddsNothing()
{
    TestController controller;
    QVERIFY(!controller.addWorker(nullptr));
    QCOMPARE(controller.listed(), 0);
    // Checks the children as well as the list, so that no thread object is left behind under the
    // controller.
    QVERIFY(controller.children().isEmpty());
}

void TestAbstractWorkerController::stopWithoutThreads()
{
    TestController controller;
    // One list for both signals, because separate spies would count them without showing which
    // came first.
    QStringList signalsSeen;
    connect(&controller, &AbstractWorkerController::stopWorker, this,
            [&] { signalsSeen << QStringLiteral("stopWorker"); });
    connect(&controller, &AbstractWorkerController::stopped, this,
            [&] { signalsSeen << QStringLiteral("stopped"); });
    controller.stop();
    QCOMPARE(signalsSeen, QStringList({QStringLiteral("stopWorker"), QStringLiteral("stopped")}));
}

void TestAbstractWorkerController::failedWorkerStartKeepsTheThreadUntilStop()
{
    StepLog log;
    TestController controller;
    controller.workers << new LoggingWorker(&log, QStringLiteral("Broken"), false)
                       << new LoggingWorker(&log, QStringLiteral("Sound"));
    controller.start();
    // Only "Sound" can raise the count; "Broken" never emits started().
    QTRY_COMPARE(controller.workersStarted, 1);
    // The broken worker's thread still runs its event loop.
    QVERIFY(controller.made.first());
    QVERIFY(controller.made.first()->isRunning());

    controller.stop();
    QCOMPARE(controller.listed(), 0);
    QCOMPARE(controller.workersStarted, 1);
    // A worker whose start failed still gets its stop step and is deleted after it; only started()
    // is absent.
    QCOMPARE(stepNames(log.of(QStringLiteral("Broken"))),
             QStringList({QStringLiteral("doStart"), QStringLiteral("doStop"),
                          QStringLiteral("stopped()"), QStringLiteral("deleted")}));
}

void TestAbstractWorkerController::failedControllerStartStopsTheThreadsMade()
{
    StepLog log;
    TestController controller;
    controller.startResult = false;
    controller.workers << new LoggingWorker(&log, QStringLiteral("Alpha"))
                       << new LoggingWorker(&log, QStringLiteral("Beta"));
    QSignalSpy started(&controller, &AbstractWorkerController::started);
    QSignalSpy stopWorker(&controller, &AbstractWorkerController::stopWorker);

    controller.start();
    QCOMPARE(started.count(), 0);
    // The failed start itself emits stopWorker, before start() returns.
    QCOMPARE(stopWorker.count(), 1);
    // The threads quit on their own and are forgotten without a stop().
    QTRY_COMPARE(controller.listed(), 0);
    QCOMPARE(stepNames(log.of(QStringLiteral("Alpha"))).last(), QStringLiteral("deleted"));
    QCOMPARE(stepNames(log.of(QStringLiteral("Beta"))).last(), QStringLiteral("deleted"));
}

void TestAbstractWorkerController::workerDeletedBeforeItsThreadRan()
{
    StepLog log;
    TestController controller;
    auto *worker = new LoggingWorker(&log, QStringLiteral("Gone"));
    QPointer<AbstractWorkerThread> thread = controller.addWorker(worker);
    // Deleted before the thread is started, so the thread finds no worker when it runs. It must
    // then end and remove itself without a stop(), and neither doStart nor doStop may appear in
    // the log.
    delete worker;
    thread->start();
    QTRY_VERIFY(thread.isNull());
    QCOMPARE(controller.listed(), 0);
    QCOMPARE(stepNames(log.of(QStringLiteral("Gone"))), QStringList{QStringLiteral("deleted")});
}

void TestAbstractWorkerController::stuckWorkerDoesNotHangTheStop()
{
    StepLog log;
    QSemaphore gate;
    // On the heap, because it has to be deleted in the middle of the test, while the gate and the
    // log live on for the stuck thread.
    auto *controller = new TestController;
    controller->setStopTimeout(300);
    auto *stuck = new LoggingWorker(&log, QStringLiteral("Stuck"));
    stuck->stopGate = &gate;
    // The stuck worker goes last, so that made.last() below is its thread.
    controller->workers << new LoggingWorker(&log, QStringLiteral("Quick")) << stuck;
    controller->start();
    QTRY_COMPARE(controller->workersStarted, 2);
    QPointer<AbstractWorkerThread> stuckThread = controller->made.last();
    QSignalSpy stopped(controller, &AbstractWorkerController::stopped);

    // Has to be set before stop(), which gives the warning. QtTest also fails the test if the
    // message does not come, so this checks that the stuck thread is reported by its name.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("Поток Stuck-AWT не остановился")));
    controller->stop();
    QCOMPARE(stopped.count(), 1);
    // The list is empty although one thread still runs: after the time-out the controller gives
    // that thread up, while the quick one has ended properly.
    QCOMPARE(controller->listed(), 0);
    QCOMPARE(stepNames(log.of(QStringLiteral("Quick"))).last(), QStringLiteral("deleted"));
    QVERIFY(stuckThread);
    QVERIFY(stuckThread->isRunning());

    // The controller goes while the thread still runs: nothing aborts.
    delete controller;
    // Threads are made as children of the controller, and destroying a running QThread aborts the
    // program. The pointer still being set shows that the given-up thread was not deleted along
    // with its former parent.
    QVERIFY(stuckThread);

    // Should the thread end after all, it still cleans up after itself.
    gate.release();
    // One release lets doStop() return; the macro runs the event loop meanwhile, so the thread
    // object's deletion can be carried out. Waiting for it also keeps the gate and the log alive
    // until the thread is done with them.
    QTRY_VERIFY(stuckThread.isNull());
    QCOMPARE(stepNames(log.of(QStringLiteral("Stuck"))).last(), QStringLiteral("deleted"));
}

void TestAbstractWorkerController::killThreadsEndsThreadsWithoutTheStopStep()
{
#ifdef TESSARIN_SANITIZED
    QSKIP("A terminated thread leaves the sanitizers' thread state half torn down");
#endif
    StepLog log;
    TestController controller;
    controller.workers << new LoggingWorker(&log, QStringLiteral("Doomed"));
    controller.start();
    // The worker's own logging connection is older than the controller's, so "started()" is in the
    // log once the count reaches 1. The thread is then past its logging and is not killed while it
    // holds the log's mutex.
    QTRY_COMPARE(controller.workersStarted, 1);
    QSignalSpy stopped(&controller, &AbstractWorkerController::stopped);

    controller.killThreads();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(controller.listed(), 0);
    QVERIFY(controller.made.first().isNull());
    // A terminated thread runs neither the stop step nor the deletion.
    QCOMPARE(stepNames(log.of(QStringLiteral("Doomed"))),
             QStringList({QStringLiteral("doStart"), QStringLiteral("started()")}));
}

QTEST_GUILESS_MAIN(TestAbstractWorkerController)
#include "tst_abstractworkercontroller.moc"
