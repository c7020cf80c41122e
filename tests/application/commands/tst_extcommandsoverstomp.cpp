// Server commands as they come: over the STOMP channel of a fake maker's
// server, through the document handler, answered on the command reply
// destination.

#include "commands/extcommand.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/fakecommandcontext.h"
#include "fixtures/fakemakerserver.h"
#include "fixtures/hangguard.h"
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

// The document handler linked to a STOMP worker as the program links them,
// connected to the fake maker's server, with a fake core as its parent.
struct Channel
{
    bool start()
    {
        Settings::restoreDefaults();
        db.reset(new DbTestDatabase(1));
        if (!db->isValid() || !ca.create())
            return false;
        server.reset(new FakeMakerServer(ca)); // serves the CA's certificates
        if (!server->start())
            return false;
        Settings::setTerminalId(77);
        server->applyStompToSettings();
        if (!TlsSetup::apply())
            return false;
        server->setScript({Step::send(
            FakeMakerServer::message(FakeMakerServer::frame("CONNECTED", {{"version", "1.2"}})))});
        core.utm.busy = true; // another exchange with the UTM under way
        handler = factory.createDocsStompHandler(&core);
        if (!handler)
            return false;
        worker.setCheckInterval(Waits::checkMs);
        linkFactoryToWorker(&factory, &worker);
        QSignalSpy connected(handler.data(), &BaseStompHandler::stompConnected);
        worker.start();
        return connected.wait(Waits::socketMs)
            && waitFor([&] { return !server->receivedStartingWith("SUBSCRIBE\n").isEmpty(); });
    }

    ~Channel()
    {
        worker.stop();
        QSslConfiguration::setDefaultConfiguration(original);
    }

    AutoAnswerDialogs dialogs;
    std::unique_ptr<DbTestDatabase> db;
    TestCa ca;
    std::unique_ptr<FakeMakerServer> server;
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    StompFactory factory;
    FakeCommandContext core;
    QPointer<DocsStompHandler> handler;
    DocsStompWorker worker;
};

class TestExtCommandsOverStomp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandsAreRunAndAnswered();
    void sixtyFourBitIdsGoBackExactly();
    void ticketsWithoutADateAreEachStored_data();
    void ticketsWithoutADateAreEachStored();
};

void TestExtCommandsOverStomp::initTestCase()
{
    qRegisterMetaType<QVariantMap>();
    qRegisterMetaType<DocsStompResponse>();
    qRegisterMetaType<ServiceError>();
}

void TestExtCommandsOverStomp::commandsAreRunAndAnswered()
{
    Channel channel;
    QVERIFY2(channel.start(), qPrintable(channel.ca.errorString()));
    FakeMakerServer &server = *channel.server;

    // The server answers the next message with two commands.
    server.setScript(
        {Step::send(commandMessage("1",
                                   R"({"name":"createEgaisDoc","uid":"501",)"
                                   R"("dt":"2024-03-01T12:00:00",)"
                                   R"("data":{"docNumber":"Н-1","docDate":"2024-03-05"}})")),
         Step::send(commandMessage("2",
                                   R"({"name":"queryResendWaybill","uid":"502",)"
                                   R"("data":{"wbrId":"WB-1"}})"))});
    channel.handler->sendDocTicket(TicketItem(), true);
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
    QCOMPARE(channel.core.calls, QStringList());
}

// The server matches a reply to its command, and a state report to its
// document, by a 64-bit number: every digit must come back as it went.
void TestExtCommandsOverStomp::sixtyFourBitIdsGoBackExactly()
{
    Channel channel;
    QVERIFY2(channel.start(), qPrintable(channel.ca.errorString()));
    FakeMakerServer &server = *channel.server;

    // The uid as the command carries it (text or a JSON number), and as the
    // reply must carry it.
    const QList<QPair<QByteArray, QByteArray>> uids{
        {"\"1234567890123456789\"", "1234567890123456789"},
        {"9007199254740993", "9007199254740993"},
        {"\"18446744073709551615\"", "18446744073709551615"},
        {"18446744073709551615", "18446744073709551615"},
        {"9223372036854775808", "9223372036854775808"},
        {"\"77\"", "77"},
        {"77", "77"}};
    QList<Step> script;
    for (int i = 0; i < uids.size(); ++i)
        script << Step::send(commandMessage(QByteArray::number(i),
                                            R"({"name":"queryResendWaybill","uid":)"
                                                + uids.at(i).first
                                                + R"(,"data":{"wbrId":"WB-1"}})"));
    server.setScript(script);
    DocsStompResponse state;
    state.setId(qint64(9007199254740993LL));
    channel.handler->actLocalStateChanged(state, true);
    QVERIFY(waitFor([&] { return replies(server).size() == uids.size(); }));

    const QList<QByteArray> frames = server.receivedStartingWith(ReplyFrame);
    for (int i = 0; i < uids.size(); ++i) {
        const QByteArray expected = "\"uid\":" + uids.at(i).second + "}";
        QVERIFY2(frames.at(i).contains(expected), frames.at(i).constData());
    }
    const QList<QByteArray> reports
        = server.receivedStartingWith("SEND\ncontent-encoding:UTF-8\n"
                                      "destination:/app/egais_update_act_status\n");
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.first().contains("\"id\":9007199254740993,"), reports.first().constData());
}

