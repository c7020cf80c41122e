/*
 * Checks that the signal links between the core, its threads controller, its queue and the STOMP
 * handler deliver exactly once, also when the core is started twice. Each data row gets a fresh
 * rig, starts the core through startCore(), emits a signal by hand and then looks at the far end:
 * a signal spy, a database row, the service state or the recorded commands. Most checks read the
 * result right after the emit, so they rely on links that deliver directly. The last test covers
 * the opposite case, a queued delivery into another thread.
 */
#include "controllers/serverthreadscontroller.h"
#include "controllers/srvqueue.h"
#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "fixtures/corerig.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaissamples.h"
#include "fixtures/recordingcommandrunner.h"
#include "transport/docsstomphandler.h"
#include "transport/stompfactory.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Stands for the maker's API transport: takes the state in a thread of its
// own, as a queued call.
class StateReceiver : public QObject
{
    Q_OBJECT
public:
    // Filled in the receiver's thread. The test reads it through a blocking call into that thread,
    // or directly once the thread has ended, so no lock is needed.
    QList<ServiceState> states;
public slots:
    void sendState(const ServiceState &state) { states.append(state); }
};

// What a test row does and which delivery shows it arrived.
using Action = std::function<void(TessarinCore *, ServerThreadsController *, SrvQueue *)>;

// Exactly one of relay and destination is filled in a row, and that choice decides which check
// eachRowDeliversOnce() makes.
struct Row
{
    const char *name;
    Action emitIt;
    // The controller's signal that must fire once, or empty.
    QByteArray relay;
    // The STOMP destination the handler must send to, with the force flag.
    QString destination;
    // Compared only when a destination is set; in relay rows the value has no effect.
    bool force;
};

} // namespace

// Lets a QVariant hold the std::function, which addColumn() and QFETCH need. The macro specialises
// a Qt template and so has to stay outside the unnamed namespace.
Q_DECLARE_METATYPE(Action)

class TestCoreLinks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eachRowDeliversOnce_data();
    void eachRowDeliversOnce();
    void incomingLinksReachTheirEnds_data();
    void incomingLinksReachTheirEnds();
    void crFoundMarksTheRegister();
    void messagesAndStateQueriesPassTheCore();
    void registerCommandsRestartOrPowerOffOnce_data();
    void registerCommandsRestartOrPowerOffOnce();
    void sentStateIsACopy();

private:
    TessarinCore *startCore(int inits = 1);
    ServerThreadsController *threads() const;

    // Replaced for each data row, not just for each test function, since QtTest calls init() and
    // cleanup() around every row.
    std::unique_ptr<CoreRig> m_rig;
    // A member and not a local, because the pointer handed to setInstance() must stay valid after
    // initTestCase() returns.
    RecordingCommandRunner m_runner;
};

void TestCoreLinks::initTestCase()
{
    // No test may restart or power off the machine.
    CommandRunner::setInstance(&m_runner);
}

void TestCoreLinks::init()
{
    m_runner.clear();
    m_rig.reset(new CoreRig);
    // A failure here makes QtTest skip the test body, so the tests use the rig without checking it
    // again.
    QVERIFY(m_rig->isValid());
}

void TestCoreLinks::cleanup()
{
    // Without this, the reset in init() would build the new rig while the old one still existed,
    // and only then delete the old one.
    m_rig.reset();
}

// Starts the core `inits` times. With 2, a link laid by a plain connect on each start would
// deliver one emit twice, and the counts of 1 in the tests would fail.
TessarinCore *TestCoreLinks::startCore(int inits)
{
    TessarinCore *core = m_rig->makeCore();
    // Every run of the start lays the links again.
    for (int i = 0; i < inits; ++i)
        core->init();
    return core;
}

ServerThreadsController *TestCoreLinks::threads() const
{
    // Searches the core's children by type and gives null when there is none, so startCore() has
    // to come first.
    return m_rig->core()->findChild<ServerThreadsController *>();
}

