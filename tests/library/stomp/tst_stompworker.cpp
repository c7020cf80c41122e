#include "stomp/docsstompworker.h"

#include "fixtures/fakemakerserver.h"
#include "fixtures/logcapture.h"
#include "fixtures/rawbytes.h"
#include "fixtures/silentrelay.h"
#include "fixtures/testca.h"
#include "fixtures/waitfor.h"
#include "settings/settings.h"
#include "stomp/qstompclient.h"
#include "transport/tlssetup.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(FakeMakerServer::Step)

namespace {

// The short periods the tests run the worker with, and how long they wait for
// what happens at once over loopback. A check throws away an attempt that has
// not logged in by the next one: tests that count connections give the attempt
// attemptMs, far above what a slow machine needs.
struct Waits
{
    static constexpr int checkMs = 300;
    static constexpr int socketMs = 10000;
    static constexpr int attemptMs = 60000;
};

typedef FakeMakerServer::Step Step;

const quint64 kTerminalId = 4242;
const quint64 kDealerId = 17;
const QByteArray kQueue = "/queue/mirpa4242";

QByteArray connectFrame(const QByteArray &beats = "120000,120000")
{
    return "CONNECT\naccept-version:1.2\nhost:localhost\nheart-beat:" + beats
        + rawBytes("\ncontent-length:0\n\n\0\n");
}

QByteArray connectedFrame(const QList<FakeMakerServer::Header> &headers)
{
    return FakeMakerServer::message(FakeMakerServer::frame("CONNECTED", headers));
}

// The variant forms send JSON of a map.
QVariant data(const QString &value)
{
    return QVariantMap{{QStringLiteral("v"), value}};
}

QByteArray keccakOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Keccak_256);
}

} // namespace

class TestStompWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectsLogsInAndSubscribes();
    void withoutHostNoConnection();
    void untrustedServerNeverConnects();
    void heartBeatsAreNegotiated_data();
    void heartBeatsAreNegotiated();
    void silenceTearsDownAndReconnects();
    void brokenSessionIsStartedAgain_data();
    void brokenSessionIsStartedAgain();
    void sendsAreRateLimited_data();
    void sendsAreRateLimited();
    void sendsWithoutASessionWaitForTheNext_data();
    void sendsWithoutASessionWaitForTheNext();
    void messageBeforeACutIsTakenAfterIt();
    void forcedSendsAreKeptUntilTheirReceipt_data();
    void forcedSendsAreKeptUntilTheirReceipt();
    void receiptLetsGoOfTheSendItNamesOnly();
    void sendNeverReceiptedIsLetGo();
    void aResetAmidTheKeptSendsEndsTheSession_data();
    void aResetAmidTheKeptSendsEndsTheSession();
    void anErrorWithoutReceiptRefusesTheFirstUnreceiptedSend_data();
    void anErrorWithoutReceiptRefusesTheFirstUnreceiptedSend();
    void anErrorAfterTheLargestBurstRefusesItsFirstSend();
    void aResetUnderAReplyMadeAsTheCommandArrivesEndsTheSession();
    void keptSendsTheStopFindsAreLogged();
    void keptSendsAreBoundedByTheirSize_data();
    void keptSendsAreBoundedByTheirSize();
    void messagesBecomeThreeSignals();
    void uniqueIdIsKeccakOfTheSeed();

private:
    // A worker in this thread that the server's script has logged in at its
    // first attempt, with the short check from then on; null when it did not
    // get that far.
    std::unique_ptr<DocsStompWorker> startedWorker(const QList<Step> &script);

    TestCa m_ca;
    std::unique_ptr<FakeMakerServer> m_server;
    QSslConfiguration m_originalTls;
};

void TestStompWorker::initTestCase()
{
    qRegisterMetaType<QVariantMap>();
    QVERIFY2(m_ca.create(), qPrintable(m_ca.errorString()));
    m_server.reset(new FakeMakerServer(m_ca));
    QVERIFY(m_server->start());
    m_originalTls = QSslConfiguration::defaultConfiguration();
}

void TestStompWorker::init()
{
    Settings::restoreDefaults();
    // The queue is fixed by the first worker of the process.
    Settings::setTerminalId(kTerminalId);
    Settings::setDealerId(kDealerId);
    m_server->applyStompToSettings();
    Settings::setClientCertFile(m_ca.clientCertFile());
    Settings::setClientKeyFile(m_ca.clientKeyFile());
    QVERIFY(TlsSetup::apply());
    m_server->setTlsCase(TestCa::Valid);
    m_server->setScript({});
    m_server->setAnswersReceipts(true);
}

void TestStompWorker::cleanup()
{
    StompWorker::setClock(StompWorker::Clock());
    QSslConfiguration::setDefaultConfiguration(m_originalTls);
}

std::unique_ptr<DocsStompWorker> TestStompWorker::startedWorker(const QList<Step> &script)
{
    m_server->setScript(script);
    std::unique_ptr<DocsStompWorker> worker(new DocsStompWorker);
    worker->setCheckInterval(Waits::attemptMs);
    QSignalSpy connected(worker.get(), &StompWorker::stompConnected);
    worker->start();
    if (!connected.wait(Waits::attemptMs))
        return nullptr;
    // The session's own subscription is in before the test goes on: one
    // still on its way would meet the test's next script as its login.
    if (!waitFor([&] { return !m_server->receivedStartingWith("SUBSCRIBE\n").isEmpty(); }))
        return nullptr;
    worker->setCheckInterval(Waits::checkMs);
    return worker;
}

void TestStompWorker::connectsLogsInAndSubscribes()
{
    m_server->setScript(
        {Step::expect(connectFrame()),
         Step::send(connectedFrame({{"version", "1.2"}, {"heart-beat", "0,300"}}))});
    LogCapture log;
    DocsStompWorker worker;
    worker.setCheckInterval(Waits::attemptMs);
    QSignalSpy connected(&worker, &StompWorker::stompConnected);
    worker.start();
    // Lost: no session yet.
    worker.subscribe(QStringLiteral("/queue/early"), "early");
    QVERIFY(connected.wait(Waits::attemptMs));
    QCOMPARE(m_server->mismatches(), QStringList());

    auto *socket = worker.findChild<QWebSocket *>();
    QVERIFY(socket);
    QCOMPARE(socket->requestUrl().toString(),
             QStringLiteral("wss://localhost:%1/terminal-server/api/websocket/websocket"
                            "?username=tessarin&password=vombrelix&boxId=4242&egais=1")
                 .arg(m_server->port()));
    QCOMPARE(m_server->clientCertificate(), m_ca.clientCertificate());
    // The log names the address with the password masked.
    const QStringList lines = log.messages().filter(QStringLiteral("Подключение к "));
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines) {
        // The address keeps its form; the asterisks may come percent-encoded.
        QVERIFY2(line.contains(QRegularExpression(QStringLiteral(
                     "username=tessarin&password=(\\*\\*\\*|%2A%2A%2A)&boxId=4242"))),
                 qPrintable(line));
        QVERIFY(!line.contains(QStringLiteral("vombrelix")));
    }

    QVERIFY(m_server->waitForMessages(2));
    const QByteArray subscribe = m_server->received().at(1);
    const QRegularExpression shape(QStringLiteral(
        "^SUBSCRIBE\ndestination:/queue/mirpa4242\nid:([A-Za-z0-9+/]{43}=)\nack:auto\n"
        "content-length:0\n\n\\x{0}\n$"));
    const QRegularExpressionMatch match
        = shape.match(QString::fromUtf8(subscribe.constData(), subscribe.size()));
    QVERIFY2(match.hasMatch(), subscribe.constData());
    QCOMPARE(QByteArray::fromBase64(match.captured(1).toLatin1()).size(), 32);

    // Beats every 200 ms, one LF each; a subscription now goes out.
    QVERIFY(waitFor([&] { return m_server->received().contains("\n"); }));
    worker.subscribe(QStringLiteral("/queue/late"), "late-id");
    QVERIFY(waitFor([&] {
        return !m_server->receivedStartingWith("SUBSCRIBE\ndestination:/queue/late").isEmpty();
    }));
    QCOMPARE(m_server->receivedStartingWith("SUBSCRIBE").size(), 2);
    QCOMPARE(m_server->receivedStartingWith("SUBSCRIBE\ndestination:/queue/late").first(),
             rawBytes("SUBSCRIBE\ndestination:/queue/late\nid:late-id\nack:auto\n"
                      "content-length:0\n\n\0\n"));
    QCOMPARE(m_server->connectionCount(), 1);
}

