#include "transport/stompfactory.h"

#include "fixtures/fakemakerserver.h"
#include "fixtures/logcapture.h"
#include "fixtures/stomplinks.h"
#include "fixtures/testca.h"
#include "fixtures/waitfor.h"
#include "settings/settings.h"
#include "stomp/docsstompworker.h"
#include "transport/basestomphandler.h"
#include "transport/tlssetup.h"
#include "worker/abstractworkerthread.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

struct Waits
{
    static constexpr int checkMs = 300;
    static constexpr int socketMs = 10000;
};

typedef FakeMakerServer::Step Step;

// A handler that records what reaches it.
class RecordingHandler : public BaseStompHandler
{
public:
    using BaseStompHandler::BaseStompHandler;
    using BaseStompHandler::handleMessage;

    bool test() override { return true; }

    QList<QPair<QVariantMap, QString>> messages;

protected:
    void processMessage(const QVariantMap &headers, const QString &body) override
    {
        messages.append(qMakePair(headers, body));
    }
};

bool hasMessage(const FakeMakerServer &server, const QByteArray &prefix)
{
    return !server.receivedStartingWith(prefix).isEmpty();
}

} // namespace

class TestStompFactory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void subscribeReplacesTheSubscription();
    void unsubscribeWithoutSubscriptionIsQuiet();
    void messageToVariant_data();
    void messageToVariant();
    void handlersHaveDistinctNames();
    void baseHandlerTakesOnlyItsSubscription_data();
    void baseHandlerTakesOnlyItsSubscription();
    void attachReplacesEarlierLinks();
    void everyLinkCrossesToTheWorkerThread();
};

void TestStompFactory::initTestCase()
{
    qRegisterMetaType<QVariantMap>();
}

void TestStompFactory::subscribeReplacesTheSubscription()
{
    RecordingHandler handler;
    QSignalSpy subscribed(&handler, &BaseStompHandler::subscribeToStomp);
    QSignalSpy unsubscribed(&handler, &BaseStompHandler::unsubscribeFromStomp);
    handler.subscribe(QStringLiteral("/queue/a"));
    const QByteArray first = handler.currentSubscriptionId();
    QCOMPARE(first.size(), 44);
    QCOMPARE(handler.destination(), QStringLiteral("/queue/a"));
    QCOMPARE(unsubscribed.count(), 0);

    // Another millisecond makes another id.
    QTest::qWait(2);
    handler.subscribe(QStringLiteral("/queue/b"));
    QCOMPARE(unsubscribed.count(), 1);
    QCOMPARE(unsubscribed.at(0).at(0).toByteArray(), first);
    QCOMPARE(subscribed.count(), 2);
    QCOMPARE(subscribed.at(1).at(0).toString(), QStringLiteral("/queue/b"));
    QCOMPARE(subscribed.at(1).at(1).toByteArray(), handler.currentSubscriptionId());
    QVERIFY(handler.currentSubscriptionId() != first);

    handler.unsubscribe();
    QCOMPARE(unsubscribed.count(), 2);
    QVERIFY(handler.currentSubscriptionId().isEmpty());
    QVERIFY(handler.destination().isEmpty());
}

void TestStompFactory::unsubscribeWithoutSubscriptionIsQuiet()
{
    RecordingHandler handler;
    QSignalSpy unsubscribed(&handler, &BaseStompHandler::unsubscribeFromStomp);
    handler.unsubscribe();
    QCOMPARE(unsubscribed.count(), 0);
    QVERIFY(handler.currentSubscriptionId().isEmpty());
    QVERIFY(handler.destination().isEmpty());
}

void TestStompFactory::messageToVariant_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVariant>("value");

    const QVariant untouched(QStringLiteral("untouched"));
    QTest::newRow("empty") << QString() << false << untouched;
    QTest::newRow("not JSON") << QStringLiteral("{\"a\":\nbroken") << false << untouched;
    QTest::newRow("array") << QStringLiteral("[1,\"два\"]") << true
                           << QVariant(QVariantList{1.0, QStringLiteral("два")});
    QTest::newRow("object") << QStringLiteral("{\"msgType\":\"doc\"}") << true
                            << QVariant(
                                   QVariantMap{{QStringLiteral("msgType"), QStringLiteral("doc")}});
}

void TestStompFactory::messageToVariant()
{
    QFETCH(QString, message);
    QFETCH(bool, ok);
    QFETCH(QVariant, value);

    RecordingHandler handler;
    QVariant result(QStringLiteral("untouched"));
    LogCapture log;
    QCOMPARE(handler.messageToVariant(message, result), ok);
    QCOMPARE(result, value);
    QCOMPARE(log.warnings().size(), ok ? 0 : 1);
    if (!ok) {
        // The error, its offset and the message's lines, each on its own.
        const QStringList lines = log.warnings().first().split(QLatin1Char('\n'));
        QCOMPARE(lines.mid(1), message.split(QLatin1Char('\n')));
        QVERIFY2(lines.first().contains(QStringLiteral("позиция")), qPrintable(lines.first()));
    }
}

void TestStompFactory::handlersHaveDistinctNames()
{
    RecordingHandler a;
    RecordingHandler b;
    QVERIFY(a.objectName().startsWith(QLatin1String("BaseStompHandler")));
    QVERIFY(a.objectName() != b.objectName());
}