void TestCoreLinks::eachRowDeliversOnce_data()
{
    QTest::addColumn<int>("inits");
    QTest::addColumn<Action>("emitIt");
    QTest::addColumn<QByteArray>("relay");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("force");

    // The relay texts are looked up by indexOfSignal(), which wants the normalised signature:
    // "sendAct(ActItem)", with no const, reference or spaces. The relay may have another name than
    // the queue's signal, as doLoadAct shows with queryAct.
    const QList<Row> rows{
        {"queue sendWaybill", [](auto, auto, SrvQueue *q) { emit q->sendWaybill(WaybillItem()); },
         "sendWaybill(WaybillItem)", QString(), false},
        {"queue sendAct", [](auto, auto, SrvQueue *q) { emit q->sendAct(ActItem()); },
         "sendAct(ActItem)", QString(), false},
        {"queue doLoadAct", [](auto, auto, SrvQueue *q) { emit q->doLoadAct(QStringLiteral("7")); },
         "queryAct(QString)", QString(), false},
        {"queue doLoadWaybill",
         [](auto, auto, SrvQueue *q) { emit q->doLoadWaybill(QStringLiteral("7")); },
         "queryWaybill(QString)", QString(), false},
        {"queue sendStore", [](auto, auto, SrvQueue *q) { emit q->sendStore(Store()); },
         "sendStore(Store)", QString(), false},
        {"queue doLoadEan", [](auto, auto, SrvQueue *q) { emit q->doLoadEan(QStringLiteral("1")); },
         "queryProductByAlcCode(QString)", QString(), false},
        {"core queryNews", [](TessarinCore *c, auto, auto) { c->queryNews(); }, "queryNews()",
         QString(), false},
        {"core queryReloadAct",
         [](TessarinCore *c, auto, auto) { c->queryReloadAct(QStringLiteral("5")); },
         "queryReloadAct(QString)", QString(), false},
        {"core queryReloadWaybill",
         [](TessarinCore *c, auto, auto) { c->queryReloadWaybill(QStringLiteral("5")); },
         "queryReloadWaybill(QString)", QString(), false},
        {"core queryReloadActTicket",
         [](TessarinCore *c, auto, auto) { c->queryReloadActTicket(QStringLiteral("5")); },
         "queryReloadActTicket(QString)", QString(), false},
        {"core queryTermParams",
         [](TessarinCore *c, auto, auto) { QMetaObject::invokeMethod(c, "queryTermParams"); },
         "queryTermParams()", QString(), false},
        {"queue sendDocTicket",
         [](auto, auto, SrvQueue *q) { emit q->sendDocTicket(TicketItem()); }, QByteArray(),
         QStringLiteral("/app/egais_create_doc_ticket"), true},
        {"queue sendActTicket unforced",
         [](auto, auto, SrvQueue *q) { emit q->sendActTicket(TicketItem(), false); }, QByteArray(),
         QStringLiteral("/app/egais_create_act_ticket"), false},
        {"queue sendBill", [](auto, auto, SrvQueue *q) { emit q->sendBill(BillItem()); },
         QByteArray(), QStringLiteral("/app/egais_create_bill"), false},
        {"queue actLocalStateChanged",
         [](auto, auto, SrvQueue *q) { emit q->actLocalStateChanged(DocsStompResponse()); },
         QByteArray(), QStringLiteral("/app/egais_update_act_status"), true},
        {"queue waybillLocalStateChanged",
         [](auto, auto, SrvQueue *q) { emit q->waybillLocalStateChanged(DocsStompResponse()); },
         QByteArray(), QStringLiteral("/app/egais_update_doc_status"), true},
        {"queue actTicketLocalStateChanged",
         [](auto, auto, SrvQueue *q) { emit q->actTicketLocalStateChanged(DocsStompResponse()); },
         QByteArray(), QStringLiteral("/app/egais_update_act_ticket_status"), true},
    };
    // Doubles the table: 17 rows give 34, each run once after a single start and once after two.
    for (int inits : {1, 2}) {
        for (const Row &row : rows) {
            // The values are streamed by position, so their order and types must match the columns
            // declared above.
            QTest::addRow("%s, %d start(s)", row.name, inits)
                << inits << row.emitIt << row.relay << row.destination << row.force;
        }
    }
}