void TestStompWorker::withoutHostNoConnection()
{
    Settings::setStompHost(QString());
    const int before = m_server->connectionCount();
    LogCapture log;
    DocsStompWorker worker;
    worker.setCheckInterval(Waits::checkMs / 10);
    QTimer *check = nullptr;
    for (QTimer *timer : worker.findChildren<QTimer *>()) {
        if (timer->interval() == Waits::checkMs / 10)
            check = timer;
    }
    QVERIFY(check);
    int checks = 0;
    connect(check, &QTimer::timeout, this, [&checks] { ++checks; });
    worker.start();
    // Several checks pass; each one reads the settings again.
    QVERIFY(waitFor([&] { return checks >= 10; }));
    QCOMPARE(log.warnings().size(), 1);
    QVERIFY(log.warnings().first().contains(QLatin1String("transport/stomp_host")));
    QVERIFY(!worker.findChild<QWebSocket *>());

    // A host set later is taken up by the next check; the attempt it starts
    // then has all the time it needs to log in.
    m_server->setScript({Step::expect(connectFrame()), Step::send(connectedFrame({}))});
    QSignalSpy connected(&worker, &StompWorker::stompConnected);
    worker.setCheckInterval(Waits::checkMs);
    whenTrue(
        &worker, [&worker] { return worker.findChild<QWebSocket *>() != nullptr; },
        [&worker] { worker.setCheckInterval(Waits::attemptMs); });
    Settings::setStompHost(QStringLiteral("localhost"));
    QVERIFY(connected.wait(Waits::attemptMs));
    QCOMPARE(m_server->connectionCount(), before + 1);
}

void TestStompWorker::untrustedServerNeverConnects()
{
    m_server->setTlsCase(TestCa::UnknownCa);
    const int before = m_server->connectionCount();
    LogCapture log;
    DocsStompWorker worker;
    worker.setCheckInterval(Waits::checkMs);
    QSignalSpy connected(&worker, &StompWorker::stompConnected);
    worker.start();
    // Every check makes a new attempt; none gets through the handshake.
    QVERIFY(waitFor(
        [&] { return log.warnings().filter(QStringLiteral("Ошибка сокета")).size() >= 2; }));
    QCOMPARE(connected.count(), 0);
    QCOMPARE(m_server->connectionCount(), before);
}

void TestStompWorker::heartBeatsAreNegotiated_data()
{
    QTest::addColumn<QList<FakeMakerServer::Header>>("headers");
    QTest::addColumn<int>("silence");
    QTest::addColumn<int>("beat");

    // After a first CONNECTED of 10000,10000: 144000 ms and a beat every 6666.
    typedef QList<FakeMakerServer::Header> H;
    QTest::newRow("10000,10000") << H{{"heart-beat", "10000,10000"}} << 144000 << 6666;
    QTest::newRow("200000,3000") << H{{"heart-beat", "200000,3000"}} << 240000 << 2000;
    QTest::newRow("0,0 unchanged") << H{{"heart-beat", "0,0"}} << 144000 << 6666;
    QTest::newRow("none unchanged") << H{{"version", "1.2"}} << 144000 << 6666;
    QTest::newRow("three parts unchanged") << H{{"heart-beat", "1,2,3"}} << 144000 << 6666;
    QTest::newRow("x,3000 beat only") << H{{"heart-beat", "x,3000"}} << 144000 << 2000;
    QTest::newRow("300000,x silence only") << H{{"heart-beat", "300000,x"}} << 360000 << 6666;
    QTest::newRow("negative unchanged") << H{{"heart-beat", "-5,-5"}} << 144000 << 6666;
    QTest::newRow("name in another case") << H{{"Heart-Beat", "200000,3000"}} << 144000 << 6666;
    QTest::newRow("first of two") << H{{"heart-beat", "200000,3000"}, {"heart-beat", "1,1"}}
                                  << 240000 << 2000;
    QTest::newRow("no overflow") << H{{"heart-beat", "2147483647,0"}} << 2147483647 << 6666;
    // Two thirds of the offer, but never below 100 ms.
    QTest::newRow("x,1 floor") << H{{"heart-beat", "x,1"}} << 144000 << 100;
    QTest::newRow("x,2 floor") << H{{"heart-beat", "x,2"}} << 144000 << 100;
    QTest::newRow("x,1000") << H{{"heart-beat", "x,1000"}} << 144000 << 666;
}

void TestStompWorker::heartBeatsAreNegotiated()
{
    QFETCH(QList<FakeMakerServer::Header>, headers);
    QFETCH(int, silence);
    QFETCH(int, beat);

    std::unique_ptr<DocsStompWorker> worker
        = startedWorker({Step::expect(connectFrame()),
                         Step::send(connectedFrame({{"heart-beat", "10000,10000"}}))});
    QVERIFY(worker);
    QCOMPARE(worker->silenceTimeout(), 144000);
    QCOMPARE(worker->heartBeatInterval(), 6666);

    QSignalSpy connected(worker.get(), &StompWorker::stompConnected);
    m_server->setScript({Step::send(connectedFrame(headers))});
    // The script runs at the server's next received message: a subscription.
    worker->subscribe(QStringLiteral("/queue/x"), "x");
    QVERIFY(connected.wait(Waits::socketMs));
    QCOMPARE(worker->silenceTimeout(), silence);
    QCOMPARE(worker->heartBeatInterval(), beat);
}

void TestStompWorker::silenceTearsDownAndReconnects()
{
    // We ask for beats every 100 ms and the server offers the same: silence
    // of more than 120 ms counts as a dead link.
    Settings::setStompHeartBeatIncoming(100);
    const int before = m_server->connectionCount();
    std::unique_ptr<DocsStompWorker> worker
        = startedWorker({Step::expect(connectFrame("120000,100")),
                         Step::send(connectedFrame({{"heart-beat", "100,0"}}))});
    QVERIFY(worker);
    QCOMPARE(worker->silenceTimeout(), 120);

    LogCapture log;
    QSignalSpy disconnected(worker.get(), &StompWorker::stompDisconnected);
    m_server->setScript({Step::expect(connectFrame("120000,100"))});
    QVERIFY(waitFor([&] { return m_server->connectionCount() >= before + 2; }));
    QVERIFY(!log.messages().filter(QStringLiteral("Соединение разорвано")).isEmpty());
    QVERIFY(disconnected.count() >= 1);
}

