#ifndef SERVERTHREADSCONTROLLER_H
#define SERVERTHREADSCONTROLLER_H

#include "errors/serviceerror.h"
#include "errors/servicemessage.h"
#include "interfaces/cashboxsettings.h"
#include "records/actitem.h"
#include "records/billitem.h"
#include "records/fmarksitem.h"
#include "records/servicestate.h"
#include "records/store.h"
#include "records/termparams.h"
#include "records/ticketitem.h"
#include "records/waybillitem.h"
#include "worker/abstractworkercontroller.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class AbstractWorker;
class StompFactory;

// Puts the long-lived services (the maker's API transport, the STOMP worker,
// the cash-register service, the device watcher, the UTM proxy) on threads of
// their own and relays between them and the core, which lives in the main
// thread. It owns the STOMP factory through which the document handler
// reaches the STOMP worker.
//
// Every link to a worker is queued and made by signature, so a worker of the
// same signatures can stand in for the real one (the create steps below).
class ServerThreadsController : public AbstractWorkerController
{
    Q_OBJECT

public:
    explicit ServerThreadsController(QObject *parent = nullptr);
    // The threads are stopped before (stop(), which runs the event loop
    // while it waits: what a worker hands over meanwhile still arrives).
    // Each worker stops in its own thread once its event loop has ended;
    // the cash-register service first takes what the core queued to it (a
    // verdict the register still waits for) and finishes with its register
    // within its own stop bound, well inside the stop time-out. A thread
    // still running here is told to quit and waited for, within that
    // time-out, without the event loop.
    ~ServerThreadsController() override;

    // Null once the factory is gone.
    QPointer<StompFactory> stompFactory() const { return m_stompFactory; }

signals:
    // To the maker's API transport.
    // A copy: the core goes on changing its own state meanwhile.
    void sendState(const ServiceState &state);
    void queryTermParams();
    void queryLastIds();
    void queryAct(const QString &id);
    void queryReloadAct(const QString &id);
    void queryWaybill(const QString &id);
    void queryReloadWaybill(const QString &id);
    void queryActTicket(const QString &id);
    void queryReloadActTicket(const QString &id);
    void queryActsList(quint64 lastObjVersion, quint32 lastId, quint32 count);
    void queryWaybillsList(quint64 lastObjVersion, quint32 lastId, quint32 count);
    void queryActTicketsList(quint64 lastObjVersion, quint32 lastId, quint32 count);
    void queryNews();
    void queryProductByAlcCode(const QString &alcCode);
    void sendWaybill(const WaybillItem &waybill);
    void sendAct(const ActItem &act);
    void sendStore(const Store &store);
    void sendPersons(const QVariantList &persons);
    void sendStoreFmarks(const FMarksItem &fmarks);

    // From the maker's API transport.
    void termParamsLoaded(const TermParams &params);
    void actsListLoaded(const QVariantList &list);
    void actLoaded(const ActItem &act);
    void actNotLoaded(const QString &id);
    void waybillsListLoaded(const QVariantList &list);
    void waybillLoaded(const WaybillItem &waybill);
    void waybillNotLoaded(const QString &id);
    void actTicketsListLoaded(const QVariantList &list);
    void actTicketLoaded(const TicketItem &ticket);
    void lastIdsLoaded(const QVariantMap &ids);
    void storeUploaded(uchar state, uchar kind);
    void newsLoaded(const QVariantList &news);
    void productLoaded(const QVariantMap &eans);

    // To and from the cash-register service.
    void sendBarcode(const QString &code);
    void closeBillRequest(const BillItem &bill);
    // The register left that cheque before its verdict came.
    void closeBillLeft(const BillItem &bill);
    void closeBill(quint8 answer, const QString &url, const QString &sign);
    // The program stops: no cheque of a register reaches the core from now
    // on. Emitted ahead of the answers to the cheques that still waited.
    void stopCheques();
    void crFound(const CashboxSettings &settings);
    void stateQueryFromCr();
    void stateResponseToCr(const ServiceState &state);
    void commandRebootFromCr();
    void commandShutdownFromCr();
    // No worker feeds it.
    void barcodeScanned(const QString &code);
    // A cheque a register posted to the UTM itself, through its own channel
    // or through the proxy: request body and the UTM's reply.
    void billFromProxy(const QByteArray &request, const QByteArray &response);

    // From the API transport and the cash-register service.
    void serviceError(const ServiceError &error);
    void serviceMessage(const ServiceMessage &message);
    // What the cashier is to hear of a cheque the proxy, the relay or a
    // register's transport handled: kept until the cash-register window
    // shows it.
    void chequeNotice(const ServiceMessage &message);

protected:
    // Creates, links and starts the workers; always true.
    bool doStart() override;

    // One step per worker kind; each returns a new worker without parent.
    virtual AbstractWorker *createApiTransport();
    virtual AbstractWorker *createStompWorker();
    virtual AbstractWorker *createCashRegService(const CashboxSettings &settings, bool autosearch);
    virtual AbstractWorker *createDevWatcher();
    virtual AbstractWorker *createProxy();

private:
    QPointer<StompFactory> m_stompFactory;
};

#endif // SERVERTHREADSCONTROLLER_H
