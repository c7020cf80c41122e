/*
 * Runs a ServerThreadsController and checks the links between it and its worker threads. Most
 * cases use a controller subclass whose create methods return stub workers: their slots record a
 * name and the running thread in one mutex-guarded list, and their signals can be fired by
 * signature from inside the worker's thread. Requests are followed from the sender's signal to the
 * worker's slot, and results from the worker's signal to the relay on the controller or the STOMP
 * factory. Two cases run the unmodified controller instead and look at its child threads and its
 * log. Settings reach the controller through an ini file in a temporary home, so that file has to
 * be written before start() is called.
 */
#include "controllers/serverthreadscontroller.h"
#include "core/sharedtypes.h"
#include "devwatcher/devevent.h"
#include "fixtures/logcapture.h"
#include "fixtures/testhome.h"
#include "proxylib/proxyconfig.h"
#include "settings/settings.h"
#include "transport/docsstomphandler.h"
#include "transport/stompfactory.h"
#include "worker/abstractworker.h"
#include "worker/abstractworkerthread.h"

#include <QMetaMethod>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

// What the echo workers' slots saw: the slot's name and the thread it ran in.
struct Hit
{
    QString slot;
    // Used for comparison only, so it does no harm if the thread has ended by the time the list is
    // read.
    QThread *thread;
};

// Guards hits: slots append from several worker threads while the main thread polls the list.
QMutex hitsLock;
QList<Hit> hits;

// Called from inside a slot or a marker, so the current thread is the one the delivery ran in.
void note(const char *slot)
{
    QMutexLocker lock(&hitsLock);
    hits.append({QString::fromLatin1(slot), QThread::currentThread()});
}

// Leaves the list as it is, so QTRY_VERIFY can poll it again and again without losing entries.
bool hasHit(const char *slot)
{
    QMutexLocker lock(&hitsLock);
    for (const Hit &hit : qAsConst(hits)) {
        if (hit.slot == QLatin1String(slot))
            return true;
    }
    return false;
}

// Copies out and empties the list under one lock, so a hit that arrives meanwhile is either
// returned here or kept for the next call.
QList<Hit> takeHits()
{
    QMutexLocker lock(&hitsLock);
    return std::exchange(hits, {});
}

// Invokes a method of the object with default values of its parameters.
bool invokeWithDefaults(QObject *object, const QByteArray &signature)
{
    // The lookup compares text, so the signature must be normalized and its types spelled as in
    // the declaration. An unknown one gives -1, and the function returns false without calling
    // anything.
    const int index = object->metaObject()->indexOfMethod(signature);
    if (index < 0)
        return false;
    const QMetaMethod method = object->metaObject()->method(index);
    QVector<QVariant> values;
    // The arguments below hold raw pointers into these variants. Without the reserve, a later
    // append could move the elements and leave the earlier pointers dangling.
    values.reserve(method.parameterCount());
    // Ten is the most that invoke() takes. Entries that stay default-built have no type name,
    // which is how invoke() knows where the argument list ends.
    QGenericArgument args[10];
    const QList<QByteArray> types = method.parameterTypes();
    for (int i = 0; i < method.parameterCount(); ++i) {
        // A null copy pointer makes the variant build a default value of the type: 0 for quint64,
        // an empty string for QString. The type must be known to the meta-type system for this.
        values.append(QVariant(method.parameterType(i), nullptr));
        args[i] = QGenericArgument(types.at(i).constData(), values.last().constData());
    }
    // A direct call runs in the caller's thread. When the method is a signal, this is the emission
    // itself, and each connection of that signal then decides where its receiver runs.
    return method.invoke(object, Qt::DirectConnection, args[0], args[1], args[2], args[3], args[4],
                         args[5], args[6], args[7], args[8], args[9]);
}

// Base of the echo workers: a slot that emits one of the worker's own
// signals, in the worker's thread.
class EchoWorker : public AbstractWorker
{
    Q_OBJECT
public slots:
    // Must be a slot, since the tests call it by name from the main thread. The result of the
    // lookup is dropped here, so a misspelt signal shows up in the test as a delivery that does
    // not come.
    void fire(const QByteArray &signal) { invokeWithDefaults(this, signal); }

protected:
    // The echo workers open no port or socket, so start and stop have nothing to do and report
    // true at once.
    bool doStart() override { return true; }
    bool doStop() override { return true; }
};

