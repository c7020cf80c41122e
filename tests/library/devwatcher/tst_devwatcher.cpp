// The device watcher in its worker thread, its watches lowered to a few
// milliseconds, over a port list the test changes between watches.

#include "devwatcher/devwatcher.h"
#include "devwatcher/m115devagent.h"
#include "fixtures/logcapture.h"
#include "fixtures/waitfor.h"
#include "interfaces/serialportlist.h"
#include "worker/abstractworkerthread.h"

#include <QMutex>
#include <QtTest>

#include <memory>

namespace {

using Ports = QList<SerialPortList::Port>;

// Upper limit for a thread to end; a thread that ends sooner is not held up by it.
constexpr int WaitForThreadMs = 10000;

// The port list of the watches, and how many watches have read it.
class WatchedPorts
{
public:
    // The source captures this and is called from the watcher's thread, hence the lock around both
    // the counter and the list.
    WatchedPorts()
    {
        SerialPortList::setSource([this] {
            QMutexLocker lock(&m_lock);
            ++m_reads;
            return m_ports;
        });
    }
    // Takes the source out before the object it points to is gone. The watcher thread has to have
    // stopped by then, so the tests declare this object before the thread and wait for the thread
    // at the end.
    ~WatchedPorts() { SerialPortList::reset(); }

    void set(const Ports &ports)
    {
        QMutexLocker lock(&m_lock);
        m_ports = ports;
    }
    int reads() const
    {
        QMutexLocker lock(&m_lock);
        return m_reads;
    }
    // Waits until `count` more watches have read the list: the watch that
    // was running has finished and its event is on its way.
    bool watched(int count = 2) const
    {
        // With 7 reads so far the target is 9: read 8 already sees a list set just before the
        // call, and read 9 shows that watch 8 is over. Waiting for one read alone could return
        // while that watch is still working.
        const int target = reads() + count;
        return waitFor([&] { return reads() >= target; });
    }

private:
    // mutable because reads() is const and still has to lock.
    mutable QMutex m_lock;
    Ports m_ports;
    int m_reads = 0;
};

DevEvent m115Event(int type, const QString &port)
{
    DevEvent e;
    e.type = type;
    e.kind = 3;
    e.port = port;
    return e;
}

const SerialPortList::Port Usb0 = {"ttyUSB0", "/dev/ttyUSB0", "USB-Serial Controller"};
const SerialPortList::Port Mercury1 = {"ttyUSB1", "/dev/ttyUSB1", "MERCURY-115F"};
const SerialPortList::Port Mercury2 = {"ttyUSB2", "/dev/ttyUSB2", "MERCURY-115F"};
const SerialPortList::Port MixedCase = {"ttyUSB3", "/dev/ttyUSB3", "Kassa Mercury 185F"};

} // namespace

// Lets a port list be a column of the test tables, which store their values by meta type.
Q_DECLARE_METATYPE(Ports)

class tst_DevWatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void agentProbe_data();
    void agentProbe();
    void eventsOnChangesOnly_data();
    void eventsOnChangesOnly();
    void lastEventSurvivesRestart();
};

// Events cross from the worker to the test thread in queued calls, which need the registered type.
// The interval is shared by the watchers, so it is lowered before the first one exists.
void tst_DevWatcher::initTestCase()
{
    qRegisterMetaType<DevEvent>();
    DevWatcher::waits.watchIntervalMs = 5;
}

void tst_DevWatcher::agentProbe_data()
{
    QTest::addColumn<Ports>("ports");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("port");

    QTest::newRow("no ports") << Ports{} << 1 << "";
    QTest::newRow("no MERCURY port") << Ports{Usb0} << 1 << "";
    QTest::newRow("MERCURY port") << Ports{Usb0, Mercury1} << 0 << "/dev/ttyUSB1";
    QTest::newRow("two: the first listed") << Ports{Mercury2, Mercury1} << 0 << "/dev/ttyUSB2";
    QTest::newRow("Mercury in mixed case") << Ports{MixedCase} << 0 << "/dev/ttyUSB3";
}

// Calls the agent directly in the test thread, without a watcher, so a failure here points to the
// port search and not to the threading.
void tst_DevWatcher::agentProbe()
{
    QFETCH(Ports, ports);
    QFETCH(int, type);
    QFETCH(QString, port);
    WatchedPorts watched;
    watched.set(ports);
    QCOMPARE(M115DevAgent().probe(), m115Event(type, port));
}

