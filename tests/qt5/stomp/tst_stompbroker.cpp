// Our STOMP client against a real RabbitMQ broker with the Web STOMP plugin,
// as the maker's server runs one; a second client (python3-stomp) plays the
// server's side on the plain STOMP port.

#include "stomp/qstompclient.h"

#include "fixtures/stompbroker.h"
#include "fixtures/testca.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QWebSocket>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

struct Waits
{
    // Anything the broker does at once over loopback.
    static constexpr int replyMs = 10000;
    // With a heart-beat of 1000 ms each way.
    static constexpr int beatMs = 1000;
    static constexpr int keptAliveMs = 3000;
    static constexpr int closedWithoutBeatsMs = 15000;
};

const QByteArray kVhost = "/tessarin-test";

// A subscription id as the program makes them: the Base64 of 32 bytes.
QByteArray subscriptionId()
{
    QByteArray digest(32, '\0');
    for (char &c : digest)
        c = char(QRandomGenerator::global()->bounded(256));
    return digest.toBase64();
}

} // namespace

class TestStompBroker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connectsOnlyToAKnownVhost_data();
    void connectsOnlyToAKnownVhost();
    void heartBeatsKeepTheLink();
    void subscriptionReceivesThePeersMessage();
    void sendReachesThePeer();
    void appDestinationIsUnknown();
    void brokerEscapesHeaderValues();

private:
    // A client whose socket is open; nullptr when it did not open.
    std::unique_ptr<QStompClient> open(const QString &query = QString());
    // Logs in and returns the CONNECTED frame.
    QStompResponseFrame login(QStompClient &client, int heartBeat = 0);
    // The next frame that satisfies the test, waiting for it a bounded time.
    QStompResponseFrame nextFrame(QStompClient &client,
                                  const std::function<bool(const QStompResponseFrame &)> &match
                                  = nullptr);

    TestCa m_ca;
    StompBroker m_broker;
};

void TestStompBroker::initTestCase()
{
    if (!StompBroker::isInstalled())
        QSKIP(StompBroker::notInstalledMessage());
    QLoggingCategory::setFilterRules(QStringLiteral("stomp.debug=false"));
    QVERIFY2(m_ca.create(), qPrintable(m_ca.errorString()));
    QVERIFY2(m_broker.start(m_ca, kVhost), qPrintable(m_broker.errorString()));
}

void TestStompBroker::cleanupTestCase()
{
    m_broker.stop();
}

std::unique_ptr<QStompClient> TestStompBroker::open(const QString &query)
{
    std::unique_ptr<QStompClient> client(new QStompClient);
    QSignalSpy connected(client.get(), &QStompClient::socketConnected);
    QUrl url = m_broker.wssUrl();
    url.setQuery(query);
    client->connectToHost(url, m_ca.clientConfiguration());
    if (!connected.wait(Waits::replyMs))
        return nullptr;
    return client;
}

QStompResponseFrame
TestStompBroker::nextFrame(QStompClient &client,
                           const std::function<bool(const QStompResponseFrame &)> &match)
{
    QDeadlineTimer deadline(Waits::replyMs);
    QSignalSpy received(&client, &QStompClient::frameReceived);
    for (;;) {
        while (client.framesAvailable() > 0) {
            const QStompResponseFrame frame = client.fetchFrame();
            if (!match || match(frame))
                return frame;
        }
        if (deadline.hasExpired() || !received.wait(int(deadline.remainingTime())))
            return QStompResponseFrame();
    }
}

QStompResponseFrame TestStompBroker::login(QStompClient &client, int heartBeat)
{
    client.login(kVhost, heartBeat, heartBeat);
    return nextFrame(client);
}

void TestStompBroker::connectsOnlyToAKnownVhost_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("the vhost") << kVhost << int(QStompResponseFrame::Connected) << QByteArray();
    QTest::newRow("another host") << QByteArray("no-such-vhost") << int(QStompResponseFrame::Error)
                                  << QByteArray("Bad CONNECT");
}

void TestStompBroker::connectsOnlyToAKnownVhost()
{
    QFETCH(QByteArray, host);
    QFETCH(int, type);
    QFETCH(QByteArray, message);

    // The query of the path is no business of the broker's.
    std::unique_ptr<QStompClient> client = open(QStringLiteral("boxId=1"));
    QVERIFY(client);
    QVERIFY(client->socket()->requestUrl().path().endsWith(QLatin1String("/websocket")));
    client->login(host, 0, 0);
    const QStompResponseFrame frame = nextFrame(*client);
    QCOMPARE(int(frame.type()), type);
    QCOMPARE(frame.message(), message);
    if (frame.type() == QStompResponseFrame::Connected)
        QCOMPARE(frame.headerValue("version"), QByteArray("1.2"));
    QCOMPARE(client->socketState(), QAbstractSocket::ConnectedState);
}