void TestCoreLinks::eachRowDeliversOnce()
{
    QFETCH(int, inits);
    QFETCH(Action, emitIt);
    QFETCH(QByteArray, relay);
    QFETCH(QString, destination);
    QFETCH(bool, force);

    TessarinCore *core = startCore(inits);
    ServerThreadsController *controller = threads();
    QVERIFY(controller);
    QVERIFY(core->srvQueue());
    // A repeated start must not leave a second handler beside the first.
    QCOMPARE(core->findChildren<DocsStompHandler *>().size(), 1);
    StompFactory *factory = controller->stompFactory();
    QVERIFY(factory);

    std::unique_ptr<QSignalSpy> relaySpy;
    if (!relay.isEmpty()) {
        // The signal is known only as text, so it is resolved at run time. A misspelt signature
        // gives -1 and fails here instead of producing a spy that hears nothing.
        const int index = controller->metaObject()->indexOfSignal(relay);
        QVERIFY(index >= 0);
        relaySpy.reset(new QSignalSpy(controller, controller->metaObject()->method(index)));
    }
    // sendMessage has a text and a QVariant form. A row does not say which one is used, so both
    // are watched.
    QSignalSpy text(factory,
                    qOverload<const QString &, const QString &, bool>(&StompFactory::sendMessage));
    QSignalSpy data(factory,
                    qOverload<const QString &, const QVariant &, bool>(&StompFactory::sendMessage));

    // The spies must exist before this call. No event loop runs between it and the checks, so a
    // delivery posted for later would count as none.
    emitIt(core, controller, core->srvQueue());

    if (relaySpy)
        QCOMPARE(relaySpy->count(), 1);
    // Joins both forms into one list: a message sent once as text and once as QVariant gives 2 and
    // fails the check for 1.
    QList<QList<QVariant>> sent = text;
    sent += data;
    if (destination.isEmpty()) {
        // A relay row must not reach STOMP by a side path either.
        QVERIFY(sent.isEmpty());
        return;
    }
    QCOMPARE(sent.size(), 1);
    // Arguments 0 and 2 are the destination and the force flag; argument 1, the payload, is not
    // compared.
    QCOMPARE(sent.first().at(0).toString(), destination);
    QCOMPARE(sent.first().at(2).toBool(), force);
}

namespace {

// Based on int so that a link can travel in a plain int column without a metatype of its own.
enum Incoming : int {
    ThreadsServiceError,
    BillFromProxy,
    StompDisconnected,
    DocTicketProcessed,
    ActTicketProcessed,
    StompError
};

// Builds the same ticket for waybills and acts. The object has to be inserted first, since its row
// id goes in here.
TicketItem ticketOn(int objectId)
{
    TicketItem ticket;
    ticket.egaisObjectLocalId = objectId;
    ticket.docId = QStringLiteral("doc-guid");
    ticket.transportId = QStringLiteral("transport-guid");
    ticket.conclusion = TicketItem::Accepted;
    ticket.conclusionDate = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 30));
    ticket.comments = QStringLiteral("Принят");
    return ticket;
}

// The answer of the maker's server on a row known by its local id.
DocsStompResponse verdictOn(int localId)
{
    // Status 1 and id 77 are what the ticket cases later read back as "1|77". The cast to unsigned
    // is why callers first check that the id is positive: -1 would become 4294967295.
    DocsStompResponse response;
    response.setLocalId(quint32(localId));
    response.setStatus(1);
    response.setId(77);
    return response;
}

} // namespace

