/*
 * Drives a docs handler from both ends and checks what it emits: incoming messages go in through
 * messageReceived, outgoing records through its slots. Recorder connects to the handler's signals
 * first, so a test can compare the order of answers, errors and sends after a plain synchronous
 * call. TestHandler slips in TestCommand objects that throw, wait or give no verdict, while other
 * names reach the real command creation. TestCommand's static counters are shared by the tests and
 * are reset before each row. The last test alone runs a real worker against a local TLS server, to
 * check the rate limit on the wire.
 */
#include "transport/docsstomphandler.h"

#include "commands/extcommand.h"
#include "fixtures/fakemakerserver.h"
#include "fixtures/logcapture.h"
#include "fixtures/rawbytes.h"
#include "fixtures/stomplinks.h"
#include "fixtures/testca.h"
#include "fixtures/waitfor.h"
#include "settings/settings.h"
#include "stomp/docsstompworker.h"
#include "transport/stompfactory.h"
#include "transport/tlssetup.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <stdexcept>

namespace {

struct Waits
{
    // Handed to the worker as its check interval, kept short so that the network test does not
    // idle between checks.
    static constexpr int checkMs = 300;
    // Upper bound for the TLS and STOMP connection to come up. The wait ends as soon as the signal
    // arrives, so a large value costs time only when the test fails.
    static constexpr int socketMs = 10000;
};

typedef FakeMakerServer::Step Step;
// One handler call with its arguments already bound, so that slots of different signatures can
// share a single table of rows.
typedef std::function<void(DocsStompHandler &)> SlotCall;

// One text message as the handler emitted it, before a worker or its rate limit has any say.
struct Sent
{
    QString destination;
    QString body;
    bool force = false;
};

// Everything a handler emits, in order.
struct Recorder
{
    // The lambdas capture this and are connected without a context object, so the connections last
    // as long as the handler. A Recorder must therefore not be copied or moved, and the handler
    // must not emit after its Recorder is gone.
    explicit Recorder(DocsStompHandler &handler)
    {
        // Builds one lambda per signal that stores the signal's name beside the response. The name
        // is kept as a bare pointer, which is fine for string literals only.
        const auto answer = [this](const char *name) {
            return [this, name](const DocsStompResponse &response) {
                signalNames.append(QString::fromLatin1(name));
                responses.append(response);
            };
        };
        QObject::connect(&handler, &DocsStompHandler::docProcessed, answer("docProcessed"));
        QObject::connect(&handler, &DocsStompHandler::docTicketProcessed,
                         answer("docTicketProcessed"));
        QObject::connect(&handler, &DocsStompHandler::actProcessed, answer("actProcessed"));
        QObject::connect(&handler, &DocsStompHandler::actTicketProcessed,
                         answer("actTicketProcessed"));
        QObject::connect(&handler, &DocsStompHandler::billProcessed, answer("billProcessed"));
        QObject::connect(&handler, &DocsStompHandler::stompError, [this](const ServiceError &e) {
            signalNames.append(QStringLiteral("stompError"));
            errors.append(e);
        });
        // sendMessage is overloaded, so the text variant has to be picked explicitly. The QVariant
        // variant is not recorded here; the slot test watches it with a spy of its own.
        QObject::connect(
            &handler,
            QOverload<const QString &, const QString &, bool>::of(&BaseStompHandler::sendMessage),
            [this](const QString &destination, const QString &body, bool force) {
                sent.append(Sent{destination, body, force});
            });
    }

    // The one list that keeps the order between answers and errors: a refusal shows up as
    // stompError followed by docProcessed, while the objects themselves land in two separate
    // lists.
    QStringList signalNames;
    QList<DocsStompResponse> responses;
    QList<ServiceError> errors;
    QList<Sent> sent;
};

// Text that is not a JSON object gives an empty map, so a lookup in it yields an invalid variant
// and then 0 rather than a failure.
QVariantMap jsonObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap();
}

QVariantMap commandHeaders()
{
    return {{QStringLiteral("msgType"), QStringLiteral("externalCommand")}};
}

// Commands that a test handler supplies beside the real ones.
class TestCommand : public ExtCommand
{
public:
    TestCommand(const QString &name, const QVariantMap &params, QObject *context,
                DocsStompHandler *handler)
        : ExtCommand(name, params, context)
        , m_handler(handler)
    {
        // Paired with the destructor: a count of 0 after a message means that each TestCommand
        // made for it has been destroyed, including one whose execute() threw.
        ++alive;
    }
    ~TestCommand() override { --alive; }