void TestStompWorker::brokenSessionIsStartedAgain_data()
{
    QTest::addColumn<QList<Step>>("script");
    QTest::addColumn<bool>("reachesConnected");

    const Step login = Step::expect(connectFrame());
    const Step connected = Step::send(connectedFrame({}));
    QTest::newRow("ERROR frame") << QList<Step>{login, connected,
                                                Step::send(FakeMakerServer::errorFrame("bad"))}
                                 << true;
    QTest::newRow("server closes") << QList<Step>{login, connected, Step::close()} << true;
    // CONNECTED never comes within a check.
    QTest::newRow("no CONNECTED in time") << QList<Step>{login} << false;
}

void TestStompWorker::brokenSessionIsStartedAgain()
{
    QFETCH(QList<Step>, script);
    QFETCH(bool, reachesConnected);

    m_server->setScript(script);
    const int before = m_server->connectionCount();
    DocsStompWorker worker;
    // A session that logs in gets there at its first attempt, and is broken
    // after; the short check then starts it again.
    worker.setCheckInterval(reachesConnected ? Waits::attemptMs : Waits::checkMs);
    QSignalSpy connected(&worker, &StompWorker::stompConnected);
    QSignalSpy disconnected(&worker, &StompWorker::stompDisconnected);
    worker.start();
    if (reachesConnected) {
        QVERIFY(waitFor([&] { return connected.count() >= 1; }, Waits::attemptMs));
        worker.setCheckInterval(Waits::checkMs);
    }
    QVERIFY(waitFor([&] { return m_server->connectionCount() >= before + 2; }));
    QCOMPARE(connected.count() >= 1, reachesConnected);
    if (reachesConnected)
        QVERIFY(disconnected.count() >= 1);
}

typedef QList<QVariantList> SendCalls;

void TestStompWorker::sendsAreRateLimited_data()
{
    // Each call: seconds from the start, form ("text", "data", "typed"),
    // force, body text.
    QTest::addColumn<int>("interval");
    QTest::addColumn<SendCalls>("calls");
    QTest::addColumn<QStringList>("bodies");
    QTest::addColumn<int>("warnings");

    auto call = [](int at, const char *form, bool force, const char *body) {
        return QVariantList{at, QString::fromLatin1(form), force, QString::fromUtf8(body)};
    };
    QTest::newRow("text 5 s apart, then forced")
        << 10
        << SendCalls{call(0, "text", false, "a"), call(5, "text", false, "b"),
                     call(5, "text", true, "c")}
        << QStringList{"a", "c"} << 1;
    QTest::newRow("text 10 s apart")
        << 10 << SendCalls{call(0, "text", false, "a"), call(10, "text", false, "b")}
        << QStringList{"a", "b"} << 0;
    QTest::newRow("interval 0") << 0
                                << SendCalls{call(0, "text", false, "a"),
                                             call(0, "data", false, "b"),
                                             call(0, "typed", false, "c")}
                                << QStringList{"a", "{\"v\":\"b\"}", "{\"v\":\"c\"}"} << 0;
    // Each refused call of the variant form moves the last send too.
    QTest::newRow("data every 5 s")
        << 10
        << SendCalls{call(0, "data", false, "a"), call(5, "data", false, "b"),
                     call(10, "data", false, "c"), call(15, "data", false, "d")}
        << QStringList{"{\"v\":\"a\"}"} << 3;
    QTest::newRow("data forced") << 10
                                 << SendCalls{call(0, "data", false, "a"),
                                              call(1, "data", true, "b")}
                                 << QStringList{"{\"v\":\"a\"}", "{\"v\":\"b\"}"} << 0;
    QTest::newRow("typed 5 s apart")
        << 10
        << SendCalls{call(0, "typed", false, "a"), call(5, "typed", false, "b"),
                     call(5, "typed", true, "c")}
        << QStringList{"{\"v\":\"a\"}", "{\"v\":\"c\"}"} << 1;
}

void TestStompWorker::sendsAreRateLimited()
{
    QFETCH(int, interval);
    QFETCH(SendCalls, calls);
    QFETCH(QStringList, bodies);
    QFETCH(int, warnings);

    Settings::setStompInterqueryInterval(quint32(interval));
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1000);
    QDateTime clock = start;
    StompWorker::setClock([&clock] { return clock; });

    std::unique_ptr<DocsStompWorker> worker
        = startedWorker({Step::expect(connectFrame()), Step::send(connectedFrame({}))});
    QVERIFY(worker);
    LogCapture log;
    for (const QVariantList &c : calls) {
        clock = start.addSecs(c.at(0).toInt());
        const QString form = c.at(1).toString();
        const bool force = c.at(2).toBool();
        const QString body = c.at(3).toString();
        if (form == QLatin1String("text"))
            worker->sendMessage(QStringLiteral("/queue/out"), body, force);
        else if (form == QLatin1String("data"))
            worker->sendMessage(QStringLiteral("/queue/out"), data(body), force);
        else
            worker->sendMessage(QStringLiteral("/queue/out"), QStringLiteral("doc"), data(body),
                                force);
    }
    // A forced marker: everything before it has arrived when it has.
    worker->sendMessage(QStringLiteral("/queue/end"), QStringLiteral("end"), true);
    QVERIFY(waitFor([&] {
        return !m_server
                    ->receivedStartingWith("SEND\ncontent-encoding:UTF-8\n"
                                           "destination:/queue/end")
                    .isEmpty();
    }));
    QStringList got;
    const QList<QByteArray> sends = m_server->receivedStartingWith("SEND\n");
    for (const QByteArray &send : sends) {
        if (!send.contains("destination:/queue/out"))
            continue;
        const int body = send.indexOf("\n\n") + 2;
        got.append(QString::fromUtf8(send.mid(body, send.size() - body - 2)));
    }
    QCOMPARE(got, bodies);
    QCOMPARE(log.warnings().filter(QStringLiteral("\"Слишком частые запросы по STOMP.\"")).size(),
             warnings);
    QCOMPARE(log.warnings().size(), warnings);

    // The frames of the forms, byte for byte; a forced one asks for a
    // receipt, numbered in the order of the forced sends.
    int forced = 0;
    for (const QVariantList &c : calls)
        forced += c.at(2).toBool() ? 1 : 0;
    int receipts = 0;
    for (const QByteArray &send : sends) {
        const QByteArray receipt = send.contains("\nreceipt:")
            ? "receipt:" + QByteArray::number(++receipts) + '\n'
            : QByteArray();
        if (send.startsWith("SEND\nmsgType"))
            QCOMPARE(send,
                     rawBytes("SEND\nmsgType:doc\ncontent-encoding:UTF-8\n"
                              "destination:/queue/out\ncontent-length:9\n")
                         + receipt + "\n{\"v\":\"" + send.mid(send.size() - 5));
    }
    QCOMPARE(receipts, forced + 1);
    QVERIFY(sends.contains(rawBytes("SEND\ncontent-encoding:UTF-8\ndestination:/queue/end\n"
                                    "content-length:3\nreceipt:")
                           + QByteArray::number(forced + 1) + rawBytes("\n\nend\0\n")));
}

void TestStompWorker::sendsWithoutASessionWaitForTheNext_data()
{
    QTest::addColumn<QString>("how");
    // Logged in, then the link is cut as a broken network cuts it.
    QTest::newRow("link cut") << QStringLiteral("cut");
    // Logged in, then the server ends the session with an ERROR frame.
    QTest::newRow("ERROR frame") << QStringLiteral("error");
    // The socket is open, CONNECTED has not come yet.
    QTest::newRow("before CONNECTED") << QStringLiteral("login");
}