void TestCoreLinks::incomingLinksReachTheirEnds_data()
{
    QTest::addColumn<int>("inits");
    QTest::addColumn<int>("link");
    const QList<QPair<const char *, Incoming>> links{
        {"threads serviceError", ThreadsServiceError},
        {"threads billFromProxy", BillFromProxy},
        {"STOMP stompDisconnected", StompDisconnected},
        {"STOMP docTicketProcessed", DocTicketProcessed},
        {"STOMP actTicketProcessed", ActTicketProcessed},
        {"STOMP stompError", StompError},
    };
    for (int inits : {1, 2}) {
        for (const auto &link : links)
            QTest::addRow("%s, %d start(s)", link.first, inits) << inits << int(link.second);
    }
}

void TestCoreLinks::incomingLinksReachTheirEnds()
{
    QFETCH(int, inits);
    QFETCH(int, link);
    TessarinCore *core = startCore(inits);
    ServerThreadsController *controller = threads();
    auto *handler = core->findChild<DocsStompHandler *>();
    QVERIFY(controller && handler && core->srvQueue());
    QSignalSpy &errors = *m_rig->spies().serviceError;
    // Drops whatever the start itself reported, so that the count below covers this emit alone.
    errors.clear();

    switch (link) {
    case ThreadsServiceError:
    case StompError: {
        const ServiceError error = ServiceError::serverError(QStringLiteral("сбой сервера"));
        // Both sources share the same expectations: one signal, and the same message kept as the
        // last error in the service state.
        if (link == StompError)
            emit handler->stompError(error);
        else
            emit controller->serviceError(error);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).value<ServiceError>().message, error.message);
        QCOMPARE(core->serviceState()->lastError().message, error.message);
        break;
    }
    case BillFromProxy: {
        // The document a register posts, as the UTM controller posts it.
        BillItem posted = EgaisSamples::cheque();
        // Posting through the UTM controller first yields the request from which the file content
        // is taken, so the signal carries a document in the form really sent.
        QVERIFY(core->utmController()->sendBill(posted));
        const FakeUtm::Part *file = m_rig->utm().lastRequest().part(QStringLiteral("xml_file"));
        QVERIFY(file);
        emit controller->billFromProxy(file->content,
                                       "<?xml version=\"1.0\"?><A><url>https://check.egais.ru?id=2"
                                       "</url><sign>0A1B</sign><ver>2</ver></A>");
        // Counts the whole table, so a bill stored twice would show as 2.
        QCOMPARE(DbSql::count(QStringLiteral("bills")), 1);
        break;
    }
    case StompDisconnected:
        // Goes online first, and checks it, because otherwise the offline state and the stopped
        // queue could simply be the initial values.
        emit handler->stompConnected();
        QVERIFY(core->serviceState()->isStompOnline());
        QVERIFY(core->srvQueue()->isRunning());
        emit handler->stompDisconnected();
        QVERIFY(!core->serviceState()->isStompOnline());
        QVERIFY(!core->srvQueue()->isRunning());
        break;
    case DocTicketProcessed: {
        const int waybill = DbWaybillsController().insertWaybill(EgaisSamples::outgoingWaybill());
        const int ticket = DbWaybillTicketsController().insertTicket(ticketOn(waybill));
        QVERIFY(waybill > 0 && ticket > 0);
        // The answer carries the id of the ticket, not that of the waybill.
        emit handler->docTicketProcessed(verdictOn(ticket));
        // Joins two columns so that one comparison covers both. In SQL a null on either side makes
        // the whole result null, so a half-written row does not match.
        QCOMPARE(
            DbSql::value(
                QStringLiteral("select srv_state || '|' || srv_id from doc_tickets where id = %1")
                    .arg(ticket)),
            QStringLiteral("1|77"));
        break;
    }
    case ActTicketProcessed: {
        const int act = DbActsController().insertAct(EgaisSamples::stockAct(ActItem::WriteOff));
        const int ticket = DbActTicketsController().insertTicket(ticketOn(act));
        QVERIFY(act > 0 && ticket > 0);
        emit handler->actTicketProcessed(verdictOn(ticket));
        // Reads act_tickets, so an answer led to doc_tickets would leave this row without "1|77".
        QCOMPARE(
            DbSql::value(
                QStringLiteral("select srv_state || '|' || srv_id from act_tickets where id = %1")
                    .arg(ticket)),
            QStringLiteral("1|77"));
        break;
    }
    }
}