// The controller gets this object as a plain AbstractWorker, so it can find these signals and
// slots only by their signatures in the meta-object. Renaming one or changing a parameter type
// here breaks the link under test.
class EchoApi : public EchoWorker
{
    Q_OBJECT
signals:
    void nolvoError(ServiceError error);
    void actLoaded(ActItem act);
    void actsListLoaded(QVariantList list);
    void waybillsListLoaded(QVariantList list);
    void waybillLoaded(WaybillItem waybill);
    void actNotLoaded(QString id);
    void waybillNotLoaded(QString id);
    void actTicketsListLoaded(QVariantList list);
    void actTicketLoaded(TicketItem ticket);
    void termParamsLoaded(TermParams params);
    void lastIdsLoaded(QVariantMap ids);
    void storeUploaded(uchar state, uchar kind);
    void newsLoaded(QVariantList news);
    void productLoaded(QVariantMap eans);
public slots:
    // The slots ignore their arguments: the cases check which slot ran, how often and where, and
    // not what was carried.
    void queryActsList(quint64, quint32, quint32) { note("queryActsList"); }
    void queryAct(const QString &) { note("queryAct"); }
    void queryReloadAct(const QString &) { note("queryReloadAct"); }
    void queryWaybillsList(quint64, quint32, quint32) { note("queryWaybillsList"); }
    void queryWaybill(const QString &) { note("queryWaybill"); }
    void queryReloadWaybill(const QString &) { note("queryReloadWaybill"); }
    void queryActTicketsList(quint64, quint32, quint32) { note("queryActTicketsList"); }
    void queryActTicket(const QString &) { note("queryActTicket"); }
    void queryReloadActTicket(const QString &) { note("queryReloadActTicket"); }
    void sendWaybill(const WaybillItem &) { note("sendWaybill"); }
    void sendAct(const ActItem &) { note("sendAct"); }
    void sendStorePositions(const Store &) { note("sendStorePositions"); }
    void sendPersons(const QVariantList &) { note("sendPersons"); }
    void sendStoreFmarks(const FMarksItem &) { note("sendStoreFmarks"); }
    void sendState(const ServiceState &) { note("sendState"); }
    void queryTermParams() { note("queryTermParams"); }
    // The controller's signal for this slot has another name, queryLastIds; the request table
    // pairs the two.
    void queryIds() { note("queryIds"); }
    void queryNews() { note("queryNews"); }
    void queryProductByAlcCode(const QString &) { note("queryProductByAlcCode"); }
};

// Its links run to and from the controller's STOMP factory, not the controller itself.
class EchoStomp : public EchoWorker
{
    Q_OBJECT
signals:
    void messageRecieved(QString subscription, QVariantMap headers, QString body);
    void stompConnected();
    void stompDisconnected();
public slots:
    // The overloads share a name, so each notes its own tag; otherwise a text message delivered to
    // the data overload would go unseen.
    void sendMessage(const QString &, const QString &, bool) { note("sendMessage text"); }
    void sendMessage(const QString &, const QVariant &, bool) { note("sendMessage data"); }
    void sendMessage(const QString &, const QString &, const QVariant &, bool)
    {
        // The "factory typed" row expects this tag not to appear.
        note("sendMessage typed");
    }
    void subscribe(const QString &, const QByteArray &) { note("subscribe"); }
    void unsubscribe(const QByteArray &) { note("unsubscribe"); }
};

// Takes requests from the controller and device events from the watcher, and is the only echo
// worker that is made with settings.
class EchoCashReg : public EchoWorker
{
    Q_OBJECT
signals:
    void closeBillRequest(BillItem bill);
    void crError(ServiceError error);
    void crFound(CashboxSettings settings);
    void message(ServiceMessage message);
    void chequeNotice(ServiceMessage message);
    void stateQueryFromCr();
    void commandRebootFromCr();
    void commandShutdownFromCr();
    void billFromCr(QByteArray request, QByteArray response);
public slots:
    void sendBarcode(const QString &) { note("sendBarcode"); }
    void closeBill(uchar, const QString &, const QString &) { note("closeBill"); }
    void stateResponseToCr(const ServiceState &) { note("stateResponseToCr"); }
    // The sender is EchoWatcher's signal of the same signature, so this delivery crosses from one
    // worker thread to another.
    void devEvent(const DevEvent &) { note("devEvent"); }
};

class EchoWatcher : public EchoWorker
{
    Q_OBJECT
signals:
    void devEvent(DevEvent event);
};

// Its message signal has the same signature as the one in EchoCashReg but is relayed under another
// name: chequeNotice here, serviceMessage there.
class EchoProxy : public EchoWorker
{
    Q_OBJECT
signals:
    void proxySessionComplete(QByteArray request, QByteArray response);
    void message(ServiceMessage message);
};

