#ifndef PROXYSERVER_H
#define PROXYSERVER_H

#include "worker/abstractworker.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>

class IIncomingConnection;
class ProxyConnection;
class ProxyPacket;
class QTcpServer;

// The UTM proxy: registers pointed at the workstation talk to the UTM
// through it. Each request a client sends is relayed once, to the
// configured UTM only, and the answer goes back piece by piece; the
// requests of one client connection are relayed one after the other, so
// their answers come back in order. An exchange on "/xml" is a cheque: its
// XML parts are emitted. An exchange runs until the UTM has answered or
// failed, whatever the client does meanwhile: the UTM may hold the sale.
// Requests not yet sent go with their client: nobody would read their
// answers. An answer the client does not take is held back at the UTM. At
// the stop, the exchanges under way are carried to their end (within
// ProxyLimits::stopWaitMs) and nothing new begins.
class ProxyServer : public AbstractWorker
{
    Q_OBJECT

public:
    ProxyServer();
    ~ProxyServer() override;

    bool init();

signals:
    void proxySessionComplete(QByteArray request, QByteArray response);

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
    struct Client
    {
        QList<QByteArray> waiting;
        // What the waiting requests hold (ProxyLimits::maxWaitingBytes).
        qint64 waitingBytes = 0;
        QPointer<ProxyConnection> connection;
        QPointer<ProxyPacket> packet;
        // The client left; what it sent is still relayed.
        bool gone = false;
    };

    void startNext(IIncomingConnection *client);
    // An exchange is under way, or an answer not yet handed to the system.
    bool isBusy() const;
    void endExchange(Client &client);
    void dropWaiting(Client &client);
    void relayPiece(IIncomingConnection *client, ProxyConnection *connection,
                    const QByteArray &piece);

    QTcpServer *m_server = nullptr;
    QHash<IIncomingConnection *, Client> m_clients;
    // What the waiting requests of all clients hold.
    qint64 m_waitingBytes = 0;
    // doStop runs: no request goes to the UTM any more.
    bool m_stopping = false;
};

#endif // PROXYSERVER_H