// A long run reads what the server received as it goes: a message that came
// just before the link was cut is still given out after the worker
// connected again, once.
void TestStompWorker::messageBeforeACutIsTakenAfterIt()
{
    const QList<Step> login{Step::expect(connectFrame()), Step::send(connectedFrame({}))};
    std::unique_ptr<DocsStompWorker> worker = startedWorker(login);
    QVERIFY(worker);
    m_server->takeReceived();
    worker->sendMessage(QStringLiteral("/app/egais_command_reply"), QStringLiteral("a"), true);
    const QByteArray reply
        = rawBytes("SEND\ncontent-encoding:UTF-8\ndestination:/app/egais_command_reply\n"
                   "content-length:1\nreceipt:1\n\na\0\n");
    QVERIFY(waitFor([&] { return m_server->received().contains(reply); }));
    // Receipted: it is not sent again in the next session.
    QVERIFY(waitFor([&] { return worker->keptCount() == 0; }));

    QSignalSpy connected(worker.get(), &StompWorker::stompConnected);
    m_server->setScript(login);
    QVERIFY(m_server->dropConnection());
    QVERIFY(connected.wait(Waits::attemptMs));
    QVERIFY(waitFor([&] { return !m_server->receivedStartingWith("SUBSCRIBE\n").isEmpty(); }));

    const QList<QByteArray> taken = m_server->takeReceived();
    QVERIFY2(!taken.isEmpty() && taken.first() == reply,
             qPrintable(QString::fromUtf8(taken.join("|"))));
    QCOMPARE(taken.count(reply), 1);
    QVERIFY(taken.last().startsWith("SUBSCRIBE\n"));
    QVERIFY(m_server->received().isEmpty());
    QVERIFY(m_server->takeReceived().isEmpty());
}

// What is handed to the worker while it has no session: the forced sends (a
// command's reply, a document's state) go out, in order, first thing in the
// next session; an unforced one and a subscription are dropped, each with a
// line in the log.
void TestStompWorker::sendsWithoutASessionWaitForTheNext()
{
    QFETCH(QString, how);
    // The limit would refuse the unforced send for its own reason.
    Settings::setStompInterqueryInterval(0);
    const QList<Step> login{Step::expect(connectFrame()), Step::send(connectedFrame({}))};
    std::unique_ptr<DocsStompWorker> worker;
    if (how == QLatin1String("login")) {
        m_server->setScript({Step::expect(connectFrame())});
        worker.reset(new DocsStompWorker);
        worker->setCheckInterval(Waits::attemptMs);
        m_server->takeReceived();
        worker->start();
        QVERIFY(m_server->waitForMessages(1, Waits::socketMs));
    } else {
        worker = startedWorker(login);
        QVERIFY(worker);
        // The next connection logs in again.
        m_server->setScript(login);
        QSignalSpy disconnected(worker.get(), &StompWorker::stompDisconnected);
        // The session's length is the check's: no new connection meanwhile.
        worker->setCheckInterval(Waits::attemptMs);
        if (how == QLatin1String("cut"))
            QVERIFY(m_server->dropConnection());
        else
            QVERIFY(m_server->push(FakeMakerServer::errorFrame("bad")));
        QVERIFY(disconnected.wait(Waits::socketMs));
        m_server->takeReceived();
    }
    QVERIFY(!worker->isSessionEstablished());

    LogCapture log;
    worker->sendMessage(QStringLiteral("/app/egais_command_reply"), QStringLiteral("a"), true);
    worker->sendMessage(QStringLiteral("/app/egais_update_doc_status"), data("b"), true);
    worker->sendMessage(QStringLiteral("/app/egais_update_act_status"), QStringLiteral("doc"),
                        data("c"), true);
    worker->sendMessage(QStringLiteral("/app/egais_create_bill"), QStringLiteral("d"), false);
    worker->subscribe(QStringLiteral("/queue/extra"), "extra-id");

    QSignalSpy connected(worker.get(), &StompWorker::stompConnected);
    if (how == QLatin1String("login"))
        QVERIFY(m_server->push(connectedFrame({})));
    else
        worker->setCheckInterval(Waits::checkMs);
    QVERIFY(connected.wait(Waits::attemptMs));
    QVERIFY(waitFor([&] { return !m_server->receivedStartingWith("SUBSCRIBE\n").isEmpty(); }));

    // The login and the DISCONNECT that closes what an ERROR frame left open
    // aside (a fake server's new connection may not catch the first).
    QList<QByteArray> session;
    for (const QByteArray &message : m_server->received()) {
        if (!message.startsWith("DISCONNECT\n") && !message.startsWith("CONNECT\n"))
            session.append(message);
    }
    QVERIFY2(session.size() == 4, qPrintable(QString::fromUtf8(m_server->received().join("|"))));
    // Each asks for a receipt of its own.
    QCOMPARE(session.at(0),
             rawBytes("SEND\ncontent-encoding:UTF-8\ndestination:/app/egais_command_reply\n"
                      "content-length:1\nreceipt:1\n\na\0\n"));
    QCOMPARE(session.at(1),
             rawBytes("SEND\ncontent-encoding:UTF-8\ndestination:/app/egais_update_doc_status\n"
                      "content-length:9\nreceipt:2\n\n{\"v\":\"b\"}\0\n"));
    QCOMPARE(session.at(2),
             rawBytes("SEND\nmsgType:doc\ncontent-encoding:UTF-8\n"
                      "destination:/app/egais_update_act_status\ncontent-length:9\nreceipt:3\n\n"
                      "{\"v\":\"c\"}\0\n"));
    QVERIFY(session.at(3).startsWith("SUBSCRIBE\ndestination:/queue/mirpa4242\n"));

    const QStringList warnings = log.warnings();
    QCOMPARE(warnings.filter(QStringLiteral("/app/egais_create_bill")).size(), 1);
    QCOMPARE(warnings.filter(QStringLiteral("/queue/extra")).size(), 1);
    QVERIFY(m_server
                ->receivedStartingWith("SEND\ncontent-encoding:UTF-8\n"
                                       "destination:/app/egais_create_bill")
                .isEmpty());
}

void TestStompWorker::forcedSendsAreKeptUntilTheirReceipt_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("sentAgain");

    // The server's RECEIPT came before the link went.
    QTest::newRow("receipted, then cut") << QStringLiteral("receipted") << false;
    // The link went before any RECEIPT, as a link that dies silently does.
    QTest::newRow("no receipt, then cut") << QStringLiteral("cut") << true;
    // The server refused it by name: it would end every session again.
    QTest::newRow("ERROR naming its receipt") << QStringLiteral("error") << false;
}