// Each row gives the lists in turn and the events for the whole run. Repeating a state adds
// nothing: {Usb0}, {Usb0} and an empty list together give a single disconnect.
void tst_DevWatcher::eventsOnChangesOnly_data()
{
    QTest::addColumn<QList<Ports>>("lists"); // one after the other
    QTest::addColumn<QList<DevEvent>>("events");

    QTest::newRow("no MERCURY port: one disconnect, then nothing")
        << QList<Ports>{{Usb0}, {Usb0}, {}} << QList<DevEvent>{m115Event(1, "")};
    QTest::newRow("a port appears: one connect")
        << QList<Ports>{{Usb0}, {Usb0, Mercury1}, {Usb0, Mercury1}}
        << QList<DevEvent>{m115Event(1, ""), m115Event(0, "/dev/ttyUSB1")};
    QTest::newRow("the port moves: one connect with the new name")
        << QList<Ports>{{Mercury1}, {Mercury2}}
        << QList<DevEvent>{m115Event(0, "/dev/ttyUSB1"), m115Event(0, "/dev/ttyUSB2")};
    QTest::newRow("two ports: the first")
        << QList<Ports>{{Mercury2, Mercury1}, {Mercury1, Mercury2}}
        << QList<DevEvent>{m115Event(0, "/dev/ttyUSB2"), m115Event(0, "/dev/ttyUSB1")};
    QTest::newRow("mixed case counts; pulled out")
        << QList<Ports>{{MixedCase}, {Usb0}}
        << QList<DevEvent>{m115Event(0, "/dev/ttyUSB3"), m115Event(1, "")};
}

void tst_DevWatcher::eventsOnChangesOnly()
{
    QFETCH(QList<Ports>, lists);
    QFETCH(QList<DevEvent>, events);

    WatchedPorts watched;
    // Set before the thread starts; a first watch over an empty list would add a disconnect to the
    // rows that begin with a port.
    watched.set(lists.first());
    LogCapture log;
    auto *watcher = new DevWatcher;
    QList<DevEvent> seen;
    QObject receiver;
    // The receiver lives in the test thread, so the lambda runs there when events are processed,
    // and the list needs no lock.
    connect(watcher, &DevWatcher::devEvent, &receiver, [&](const DevEvent &e) { seen << e; });
    std::unique_ptr<AbstractWorkerThread> thread(new AbstractWorkerThread(watcher));
    QCOMPARE(thread->objectName(), QStringLiteral("DevWatcher-AWT"));
    thread->start();
    for (const Ports &ports : lists) {
        watched.set(ports);
        QVERIFY(watched.watched());
    }
    QVERIFY(watched.watched());
    // Delivers the queued events; until now nothing has been added to the list.
    QCoreApplication::processEvents();
    QCOMPARE(seen, events);
    thread->quit();
    // The log is read only after the thread has ended, because the stop and destructor messages
    // are written on the way out.
    QVERIFY(thread->wait(WaitForThreadMs));

    QStringList records;
    for (const DevEvent &e : qAsConst(events))
        records << QStringLiteral("Событие %1 от устройства M_115").arg(e.typeName());
    QCOMPARE(log.messages().filter("Событие "), records);
    QCOMPARE(log.messages().first(), QStringLiteral("Монитор устройств запущен"));
    QVERIFY(log.messages().contains("Монитор устройств остановлен"));
    QVERIFY(log.messages().contains("деструктор DevWatcher"));
}

void tst_DevWatcher::lastEventSurvivesRestart()
{
    WatchedPorts watched;
    watched.set({Mercury1});
    auto *watcher = new DevWatcher;
    QList<DevEvent> seen;
    QObject receiver;
    connect(watcher, &DevWatcher::devEvent, &receiver, [&](const DevEvent &e) { seen << e; });
    std::unique_ptr<AbstractWorkerThread> thread(new AbstractWorkerThread(watcher));
    thread->start();
    QVERIFY(watched.watched());
    // Queued, so that restart runs in the watcher's own thread and not in the middle of a watch.
    QMetaObject::invokeMethod(watcher, &AbstractWorker::restart, Qt::QueuedConnection);
    QVERIFY(watched.watched());
    // The restart's first watch sees what the watch before it saw.
    QCoreApplication::processEvents();
    QCOMPARE(seen, QList<DevEvent>{m115Event(0, "/dev/ttyUSB1")});
    // A real change after the restart must still be reported, which shows that the watcher kept
    // running and wasn't merely silent.
    watched.set({Mercury2});
    QVERIFY(watched.watched());
    QCoreApplication::processEvents();
    QCOMPARE(seen, QList<DevEvent>({m115Event(0, "/dev/ttyUSB1"), m115Event(0, "/dev/ttyUSB2")}));
    thread->quit();
    QVERIFY(thread->wait(WaitForThreadMs));
}

QTEST_GUILESS_MAIN(tst_DevWatcher)
#include "tst_devwatcher.moc"
