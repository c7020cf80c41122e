// The UTM proxy between a client socket and the fake UTM, all on loopback:
// what reaches the UTM, what comes back, the cheques it reports and what it
// leaves behind.

#include "db/dbbillscontroller.h"
#include "db/dbconnector.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/fakeutm.h"
#include "fixtures/logcapture.h"
#include "fixtures/waitfor.h"
#include "proxylib/httpframing.h"
#include "proxylib/incomingconnection.h"
#include "proxylib/proxyconfig.h"
#include "proxylib/proxyconnection.h"
#include "proxylib/proxypacket.h"
#include "proxylib/proxyserver.h"
#include "worker/abstractworkerthread.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

typedef QList<QByteArray> Pieces;

// What the UTM does with a cheque that gets no answer.
enum UtmDoes : int { Refuses, StaysSilent, ClosesUnanswered };

const QByteArray Cheque = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<Cheque inn=\"7700000000\" kpp=\"770001001\" kassa=\"K1\" shift=\"3\" "
                          "number=\"17\" datetime=\"0103241020\"><Bottle price=\"450.00\" "
                          "barcode=\"22N00001BT3LNZ3L5K711FO90504001001049RRVTP5MI7UBCTEDHKS9RE5"
                          "LHY3JB9O0\" ean=\"4607004650097\" volume=\"0.5000\"/></Cheque>";
const QByteArray Receipt = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                           "<A><url>https://check.egais.ru?id=1f2e&amp;dt=0103241020</url>"
                           "<sign>0A1B2C</sign><ver>2</ver></A>";

// How long a register waits for the UTM's answer to its cheque before it
// takes the UTM for gone.
const int RegisterWaitMs = 3000;

QByteArray multipartBody(const QByteArray &boundary, const QByteArray &xml)
{
    return "--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"xml_file\"; filename=\"cheque.xml\"\r\n"
          "Content-Type: text/xml\r\n\r\n"
        + xml + "\r\n--" + boundary + "--\r\n";
}

// The register's next cheque: the same bottle under the next number.
QByteArray nextCheque()
{
    return QByteArray(Cheque).replace("number=\"17\"", "number=\"18\"");
}