// The controller with echo workers; it keeps the workers it made and the
// register settings it was given.
class EchoController : public ServerThreadsController
{
    Q_OBJECT
public:
    // These are set by the create methods during start(). QPointer goes back to null when the
    // worker is destroyed, and this class does not delete the workers itself.
    QPointer<EchoApi> api;
    QPointer<EchoStomp> stomp;
    QPointer<EchoCashReg> cashReg;
    QPointer<EchoWatcher> watcher;
    QPointer<EchoProxy> proxy;
    // Grows by one for each register service made, in step with autosearches: index 0 is the first
    // start, index 1 a restart.
    QList<CashboxSettings> cashboxes;
    QList<bool> autosearches;

protected:
    AbstractWorker *createApiTransport() override { return api = new EchoApi; }
    AbstractWorker *createStompWorker() override { return stomp = new EchoStomp; }
    // The arguments are recorded before the worker exists, so the lists show exactly what the
    // controller read for this start.
    AbstractWorker *createCashRegService(const CashboxSettings &settings, bool autosearch) override
    {
        cashboxes.append(settings);
        autosearches.append(autosearch);
        return cashReg = new EchoCashReg;
    }
    AbstractWorker *createDevWatcher() override { return watcher = new EchoWatcher; }
    AbstractWorker *createProxy() override { return proxy = new EchoProxy; }
};

// Records the thread each delivery of a controller signal ran in.
class ThreadRecorder : public QObject
{
    Q_OBJECT
public:
    // One entry per delivery, so the size is also the number of times the signal came.
    QList<QThread *> threads;
public slots:
    // Tells the emitter's thread only over a direct connection; over a queued one it would be the
    // recorder's own thread whatever the emitter did.
    void hit() { threads.append(QThread::currentThread()); }
};

// One field of the register settings, by its name.
QVariant cashboxField(const CashboxSettings &settings, const QString &field)
{
    // The enum from brokenPipeBehavior() is cast to int so that it compares with the plain numbers
    // in the test rows. An unknown field name gives an invalid variant, which matches no expected
    // value.
    const QHash<QString, QVariant> fields{
        {QStringLiteral("portName"), settings.portName},
        {QStringLiteral("baudRate"), settings.baudRate},
        {QStringLiteral("dataBits"), settings.dataBits},
        {QStringLiteral("parity"), settings.parity},
        {QStringLiteral("stopBits"), settings.stopBits},
        {QStringLiteral("flowControl"), settings.flowControl},
        {QStringLiteral("type"), settings.type},
        {QStringLiteral("brokenPipeBehavior"), int(settings.brokenPipeBehavior())},
        {QStringLiteral("pipeCheckInterval"), settings.pipeCheckInterval()},
        {QStringLiteral("utmHost"), settings.utmHost()},
        {QStringLiteral("utmPort"), settings.utmPort()},
        {QStringLiteral("portLogging"), settings.portLogging()},
    };
    return fields.value(field);
}

// The order is that of the controller's children, and the caller compares it as a list, so the
// order in which the threads are added counts too.
QStringList threadNames(QObject *controller)
{
    QStringList names;
    for (auto *thread : controller->findChildren<AbstractWorkerThread *>())
        names.append(thread->objectName());
    return names;
}

} // namespace

// Qt Test runs each private slot as a case, once per row of its _data slot if it has one, with
// init() before and cleanup() after every row.
class TestServerThreadsController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void realWorkersRunIdleAndStop_data();
    void realWorkersRunIdleAndStop();
    void requestsReachTheirWorkerThread_data();
    void requestsReachTheirWorkerThread();
    void resultsComeBackOnceInTheMainThread_data();
    void resultsComeBackOnceInTheMainThread();
    void registerSettingsAreReadAtStart();
    void registerSettingsReachTheService_data();
    void registerSettingsReachTheService();
    void replyAfterTheStompWorkerStoppedIsLogged();

private:
    void setIni(const QString &key, const QVariant &value);
    std::unique_ptr<EchoController> startEcho();

    // Made anew for every row and dropped after it, so no ini file is carried from one row to the
    // next.
    std::unique_ptr<TestHome> m_home;
};

void TestServerThreadsController::initTestCase()
{
    // Arguments that cross threads in queued calls are copied through the meta-type system, so the
    // types have to be known before the first case.
    registerSharedTypes();
}

void TestServerThreadsController::init()
{
    // The settings values are the process's: each case starts from the
    // defaults.
    Settings::restoreDefaults();
    m_home.reset(new TestHome);
    // A failure here makes Qt Test skip the case, so nothing runs against a home that could not be
    // made.
    QVERIFY(m_home->isValid());
    // With the key absent this switch reads as on, as the cr/autosearch rows show, so it is turned
    // off explicitly. A case that wants the default has to remove the key again.
    setIni(QStringLiteral("cr/autosearch"), 0);
    setIni(QStringLiteral("proxy/enabled"), false);
    // The hit list is global, so entries left over from the previous row are thrown away.
    takeHits();
}