void TestCoreLinks::crFoundMarksTheRegister()
{
    TessarinCore *core = startCore(2);
    QVERIFY(!core->serviceState()->isCrFound());
    emit threads()->crFound(CashboxSettings());
    QVERIFY(core->serviceState()->isCrFound());
}

void TestCoreLinks::messagesAndStateQueriesPassTheCore()
{
    startCore(2);
    ServerThreadsController *controller = threads();
    // Query and answer are both signals of the controller, so one count proves the whole round
    // trip.
    QSignalSpy answers(controller, &ServerThreadsController::stateResponseToCr);
    m_rig->spies().serviceMessage->clear();

    emit controller->serviceMessage(ServiceMessage::coreMessage(QStringLiteral("проба"), false));
    QCOMPARE(m_rig->spies().serviceMessage->count(), 1);
    emit controller->stateQueryFromCr();
    QCOMPARE(answers.count(), 1);
}

void TestCoreLinks::registerCommandsRestartOrPowerOffOnce_data()
{
    QTest::addColumn<bool>("reboot");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("record");

    QTest::newRow("reboot") << true << QStringLiteral("/usr/bin/systemctl reboot")
                            << QStringLiteral("Ядро получило команду на перезагрузку");
    QTest::newRow("power off") << false << QStringLiteral("/usr/bin/systemctl poweroff")
                               << QStringLiteral("Ядро получило команду на выключение");
}

void TestCoreLinks::registerCommandsRestartOrPowerOffOnce()
{
    QFETCH(bool, reboot);
    QFETCH(QString, line);
    QFETCH(QString, record);

    startCore(2);
    // Forgets commands run during the start; lines() must then hold just the one from the signal.
    m_runner.clear();
    if (reboot)
        emit threads()->commandRebootFromCr();
    else
        emit threads()->commandShutdownFromCr();

    // Comparing the full list checks the number as well as the text: a doubled link would give two
    // equal lines.
    QCOMPARE(m_runner.lines(), QStringList{line});
    QVERIFY(m_rig->log().messages().contains(record));
}

void TestCoreLinks::sentStateIsACopy()
{
    TessarinCore *core = startCore();
    QThread transportThread;
    // Has no parent, which moveToThread() requires. Declared after the thread, so it is destroyed
    // before it.
    StateReceiver receiver;
    receiver.moveToThread(&transportThread);
    transportThread.start();
    QVERIFY(connect(threads(), &ServerThreadsController::sendState, &receiver,
                    &StateReceiver::sendState, Qt::QueuedConnection));

    // The value at the moment of sending. It is turned to true right after, so a receiver sharing
    // the main thread's object could see true instead of false.
    core->serviceState()->setStompOnline(false);
    QVERIFY(QMetaObject::invokeMethod(core, "sendServiceState"));
    // The main thread goes on changing its own state at once.
    core->serviceState()->setStompOnline(true);
    // Empties the versions too; the copy must still hold its entry.
    core->serviceState()->setVersions(QVariantMap());

    int count = 0;
    // Runs the lambda in the receiver's thread and waits for it, so count is never read while it
    // is written. The call is repeated until the state arrives or the time runs out. The blocking
    // type would deadlock if the receiver lived in the calling thread.
    QTRY_VERIFY(QMetaObject::invokeMethod(
                    &receiver, [&receiver, &count]() { count = receiver.states.size(); },
                    Qt::BlockingQueuedConnection)
                && count == 1);
    // A QThread must not be destroyed while running, and only after wait() may the list be read
    // directly.
    transportThread.quit();
    transportThread.wait();
    const ServiceState sent = receiver.states.first();
    QVERIFY(!sent.isStompOnline());
    QVERIFY(sent.versions().contains(QStringLiteral("tessarin-egais")));
}

// The moc include below is needed because the Q_OBJECT classes are declared in this source and not
// in a header.
QTEST_MAIN(TestCoreLinks)

#include "tst_corelinks.moc"