    ExtCommandResponse execute() override
    {
        parseParams();
        // Appended on each run, so the length of this list doubles as the number of executions,
        // which the repeated command test relies on.
        contexts.append(context());
        // Set before the throws below, so that the expected failure replies can show that data
        // gathered before an exception is kept: they carry step 1 along with status 4.
        m_response.data.insert(QStringLiteral("step"), 1);
        if (name() == QLatin1String("throwStd"))
            throw std::runtime_error("сбой");
        // Not derived from std::exception, so a handler that caught only that type would let it
        // escape from messageReceived.
        if (name() == QLatin1String("throwInt"))
            throw 7;
        if (name() == QLatin1String("wait")) {
            // As a command waiting for the UTM: the loop delivers another
            // command meanwhile.
            QEventLoop loop;
            // The zero timer cannot fire before loop.exec() starts delivering events, so the
            // second command arrives while this one is still inside execute(). Capturing loop by
            // reference holds because exec() returns only after the lambda has called quit(). The
            // handler must outlive the wait: as the timer's context object, its destruction would
            // cancel the lambda and leave the loop running.
            QTimer::singleShot(0, m_handler, [this, &loop] {
                m_handler->messageReceived(QString(), commandHeaders(),
                                           QStringLiteral(R"({"name":"quick","uid":"2"})"));
                loop.quit();
            });
            loop.exec();
        }
        // As a command that hands its work on and gives no verdict.
        if (name() == QLatin1String("noVerdict"))
            return m_response;
        // Gives the verdict that the tests see as status 3. The noVerdict branch returns before
        // this line, and its reply keeps status 0.
        setResult({});
        return m_response;
    }

    static int alive;
    static QList<QObject *> contexts;

private:
    DocsStompHandler *m_handler;
};

int TestCommand::alive = 0;
QList<QObject *> TestCommand::contexts;

// Replaces only the creation step, so parsing, execution, replying and the memory of finished
// commands are still those of DocsStompHandler.
class TestHandler : public DocsStompHandler
{
public:
    using DocsStompHandler::DocsStompHandler;

protected:
    // Returns a new object that the caller has to delete; the tests check this through
    // TestCommand::alive. Names outside the test list fall through to the base class, which is how
    // createEgaisAct and unknown names are tested with the real code.
    ExtCommand *createCommand(const QVariantMap &command, QObject *context) override
    {
        const QString name = command.value(QStringLiteral("name")).toString();
        // Throws before any command exists, so there is no object from which a uid or data could
        // be taken for the reply.
        if (name == QLatin1String("throwInCreate"))
            throw std::bad_alloc();
        static const QStringList names{"throwStd", "throwInt", "wait", "quick", "noVerdict"};
        if (names.contains(name))
            return new TestCommand(name, command, context, this);
        return DocsStompHandler::createCommand(command, context);
    }
};

bool hasMessage(const FakeMakerServer &server, const QByteArray &prefix)
{
    return !server.receivedStartingWith(prefix).isEmpty();
}

} // namespace

// QtTest stores table values in QVariant, so a std::function type has to be declared before it can
// serve as a column and be fetched again.
Q_DECLARE_METATYPE(SlotCall)

class TestDocsStompHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void statusMessages_data();
    void statusMessages();
    void slotsSendTheirRecords_data();
    void slotsSendTheirRecords();
    void envelopeHoldsExactlyRecordAndPositions();
    void subscribeNamesTheTerminalQueue();
    void commandsAreAnsweredOnce_data();
    void commandsAreAnsweredOnce();
    void waitingCommandLetsAnotherFinishFirst();
    void repeatedCommand_data();
    void repeatedCommand();
    void commandReplyPassesTheRateLimit();
};

void TestDocsStompHandler::initTestCase()
{
    // Qt can copy arguments into a queued call, or into a QSignalSpy, only when it knows their
    // types at run time. The last test links a worker through queued connections.
    qRegisterMetaType<QVariantMap>();
    qRegisterMetaType<DocsStompResponse>();
    qRegisterMetaType<ServiceError>();
}

// QtTest runs this before each data row, but after the _data function has built the rows. Settings
// made in a _data function must therefore be made again in the test itself.
void TestDocsStompHandler::init()
{
    Settings::restoreDefaults();
    TestCommand::alive = 0;
    TestCommand::contexts.clear();
}

