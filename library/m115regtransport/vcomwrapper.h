#ifndef VCOMWRAPPER_H
#define VCOMWRAPPER_H

#include "errors/serviceerror.h"
#include "errors/servicemessage.h"
#include "m115regtransport/vcom/vcomchannel.h"
#include "m115regtransport/vcomrelaysocket.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

class QTimer;

enum VcomPipeTestResult : int {
    VcomPipeAnswered = 0, // at the first ping
    VcomPipeRecovered = 1, // after retries or a reconnection
    VcomPipeFailed = 2,
};

// The register's open-socket request (263 bytes, little-endian): the host
// name (zero-terminated, empty to use the address), the IPv4 address in
// network byte order and the TCP port.
struct T_URL_Param
{
    static const int Size = 263;
    static const int HostRoom = 257;

    QByteArray host; // without the zero; empty when unusable
    bool hostTerminated = false; // a zero byte within the room
    quint32 address = 0; // network byte order
    quint16 port = 0;

    static T_URL_Param fromBytes(const char *bytes);
};

// The Qt face of the VCOM channel of one M115/185 register: brings the
// link up and keeps it up, sends the register texts and barcodes, and
// relays the register's own TCP connections to the UTM in the channel's
// session threads (cheques posted to "/xml" come out as billFromCr, in the
// wrapper's own thread). What the UTM was sent is answered whoever goes
// first, the register, the channel or the wrapper: a stop of the channel or
// the wrapper's end waits for the answers still owed until its bound, the
// channel's stop wait after the stop began, and logs what is owed past it.
class VcomWrapper : public QObject
{
    Q_OBJECT

public:
    // Process-wide; the M115 transport sets them before the link starts.
    struct Values
    {
        int pipeCheckIntervalMs = 30000; // 0: no periodic check
        bool logTraffic = false;
        QString utmHost;
        QString utmPort;
    };
    // The fixed waits; tests lower them.
    struct Timing
    {
        int pipeCheckWaitMs = 5000;
        int reconnectPauseMs = 2000;
        int pipeTestPauseMs = 5000;
        int recheckAfterFailureMs = 600000;
        int checkPortPauseMs = 2000;
        int handshakeWaitMs = 5000;
        int pointTimeoutMs = 5000;
        // The relay's connect to the UTM, each address.
        int relayConnectMs = 5000;
        // The relay's host-name look-up: no session thread blocks longer.
        // A send to or receive from the UTM waits as long as the proxy
        // waits for a silent UTM (ProxyLimits::utmSilenceMs).
        int relayLookUpMs = 5000;
    };
    static Values values();
    static void setValues(const Values &values);
    static Timing timing();
    static void setTiming(const Timing &timing);

    explicit VcomWrapper(const QString &portName, QObject *parent = nullptr);
    ~VcomWrapper() override;

    bool init();
    bool reconnect();
    VcomPipeTestResult pipeTest(T_VCOM_RegEvn_Handle *point);

    // Does a register answer the handshake on the port?
    static bool checkPort(const QString &portName);
    // One run serves one TCP connection of the register.
    static int VCOM_Server_EGAIS_Process(VcomSession *session, void *userData);
    // The channel library's log, while the traffic is logged.
    static void writeToLog(const char *text);

signals:
    void crError(ServiceError error);
    void crMessage(ServiceMessage message);
    void billFromCr(QByteArray request, QByteArray response);
    void crPipeStopOnError();
    void crPipeNeedRestart();

public slots:
    void showMessageOnCr(const QString &text);
    void sendPdf(const QString &code, bool soldBefore, const QString &text, uint volume);
    void sendEan(const QString &code);
    void crPipeResume();

private slots:
    void pipeCheck();

private:
    int sendToCr(int service, int messageId, const void *message);
    void stopChannel();
    void raiseError(const QString &text);
    int relay(VcomSession *session);
    void emitCheques(class VcomRelayExchanges &exchanges);
    // A cheque for the core, emitted in the wrapper's thread.
    void queueBill(const QByteArray &xmlRequest, const QByteArray &xmlResponse);
    // The requests the stop's bound leaves unanswered: in the log, and each
    // cheque among them to the core without an answer, to be told.
    void tellOwed(const VcomRelayExchanges &exchanges);
    // Whether this relay's register waits for the UTM's answer to what it
    // sends (counted in m_owing); false when the wrapper's end no longer
    // waits for one, and nothing is to be sent.
    bool setOwing(bool &owing, bool now);
    void stopChannelWithin(qint64 bound);
    void deliverBills();
    void endUtmConnection(VcomRelaySocket &socket, VcomRelayExchanges &exchanges);
    bool awaitAnswersApart(VcomRelaySocket &socket, const VcomRelayExchanges &exchanges,
                           qint64 bound);
    void awaitAnswers(VcomRelaySocket &socket, VcomRelayExchanges &exchanges, qint64 bound);
    bool openRelaySocket(VcomRelaySocket &socket, const T_URL_Param &param);
    QList<VcomRelaySocket::Address> lookUp(const QString &host, quint16 port);

    QString m_portName;
    T_VCOM_Trasport m_transport = {};
    VcomServer m_server = {};
    T_VCOM_RegEvn_Handle m_point1 = {};
    T_VCOM_RegEvn_Handle m_point20 = {};
    T_VCOM_RegEvn_Handle m_point30 = {};
    T_VCOM_RegEvn_Handle m_point40 = {};
    T_VCOM_RegEvn_Handle m_point50 = {};
    bool m_initialised = false;
    QPointer<QTimer> m_timer;

    // The channel stops: its relays leave every wait at once, and hand what
    // the UTM still owes to a wait of its own, bounded by m_stopBound.
    std::atomic<bool> m_stopping{false};
    // Steady-clock milliseconds.
    std::atomic<qint64> m_stopBound{0};
    // Past this (the wrapper's end) no answer is waited for any longer.
    std::atomic<qint64> m_endBound{std::numeric_limits<qint64>::max()};
    // Connections whose answers the UTM still owes, each read to its end in
    // a thread of its own, apart from the register and the channel.
    std::mutex m_answerWaitsLock;
    std::condition_variable m_answerWaitsDone;
    int m_answerWaits = 0;
    // Relays whose registers wait for the UTM's answer: the wrapper's end
    // keeps the channel up for them until the bound of a cheque at the stop.
    int m_owing = 0;
    // The wrapper's end waits for them no longer.
    bool m_owingClosed = false;
    // The wrapper ends: no new connection to the UTM opens.
    std::atomic<bool> m_draining{false};
    // Cheques of the relay's threads, emitted in the wrapper's thread.
    QMutex m_billsLock;
    QList<QPair<QByteArray, QByteArray>> m_bills;
};

#endif // VCOMWRAPPER_H
