#ifndef TESSARINCORE_H
#define TESSARINCORE_H

#include "errors/serviceerror.h"
#include "errors/servicemessage.h"
#include "records/actitem.h"
#include "records/billitem.h"
#include "records/fmarksitem.h"
#include "records/servicestate.h"
#include "records/storeitem.h"
#include "records/termparams.h"
#include "records/waybillitem.h"

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

class DocsStompHandler;
class ServerThreadsController;
class SrvQueue;
class UtmController;

// The workstation's services and the cycles that drive them: the UTM
// controller, the worker threads, the document queue to the maker's server,
// the shared service state and the timers of the UTM session, the server
// session and the news. It lives in the main thread and knows no window: the
// form controller connects to its signals and calls init() once.
//
// Building it starts nothing. init() opens the database, makes the work
// folders, wires the UTM controller, sets the timers (from the settings, once)
// and runs the first UTM session, then emits authDone(true). Destroying it
// closes the database connection and stops the worker threads.
class TessarinCore : public QObject
{
    Q_OBJECT

public:
    explicit TessarinCore(QObject *parent = nullptr);
    ~TessarinCore() override;

    void init();

    // Null once it is destroyed.
    UtmController *utmController() const;
    // The one status snapshot; the core keeps it.
    ServiceState *serviceState() const;
    // The news last accepted from the maker's server.
    QVariantList news() const;

signals:
    void authDone(bool done);
    void utmRequestDone();
    void serviceError(const ServiceError &error);
    void dbUpdateError();
    void serviceMessage(const ServiceMessage &message);
    void stateChanged(const ServiceState &state);
    void debugWarning(const QStringList &lines);
    void newsLoaded(const QVariantList &news);

public slots:
    void queryNews();

private slots:
    void srvSession();
    void utmSession();
    void internalServiceError(const ServiceError &error);
    void internalUtmRequestDone();
    void storeLoaded(StoreItem::StoreKind kind);
    void resendActSrvState(ActItem &act);
    void resendWaybillSrvState(WaybillItem &waybill);
    void sendStoreFmarks(const FMarksItem &fmarks);
    void sendPersons(const QVariantList &persons);

    // Links to the worker threads and the STOMP document handler.
public:
    // The document queue; null once it is gone.
    SrvQueue *srvQueue() const;
    // Ask the maker's server to send a document again (external commands).
    void queryReloadAct(const QString &id);
    void queryReloadWaybill(const QString &id);
    void queryReloadActTicket(const QString &id);

public slots:
    void barcodeScanned(const QString &code);

private slots:
    void closeBillRequest(const BillItem &bill);
    void crFound();
    void stateQueryFromCr();
    void reboot();
    void shutdown();
    void incomingBillFromProxy(const QByteArray &request, const QByteArray &response);
    void termParamsLoaded(const TermParams &params);
    void lastIdsLoaded(const QVariantMap &ids);
    void actsListLoaded(const QVariantList &list);
    void waybillsListLoaded(const QVariantList &list);
    void actLoaded(const ActItem &act);
    void waybillLoaded(const WaybillItem &waybill);
    void internalNewsLoaded(const QVariantList &news);
    void eanLoaded(const QVariantMap &eans);
    void stompConnected();
    void stompDisconnected();
    void queryTermParams();
    // Brings the shared state up to date and hands a copy to the maker's API
    // transport.
    void sendServiceState();

private:
    void initDb();
    void initClient();
    void initFilesystem();
    void initUtmController();
    void initStatesTimer();
    void initUtmTimer();
    void initProxy();
    void initThreadsController();
    void initStomp();
    void initNewsTimer();
    void startUtm();

    QPointer<UtmController> m_utmController;
    QPointer<ServerThreadsController> m_threadsController;
    QPointer<DocsStompHandler> m_stompHandler;
    QPointer<SrvQueue> m_srvQueue;
    QSharedPointer<ServiceState> m_serviceState;
    QPointer<QTimer> m_statesTimer;
    QPointer<QTimer> m_utmTimer;
    QPointer<QTimer> m_newsTimer;
    QVariantList m_news;
};

#endif // TESSARINCORE_H