QByteArray chequePost(const QByteArray &path, bool withLength = true,
                      const QByteArray &cheque = Cheque)
{
    const QByteArray boundary = "----b7e1c0ffee";
    const QByteArray body = multipartBody(boundary, cheque);
    QByteArray head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        + "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
    if (withLength)
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

QByteArray chunkedPost()
{
    const QByteArray body = multipartBody("chunky", Cheque);
    QByteArray out = "POST /xml HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Type: multipart/form-data; boundary=chunky\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n";
    for (int at = 0; at < body.size(); at += 100) {
        const QByteArray chunk = body.mid(at, 100);
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The bytes cut into pieces of the size.
Pieces split(const QByteArray &bytes, int size)
{
    Pieces pieces;
    for (int at = 0; at < bytes.size(); at += size)
        pieces.append(bytes.mid(at, size));
    return pieces;
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// A client: sends the pieces with pauses between them, then reads until the
// wanted number of bytes came or the peer closed.
class Client
{
public:
    explicit Client(quint16 port, const QHostAddress &address = QHostAddress::LocalHost)
    {
        socket.connectToHost(address, port);
        connected = socket.waitForConnected(5000);
    }

    void send(const Pieces &pieces)
    {
        for (int i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                QTest::qWait(30);
            socket.write(pieces.at(i));
            socket.flush();
        }
    }

    bool readUntil(int bytes, int timeoutMs = 10000)
    {
        return waitFor(
            [&] {
                received += socket.readAll();
                return received.size() >= bytes
                    || socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }

    bool waitClosed(int timeoutMs = 10000)
    {
        return waitFor(
            [&] {
                received += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }

    QTcpSocket socket;
    QByteArray received;
    bool connected = false;
};

// A UTM route that answers only once the test releases it (the route runs
// in the fake UTM's thread).
typedef std::shared_ptr<std::atomic<bool>> Release;
FakeUtm::Handler answerWhenReleased(const Release &release, const QByteArray &xml)
{
    return [release, xml](const FakeUtm::Request &) {
        QDeadlineTimer deadline(10000);
        while (!*release && !deadline.hasExpired())
            QThread::msleep(2);
        return FakeUtm::Response::xml(xml);
    };
}

// The UTM's answer to the request, taken straight from the fake UTM.
QByteArray directAnswer(quint16 utmPort, const QByteArray &request)
{
    Client direct(utmPort);
    direct.send({request});
    direct.waitClosed();
    return direct.received;
}

// A UTM that answers every request on its connections with one long body as
// fast as the proxy takes it, in a thread of its own over blocking sockets:
// it sees when the proxy stops reading, which a fake UTM on Qt's buffers
// would hide. A send that cannot go on for stallMs counts as a stall, and
// that answer is left there until the proxy reads again.
class FloodUtm
{
public:
    FloodUtm(int bodyBytes, int stallMs)
        : m_bodyBytes(bodyBytes)
        , m_stallMs(stallMs)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) == 0
            && ::listen(m_listener, 8) == 0
            && ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FloodUtm()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    quint16 port = 0;
    std::atomic<int> connections{0};
    std::atomic<qint64> sent{0}; // body bytes of all answers
    std::atomic<int> stalls{0};
    std::atomic<int> answered{0}; // answers sent whole

private:
    bool waitReady(int fd, short events, int ms)
    {
        for (int waited = 0; waited < ms && !m_stop; waited += 50) {
            pollfd p = {fd, events, 0};
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }

    void serve()
    {
        while (!m_stop) {
            if (!waitReady(m_listener, POLLIN, 100))
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                continue;
            ++connections;
            const int small = 64 * 1024;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            answer(fd);
            ::close(fd);
        }
    }

    void answer(int fd)
    {
        QByteArray request;
        while (!request.contains("\r\n\r\n")) {
            if (!waitReady(fd, POLLIN, 10000))
                return;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, int(n));
        }
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
            + QByteArray::number(m_bodyBytes) + "\r\n\r\n";
        const QByteArray block(64 * 1024, 'z');
        QByteArray pending = head;
        qint64 bodyLeft = m_bodyBytes;
        bool stalled = false;
        while (!m_stop && (!pending.isEmpty() || bodyLeft > 0)) {
            if (pending.isEmpty()) {
                pending = block.left(int(qMin<qint64>(block.size(), bodyLeft)));
                bodyLeft -= pending.size();
                sent += pending.size();
            }
            const ssize_t n = ::send(fd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
            if (n > 0) {
                pending.remove(0, int(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return;
            if (!waitReady(fd, POLLOUT, m_stallMs)) {
                if (!stalled)
                    ++stalls;
                stalled = true;
                // The proxy may read again: it is waited for still.
                if (!waitReady(fd, POLLOUT, 60000))
                    return;
            }
        }
        if (!m_stop)
            ++answered;
    }

    const int m_bodyBytes;
    const int m_stallMs;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A loopback client that sends and never reads, with a small receive buffer.
int silentClient(quint16 port, const QByteArray &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL)
            != request.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends all of the bytes without blocking the caller's event loop (the proxy
// may run in it); false when the peer refused them.
bool sendSpinning(int fd, const QByteArray &bytes)
{
    int at = 0;
    bool failed = false;
    waitFor([&] {
        const ssize_t n = ::send(fd, bytes.constData() + at, size_t(bytes.size() - at),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            at += int(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            failed = true;
        return failed || at == bytes.size();
    });
    return !failed && at == bytes.size();
}

// The longest the calling thread stayed away from its event loop while the
// watch ran, less the time it waited for a core: a timer of that thread
// ticking every 10 ms, the largest gap between two ticks (or the last tick
// and the read) once the thread's wait on the run queue in that gap is taken
// off. What the thread did or was blocked in counts; a loaded machine that
// gives it no core does not.
class LoopGapWatch
{
public:
    LoopGapWatch()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_since.start();
        m_queuedSince = queuedNs();
        m_timer.start(10);
    }
    qint64 longestMs()
    {
        tick();
        return m_longest;
    }

private:
    // The calling thread's time waiting on a run queue, in nanoseconds (the
    // second figure of its schedstat); 0 where the system keeps none.
    static qint64 queuedNs()
    {
        QFile file(QStringLiteral("/proc/thread-self/schedstat"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> figures = file.readAll().simplified().split(' ');
        return figures.size() >= 2 ? figures.at(1).toLongLong() : 0;
    }
    void tick()
    {
        const qint64 queued = queuedNs();
        const qint64 waitedMs = (queued - m_queuedSince) / 1000000;
        m_longest = qMax(m_longest, m_since.restart() - waitedMs);
        m_queuedSince = queued;
    }

    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_queuedSince = 0;
    qint64 m_longest = 0;
};

// The bytes of the process's heap in use.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// Reads what has come without blocking; false once the peer has closed.
bool receiveSpinning(int fd, QByteArray *received)
{
    char buffer[65536];
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received->append(buffer, int(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

} // namespace

class tst_ProxyServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void relaysExchangeByteForByte_data();
    void relaysExchangeByteForByte();
    void requestInPiecesReachesUtmOnce_data();
    void requestInPiecesReachesUtmOnce();
    void keepAliveRequestsRelayedInOrder();
    void replyInPiecesCapturedWhole();
    void unansweredExchangeFreed_data();
    void unansweredExchangeFreed();
    void chequeAnsweredAfterClientLeft_data();
    void chequeAnsweredAfterClientLeft();
    void chequeInFlightAnsweredAtTheStop_data();
    void chequeInFlightAnsweredAtTheStop();
    void chequeCutAtTheStopIsTold_data();
    void chequeCutAtTheStopIsTold();
    void chequeNotRecordedDoesNotGo();
    void repeatOfAChequeOnRecordNeverReachesTheUtm_data();
    void repeatOfAChequeOnRecordNeverReachesTheUtm();
    void signedChequeUnstoredStillAnswered();
    void keptAliveConnectionAtItsLifesEnd_data();
    void keptAliveConnectionAtItsLifesEnd();
    void answerNotTakenEndsWithTheLife();
    void queuedRequestsDieWithClient_data();
    void queuedRequestsDieWithClient();
    void answerNotReadHoldsUtmBack();
    void tinyPipelinedRequestsKeepThreadTurning_data();
    void tinyPipelinedRequestsKeepThreadTurning();
    void waitingRequestsHeldToTotalOfClients();
    void gatheringClientsClosedAtTheTotal();
    void chequeServedWhileOthersHoldTheTotal_data();
    void chequeServedWhileOthersHoldTheTotal();
    void chequeServedBesideLargeExchangesUnderWay();
    void chequeServedBesideALargeAnswerUnderWay_data();
    void chequeServedBesideALargeAnswerUnderWay();
    void clientsOneAfterAnotherServed_data();
    void clientsOneAfterAnotherServed();
    void newClientHoldsNothingOfTheOneGone_data();
    void newClientHoldsNothingOfTheOneGone();
    void clientPastUnsentCapHeldToBothCaps_data();
    void clientPastUnsentCapHeldToBothCaps();
    void answersNotTakenHeldToTheTotal();
    void unreadableAnswerReadAsHeadOnce();
    void connectionsPastCapRefused();
    void malformedRequestClosesConnection_data();
    void malformedRequestClosesConnection();
    void chequeServedBesideANearMatchingBody_data();
    void chequeServedBesideANearMatchingBody();
    void portInUseFailsStart();
    void servesClientOnOtherLocalAddress();
    void firstLine_data();
    void firstLine();
    void xmlPart_data();
    void xmlPart();

private:
    // Objects of exchanges and connections still held by the server.
    int leftovers() const
    {
        return server->findChildren<ProxyConnection *>().size()
            + server->findChildren<ProxyPacket *>().size()
            + server->findChildren<IncomingConnection *>().size();
    }
    // Client sockets the server still holds.
    int clientSockets() const
    {
        int count = 0;
        for (const IncomingConnection *c : server->findChildren<IncomingConnection *>())
            count += c->findChildren<QTcpSocket *>().size();
        return count;
    }

    // The cheques the proxy passes are kept on record there.
    std::unique_ptr<DbTestDatabase> db;
    FakeUtm *utm = nullptr;
    ProxyServer *server = nullptr;
    QList<QPair<QByteArray, QByteArray>> cheques;
    quint16 port = 0;
};

void tst_ProxyServer::init()
{
    db.reset(new DbTestDatabase(1));
    QVERIFY(db->isValid());
    utm = new FakeUtm;
    QVERIFY(utm->start());
    utm->setRoute("POST", "/xml",
                  [](const FakeUtm::Request &) { return FakeUtm::Response::xml(Receipt); });
    utm->setRoute("POST", "/opt/in/WayBillAct_v3",
                  [](const FakeUtm::Request &) { return FakeUtm::Response::xml(Receipt); });
    ProxyConfig config;
    port = quint16(freePort());
    config.listenPort = QString::number(port);
    config.utmHost = QStringLiteral("localhost");
    config.utmPort = QString::number(utm->port());
    config.connectionLifeMs = 10000;
    ProxyConfig::set(config);
    server = new ProxyServer;
    cheques.clear();
    connect(server, &ProxyServer::proxySessionComplete, this,
            [this](const QByteArray &request, const QByteArray &response) {
                cheques.append({request, response});
            });
    QSignalSpy started(server, &ProxyServer::started);
    server->start();
    QCOMPARE(started.count(), 1);
}

void tst_ProxyServer::cleanup()
{
    delete server;
    server = nullptr;
    delete utm;
    utm = nullptr;
    ProxyConfig::set(ProxyConfig());
    db.reset();
}

void tst_ProxyServer::relaysExchangeByteForByte_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("cheque");

    QTest::newRow("cheque to /xml") << chequePost("/xml") << true;
    QTest::newRow("document to /opt/in") << chequePost("/opt/in/WayBillAct_v3") << false;
}

void tst_ProxyServer::relaysExchangeByteForByte()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, cheque);

    const QByteArray expected = directAnswer(utm->port(), request);
    QVERIFY(expected.startsWith("HTTP/1.1 200"));
    utm->clearRequests();

    LogCapture log;
    Client client(port);
    QVERIFY(client.connected);
    client.send({request});
    QVERIFY(client.readUntil(expected.size()));
    QCOMPARE(client.received, expected);
    // Put on record before it goes, with nothing yet to read as an answer.
    QVERIFY2(log.warnings().filter(QStringLiteral("Ошибка разбора XML")).isEmpty(),
             qPrintable(log.warnings().join('\n')));
    QCOMPARE(utm->requestCount(), 1);
    QCOMPARE(utm->lastRequest().raw, request);
    // A signed cheque is stored by the time the register has its answer.
    QCOMPARE(DbSql::count(QStringLiteral("bills")), cheque ? 1 : 0);

    if (!cheque) {
        QTest::qWait(50);
        QVERIFY(cheques.isEmpty());
        return;
    }
    QVERIFY(waitFor([&] { return !cheques.isEmpty(); }));
    QCOMPARE(cheques.size(), 1);
    QCOMPARE(cheques.first().first, Cheque);
    QCOMPARE(cheques.first().second, Receipt);
}

void tst_ProxyServer::requestInPiecesReachesUtmOnce_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<QByteArray>("expectedBody");

    QTest::newRow("multipart without length, end marker last")
        << chequePost("/xml", false) << 120 << multipartBody("----b7e1c0ffee", Cheque);
    QTest::newRow("multipart with length")
        << chequePost("/xml") << 97 << multipartBody("----b7e1c0ffee", Cheque);
    QTest::newRow("chunked") << chunkedPost() << 64 << multipartBody("chunky", Cheque);
    QTest::newRow("GET") << QByteArray("GET /opt/out?refresh=true HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Accept: */*\r\n\r\n")
                         << 10 << QByteArray();
    // Whatever the request names, it goes to the configured UTM.
    QTest::newRow("absolute URL of another host")
        << QByteArray("GET http://198.51.100.7:9999/opt/out HTTP/1.1\r\n"
                      "Host: 198.51.100.7:9999\r\n\r\n")
        << 16 << QByteArray();
}

void tst_ProxyServer::requestInPiecesReachesUtmOnce()
{
    QFETCH(QByteArray, request);
    QFETCH(int, pieceSize);
    QFETCH(QByteArray, expectedBody);

    Client client(port);
    QVERIFY(client.connected);
    client.send(split(request, pieceSize));
    QVERIFY(client.readUntil(1));
    QVERIFY(waitFor([&] { return client.received.contains("Content-Length"); }));
    QTest::qWait(100);
    QCOMPARE(utm->requestCount(), 1);
    QCOMPARE(utm->lastRequest().raw, request);
    QCOMPARE(utm->lastRequest().body, expectedBody);
}

void tst_ProxyServer::keepAliveRequestsRelayedInOrder()
{
    utm->setRoute("GET", "/first",
                  [](const FakeUtm::Request &) { return FakeUtm::Response::xml("<first/>"); });
    utm->setRoute("GET", "/second",
                  [](const FakeUtm::Request &) { return FakeUtm::Response::xml("<second/>"); });
    // The first answer comes late: the second must still follow it.
    utm->addFault(FakeUtm::Fault::delay(300, "/first"));
    const QByteArray first = "GET /first HTTP/1.1\r\nHost: u\r\nConnection: keep-alive\r\n\r\n";
    const QByteArray second = "GET /second HTTP/1.1\r\nHost: u\r\nConnection: keep-alive\r\n\r\n";

    Client client(port);
    QVERIFY(client.connected);
    client.send({first + second});
    QVERIFY(waitFor([&] {
        client.received += client.socket.readAll();
        return client.received.contains("<second/>");
    }));
    QTest::qWait(100);
    const QList<FakeUtm::Request> requests = utm->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).raw, first);
    QCOMPARE(requests.at(1).raw, second);
    QVERIFY(client.received.indexOf("<first/>") >= 0);
    QVERIFY(client.received.indexOf("<first/>") < client.received.indexOf("HTTP/1.1", 10));
    QCOMPARE(client.received.count("HTTP/1.1 200"), 2);
}

void tst_ProxyServer::replyInPiecesCapturedWhole()
{
    utm->addFault(FakeUtm::Fault::inPieces(40, 40, "/xml"));
    const QByteArray request = chequePost("/xml");
    Client client(port);
    QVERIFY(client.connected);
    client.send({request});
    QVERIFY(waitFor([&] { return !cheques.isEmpty(); }));
    QVERIFY(waitFor([&] {
        client.received += client.socket.readAll();
        return client.received.endsWith(Receipt);
    }));
    QCOMPARE(cheques.size(), 1);
    QCOMPARE(cheques.first().second, Receipt);
    QCOMPARE(utm->requestCount(), 1);
}

void tst_ProxyServer::unansweredExchangeFreed_data()
{
    QTest::addColumn<int>("utmDoes");

    QTest::newRow("UTM refuses") << int(Refuses);
    QTest::newRow("UTM silent past its limit") << int(StaysSilent);
    QTest::newRow("UTM closes without an answer") << int(ClosesUnanswered);
}

void tst_ProxyServer::unansweredExchangeFreed()
{
    QFETCH(int, utmDoes);

    // A short life for the connections made from now on, and a short
    // patience with a silent UTM.
    ProxyConfig config = ProxyConfig::current();
    config.connectionLifeMs = 300;
    config.limits.utmSilenceMs = 300;
    ProxyConfig::set(config);
    if (utmDoes == Refuses)
        utm->setRefusing(true);
    else if (utmDoes == StaysSilent)
        utm->addFault(FakeUtm::Fault::delay(60000, "/xml"));
    else
        utm->addFault(FakeUtm::Fault::of(FakeUtm::Fault::CloseWithoutAnswer, "/xml"));

    Client client(port);
    QVERIFY(client.connected);
    client.send({chequePost("/xml")});
    QVERIFY(client.waitClosed(5000));
    QVERIFY(client.received.isEmpty());
    QVERIFY(waitFor([&] { return leftovers() == 0; }, 5000));
    // A cheque that reached the UTM may have been signed: the program hears
    // of it, with no answer. One the UTM never took is nothing.
    if (utmDoes == Refuses) {
        QVERIFY(cheques.isEmpty());
    } else {
        QCOMPARE(cheques.size(), 1);
        QCOMPARE(cheques.first().first, Cheque);
        QVERIFY(cheques.first().second.isEmpty());
    }
}

void tst_ProxyServer::chequeAnsweredAfterClientLeft_data()
{
    QTest::addColumn<bool>("clientCloses");
    QTest::addColumn<int>("lifeMs");

    QTest::newRow("client closes right after sending") << true << 10000;
    // The connection is kept for the answer, and ends after it.
    QTest::newRow("connection life shorter than the UTM's delay") << false << 100;
}

void tst_ProxyServer::chequeAnsweredAfterClientLeft()
{
    QFETCH(bool, clientCloses);
    QFETCH(int, lifeMs);

    ProxyConfig config = ProxyConfig::current();
    config.connectionLifeMs = lifeMs;
    ProxyConfig::set(config);
    // The UTM answers only once the proxy has seen the client go, or the
    // connection's life end.
    const Release clientGone = std::make_shared<std::atomic<bool>>(false);
    utm->setRoute("POST", "/xml", answerWhenReleased(clientGone, Receipt));
    Client client(port);
    QVERIFY(client.connected);
    client.send({chequePost("/xml")});
    if (clientCloses) {
        client.socket.disconnectFromHost();
        QVERIFY(client.waitClosed());
        QVERIFY(utm->waitForRequests(1));
        QVERIFY(waitFor([&] { return clientSockets() == 0; }));
        *clientGone = true;
    } else {
        QVERIFY(utm->waitForRequests(1));
        QPointer<IncomingConnection> connection = server->findChild<IncomingConnection *>();
        QVERIFY(connection);
        QPointer<QTimer> life = connection->findChild<QTimer *>();
        QVERIFY(waitFor([&] { return !life || !life->isActive(); }));
        *clientGone = true;
        QVERIFY(client.waitClosed());
        QVERIFY(client.received.endsWith(Receipt));
    }

    QVERIFY(waitFor([&] { return !cheques.isEmpty(); }));
    QVERIFY(waitFor([&] { return leftovers() == 0; }));
    QCOMPARE(cheques.size(), 1);
    QCOMPARE(cheques.first().first, Cheque);
    QCOMPARE(cheques.first().second, Receipt);
    QCOMPARE(utm->requestCount(), 1);
}

void tst_ProxyServer::chequeInFlightAnsweredAtTheStop_data()
{
    // Whether the UTM signs only after the stop's wait for other exchanges
    // (ProxyLimits::stopWaitMs) has passed: a cheque has the core's bound.
    QTest::addColumn<bool>("pastTheOthersWait");
    QTest::newRow("within the wait for any exchange") << false;
    QTest::newRow("past the wait for any exchange") << true;
}

void tst_ProxyServer::chequeInFlightAnsweredAtTheStop()
{
    QFETCH(bool, pastTheOthersWait);
    // The proxy in a worker thread of its own, as the program runs it, on a
    // port of its own.
    ProxyConfig config = ProxyConfig::current();
    const quint16 ownPort = quint16(freePort());
    config.listenPort = QString::number(ownPort);
    if (pastTheOthersWait) {
        config.limits.stopWaitMs = 200;
        config.chequeStopWaitMs = 30000;
    }
    ProxyConfig::set(config);
    auto *proxy = new ProxyServer;
    bool up = false;
    QList<QPair<QByteArray, QByteArray>> told;
    connect(
        proxy, &AbstractWorker::started, this, [&] { up = true; }, Qt::QueuedConnection);
    connect(
        proxy, &ProxyServer::proxySessionComplete, this,
        [&](const QByteArray &request, const QByteArray &response) {
            told.append({request, response});
        },
        Qt::QueuedConnection);
    AbstractWorkerThread thread(proxy);
    thread.start();
    QVERIFY(waitFor([&] { return up; }));

    // The register posts its cheque; the UTM answers only once the program
    // has begun to stop the proxy.
    const Release stopping = std::make_shared<std::atomic<bool>>(false);
    utm->setRoute("POST", "/xml", answerWhenReleased(stopping, Receipt));
    LogCapture log;
    Client client(ownPort);
    QVERIFY(client.connected);
    client.send({chequePost("/xml")});
    QVERIFY(utm->waitForRequests(1));
    thread.quit();
    QVERIFY(waitFor([&] { return log.messages().contains("Останов прокси-сервера"); }));
    if (pastTheOthersWait) {
        const QString waiting = QStringLiteral("Прокси-сервер ждёт ответа УТМ на чек");
        const QString cut = QStringLiteral("Прокси-сервер остановлен до ответа УТМ");
        QVERIFY(waitFor([&] {
            const QStringList warnings = log.warnings();
            return warnings.contains(waiting) || warnings.contains(cut);
        }));
        QVERIFY(!log.warnings().contains(cut));
    }
    *stopping = true;
    QVERIFY(thread.wait(30000));
    QVERIFY(!log.warnings().contains(QStringLiteral("Прокси-сервер остановлен до ответа УТМ")));

    // The register has the UTM's answer, and the program the cheque.
    QVERIFY(client.waitClosed());
    QVERIFY2(client.received.contains(Receipt), client.received.constData());
    QVERIFY(waitFor([&] { return !told.isEmpty(); }));
    QCOMPARE(told.first().first, Cheque);
    QCOMPARE(told.first().second, Receipt);
    QCOMPARE(utm->requestCount(), 1);
}

void tst_ProxyServer::chequeCutAtTheStopIsTold_data()
{
    // Whether the UTM's whole answer had come when the stop cut it, only
    // the end of its HTTP framing (a byte past the XML) missing.
    QTest::addColumn<bool>("answerCame");
    QTest::newRow("no answer before the bound") << false;
    QTest::newRow("the whole answer came, not the framing's end") << true;
}

// The UTM answers a cheque only after the bound a cheque has at the stop:
// the proxy stops without the answer, and the cheque goes to the program
// with no answer, to be told; it stays on record as one the UTM may hold.
// An answer that had come whole is no cut cheque: the sale is stored and
// the program hears it with its answer.
void tst_ProxyServer::chequeCutAtTheStopIsTold()
{
    QFETCH(bool, answerCame);
    ProxyConfig config = ProxyConfig::current();
    const quint16 ownPort = quint16(freePort());
    config.listenPort = QString::number(ownPort);
    config.limits.stopWaitMs = 200;
    config.chequeStopWaitMs = 500;
    ProxyConfig::set(config);
    auto *proxy = new ProxyServer;
    bool up = false;
    QList<QPair<QByteArray, QByteArray>> told;
    connect(
        proxy, &AbstractWorker::started, this, [&] { up = true; }, Qt::QueuedConnection);
    connect(
        proxy, &ProxyServer::proxySessionComplete, this,
        [&](const QByteArray &request, const QByteArray &response) {
            told.append({request, response});
        },
        Qt::QueuedConnection);
    AbstractWorkerThread thread(proxy);
    thread.start();
    QVERIFY(waitFor([&] { return up; }));

    const Release released = std::make_shared<std::atomic<bool>>(false);
    if (answerCame) {
        utm->setRoute("POST", "/xml", [](const FakeUtm::Request &) {
            return FakeUtm::Response::xml(Receipt + "\r\n");
        });
        FakeUtm::Fault silent = FakeUtm::Fault::of(FakeUtm::Fault::Silent, "/xml");
        silent.at = Receipt.size();
        utm->addFault(silent);
    } else {
        utm->setRoute("POST", "/xml", answerWhenReleased(released, Receipt));
    }
    LogCapture log;
    Client client(ownPort);
    QVERIFY(client.connected);
    client.send({chequePost("/xml")});
    QVERIFY(utm->waitForRequests(1));
    thread.quit();
    QVERIFY(thread.wait(30000));
    *released = true;
    QVERIFY(log.warnings().contains(QStringLiteral("Прокси-сервер остановлен до ответа УТМ")));
    QVERIFY(waitFor([&] { return !told.isEmpty(); }));
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().first, Cheque);
    QString failure;
    const BillItem cheque = BillItem::fromExchange(Cheque, QByteArray());
    if (answerCame) {
        QCOMPARE(told.first().second, Receipt);
        QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
        // The register has the answer whole, in an HTTP answer whose
        // length is what it carries.
        QVERIFY(client.waitClosed());
        const QByteArray expected = "HTTP/1.1 200 OK\r\nContent-Type: text/xml;charset=UTF-8\r\n"
                                    "Content-Length: "
            + QByteArray::number(Receipt.size()) + "\r\n\r\n" + Receipt;
        QCOMPARE(client.received, expected);
        QVERIFY(!DbBillsController().findUnconfirmedBill(cheque.identity(), failure));
        return;
    }
    QVERIFY(told.first().second.isEmpty());
    QVERIFY(DbBillsController().findUnconfirmedBill(cheque.identity(), failure));
}

// Another program holds the database while a register posts its cheque:
// the cheque cannot be put on record, so it does not go to the UTM (a sale
// the UTM signed could then be lost without a trace); the register hears
// no answer and the cashier is told.
void tst_ProxyServer::chequeNotRecordedDoesNotGo()
{
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(DbConnector::databasePath().toUtf8().constData(), &other), SQLITE_OK);
    const auto closeOther = qScopeGuard([&] { sqlite3_close(other); });
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QList<ServiceMessage> told;
    connect(server, &ProxyServer::message, this,
            [&](const ServiceMessage &message) { told.append(message); });
    LogCapture log;
    Client client(port);
    QVERIFY(client.connected);
    client.send({chequePost("/xml")});
    QVERIFY(waitFor([&] { return utm->requestCount() > 0 || !told.isEmpty(); }, 30000));
    QVERIFY(client.waitClosed(30000));
    QCOMPARE(utm->requestCount(), 0);
    QVERIFY(client.received.isEmpty());
    QCOMPARE(told.size(), 1);
    QVERIFY(told.first().message.contains(QStringLiteral("не отправлен в УТМ")));
    QVERIFY(cheques.isEmpty());
}

void tst_ProxyServer::repeatOfAChequeOnRecordNeverReachesTheUtm_data()
{
    // Whether the UTM's signed answer to the cheque was stored, or the
    // cheque went and its answer never came (its mark).
    QTest::addColumn<bool>("signedBefore");
    // Whether the stored cheques cannot be read when it is posted again (a
    // damaged table): whether it is a repeat is not known then.
    QTest::addColumn<bool>("billsUnreadable");
    QTest::addColumn<QString>("toldText");
    const QString repeated = QStringLiteral("не отправлен повторно");
    // Answered again with its receipt, not told.
    QTest::newRow("signed and stored") << true << false << QString();
    QTest::newRow("sent, never answered") << false << false << repeated;
    QTest::newRow("sent, never answered, stored cheques unreadable")
        << false << true << QStringLiteral("не удалось проверить");
}

// A register posts again a cheque on record: the UTM never gets it again
// (it would sign a second sale). As on the serial road, one signed and
// stored is answered again with its receipt (logged); one never answered
// is refused in the UTM's form, and the cashier is told.
void tst_ProxyServer::repeatOfAChequeOnRecordNeverReachesTheUtm()
{
    QFETCH(bool, signedBefore);
    QFETCH(bool, billsUnreadable);
    QFETCH(QString, toldText);
    QString failure;
    if (signedBefore) {
        QCOMPARE(DbBillsController().recordSigned(BillItem::fromExchange(Cheque, Receipt)),
                 DbBillsController::Recorded::Stored);
    } else {
        QVERIFY2(
            DbBillsController().markPosting(BillItem::fromExchange(Cheque, QByteArray()), failure),
            qPrintable(failure));
    }
    if (billsUnreadable)
        QVERIFY(DbSql::exec(
            QStringLiteral("alter table bill_positions rename to bill_positions_damaged")));
    QList<ServiceMessage> told;
    connect(server, &ProxyServer::message, this,
            [&](const ServiceMessage &message) { told.append(message); });
    LogCapture log;
    Client client(port);
    QVERIFY(client.connected);
    client.send({chequePost("/xml")});
    QVERIFY(waitFor([&] {
        client.received += client.socket.readAll();
        return client.received.contains("</A>");
    }));
    const int signings = utm->requestCount();
    QVERIFY2(signings == 0, qPrintable(QStringLiteral("UTM: signed %1 times").arg(signings)));
    if (signedBefore) {
        QVERIFY2(client.received.startsWith("HTTP/1.1 200"), client.received.constData());
        // The receipt as the register reads it from the UTM's answer.
        const BillItem again
            = BillItem::fromExchange(Cheque, ProxyPacket::xmlPart(client.received));
        QCOMPARE(again.url, BillItem::fromExchange(Cheque, Receipt).url);
        QVERIFY2(!client.received.contains("<error>"), client.received.constData());
        QVERIFY2(log.messages().filter(QStringLiteral("разрешение повторено")).size() == 1,
                 qPrintable(log.messages().join('\n')));
        QVERIFY(told.isEmpty());
    } else {
        QVERIFY2(client.received.startsWith("HTTP/1.1 400"), client.received.constData());
        QVERIFY2(client.received.contains("<error>") && !client.received.contains("<url>"),
                 client.received.constData());
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().message.contains(toldText), qPrintable(told.first().message));
    }
    QVERIFY(cheques.isEmpty());
    QCOMPARE(DbSql::count(QStringLiteral("bills")), signedBefore ? 1 : 0);
}

// Another program takes the database while the UTM holds a cheque on
// record: the signed answer cannot be stored, yet it reaches the register
// (the UTM has made the sale), and the cheque's mark stays to be told.
void tst_ProxyServer::signedChequeUnstoredStillAnswered()
{
    const Release released = std::make_shared<std::atomic<bool>>(false);
    utm->setRoute("POST", "/xml", answerWhenReleased(released, Receipt));
    Client client(port);
    QVERIFY(client.connected);
    const QByteArray request = chequePost("/xml");
    client.send({request});
    QVERIFY(utm->waitForRequests(1));
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(DbConnector::databasePath().toUtf8().constData(), &other), SQLITE_OK);
    auto closeOther = qScopeGuard([&] { sqlite3_close(other); });
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    LogCapture log;
    *released = true;
    QVERIFY(client.readUntil(1, 30000));
    QVERIFY(waitFor([&] {
        client.received += client.socket.readAll();
        return client.received.contains(Receipt);
    }));
    QVERIFY(client.received.startsWith("HTTP/1.1 200"));
    closeOther.dismiss();
    sqlite3_close(other);
    QCOMPARE(DbSql::count(QStringLiteral("bills")), 0);
    QString failure;
    const BillItem cheque = BillItem::fromExchange(Cheque, QByteArray());
    QVERIFY(DbBillsController().findUnconfirmedBill(cheque.identity(), failure));
    // The program hears of it with its answer.
    QVERIFY(waitFor([&] { return !cheques.isEmpty(); }));
    QCOMPARE(cheques.first().second, Receipt);
}

void tst_ProxyServer::keptAliveConnectionAtItsLifesEnd_data()
{
    // Whether the register's second cheque is with the UTM when the
    // connection's life ends.
    QTest::addColumn<bool>("underWay");

    QTest::newRow("second cheque under way") << true;
    QTest::newRow("idle between cheques") << false;
}

void tst_ProxyServer::keptAliveConnectionAtItsLifesEnd()
{
    QFETCH(bool, underWay);

    // A register keeps one connection for its cheques; the UTM answers the
    // second only once the connection's life has ended.
    ProxyConfig config = ProxyConfig::current();
    config.connectionLifeMs = 1000;
    ProxyConfig::set(config);
    const QByteArray expected = directAnswer(utm->port(), chequePost("/xml"));
    QVERIFY(expected.endsWith(Receipt));
    utm->clearRequests();
    const Release lifeEnded = std::make_shared<std::atomic<bool>>(false);
    const auto served = std::make_shared<std::atomic<int>>(0);
    utm->setRoute("POST", "/xml", [lifeEnded, served](const FakeUtm::Request &) {
        QDeadlineTimer deadline(10000);
        while ((*served)++ > 0 && !*lifeEnded && !deadline.hasExpired())
            QThread::msleep(2);
        return FakeUtm::Response::xml(Receipt);
    });

    Client cashRegister(port);
    QVERIFY(cashRegister.connected);
    cashRegister.send({chequePost("/xml")});
    QVERIFY(cashRegister.readUntil(expected.size()));
    QCOMPARE(cashRegister.received, expected);
    QPointer<IncomingConnection> connection = server->findChild<IncomingConnection *>();
    QVERIFY(connection);
    QPointer<QTimer> life = connection->findChild<QTimer *>();
    QVERIFY(life && life->isActive());
    if (underWay) {
        cashRegister.send({chequePost("/xml", true, nextCheque())});
        QVERIFY(utm->waitForRequests(2));
    }
    QVERIFY(waitFor([&] { return !life || !life->isActive(); }));
    *lifeEnded = true;

    // The cheque with the UTM is answered, the connection closed after it;
    // an idle connection is closed at its life's end.
    QVERIFY(cashRegister.waitClosed());
    QCOMPARE(cashRegister.received, underWay ? expected + expected : expected);
    QVERIFY(waitFor([&] { return cheques.size() == (underWay ? 2 : 1); }));
    QVERIFY(waitFor([&] { return leftovers() == 0; }));
    QCOMPARE(utm->requestCount(), underWay ? 2 : 1);
}

void tst_ProxyServer::queuedRequestsDieWithClient_data()
{
    QTest::addColumn<bool>("pastByteCap");

    QTest::newRow("client leaves") << false;
    QTest::newRow("connection refused past the byte cap") << true;
}

void tst_ProxyServer::queuedRequestsDieWithClient()
{
    QFETCH(bool, pastByteCap);

    ProxyConfig config = ProxyConfig::current();
    config.limits.maxWaitingBytes = 64 * 1024;
    ProxyConfig::set(config);
    // The first exchange holds the others back until the test lets it end.
    const Release release = std::make_shared<std::atomic<bool>>(false);
    utm->setRoute("GET", "/slow", answerWhenReleased(release, "<slow/>"));
    auto post = [](int n) {
        const QByteArray body(30 * 1024, char('a' + n));
        return "POST /opt/in/WayBillAct_v3 HTTP/1.1\r\nHost: u\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };

    LogCapture log;
    Client client(port);
    QVERIFY(client.connected);
    client.send({"GET /slow HTTP/1.1\r\nHost: u\r\n\r\n"});
    QVERIFY(utm->waitForRequests(1));
    if (pastByteCap) {
        // Two fit behind it, the third would pass the cap.
        client.send({post(0) + post(1) + post(2)});
    } else {
        // A cheque among them: its register, unanswered, posts it again.
        client.send({post(0) + chequePost("/xml")});
        // What it sent is read before its close is seen.
        client.socket.disconnectFromHost();
    }
    QVERIFY(client.waitClosed());
    QVERIFY(waitFor([&] { return clientSockets() == 0; }));
    *release = true;
    QVERIFY(waitFor([&] { return leftovers() == 0; }));
    // Nobody would read their answers: only the exchange in flight ran.
    QTest::qWait(200);
    const QList<FakeUtm::Request> requests = utm->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).target, QStringLiteral("/slow"));
    QVERIFY(cheques.isEmpty());
    QVERIFY2(!log.messages().filter(QStringLiteral("не отправлены в УТМ: 2")).isEmpty(),
             qPrintable(log.messages().join('\n')));
    if (pastByteCap)
        QVERIFY(!log.warnings().filter(QStringLiteral("превысили 65536 байт")).isEmpty());
}

void tst_ProxyServer::answerNotReadHoldsUtmBack()
{
    // Answers far larger than what one connection may hold unsent.
    const int bodyBytes = 60 * 1024 * 1024;
    FloodUtm flood(bodyBytes, 2000);
    QVERIFY(flood.port != 0);
    ProxyConfig config = ProxyConfig::current();
    config.utmHost = QStringLiteral("127.0.0.1");
    config.utmPort = QString::number(flood.port);
    config.connectionLifeMs = 120000;
    config.limits.maxUnsentBytes = 256 * 1024;
    ProxyConfig::set(config);

    // Two pipelined requests, and the client reads nothing.
    const QByteArray get = "GET /opt/out HTTP/1.1\r\nHost: u\r\n\r\n";
    const int fd = silentClient(port, get + get);
    QVERIFY(fd >= 0);
    QVERIFY(waitFor([&] { return flood.stalls > 0 || flood.answered > 0; }, 60000));
    // The proxy stopped reading from the UTM, and did not start the next
    // exchange while the first answer lay unsent.
    QCOMPARE(int(flood.stalls), 1);
    QVERIFY(flood.sent < bodyBytes);
    QTest::qWait(300);
    QCOMPARE(int(flood.connections), 1);

    // Once the client is gone, the exchange in flight is read to its end and
    // the one queued dropped.
    ::close(fd);
    QVERIFY(waitFor([&] { return flood.answered == 1; }, 60000));
    QVERIFY(waitFor([&] { return leftovers() == 0; }));
    QCOMPARE(int(flood.connections), 1);
}

void tst_ProxyServer::answerNotTakenEndsWithTheLife()
{
    // The connection's life ends while its answer, far larger than what it
    // may hold unsent, lies untaken: the client is not waited for.
    const int bodyBytes = 60 * 1024 * 1024;
    FloodUtm flood(bodyBytes, 2000);
    QVERIFY(flood.port != 0);
    ProxyConfig config = ProxyConfig::current();
    config.utmHost = QStringLiteral("127.0.0.1");
    config.utmPort = QString::number(flood.port);
    config.connectionLifeMs = 1000;
    config.limits.maxUnsentBytes = 256 * 1024;
    ProxyConfig::set(config);

    const int fd = silentClient(port, "GET /opt/out HTTP/1.1\r\nHost: u\r\n\r\n");
    QVERIFY(fd >= 0);
    QVERIFY(waitFor([&] { return flood.connections == 1; }));
    QVERIFY(waitFor([&] { return clientSockets() == 0; }));
    // The exchange is read to its end without it.
    QVERIFY(waitFor([&] { return flood.answered == 1; }, 60000));
    ::close(fd);
    QVERIFY(waitFor([&] { return leftovers() == 0; }));
}

void tst_ProxyServer::tinyPipelinedRequestsKeepThreadTurning_data()
{
    QTest::addColumn<QByteArray>("tiny");
    // Clients doing it at once, each behind an exchange of its own: with
    // several, the proxy's total for all clients is reached too.
    QTest::addColumn<int>("clients");

    QTest::newRow("bare line feeds") << QByteArray("a b c\n\n") << 1;
    QTest::newRow("CRLF") << QByteArray("a b c\r\n\r\n") << 1;
    QTest::newRow("bare line feeds, eight clients") << QByteArray("a b c\n\n") << 8;
}

void tst_ProxyServer::tinyPipelinedRequestsKeepThreadTurning()
{
    QFETCH(QByteArray, tiny);
    QFETCH(int, clients);

    // Requests of a few bytes, piped back to back behind an exchange the UTM
    // holds: each costs the proxy's thread no more than its bytes, and the
    // requests count against the caps with what they hold in memory.
    ProxyConfig config = ProxyConfig::current();
    config.connectionLifeMs = 120000;
    config.limits.maxWaitingBytes = 1024 * 1024;
    // Below one client's cap, so that whichever way the clients' reads
    // interleave, the total is what closes them.
    config.limits.maxHeldBytes = clients == 1 ? 3 * 1024 * 1024 : 512 * 1024;
    ProxyConfig::set(config);
    const Release release = std::make_shared<std::atomic<bool>>(false);
    utm->setRoute("GET", "/slow", answerWhenReleased(release, "<slow/>"));

    LogCapture log;
    // The proxy runs in this thread.
    LoopGapWatch watch;
    struct Piper
    {
        qint64 sent = 0;
        bool closed = false;
        std::thread thread;
    };
    std::vector<Piper> pipers(static_cast<size_t>(clients));
    std::atomic<int> done{0};
    for (Piper &piper : pipers) {
        piper.thread = std::thread([&piper, &done, &tiny, this] {
            const int fd = silentClient(port, "GET /slow HTTP/1.1\r\nHost: u\r\n\r\n");
            // A proxy that stops reading ends the test, not a send held for
            // ever.
            const timeval sendLimit = {60, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
            // Far more than the cap lets wait.
            const QByteArray block = tiny.repeated(64 * 1024 / tiny.size());
            bool stuck = false;
            // The end, if the proxy never closes: past what the system's
            // buffers take in while the proxy's thread waits for a core
            // (several megabytes on loopback), so that only the proxy's
            // reading brings the client there.
            const qint64 ceiling = 64 * 1024 * 1024;
            while (fd >= 0 && !piper.closed && !stuck && piper.sent < ceiling) {
                const ssize_t n = ::send(fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
                stuck = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
                piper.closed = !stuck && n <= 0;
                piper.sent += qMax<ssize_t>(n, 0);
            }
            if (fd >= 0)
                ::close(fd);
            ++done;
        });
    }
    const bool finished = waitFor([&] { return done == clients; }, 120000);
    *release = true;
    qint64 sent = 0;
    int closed = 0;
    for (Piper &piper : pipers) {
        piper.thread.join();
        sent += piper.sent;
        closed += piper.closed ? 1 : 0;
    }
    const qint64 longest = watch.longestMs();
    QVERIFY(finished);
    // Each read takes milliseconds; the bound leaves room for a sanitizer,
    // and is far below the tens of seconds a read took when every request
    // cut moved the rest of the read.
    QVERIFY2(longest < 5000,
             qPrintable(QStringLiteral("the proxy's thread stalled %1 ms (its waits for a "
                                       "core left out), %2 bytes of tiny requests sent")
                            .arg(longest)
                            .arg(sent)));
    QVERIFY2(closed == clients,
             qPrintable(QStringLiteral("%1 of %2 clients closed by the proxy, %3 bytes of tiny "
                                       "requests taken")
                            .arg(closed)
                            .arg(clients)
                            .arg(sent)));
    const QString cap = clients == 1 ? QStringLiteral("клиента без ответа превысили 1048576 байт")
                                     : QStringLiteral("всех клиентов в памяти прокси "
                                                      "превысили 524288 байт");
    QVERIFY2(!log.warnings().filter(cap).isEmpty(), qPrintable(log.warnings().join('\n')));
    // Each waiting request counted with at least the allocation its bytes
    // lie in (a header of 24 bytes, the allocator's of 8) besides them.
    const QStringList dropped = log.warnings().filter(QStringLiteral("не отправлены в УТМ: "));
    QCOMPARE(dropped.size(), clients);
    for (const QString &line : dropped) {
        const int waited = line.section(QLatin1Char(' '), -1).toInt();
        QVERIFY2(waited > 0 && waited <= config.limits.maxWaitingBytes / (tiny.size() + 32),
                 qPrintable(line));
    }
    QVERIFY(waitFor([&] { return leftovers() == 0; }));
}

void tst_ProxyServer::waitingRequestsHeldToTotalOfClients()
{
    // Each client within its own cap, the two together past the proxy's: the
    // one holding the more goes, whichever came last.
    ProxyConfig config = ProxyConfig::current();
    config.limits.maxWaitingBytes = 64 * 1024;
    config.limits.maxHeldBytes = 96 * 1024;
    ProxyConfig::set(config);
    const Release release = std::make_shared<std::atomic<bool>>(false);
    utm->setRoute("GET", "/slow", answerWhenReleased(release, "<slow/>"));
    const QByteArray body(30 * 1024, 'p');
    const QByteArray post = "POST /opt/in/WayBillAct_v3 HTTP/1.1\r\nHost: u\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const QByteArray slow = "GET /slow HTTP/1.1\r\nHost: u\r\n\r\n";

    LogCapture log;
    Client first(port);
    Client second(port);
    QVERIFY(first.connected && second.connected);
    const quint16 firstPort = first.socket.localPort();
    first.send({slow + post + post});
    QVERIFY(utm->waitForRequests(1));
    QTest::qWait(100);
    second.send({slow + post});
    QVERIFY(first.waitClosed());
    QVERIFY2(!log.warnings()
                  .filter(QStringLiteral("всех клиентов в памяти прокси превысили 98304 байт"))
                  .filter(QStringLiteral("127.0.0.1:%1").arg(firstPort))
                  .isEmpty(),
             qPrintable(log.warnings().join('\n')));
    // The second client is served in full.
    *release = true;
    QVERIFY(waitFor([&] {
        second.received += second.socket.readAll();
        return second.received.count("HTTP/1.1 200") == 2;
    }));
    QCOMPARE(second.socket.state(), QAbstractSocket::ConnectedState);
}

void tst_ProxyServer::gatheringClientsClosedAtTheTotal()
{
    // As many clients as the proxy takes, each gathering a request far
    // larger than its share of the proxy's total, none of them whole; just
    // past a power of two, where an array grown by doubling holds almost
    // twice its bytes.
    ProxyConfig config = ProxyConfig::current();
    config.connectionLifeMs = 120000;
    config.limits.maxHeldBytes = 2 * 1024 * 1024;
    ProxyConfig::set(config);
    const int clients = config.limits.maxConnections;
    const QByteArray body(136 * 1024, 'g');
    const QByteArray request = "POST /opt/in/WayBillAct_v3 HTTP/1.1\r\nHost: u\r\n"
                               "Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const QByteArray gathering = request.chopped(1);

    LogCapture log;
    std::vector<std::unique_ptr<Client>> all;
    for (int i = 0; i < clients; ++i) {
        all.push_back(std::make_unique<Client>(port));
        QVERIFY(all.back()->connected);
        // Taken by the server before the next one knocks.
        QVERIFY(
            waitFor([&] { return server->findChildren<IncomingConnection *>().size() == i + 1; }));
    }
    const qint64 heapBefore = heapInUse();
    for (const auto &client : all)
        client->socket.write(gathering);
    const auto open = [&] {
        int count = 0;
        for (const auto &client : all)
            count += client->socket.state() == QAbstractSocket::ConnectedState ? 1 : 0;
        return count;
    };
    const auto gathered = [&] {
        int count = 0;
        for (const IncomingConnection *c : server->findChildren<IncomingConnection *>())
            count += c->gatheredBytes() == gathering.size() ? 1 : 0;
        return count;
    };
    // Each client closed, or all it sent gathered by the proxy.
    QVERIFY(waitFor([&] { return gathered() == open(); }, 60000));
    const int held = gathered();
    QVERIFY2(qint64(held) * gathering.size() <= config.limits.maxHeldBytes,
             qPrintable(QStringLiteral("%1 of %2 clients hold %3 bytes gathered, past the total "
                                       "of %4")
                            .arg(held)
                            .arg(clients)
                            .arg(qint64(held) * gathering.size())
                            .arg(config.limits.maxHeldBytes)));
    QVERIFY(held > 0);
    // What they hold in memory, the room their arrays grew by included,
    // beside a little for the sockets' own buffers; the clients closed gone
    // on this side too.
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const std::unique_ptr<Client> &client) {
                                 return client->socket.state() != QAbstractSocket::ConnectedState;
                             }),
              all.end());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qint64 heapGrowth = heapInUse() - heapBefore;
    QVERIFY2(heapGrowth <= config.limits.maxHeldBytes + 512 * 1024,
             qPrintable(QStringLiteral("%1 clients gathering %2 bytes each: the heap grew by %3 "
                                       "bytes")
                            .arg(held)
                            .arg(gathering.size())
                            .arg(heapGrowth)));
    QVERIFY2(!log.warnings()
                  .filter(QStringLiteral("всех клиентов в памяти прокси превысили 2097152 байт"))
                  .isEmpty(),
             qPrintable(log.warnings().join('\n')));

    // Those within the total end their requests and are served.
    for (const auto &client : all) {
        if (client->socket.state() == QAbstractSocket::ConnectedState)
            client->socket.write(request.right(1));
    }
    QVERIFY(waitFor(
        [&] {
            int served = 0;
            for (const auto &client : all) {
                client->received += client->socket.readAll();
                served += client->received.contains("HTTP/1.1 200") ? 1 : 0;
            }
            return served == held;
        },
        30000));
}

void tst_ProxyServer::chequeServedWhileOthersHoldTheTotal_data()
{
    QTest::addColumn<bool>("answerLast");
    QTest::addColumn<bool>("roomForTheAnswer");

    // The register's cheque is posted once the others hold the total, or
    // the UTM answers it then.
    QTest::newRow("cheque posted") << false << false;
    QTest::newRow("UTM's answer to a cheque") << true << false;
    // The total leaves room for the UTM's answer, not for the same bytes
    // counted again as written to the register and not yet taken.
    QTest::newRow("room for the answer, not for it counted twice") << true << true;
}

void tst_ProxyServer::chequeServedWhileOthersHoldTheTotal()
{
    QFETCH(bool, answerLast);
    QFETCH(bool, roomForTheAnswer);

    // Two clients gathering requests they never end hold all the proxy's
    // total; a register's cheque is answered, delivered and captured all
    // the same, and the client holding the most is the one closed.
    ProxyConfig config = ProxyConfig::current();
    config.connectionLifeMs = 120000;
    ProxyConfig::set(config);
    const QByteArray expected = directAnswer(utm->port(), chequePost("/xml"));
    QVERIFY(expected.endsWith(Receipt));
    utm->clearRequests();
    const Release release = std::make_shared<std::atomic<bool>>(false);
    utm->setRoute("POST", "/xml", answerWhenReleased(release, Receipt));

    LogCapture log;
    Client cashRegister(port);
    QVERIFY(cashRegister.connected);
    if (answerLast) {
        cashRegister.send({chequePost("/xml")});
        QVERIFY(utm->waitForRequests(1));
    }
    const QByteArray gathering = "POST /opt/in/WayBillAct_v3 HTTP/1.1\r\nHost: u\r\n"
                                 "Content-Length: 4194304\r\n\r\n"
        + QByteArray(512 * 1024, 'h');
    // The first holds the most.
    const QList<int> sizes = {gathering.size(), gathering.size() / 2};
    std::vector<std::unique_ptr<Client>> hogs;
    QList<quint16> hogPorts;
    for (int size : sizes) {
        hogs.push_back(std::make_unique<Client>(port));
        QVERIFY(hogs.back()->connected);
        hogPorts.append(hogs.back()->socket.localPort());
        hogs.back()->send({gathering.left(size)});
    }
    QVERIFY(waitFor([&] {
        qint64 gathered = 0;
        for (const IncomingConnection *c : server->findChildren<IncomingConnection *>())
            gathered += c->gatheredBytes();
        return gathered == sizes.at(0) + sizes.at(1);
    }));
    // All the proxy may hold is taken, or all but room for the answer.
    config.limits.maxHeldBytes
        = int(server->held() + (roomForTheAnswer ? 2 * expected.size() - 1 : 0));
    ProxyConfig::set(config);

    if (!answerLast) {
        cashRegister.send({chequePost("/xml")});
        QVERIFY(utm->waitForRequests(1));
    }
    *release = true;
    QVERIFY2(cashRegister.readUntil(expected.size()), qPrintable(log.warnings().join('\n')));
    QCOMPARE(cashRegister.received, expected);
    QCOMPARE(cashRegister.socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(waitFor([&] { return !cheques.isEmpty(); }));
    QCOMPARE(cheques.size(), 1);
    QCOMPARE(cheques.first().first, Cheque);
    QCOMPARE(cheques.first().second, Receipt);

    const QString passed = QStringLiteral("всех клиентов в памяти прокси превысили %1 байт")
                               .arg(config.limits.maxHeldBytes);
    if (roomForTheAnswer) {
        // Nobody had to go.
        for (const auto &hog : hogs)
            QCOMPARE(hog->socket.state(), QAbstractSocket::ConnectedState);
        QVERIFY2(log.warnings().filter(passed).isEmpty(), qPrintable(log.warnings().join('\n')));
        return;
    }
    // The one holding the most goes, named in the warning.
    QVERIFY(hogs.at(0)->waitClosed());
    QCOMPARE(hogs.at(1)->socket.state(), QAbstractSocket::ConnectedState);
    const QString named = QStringLiteral("127.0.0.1:%1").arg(hogPorts.at(0));
    QVERIFY2(log.warnings().filter(passed).filter(named).size() == 1,
             qPrintable(log.warnings().join('\n')));
}

void tst_ProxyServer::chequeServedBesideLargeExchangesUnderWay()
{
    // Two clients' large requests are with a slow UTM and hold all the
    // clients may hold; a register's cheque comes then. The client closed
    // is the one holding the most, its exchange counted, not the register.
    ProxyConfig config = ProxyConfig::current();
    config.connectionLifeMs = 120000;
    ProxyConfig::set(config);
    const QByteArray expected = directAnswer(utm->port(), chequePost("/xml"));
    QVERIFY(expected.endsWith(Receipt));
    utm->clearRequests();
    // The UTM answers them late, each on its own.
    utm->addFault(FakeUtm::Fault::delay(8000, "/opt/in/WayBillAct_v3", 2));

    LogCapture log;
    // The first holds the most.
    const QList<int> sizes = {4 * 1024 * 1024, 3 * 1024 * 1024};
    std::vector<std::unique_ptr<Client>> large;
    QList<quint16> largePorts;
    for (int size : sizes) {
        const QByteArray body(size, 'h');
        large.push_back(std::make_unique<Client>(port));
        QVERIFY(large.back()->connected);
        largePorts.append(large.back()->socket.localPort());
        large.back()->send({"POST /opt/in/WayBillAct_v3 HTTP/1.1\r\nHost: u\r\nContent-Length: "
                            + QByteArray::number(body.size()) + "\r\n\r\n" + body});
    }
    QVERIFY(utm->waitForRequests(2, 30000));
    QVERIFY(waitFor([&] { return server->findChildren<ProxyConnection *>().size() == 2; }));
    // What the clients may hold is taken, but for less than the cheque.
    int total = int(server->held());
    while (total - total / ProxyLimits::ExchangeReserveShare < server->held())
        ++total;
    config.limits.maxHeldBytes = total;
    ProxyConfig::set(config);

    Client cashRegister(port);
    QVERIFY(cashRegister.connected);
    cashRegister.send({chequePost("/xml")});
    QVERIFY2(cashRegister.readUntil(expected.size(), RegisterWaitMs),
             qPrintable(log.warnings().join('\n')));
    QCOMPARE(cashRegister.received, expected);
    QVERIFY(waitFor([&] { return !cheques.isEmpty(); }));
    QCOMPARE(cheques.first().first, Cheque);

    // The one holding the most went, named in the warning; the other is
    // answered.
    QVERIFY(large.at(0)->waitClosed());
    const QString passed = QStringLiteral("всех клиентов в памяти прокси превысили %1 байт")
                               .arg(config.limits.maxHeldBytes);
    QVERIFY2(log.warnings()
                     .filter(passed)
                     .filter(QStringLiteral("127.0.0.1:%1").arg(largePorts.at(0)))
                     .size()
                 == 1,
             qPrintable(log.warnings().join('\n')));
    QCOMPARE(log.warnings().filter(passed).size(), 1);
    QVERIFY(waitFor(
        [&] {
            large.at(1)->received += large.at(1)->socket.readAll();
            return large.at(1)->received.endsWith(Receipt);
        },
        30000));
    QVERIFY(waitFor([&] { return server->findChildren<ProxyConnection *>().isEmpty(); }));
}

void tst_ProxyServer::chequeServedBesideALargeAnswerUnderWay_data()
{
    // Whether the client of the large answer takes it as it comes.
    QTest::addColumn<bool>("reads");

    QTest::newRow("client reads its answer") << true;
    QTest::newRow("client reads nothing") << false;
}

void tst_ProxyServer::chequeServedBesideALargeAnswerUnderWay()
{
    QFETCH(bool, reads);

    // A register's cheque is with a slow UTM; another client fetches a
    // document whose answer passes the proxy's total. That client's
    // exchange holds far more than the register's: the register's cheque
    // is not the one cut.
    ProxyConfig config = ProxyConfig::current();
    config.connectionLifeMs = 120000;
    ProxyConfig::set(config);
    const QByteArray expected = directAnswer(utm->port(), chequePost("/xml"));
    QVERIFY(expected.endsWith(Receipt));
    utm->clearRequests();
    // The cheque is answered once the large answer has gone through.
    const int chequeDelayMs = 4000;
    utm->addFault(FakeUtm::Fault::delay(chequeDelayMs, "/xml"));
    const int answerBytes = 2 * 1024 * 1024;
    utm->setRoute("GET", "/opt/out/Big/1", [answerBytes](const FakeUtm::Request &) {
        return FakeUtm::Response::xml(QByteArray(answerBytes, 'b'));
    });

    LogCapture log;
    Client cashRegister(port);
    QVERIFY(cashRegister.connected);
    cashRegister.send({chequePost("/xml")});
    QVERIFY(utm->waitForRequests(1));
    QVERIFY(waitFor([&] { return server->findChildren<ProxyConnection *>().size() == 1; }));
    // Room for the cheque and much more, not for the whole large answer.
    config.limits.maxHeldBytes = 1024 * 1024;
    ProxyConfig::set(config);

    int other = -1;
    Client fetching(port);
    if (reads) {
        QVERIFY(fetching.connected);
        fetching.send({"GET /opt/out/Big/1 HTTP/1.1\r\nHost: u\r\n\r\n"});
    } else {
        other = silentClient(port, "GET /opt/out/Big/1 HTTP/1.1\r\nHost: u\r\n\r\n");
        QVERIFY(other >= 0);
    }
    QVERIFY(utm->waitForRequests(2));
    // The large answer has come and gone through the proxy.
    QVERIFY(waitFor([&] {
        fetching.received += fetching.socket.readAll();
        return server->findChildren<ProxyConnection *>().size() <= 1;
    }));
    const bool answered = cashRegister.readUntil(expected.size(), 2 * chequeDelayMs);
    if (other >= 0)
        ::close(other);
    QVERIFY2(answered && cashRegister.received == expected,
             qPrintable(QStringLiteral("the register received %1 bytes of %2; warnings:\n%3")
                            .arg(cashRegister.received.size())
                            .arg(expected.size())
                            .arg(log.warnings().join('\n'))));
    QVERIFY(waitFor([&] { return !cheques.isEmpty(); }));
    QCOMPARE(cheques.first().first, Cheque);
}

void tst_ProxyServer::clientsOneAfterAnotherServed_data()
{
    QTest::addColumn<int>("road");

    // How each client leaves what the proxy held for it.
    QTest::newRow("served") << 0;
    QTest::newRow("gone with a request waiting") << 1;
    QTest::newRow("closed at the end of an answer the UTM ended by closing") << 2;
    QTest::newRow("closed past its own cap") << 3;
    QTest::newRow("gone in the middle of a request") << 4;
    QTest::newRow("closed at the total by answers not taken") << 5;
}

void tst_ProxyServer::clientsOneAfterAnotherServed()
{
    QFETCH(int, road);

    // Each client well within the total, all of them together many times
    // over it: what the proxy held for each is given back.
    const int total = 256 * 1024;
    ProxyConfig config = ProxyConfig::current();
    config.limits.maxHeldBytes = total;
    ProxyConfig::set(config);
    // The requests piped behind these arrive while their exchange runs.
    utm->setRoute("GET", "/hold", [](const FakeUtm::Request &) {
        QThread::msleep(50);
        return FakeUtm::Response::xml("<held/>");
    });
    utm->setRoute("GET", "/cut", [](const FakeUtm::Request &) {
        QThread::msleep(50);
        FakeUtm::Response response = FakeUtm::Response::xml("<cut/>");
        response.withoutLength = true;
        return response;
    });
    const auto post = [](int bytes) {
        return "POST /opt/in/WayBillAct_v3 HTTP/1.1\r\nHost: u\r\nContent-Length: "
            + QByteArray::number(bytes) + "\r\n\r\n" + QByteArray(bytes, 'p');
    };
    utm->setRoute("GET", "/big", [](const FakeUtm::Request &) {
        return FakeUtm::Response::xml(QByteArray(64 * 1024, 'b'));
    });
    const QByteArray hold = "GET /hold HTTP/1.1\r\nHost: u\r\n\r\n";
    const QByteArray waiting = post(30 * 1024);
    const auto answers = [](Client &client) {
        client.received += client.socket.readAll();
        return client.received.count("HTTP/1.1 200");
    };

    LogCapture log;
    for (int i = 0; i < 8; ++i) {
        if (road == 3) {
            config.limits.maxWaitingBytes = 40 * 1024;
            ProxyConfig::set(config);
        }
        Client client(port);
        QVERIFY(client.connected);
        switch (road) {
        case 0:
            client.send({hold + waiting});
            QVERIFY(waitFor([&] { return answers(client) == 2; }));
            break;
        case 1:
            client.send({hold + waiting});
            QVERIFY(utm->waitForRequests(i + 1));
            client.socket.disconnectFromHost();
            QVERIFY(waitFor([&] {
                return log.warnings().filter(QStringLiteral("не отправлены в УТМ: 1")).size()
                    == i + 1;
            }));
            break;
        case 2:
            client.send({"GET /cut HTTP/1.1\r\nHost: u\r\n\r\n" + waiting});
            QVERIFY(client.waitClosed());
            break;
        case 3:
            client.send({hold + waiting + waiting});
            QVERIFY(client.waitClosed());
            break;
        case 4:
            client.send({waiting.left(waiting.size() / 2)});
            QVERIFY(waitFor([&] {
                const auto held = server->findChildren<IncomingConnection *>();
                return held.size() == 1 && held.first()->gatheredBytes() == waiting.size() / 2;
            }));
            break;
        case 5: {
            // Far more answers than the kernel's buffers hold, none read.
            const int fd = silentClient(
                port, QByteArray("GET /big HTTP/1.1\r\nHost: u\r\n\r\n").repeated(200));
            QVERIFY(fd >= 0);
            const bool closed = waitFor([&] {
                return log.warnings().filter(QStringLiteral("в памяти прокси превысили")).size()
                    == i + 1;
            });
            ::close(fd);
            QVERIFY(closed);
            break;
        }
        }
        // What it sent is read before its close is seen.
        client.socket.disconnectFromHost();
        QVERIFY(waitFor([&] { return leftovers() == 0; }));
    }
    config.limits.maxWaitingBytes = ProxyLimits().maxWaitingBytes;
    ProxyConfig::set(config);

    // One more, its request waiting behind another: room for it only if
    // what the others held was given back.
    Client last(port);
    QVERIFY(last.connected);
    last.send({hold + post(total * 3 / 5)});
    const bool served = waitFor([&] {
        return answers(last) == 2 || last.socket.state() == QAbstractSocket::UnconnectedState;
    });
    QVERIFY2(served && answers(last) == 2, qPrintable(log.warnings().join('\n')));
}

void tst_ProxyServer::newClientHoldsNothingOfTheOneGone_data()
{
    QTest::addColumn<bool>("exchangeUnderWay");

    QTest::newRow("gone while its large answer comes") << true;
    QTest::newRow("gone with half a large request gathered") << false;
}

void tst_ProxyServer::newClientHoldsNothingOfTheOneGone()
{
    QFETCH(bool, exchangeUnderWay);

    // What the proxy held for a client is counted on its account until the
    // last of it goes (an exchange outlives its client); the next client,
    // which may well be given the same place in memory, starts from nothing:
    // a register's cheque after a client that held much is not the one closed.
    const QByteArray expected = directAnswer(utm->port(), chequePost("/xml"));
    QVERIFY(expected.endsWith(Receipt));
    utm->clearRequests();
    const int largeBytes = 2 * 1024 * 1024;
    utm->setRoute("GET", "/opt/out/Big/1", [largeBytes](const FakeUtm::Request &) {
        QThread::msleep(300);
        return FakeUtm::Response::xml(QByteArray(largeBytes, 'b'));
    });

    LogCapture log;
    {
        Client gone(port);
        QVERIFY(gone.connected);
        if (exchangeUnderWay) {
            gone.send({"GET /opt/out/Big/1 HTTP/1.1\r\nHost: u\r\n\r\n"});
            QVERIFY(utm->waitForRequests(1));
        } else {
            const QByteArray head = "POST /opt/in/WayBillAct_v3 HTTP/1.1\r\nHost: u\r\n"
                                    "Content-Length: "
                + QByteArray::number(largeBytes) + "\r\n\r\n";
            gone.send({head + QByteArray(largeBytes / 2, 'p')});
            QVERIFY(waitFor([&] {
                const auto held = server->findChildren<IncomingConnection *>();
                return held.size() == 1 && held.first()->gatheredBytes() > largeBytes / 4;
            }));
            QVERIFY(server->held() > largeBytes / 4);
        }
        gone.socket.disconnectFromHost();
    }
    QVERIFY(waitFor([&] { return leftovers() == 0; }));
    QCOMPARE(server->held(), qint64(0));

    // Room for a cheque, not for what the one gone held.
    ProxyConfig config = ProxyConfig::current();
    config.limits.maxHeldBytes = 64 * 1024;
    ProxyConfig::set(config);
    Client cashRegister(port);
    QVERIFY(cashRegister.connected);
    cashRegister.send({chequePost("/xml")});
    QVERIFY(cashRegister.readUntil(expected.size()));
    QCOMPARE(cashRegister.received, expected);
    QVERIFY2(log.warnings().filter(QStringLiteral("в памяти прокси превысили")).isEmpty(),
             qPrintable(log.warnings().join('\n')));
    cashRegister.socket.disconnectFromHost();
    QVERIFY(waitFor([&] { return leftovers() == 0; }));
    QCOMPARE(server->held(), qint64(0));
}

void tst_ProxyServer::clientPastUnsentCapHeldToBothCaps_data()
{
    QTest::addColumn<bool>("pipelinesOn");

    QTest::newRow("takes its answers later") << false;
    QTest::newRow("pipelines past the waiting cap") << true;
}

void tst_ProxyServer::clientPastUnsentCapHeldToBothCaps()
{
    QFETCH(bool, pipelinesOn);

    ProxyConfig config = ProxyConfig::current();
    config.connectionLifeMs = 120000;
    config.limits.maxUnsentBytes = 64 * 1024;
    config.limits.maxWaitingBytes = 256 * 1024;
    ProxyConfig::set(config);
    // Small answers, each read in one piece: the piece that puts the client
    // past the unsent cap also ends its exchange, and no exchange is held.
    const int answerBytes = 16 * 1024;
    utm->setRoute("GET", "/seq", [](const FakeUtm::Request &request) {
        QByteArray body = "<n>" + request.query.toLatin1() + "</n>";
        body += QByteArray(answerBytes - body.size(), 'z');
        return FakeUtm::Response::xml(body);
    });
    // Far more answers than the kernel's buffers and the cap hold.
    const int total = 600;
    QByteArray gets;
    for (int i = 0; i < total; ++i)
        gets += "GET /seq?" + QByteArray::number(i) + " HTTP/1.1\r\nHost: u\r\n\r\n";

    LogCapture log;
    const int fd = silentClient(port, gets);
    QVERIFY(fd >= 0);
    const auto unsent = [&] {
        const QList<IncomingConnection *> held = server->findChildren<IncomingConnection *>();
        return held.isEmpty() ? qint64(-1) : held.first()->unsentBytes();
    };
    QVERIFY(waitFor([&] { return unsent() > config.limits.maxUnsentBytes; }, 60000));
    QTest::qWait(300);
    // No exchange started once the client was past the cap.
    const int relayed = utm->requestCount();
    QVERIFY2(unsent() <= config.limits.maxUnsentBytes + answerBytes + 200,
             qPrintable(QStringLiteral("%1 bytes unsent, %2 of %3 requests relayed")
                            .arg(unsent())
                            .arg(relayed)
                            .arg(total)));
    QVERIFY(relayed < total);

    if (pipelinesOn) {
        // The requests wait though no exchange runs: past their cap the
        // connection goes.
        const QByteArray body(32 * 1024, 'w');
        const QByteArray post = "POST /opt/in/WayBillAct_v3 HTTP/1.1\r\nHost: u\r\n"
                                "Content-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        sendSpinning(fd, post.repeated(12));
        // Closed by the proxy, the client still reading nothing.
        const bool closed = waitFor([&] { return leftovers() == 0; });
        ::close(fd);
        QVERIFY2(!log.warnings().filter(QStringLiteral("превысили 262144 байт")).isEmpty(),
                 qPrintable(log.warnings().join('\n')));
        QVERIFY(closed);
        QCOMPARE(utm->requestCount(), relayed);
        return;
    }
    // The client takes its answers: the rest follow, each once, in order.
    QByteArray received;
    QVERIFY(waitFor(
        [&] {
            receiveSpinning(fd, &received);
            return received.count("HTTP/1.1 200") == total;
        },
        60000));
    ::close(fd);
    int at = 0;
    for (int i = 0; i < total; ++i) {
        const QByteArray n = "<n>" + QByteArray::number(i) + "</n>";
        const int found = received.indexOf(n, at);
        QVERIFY2(found >= 0, n.constData());
        at = found + n.size();
    }
    QCOMPARE(utm->requestCount(), total);
}

void tst_ProxyServer::answersNotTakenHeldToTheTotal()
{
    // Clients that pipeline requests and take none of the answers, each
    // within its own unsent cap, all of them together past the proxy's
    // total: the answers written to them and not taken are bytes the proxy
    // holds as much as the requests.
    ProxyConfig config = ProxyConfig::current();
    config.connectionLifeMs = 120000;
    config.limits.maxUnsentBytes = 256 * 1024;
    config.limits.maxHeldBytes = 512 * 1024;
    ProxyConfig::set(config);
    const int answerBytes = 64 * 1024;
    utm->setRoute("GET", "/seq", [](const FakeUtm::Request &) {
        return FakeUtm::Response::xml(QByteArray(answerBytes, 'z'));
    });
    // Far more answers than the kernel's buffers and the cap hold.
    const QByteArray gets = QByteArray("GET /seq HTTP/1.1\r\nHost: u\r\n\r\n").repeated(160);
    const int clients = 4;

    LogCapture log;
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        fds.push_back(silentClient(port, gets));
        QVERIFY(fds.back() >= 0);
    }
    const QString passed = QStringLiteral("всех клиентов в памяти прокси превысили 524288 байт");
    // Each client past its own cap, or closed at the total; no exchange
    // running.
    const auto settled = [&] {
        int past = 0;
        for (const IncomingConnection *c : server->findChildren<IncomingConnection *>())
            past += c->unsentBytes() > config.limits.maxUnsentBytes ? 1 : 0;
        return past + log.warnings().filter(passed).size() >= clients
            && server->findChildren<ProxyConnection *>().isEmpty();
    };
    const bool done = waitFor(settled, 60000);
    qint64 unsent = 0;
    const QList<IncomingConnection *> held = server->findChildren<IncomingConnection *>();
    for (const IncomingConnection *c : held)
        unsent += c->unsentBytes();
    for (int fd : fds)
        ::close(fd);
    QVERIFY(done);
    QVERIFY2(unsent <= config.limits.maxHeldBytes,
             qPrintable(QStringLiteral("%1 clients of %2 hold %3 bytes of answers not taken, past "
                                       "the total of %4")
                            .arg(held.size())
                            .arg(clients)
                            .arg(unsent)
                            .arg(config.limits.maxHeldBytes)));
    QVERIFY(!held.isEmpty());
    QVERIFY2(!log.warnings().filter(passed).isEmpty(), qPrintable(log.warnings().join('\n')));
}

void tst_ProxyServer::unreadableAnswerReadAsHeadOnce()
{
    // An answer whose head cannot be read runs until the UTM closes: it is
    // relayed as it comes, its head not read again at every piece.
    FakeUtm::Response odd = FakeUtm::Response::xml(QByteArray(2000, 'u'));
    odd.headers.append(FakeUtm::Header("X-Note", "1\r\nno colon here"));
    utm->setRoute("GET", "/odd", [odd](const FakeUtm::Request &) { return odd; });
    utm->addFault(FakeUtm::Fault::inPieces(100, 20, "/odd"));

    LogCapture log;
    Client client(port);
    QVERIFY(client.connected);
    client.send({"GET /odd HTTP/1.1\r\nHost: u\r\n\r\n"});
    QVERIFY(client.waitClosed());
    QVERIFY(client.received.startsWith("HTTP/1.1 200"));
    QVERIFY(client.received.endsWith(QByteArray(2000, 'u')));
    const QStringList unread = log.warnings().filter(QStringLiteral("Ответ УТМ не разобран"));
    QVERIFY2(unread.size() == 1, qPrintable(unread.join('\n')));
}

void tst_ProxyServer::connectionsPastCapRefused()
{
    ProxyConfig config = ProxyConfig::current();
    config.limits.maxConnections = 2;
    ProxyConfig::set(config);

    LogCapture log;
    Client first(port);
    Client second(port);
    QVERIFY(first.connected && second.connected);
    QVERIFY(waitFor([&] { return server->findChildren<IncomingConnection *>().size() == 2; }));
    Client third(port);
    QVERIFY(third.waitClosed());
    QVERIFY(!log.warnings().filter(QStringLiteral("новое отклонено")).isEmpty());
    // Those held are still served.
    first.send({"GET /opt/out HTTP/1.1\r\nHost: u\r\n\r\n"});
    QVERIFY(waitFor([&] {
        first.received += first.socket.readAll();
        return first.received.contains("</A>");
    }));
    QCOMPARE(second.socket.state(), QAbstractSocket::ConnectedState);
}

void tst_ProxyServer::malformedRequestClosesConnection_data()
{
    QTest::addColumn<QByteArray>("request");

    QTest::newRow("unreadable length")
        << QByteArray("POST /xml HTTP/1.1\r\nContent-Length: 12x\r\n\r\nbody");
    // Each trailer line within the head limit, all of them past the cap.
    QByteArray trailers = "POST /xml HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5\r\n<A/>\n\r\n0\r\n";
    const QByteArray line = "X-Trailer: " + QByteArray(60000, 't') + "\r\n";
    trailers.reserve(HttpFraming::MaxMessageBytes + 2 * line.size());
    while (trailers.size() <= HttpFraming::MaxMessageBytes + line.size())
        trailers += line;
    QTest::newRow("trailers past the message cap") << trailers;
    // Its chunk still to come.
    QTest::newRow("a chunk's size line past its limit")
        << "POST /xml HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100;" + QByteArray(4000, 'x')
            + "\r\n<A/>";
}

void tst_ProxyServer::malformedRequestClosesConnection()
{
    QFETCH(QByteArray, request);

    // The refusal closes the connection, not its life's end.
    ProxyConfig config = ProxyConfig::current();
    config.connectionLifeMs = 120000;
    ProxyConfig::set(config);
    Client client(port);
    QVERIFY(client.connected);
    client.socket.write(request);
    QVERIFY(client.waitClosed(60000));
    QCOMPARE(utm->requestCount(), 0);
    QVERIFY(waitFor([&] { return leftovers() == 0; }, 5000));
}

void tst_ProxyServer::chequeServedBesideANearMatchingBody_data()
{
    QTest::addColumn<int>("boundaryLength");
    QTest::addColumn<bool>("refused");

    // RFC 2046 allows a boundary of 70 characters: a longer one is a
    // malformed request.
    QTest::newRow("boundary of 70") << 70 << false;
    QTest::newRow("boundary of 4 K") << 4096 << true;
    QTest::newRow("boundary of 60 K") << 60 * 1024 << true;
}

void tst_ProxyServer::chequeServedBesideANearMatchingBody()
{
    QFETCH(int, boundaryLength);
    QFETCH(bool, refused);

    // A client on the shop's network posts a multipart body that nearly
    // matches its end marker at every byte; a register posts its cheque
    // meanwhile.
    ProxyConfig config = ProxyConfig::current();
    config.connectionLifeMs = 120000;
    ProxyConfig::set(config);
    const QByteArray expected = directAnswer(utm->port(), chequePost("/xml"));
    QVERIFY(expected.endsWith(Receipt));
    utm->clearRequests();
    const QByteArray boundary(boundaryLength, '-');
    const QByteArray run = QByteArray(boundaryLength + 3, '-') + 'x';
    QByteArray request = "POST /opt/in/WayBillAct_v3 HTTP/1.1\r\nHost: u\r\n"
                         "Content-Type: multipart/form-data; boundary="
        + boundary + "\r\n\r\n";
    while (request.size() < 1024 * 1024)
        request += run;

    LogCapture log;
    Client odd(port);
    QVERIFY(odd.connected);
    odd.socket.write(request);
    // The proxy is at the body (or has refused it) when the register posts.
    QVERIFY(waitFor(
        [&] {
            const IncomingConnection *taken = server->findChild<IncomingConnection *>();
            return odd.socket.state() != QAbstractSocket::ConnectedState
                || (taken && taken->gatheredBytes() >= 256 * 1024);
        },
        60000));
    Client cashRegister(port);
    QVERIFY(cashRegister.connected);
    cashRegister.send({chequePost("/xml")});

    // The register is answered within its wait.
    QVERIFY2(
        cashRegister.readUntil(expected.size(), RegisterWaitMs),
        qPrintable(QStringLiteral("%1 bytes of the answer").arg(cashRegister.received.size())));
    QCOMPARE(cashRegister.received, expected);
    QVERIFY(waitFor([&] { return !cheques.isEmpty(); }));
    QCOMPARE(utm->requestCount(), 1);
    if (!refused) {
        QCOMPARE(odd.socket.state(), QAbstractSocket::ConnectedState);
        return;
    }
    QVERIFY(odd.waitClosed());
    QVERIFY2(!log.warnings()
                  .filter(QStringLiteral("Запрос клиента не разобран, соединение закрыто"))
                  .isEmpty(),
             qPrintable(log.warnings().join('\n')));
}

void tst_ProxyServer::portInUseFailsStart()
{
    ProxyServer second;
    QSignalSpy started(&second, &ProxyServer::started);
    second.start();
    QCOMPARE(started.count(), 0);
    QVERIFY(!second.init());
}

void tst_ProxyServer::servesClientOnOtherLocalAddress()
{
    QHostAddress other;
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &a : addresses) {
        if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol) {
            other = a;
            break;
        }
    }
    if (other.isNull())
        QSKIP("This machine has no address besides loopback");

    const QByteArray request = "GET /opt/out HTTP/1.1\r\nHost: u\r\n\r\n";
    Client client(port, other);
    QVERIFY(client.connected);
    client.send({request});
    QVERIFY(waitFor([&] {
        client.received += client.socket.readAll();
        return client.received.contains("</A>");
    }));
    QCOMPARE(utm->requestCount(), 1);
}

void tst_ProxyServer::firstLine_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("url");

    QTest::newRow("post /xml lower case")
        << QByteArray("post /xml HTTP/1.1\r\nHost: u\r\n\r\n") << int(ProxyPacket::Post) << "/xml";
    QTest::newRow("GET") << QByteArray("GET /opt/out HTTP/1.1\r\n") << int(ProxyPacket::Get)
                         << "/opt/out";
    QTest::newRow("DELETE") << QByteArray("DELETE /opt/out/Ticket/3 HTTP/1.1\n")
                            << int(ProxyPacket::Delete) << "/opt/out/Ticket/3";
    QTest::newRow("PUT is other") << QByteArray("PUT /xml HTTP/1.1\r\n") << int(ProxyPacket::Other)
                                  << "/xml";
    QTest::newRow("two words") << QByteArray("POST /xml\r\n") << int(ProxyPacket::Other) << "";
    QTest::newRow("four words") << QByteArray("POST /xml HTTP/1.1 x\r\n") << int(ProxyPacket::Other)
                                << "";
    QTest::newRow("double blank") << QByteArray("POST  /xml HTTP/1.1\r\n")
                                  << int(ProxyPacket::Other) << "";
    QTest::newRow("zero byte cuts the line")
        << QByteArray("POST /xml\0 HTTP/1.1 more\r\n", 25) << int(ProxyPacket::Other) << "";
    QTest::newRow("empty") << QByteArray() << int(ProxyPacket::Other) << "";
}

void tst_ProxyServer::firstLine()
{
    QFETCH(QByteArray, request);
    QFETCH(int, method);
    QFETCH(QString, url);

    ProxyPacket packet;
    packet.setRequest(request);
    QCOMPARE(packet.method(), method);
    QCOMPARE(packet.url(), url);
}

void tst_ProxyServer::xmlPart_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("xml");

    QTest::newRow("multipart cheque") << chequePost("/xml") << Cheque;
    QTest::newRow("answer") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n<A>1</A>\n")
                            << QByteArray("<A>1</A>");
    QTest::newRow("declaration after other tags")
        << QByteArray("x<html><?xml version=\"1.0\"?><A/>y")
        << QByteArray("<?xml version=\"1.0\"?><A/>");
    QTest::newRow("no declaration") << QByteArray("ab<A><b/></A>cd") << QByteArray("<A><b/></A>");
    QTest::newRow("no markup") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << QByteArray();
    QTest::newRow("only >") << QByteArray("a>b<") << QByteArray();
    QTest::newRow("chunked answer")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5\r\n<A>12\r\n5\r\n3</A>\r\n0\r\n\r\n")
        << QByteArray("<A>123</A>");
}

void tst_ProxyServer::xmlPart()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, xml);

    QCOMPARE(ProxyPacket::xmlPart(message), xml);
}

QTEST_GUILESS_MAIN(tst_ProxyServer)
#include "tst_proxyserver.moc"