void TestDocsStompHandler::statusMessages_data()
{
    QTest::addColumn<QVariantMap>("headers");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("signalNames");
    // A value of -1 marks a row in which no response may be passed on, only an error or nothing at
    // all.
    QTest::addColumn<int>("status"); // of the answer passed on
    // A null string means that no error is expected. The test asks isNull(), so rows without an
    // error have to pass QString().
    QTest::addColumn<QString>("error");

    // The extra header in each map checks that headers other than msgType do not disturb the
    // choice of signal.
    const auto type = [](const QString &name) {
        return QVariantMap{{QStringLiteral("msgType"), name}, {QStringLiteral("other"), 1}};
    };
    const QString ok = R"({"result":0,"localId":5,"status":1,"id":90})";
    QTest::newRow("waybill") << type("egaisDocStatus") << ok << QStringList{"docProcessed"} << 1
                             << QString();
    QTest::newRow("waybill ticket") << type("egaisDocTicketStatus") << ok
                                    << QStringList{"docTicketProcessed"} << 1 << QString();
    QTest::newRow("act") << type("egaisActStatus") << ok << QStringList{"actProcessed"} << 1
                         << QString();
    QTest::newRow("act ticket") << type("egaisActTicketStatus") << ok
                                << QStringList{"actTicketProcessed"} << 1 << QString();
    QTest::newRow("cheque") << type("egaisBillStatus") << ok << QStringList{"billProcessed"} << 1
                            << QString();
    // A result of 1 is a refusal: the error comes first, then the response is still passed on so
    // the document can be updated. Its status is 2 although the body says 1, while result() keeps
    // the 1 from the server.
    QTest::newRow("result 1") << type(
        "egaisDocStatus") << R"({"result":1,"localId":5,"status":1,"resultDescription":"дубль"})"
                              << QStringList{"stompError", "docProcessed"} << 2
                              << "Сервер вернул ошибку обработки документа c localId 5: 1 дубль";
    // Treated like result 1. Without a resultDescription the text simply ends after the code,
    // hence the trailing space in "501 ".
    QTest::newRow("result 501") << type("egaisActStatus")
                                << R"({"result":501,"localId":5,"status":1})"
                                << QStringList{"stompError", "actProcessed"} << 2
                                << "Сервер вернул ошибку обработки документа c localId 5: 501 ";
    // Codes other than 0, 1 and 501 in these rows give an error alone, worded as code, colon,
    // description. No response follows, even though this body names localId 5.
    QTest::newRow("result 404") << type("egaisDocStatus")
                                << R"({"result":404,"localId":5,"resultDescription":"x"})"
                                << QStringList{"stompError"} << -1 << "404: x";
    QTest::newRow("result 2") << type("egaisBillStatus")
                              << R"({"result":2,"resultDescription":"y"})"
                              << QStringList{"stompError"} << -1 << "2: y";
    QTest::newRow("result negative")
        << type("egaisDocStatus") << R"({"result":-5,"resultDescription":"z"})"
        << QStringList{"stompError"} << -1 << "-5: z";
    // An absent result is not read as 0, which would mean success. It is an error whose text is
    // the description with no code before it.
    QTest::newRow("result missing")
        << type("egaisDocStatus") << R"({"localId":5,"resultDescription":"без кода"})"
        << QStringList{"stompError"} << -1 << "без кода";
    // Server texts are filled in one pass: their markers stay text.
    QTest::newRow("markers in the description")
        << type("egaisDocStatus") << R"({"result":404,"resultDescription":"%1 и %2"})"
        << QStringList{"stompError"} << -1 << "404: %1 и %2";
    QTest::newRow("markers in a refusal")
        << type("egaisDocStatus") << R"({"result":1,"localId":3,"resultDescription":"%2%1"})"
        << QStringList{"stompError", "docProcessed"} << 2
        << "Сервер вернул ошибку обработки документа c localId 3: 1 %2%1";
    QTest::newRow("body not JSON")
        << type("egaisDocStatus") << "{broken %1" << QStringList{"stompError"} << -1
        << "Ошибка парсинга сообщения: {broken %1";
    // The whole body goes into the text, so a message that nobody handles can still be found in
    // the log.
    QTest::newRow("unknown type") << type("egaisNews") << ok << QStringList{"stompError"} << -1
                                  << "Нет способа обработать сообщение " + ok;
    QTest::newRow("type in another case")
        << type("EgaisDocStatus") << ok << QStringList{"stompError"} << -1
        << "Нет способа обработать сообщение " + ok;
    // With the next row this pins the order of the checks: the body is parsed first, then the
    // result is judged, and only then does an unknown type matter. The error here is about
    // parsing, not about the type.
    QTest::newRow("unknown type, body not JSON")
        << type("egaisNews") << "nope" << QStringList{"stompError"} << -1
        << "Ошибка парсинга сообщения: nope";
    QTest::newRow("unknown type, result 404")
        << type("egaisNews") << R"({"result":404,"resultDescription":"x"})"
        << QStringList{"stompError"} << -1 << "404: x";
    // A message without msgType is dropped silently, before its body is looked at: the next row
    // has a broken body and still gives no parse error.
    QTest::newRow("no msgType") << QVariantMap{{"type", "egaisDocStatus"}} << ok << QStringList()
                                << -1 << QString();
    QTest::newRow("no msgType, body not JSON")
        << QVariantMap() << "nope" << QStringList() << -1 << QString();
    QTest::newRow("command of no name") << commandHeaders() << R"({"name":"formatDisk","uid":"1"})"
                                        << QStringList() << -1 << QString();
}