void TestServerThreadsController::cleanup()
{
    m_home.reset();
}

void TestServerThreadsController::setIni(const QString &key, const QVariant &value)
{
    QSettings file(m_home->filePath(QStringLiteral("tessarin_egais.ini")), QSettings::IniFormat);
    file.setValue(key, value);
    // Puts the value on disk before returning, so a controller started next reads it.
    file.sync();
}

std::unique_ptr<EchoController> TestServerThreadsController::startEcho()
{
    // init() turned the proxy off. Without this the controller would make no proxy worker, and the
    // rows that fire the proxy's signals would find a null pointer.
    setIni(QStringLiteral("proxy/enabled"), true);
    std::unique_ptr<EchoController> controller(new EchoController);
    // The worker pointers are filled in when this returns; the callers use them without waiting.
    controller->start();
    return controller;
}

void TestServerThreadsController::realWorkersRunIdleAndStop_data()
{
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<QStringList>("names");

    const QStringList four{
        QStringLiteral("NolvoTransport-AWT"), QStringLiteral("DocsStompWorker-AWT"),
        QStringLiteral("CashRegTransport-AWT"), QStringLiteral("DevWatcher-AWT")};
    QTest::newRow("no proxy") << false << four;
    // The proxy's thread is expected last, after the same four.
    QTest::newRow("proxy") << true << (four + QStringList{QStringLiteral("ProxyServer-AWT")});
}

void TestServerThreadsController::realWorkersRunIdleAndStop()
{
    QFETCH(bool, proxy);
    QFETCH(QStringList, names);

    setIni(QStringLiteral("proxy/enabled"), proxy);
    if (proxy) {
        QTcpServer probe;
        // With no port given the system picks a free one. The probe is closed before the
        // controller starts, so the proxy can listen on that port.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        ProxyConfig config;
        config.listenPort = QString::number(probe.serverPort());
        probe.close();
        ProxyConfig::set(config);
    }
    // Made before the controller, so that warnings from its construction and start are caught as
    // well.
    LogCapture log;
    ServerThreadsController controller;
    QSignalSpy started(&controller, &ServerThreadsController::started);
    QSignalSpy stopped(&controller, &ServerThreadsController::stopped);
    controller.start();
    // Checked without running the event loop, so the signal has to come before start() returns.
    QCOMPARE(started.count(), 1);

    QCOMPARE(threadNames(&controller), names);
    // Every link of the real workers was made.
    for (const QString &warning : log.warnings())
        QVERIFY2(!warning.startsWith(QStringLiteral("Не удалось связать")), qPrintable(warning));
    // A thread may need a moment before it reports that it runs, so this polls instead of checking
    // once.
    for (auto *thread : controller.findChildren<AbstractWorkerThread *>())
        QTRY_VERIFY(thread->isRunning());

    controller.stop();
    QCOMPARE(stopped.count(), 1);
    // No event loop runs between stop() and this check, so thread objects still waiting for a
    // deferred delete would be found here and fail the case.
    QVERIFY(controller.findChildren<AbstractWorkerThread *>().isEmpty());
    // The configuration is set through a static call and outlives this controller, so the default
    // is put back for the cases after it.
    ProxyConfig::set(ProxyConfig());
}