void TestExtCommandsOverStomp::ticketsWithoutADateAreEachStored_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("docKey");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QByteArray>("date"); // the conclusionDate member, or none
    QTest::addColumn<int>("count");

    const QByteArray none;
    for (const int count : {2, 3}) {
        QTest::addRow("waybill, %d without a date", count)
            << QByteArray("createEgaisDocTicket") << QByteArray("docLocalId") << "doc_tickets"
            << none << count;
        QTest::addRow("act, %d without a date", count)
            << QByteArray("createEgaisActTicket") << QByteArray("actLocalId") << "act_tickets"
            << none << count;
        QTest::addRow("waybill, %d with a null date", count)
            << QByteArray("createEgaisDocTicket") << QByteArray("docLocalId") << "doc_tickets"
            << QByteArray(R"("conclusionDate":null,)") << count;
        QTest::addRow("act, %d with an unreadable date", count)
            << QByteArray("createEgaisActTicket") << QByteArray("actLocalId") << "act_tickets"
            << QByteArray(R"("conclusionDate":"31.02.2024 25:61",)") << count;
    }
}

// The server creates tickets of one document that carry no readable date,
// each with a comment of its own: each is answered and stored once, keeping
// the date it has (none), and the program goes on answering.
void TestExtCommandsOverStomp::ticketsWithoutADateAreEachStored()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, docKey);
    QFETCH(QString, table);
    QFETCH(QByteArray, date);
    QFETCH(int, count);

    Channel channel;
    QVERIFY2(channel.start(), qPrintable(channel.ca.errorString()));
    FakeMakerServer &server = *channel.server;

    // Each twice, under another uid, as a server makes a command again
    // whose reply it did not get.
    QList<Step> script;
    for (int i = 0; i < 2 * count; ++i)
        script << Step::send(commandMessage(
            QByteArray::number(i),
            R"({"name":")" + name + R"(","uid":")" + QByteArray::number(700 + i) + R"(","data":{")"
                + docKey + R"(":1,"conclusionId":2,)" + date + R"("description":"Отказ )"
                + QByteArray::number(i % count) + R"("}})"));
    server.setScript(script);
    HangGuard guard(name + " without a date");
    channel.handler->sendDocTicket(TicketItem(), true);
    QVERIFY(waitFor([&] { return replies(server).size() == 2 * count; }));

    const QList<QVariantMap> answers = replies(server);
    QSet<int> ids;
    for (int i = 0; i < 2 * count; ++i) {
        QCOMPARE(answers.at(i).value("uid").toInt(), 700 + i);
        QCOMPARE(answers.at(i).value("status").toInt(), 3);
        const int id = answers.at(i).value("data").toMap().value("localId").toInt();
        QVERIFY(id > 0);
        if (i >= count)
            QCOMPARE(id, answers.at(i - count).value("data").toMap().value("localId").toInt());
        ids.insert(id);
    }
    QCOMPARE(ids.size(), count);
    QStringList stored;
    for (int i = 0; i < count; ++i)
        stored << QStringLiteral("|Отказ %1").arg(i);
    QCOMPARE(DbSql::rows(QStringLiteral("select ifnull(conclusion_date, 'NULL') || '|' || comment "
                                        "from %1 order by id")
                             .arg(table)),
             stored);
}

QTEST_GUILESS_MAIN(TestExtCommandsOverStomp)
#include "tst_extcommandsoverstomp.moc"
