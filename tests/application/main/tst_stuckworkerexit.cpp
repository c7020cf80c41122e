#include "controllers/serverthreadscontroller.h"
#include "core/sharedtypes.h"
#include "main/qmain.h"
#include "worker/abstractworker.h"

#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cstdio>

namespace {

const char ChildSwitch[] = "--stuck-child";
const int ChildExitCode = 7;

// Lowered for the test: the program waits 15 s for its threads.
struct Waits
{
    int stopBoundMs = 300;
    // How long the stuck worker's stop step blocks.
    unsigned long stuckStopMs = 60000;
    // Room for starting the child and its threads on a loaded machine; far
    // below the stuck stop.
    int marginMs = 30000;
};
const Waits waits;

class IdleWorker : public AbstractWorker
{
    Q_OBJECT
protected:
    bool doStart() override { return true; }
    bool doStop() override { return true; }
};

// Set in the stuck worker's thread once it runs: its started() may come
// before the child listens for it.
std::atomic<bool> stuckRunning{false};

// Its stop step does not return for a minute.
class StuckWorker : public IdleWorker
{
    Q_OBJECT
public:
    StuckWorker() { setObjectName(QStringLiteral("StuckWorker")); }

protected:
    bool doStart() override
    {
        stuckRunning = true;
        return true;
    }
    bool doStop() override
    {
        QThread::msleep(waits.stuckStopMs);
        return true;
    }
};

class StuckController : public ServerThreadsController
{
    Q_OBJECT
public:
    QPointer<StuckWorker> stuck;

protected:
    AbstractWorker *createApiTransport() override { return new IdleWorker; }
    AbstractWorker *createStompWorker() override { return new IdleWorker; }
    AbstractWorker *createCashRegService(const CashboxSettings &, bool) override
    {
        return new IdleWorker;
    }
    AbstractWorker *createDevWatcher() override { return stuck = new StuckWorker; }
    AbstractWorker *createProxy() override { return new IdleWorker; }
};

const char GlobalsGone[] = "globals destroyed";

// A global of the child whose end shows that the process went through its
// normal exit, under the running thread.
struct ExitWitness
{
    ~ExitWitness()
    {
        if (armed)
            std::fputs(GlobalsGone, stderr);
    }
    bool armed = false;
};
ExitWitness exitWitness;

// The child: starts the workers, waits until the stuck one runs, lets the
// controller go as the program's end does, and leaves the run the program's
// way.
int runStuckChild(int argc, char **argv)
{
    exitWitness.armed = true;
    QCoreApplication app(argc, argv);
    registerSharedTypes();
    {
        StuckController controller;
        controller.setStopTimeout(waits.stopBoundMs);
        QEventLoop loop;
        controller.start();
        if (!controller.stuck)
            return 1;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
            if (stuckRunning)
                loop.quit();
        });
        poll.start(5);
        QTimer::singleShot(waits.marginMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return leaveRun(ChildExitCode);
}

} // namespace

class TestStuckWorkerExit : public QObject
{
    Q_OBJECT

private slots:
    void runEndsDespiteAStuckWorker();
};

void TestStuckWorkerExit::runEndsDespiteAStuckWorker()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(ChildSwitch)});
    QVERIFY(child.waitForStarted());
    QVERIFY2(child.waitForFinished(waits.stopBoundMs + waits.marginMs),
             "the run waited for the stuck worker");

    const QString log = QString::fromUtf8(child.readAllStandardError());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == ChildExitCode, qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("StuckWorker-AWT")), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String(GlobalsGone)), qPrintable(log));
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], ChildSwitch) == 0)
        return runStuckChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestStuckWorkerExit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stuckworkerexit.moc"