// A forced send (a command's reply, a document's state) written into a
// session is kept until the server's RECEIPT names it, and goes again first
// thing in the next session when none came; an unforced one asks for no
// receipt and is never sent again.
void TestStompWorker::forcedSendsAreKeptUntilTheirReceipt()
{
    QFETCH(QString, end);
    QFETCH(bool, sentAgain);
    Settings::setStompInterqueryInterval(0);
    const QList<Step> login{Step::expect(connectFrame()), Step::send(connectedFrame({}))};
    m_server->setAnswersReceipts(end == QLatin1String("receipted"));
    std::unique_ptr<DocsStompWorker> worker = startedWorker(login);
    QVERIFY(worker);
    worker->setCheckInterval(Waits::attemptMs);
    LogCapture log;
    QSignalSpy disconnected(worker.get(), &StompWorker::stompDisconnected);

    worker->sendMessage(QStringLiteral("/app/egais_command_reply"), QStringLiteral("a"), true);
    worker->sendMessage(QStringLiteral("/app/egais_create_bill"), QStringLiteral("b"), false);
    const QByteArray reply
        = rawBytes("SEND\ncontent-encoding:UTF-8\ndestination:/app/egais_command_reply\n"
                   "content-length:1\nreceipt:1\n\na\0\n");
    const QByteArray bill
        = rawBytes("SEND\ncontent-encoding:UTF-8\ndestination:/app/egais_create_bill\n"
                   "content-length:1\n\nb\0\n");
    QVERIFY(waitFor([&] { return m_server->received().contains(bill); }));
    QVERIFY(m_server->received().contains(reply));
    // The next connection logs in again.
    m_server->setScript(login);
    if (end == QLatin1String("error")) {
        QVERIFY(m_server->push(FakeMakerServer::message(FakeMakerServer::frame(
            "ERROR", {{"receipt-id", "1"}, {"message", "bad destination"}}, "bad"))));
    } else {
        if (end == QLatin1String("receipted"))
            QVERIFY(waitFor([&] { return worker->keptCount() == 0; }));
        QCOMPARE(worker->keptCount(), sentAgain ? 1 : 0);
        QVERIFY(m_server->dropConnection());
    }
    QVERIFY(disconnected.wait(Waits::socketMs));
    QCOMPARE(worker->keptCount(), sentAgain ? 1 : 0);
    QCOMPARE(log.warnings().filter(QStringLiteral("отклонено сервером")).size(),
             end == QLatin1String("error") ? 1 : 0);

    m_server->setAnswersReceipts(true);
    m_server->takeReceived();
    QSignalSpy connected(worker.get(), &StompWorker::stompConnected);
    worker->setCheckInterval(Waits::checkMs);
    QVERIFY(connected.wait(Waits::attemptMs));
    QVERIFY(waitFor([&] { return !m_server->receivedStartingWith("SUBSCRIBE\n").isEmpty(); }));
    QList<QByteArray> session;
    for (const QByteArray &message : m_server->received()) {
        if (!message.startsWith("DISCONNECT\n") && !message.startsWith("CONNECT\n"))
            session.append(message);
    }
    QCOMPARE(session.size(), sentAgain ? 2 : 1);
    if (sentAgain)
        QCOMPARE(session.first(), reply);
    QVERIFY(session.last().startsWith("SUBSCRIBE\n"));
    QVERIFY(waitFor([&] { return worker->keptCount() == 0; }));
}

// The server's RECEIPT lets go of the kept send it names, wherever that is
// among the kept ones, and of no other; an id written otherwise than the
// worker wrote it (a leading zero or sign, a number past the largest, which
// wraps to it) names none: the send it would name is the one written again
// in the next session.
void TestStompWorker::receiptLetsGoOfTheSendItNamesOnly()
{
    Settings::setStompInterqueryInterval(0);
    const QList<Step> login{Step::expect(connectFrame()), Step::send(connectedFrame({}))};
    m_server->setAnswersReceipts(false);
    std::unique_ptr<DocsStompWorker> worker = startedWorker(login);
    QVERIFY(worker);
    worker->setCheckInterval(Waits::attemptMs);
    const int sends = 7;
    const QString destination = QStringLiteral("/app/egais_command_reply");
    for (int n = 1; n <= sends; ++n)
        worker->sendMessage(destination, QStringLiteral("s%1").arg(n), true);
    QVERIFY(waitFor([&] { return m_server->receivedStartingWith("SEND\n").size() == sends; }));
    QCOMPARE(worker->keptCount(), sends);
    const auto receipt = [&](const QByteArray &id) {
        return m_server->push(
            FakeMakerServer::message(FakeMakerServer::frame("RECEIPT", {{"receipt-id", id}}, "")));
    };
    // Ids that would name the fourth send if read loosely, then the others'
    // own receipts out of order; the fourth stays kept.
    for (const QByteArray &odd : {QByteArray("04"), QByteArray("+4"), QByteArray("0"),
                                  QByteArray("-4"), QByteArray("x"), QByteArray(""),
                                  QByteArray("18446744073709551620")})
        QVERIFY(receipt(odd));
    for (const QByteArray &own : {QByteArray("1"), QByteArray("7"), QByteArray("5"),
                                  QByteArray("3"), QByteArray("6"), QByteArray("2"),
                                  QByteArray("3")})
        QVERIFY(receipt(own));
    QVERIFY2(waitFor([&] { return worker->keptCount() <= 1; }),
             qPrintable(QStringLiteral("%1 kept").arg(worker->keptCount())));

    // The next session writes again what is kept: the fourth send alone.
    m_server->setScript(login);
    m_server->setAnswersReceipts(true);
    QSignalSpy disconnected(worker.get(), &StompWorker::stompDisconnected);
    QVERIFY(m_server->dropConnection());
    QVERIFY(disconnected.wait(Waits::socketMs));
    m_server->takeReceived();
    QSignalSpy connected(worker.get(), &StompWorker::stompConnected);
    worker->setCheckInterval(Waits::checkMs);
    QVERIFY(connected.wait(Waits::attemptMs));
    QVERIFY(waitFor([&] { return !m_server->receivedStartingWith("SUBSCRIBE\n").isEmpty(); }));
    const QList<QByteArray> again = m_server->receivedStartingWith("SEND\n");
    QCOMPARE(again.size(), 1);
    QVERIFY2(again.first().contains("\n\ns4"), again.first().constData());
    QVERIFY(waitFor([&] { return worker->keptCount() == 0; }));
}

// A server that never answers a forced send's receipt (it refuses it
// without naming it, or answers no receipts) gets it once a session, in
// MaxWritesWithoutReceipt sessions; then the log names it, and later
// sessions go without it.
void TestStompWorker::sendNeverReceiptedIsLetGo()
{
    const QList<Step> login{Step::expect(connectFrame()), Step::send(connectedFrame({}))};
    m_server->setAnswersReceipts(false);
    m_server->keepHistory();
    std::unique_ptr<DocsStompWorker> worker = startedWorker(login);
    QVERIFY(worker);
    LogCapture log;
    worker->sendMessage(QStringLiteral("/app/egais_command_reply"), QStringLiteral("x"), true);
    const auto writes = [&] {
        int count = 0;
        for (const QByteArray &message : m_server->history())
            count += message.contains("destination:/app/egais_command_reply\n") ? 1 : 0;
        return count;
    };
    QVERIFY(waitFor([&] { return writes() == 1; }));
    for (int session = 2; session <= StompWorker::MaxWritesWithoutReceipt + 1; ++session) {
        QSignalSpy connected(worker.get(), &StompWorker::stompConnected);
        m_server->setScript(login);
        QVERIFY(m_server->dropConnection());
        QVERIFY(connected.wait(Waits::attemptMs));
        QVERIFY(waitFor([&] { return !m_server->receivedStartingWith("SUBSCRIBE\n").isEmpty(); }));
    }
    QCOMPARE(writes(), StompWorker::MaxWritesWithoutReceipt);
    QCOMPARE(worker->keptCount(), 0);
    const QStringList letGo = log.warnings().filter(QStringLiteral("/app/egais_command_reply"));
    QCOMPARE(letGo.size(), 1);
    QVERIFY2(letGo.first().contains(QStringLiteral("не подтверждено")), qPrintable(letGo.first()));
}

void TestStompWorker::aResetAmidTheKeptSendsEndsTheSession_data()
{
    QTest::addColumn<int>("writtenBeforeReset");
    // Five sends wait for the session; the link is reset once this many of
    // them were written, so the write of the next one meets the reset.
    QTest::newRow("at the first kept send") << 0;
    QTest::newRow("at a middle one") << 2;
    QTest::newRow("at the last one") << 4;
    QTest::newRow("at the subscription after them") << 5;
}