void TestServerThreadsController::requestsReachTheirWorkerThread_data()
{
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("worker");

    const QString api = QStringLiteral("api");
    const QString cashReg = QStringLiteral("cashReg");
    // Pairs the controller's signal with the worker's slot. The names mostly agree, but
    // queryLastIds goes to queryIds and sendStore to sendStorePositions. The signature also serves
    // as the row's name.
    const QList<QPair<const char *, const char *>> toApi{
        {"sendState(ServiceState)", "sendState"},
        {"queryTermParams()", "queryTermParams"},
        {"queryLastIds()", "queryIds"},
        {"queryAct(QString)", "queryAct"},
        {"queryReloadAct(QString)", "queryReloadAct"},
        {"queryWaybill(QString)", "queryWaybill"},
        {"queryReloadWaybill(QString)", "queryReloadWaybill"},
        {"queryActTicket(QString)", "queryActTicket"},
        {"queryReloadActTicket(QString)", "queryReloadActTicket"},
        {"queryActsList(quint64,quint32,quint32)", "queryActsList"},
        {"queryWaybillsList(quint64,quint32,quint32)", "queryWaybillsList"},
        {"queryActTicketsList(quint64,quint32,quint32)", "queryActTicketsList"},
        {"queryNews()", "queryNews"},
        {"queryProductByAlcCode(QString)", "queryProductByAlcCode"},
        {"sendWaybill(WaybillItem)", "sendWaybill"},
        {"sendAct(ActItem)", "sendAct"},
        {"sendStore(Store)", "sendStorePositions"},
        {"sendPersons(QVariantList)", "sendPersons"},
        {"sendStoreFmarks(FMarksItem)", "sendStoreFmarks"},
    };
    for (const auto &row : toApi)
        QTest::newRow(row.first) << QByteArray(row.first) << QString::fromLatin1(row.second) << api;
    // The signature follows the sender's spelling: closeBill has quint8 here although the echo
    // slot declares uchar, the same type under another name.
    const QList<QPair<const char *, const char *>> toCashReg{
        {"sendBarcode(QString)", "sendBarcode"},
        {"closeBill(quint8,QString,QString)", "closeBill"},
        {"stateResponseToCr(ServiceState)", "stateResponseToCr"},
    };
    for (const auto &row : toCashReg) {
        QTest::newRow(row.first) << QByteArray(row.first) << QString::fromLatin1(row.second)
                                 << cashReg;
    }
    // The factory's links to the STOMP worker; the typed form stays unlinked.
    const QString stomp = QStringLiteral("stomp");
    QTest::newRow("factory subscribe") << QByteArray("subscribeToStomp(QString,QByteArray)")
                                       << QStringLiteral("subscribe") << stomp;
    QTest::newRow("factory unsubscribe")
        << QByteArray("unsubscribeFromStomp(QByteArray)") << QStringLiteral("unsubscribe") << stomp;
    QTest::newRow("factory text") << QByteArray("sendMessage(QString,QString,bool)")
                                  << QStringLiteral("sendMessage text") << stomp;
    QTest::newRow("factory data") << QByteArray("sendMessage(QString,QVariant,bool)")
                                  << QStringLiteral("sendMessage data") << stomp;
    // An empty slot name means that no delivery is expected.
    QTest::newRow("factory typed")
        << QByteArray("sendMessage(QString,QString,QVariant,bool)") << QString() << stomp;
    // Device events go from worker to worker.
    QTest::newRow("watcher devEvent") << QByteArray("devEvent(DevEvent)")
                                      << QStringLiteral("devEvent") << QStringLiteral("watcher");
}

void TestServerThreadsController::requestsReachTheirWorkerThread()
{
    QFETCH(QByteArray, signal);
    QFETCH(QString, slot);
    QFETCH(QString, worker);

    auto controller = startEcho();
    QObject *sender = controller.get();
    // The plain case, controller to API worker; the branches below replace the sender, the target
    // or both.
    QObject *target = controller->api;
    if (worker == QLatin1String("cashReg")) {
        target = controller->cashReg;
    } else if (worker == QLatin1String("stomp")) {
        sender = controller->stompFactory();
        target = controller->stomp;
    } else if (worker == QLatin1String("watcher")) {
        sender = controller->watcher;
        target = controller->cashReg;
    }
    QVERIFY(sender && target);

    // The controller and the factory emit in the main thread, as in the other branch, but the
    // watcher's signal has to come from the watcher's own thread.
    if (sender == controller->watcher.data()) {
        QVERIFY(QMetaObject::invokeMethod(sender, "fire", Q_ARG(QByteArray, signal)));
        // Fired in the watcher's thread: the event is queued on once this
        // marker has run.
        QVERIFY(QMetaObject::invokeMethod(
            sender, []() { note("sender marker"); }, Qt::QueuedConnection));
        // Without this wait the second marker could be queued at the register worker ahead of the
        // device event, and the event would be missed.
        QTRY_VERIFY(hasHit("sender marker"));
    } else {
        QVERIFY(invokeWithDefaults(sender, signal));
    }
    // A marker request behind it: once it has run, the request has too.
    QVERIFY(QMetaObject::invokeMethod(
        target, []() { note("marker"); }, Qt::QueuedConnection));
    QTRY_VERIFY(hasHit("marker"));

    // For queryAct the list is "queryAct", "marker"; for the watcher row it is "sender marker",
    // "devEvent", "marker". Dropping whatever ends in "marker" leaves one delivery in both.
    const QList<Hit> seen = takeHits();
    QList<Hit> deliveries;
    for (const Hit &hit : seen) {
        if (!hit.slot.endsWith(QLatin1String("marker")))
            deliveries.append(hit);
    }
    if (slot.isEmpty()) {
        QVERIFY(deliveries.isEmpty());
        return;
    }
    // Exactly one: a link made twice would give two hits here.
    QCOMPARE(deliveries.size(), 1);
    QCOMPARE(deliveries.first().slot, slot);
    QCOMPARE(deliveries.first().thread, target->thread());
    // The comparison above would also hold for a worker left in the main thread, so this one
    // proves that it was moved.
    QVERIFY(deliveries.first().thread != QThread::currentThread());
}

