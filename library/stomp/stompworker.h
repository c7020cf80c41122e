#ifndef STOMPWORKER_H
#define STOMPWORKER_H

#include "stomp/qstompresponseframe.h"
#include "worker/abstractworker.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class QStompClient;
class QTimer;

// Keeps one STOMP conversation with the maker's server alive, in the thread
// the worker lives in: opens the secure WebSocket with the process-wide
// default TLS configuration, logs in, subscribes to the destinations of the
// subclass, turns MESSAGE frames into signals, sends SEND frames on request
// (unforced ones not more often than "transport/stomp_interquery_interval")
// and starts a new connection from a periodic check whenever the session is
// not established. What the messages mean is the handlers' business.
//
// A forced send (a command's reply, a document's state) asks the server for
// a receipt and is kept until the server's RECEIPT names it: a link that
// died without a word still takes what is written into it, and only the
// receipt tells that the server has it. The kept ones, made while there
// was no session or written and never receipted, go out in order first
// thing in the next session, before its subscriptions, so the server has
// them before it can send anything to this workstation again (a reply
// carries its command's uid, a state its document's id: one the server got
// twice is the same one). A server's ERROR refuses the kept send it names
// by its receipt; one that names none refuses the first frame of the
// session the server has still not been seen to take when the session ends
// (it takes them in order: a RECEIPT, or a MESSAGE on the subscription,
// shows it took all before; after the ERROR a RECEIPT shows its own send
// only), when that is a kept send. Nothing handed to the worker is dropped
// without a line in the log: an unforced send or a subscription without a
// session, and what is still kept when it stops.
//
// Address, port, credentials and terminal id come from a fresh settings view
// at every start; without a host the worker stays idle (and says so once).
class StompWorker : public AbstractWorker
{
    Q_OBJECT

public:
    typedef std::function<QDateTime()> Clock;

    static const int DefaultCheckInterval = 30000;
    // The forced sends kept until the server's receipt hold at most this
    // much text (two bytes a character), and at most MaxKeptSends of them.
    // One larger than this alone is not kept: without a session it is
    // dropped with an error, and nothing kept before it goes.
    static const qint64 MaxKeptBytes = 16 * 1024 * 1024;
    // The sessions a kept send is written into without a receipt before it
    // is let go (logged): a server that answers no receipts, or refuses it
    // where it cannot be told which frame it refused, does not get it at
    // every session for ever.
    static const int MaxWritesWithoutReceipt = 3;

    StompWorker();
    ~StompWorker() override;

    // Made of the dealer and terminal ids, the current time to the
    // millisecond, a random number and the input: the Keccak-256 digest (32
    // bytes). The forms with an output array write the result there too.
    static QByteArray uniqueId();
    static QByteArray uniqueId(const QByteArray &data);
    static QByteArray uniqueId(const QString &text);
    static QByteArray uniqueId(const QString &text, const QByteArray &data);
    static QByteArray uniqueId(QByteArray &output, const QByteArray &data);
    static QByteArray uniqueId(QByteArray &output, const QString &text);
    static QByteArray uniqueId(QByteArray &output, const QString &text, const QByteArray &data);

    // The clock of the rate limit and of uniqueId, for the whole process;
    // an empty one puts the system clock back. For tests.
    static void setClock(const Clock &clock);

    // For tests: the period of the connection check (30000 ms by default).
    void setCheckInterval(int milliseconds);
    // For tests: the period the workers made from now on start with; 0 puts
    // the program's own back.
    static void setDefaultCheckInterval(int milliseconds);
    int checkInterval() const;
    // What the last CONNECTED frame negotiated; 0 while nothing was.
    int silenceTimeout() const;
    int heartBeatInterval() const;
    bool isSessionEstablished() const;
    // The forced sends whose receipt has not come yet.
    int keptCount() const;

signals:
    void messageRecieved(const QString &subscription, const QVariantMap &headers,
                         const QString &body);
    void messageRecieved(const QVariantMap &headers, const QString &body);
    void messageRecieved(const QString &body);
    // Declared for handlers that may want it; never emitted.
    void stompDisconnectedTooLong();
    void stompConnected();
    void stompDisconnected();

public slots:
    void sendMessage(const QString &destination, const QString &body, bool force);
    void sendMessage(const QString &destination, const QVariant &data, bool force);
    void sendMessage(const QString &destination, const QString &msgType, const QVariant &data,
                     bool force);
    void subscribe(const QString &destination, const QByteArray &id);
    void unsubscribe(const QByteArray &id);
    void onSettingsChanged();

protected slots:
    void socketConnected();
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError error);
    void socketStateChanged(QAbstractSocket::SocketState state);
    void frameReceived();
    void checkConnection();
    void sendHeartBeat();
    void prepareHeartBeat();
    void bytesSent(int bytes);
    void bytesReceived(int bytes);

