// The STOMP worker against a real RabbitMQ broker with the Web STOMP plugin,
// as the maker's server runs one; a second client (python3-stomp) plays the
// server's side on the plain STOMP port.

#include "stomp/docsstompworker.h"

#include "fixtures/logcapture.h"
#include "fixtures/stompbroker.h"
#include "fixtures/testca.h"
#include "settings/settings.h"
#include "transport/tlssetup.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

struct Waits
{
    static constexpr int checkMs = 500;
    static constexpr int replyMs = 15000;
};

// The broker takes the CONNECT host as its vhost.
const QByteArray kVhost = "localhost";
const quint64 kTerminalId = 4611686018427387904ull;
const QByteArray kQueue = "/queue/mirpa4611686018427387904";

} // namespace

class TestStompWorkerBroker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void receivesThePeersMessageAndRecoversFromAnError();
    void aRefusedSendCostsNoFurtherSession();
    void aRefusedSendBehindAGoodOneIsTheOneLetGo();

private:
    bool pointSettingsAtTheBroker();
    // Sends from the peer to the worker's queue until one arrives.
    bool peerReaches(QSignalSpy &messages, const QByteArray &body);

    TestCa m_ca;
    StompBroker m_broker;
};

void TestStompWorkerBroker::initTestCase()
{
    if (!StompBroker::isInstalled())
        QSKIP(StompBroker::notInstalledMessage());
    qRegisterMetaType<QVariantMap>();
    QVERIFY2(m_ca.create(), qPrintable(m_ca.errorString()));
    QVERIFY2(m_broker.start(m_ca, kVhost), qPrintable(m_broker.errorString()));
}

void TestStompWorkerBroker::cleanupTestCase()
{
    m_broker.stop();
}

bool TestStompWorkerBroker::pointSettingsAtTheBroker()
{
    Settings::restoreDefaults();
    Settings::setTerminalId(kTerminalId);
    Settings::setStompHost(QString::fromLatin1(kVhost));
    Settings::setStompPort(m_broker.wssPort());
    Settings::setServerCaFile(m_ca.caFile());
    return TlsSetup::apply();
}

bool TestStompWorkerBroker::peerReaches(QSignalSpy &messages, const QByteArray &body)
{
    messages.clear();
    QDeadlineTimer deadline(Waits::replyMs);
    while (messages.isEmpty() && !deadline.hasExpired()) {
        if (!m_broker.peerSend(kQueue, body))
            return false;
        messages.wait(1000);
    }
    return !messages.isEmpty();
}

void TestStompWorkerBroker::receivesThePeersMessageAndRecoversFromAnError()
{
    QVERIFY(pointSettingsAtTheBroker());

    DocsStompWorker worker;
    worker.setCheckInterval(Waits::checkMs);
    QSignalSpy connected(&worker, &StompWorker::stompConnected);
    QSignalSpy disconnected(&worker, &StompWorker::stompDisconnected);
    QSignalSpy messages(&worker,
                        QOverload<const QString &, const QVariantMap &, const QString &>::of(
                            &StompWorker::messageRecieved));
    worker.start();
    QVERIFY(connected.wait(Waits::replyMs));

    // The subscription is made by the time the broker delivers to the queue;
    // the peer sends again until one arrives.
    const QByteArray queue = kQueue;
    const QByteArray body = QStringLiteral("{\"команда\":1}").toUtf8();
    QDeadlineTimer deadline(Waits::replyMs);
    while (messages.isEmpty() && !deadline.hasExpired()) {
        QVERIFY2(m_broker.peerSend(queue, body, {{"msgType", "egais_ext_cmd"}}),
                 qPrintable(m_broker.errorString()));
        messages.wait(1000);
    }
    QVERIFY(!messages.isEmpty());
    const QVariantMap headers = messages.first().at(1).toMap();
    QCOMPARE(headers.value(QStringLiteral("msgType")).toString(), QStringLiteral("egais_ext_cmd"));
    QCOMPARE(messages.first().at(2).toString(), QString::fromUtf8(body));
    QCOMPARE(messages.first().at(0).toString().size(), 44);

    // The broker answers the receipt a forced send asks for: nothing is kept
    // for the next session.
    worker.sendMessage(QStringLiteral("/queue/receipted"), QStringLiteral("{}"), true);
    QCOMPARE(worker.keptCount(), 1);
    QVERIFY(QTest::qWaitFor([&] { return worker.keptCount() == 0; }, Waits::replyMs));

    // The broker knows no "/app/" destination: its ERROR ends the session
    // while it keeps the socket; the next check starts and subscribes again.
    worker.sendMessage(QStringLiteral("/app/status"), QStringLiteral("{}"), true);
    QVERIFY(disconnected.wait(Waits::replyMs));
    QVERIFY(!worker.isSessionEstablished());
    QVERIFY(connected.count() >= 2 || connected.wait(Waits::replyMs));
    messages.clear();
    deadline = QDeadlineTimer(Waits::replyMs);
    while (messages.isEmpty() && !deadline.hasExpired()) {
        QVERIFY(m_broker.peerSend(queue, "again"));
        messages.wait(1000);
    }
    QVERIFY(!messages.isEmpty());
    QCOMPARE(messages.first().at(2).toString(), QStringLiteral("again"));
}

