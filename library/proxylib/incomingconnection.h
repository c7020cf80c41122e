#ifndef INCOMINGCONNECTION_H
#define INCOMINGCONNECTION_H

#include "proxylib/heldbytes.h"
#include "proxylib/httprequestcutter.h"
#include "proxylib/iincomingconnection.h"

#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>

// A client's socket, cutting what arrives into whole requests. The
// connection lives until the client goes, or for the connection life at
// most, counted from its creation. What it gathers and the answer bytes
// written to it and not yet taken count in the proxy's account: gathering
// that would pass the clients' limit closes the client holding the most,
// this one when it does; an answer written is never refused.
class IncomingConnection : public IIncomingConnection
{
    Q_OBJECT

public:
    IncomingConnection(QTcpSocket *socket, HeldBytesAccount *account, QObject *parent = nullptr);
    ~IncomingConnection() override;

    qint64 unsentBytes() const override;
    qint64 gatheredHeld() const override { return m_gathered.bytes(); }
    QString peerName() const override;
    // The bytes read from the client and held for requests not yet whole.
    qint64 gatheredBytes() const { return m_requests.bytes(); }

public slots:
    void sendResponse(const QByteArray &data) override;
    void closeConnection() override;
    void abortConnection() override;

private slots:
    void internalSocketDisconnected();
    void readyRead();
    void written();

private:
    QPointer<QTcpSocket> m_socket;
    // The bytes not yet cut into whole requests.
    HttpRequestCutter m_requests;
    HeldBytes m_gathered;
    // The answer bytes the socket holds until the client takes them.
    HeldBytes m_unsent;
    bool m_ended = false;
};

#endif // INCOMINGCONNECTION_H