void TestStompBroker::heartBeatsKeepTheLink()
{
    std::unique_ptr<QStompClient> client = open();
    QVERIFY(client);
    const QStompResponseFrame connected = login(*client, Waits::beatMs);
    QCOMPARE(connected.type(), QStompResponseFrame::Connected);
    QCOMPARE(connected.headerValue("heart-beat"), QByteArray("1000,1000"));

    QSignalSpy beats(client.get(), &QStompClient::heartBeatRecieved);
    QSignalSpy disconnected(client.get(), &QStompClient::socketDisconnected);
    QTimer ours;
    QObject::connect(&ours, &QTimer::timeout, client.get(), &QStompClient::sendHeartBeat);
    ours.start(Waits::beatMs / 3);
    QTest::qWait(Waits::keptAliveMs);
    QVERIFY2(beats.count() >= Waits::keptAliveMs / Waits::beatMs - 1,
             qPrintable(QString::number(beats.count())));
    QVERIFY(disconnected.isEmpty());

    ours.stop();
    QVERIFY(disconnected.wait(Waits::closedWithoutBeatsMs));
}

void TestStompBroker::subscriptionReceivesThePeersMessage()
{
    std::unique_ptr<QStompClient> client = open();
    QVERIFY(client);
    QCOMPARE(login(*client).type(), QStompResponseFrame::Connected);
    QSignalSpy messages(client->socket(), &QWebSocket::textMessageReceived);

    const QByteArray id = subscriptionId();
    QCOMPARE(id.size(), 44);
    const QByteArray queue = "/queue/mirpa4611686018427387904";
    client->subscribe(queue, true, id, {{"receipt", "subscribed"}});
    QCOMPARE(nextFrame(*client).receiptId(), QByteArray("subscribed"));

    const QByteArray body = QStringLiteral("{\"name\":\"Водка «Пять озёр»\",\"count\":2}").toUtf8();
    QVERIFY2(m_broker.peerSend(queue, body, {{"msgType", "egais_ext_cmd"}}),
             qPrintable(m_broker.errorString()));
    const QStompResponseFrame frame = nextFrame(*client);
    QCOMPARE(frame.type(), QStompResponseFrame::Message);
    QCOMPARE(frame.subscription(), id);
    QCOMPARE(frame.headerValue("msgType"), QByteArray("egais_ext_cmd"));
    QCOMPARE(frame.rawBody(), body);
    QCOMPARE(frame.body(), QString::fromUtf8(body));
    QVERIFY(!messages.isEmpty());
    QVERIFY(messages.last().at(0).toString().toUtf8().endsWith(QByteArray("\0\n", 2)));
}

void TestStompBroker::sendReachesThePeer()
{
    const QByteArray queue = "/queue/tessarin-out";
    QVERIFY2(m_broker.peerSubscribe(queue), qPrintable(m_broker.errorString()));
    std::unique_ptr<QStompClient> client = open();
    QVERIFY(client);
    QCOMPARE(login(*client).type(), QStompResponseFrame::Connected);

    const QString body = QStringLiteral("{\"doc\":{\"Примечание\":\"акт №5\"},\"positions\":[]}");
    client->send(queue, body, QByteArray(), {{"msgType", "egais_act"}});
    const StompBroker::PeerMessage message = m_broker.takePeerMessage();
    QVERIFY2(message.ok, qPrintable(m_broker.errorString()));
    QCOMPARE(message.body, body.toUtf8());
    QCOMPARE(message.header("msgType"), QByteArray("egais_act"));
    QCOMPARE(message.header("content-encoding"), QByteArray("UTF-8"));
}

void TestStompBroker::appDestinationIsUnknown()
{
    std::unique_ptr<QStompClient> client = open();
    QVERIFY(client);
    QCOMPARE(login(*client).type(), QStompResponseFrame::Connected);
    client->send("/app/egais_state", QStringLiteral("{}"));
    const QStompResponseFrame frame = nextFrame(*client);
    QCOMPARE(frame.type(), QStompResponseFrame::Error);
    QCOMPARE(frame.message(), QByteArray("Unknown destination"));
}

// The broker escapes header values as STOMP 1.2 asks; our frames take them
// as they come, so a colon arrives as "\c".
void TestStompBroker::brokerEscapesHeaderValues()
{
    std::unique_ptr<QStompClient> client = open();
    QVERIFY(client);
    QCOMPARE(login(*client).type(), QStompResponseFrame::Connected);
    const QByteArray queue = "/queue/tessarin-escape";
    client->subscribe(queue, true, "escape", {{"receipt", "subscribed"}});
    QCOMPARE(nextFrame(*client).receiptId(), QByteArray("subscribed"));
    QVERIFY2(m_broker.peerSend(queue, "{}", {{"x-key", "a:b"}}),
             qPrintable(m_broker.errorString()));
    const QStompResponseFrame frame = nextFrame(*client);
    QCOMPARE(frame.type(), QStompResponseFrame::Message);
    QCOMPARE(frame.headerValue("x-key"), QByteArray("a\\cb"));
}

QTEST_GUILESS_MAIN(TestStompBroker)
#include "tst_stompbroker.moc"