void TestDocsStompHandler::statusMessages()
{
    QFETCH(QVariantMap, headers);
    QFETCH(QString, body);
    QFETCH(QStringList, signalNames);
    QFETCH(int, status);
    QFETCH(QString, error);

    QObject core;
    // On the stack although it has a parent: declared after core, it is destroyed first and
    // removes itself from core's children, so it is not deleted twice.
    DocsStompHandler handler(&core);
    Recorder recorder(handler);
    LogCapture log;
    // Any subscription: the worker subscribes to the terminal's queue itself.
    handler.messageReceived(QStringLiteral("someone-else"), headers, body);

    QCOMPARE(recorder.signalNames, signalNames);
    QVERIFY(recorder.sent.isEmpty());
    if (signalNames.isEmpty()) {
        // Not a trace.
        QCOMPARE(log.messages(), QStringList());
        return;
    }
    if (error.isNull()) {
        QVERIFY(recorder.errors.isEmpty());
    } else {
        QCOMPARE(recorder.errors.size(), 1);
        QCOMPARE(recorder.errors.first().message, error);
        QCOMPARE(recorder.errors.first().serviceId, 1);
        // ServiceError writes itself to the log.
        QVERIFY(!log.warnings().isEmpty());
    }
    if (status >= 0) {
        QCOMPARE(recorder.responses.size(), 1);
        const DocsStompResponse &response = recorder.responses.first();
        QVERIFY(response.isParsed());
        // Compared with the table and not with the body, because a refusal replaces the status.
        // The localId and result below must match the body unchanged.
        QCOMPARE(int(response.status()), status);
        QCOMPARE(response.localId(), jsonObject(body).value("localId").toUInt());
        QCOMPARE(response.result(), jsonObject(body).value("result").toInt());
    } else {
        QVERIFY(recorder.responses.isEmpty());
    }
}