// The sends kept for the next session go out in one run right after
// CONNECTED. A link reset meanwhile (a mobile or Wi-Fi link that flaps)
// makes a write fail inside itself, and the socket reports its end from
// there: the session ends, the worker goes on, it never reports the session
// as made, and what the server did not receipt stays kept for the next one.
void TestStompWorker::aResetAmidTheKeptSendsEndsTheSession()
{
    QFETCH(int, writtenBeforeReset);
    const int keptSends = 5;
    Settings::setStompInterqueryInterval(0);
    SilentRelay relay(m_server->port());
    QVERIFY(relay.start());
    Settings::setStompPort(relay.port());
    m_server->setScript({Step::expect(connectFrame())});
    m_server->takeReceived();
    DocsStompWorker worker;
    worker.setCheckInterval(Waits::attemptMs);
    worker.start();
    QVERIFY(m_server->waitForMessages(1, Waits::socketMs));
    auto *client = worker.findChild<QStompClient *>();
    QVERIFY(client);

    const QString destination = QStringLiteral("/app/egais_command_reply");
    const auto body = [](int n) { return QStringLiteral("{\"uid\":%1}").arg(n); };
    for (int n = 0; n < keptSends; ++n)
        worker.sendMessage(destination, body(n), true);
    QCOMPARE(worker.keptCount(), keptSends);

    // Each frame the client writes from now on: the kept sends, then the
    // subscription.
    int written = 0;
    int resets = 0;
    connect(client, &QStompClient::bytesSended, this, [&](int) {
        if (++written == writtenBeforeReset)
            resets += relay.resetClients();
    });
    QSignalSpy connected(&worker, &StompWorker::stompConnected);
    QSignalSpy disconnected(&worker, &StompWorker::stompDisconnected);
    // The client reads CONNECTED with the reset, for the first row, already
    // behind it.
    QCOMPARE(relay.holdToClient(), 1);
    QVERIFY(m_server->push(connectedFrame({})));
    QVERIFY(waitFor([&] { return relay.heldToClient() > 0; }));
    QCOMPARE(relay.releaseToClient(writtenBeforeReset == 0), 1);
    QVERIFY(disconnected.wait(Waits::socketMs));
    QCOMPARE(resets, writtenBeforeReset == 0 ? 0 : 1);
    QCOMPARE(connected.count(), 0);
    QVERIFY(!worker.isSessionEstablished());
    QCOMPARE(worker.keptCount(), keptSends);

    // The next session has them all, in order, before its subscription.
    m_server->setScript({Step::expect(connectFrame()), Step::send(connectedFrame({}))});
    worker.setCheckInterval(Waits::checkMs);
    QVERIFY(connected.wait(Waits::attemptMs));
    QVERIFY(waitFor([&] { return !m_server->receivedStartingWith("SUBSCRIBE\n").isEmpty(); }));
    QList<QByteArray> session;
    for (const QByteArray &message : m_server->received()) {
        if (!message.startsWith("CONNECT\n"))
            session.append(message);
    }
    QVERIFY2(session.size() == keptSends + 1,
             qPrintable(QString::fromUtf8(m_server->received().join("|"))));
    for (int n = 0; n < keptSends; ++n) {
        QVERIFY2(session.at(n).startsWith("SEND\n") && session.at(n).contains(body(n).toUtf8())
                     && session.at(n).contains("\nreceipt:" + QByteArray::number(n + 1) + "\n"),
                 session.at(n).constData());
    }
    QVERIFY(session.last().startsWith("SUBSCRIBE\n"));
    QVERIFY(waitFor([&] { return worker.keptCount() == 0; }));
    QVERIFY(worker.isSessionEstablished());
}

void TestStompWorker::anErrorWithoutReceiptRefusesTheFirstUnreceiptedSend_data()
{
    // What the session sees, in order: "F:x" a forced send the server
    // receipts, "f:x" a forced send it does not, "u:x" an unforced send
    // (never receipted), "m" a MESSAGE from the server, "cut" the link cut
    // and a new session, which writes the kept sends before its
    // subscription. The ERROR follows, naming no receipt.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QStringList>("sentAgain");

    QTest::newRow("after a message") << QStringList{"m", "f:a"} << "a" << QStringList{};
    QTest::newRow("the first of two") << QStringList{"m", "f:a", "f:b"} << "a" << QStringList{"b"};
    QTest::newRow("after a receipted one") << QStringList{"F:a", "f:b"} << "b" << QStringList{};
    QTest::newRow("kept ones at the session's start")
        << QStringList{"f:a", "f:b", "cut"} << "a" << QStringList{"b"};
    // The server has not shown that it took the unforced send, nor the
    // subscription before any message came: either may be what it refused.
    QTest::newRow("after an unforced one")
        << QStringList{"m", "u:a", "f:b"} << QString() << QStringList{"b"};
    QTest::newRow("after the subscription") << QStringList{"f:a"} << QString() << QStringList{"a"};
}

// A server that refuses a send with an ERROR naming no receipt (RabbitMQ's
// "Unknown destination") has taken, in order, everything before it: the
// first send of the session it has not yet been seen to take is the one
// refused, when that is a kept one. It is let go at once instead of ending
// each of the next sessions the same way.
void TestStompWorker::anErrorWithoutReceiptRefusesTheFirstUnreceiptedSend()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, refused);
    QFETCH(QStringList, sentAgain);
    Settings::setStompInterqueryInterval(0);
    const QList<Step> login{Step::expect(connectFrame()), Step::send(connectedFrame({}))};
    std::unique_ptr<DocsStompWorker> worker = startedWorker(login);
    QVERIFY(worker);
    worker->setCheckInterval(Waits::attemptMs);
    QSignalSpy messages(worker.get(),
                        QOverload<const QString &>::of(&StompWorker::messageRecieved));
    LogCapture log;
    const QString destination = QStringLiteral("/app/egais_command_reply");
    const auto received = [&](const QString &body) {
        const QByteArray end = "\n\n" + body.toUtf8() + rawBytes("\0\n");
        for (const QByteArray &message : m_server->received()) {
            if (message.startsWith("SEND\n") && message.endsWith(end))
                return true;
        }
        return false;
    };
    for (const QString &step : steps) {
        if (step == QLatin1String("m")) {
            QVERIFY(m_server->push(FakeMakerServer::message(FakeMakerServer::frame(
                "MESSAGE", {{"subscription", "sub-1"}, {"message-id", "1"}}, "{}"))));
            QVERIFY(messages.wait(Waits::socketMs));
            continue;
        }
        if (step == QLatin1String("cut")) {
            m_server->setAnswersReceipts(false);
            QSignalSpy connected(worker.get(), &StompWorker::stompConnected);
            m_server->setScript(login);
            QVERIFY(m_server->dropConnection());
            worker->setCheckInterval(Waits::checkMs);
            QVERIFY(connected.wait(Waits::attemptMs));
            worker->setCheckInterval(Waits::attemptMs);
            QVERIFY(
                waitFor([&] { return !m_server->receivedStartingWith("SUBSCRIBE\n").isEmpty(); }));
            continue;
        }
        const QString kind = step.section(QLatin1Char(':'), 0, 0);
        const QString body = step.section(QLatin1Char(':'), 1);
        m_server->setAnswersReceipts(kind == QLatin1String("F"));
        const int kept = worker->keptCount();
        worker->sendMessage(destination, body, kind != QLatin1String("u"));
        QVERIFY(waitFor([&] { return received(body); }));
        if (kind == QLatin1String("F"))
            QVERIFY(waitFor([&] { return worker->keptCount() == kept; }));
    }
    QSignalSpy disconnected(worker.get(), &StompWorker::stompDisconnected);
    QSignalSpy connected(worker.get(), &StompWorker::stompConnected);
    m_server->setScript(login);
    QVERIFY(m_server->push(FakeMakerServer::errorFrame("Unknown destination")));
    QVERIFY(disconnected.wait(Waits::socketMs));
    // The server keeps the link; the next check ends the session, and the
    // refused send is told then (the server answers no receipt till later).
    worker->setCheckInterval(Waits::checkMs);
    QVERIFY(disconnected.count() >= 2 || disconnected.wait(Waits::attemptMs));
    const QStringList refusals = log.warnings().filter(QStringLiteral("отклонено сервером"));
    QCOMPARE(refusals.size(), refused.isEmpty() ? 0 : 1);
    if (!refused.isEmpty()) {
        QVERIFY2(refusals.first().contains(QStringLiteral(": %1 ").arg(refused)),
                 qPrintable(refusals.first()));
    }
    QCOMPARE(worker->keptCount(), sentAgain.size());

    // The next session has what is still kept, and nothing else.
    m_server->setAnswersReceipts(true);
    QVERIFY(connected.count() >= 1 || connected.wait(Waits::attemptMs));
    QVERIFY(waitFor([&] { return !m_server->receivedStartingWith("SUBSCRIBE\n").isEmpty(); }));
    QStringList bodies;
    for (const QByteArray &message : m_server->receivedStartingWith("SEND\n")) {
        const int start = message.indexOf("\n\n") + 2;
        bodies << QString::fromUtf8(message.mid(start, message.size() - start - 2));
    }
    QCOMPARE(bodies, sentAgain);
    QVERIFY(waitFor([&] { return worker->keptCount() == 0; }));
}

