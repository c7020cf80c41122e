#ifndef PROXYSERVER_H
#define PROXYSERVER_H

#include "errors/servicemessage.h"
#include "proxylib/heldbytes.h"
#include "worker/abstractworker.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>

#include <unordered_map>

class IIncomingConnection;
class ProxyConnection;
class ProxyPacket;
class QTcpServer;

// The UTM proxy: registers pointed at the workstation talk to the UTM
// through it. Each request a client sends is relayed once, to the
// configured UTM only, and the answer goes back piece by piece; the
// requests of one client connection are relayed one after the other, so
// their answers come back in order. An exchange on "/xml" is a cheque: its
// XML parts are emitted; one that repeats a cheque on record is not
// relayed, and its client gets the receipt again (signed and stored) or a
// refusal (never answered) in the UTM's form. An exchange
// runs until the UTM has answered or failed, whatever the client does
// meanwhile: the UTM may hold the sale.
// Requests not yet sent go with their client: nobody would read their
// answers. An answer the client does not take is held back at the UTM. A
// connection whose life ends while its request is with the UTM is kept until
// that answer is written, then closed.
// What the proxy holds for all its clients stays under one total
// (ProxyLimits::maxHeldBytes, HeldBytesAccount): past it, the client holding
// the most is closed, all its exchange holds (the request, the answer read
// so far) counted as its own with what it has not taken, and that exchange
// is cut with it: nothing else would give the bytes back. At the stop, the
// exchanges under way are carried to their end (within
// ProxyLimits::stopWaitMs, a cheque within ProxyConfig::chequeStopWaitMs of
// its start) and nothing new begins.
class ProxyServer : public AbstractWorker
{
    Q_OBJECT

public:
    ProxyServer();
    ~ProxyServer() override;

    bool init();
    // What it holds for its clients now (ProxyLimits::maxHeldBytes).
    qint64 held() const { return m_held.held(); }

signals:
    // The XML of a cheque posted to "/xml" and of the UTM's answer; the
    // answer is empty for a cheque that went to the UTM and got none.
    void proxySessionComplete(QByteArray request, QByteArray response);
    // What the cashier is to hear of a cheque posted through the proxy.
    void message(ServiceMessage message);

protected:
    bool doStart() override;
    bool doStop() override;

private slots:
    void incomingMessage(const QByteArray &request);
    void socketDisconnected();
    void newConnection();
    void sessionComplete(const QByteArray &request, const QByteArray &response);
    void exchangeFinished(bool untilClose);
    void answerTaken();

private:
    // The requests of one client waiting for their turn, counted with what
    // they hold as they come and go.
    class WaitingRequests
    {
    public:
        WaitingRequests(HeldBytesAccount *account, const QObject *client)
            : m_bytes(account, client)
        {
        }
        bool isEmpty() const { return m_requests.isEmpty(); }
        int size() const { return m_requests.size(); }
        // What they hold (ProxyLimits::maxWaitingBytes).
        qint64 bytes() const { return m_bytes.bytes(); }
        // False, and nothing added, when the client is the one to go to
        // keep the proxy within its total.
        bool append(const QByteArray &request);
        QByteArray takeFirst();
        void clear();

    private:
        QList<QByteArray> m_requests;
        HeldBytes m_bytes;
    };

    struct Client
    {
        Client(HeldBytesAccount *account, const QObject *client)
            : waiting(account, client)
        {
        }
        WaitingRequests waiting;
        QPointer<ProxyConnection> connection;
        QPointer<ProxyPacket> packet;
        // Since the exchange's request went to the UTM.
        QElapsedTimer exchangeAge;
        // The client left; what it sent is still relayed.
        bool gone = false;
    };

    void startNext(IIncomingConnection *client);
    // An exchange is under way, or an answer not yet handed to the system.
    bool isBusy() const;
    // A cheque's exchange is under way and younger than the bound of a
    // cheque at the stop.
    bool chequeWithinItsBound() const;
    void endExchange(Client &client);
    void dropWaiting(Client &client);
    void relayPiece(IIncomingConnection *client, ProxyConnection *connection,
                    const QByteArray &piece);
    HeldBytesAccount::Closed closeBiggest(const QObject *adder, qint64 more);

    QTcpServer *m_server = nullptr;
    // What the proxy holds for all its clients; the connections, the
    // exchanges and the waiting requests of m_clients count in it.
    HeldBytesAccount m_held;
    std::unordered_map<IIncomingConnection *, Client> m_clients;
    // doStop runs: no request goes to the UTM any more.
    bool m_stopping = false;
};

#endif // PROXYSERVER_H