// The broker refuses a send to a destination it does not know with an ERROR
// that names no receipt. The forced send it refused is let go with that
// ERROR: the next session goes without it, and no other ERROR comes.
void TestStompWorkerBroker::aRefusedSendCostsNoFurtherSession()
{
    QVERIFY(pointSettingsAtTheBroker());
    DocsStompWorker worker;
    worker.setCheckInterval(Waits::checkMs);
    QSignalSpy connected(&worker, &StompWorker::stompConnected);
    QSignalSpy disconnected(&worker, &StompWorker::stompDisconnected);
    QSignalSpy messages(&worker,
                        QOverload<const QString &, const QVariantMap &, const QString &>::of(
                            &StompWorker::messageRecieved));
    LogCapture log;
    worker.start();
    QVERIFY(connected.wait(Waits::replyMs));
    // A command comes, its reply goes where the broker has no such queue.
    QVERIFY2(peerReaches(messages, "{\"uid\":1}"), qPrintable(m_broker.errorString()));
    worker.sendMessage(QStringLiteral("/app/egais_command_reply"), QStringLiteral("{\"uid\":1}"),
                       true);
    QVERIFY(disconnected.wait(Waits::replyMs));
    // Told as the session ends: the broker could still receipt sends written
    // before the one it refused.
    QVERIFY(QTest::qWaitFor([&] { return worker.keptCount() == 0; }, Waits::replyMs));
    QCOMPARE(log.warnings().filter(QStringLiteral("отклонено сервером")).size(), 1);

    // The next session is made and stays: a receipted send goes through it.
    QVERIFY(QTest::qWaitFor([&] { return connected.count() == 2; }, Waits::replyMs));
    worker.sendMessage(QStringLiteral("/queue/receipted"), QStringLiteral("{}"), true);
    QVERIFY(QTest::qWaitFor([&] { return worker.keptCount() == 0; }, Waits::replyMs));
    QVERIFY(peerReaches(messages, "after"));
    QVERIFY(worker.isSessionEstablished());
    QCOMPARE(connected.count(), 2);
    QCOMPARE(log.warnings().filter(QStringLiteral("Ошибка STOMP")).size(), 1);
}

// Sends kept for the session's start: good ones, then one to a destination
// the broker does not know. The broker refuses that one at once, but
// receipts each good one only once its publish is confirmed, which may come
// after that ERROR: the refused one is let go, no good one is taken for it.
void TestStompWorkerBroker::aRefusedSendBehindAGoodOneIsTheOneLetGo()
{
    QVERIFY(pointSettingsAtTheBroker());
    DocsStompWorker worker;
    // The first session lasts till the broker has answered all it will.
    worker.setCheckInterval(Waits::replyMs);
    QSignalSpy connected(&worker, &StompWorker::stompConnected);
    QSignalSpy disconnected(&worker, &StompWorker::stompDisconnected);
    LogCapture log;
    const int good = 50;
    for (int n = 0; n < good; ++n) {
        worker.sendMessage(QStringLiteral("/queue/receipted"),
                           QStringLiteral("{\"uid\":\"good %1\"}").arg(n), true);
    }
    worker.sendMessage(QStringLiteral("/app/egais_command_reply"),
                       QStringLiteral("{\"uid\":\"refused\"}"), true);
    QCOMPARE(worker.keptCount(), good + 1);
    worker.start();
    QVERIFY(disconnected.wait(Waits::replyMs));
    QCOMPARE(connected.count(), 1);
    QVERIFY(QTest::qWaitFor([&] { return worker.keptCount() == 1; }, Waits::replyMs));
    // The next check ends the session: the one never receipted is let go.
    worker.setCheckInterval(Waits::checkMs);
    QVERIFY(QTest::qWaitFor([&] { return connected.count() == 2; }, Waits::replyMs));
    QCOMPARE(worker.keptCount(), 0);
    const QStringList refusals = log.warnings().filter(QStringLiteral("отклонено сервером"));
    QVERIFY2(refusals.size() == 1, qPrintable(refusals.join(QLatin1Char('\n'))));
    QVERIFY2(refusals.first().contains(QStringLiteral("refused")), qPrintable(refusals.first()));
}

QTEST_GUILESS_MAIN(TestStompWorkerBroker)
#include "tst_stompworkerbroker.moc"