// The most sends a long outage leaves kept all go at the session's start,
// its subscription after them, and the server refuses the first of them
// without naming it: that one is let go with that ERROR, as after a shorter
// outage, and the others wait for the next session.
void TestStompWorker::anErrorAfterTheLargestBurstRefusesItsFirstSend()
{
    // The most the worker keeps.
    const int keptSends = 10000;
    Settings::setStompInterqueryInterval(0);
    m_server->setScript({Step::expect(connectFrame())});
    m_server->takeReceived();
    DocsStompWorker worker;
    worker.setCheckInterval(Waits::attemptMs);
    worker.start();
    QVERIFY(m_server->waitForMessages(1, Waits::socketMs));
    m_server->setAnswersReceipts(false);
    const QString destination = QStringLiteral("/app/egais_command_reply");
    for (int n = 0; n < keptSends; ++n)
        worker.sendMessage(destination, QStringLiteral("{\"uid\":%1}").arg(n), true);
    QCOMPARE(worker.keptCount(), keptSends);

    QSignalSpy connected(&worker, &StompWorker::stompConnected);
    QVERIFY(m_server->push(connectedFrame({})));
    QVERIFY(connected.wait(Waits::attemptMs));
    QVERIFY(waitFor([&] { return !m_server->receivedStartingWith("SUBSCRIBE\n").isEmpty(); }));
    QCOMPARE(m_server->receivedStartingWith("SEND\n").size(), keptSends);

    LogCapture log;
    QSignalSpy disconnected(&worker, &StompWorker::stompDisconnected);
    QVERIFY(m_server->push(FakeMakerServer::errorFrame("Unknown destination")));
    QVERIFY(disconnected.wait(Waits::socketMs));
    // The next check ends the session, which tells the refused one.
    worker.setCheckInterval(Waits::checkMs);
    QVERIFY(disconnected.wait(Waits::attemptMs));
    const QStringList refusals = log.warnings().filter(QStringLiteral("отклонено сервером"));
    QVERIFY2(refusals.size() == 1, qPrintable(refusals.join(QLatin1Char('\n'))));
    QVERIFY2(refusals.first().contains(QStringLiteral(": {\"uid\":0} ")),
             qPrintable(refusals.first()));
    QCOMPARE(worker.keptCount(), keptSends - 1);
}

// A reply made right in the handler of its command (connected directly, as
// a handler in the worker's thread is) meets a link reset under it: the
// session ends from inside that write while the command's signals are still
// going out; the worker goes on, and the reply waits for the next session.
void TestStompWorker::aResetUnderAReplyMadeAsTheCommandArrivesEndsTheSession()
{
    Settings::setStompInterqueryInterval(0);
    SilentRelay relay(m_server->port());
    QVERIFY(relay.start());
    Settings::setStompPort(relay.port());
    const QList<Step> login{Step::expect(connectFrame()), Step::send(connectedFrame({}))};
    std::unique_ptr<DocsStompWorker> worker = startedWorker(login);
    QVERIFY(worker);
    worker->setCheckInterval(Waits::attemptMs);
    const QString destination = QStringLiteral("/app/egais_command_reply");
    int resets = 0;
    QStringList later;
    connect(
        worker.get(), QOverload<const QString &>::of(&StompWorker::messageRecieved), this,
        [&](const QString &body) {
            resets += relay.resetClients();
            worker->sendMessage(destination, body, true);
            worker->sendMessage(destination, body + QStringLiteral(" again"), true);
        },
        Qt::DirectConnection);
    connect(
        worker.get(),
        QOverload<const QString &, const QVariantMap &, const QString &>::of(
            &StompWorker::messageRecieved),
        this, [&](const QString &, const QVariantMap &, const QString &body) { later << body; },
        Qt::DirectConnection);
    QSignalSpy disconnected(worker.get(), &StompWorker::stompDisconnected);
    QVERIFY(m_server->push(FakeMakerServer::message(FakeMakerServer::frame(
        "MESSAGE", {{"subscription", "sub-1"}, {"message-id", "1"}}, "{\"uid\":5}"))));
    QVERIFY(disconnected.wait(Waits::socketMs));
    QCOMPARE(resets, 1);
    QCOMPARE(later, QStringList{QStringLiteral("{\"uid\":5}")});
    QVERIFY(!worker->isSessionEstablished());
    QCOMPARE(worker->keptCount(), 2);

    // The next session has both, in order.
    m_server->takeReceived();
    QSignalSpy connected(worker.get(), &StompWorker::stompConnected);
    m_server->setScript(login);
    worker->setCheckInterval(Waits::checkMs);
    QVERIFY(connected.wait(Waits::attemptMs));
    QVERIFY(waitFor([&] { return worker->keptCount() == 0; }));
    const QList<QByteArray> sends = m_server->receivedStartingWith("SEND\n");
    QCOMPARE(sends.size(), 2);
    QVERIFY(sends.at(0).contains(rawBytes("\n\n{\"uid\":5}\0")));
    QVERIFY(sends.at(1).contains("{\"uid\":5} again"));
}

