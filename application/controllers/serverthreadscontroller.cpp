/*
 * Creates the workers for the API, STOMP, the cash register, the devices and, if enabled, the
 * proxy, links them by tables of signatures and starts their threads. Requests leave as signals of
 * the controller and results come back to it; the STOMP worker talks to the STOMP factory instead,
 * and the device watcher straight to the cash-register service. A worker is created, added, linked
 * and only then started, so that what it emits on starting finds its receiver.
 */
#include "controllers/serverthreadscontroller.h"

#include "cashregtransport/cashregtransport.h"
#include "core/sharedtypes.h"
#include "devwatcher/devwatcher.h"
#include "proxylib/proxyserver.h"
#include "settings/settings.h"
#include "stomp/docsstompworker.h"
#include "transport/nolvotransport.h"
#include "transport/stompfactory.h"
#include "worker/abstractworker.h"
#include "worker/abstractworkerthread.h"

#include <QDebug>
#include <QMetaMethod>

#include <climits>

namespace {

// One queued link: a signal of the sender to a slot or a signal of the
// receiver, both named by their signatures.
struct Link
{
    // Plain signature text, resolved at run time: the compiler does not notice when a method is
    // renamed or its arguments change. Such a pair shows up only as the warning of linkQueued(),
    // so a change to a signal or slot must be made here too.
    const char *signal;
    const char *method;
};

// Controller -> API transport.
const Link ApiRequests[] = {
    {"sendState(ServiceState)", "sendState(ServiceState)"},
    {"queryAct(QString)", "queryAct(QString)"},
    {"queryWaybill(QString)", "queryWaybill(QString)"},
    {"queryReloadAct(QString)", "queryReloadAct(QString)"},
    {"queryTermParams()", "queryTermParams()"},
    {"queryLastIds()", "queryIds()"},
    {"queryActsList(quint64,quint32,quint32)", "queryActsList(quint64,quint32,quint32)"},
    {"queryWaybillsList(quint64,quint32,quint32)", "queryWaybillsList(quint64,quint32,quint32)"},
    {"sendWaybill(WaybillItem)", "sendWaybill(WaybillItem)"},
    {"sendAct(ActItem)", "sendAct(ActItem)"},
    {"sendStore(Store)", "sendStorePositions(Store)"},
    {"queryNews()", "queryNews()"},
    {"sendPersons(QVariantList)", "sendPersons(QVariantList)"},
    {"queryReloadWaybill(QString)", "queryReloadWaybill(QString)"},
    {"queryActTicket(QString)", "queryActTicket(QString)"},
    {"queryReloadActTicket(QString)", "queryReloadActTicket(QString)"},
    {"queryActTicketsList(quint64,quint32,quint32)",
     "queryActTicketsList(quint64,quint32,quint32)"},
    {"queryProductByAlcCode(QString)", "queryProductByAlcCode(QString)"},
    {"sendStoreFmarks(FMarksItem)", "sendStoreFmarks(FMarksItem)"},
};

// API transport -> controller.
const Link ApiResults[] = {
    {"nolvoError(ServiceError)", "serviceError(ServiceError)"},
    {"termParamsLoaded(TermParams)", "termParamsLoaded(TermParams)"},
    {"actsListLoaded(QVariantList)", "actsListLoaded(QVariantList)"},
    {"waybillsListLoaded(QVariantList)", "waybillsListLoaded(QVariantList)"},
    {"actLoaded(ActItem)", "actLoaded(ActItem)"},
    {"waybillLoaded(WaybillItem)", "waybillLoaded(WaybillItem)"},
    {"actNotLoaded(QString)", "actNotLoaded(QString)"},
    {"waybillNotLoaded(QString)", "waybillNotLoaded(QString)"},
    {"lastIdsLoaded(QVariantMap)", "lastIdsLoaded(QVariantMap)"},
    {"storeUploaded(uchar,uchar)", "storeUploaded(uchar,uchar)"},
    {"newsLoaded(QVariantList)", "newsLoaded(QVariantList)"},
    {"actTicketLoaded(TicketItem)", "actTicketLoaded(TicketItem)"},
    {"actTicketsListLoaded(QVariantList)", "actTicketsListLoaded(QVariantList)"},
    {"productLoaded(QVariantMap)", "productLoaded(QVariantMap)"},
};

// STOMP factory -> STOMP worker. The four-argument sendMessage stays
// unlinked: the worker has no such form for documents.
const Link StompRequests[] = {
    {"subscribeToStomp(QString,QByteArray)", "subscribe(QString,QByteArray)"},
    {"unsubscribeFromStomp(QByteArray)", "unsubscribe(QByteArray)"},
    {"sendMessage(QString,QString,bool)", "sendMessage(QString,QString,bool)"},
    {"sendMessage(QString,QVariant,bool)", "sendMessage(QString,QVariant,bool)"},
};

// STOMP worker -> STOMP factory.
const Link StompResults[] = {
    {"messageRecieved(QString,QVariantMap,QString)",
     "messageReceived(QString,QVariantMap,QString)"},
    {"stompConnected()", "stompConnected()"},
    {"stompDisconnected()", "stompDisconnected()"},
};

// Controller -> cash-register service.
const Link CashRegRequests[] = {
    {"sendBarcode(QString)", "sendBarcode(QString)"},
    {"closeBill(quint8,QString,QString)", "closeBill(uchar,QString,QString)"},
    {"stateResponseToCr(ServiceState)", "stateResponseToCr(ServiceState)"},
    {"stopCheques()", "stopCheques()"},
};

// Cash-register service -> controller.
const Link CashRegResults[] = {
    {"closeBillRequest(BillItem)", "closeBillRequest(BillItem)"},
    {"closeBillLeft(BillItem)", "closeBillLeft(BillItem)"},
    {"crError(ServiceError)", "serviceError(ServiceError)"},
    {"crFound(CashboxSettings)", "crFound(CashboxSettings)"},
    {"message(ServiceMessage)", "serviceMessage(ServiceMessage)"},
    {"chequeNotice(ServiceMessage)", "chequeNotice(ServiceMessage)"},
    {"stateQueryFromCr()", "stateQueryFromCr()"},
    {"commandRebootFromCr()", "commandRebootFromCr()"},
    {"commandShutdownFromCr()", "commandShutdownFromCr()"},
    {"billFromCr(QByteArray,QByteArray)", "billFromProxy(QByteArray,QByteArray)"},
};

// Device watcher -> cash-register service: device events bypass the core.
const Link DevEvents[] = {
    {"devEvent(DevEvent)", "devEvent(DevEvent)"},
};

// Proxy -> controller.
const Link ProxyResults[] = {
    {"proxySessionComplete(QByteArray,QByteArray)", "billFromProxy(QByteArray,QByteArray)"},
    {"message(ServiceMessage)", "chequeNotice(ServiceMessage)"},
};

// Falls back to the class name, so that a warning about an unnamed object still tells which one is
// meant.
QString objectLabel(const QObject *object)
{
    return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                          : object->objectName();
}

// Links one pair queued; a sender or receiver lacking its end is logged and
// left unlinked, the others still work.
bool linkQueued(QObject *sender, const char *signal, QObject *receiver, const char *method)
{
    // metaObject() is virtual and describes the real class, so the signals and slots of a derived
    // worker are found although it arrives here as a QObject pointer.
    const QMetaObject *from = sender->metaObject();
    const QMetaObject *to = receiver->metaObject();
    // Normalizing brings the text to the form the meta-object stores, without spare spaces or
    // "const &"; a signature written differently would not be found.
    const int signalIndex = from->indexOfSignal(QMetaObject::normalizedSignature(signal));
    // indexOfMethod() finds signals as well as slots, which lets a link pass one signal on as
    // another.
    const int methodIndex = to->indexOfMethod(QMetaObject::normalizedSignature(method));
    bool linked = false;
    if (signalIndex >= 0 && methodIndex >= 0) {
        // Queued, the arguments are copied into an event and the method runs in the receiver's
        // thread once its event loop takes it; the sender does not wait. connect() may still
        // refuse a pair whose arguments do not fit, so the returned connection decides, not the
        // two indexes alone.
        linked = bool(QObject::connect(sender, from->method(signalIndex), receiver,
                                       to->method(methodIndex), Qt::QueuedConnection));
    }
    if (!linked) {
        // The four texts are filled in by one arg() call, so none of them can be changed by the
        // filling of another.
        qWarning().noquote() << QStringLiteral("Не удалось связать %1::%2 с %3::%4")
                                    .arg(objectLabel(sender), QString::fromLatin1(signal),
                                         objectLabel(receiver), QString::fromLatin1(method));
    }
    return linked;
}

// The length of the table comes from its type, so a pair added to a table needs no count to be
// updated. If either end is null, the whole table is passed over without a warning.
template<std::size_t N>
void linkAll(QObject *sender, QObject *receiver, const Link (&links)[N])
{
    if (!sender || !receiver)
        return;
    for (const Link &link : links)
        linkQueued(sender, link.signal, receiver, link.method);
}

// A null thread is passed over, so that the remaining workers still start.
void startThread(AbstractWorkerThread *thread)
{
    if (thread)
        thread->start(QThread::InheritPriority);
}

} // namespace

