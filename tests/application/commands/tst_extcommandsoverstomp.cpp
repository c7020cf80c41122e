// Server commands as they come: over the STOMP channel of a fake maker's
// server, through the document handler, answered on the command reply
// destination.

#include "commands/extcommand.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/fakecommandcontext.h"
#include "fixtures/fakemakerserver.h"
#include "fixtures/stomplinks.h"
#include "fixtures/testca.h"
#include "fixtures/waitfor.h"
#include "settings/settings.h"
#include "stomp/docsstompworker.h"
#include "transport/docsstomphandler.h"
#include "transport/stompfactory.h"
#include "transport/tlssetup.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

struct Waits
{
    static constexpr int checkMs = 300;
    static constexpr int socketMs = 10000;
};

typedef FakeMakerServer::Step Step;

const QByteArray ReplyFrame
    = "SEND\ncontent-encoding:UTF-8\ndestination:/app/egais_command_reply\n";

QByteArray commandMessage(const QByteArray &id, const QByteArray &json)
{
    return FakeMakerServer::message(FakeMakerServer::frame(
        "MESSAGE", {{"subscription", "sub"}, {"message-id", id}, {"msgType", "externalCommand"}},
        json));
}

// The JSON bodies of the command replies the server received, in order.
QList<QVariantMap> replies(const FakeMakerServer &server)
{
    QList<QVariantMap> result;
    for (const QByteArray &frame : server.receivedStartingWith(ReplyFrame)) {
        QByteArray body = frame.mid(frame.indexOf("\n\n") + 2);
        body.chop(body.endsWith("\0\n") ? 2 : 1);
        result.append(QJsonDocument::fromJson(body).object().toVariantMap());
    }
    return result;
}

} // namespace

class TestExtCommandsOverStomp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandsAreRunAndAnswered();
};

void TestExtCommandsOverStomp::initTestCase()
{
    qRegisterMetaType<QVariantMap>();
    qRegisterMetaType<DocsStompResponse>();
    qRegisterMetaType<ServiceError>();
}

void TestExtCommandsOverStomp::commandsAreRunAndAnswered()
{
    Settings::restoreDefaults();
    AutoAnswerDialogs dialogs;
    DbTestDatabase db(1);
    QVERIFY(db.isValid());
    TestCa ca;
    QVERIFY2(ca.create(), qPrintable(ca.errorString()));
    FakeMakerServer server(ca);
    QVERIFY(server.start());
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    Settings::setTerminalId(77);
    server.applyStompToSettings();
    QVERIFY(TlsSetup::apply());
    server.setScript({Step::send(
        FakeMakerServer::message(FakeMakerServer::frame("CONNECTED", {{"version", "1.2"}})))});

    // Linked as the program links them; the core is the handler's parent.
    StompFactory factory;
    FakeCommandContext core;
    core.utm.busy = true; // another exchange with the UTM under way
    const QPointer<DocsStompHandler> handler = factory.createDocsStompHandler(&core);
    QVERIFY(handler);
    DocsStompWorker worker;
    worker.setCheckInterval(Waits::checkMs);
    linkFactoryToWorker(&factory, &worker);
    QSignalSpy connected(handler.data(), &BaseStompHandler::stompConnected);
    worker.start();
    QVERIFY(connected.wait(Waits::socketMs));
    QVERIFY(waitFor([&] { return !server.receivedStartingWith("SUBSCRIBE\n").isEmpty(); }));

    // The server answers the next message with two commands.
    server.setScript(
        {Step::send(commandMessage("1",
                                   R"({"name":"createEgaisDoc","uid":"501",)"
                                   R"("dt":"2024-03-01T12:00:00",)"
                                   R"("data":{"docNumber":"Н-1","docDate":"2024-03-05"}})")),
         Step::send(commandMessage("2",
                                   R"({"name":"queryResendWaybill","uid":"502",)"
                                   R"("data":{"wbrId":"WB-1"}})"))});
    handler->sendDocTicket(TicketItem(), true);
    QVERIFY(waitFor([&] { return replies(server).size() == 2; }));

    const QList<QVariantMap> answers = replies(server);
    QCOMPARE(answers.at(0),
             (QVariantMap{{"cmdUid", 0},
                          {"data", QVariantMap{{"localId", 1}}},
                          {"description", ""},
                          {"dt", "2024-03-01T09:00:00Z"},
                          {"status", 3},
                          {"uid", 501}}));
    QCOMPARE(DbSql::rows("select id || '|' || number || '|' || doc_date || '|' || id_client "
                         "from docs"),
             QStringList{"1|Н-1|2024-03-05|1"});
    // Refused at once, nothing sent: the server may send it again.
    QCOMPARE(answers.at(1).value("uid").toInt(), 502);
    QCOMPARE(answers.at(1).value("status").toInt(), 4);
    QCOMPARE(answers.at(1).value("description").toString(), QString("Cannot be processed"));
    QCOMPARE(core.calls, QStringList());

    worker.stop();
    QSslConfiguration::setDefaultConfiguration(original);
}

QTEST_GUILESS_MAIN(TestExtCommandsOverStomp)
#include "tst_extcommandsoverstomp.moc"
