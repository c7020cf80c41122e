#ifndef INCOMINGCONNECTION_H
#define INCOMINGCONNECTION_H

#include "proxylib/heldbytes.h"
#include "proxylib/httprequestcutter.h"
#include "proxylib/iincomingconnection.h"

#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>

class QTimer;

// A client's socket, cutting what arrives into whole requests. The
// connection lives until the client goes, or for the connection life at
// most, counted from its creation; a request that has reached the UTM when
// the life ends is answered first: the register would void a sale the UTM
// signs. What it gathers and the answer bytes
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
    QString peerName() const override;
    void setExchangeUnderWay(bool underWay) override { m_exchangeUnderWay = underWay; }
    bool lifeEnded() const override { return m_lifeEnded; }
    // The bytes read from the client and held for requests not yet whole.
    qint64 gatheredBytes() const { return m_requests.bytes(); }

public slots:
    void sendResponse(const QByteArray &data) override;
    void closeConnection() override;
    void abortConnection() override;
    void endAfterAnswer() override;

private slots:
    void internalSocketDisconnected();
    void lifeOver();
    void readyRead();
    void written();

private:
    QPointer<QTcpSocket> m_socket;
    // The bytes not yet cut into whole requests.
    HttpRequestCutter m_requests;
    HeldBytes m_gathered;
    // The answer bytes the socket holds until the client takes them.
    HeldBytes m_unsent;
    QTimer *m_life;
    bool m_ended = false;
    bool m_exchangeUnderWay = false;
    bool m_lifeEnded = false;
};

#endif // INCOMINGCONNECTION_H