// The STOMP factory is made with the controller and not at each start, so it can be used before
// there is a worker to link it to.
ServerThreadsController::ServerThreadsController(QObject *parent)
    : AbstractWorkerController(parent)
    , m_stompFactory(new StompFactory(this))
{
    // The queued links below need the records registered before they are
    // made.
    registerSharedTypes();
}

ServerThreadsController::~ServerThreadsController()
{
    // The core stops the threads before (stop()), while what they hand
    // over can still be taken; here no event loop runs any more.
    joinThreads();
    m_stompFactory.clear();
}

// The threads are kept in local variables and started near the end, once the links are made. A
// pair that cannot be linked does not stop the start: it is logged, and the function still returns
// true.
bool ServerThreadsController::doStart()
{
    qDebug() << "Запуск потоков...";
    // Read once: a changed value takes effect at the next start.
    Settings settings;

    AbstractWorker *api = createApiTransport();
    AbstractWorkerThread *apiThread = addWorker(api);
    linkAll(this, api, ApiRequests);
    linkAll(api, this, ApiResults);

    AbstractWorker *stomp = createStompWorker();
    AbstractWorkerThread *stompThread = addWorker(stomp);
    StompFactory *factory = m_stompFactory;
    linkAll(factory, stomp, StompRequests);
    linkAll(stomp, factory, StompResults);

    // This object ends with the function and is passed on by reference, so the service has to copy
    // what it needs and must not keep the reference.
    CashboxSettings cashbox;
    cashbox.portName = Settings::crPort();
    cashbox.setBaudRate(Settings::crBaudrate());
    cashbox.setDataBits(Settings::crDatabits());
    cashbox.setParity(Settings::crParity());
    cashbox.setStopBits(Settings::crStopbits());
    cashbox.setFlowControl(Settings::crFlowcontrol());
    cashbox.setType(Settings::crCashtype());
    cashbox.setBrokenPipeBehavior(Settings::crM115BrokenPipeBehavior());
    // The setting is unsigned, the field takes an int. A value of 3000000000 is cut to 2147483647;
    // converted without the limit it would become -1294967296.
    cashbox.setPipeCheckInterval(int(qMin<quint32>(Settings::crM115PipeCheckInterval(), INT_MAX)));
    cashbox.setUtmHost(Settings::utmHost());
    cashbox.setUtmPort(Settings::utmPort());
    cashbox.setPortLogging(Settings::crPortLogging());

    // Autosearch is stored as a number; anything but 0 turns it on.
    AbstractWorker *cashReg = createCashRegService(cashbox, Settings::crAutosearch() != 0);
    AbstractWorkerThread *cashRegThread = addWorker(cashReg);
    linkAll(this, cashReg, CashRegRequests);
    linkAll(cashReg, this, CashRegResults);

    AbstractWorker *watcher = createDevWatcher();
    AbstractWorkerThread *watcherThread = addWorker(watcher);
    // Needs both workers, so it has to come after the cash-register service is created. An event
    // sent before that service's loop runs waits in its queue.
    linkAll(watcher, cashReg, DevEvents);

    if (Settings::proxyEnabled()) {
        AbstractWorker *proxy = createProxy();
        AbstractWorkerThread *proxyThread = addWorker(proxy);
        // A bill from the proxy ends in the same billFromProxy() as one the cash-register service
        // reports through billFromCr(), so a change to that method affects both sources.
        linkAll(proxy, this, ProxyResults);
        // Up before anything that may make a register post through it.
        startThread(proxyThread);
    }

    // By now the links between all the workers are made. The STOMP thread starts last, after the
    // API and cash-register threads have been told to start.
    startThread(apiThread);
    startThread(cashRegThread);
    startThread(watcherThread);
    startThread(stompThread);

    qDebug() << "Контроллер потоков запущен";
    return true;
}

// Made without a parent, like the four workers below: Qt refuses to move an object that has a
// parent to another thread.
AbstractWorker *ServerThreadsController::createApiTransport()
{
    return new NolvoTransport;
}

AbstractWorker *ServerThreadsController::createStompWorker()
{
    return new DocsStompWorker;
}

AbstractWorker *ServerThreadsController::createCashRegService(const CashboxSettings &settings,
                                                              bool autosearch)
{
    return new CashRegTransport(settings, autosearch);
}

AbstractWorker *ServerThreadsController::createDevWatcher()
{
    return new DevWatcher;
}

// Called only when the settings enable the proxy; otherwise neither the worker nor its thread
// exists.
AbstractWorker *ServerThreadsController::createProxy()
{
    return new ProxyServer;
}
