#ifndef QSTOMPCLIENT_H
#define QSTOMPCLIENT_H

#include "stomp/qstompframe.h"
#include "stomp/qstomprequestframe.h"
#include "stomp/qstompresponseframe.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>

#include <memory>

class QSslConfiguration;
class QTextCodec;
class QUrl;
class QWebSocket;

// STOMP 1.2 over one secure WebSocket: request frames go out as one text
// message each (frame, NUL, LF); received messages are gathered, cut into
// response frames and queued for the owner. Time-outs and reconnection are the
// owner's business. The TLS configuration comes from the caller, and TLS
// errors are never ignored.
class QStompClient : public QObject
{
    Q_OBJECT
public:
    explicit QStompClient(QObject *parent = nullptr);
    ~QStompClient() override;

    void connectToHost(const QUrl &url, const QSslConfiguration &configuration);
    // A socket the caller owns; the client only links to it.
    void setSocket(QWebSocket *socket);
    QWebSocket *socket() const;
    QAbstractSocket::SocketState socketState() const;
    QAbstractSocket::SocketError socketErrorCode() const;
    QString socketErrorString() const;

    QByteArray contentEncoding() const;
    void setContentEncoding(const QByteArray &name);
    void setContentEncoding(const QTextCodec *codec);

    void sendFrame(const QStompRequestFrame &frame);
    void login(const QByteArray &host = QByteArray(), int heartBeatSend = 0,
               int heartBeatReceive = 0, const QByteArray &login = QByteArray(),
               const QByteArray &passcode = QByteArray());
    void logout();
    // A receipt, when not null, asks the server for a RECEIPT frame that
    // names it once it has the message; it goes after the frame's own
    // headers.
    void send(const QByteArray &destination, const QString &body,
              const QByteArray &transaction = QByteArray(),
              const QStompHeaderList &headers = QStompHeaderList(),
              const QByteArray &receipt = QByteArray());
    void subscribe(const QByteArray &destination, bool autoAck, const QByteArray &id,
                   const QStompHeaderList &headers = QStompHeaderList());
    void unsubscribe(const QByteArray &id, const QStompHeaderList &headers = QStompHeaderList());
    void ack(const QByteArray &id, const QByteArray &transaction = QByteArray(),
             const QStompHeaderList &headers = QStompHeaderList());
    void nack(const QByteArray &id, const QByteArray &transaction = QByteArray(),
              const QStompHeaderList &headers = QStompHeaderList());
    void begin(const QByteArray &transaction, const QStompHeaderList &headers = QStompHeaderList());
    void commit(const QByteArray &transaction,
                const QStompHeaderList &headers = QStompHeaderList());
    void abort(const QByteArray &transaction, const QStompHeaderList &headers = QStompHeaderList());
    void sendHeartBeat();

    int framesAvailable() const;
    QStompResponseFrame fetchFrame();
    QList<QStompResponseFrame> fetchAllFrames();

    // The receive step for one WebSocket message, as the socket feeds it;
    // also runs without a socket.
    void receiveMessage(const QByteArray &message);
    // Received bytes not yet cut into frames.
    QByteArray receiveBuffer() const;
    // The most the receive buffer holds of a frame that has not ended: past
    // it the frame is dropped with a warning, and so is what follows up to
    // its NUL.
    static const int MaxFrameBytes = 16 * 1024 * 1024;

public Q_SLOTS:
    void disconnectFromHost();

Q_SIGNALS:
    void socketConnected();
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError error);
    void socketStateChanged(QAbstractSocket::SocketState state);
    void frameReceived();
    void heartBeatRecieved();
    void bytesSended(int bytes);
    void bytesRecieved(int bytes);

private Q_SLOTS:
    void _q_socketReadyRead(const QByteArray &message);
    void _q_socketReadyRead(const QString &message);
    void _q_sslErrors(const QList<QSslError> &errors);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // QSTOMPCLIENT_H