void TestDocsStompHandler::slotsSendTheirRecords_data()
{
    QTest::addColumn<SlotCall>("call");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("force");
    QTest::addColumn<QVariantMap>("body");

    // The rows are built before init() runs, so this id covers only the records made here. The
    // test sets it again for the handler.
    Settings::setTerminalId(4242);
    TicketItem ticket;
    ticket.localId = 3;
    ticket.regId = QStringLiteral("TICKET-1");
    const QVariantMap ticketMap = ticket.toVariantMap();
    DocsStompResponse state;
    state.setId(12);
    state.setLocalId(7);
    state.setStatus(4);
    state.setLocalGuid(QStringLiteral("4242_A"));
    const QVariantMap stateMap{{"id", 12},
                               {"localId", 7},
                               {"status", 4},
                               {"statusDescription", ""},
                               {"localGuid", "4242_A"}};
    // A response that was never filled in leaves out localId and localGuid, while id, status and
    // statusDescription are written even at their defaults.
    const QVariantMap defaultState{{"id", 0}, {"status", 0}, {"statusDescription", ""}};
    ActItem act;
    act.localId = 8;
    act.actNumber = QStringLiteral("A-8");
    QVariantMap actMap = act.toVariantMap();
    // take() also removes the key, so actMap becomes the record without its positions. The
    // envelope is expected to hold the two side by side, with no second copy inside the act.
    const QVariant actPositions = actMap.take("positions");
    WaybillItem waybill;
    waybill.number = QStringLiteral("W-1");
    QVariantMap waybillMap = waybill.toVariantMap();
    const QVariant waybillPositions = waybillMap.take("positions");
    ExtCommandResponse reply;
    reply.uid = 77;
    reply.status = ExtCommandResponse::StatusDone;
    reply.data.insert("localId", 5);

    // Each of these slots takes force from its caller, so both values have to arrive unchanged in
    // the message.
    for (bool force : {false, true}) {
        const QString suffix = force ? " forced" : "";
        QTest::newRow(qPrintable("doc ticket" + suffix))
            << SlotCall([=](DocsStompHandler &h) { h.sendDocTicket(ticket, force); })
            << "/app/egais_create_doc_ticket" << force << ticketMap;
        QTest::newRow(qPrintable("act ticket" + suffix))
            << SlotCall([=](DocsStompHandler &h) { h.sendActTicket(ticket, force); })
            << "/app/egais_create_act_ticket" << force << ticketMap;
        QTest::newRow(qPrintable("act state" + suffix))
            << SlotCall([=](DocsStompHandler &h) { h.actLocalStateChanged(state, force); })
            << "/app/egais_update_act_status" << force << stateMap;
        QTest::newRow(qPrintable("waybill state" + suffix))
            << SlotCall([=](DocsStompHandler &h) { h.waybillLocalStateChanged(state, force); })
            << "/app/egais_update_doc_status" << force << stateMap;
        QTest::newRow(qPrintable("act ticket state" + suffix))
            << SlotCall([=](DocsStompHandler &h) { h.actTicketLocalStateChanged(state, force); })
            << "/app/egais_update_act_ticket_status" << force << stateMap;
    }
    QTest::newRow("default state")
        << SlotCall([](DocsStompHandler &h) { h.waybillLocalStateChanged({}, false); })
        << "/app/egais_update_doc_status" << false << defaultState;
    QTest::newRow("waybill") << SlotCall([=](DocsStompHandler &h) { h.sendWaybill(waybill); })
                             << "/app/egais_create_doc" << false
                             << QVariantMap{{"doc", waybillMap}, {"positions", waybillPositions}};
    QTest::newRow("act") << SlotCall([=](DocsStompHandler &h) { h.sendAct(act); })
                         << "/app/egais_create_act" << false
                         << QVariantMap{{"act", actMap}, {"positions", actPositions}};
    // Same destination and body as the plain act above; only force differs, so the confirmation is
    // not held back by the rate limit.
    QTest::newRow("act confirmation")
        << SlotCall([=](DocsStompHandler &h) { h.sendActCreateConfirmation(act); })
        << "/app/egais_create_act" << true
        << QVariantMap{{"act", actMap}, {"positions", actPositions}};
    // The caller has no force argument here: a command reply is forced by the handler itself.
    QTest::newRow("command reply")
        << SlotCall([=](DocsStompHandler &h) { h.extCommandStateChanged(reply); })
        << "/app/egais_command_reply" << true
        << QVariantMap{{"cmdUid", 0},       {"data", QVariantMap{{"localId", 5}}},
                       {"description", ""}, {"dt", ""},
                       {"status", 3},       {"uid", 77}};
}

void TestDocsStompHandler::slotsSendTheirRecords()
{
    QFETCH(SlotCall, call);
    QFETCH(QString, destination);
    QFETCH(bool, force);
    QFETCH(QVariantMap, body);

    Settings::setTerminalId(4242);
    DocsStompHandler handler;
    Recorder recorder(handler);
    QSignalSpy data(
        &handler,
        QOverload<const QString &, const QVariant &, bool>::of(&BaseStompHandler::sendMessage));
    call(handler);
    QCOMPARE(recorder.sent.size(), 1);
    // The slots must hand over finished text. Had one used the QVariant overload, this spy would
    // count it while Recorder would miss it.
    QCOMPARE(data.count(), 0);
    const Sent &sent = recorder.sent.first();
    QCOMPARE(sent.destination, destination);
    QCOMPARE(sent.force, force);
    // Compact JSON of the map.
    QCOMPARE(sent.body,
             QString::fromUtf8(
                 QJsonDocument(QJsonObject::fromVariantMap(body)).toJson(QJsonDocument::Compact)));
    QVERIFY(recorder.signalNames.isEmpty());
}