void TestStompFactory::baseHandlerTakesOnlyItsSubscription_data()
{
    QTest::addColumn<bool>("sameCase");
    QTest::addColumn<bool>("taken");

    QTest::newRow("its id") << true << true;
    QTest::newRow("its id in another case") << false << false;
}

void TestStompFactory::baseHandlerTakesOnlyItsSubscription()
{
    QFETCH(bool, sameCase);
    QFETCH(bool, taken);

    RecordingHandler handler;
    handler.subscribe(QStringLiteral("/queue/a"));
    QString id = QString::fromLatin1(handler.currentSubscriptionId());
    if (!sameCase) {
        const QString swapped = id.toLower() == id ? id.toUpper() : id.toLower();
        id = swapped;
    }
    handler.messageReceived(id, {{QStringLiteral("k"), QStringLiteral("v")}},
                            QStringLiteral("body"));
    handler.messageReceived(QStringLiteral("other"), {}, QStringLiteral("other"));
    QCOMPARE(handler.messages.size(), taken ? 1 : 0);
    if (taken)
        QCOMPARE(handler.messages.first().second, QStringLiteral("body"));
}

void TestStompFactory::attachReplacesEarlierLinks()
{
    StompFactory factory;
    RecordingHandler handler;
    QCOMPARE(factory.attachHandler(nullptr), nullptr);
    QCOMPARE(factory.attachHandler(&handler), &handler);
    QCOMPARE(factory.attachHandler(&handler), &handler);

    QSignalSpy connected(&handler, &BaseStompHandler::stompConnected);
    QSignalSpy disconnected(&handler, &BaseStompHandler::stompDisconnected);
    QSignalSpy relayed(
        &factory,
        QOverload<const QString &, const QString &, bool>::of(&StompFactory::sendMessage));
    emit factory.stompConnected();
    emit factory.stompDisconnected();
    emit handler.sendMessage(QStringLiteral("/queue/x"), QStringLiteral("b"), true);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(relayed.count(), 1);
}

void TestStompFactory::everyLinkCrossesToTheWorkerThread()
{
    TestCa ca;
    QVERIFY2(ca.create(), qPrintable(ca.errorString()));
    FakeMakerServer server(ca);
    QVERIFY(server.start());
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    Settings::restoreDefaults();
    Settings::setTerminalId(77);
    server.applyStompToSettings();
    Settings::setStompInterqueryInterval(0);
    QVERIFY(TlsSetup::apply());
    server.setScript({Step::send(
        FakeMakerServer::message(FakeMakerServer::frame("CONNECTED", {{"version", "1.2"}})))});

    // As the threads controller links them: the factory in this thread, the
    // worker in its own, every link queued.
    StompFactory factory;
    RecordingHandler handler;
    factory.attachHandler(&handler, Qt::AutoConnection);
    auto *worker = new DocsStompWorker;
    worker->setCheckInterval(Waits::checkMs);
    linkFactoryToWorker(&factory, worker);
    QSignalSpy connected(&handler, &BaseStompHandler::stompConnected);
    QSignalSpy disconnected(&handler, &BaseStompHandler::stompDisconnected);
    auto *thread = new AbstractWorkerThread(worker);
    QCOMPARE(thread->objectName(), QStringLiteral("DocsStompWorker-AWT"));
    thread->start();
    QVERIFY(connected.wait(Waits::socketMs));

    handler.subscribe(QStringLiteral("/queue/extra"));
    const QByteArray id = handler.currentSubscriptionId();
    QVERIFY(waitFor(
        [&] { return hasMessage(server, "SUBSCRIBE\ndestination:/queue/extra\nid:" + id); }));
    // The server answers the next message with one for the handler's
    // subscription.
    server.setScript({Step::send(FakeMakerServer::message(FakeMakerServer::frame(
        "MESSAGE", {{"subscription", id}, {"message-id", "1"}}, "{\"n\":1}")))});
    emit handler.sendMessage(QStringLiteral("/queue/text"), QStringLiteral("plain"), false);
    emit handler.sendMessage(QStringLiteral("/queue/data"),
                             QVariant(QVariantMap{{QStringLiteral("n"), 2}}), false);
    QVERIFY(waitFor([&] {
        return hasMessage(server,
                          "SEND\ncontent-encoding:UTF-8\n"
                          "destination:/queue/data");
    }));
    QVERIFY(hasMessage(server, "SEND\ncontent-encoding:UTF-8\ndestination:/queue/text"));
    QVERIFY(waitFor([&] { return handler.messages.size() == 1; }));
    QCOMPARE(handler.messages.first().second, QStringLiteral("{\"n\":1}"));
    QCOMPARE(handler.messages.first().first.value(QStringLiteral("subscription")).toString(),
             QString::fromLatin1(id));

    handler.unsubscribe();
    QVERIFY(waitFor([&] { return hasMessage(server, "UNSUBSCRIBE\nid:" + id); }));

    // The thread's end stops the worker there, which ends the session.
    thread->quit();
    QVERIFY(thread->wait(Waits::socketMs));
    QVERIFY(disconnected.wait(Waits::socketMs) || disconnected.count() > 0);
    delete thread;
    QSslConfiguration::setDefaultConfiguration(original);
    Settings::restoreDefaults();
}

QTEST_GUILESS_MAIN(TestStompFactory)
#include "tst_stompfactory.moc"