void TestServerThreadsController::resultsComeBackOnceInTheMainThread_data()
{
    // The relay is a signal of the controller, or of the STOMP factory when the worker is "stomp".
    QTest::addColumn<QString>("worker");
    QTest::addColumn<QByteArray>("workerSignal");
    QTest::addColumn<QByteArray>("relay");

    // The names are kept on the way through, except that nolvoError becomes serviceError.
    const QList<QPair<const char *, const char *>> fromApi{
        {"nolvoError(ServiceError)", "serviceError(ServiceError)"},
        {"termParamsLoaded(TermParams)", "termParamsLoaded(TermParams)"},
        {"actsListLoaded(QVariantList)", "actsListLoaded(QVariantList)"},
        {"actLoaded(ActItem)", "actLoaded(ActItem)"},
        {"waybillsListLoaded(QVariantList)", "waybillsListLoaded(QVariantList)"},
        {"waybillLoaded(WaybillItem)", "waybillLoaded(WaybillItem)"},
        {"actNotLoaded(QString)", "actNotLoaded(QString)"},
        {"waybillNotLoaded(QString)", "waybillNotLoaded(QString)"},
        {"actTicketsListLoaded(QVariantList)", "actTicketsListLoaded(QVariantList)"},
        {"actTicketLoaded(TicketItem)", "actTicketLoaded(TicketItem)"},
        {"lastIdsLoaded(QVariantMap)", "lastIdsLoaded(QVariantMap)"},
        {"storeUploaded(uchar,uchar)", "storeUploaded(uchar,uchar)"},
        {"newsLoaded(QVariantList)", "newsLoaded(QVariantList)"},
        {"productLoaded(QVariantMap)", "productLoaded(QVariantMap)"},
    };
    for (const auto &row : fromApi) {
        QTest::newRow(row.first) << QStringLiteral("api") << QByteArray(row.first)
                                 << QByteArray(row.second);
    }
    // Several signals change names here. Errors join the API worker's under serviceError, and
    // billFromCr shares billFromProxy with the proxy's completed sessions.
    const QList<QPair<const char *, const char *>> fromCashReg{
        {"closeBillRequest(BillItem)", "closeBillRequest(BillItem)"},
        {"crError(ServiceError)", "serviceError(ServiceError)"},
        {"crFound(CashboxSettings)", "crFound(CashboxSettings)"},
        {"message(ServiceMessage)", "serviceMessage(ServiceMessage)"},
        {"chequeNotice(ServiceMessage)", "chequeNotice(ServiceMessage)"},
        {"stateQueryFromCr()", "stateQueryFromCr()"},
        {"commandRebootFromCr()", "commandRebootFromCr()"},
        {"commandShutdownFromCr()", "commandShutdownFromCr()"},
        {"billFromCr(QByteArray,QByteArray)", "billFromProxy(QByteArray,QByteArray)"},
    };
    for (const auto &row : fromCashReg) {
        QTest::newRow(row.first) << QStringLiteral("cashReg") << QByteArray(row.first)
                                 << QByteArray(row.second);
    }
    QTest::newRow("proxySessionComplete")
        << QStringLiteral("proxy") << QByteArray("proxySessionComplete(QByteArray,QByteArray)")
        << QByteArray("billFromProxy(QByteArray,QByteArray)");
    // What the proxy tells is of cheques: kept for the cash-register window.
    QTest::newRow("proxy message")
        << QStringLiteral("proxy") << QByteArray("message(ServiceMessage)")
        << QByteArray("chequeNotice(ServiceMessage)");
    // The STOMP worker's events end at the factory.
    QTest::newRow("messageRecieved")
        << QStringLiteral("stomp") << QByteArray("messageRecieved(QString,QVariantMap,QString)")
        << QByteArray("messageReceived(QString,QVariantMap,QString)");
    QTest::newRow("stompConnected") << QStringLiteral("stomp") << QByteArray("stompConnected()")
                                    << QByteArray("stompConnected()");
    QTest::newRow("stompDisconnected")
        << QStringLiteral("stomp") << QByteArray("stompDisconnected()")
        << QByteArray("stompDisconnected()");
}