void TestDocsStompHandler::envelopeHoldsExactlyRecordAndPositions()
{
    DocsStompHandler handler;
    Recorder recorder(handler);
    BillItem bill;
    bill.billNumber = 14;
    BillPositionItem position;
    position.pos = 1;
    position.ean = QStringLiteral("4600000000008");
    bill.addPosition(position);
    handler.sendBill(bill);
    // A bill without positions must still carry the key, as an empty array and not null or a
    // missing entry. The check on the second message below depends on this.
    handler.sendBill(BillItem());

    QCOMPARE(recorder.sent.size(), 2);
    for (const Sent &sent : recorder.sent) {
        QCOMPARE(sent.destination, QStringLiteral("/app/egais_create_bill"));
        QCOMPARE(sent.force, false);
    }
    const QJsonObject full = QJsonDocument::fromJson(recorder.sent.at(0).body.toUtf8()).object();
    QCOMPARE(full.keys(), (QStringList{"bill", "positions"}));
    QVERIFY(!full.value("bill").toObject().contains("positions"));
    QCOMPARE(full.value("bill").toObject().value("billNumber").toInt(), 14);
    QCOMPARE(full.value("positions").toArray().size(), 1);
    QCOMPARE(full.value("positions").toArray().first().toObject().value("ean").toString(),
             QStringLiteral("4600000000008"));

    const QJsonObject empty = QJsonDocument::fromJson(recorder.sent.at(1).body.toUtf8()).object();
    QCOMPARE(empty.keys(), (QStringList{"bill", "positions"}));
    QVERIFY(recorder.sent.at(1).body.endsWith(QStringLiteral(",\"positions\":[]}")));
}

void TestDocsStompHandler::subscribeNamesTheTerminalQueue()
{
    // This is 2 to the power of 53 plus 1, the first whole number a double cannot hold. If the id
    // passed through a double on its way into the queue name, it would come out ending in 992
    // instead of 993.
    Settings::setTerminalId(9007199254740993ULL);
    DocsStompHandler handler;
    QSignalSpy subscribed(&handler, &BaseStompHandler::subscribeToStomp);
    handler.subscribe();
    QCOMPARE(subscribed.count(), 1);
    QCOMPARE(subscribed.at(0).at(0).toString(), QStringLiteral("/queue/mirpa9007199254740993"));
    // The id announced in the signal has to be the one the handler remembers, since it is what
    // identifies the subscription afterwards.
    QCOMPARE(subscribed.at(0).at(1).toByteArray(), handler.currentSubscriptionId());
    QCOMPARE(handler.destination(), QStringLiteral("/queue/mirpa9007199254740993"));
}

void TestDocsStompHandler::commandsAreAnsweredOnce_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QVariantMap>("reply"); // empty: no reply

    const QString dt = QStringLiteral("\"dt\":\"2016-05-04T10:20:30\"");
    // Expected when execute() throws: uid and data survive because the command had parsed its
    // parameters and stored the step first. The dt sent without an offset comes back in UTC, three
    // hours earlier: 10:20:30 becomes 07:20:30Z.
    const QVariantMap failed{{"cmdUid", 0},
                             {"data", QVariantMap{{"step", 1}}},
                             {"description", "Unexpected error"},
                             {"dt", "2016-05-04T07:20:30Z"},
                             {"status", 4},
                             {"uid", 77}};
    QTest::newRow("throws an exception")
        << R"({"name":"throwStd","uid":"77",)" + dt + "}" << failed;
    QTest::newRow("throws an int") << R"({"name":"throwInt","uid":77,)" + dt + "}" << failed;
    // With no command made, the reply cannot name the uid 77 that was sent: it carries uid 0, no
    // data and no dt, but still status 4.
    QTest::newRow("throws while made")
        << R"({"name":"throwInCreate","uid":"77",)" + dt + "}"
        << QVariantMap{{"cmdUid", 0}, {"data", QVariantMap()}, {"description", "Unexpected error"},
                       {"dt", ""},    {"status", 4},           {"uid", 0}};
    QTest::newRow("runs") << R"({"name":"quick","uid":"5"})"
                          << QVariantMap{{"cmdUid", 0},       {"data", QVariantMap{{"step", 1}}},
                                         {"description", ""}, {"dt", ""},
                                         {"status", 3},       {"uid", 5}};
    QTest::newRow("createEgaisAct") << R"({"name":"createEgaisAct","uid":"77",)" + dt
            + "}" << QVariantMap{{"cmdUid", 0}, {"data", QVariantMap()}, {"description", ""},
                                 {"dt", ""},    {"status", 0},           {"uid", 0}};
    // Command names are case sensitive: this one differs from the row above in its first letter
    // only, and gets no reply.
    QTest::newRow("unknown name") << R"({"name":"CreateEgaisAct","uid":"77"})" << QVariantMap();
    QTest::newRow("no name") << R"({"uid":"77"})" << QVariantMap();
    QTest::newRow("not JSON") << R"({"name":"quick")" << QVariantMap();
    QTest::newRow("an array") << R"([{"name":"quick"}])" << QVariantMap();
}

