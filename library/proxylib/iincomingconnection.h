#ifndef IINCOMINGCONNECTION_H
#define IINCOMINGCONNECTION_H

#include <QByteArray>
#include <QObject>
#include <QString>

// A client connection of the proxy: it hands over each whole request and
// takes the answer back in pieces.
class IIncomingConnection : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Answer bytes written and not yet taken by the client.
    virtual qint64 unsentBytes() const = 0;
    // The client's address and port, for the log.
    virtual QString peerName() const = 0;
    // A request of the client has reached the UTM, until its answer is
    // written: the connection's life does not end the connection meanwhile.
    virtual void setExchangeUnderWay(bool underWay) = 0;
    // The connection's life ended while an exchange was under way: it ends
    // once that answer is written (endAfterAnswer).
    virtual bool lifeEnded() const = 0;

signals:
    void incomingMessage(QByteArray request);
    void socketDisconnected();
    void socketError();
    // The client took some of the answer bytes.
    void answerTaken();

public slots:
    virtual void sendResponse(const QByteArray &data) = 0;
    // The answer ran until the UTM closed: the client sees its end only when
    // this connection closes too (after what was written has gone).
    virtual void closeConnection() = 0;
    // Drops the connection at once, unread bytes and all: the client is
    // refused.
    virtual void abortConnection() = 0;
    // The answer owed when the life ended is written: the connection ends
    // as the client takes it, at the latest one connection life later.
    virtual void endAfterAnswer() = 0;
};

#endif // IINCOMINGCONNECTION_H