// A forced send still waiting for a session when the worker stops is not
// lost without a word: the log names it with its body.
void TestStompWorker::keptSendsTheStopFindsAreLogged()
{
    m_server->setScript({Step::expect(connectFrame())});
    DocsStompWorker worker;
    worker.setCheckInterval(Waits::attemptMs);
    m_server->takeReceived();
    worker.start();
    QVERIFY(m_server->waitForMessages(1, Waits::socketMs));
    LogCapture log;
    worker.sendMessage(QStringLiteral("/app/egais_command_reply"), QStringLiteral("{\"uid\":77}"),
                       true);
    worker.stop();
    const QStringList lost = log.warnings().filter(QStringLiteral("/app/egais_command_reply"));
    QCOMPARE(lost.size(), 1);
    QVERIFY2(lost.first().contains(QStringLiteral("{\"uid\":77}")), qPrintable(lost.first()));
    QCOMPARE(m_server->receivedStartingWith("SEND\n").size(), 0);
}

void TestStompWorker::keptSendsAreBoundedByTheirSize_data()
{
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QList<int>>("dropped");

    // Each held in an eighth of the bound and a little more (two bytes a
    // character): seven fit.
    const int eighth = int(StompWorker::MaxKeptBytes / 16);
    QTest::newRow("ten of an eighth") << QVector<int>(10, eighth).toList() << QList<int>{0, 1, 2};
    // Alone past the bound: kept, it would push out everything before it and
    // then itself.
    const int past = int(StompWorker::MaxKeptBytes / 2) + 1;
    QTest::newRow("one past the bound among small ones")
        << QList<int>{100, eighth, past, 100} << QList<int>{2};
    QTest::newRow("one past the bound first") << QList<int>{past, 100} << QList<int>{0};
}

// Sends kept while the link is down hold at most MaxKeptBytes of text: past
// it the oldest go first; one that alone is larger goes alone, and what was
// kept before it stays. Each one dropped, or left at the stop, is logged by
// its destination, its length and the start of its body, never whole: a
// document's act may run to megabytes.
void TestStompWorker::keptSendsAreBoundedByTheirSize()
{
    QFETCH(QList<int>, lengths);
    QFETCH(QList<int>, dropped);
    m_server->setScript({Step::expect(connectFrame())});
    DocsStompWorker worker;
    worker.setCheckInterval(Waits::attemptMs);
    m_server->takeReceived();
    worker.start();
    QVERIFY(m_server->waitForMessages(1, Waits::socketMs));
    LogCapture log;
    const QString destination = QStringLiteral("/app/egais_update_act_status");
    const auto body = [&lengths](int n) {
        const QString head = QStringLiteral("{\"n\":%1,\"act\":\"").arg(n);
        return head + QString(lengths.at(n) - head.size() - 2, QLatin1Char('x'))
            + QStringLiteral("\"}");
    };
    // The sends the log names, in its order.
    const auto numbers = [&] {
        QList<int> found;
        QRegularExpression number(QStringLiteral("\\{\"n\":(\\d+),"));
        for (const QString &line : log.warnings().filter(destination)) {
            const int n = number.match(line).captured(1).toInt();
            if (line.size() > 1000 || !line.contains(QString::number(lengths.value(n))))
                return QList<int>{-1};
            found << n;
        }
        return found;
    };
    for (int n = 0; n < lengths.size(); ++n)
        worker.sendMessage(destination, body(n), true);
    QCOMPARE(numbers(), dropped);
    worker.stop();
    // The stop finds the others kept, in the order they were sent.
    QList<int> all = dropped;
    for (int n = 0; n < lengths.size(); ++n) {
        if (!dropped.contains(n))
            all << n;
    }
    QCOMPARE(numbers(), all);
    QCOMPARE(m_server->receivedStartingWith("SEND\n").size(), 0);
}

void TestStompWorker::messagesBecomeThreeSignals()
{
    const QByteArray body = QStringLiteral("{\"text\":\"Привет\"}").toUtf8();
    const QByteArray message = FakeMakerServer::message(FakeMakerServer::frame(
        "MESSAGE",
        {{"subscription", "sub-1"}, {"message-id", "7"}, {"dup", "first"}, {"dup", "later"}},
        body));
    std::unique_ptr<DocsStompWorker> worker
        = startedWorker({Step::expect(connectFrame()), Step::send(connectedFrame({}))});
    QVERIFY(worker);

    QStringList order;
    QVariantMap headers;
    QString subscription;
    connect(worker.get(), QOverload<const QString &>::of(&StompWorker::messageRecieved), this,
            [&](const QString &text) { order.append(QStringLiteral("body:") + text); });
    connect(worker.get(),
            QOverload<const QVariantMap &, const QString &>::of(&StompWorker::messageRecieved),
            this, [&](const QVariantMap &map, const QString &) {
                order.append(QStringLiteral("map"));
                headers = map;
            });
    connect(worker.get(),
            QOverload<const QString &, const QVariantMap &, const QString &>::of(
                &StompWorker::messageRecieved),
            this, [&](const QString &id, const QVariantMap &, const QString &) {
                order.append(QStringLiteral("subscription"));
                subscription = id;
            });
    // Sent once the signals are watched: one that came with the login would
    // be handled before the test got back from its wait.
    QVERIFY(m_server->push(message));
    QVERIFY(waitFor([&] { return order.size() == 3; }));
    QCOMPARE(order,
             (QStringList{QStringLiteral("body:") + QString::fromUtf8(body), QStringLiteral("map"),
                          QStringLiteral("subscription")}));
    QCOMPARE(subscription, QStringLiteral("sub-1"));
    QCOMPARE(headers.value(QStringLiteral("dup")).toString(), QStringLiteral("later"));
    QCOMPARE(headers.value(QStringLiteral("message-id")).toString(), QStringLiteral("7"));
    QCOMPARE(headers.value(QStringLiteral("content-length")).toString(),
             QString::number(body.size()));
}

void TestStompWorker::uniqueIdIsKeccakOfTheSeed()
{
    // The original Keccak, not the standardised SHA3-256.
    QCOMPARE(keccakOf(QByteArray()).toHex().left(8), QByteArray("c5d24601"));
    QCOMPARE(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha3_256).toHex().left(8),
             QByteArray("a7ffc6f8"));

    const QDateTime fixed(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
    StompWorker::setClock([fixed] { return fixed; });
    QRandomGenerator seeded(quint32(fixed.toSecsSinceEpoch()));
    const QByteArray seed
        = QStringLiteral("17-4242-tessarin-tessarin-2024-03-05-07-08-09-045-%1-%7")
              .arg(seeded.generate())
              .toUtf8();

    const QString text = QStringLiteral("Док");
    const QByteArray data("\x01\x02", 2);
    QCOMPARE(StompWorker::uniqueId(), keccakOf(seed));
    QCOMPARE(StompWorker::uniqueId(data), keccakOf(seed + data));
    QCOMPARE(StompWorker::uniqueId(text), keccakOf(seed + text.toUtf8()));
    QCOMPARE(StompWorker::uniqueId(text, data), keccakOf(seed + text.toUtf8() + data));
    QByteArray out1, out2, out3;
    QCOMPARE(StompWorker::uniqueId(out1, data), keccakOf(seed + data));
    QCOMPARE(StompWorker::uniqueId(out2, text), keccakOf(seed + text.toUtf8()));
    QCOMPARE(StompWorker::uniqueId(out3, text, data), keccakOf(seed + text.toUtf8() + data));
    QCOMPARE(out1, keccakOf(seed + data));
    QCOMPARE(out2, keccakOf(seed + text.toUtf8()));
    QCOMPARE(out3, keccakOf(seed + text.toUtf8() + data));

    // Another millisecond, another id.
    StompWorker::setClock([fixed] { return fixed.addMSecs(1); });
    QVERIFY(StompWorker::uniqueId(text) != keccakOf(seed + text.toUtf8()));
}

QTEST_GUILESS_MAIN(TestStompWorker)
#include "tst_stompworker.moc"