void TestDocsStompHandler::commandsAreAnsweredOnce()
{
    QFETCH(QString, body);
    QFETCH(QVariantMap, reply);

    QObject core;
    // Owned by core, which is declared before the Recorder and so outlives it; the handler is
    // deleted when core goes.
    auto *handler = new TestHandler(&core);
    Recorder recorder(*handler);
    handler->messageReceived(QString(), commandHeaders(), body);

    // Checked straight after the call: commands run and are destroyed within messageReceived, with
    // no deferred deletion left to the event loop.
    QCOMPARE(TestCommand::alive, 0);
    QVERIFY(recorder.signalNames.isEmpty());
    if (reply.isEmpty()) {
        QVERIFY(recorder.sent.isEmpty());
        return;
    }
    QCOMPARE(recorder.sent.size(), 1);
    QCOMPARE(recorder.sent.first().destination, QStringLiteral("/app/egais_command_reply"));
    QVERIFY(recorder.sent.first().force);
    QCOMPARE(recorder.sent.first().body, DocsStompHandler::mapToJson(reply));
    // The handler's parent is the commands' context.
    for (QObject *context : TestCommand::contexts)
        QCOMPARE(context, &core);
}

void TestDocsStompHandler::waitingCommandLetsAnotherFinishFirst()
{
    QObject core;
    auto *handler = new TestHandler(&core);
    Recorder recorder(*handler);
    // Both commands are finished when this returns: the first one spins its own event loop, in
    // which the second is received, run and answered. Hence uid 2 comes before uid 1 below.
    handler->messageReceived(QString(), commandHeaders(),
                             QStringLiteral(R"({"name":"wait","uid":"1"})"));

    QCOMPARE(TestCommand::alive, 0);
    QCOMPARE(recorder.sent.size(), 2);
    QCOMPARE(jsonObject(recorder.sent.at(0).body).value("uid").toInt(), 2);
    QCOMPARE(jsonObject(recorder.sent.at(1).body).value("uid").toInt(), 1);
    for (const Sent &sent : recorder.sent) {
        QCOMPARE(jsonObject(sent.body).value("status").toInt(), 3);
        QVERIFY(sent.force);
    }
}

void TestDocsStompHandler::repeatedCommand_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("status");
    // The server sends a command again while it has no reply to it (a reply
    // lost with a link): one done is answered again and not run again.
    QTest::newRow("done") << R"({"name":"quick","uid":"9"})" << 1 << 3;
    QTest::newRow("done, uid as a number") << R"({"name":"quick","uid":9})" << 1 << 3;
    // Its work handed on without a verdict is done all the same.
    QTest::newRow("no verdict") << R"({"name":"noVerdict","uid":"9"})" << 1 << 0;
    // One that failed did nothing: it runs again.
    QTest::newRow("failed") << R"({"name":"throwStd","uid":"9"})" << 2 << 4;
    // Without a uid of its own two commands are not the same one.
    QTest::newRow("no uid") << R"({"name":"quick"})" << 2 << 3;
    QTest::newRow("uid 0") << R"({"name":"quick","uid":"0"})" << 2 << 3;
}

