#ifndef INCOMINGCONNECTION_H
#define INCOMINGCONNECTION_H

#include "proxylib/iincomingconnection.h"

#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>

// A client's socket, cutting what arrives into whole requests. The
// connection lives until the client goes, or for the connection life at
// most, counted from its creation.
class IncomingConnection : public IIncomingConnection
{
    Q_OBJECT

public:
    IncomingConnection(QTcpSocket *socket, QObject *parent = nullptr);
    ~IncomingConnection() override;

    qint64 unsentBytes() const override;

public slots:
    void sendResponse(const QByteArray &data) override;
    void closeConnection() override;
    void abortConnection() override;

private slots:
    void internalSocketDisconnected();
    void readyRead();

private:
    QPointer<QTcpSocket> m_socket;
    // The bytes of the request not yet complete.
    QByteArray m_request;
    // How far the request at the front of m_request was searched for its end.
    int m_searched = 0;
    bool m_ended = false;
};

#endif // INCOMINGCONNECTION_H