void TestServerThreadsController::resultsComeBackOnceInTheMainThread()
{
    QFETCH(QString, worker);
    QFETCH(QByteArray, workerSignal);
    QFETCH(QByteArray, relay);

    auto controller = startEcho();
    // Stays in place for the "stomp" rows; the other worker names replace it.
    QObject *source = controller->stomp;
    if (worker == QLatin1String("api"))
        source = controller->api;
    else if (worker == QLatin1String("cashReg"))
        source = controller->cashReg;
    else if (worker == QLatin1String("proxy"))
        source = controller->proxy;
    QObject *relayOwner = worker == QLatin1String("stomp")
        ? static_cast<QObject *>(controller->stompFactory())
        : controller.get();
    QVERIFY(source && relayOwner);

    ThreadRecorder recorder;
    const QMetaObject *meta = relayOwner->metaObject();
    const int relayIndex = meta->indexOfSignal(relay);
    // A relay that the owner does not declare gives -1 and fails here, not later as a timeout.
    QVERIFY(relayIndex >= 0);
    // The signal is known only as text, so the connection is made through QMetaMethod. It must be
    // direct: hit() then runs in the thread that emits the relay, which is what the case wants to
    // know.
    QVERIFY(
        QObject::connect(relayOwner, meta->method(relayIndex), &recorder,
                         recorder.metaObject()->method(recorder.metaObject()->indexOfSlot("hit()")),
                         Qt::DirectConnection));

    // The source lives in another thread, so fire() is queued and emits there, not in the main
    // thread.
    QVERIFY(QMetaObject::invokeMethod(source, "fire", Q_ARG(QByteArray, workerSignal)));
    QTRY_COMPARE(recorder.threads.size(), 1);
    // Nothing else on its way.
    QTest::qWait(50);
    QCOMPARE(recorder.threads.size(), 1);
    QCOMPARE(recorder.threads.first(), QThread::currentThread());
}

// Shows that the register settings are read anew at each start and that a change to the file does
// nothing to a running controller.
void TestServerThreadsController::registerSettingsAreReadAtStart()
{
    setIni(QStringLiteral("cr/port"), QStringLiteral("/dev/first"));
    setIni(QStringLiteral("cr/cashtype"), QStringLiteral("M_130"));
    EchoController controller;
    controller.start();
    QCOMPARE(controller.cashboxes.size(), 1);
    QCOMPARE(controller.cashboxes.last().portName, QStringLiteral("/dev/first"));
    // The text from the file arrives as a number: M_130 gives 2, and M_180 further down gives 1.
    QCOMPARE(int(controller.cashboxes.last().type), 2);

    setIni(QStringLiteral("cr/port"), QStringLiteral("/dev/second"));
    setIni(QStringLiteral("cr/cashtype"), QStringLiteral("M_180"));
    // Gives the controller a chance to react to the changed file; the count below must still be 1.
    QTest::qWait(20);
    QCOMPARE(controller.cashboxes.size(), 1);

    controller.stop();
    controller.start();
    // The restart asked for a second register service, so the last entry now holds the values
    // written while the first one ran.
    QCOMPARE(controller.cashboxes.size(), 2);
    QCOMPARE(controller.cashboxes.last().portName, QStringLiteral("/dev/second"));
    QCOMPARE(int(controller.cashboxes.last().type), 1);
}