void TestDocsStompHandler::repeatedCommand()
{
    QFETCH(QString, body);
    QFETCH(int, runs);
    QFETCH(int, status);
    QObject core;
    auto *handler = new TestHandler(&core);
    Recorder recorder(*handler);
    handler->messageReceived(QString(), commandHeaders(), body);
    handler->messageReceived(QString(), commandHeaders(), body);

    // The replies always number two, so only the count of contexts tells a command run again from
    // one answered from memory.
    QCOMPARE(TestCommand::contexts.size(), runs);
    QCOMPARE(recorder.sent.size(), 2);
    // A repeated answer must be the same text as the first one, so the server cannot tell which of
    // the two it missed.
    QCOMPARE(recorder.sent.at(1).body, recorder.sent.at(0).body);
    QCOMPARE(jsonObject(recorder.sent.at(1).body).value("status").toInt(), status);
}

void TestDocsStompHandler::commandReplyPassesTheRateLimit()
{
    TestCa ca;
    QVERIFY2(ca.create(), qPrintable(ca.errorString()));
    FakeMakerServer server(ca);
    QVERIFY(server.start());
    // Kept so that the process-wide TLS default can be put back at the end, after
    // TlsSetup::apply() has been called for this test's server.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    Settings::setTerminalId(77);
    server.applyStompToSettings();
    // An hour between unforced sends.
    Settings::setStompInterqueryInterval(3600);
    QVERIFY(TlsSetup::apply());
    server.setScript({Step::send(
        FakeMakerServer::message(FakeMakerServer::frame("CONNECTED", {{"version", "1.2"}})))});

    // As the program links them, the worker's links queued.
    StompFactory factory;
    QObject core;
    const QPointer<DocsStompHandler> handler = factory.createDocsStompHandler(&core);
    QVERIFY(handler);
    QCOMPARE(handler->parent(), &core);
    DocsStompWorker worker;
    worker.setCheckInterval(Waits::checkMs);
    // Linking and the spy come before start(), otherwise the connection signal could be emitted
    // with nobody listening and the handler would never subscribe.
    linkFactoryToWorker(&factory, &worker);
    QSignalSpy connected(handler.data(), &BaseStompHandler::stompConnected);
    worker.start();
    QVERIFY(connected.wait(Waits::socketMs));
    // The subscription must have arrived before the script is replaced, so that the next frame the
    // server gets is the SEND of the ticket below.
    QVERIFY(waitFor([&] { return hasMessage(server, "SUBSCRIBE\n"); }));

    // The server answers the first send with a command.
    const QByteArray command = R"({"name":"createEgaisAct","uid":"77","dt":"2016-05-04T10:20:30"})";
    server.setScript({Step::send(FakeMakerServer::message(FakeMakerServer::frame(
        "MESSAGE", {{"subscription", "sub"}, {"message-id", "1"}, {"msgType", "externalCommand"}},
        command)))});
    TicketItem ticket;
    // The first unforced send is let through and starts the hour. The command reply that follows
    // within moments can reach the server only because it is forced.
    handler->sendDocTicket(ticket, false);
    // Compared byte for byte. The length of 66 counts the JSON alone, without the closing NUL and
    // newline. That NUL is why the frame is built with rawBytes: a QByteArray made from a plain C
    // string would stop at it.
    const QByteArray reply
        = rawBytes("SEND\ncontent-encoding:UTF-8\ndestination:/app/egais_command_reply\n"
                   "content-length:66\nreceipt:1\n\n"
                   R"({"cmdUid":0,"data":{},"description":"","dt":"","status":0,"uid":0})"
                   "\0\n");
    QVERIFY(waitFor([&] { return server.received().contains(reply); }));

    // The limit was shut all along: an unforced send now is refused.
    handler->sendActTicket(ticket, false);
    // Sent after the act ticket as a marker: once this forced message has arrived, an act ticket
    // that had been let through would have arrived before it. This avoids waiting a fixed time to
    // prove that something did not happen.
    handler->waybillLocalStateChanged(DocsStompResponse(), true);
    QVERIFY(waitFor([&] {
        return hasMessage(
            server, "SEND\ncontent-encoding:UTF-8\ndestination:/app/egais_update_doc_status\n");
    }));
    QVERIFY(!hasMessage(
        server, "SEND\ncontent-encoding:UTF-8\ndestination:/app/egais_create_act_ticket\n"));
    // The three are the document ticket, the command reply and the forced waybill state.
    QCOMPARE(server.receivedStartingWith("SEND\n").size(), 3);

    worker.stop();
    QSslConfiguration::setDefaultConfiguration(original);
}

// Creates a QCoreApplication, which the timers, event loops and queued signals need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestDocsStompHandler)
#include "tst_docsstomphandler.moc"