protected:
    // What a start read from the settings.
    struct Endpoint
    {
        QString host;
        quint32 port = 0;
        QString username;
        QString password;
        quint64 terminalId = 0;
    };

    bool doStart() override;
    bool doStop() override;
    virtual void processSocketConnect();
    virtual void processSocketDisconnect();
    virtual void processSocketError(QAbstractSocket::SocketError error);
    virtual void processSocketState(QAbstractSocket::SocketState state);
    virtual void processAvailableFrames();
    virtual void processConnectedFrame(const QStompResponseFrame &frame);
    virtual void processErrorFrame(const QStompResponseFrame &frame);
    virtual void processMessageFrame(const QStompResponseFrame &frame);
    virtual void processReceiptFrame(const QStompResponseFrame &frame);
    // The server's host name, for the URL and the CONNECT frame.
    virtual QByteArray host() const = 0;
    // Subscribed to after every CONNECTED.
    virtual QList<QByteArray> destinations() = 0;
    virtual void setConnected(bool connected) = 0;
    // The WebSocket URL without its query.
    virtual QString url() const = 0;
    virtual void processSettingsChange();

    const Endpoint &endpoint() const { return m_endpoint; }
    bool connectedFlag() const { return m_connected; }
    void setConnectedFlag(bool connected) { m_connected = connected; }

private:
    struct Outgoing
    {
        QString destination;
        QString body;
        QStompHeaderList headers;
        // The receipt asked for; null for a send that is not kept.
        QByteArray receipt;
        // The sessions it was written into without a receipt.
        int writes = 0;
    };
    // A frame written into the session: a kept send by its receipt; an
    // unforced send (never receipted), a subscription or an unsubscription
    // by a null one.
    struct Written
    {
        QByteArray receipt;
        bool subscription = false;
    };

    // Throws the client away; `now` deletes it at once, else later.
    void dropClient(bool now);
    // Runs what was handed over before (queued) and ends the session.
    void endSession(bool handOverAll);
    // Whether a frame given to the client now goes out on an open socket;
    // canSend also wants the session made (CONNECTED handled).
    bool canWrite() const;
    bool canSend() const;
    // Writes a send, and notes it among those of the session the server has
    // not yet been seen to take. A write may end the session from inside
    // itself (a reset link reports its end there): callers ask canWrite()
    // again after it, and hold no reference into m_kept across it.
    void write(const Outgoing &message);
    // Writes the kept send under that receipt, if it is still kept, and
    // counts the write on it.
    void writeKept(const QByteArray &receipt);
    int keptIndex(const QByteArray &receipt) const;
    // The server takes a session's frames in order: what it answered (a
    // RECEIPT, or a MESSAGE on the subscription) shows it took every frame
    // written before.
    void confirmThrough(int index);
    void noteWritten(const Written &written);
    // Sends now when there is a session; a forced send is kept besides
    // until its receipt, an unforced one without a session is dropped with
    // a line in the log.
    void deliver(Outgoing message, bool force);
    // Keeps a forced send under a receipt of its own; false when it alone
    // is past the bound.
    bool keep(Outgoing message);
    void sendKept();
    // Lets go of the kept send under that receipt; a reason, when given, is
    // logged with it.
    void forget(const QByteArray &receipt, const QString &why);
    void reportKeptAsLost();
    // What a kept send holds of memory, counted against MaxKeptBytes.
    static qint64 heldBytes(const Outgoing &message);
    // A send for the log: its destination, its length and the start of its
    // body.
    static QString described(const Outgoing &message);
    bool isTooFrequent() const;
    void markSent();
    static QDateTime now();

    QPointer<QStompClient> m_client;
    QPointer<QTimer> m_checkTimer;
    QPointer<QTimer> m_heartBeatTimer;
    int m_silenceTimeout = 0;
    bool m_connected = false;
    QElapsedTimer m_lastActivity;
    QDateTime m_lastSend;
    Endpoint m_endpoint;
    // Whether the missing address was already reported.
    bool m_idleReported = false;
    // The forced sends waiting for a session or for their receipt, oldest
    // first, and what they hold (heldBytes).
    QList<Outgoing> m_kept;
    qint64 m_keptBytes = 0;
    // The last receipt asked for: each send gets a number never given
    // before, so a late RECEIPT can only name its own.
    quint64 m_lastReceipt = 0;
    // What this session wrote and the server has not yet been seen to take,
    // oldest first. An ERROR that names no receipt refuses the first of
    // them, when the session ends.
    QList<Written> m_unconfirmed;
    // This session met an ERROR that named no receipt.
    bool m_refusedUnnamed = false;
};

#endif // STOMPWORKER_H