void TestServerThreadsController::registerSettingsReachTheService_data()
{
    // Each row names an ini key, the field it ends up in, the field's value with the key absent,
    // the value to write and the result expected from it.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("byDefault");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");

    const auto text = [](const char *value) { return QVariant(QString::fromUtf8(value)); };
    QTest::newRow("cr/port") << QStringLiteral("cr/port") << QStringLiteral("portName")
                             << text("/dev/ttyS0") << text("/dev/ttyUSB3") << text("/dev/ttyUSB3");
    // The file holds text and the record a number: "19200" becomes 19200, and 57600 applies when
    // the key is absent.
    QTest::newRow("cr/baudrate") << QStringLiteral("cr/baudrate") << QStringLiteral("baudRate")
                                 << QVariant(57600) << text("19200") << QVariant(19200);
    QTest::newRow("cr/databits") << QStringLiteral("cr/databits") << QStringLiteral("dataBits")
                                 << QVariant(8) << text("7") << QVariant(7);
    // A word is turned into its number, "even" into 2; without the key the result is 0.
    QTest::newRow("cr/parity") << QStringLiteral("cr/parity") << QStringLiteral("parity")
                               << QVariant(0) << text("even") << QVariant(2);
    QTest::newRow("cr/stopbits") << QStringLiteral("cr/stopbits") << QStringLiteral("stopBits")
                                 << QVariant(0) << text("2") << QVariant(2);
    // The default "off" is no text of the record's and reads as none.
    QTest::newRow("cr/flowcontrol")
        << QStringLiteral("cr/flowcontrol") << QStringLiteral("flowControl") << QVariant(0)
        << text("hardware") << QVariant(1);
    // Spaces around the name and lower case are accepted: " m_115 " still gives 3.
    QTest::newRow("cr/cashtype") << QStringLiteral("cr/cashtype") << QStringLiteral("type")
                                 << QVariant(0) << text(" m_115 ") << QVariant(3);
    QTest::newRow("cr/m115_broken_pipe_behavior")
        << QStringLiteral("cr/m115_broken_pipe_behavior") << QStringLiteral("brokenPipeBehavior")
        << QVariant(2) << QVariant(1) << QVariant(1);
    QTest::newRow("cr/m115_pipe_check_interval")
        << QStringLiteral("cr/m115_pipe_check_interval") << QStringLiteral("pipeCheckInterval")
        << QVariant(20000) << QVariant(5000) << QVariant(5000);
    QTest::newRow("network/utm_host")
        << QStringLiteral("network/utm_host") << QStringLiteral("utmHost") << text("localhost")
        << text("utm.shop.lan") << text("utm.shop.lan");
    // The port stays text from the file to the record, unlike the numeric line settings above.
    QTest::newRow("network/utm_port")
        << QStringLiteral("network/utm_port") << QStringLiteral("utmPort") << text("8080")
        << text("9090") << text("9090");
    QTest::newRow("cr/port_logging")
        << QStringLiteral("cr/port_logging") << QStringLiteral("portLogging") << QVariant(false)
        << QVariant(true) << QVariant(true);
    // The switch goes to the service beside the record: any number but 0 is
    // on, and a word is no number.
    QTest::newRow("cr/autosearch 0")
        << QStringLiteral("cr/autosearch") << QStringLiteral("autosearch") << QVariant(true)
        << QVariant(0) << QVariant(false);
    QTest::newRow("cr/autosearch 2")
        << QStringLiteral("cr/autosearch") << QStringLiteral("autosearch") << QVariant(true)
        << QVariant(2) << QVariant(true);
    QTest::newRow("cr/autosearch true")
        << QStringLiteral("cr/autosearch") << QStringLiteral("autosearch") << QVariant(true)
        << text("true") << QVariant(false);
}

void TestServerThreadsController::registerSettingsReachTheService()
{
    QFETCH(QString, key);
    QFETCH(QString, field);
    QFETCH(QVariant, byDefault);
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);

    // Builds a new controller for each call and destroys it before returning, so the two readings
    // share no controller. If the register service was not made exactly once, the result is an
    // invalid variant, which fails the comparison.
    const auto seenAtStart = [&field]() {
        EchoController controller;
        controller.start();
        if (controller.cashboxes.size() != 1 || controller.autosearches.size() != 1)
            return QVariant();
        // This switch is no member of CashboxSettings; it comes as the second argument of
        // createCashRegService, so it is taken from its own list.
        return field == QLatin1String("autosearch")
            ? QVariant(controller.autosearches.first())
            : cashboxField(controller.cashboxes.first(), field);
    };

    // A file without the key gives the default.
    {
        QSettings file(m_home->filePath(QStringLiteral("tessarin_egais.ini")),
                       QSettings::IniFormat);
        file.remove(key);
    }
    QCOMPARE(seenAtStart(), byDefault);

    setIni(key, value);
    QCOMPARE(seenAtStart(), expected);
}

// A command's reply that the document handler gives once the STOMP worker
// has stopped (a command that ended in the last event loops of the program's
// end) goes to no server: it is named in the log, not lost without a word.
void TestServerThreadsController::replyAfterTheStompWorkerStoppedIsLogged()
{
    ServerThreadsController controller;
    QObject owner;
    // The handler is made before the start and stays alive across the stop, so it can still give a
    // reply when the worker is gone.
    QPointer<DocsStompHandler> handler = controller.stompFactory()->createDocsStompHandler(&owner);
    QVERIFY(handler);
    controller.start();
    controller.stop();
    QVERIFY(controller.findChildren<AbstractWorkerThread *>().isEmpty());

    // Capturing starts only now, so warnings from start() and stop() cannot be counted as lost
    // replies.
    LogCapture log;
    ExtCommandResponse reply;
    reply.uid = 7001;
    reply.status = ExtCommandResponse::StatusDone;
    handler->extCommandStateChanged(reply);
    // Lets any step that was queued by the reply run before the log is read.
    QCoreApplication::processEvents();
    const QStringList lost = log.warnings().filter(QStringLiteral("/app/egais_command_reply"));
    // One warning for one reply, found by its destination; the uid 7001 in its text tells which
    // command it belonged to.
    QCOMPARE(lost.size(), 1);
    QVERIFY2(lost.first().contains(QStringLiteral("7001")), qPrintable(lost.first()));
}

// Provides main() with an application object, which the event loop and the queued calls need. The
// moc include after it is required because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(TestServerThreadsController)

#include "tst_serverthreadscontroller.moc"
