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
    // transport answers each itself (beginStop), as at the service's stop.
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
    // Keeps the allowed cheque for the next transport, and the cheque the
    // register waits on for the next transport of that register.
    void dropTransport();
    // Whether the kept cheque is that register's.
    bool isChequeInHandOf(const CashboxSettings &served) const;
    // Gives the kept cheque to the next transport, once reset.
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
    // The cheque the register waits on, from the transport that went, for
    // the next transport (of that register: its type and port), with the
    // verdicts that came while there was no transport.
    struct Verdict
    {
        uchar answer = 0;
        QString url;
        QString sign;
    };
    struct ChequeInHand
    {
        int type = CashboxSettings::UNKNOWN;
        QString portName;
        BaseRegTransport::ChequeInHand cheque;
        QList<Verdict> verdicts;
    };
    ChequeInHand chequeInHand;
};

#endif // CASHREGTRANSPORT_H
