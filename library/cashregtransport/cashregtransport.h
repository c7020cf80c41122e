#ifndef CASHREGTRANSPORT_H
#define CASHREGTRANSPORT_H

#include "cashregtransport/baseregtransport.h"
#include "devwatcher/devevent.h"
#include "errors/serviceerror.h"
#include "errors/servicemessage.h"
#include "interfaces/cashboxsettings.h"
#include "records/billitem.h"
#include "records/servicestate.h"
#include "worker/abstractworker.h"

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>

class QTimer;

// The service of the workstation's one cash register, in a worker thread of
// its own. It owns the model transport of the configured type, checks that
// the register answers (and, with autosearch on, searches the ports and
// keeps what it found in the settings file), drives the transport's poll
// from a timer, hands it the scanned codes and the core's answers, and
// passes the transport's signals on. The device watcher's events of the
// M115/185 restart it on the register's port or stop it.
//
// The search, the probes and the pause after a connect event block the
// thread; queued calls wait meanwhile.
class CashRegTransport : public AbstractWorker
{
    Q_OBJECT

public:
    struct Waits
    {
        // After an M115/185 is plugged in, for its USB port to settle.
        int connectSettleMs = 10000;
        // A stop's wait for the register (the QR transfer after a verdict
        // of 1, the relay's exchanges): well inside the threads
        // controller's stop time-out.
        int stopBoundMs = 5000;
    };
    // Tests lower them.
    static Waits waits;

    CashRegTransport(const CashboxSettings &settings, bool autosearch);
    ~CashRegTransport() override;

signals:
    void closeBillRequest(BillItem bill);
    void closeBillLeft(BillItem bill);
    void crError(ServiceError error);
    void crSearchStart();
    void crSearchEnd();
    void crFound(CashboxSettings settings);
    void message(ServiceMessage message);
    // What the cashier is to hear of a cheque (BaseRegTransport::chequeNotice).
    void chequeNotice(ServiceMessage message);
    void stateQueryFromCr();
    void commandRebootFromCr();
    void commandShutdownFromCr();
    void billFromCr(QByteArray request, QByteArray response);
    // Stops a search that is running, before its next port.
    void abortSearch();

public slots:
    void sendBarcode(const QString &code);
    void closeBill(uchar answer, const QString &url, const QString &sign);
    void stateResponseToCr(const ServiceState &state);
    // The program stops: the core takes no cheque from now on. The
    // transport answers each itself (beginStop); a restart of the service
    // keeps them for the register's next transport instead.
    void stopCheques();
    void devEvent(const DevEvent &event);

protected:
    bool doStart() override;
    bool doStop() override;

private slots:
    void poll();

private:
    bool searchCr();
    bool openPort();
    bool createTransport();
    // The transport whose port's line hung up goes, as at a restart; the
    // port is not open then. True when it went.
    bool dropIfLineLost();
    // From a stop's last passes on, only the transport's cheques pass.
    void hearOnlyCheques();
    // Keeps the allowed cheque for the next transport, and the cheque the
    // register waits on for that register's next transport.
    void dropTransport();
    // Gives the transport, once reset, its register's kept cheque (with the
    // frames its last transport held) and the verdict still to come for
    // another register's.
    void takeChequeInHand();
    // While the service stops, the call is queued again: it runs once the
    // service runs again, or never. True then.
    bool deferWhileStopping(const std::function<void()> &call);
    void notify(const QString &text);
    // The found register's type, port and line go to the settings file.
    static void saveFound(const CashboxSettings &found);

    QPointer<QTimer> pollTimer;
    CashboxSettings settings;
    bool autosearch = false;
    bool portOpened = false;
    QPointer<BaseRegTransport> transport;
    // The watcher's first report at start-up is a disconnect when no
    // register is attached.
    bool ignoreDisconnect = true;
    // doStop is running.
    bool stopping = false;
    // stopCheques came: a transport made from now on takes no cheque either.
    bool chequesStopped = false;
    BaseRegTransport::AllowedCheque allowedCheque;
    // The cheque each register has open or waits on, from its transport
    // that went, for its next transport, with the verdicts that came while
    // it had none:
    // keyed by the register (its type and number, or its port while the
    // number is not known), so that no register takes another's cheque for
    // its own, whatever name its port goes by.
    struct Verdict
    {
        uchar answer = 0;
        QString url;
        QString sign;
    };
    struct ChequeInHand
    {
        BaseRegTransport::ChequeInHand cheque;
        QList<Verdict> verdicts;
        // The register's frames its transport held at a restart (an M130's
        // close query), for its next transport to answer.
        QList<QByteArray> heldFrames;
        bool isEmpty() const { return cheque.isEmpty() && heldFrames.isEmpty(); }
        // A close request is under way, or may be among the held frames.
        bool closeUnderWay() const { return !cheque.closeIdle() || !heldFrames.isEmpty(); }
        // The core's verdict on the cheque is still to come.
        bool verdictToCome() const { return verdicts.isEmpty() && cheque.verdictToCome(); }
    };
    using RegisterKey = QPair<int, QString>;
    static RegisterKey registerKey(const BaseRegTransport &served);
    QMap<RegisterKey, ChequeInHand> chequesInHand;
    // The register whose verdict the transport awaits for it.
    RegisterKey verdictOwner;
    // The register served last.
    RegisterKey lastServed;
};

#endif // CASHREGTRANSPORT_H
