/*
 * Drives a SrvQueue against a fresh test database and checks what it emits and what it leaves in
 * the tables. The free helpers write documents and stock with a chosen server state and time
 * stamp, and read those states back. The slots then start the queue, hand it lists or play the
 * server's answers, and compare the signals caught by spies with the stored states. Three flows
 * are covered: the chain that sends due documents, the one-at-a-time loading of acts, waybills and
 * alcohol codes, and the stock upload in blocks. Time limits are reached by moving stored stamps
 * back or by shortening the intervals, not by waiting them out.
 */
#include "controllers/srvqueue.h"
#include "core/coreintervals.h"
#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbbillscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/egaissamples.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/logcapture.h"
#include "fixtures/stocksamples.h"
#include "settings/settings.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Given both to the test database and to the cheques, so that the cheques belong to the client the
// database was made for.
const qint16 Client = 1;
// Used for the chain step and for the loading reset. It is far below the five seconds that
// QSignalSpy::wait() allows by default, so a wait fails only when the timer really does not fire.
const int ShortMs = 20;
// Stands before the row's key in the GUIDs of the verdict test, which passes only if the queue
// finds the row by what follows this prefix.
const char GuidPrefix[] = "12345_";

// Joins state, server id, object version and state date, so that one comparison shows whether a
// row was touched. In SQLite a null operand makes the whole concatenation null, hence ifnull: an
// unset column leaves an empty part and the four parts keep their places for split('|').
QString rowState(const char *table, int id)
{
    return DbSql::value(QStringLiteral("select srv_state || '|' || ifnull(srv_id, '') || '|' || "
                                       "ifnull(srv_obj_ver, '') || '|' || ifnull(srv_state_date, "
                                       "'') from %1 where id = %2")
                            .arg(QLatin1String(table))
                            .arg(id));
}

// Text that is no number reads as 0, which is also the state of a due document here. Where 0 is
// expected, the row's id must therefore have been checked first.
int srvState(const char *table, int id)
{
    return DbSql::value(QStringLiteral("select srv_state from %1 where id = %2")
                            .arg(QLatin1String(table))
                            .arg(id))
        .toInt();
}

// Sets the state together with its date, as the resend rule depends on both. SQLite computes the
// stamp in local time: secondsAgo = 2401 becomes the modifier '-2401 seconds', while the default 0
// stamps the row as of now.
bool setSrvState(const char *table, int id, int state, int secondsAgo = 0)
{
    return DbSql::exec(QStringLiteral("update %1 set srv_state = %2, srv_state_date = "
                                      "datetime('now', 'localtime', '-%3 seconds') where id = %4")
                           .arg(QLatin1String(table))
                           .arg(state)
                           .arg(secondsAgo)
                           .arg(id));
}

// Returns the row id, or -1 if any of the three writes fails, so callers need only test for an id
// above 0. The state goes last because it needs the id of the stored row.
int insertWaybill(int state, const QString &wbrId)
{
    WaybillItem waybill = EgaisSamples::outgoingWaybill();
    waybill.wbrId = wbrId;
    const int id = DbWaybillsController().insertWaybill(waybill);
    // Evaluated left to right: without a valid id neither update runs. The identifier is also
    // written straight into the row, so the GUID tests can rely on it whatever the insert stored.
    if (id <= 0
        || !DbSql::exec(
            QStringLiteral("update docs set wbr_id = '%1' where id = %2").arg(wbrId).arg(id))
        || !setSrvState("docs", id, state))
        return -1;
    return id;
}

// A fixed date, so that a ticket's key can be computed both when the test rows are built and when
// the ticket is stored. Minute 2 gives 10:02:30; the minute must lie between 0 and 59 for a valid
// time.
QDateTime conclusionAt(int minute)
{
    return QDateTime(QDate(2024, 3, 1), QTime(10, minute, 30));
}

// The minute sets both the conclusion date and the URL, so two tickets on the same object differ
// in both. Use another minute for each ticket of one object, or their keys coincide.
TicketItem ticketOn(int objectId, int minute)
{
    TicketItem ticket;
    ticket.egaisObjectLocalId = objectId;
    ticket.docId = "doc-guid";
    ticket.transportId = "transport-guid";
    ticket.conclusion = TicketItem::Accepted;
    ticket.conclusionDate = conclusionAt(minute);
    ticket.comments = "Принят";
    ticket.utmUrl = QStringLiteral("http://localhost:8080/opt/out/Ticket/%1").arg(minute);
    return ticket;
}

// The waybill must be stored already, as the ticket refers to its local id. As with the other
// insert helpers, -1 stands for a failure of the insert or of the state update.
int insertWaybillTicket(int waybillId, int minute, int state)
{
    const int id = DbWaybillTicketsController().insertTicket(ticketOn(waybillId, minute));
    return id > 0 && setSrvState("doc_tickets", id, state) ? id : -1;
}

// Hangs the act on a stored waybill by its local id. The GUID is written a second time straight
// into the row, as for the waybill, so that a verdict can name the act by exactly this text.
int insertAct(int waybillId, const QString &guid, int state)
{
    ActItem act = EgaisSamples::waybillAct(ActItem::Confirmation);
    act.docLocalId = waybillId;
    act.guid = guid;
    const int id = DbActsController().insertAct(act);
    if (id <= 0
        || !DbSql::exec(
            QStringLiteral("update acts set guid = '%1' where id = %2").arg(guid).arg(id))
        || !setSrvState("acts", id, state))
        return -1;
    return id;
}

// Same steps as for a waybill's ticket, but the object id is that of an act and the row lies in
// act_tickets.
int insertActTicket(int actId, int minute, int state)
{
    const int id = DbActTicketsController().insertTicket(ticketOn(actId, minute));
    return id > 0 && setSrvState("act_tickets", id, state) ? id : -1;
}

// Apart from the client, only the number differs from the sample. The verdict test takes the other
// parts of a cheque's key from such a cheque without reading the database.
BillItem chequeNumbered(quint32 number)
{
    BillItem bill = EgaisSamples::cheque();
    bill.billNumber = number;
    bill.idClient = Client;
    return bill;
}

int insertBill(quint32 number, int state)
{
    const int id = int(DbBillsController().insertBill(chequeNumbered(number)));
    return id > 0 && setSrvState("bills", id, state) ? id : -1;
}

// The kind is part of the text, so warehouse and shop-floor positions with the same index stay
// distinct. Padding to five digits makes text order equal to number order below 100000: formB(0,
// 3) gives FB-0-00003.
QString formB(int kind, int n)
{
    return QStringLiteral("FB-%1-%2").arg(kind).arg(n, 5, 10, QLatin1Char('0'));
}

// Saves count positions of one kind; a count of 0 saves an empty stock. The alcohol code is the
// index padded to 19 digits and does not depend on the kind, so warehouse position 0 and
// shop-floor position 0 share a code. The fixed rests date is what the sent blocks are later
// expected to carry.
bool storeStock(int kind, int count)
{
    Store store;
    store.restsDate = QDateTime(QDate(2024, 3, 1), QTime(9, 0));
    for (int i = 0; i < count; ++i)
        store.positions << stockPosition(
            formB(kind, i), QStringLiteral("%1").arg(i, 19, 10, QLatin1Char('0')), i + 1, kind);
    return DbStoreController().saveStore(store, StoreItem::StoreKind(kind));
}

// State and date are two separate settings and both must be written: the time-out test reads the
// date against the state. The date is written only if the state was. secondsAgo = 2460 makes the
// state look 41 minutes old.
bool setStoreState(int state, int secondsAgo = 0)
{
    DbSettingsController settings;
    return settings.setStoreState(state)
        && settings.setStoreStateDate(QDateTime::currentDateTime().addSecs(-secondsAgo));
}

// Asks a controller of its own each time, so that the tests look at the state from outside the
// queue.
int storeState()
{
    return DbSettingsController().storeState();
}

// "<kind>:<count>" of every Store the queue sent.
QStringList sentStores(const QSignalSpy &spy)
{
    QStringList sent;
    for (const QList<QVariant> &args : spy) {
        const Store store = args.at(0).value<Store>();
        // The kind appears as its number: 0 for the warehouse, 1 for the shop floor and 2 for the
        // message that clears the server's stock. "0:2" is thus a warehouse block of two positions
        // and "2:0" the clearing message, which has none.
        sent << QStringLiteral("%1:%2").arg(store.kind).arg(store.count());
    }
    return sent;
}

} // namespace

// Qt Test runs init() before and cleanup() after every data row, so each row gets its own database
// and queue. The _data slots run before init() of their test: they may use the free helpers that
// only build values, but not m_db, m_queue or the spies.
class TestSrvQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sendsOneDueDocumentOfEachKindInOrder();
    void nothingDueStartsNoChain();
    void unstoredHandOnStopsTheChain_data();
    void unstoredHandOnStopsTheChain();
    void ticketsAndActsWaitForTheirWaybill_data();
    void ticketsAndActsWaitForTheirWaybill();
    void handedOnDocumentIsDueAgainAfterTheResendTime_data();
    void handedOnDocumentIsDueAgainAfterTheResendTime();
    void secondStartSendsAtOnceWithOneChainTimer();
    void stopOfANeverStartedQueue();

    void verdictLandsOnTheNamedRowOnly_data();
    void verdictLandsOnTheNamedRowOnly();

    void loadsOneEntryAtATime_data();
    void loadsOneEntryAtATime();
    void listWhileTheLastEntryLoadsIsIgnored_data();
    void listWhileTheLastEntryLoadsIsIgnored();
    void failedRequestAwaitsNoAnswer_data();
    void failedRequestAwaitsNoAnswer();
    void lostAnswerReleasesEveryQueue();

    void uploadsTheStockInBlocks_data();
    void uploadsTheStockInBlocks();
    void failedBlockEndsTheUploadAndKeepsTheRest();
    void unreadableStockFailsTheUpload_data();
    void unreadableStockFailsTheUpload();
    void blocksCarryTheProductsAsChecked();
    void firstStartResumesAnInterruptedUpload_data();
    void firstStartResumesAnInterruptedUpload();
    void uploadStartsAfterTheStockTimeOut_data();
    void uploadStartsAfterTheStockTimeOut();
    void answerThatDoesNotFitIsDropped_data();
    void answerThatDoesNotFitIsDropped();
    void refusedStateIsStoredAgainUnlessTheUploadMovedOn_data();
    void refusedStateIsStoredAgainUnlessTheUploadMovedOn();

private:
    // Looks a timer up by object name, so the names used in the tests must match those the queue
    // gives. Null means that the queue has no such timer at the moment, which some tests check on
    // purpose.
    QTimer *timer(const char *name) const;
    // Stores that many warehouse positions and runs their upload in blocks
    // of `packetSize` up to the server's answer to the clearing message.
    void uploadClearedStock(int stock, quint32 packetSize);
    // In this and the next two helpers, kind 0 stands for acts, 1 for waybills and any other value
    // for alcohol codes, so that one test body serves all the loading queues.
    void load(int kind, const QVariantList &entries);
    void loadNext(int kind);
    QSignalSpy *loadSpy(int kind) const;

    // All of these are made anew in init() and dropped in cleanup(); nothing here carries over
    // from one data row to the next.
    std::unique_ptr<DbTestDatabase> m_db;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<SrvQueue> m_queue;
    std::unique_ptr<QSignalSpy> m_sendStore;
    std::unique_ptr<QSignalSpy> m_loadAct;
    std::unique_ptr<QSignalSpy> m_loadWaybill;
    std::unique_ptr<QSignalSpy> m_loadEan;
};

void TestSrvQueue::initTestCase()
{
    // The spies keep signal arguments as QVariant, which needs the type known to the meta-object
    // system. It is registered once, before the first spy on sendStore is made.
    qRegisterMetaType<Store>();
}

// The order matters: the database comes first because the queue works on it, and the spies come
// last because they need the queue. The queue is made but not started, so each test can prepare
// its rows before the first step runs.
void TestSrvQueue::init()
{
    m_db.reset(new DbTestDatabase(Client));
    QVERIFY(m_db->isValid());
    m_log.reset(new LogCapture);
    // Short chains and resets; the new pass every 20 minutes stays out of
    // the way, and the stock time-out is moved past by moving its stamp back.
    CoreIntervals::nextDocMs = ShortMs;
    CoreIntervals::actsQueueResetMs = ShortMs;
    // A block size larger than most stocks used here. Tests that need small blocks set their own
    // size before the upload starts.
    Settings::setStorePacketSize(1000);
    m_queue.reset(new SrvQueue);
    // Attached before any start, so that signals sent from within start() are caught too. Counts
    // therefore run from the queue's creation unless a test clears them.
    m_sendStore.reset(new QSignalSpy(m_queue.get(), &SrvQueue::sendStore));
    m_loadAct.reset(new QSignalSpy(m_queue.get(), &SrvQueue::doLoadAct));
    m_loadWaybill.reset(new QSignalSpy(m_queue.get(), &SrvQueue::doLoadWaybill));
    m_loadEan.reset(new QSignalSpy(m_queue.get(), &SrvQueue::doLoadEan));
}

// Goes backwards through init(): the spies before the queue they listen to, and the queue before
// the database it works on. The intervals and the block size are set by static calls and would
// outlast the test, so they are put back as well.
void TestSrvQueue::cleanup()
{
    m_sendStore.reset();
    m_loadAct.reset();
    m_loadWaybill.reset();
    m_loadEan.reset();
    m_queue.reset();
    m_log.reset();
    CoreIntervals::restoreDefaults();
    Settings::setStorePacketSize(1000);
    m_db.reset();
}

// The search covers children of children and gives the first match. It reads the queue anew at
// every call, so a timer deleted by stop() is seen as null here, while a pointer fetched earlier
// would dangle.
QTimer *TestSrvQueue::timer(const char *name) const
{
    return m_queue->findChild<QTimer *>(QLatin1String(name));
}

// Five documents are due, one of each kind, and each must leave in its own step. The two processed
// parents are there only to let their ticket and act through; they must not be sent themselves.
void TestSrvQueue::sendsOneDueDocumentOfEachKindInOrder()
{
    // The waybill due itself; a processed waybill whose ticket and act are
    // due; a processed act whose ticket is due; a cheque.
    const int due = insertWaybill(0, "WB-1");
    const int processed = insertWaybill(1, "WB-2");
    const int waybillTicket = insertWaybillTicket(processed, 1, 0);
    const int act = insertAct(processed, "act-1", 0);
    const int processedAct = insertAct(processed, "act-2", 1);
    const int actTicket = insertActTicket(processedAct, 2, 0);
    const int bill = insertBill(345, 0);
    QVERIFY(due > 0 && waybillTicket > 0 && act > 0 && actTicket > 0 && bill > 0);

    // What went out, with its row's state and the force flag at that moment.
    QStringList sent;
    // The lambdas read the row while the signal is being delivered, so a 4 proves that the
    // document was marked as handed on before it was sent, not after. They refer to the local
    // list, so they are valid only while this function runs; the connections end when cleanup()
    // deletes the queue.
    connect(m_queue.get(), &SrvQueue::sendWaybill, this, [&](const WaybillItem &w) {
        sent << QStringLiteral("waybill %1 %2").arg(w.localId).arg(srvState("docs", w.localId));
    });
    // The flag is printed as a number, so the trailing 0 in the expected text means that the
    // ticket was sent without force.
    connect(m_queue.get(), &SrvQueue::sendDocTicket, this, [&](const TicketItem &t, bool force) {
        sent << QStringLiteral("waybill ticket %1 %2 %3")
                    .arg(t.localId)
                    .arg(srvState("doc_tickets", t.localId))
                    .arg(force);
    });
    connect(m_queue.get(), &SrvQueue::sendAct, this, [&](const ActItem &a) {
        sent << QStringLiteral("act %1 %2").arg(a.localId).arg(srvState("acts", a.localId));
    });
    connect(m_queue.get(), &SrvQueue::sendActTicket, this, [&](const TicketItem &t, bool force) {
        sent << QStringLiteral("act ticket %1 %2 %3")
                    .arg(t.localId)
                    .arg(srvState("act_tickets", t.localId))
                    .arg(force);
    });
    connect(m_queue.get(), &SrvQueue::sendBill, this, [&](const BillItem &b) {
        sent << QStringLiteral("cheque %1 %2").arg(b.localId).arg(srvState("bills", b.localId));
    });

    m_queue->start();
    QTimer *sendDocsTimer = timer("sendDocsTimer");
    QTimer *next = timer("nextDocTimer");
    QVERIFY(sendDocsTimer && next);
    QVERIFY(sendDocsTimer->isActive());
    QCOMPARE(sendDocsTimer->interval(), CoreIntervals::sendDocsMs);
    // Watches the chain timer itself, so that the loop below advances by exactly one firing at a
    // time.
    QSignalSpy fired(next, &QTimer::timeout);

    // The order is part of what is checked: waybill, waybill ticket, act, act ticket, cheque. The
    // number after the id is the row's state at the time of sending.
    const QStringList expected{
        QStringLiteral("waybill %1 4").arg(due),
        QStringLiteral("waybill ticket %1 4 0").arg(waybillTicket),
        QStringLiteral("act %1 4").arg(act),
        QStringLiteral("act ticket %1 4 0").arg(actTicket),
        QStringLiteral("cheque %1 4").arg(bill),
    };
    // One document per step, the next one chain interval later.
    for (int step = 0; step < expected.size(); ++step) {
        // The first document goes out within start(), so it is there before any firing: step 0
        // expects one entry, step 1 two, and so on.
        QCOMPARE(sent, expected.mid(0, step + 1));
        QVERIFY(next->isActive());
        QCOMPARE(next->interval(), CoreIntervals::nextDocMs);
        // Returns once the firing has been delivered, and with it the step the queue takes in the
        // same thread. The fifth wait covers the firing that finds nothing left, which is why the
        // timer is idle after the loop.
        QVERIFY(fired.wait());
    }
    QCOMPARE(sent, expected);
    QVERIFY(!next->isActive());
    QCOMPARE(srvState("docs", processed), 1);
    QCOMPARE(srvState("acts", processedAct), 1);
}

// One document is processed and the other was handed on just now, so neither is due. The chain
// timer exists after start() all the same; it is its being idle that shows no chain was begun.
void TestSrvQueue::nothingDueStartsNoChain()
{
    QVERIFY(insertWaybill(1, "WB-1") > 0);
    QVERIFY(insertBill(345, 4) > 0);
    QSignalSpy waybills(m_queue.get(), &SrvQueue::sendWaybill);
    QSignalSpy bills(m_queue.get(), &SrvQueue::sendBill);
    m_queue->start();
    QVERIFY(timer("nextDocTimer"));
    QVERIFY(!timer("nextDocTimer")->isActive());
    QCOMPARE(waybills.count(), 0);
    QCOMPARE(bills.count(), 0);
    QCOMPARE(m_sendStore->count(), 0);
}

// waybillsSent is the number of waybills that leave before the failing update, and it also tells
// the test whether a chain step has to pass first.
void TestSrvQueue::unstoredHandOnStopsTheChain_data()
{
    QTest::addColumn<QString>("failingTable");
    QTest::addColumn<int>("waybillsSent");
    QTest::newRow("waybill") << "docs" << 0;
    QTest::newRow("cheque after a waybill") << "bills" << 1;
}

// With "docs" the first step inside start() already fails. With "bills" the waybill leaves in
// start() and one firing later the cheque fails. In both rows the chain must be idle afterwards.
void TestSrvQueue::unstoredHandOnStopsTheChain()
{
    QFETCH(QString, failingTable);
    QFETCH(int, waybillsSent);
    const int waybill = insertWaybill(0, "WB-1");
    const int bill = insertBill(345, 0);
    QVERIFY(waybill > 0 && bill > 0);
    QSignalSpy waybills(m_queue.get(), &SrvQueue::sendWaybill);
    QSignalSpy bills(m_queue.get(), &SrvQueue::sendBill);
    // Set up only after the rows are stored, because the insert helpers update the same tables and
    // would be refused too.
    InjectedFailure failure(failingTable, QStringLiteral("update"), 1);
    QVERIFY(failure.isValid());

    m_queue->start();
    QTimer *next = timer("nextDocTimer");
    QVERIFY(next);
    if (waybillsSent > 0) {
        QSignalSpy fired(next, &QTimer::timeout);
        QVERIFY(fired.wait());
    }

    // What could not be marked as handed on does not go, and the chain
    // ends instead of trying it again at every step.
    QCOMPARE(waybills.count(), waybillsSent);
    QCOMPARE(bills.count(), 0);
    QVERIFY(!next->isActive());
    // The row keeps state 0, so the document is still due and a later pass can pick it up.
    QCOMPARE(srvState(qPrintable(failingTable), failingTable == "docs" ? waybill : bill), 0);
    bool logged = false;
    // Looks for a part of a line, not a whole one, so the reason given in the rest of the message
    // may vary.
    for (const QString &line : m_log->warnings())
        logged = logged || line.contains(QStringLiteral("отправка документов остановлена"));
    QVERIFY(logged);
}

// The conditions differ: a ticket goes once its waybill is processed in the UTM, state 15, while
// an act has to wait for state 1, processed on the server.
void TestSrvQueue::ticketsAndActsWaitForTheirWaybill_data()
{
    QTest::addColumn<int>("waybillState");
    QTest::addColumn<bool>("ticketSent");
    QTest::addColumn<bool>("actSent");
    QTest::newRow("failed on the server") << 2 << false << false;
    QTest::newRow("received by the server") << 3 << false << false;
    QTest::newRow("handed on") << 4 << false << false;
    QTest::newRow("processed in the UTM") << 15 << true << false;
    QTest::newRow("processed on the server") << 1 << true << true;
}

// The waybill is stamped as of now, so even in state 4 it is not due for another sending and the
// count of waybills stays 0 in every row.
void TestSrvQueue::ticketsAndActsWaitForTheirWaybill()
{
    QFETCH(int, waybillState);
    QFETCH(bool, ticketSent);
    QFETCH(bool, actSent);
    const int waybill = insertWaybill(waybillState, "WB-1");
    QVERIFY(insertWaybillTicket(waybill, 1, 0) > 0);
    QVERIFY(insertAct(waybill, "act-1", 0) > 0);
    QSignalSpy tickets(m_queue.get(), &SrvQueue::sendDocTicket);
    QSignalSpy acts(m_queue.get(), &SrvQueue::sendAct);
    QSignalSpy waybills(m_queue.get(), &SrvQueue::sendWaybill);

    // Every step of a whole chain, each called at once.
    m_queue->start();
    // With the step taken by start() this makes four, for at most two due documents, so nothing
    // can be left merely for want of a step. The call goes by name and, within one thread, runs at
    // once without the timer.
    for (int i = 0; i < 3; ++i)
        QMetaObject::invokeMethod(m_queue.get(), "sendDocs");

    QCOMPARE(waybills.count(), 0);
    QCOMPARE(tickets.count(), ticketSent ? 1 : 0);
    QCOMPARE(acts.count(), actSent ? 1 : 0);
}

// The two rows sit on either side of the limit: at 2400 seconds, 40 minutes, the document still
// waits for its answer, and one second later it counts as due again.
void TestSrvQueue::handedOnDocumentIsDueAgainAfterTheResendTime_data()
{
    QTest::addColumn<int>("secondsAgo");
    QTest::addColumn<bool>("due");
    QTest::newRow("2400 s") << 2400 << false;
    QTest::newRow("2401 s") << 2401 << true;
}

// The waybill starts with a fresh stamp, so start() has nothing to send. The stamp is then moved
// back and a single step is run by hand.
void TestSrvQueue::handedOnDocumentIsDueAgainAfterTheResendTime()
{
    QFETCH(int, secondsAgo);
    QFETCH(bool, due);
    const int waybill = insertWaybill(4, "WB-1");
    QSignalSpy waybills(m_queue.get(), &SrvQueue::sendWaybill);
    m_queue->start();
    waybills.clear();
    // The rule counts whole seconds of the clock: a step that crossed a
    // second is run again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // If the clock still shows this second after the step, stamp and check fell within the
        // same second, so the age the queue saw was exactly secondsAgo. Otherwise 2400 could have
        // been seen as 2401.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QVERIFY(setSrvState("docs", waybill, 4, secondsAgo));
        QMetaObject::invokeMethod(m_queue.get(), "sendDocs");
        if (QDateTime::currentSecsSinceEpoch() == before)
            break;
        // Drops what the discarded attempt sent; otherwise a repeated attempt would count the
        // waybill twice.
        waybills.clear();
    }
    QCOMPARE(waybills.count(), due ? 1 : 0);
}

// Two cheques are needed so that each start() has one to send: 345 goes with the first and 346
// with the second, without waiting for the chain. The second call must not leave another timer
// behind, or two chains would run side by side.
void TestSrvQueue::secondStartSendsAtOnceWithOneChainTimer()
{
    QVERIFY(insertBill(345, 0) > 0);
    QVERIFY(insertBill(346, 0) > 0);
    QSignalSpy bills(m_queue.get(), &SrvQueue::sendBill);
    m_queue->start();
    QCOMPARE(bills.count(), 1);
    QSignalSpy started(m_queue.get(), &SrvQueue::started);
    m_queue->start();
    QCOMPARE(started.count(), 1);
    QCOMPARE(bills.count(), 2);
    const QList<QTimer *> chains = m_queue->findChildren<QTimer *>("nextDocTimer");
    QCOMPARE(chains.size(), 1);
    QVERIFY(chains.first()->isActive());

    QSignalSpy stopped(m_queue.get(), &SrvQueue::stopped);
    m_queue->stop();
    QCOMPARE(stopped.count(), 1);
    // No event loop has run since stop(), so the chain timer must be gone when stop() returns. The
    // timer for new passes stays and is only halted.
    QVERIFY(!timer("nextDocTimer"));
    QVERIFY(!timer("sendDocsTimer")->isActive());
}

// stop() needs no start() before it and reports stopped each time it is called. It also shows
// which timers exist before any start: those for new passes and for the loading reset, but not the
// chain timer.
void TestSrvQueue::stopOfANeverStartedQueue()
{
    QSignalSpy stopped(m_queue.get(), &SrvQueue::stopped);
    m_queue->stop();
    m_queue->stop();
    QCOMPARE(stopped.count(), 2);
    QVERIFY(!timer("nextDocTimer"));
    QVERIFY(timer("sendDocsTimer") && !timer("sendDocsTimer")->isActive());
    QVERIFY(timer("actsQueueTimer"));
}

void TestSrvQueue::verdictLandsOnTheNamedRowOnly_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("key"); // the GUID's key naming row 2
    QTest::addColumn<QString>("slot");
    // A ticket's key is its parent's key, an underscore and the conclusion date in milliseconds.
    // The test stores the tickets with minutes 1 and 2, so this value picks the second one.
    const QString ms2 = QString::number(conclusionAt(2).toMSecsSinceEpoch());
    // Number 346 is the cheque stored second. Its key joins cash register number, cheque number
    // and date in milliseconds by underscores.
    const BillItem cheque = chequeNumbered(346);
    QTest::newRow("waybill") << "docs"
                             << "WB-2"
                             << "waybillStateChanged";
    QTest::newRow("waybill ticket") << "doc_tickets"
                                    << "WB-1_" + ms2 << "waybillTicketStateChanged";
    QTest::newRow("act") << "acts"
                         << "act-2"
                         << "actStateChanged";
    QTest::newRow("act ticket") << "act_tickets"
                                << "act-1_" + ms2 << "actTicketStateChanged";
    QTest::newRow("cheque") << "bills"
                            << QStringLiteral("%1_%2_%3")
                                   .arg(cheque.crNumber)
                                   .arg(cheque.billNumber)
                                   .arg(cheque.crDate.toMSecsSinceEpoch())
                            << "billStateChanged";
}

// Rows 1 and 2 exist in all five tables, so a verdict that reached the wrong row would find one to
// change. The fresh database numbers each table from 1, which the inserts confirm, so the ids can
// be written as constants.
void TestSrvQueue::verdictLandsOnTheNamedRowOnly()
{
    QFETCH(QString, table);
    QFETCH(QString, key);
    QFETCH(QString, slot);
    // Two rows of each kind; the tickets sit on the first waybill and act.
    QCOMPARE(insertWaybill(4, "WB-1"), 1);
    QCOMPARE(insertWaybill(4, "WB-2"), 2);
    QCOMPARE(insertWaybillTicket(1, 1, 4), 1);
    QCOMPARE(insertWaybillTicket(1, 2, 4), 2);
    QCOMPARE(insertAct(1, "act-1", 4), 1);
    QCOMPARE(insertAct(1, "act-2", 4), 2);
    QCOMPARE(insertActTicket(1, 1, 4), 1);
    QCOMPARE(insertActTicket(1, 2, 4), 2);
    QCOMPARE(insertBill(345, 4), 1);
    QCOMPARE(insertBill(346, 4), 2);
    const QByteArray name = table.toLatin1();

    // Named by its GUID, the local id pointing elsewhere; then by the local
    // id alone, the GUID naming no row.
    const struct
    {
        QString guid;
        int localId;
        // The row that must change. In the first case the GUID names row 2 and wins over local id
        // 1. In the second, the added 9 makes a key no row has, such as WB-29, so local id 1
        // decides.
        int changed;
    } cases[] = {{GuidPrefix + key, 1, 2}, {GuidPrefix + key + "9", 1, 1}};
    for (const auto &verdict : cases) {
        // Both rows go back to state 4 with a stamp 60 seconds old, so the second case does not
        // see the first one's result and a new stamp can be told from the old.
        QVERIFY(setSrvState(name.constData(), 1, 4, 60));
        QVERIFY(setSrvState(name.constData(), 2, 4, 60));
        // The ids are 1 and 2, so 3 minus one of them gives the other. That row's text is kept to
        // prove it is left alone, stamp included.
        const int other = 3 - verdict.changed;
        const QString otherBefore = rowState(name.constData(), other);
        DocsStompResponse response;
        response.setLocalGuid(verdict.guid);
        response.setLocalId(quint32(verdict.localId));
        response.setStatus(1);
        response.setId(7000 + verdict.changed);
        response.setObjVersion(900);
        // The slot is called by the name from the data row. The call returns false if there is no
        // such slot with this argument, so a renamed slot fails here and not in the comparisons
        // below.
        QVERIFY(QMetaObject::invokeMethod(m_queue.get(), slot.toLatin1().constData(),
                                          Q_ARG(DocsStompResponse, response)));
        // The parts are state, server id, object version and date. The server id includes the
        // number of the changed row, 7001 or 7002, so a value left from the other case would show.
        const QStringList changed = rowState(name.constData(), verdict.changed).split('|');
        QCOMPARE(changed.mid(0, 3),
                 (QStringList{"1", QString::number(7000 + verdict.changed), "900"}));
        QVERIFY(
            QDateTime::fromString(changed.at(3), Qt::ISODate).secsTo(QDateTime::currentDateTime())
            < 60);
        QCOMPARE(rowState(name.constData(), other), otherBefore);
    }
}

// Acts and waybills take the entries as they are, while alcohol codes are a plain list of text. An
// entry without "id" becomes an empty code there, so the same list tests the skipping in all
// three.
void TestSrvQueue::load(int kind, const QVariantList &entries)
{
    if (kind == 0) {
        m_queue->loadActs(entries);
    } else if (kind == 1) {
        m_queue->loadWaybills(entries);
    } else {
        QStringList codes;
        for (const QVariant &entry : entries)
            codes << entry.toMap().value("id").toString();
        m_queue->loadEans(codes);
    }
}

// Plays the moment when the answer to the entry last asked for has been handled; the queue then
// asks for the next usable entry, if it has one.
void TestSrvQueue::loadNext(int kind)
{
    if (kind == 0)
        m_queue->loadNextAct();
    else if (kind == 1)
        m_queue->loadNextWaybill();
    else
        m_queue->loadNextEan();
}

// The spies belong to the fixture, so the pointer is valid until cleanup().
QSignalSpy *TestSrvQueue::loadSpy(int kind) const
{
    return kind == 0 ? m_loadAct.get() : kind == 1 ? m_loadWaybill.get() : m_loadEan.get();
}

void TestSrvQueue::loadsOneEntryAtATime_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("acts") << 0;
    QTest::newRow("waybills") << 1;
    QTest::newRow("alcohol codes") << 2;
}

void TestSrvQueue::loadsOneEntryAtATime()
{
    QFETCH(int, kind);
    // An entry without "id" (for codes: an empty code) is skipped at once.
    const auto entry = [](const QString &id) { return QVariantMap{{"id", id}}; };
    // Only 1 and 2 can be asked for. Loading skips the first entry and asks for 1; the next call
    // skips two empty ones and asks for 2; the last call finds one more empty entry and asks for
    // nothing. Skipping is thus tested at the start, in the middle and at the end.
    const QVariantList first{
        QVariantMap{{"name", "без id"}}, entry("1"), entry(""), entry(""), entry("2"), entry("")};
    QSignalSpy *asked = loadSpy(kind);
    // No event loop runs in this test, so the timer cannot fire despite its short interval. Its
    // state is changed by the calls alone: active while an answer is awaited, idle once all queues
    // are empty.
    QTimer *reset = timer("actsQueueTimer");

    load(kind, first);
    QCOMPARE(asked->count(), 1);
    QCOMPARE(asked->last().at(0).toString(), QString("1"));
    QVERIFY(reset->isActive());

    // A new list while the batch loads is ignored.
    load(kind, {entry("9")});
    QCOMPARE(asked->count(), 1);

    loadNext(kind);
    QCOMPARE(asked->count(), 2);
    QCOMPARE(asked->last().at(0).toString(), QString("2"));
    QVERIFY(reset->isActive());

    // The last entry is bad: the queue empties, and with it every queue.
    loadNext(kind);
    QCOMPARE(asked->count(), 2);
    QVERIFY(!reset->isActive());
    QVERIFY(m_queue->isActsQueueEmpty() && m_queue->isWaybillsQueueEmpty()
            && m_queue->isEansQueueEmpty());

    // Shows that the emptied queue takes lists again, after the one with 9 was turned away.
    load(kind, {entry("3")});
    QCOMPARE(asked->last().at(0).toString(), QString("3"));
}

void TestSrvQueue::listWhileTheLastEntryLoadsIsIgnored_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("acts") << 0;
    QTest::newRow("waybills") << 1;
}

// An empty queue does not mean that nothing is awaited. If only emptiness were checked, the second
// list would ask for entry 1 again while its answer is still on the way.
void TestSrvQueue::listWhileTheLastEntryLoadsIsIgnored()
{
    QFETCH(int, kind);
    const auto entry = [](const QString &id) { return QVariantMap{{"id", id}}; };
    QSignalSpy *asked = loadSpy(kind);

    // The queue is empty once its last entry is asked for, but the answer is
    // still to come: the server lists the entry again meanwhile, as it does
    // until the document is stored.
    load(kind, {entry("1")});
    QCOMPARE(asked->count(), 1);
    load(kind, {entry("1"), entry("2")});
    QCOMPARE(asked->count(), 1);
    QVERIFY(timer("actsQueueTimer")->isActive());

    // The answer is handled: the next list is taken.
    loadNext(kind);
    load(kind, {entry("2")});
    QCOMPARE(asked->count(), 2);
    QCOMPARE(asked->last().at(0).toString(), QString("2"));
}

void TestSrvQueue::failedRequestAwaitsNoAnswer_data()
{
    // Adds the same column and rows to the table of the test now being set up, so both tests run
    // for acts and for waybills.
    listWhileTheLastEntryLoadsIsIgnored_data();
}

void TestSrvQueue::failedRequestAwaitsNoAnswer()
{
    QFETCH(int, kind);
    const auto entry = [](const QString &id) { return QVariantMap{{"id", id}}; };
    // Acts and waybills report a failed request through separate methods; the id tells the queue
    // which request failed.
    const auto failed = [this, kind](const QString &id) {
        if (kind == 0)
            m_queue->actNotLoaded(id);
        else
            m_queue->waybillNotLoaded(id);
    };
    QSignalSpy *asked = loadSpy(kind);
    QTimer *reset = timer("actsQueueTimer");

    // Entry 1 is asked for and nothing is left behind it. Failure 7 matches no awaited entry and
    // changes nothing; failure 1 ends the wait and stops the reset timer. In the batch of 1 and 2
    // that follows, failure 1 neither asks for 2 nor stops the timer, so a new list is still
    // refused.
    load(kind, {entry("1")});
    // A failure of some earlier request does not end the wait.
    failed("7");
    load(kind, {entry("1")});
    QCOMPARE(asked->count(), 1);
    QVERIFY(reset->isActive());

    // No answer will come: the next list is taken at once, not after the reset.
    failed("1");
    QVERIFY(!reset->isActive());
    load(kind, {entry("1"), entry("2")});
    QCOMPARE(asked->count(), 2);
    QCOMPARE(asked->last().at(0).toString(), QString("1"));

    // Within a batch the rest waits for the reset as before, so that the next
    // list starts again from the entry that failed.
    failed("1");
    QCOMPARE(asked->count(), 2);
    load(kind, {entry("1")});
    QCOMPARE(asked->count(), 2);
    QVERIFY(reset->isActive());
}

// One reset timer serves all three queues. It must keep running while the acts still have a2
// waiting, though the waybills and codes are done, and when it fires it must free the acts queue.
void TestSrvQueue::lostAnswerReleasesEveryQueue()
{
    const auto entry = [](const QString &id) { return QVariantMap{{"id", id}}; };
    m_queue->loadActs({entry("a1"), entry("a2")});
    m_queue->loadEans({"0000000000000000001"});
    m_queue->loadWaybills({entry("w1")});
    // The waybill is handled and its queue empties; the act's answer is lost.
    m_queue->loadNextWaybill();
    m_queue->loadNextEan();
    QVERIFY(m_queue->isWaybillsQueueEmpty() && m_queue->isEansQueueEmpty());
    QVERIFY(!m_queue->isActsQueueEmpty());
    QTimer *reset = timer("actsQueueTimer");
    QVERIFY(reset->isActive());
    QCOMPARE(reset->interval(), CoreIntervals::actsQueueResetMs);

    QSignalSpy fired(reset, &QTimer::timeout);
    QVERIFY(fired.wait());
    QVERIFY(m_queue->isActsQueueEmpty());
    QVERIFY(!reset->isActive());
    // The reset drops a2 without asking for it, so a1 remains the only act requested. The list
    // with a3 then makes two.
    QCOMPARE(m_loadAct->count(), 1);

    m_queue->loadActs({entry("a3")});
    QCOMPARE(m_loadAct->count(), 2);
    QCOMPARE(m_loadAct->last().at(0).toString(), QString("a3"));
}

void TestSrvQueue::uploadsTheStockInBlocks_data()
{
    // Blocks are written as kind:count, with the clearing message first. Packets of 2 split 3
    // warehouse positions into 2 and 1, and 4 shop-floor ones into 2 and 2; a block does not mix
    // kinds. Packet size 0 sends each kind whole, and a kind without positions sends no block.
    QTest::addColumn<int>("packetSize");
    QTest::addColumn<int>("stock");
    QTest::addColumn<int>("shop");
    QTest::addColumn<QStringList>("blocks");
    QTest::newRow("packets of 2") << 2 << 3 << 4 << QStringList{"2:0", "0:2", "0:1", "1:2", "1:2"};
    QTest::newRow("packets of 1000")
        << 1000 << 2500 << 0 << QStringList{"2:0", "0:1000", "0:1000", "0:500"};
    QTest::newRow("packet size 0") << 0 << 3 << 2 << QStringList{"2:0", "0:3", "1:2"};
    QTest::newRow("no warehouse stock") << 2 << 0 << 1 << QStringList{"2:0", "1:1"};
    QTest::newRow("no stock at all") << 2 << 0 << 0 << QStringList{"2:0"};
}

// The test plays the server: it looks at the last block, answers with success for that kind and
// expects exactly one more. The whole upload runs through direct calls, with no timer involved.
void TestSrvQueue::uploadsTheStockInBlocks()
{
    QFETCH(int, packetSize);
    QFETCH(int, stock);
    QFETCH(int, shop);
    QFETCH(QStringList, blocks);
    QVERIFY(storeStock(StoreItem::Stock, stock));
    QVERIFY(storeStock(StoreItem::Shop, shop));
    Settings::setStorePacketSize(quint32(packetSize));
    QVERIFY(setStoreState(4));

    QStringList formBs;
    m_queue->storeUploadMachine();
    for (int i = 0; i < blocks.size(); ++i) {
        // Each block only after the answer to the one before.
        QCOMPARE(sentStores(*m_sendStore), blocks.mid(0, i + 1));
        const Store sent = m_sendStore->last().at(0).value<Store>();
        // The stored state tells which answer is awaited: 8 for the clearing message, 11 for a
        // warehouse block and 13 for one of the shop floor.
        const int awaiting = sent.kind == StoreItem::None ? 8
            : sent.kind == StoreItem::Stock               ? 11
                                                          : 13;
        QCOMPARE(storeState(), awaiting);
        // The clearing message carries the current time, as there is no stock behind it, while the
        // blocks carry the date of the stored stock.
        if (sent.kind == StoreItem::None)
            QVERIFY(sent.restsDate.secsTo(QDateTime::currentDateTime()) < 60);
        else
            QCOMPARE(sent.restsDate, QDateTime(QDate(2024, 3, 1), QTime(9, 0)));
        for (const StoreItem &position : sent.positions)
            formBs << position.formBRegId;
        // The answer names the kind just sent; one of another kind would be dropped and the upload
        // would stand still. After the last block it brings no new one and the state becomes 7,
        // finished.
        m_queue->storeStateChanged(1, uchar(sent.kind));
    }
    QCOMPARE(sentStores(*m_sendStore), blocks);
    QCOMPARE(storeState(), 7);

    // Every position once, in stored order.
    QStringList expected;
    // Warehouse before shop floor, each in the order it was stored. Comparing whole lists catches
    // a position that is lost, repeated or moved at the edge of a block.
    for (int i = 0; i < stock; ++i)
        expected << formB(StoreItem::Stock, i);
    for (int i = 0; i < shop; ++i)
        expected << formB(StoreItem::Shop, i);
    QCOMPARE(formBs, expected);
}

void TestSrvQueue::unreadableStockFailsTheUpload_data()
{
    // Five warehouse positions, each of a product of its own, and one on
    // the shop floor: the statements that spoil the stock, the block size,
    // the stock the warning names and the alcohol code it names (that of the
    // first position that cannot be read; none when the position has no
    // product). In blocks of 2 the first read takes three positions: the
    // fourth is first read for the middle block.
    QTest::addColumn<QStringList>("spoil");
    QTest::addColumn<int>("packetSize");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("reported");
    const QString stock = QStringLiteral("склада");
    // Must pad exactly as storeStock() does, since the code has to match the stored product and
    // the text in the warning.
    const auto code = [](int n) { return QStringLiteral("%1").arg(n, 19, 10, QLatin1Char('0')); };
    // Limits an update to the product with index n. Only index 0 is also used by the shop-floor
    // position, so any other index spoils the warehouse alone.
    const auto ofProduct = [&code](const char *update, int n) {
        return QString::fromLatin1(update) + QStringLiteral(" where alc_code = '%1'").arg(code(n));
    };
    // Limits an update to one warehouse position, leaving its product alone. The form B number
    // serves as the key because it includes the kind.
    const auto ofPosition = [](const char *update, int n) {
        return QString::fromLatin1(update)
            + QStringLiteral(" where form_b_reg_id = '%1'").arg(formB(StoreItem::Stock, n));
    };
    // Its producer row is gone.
    QTest::newRow("every product without producer")
        << QStringList{"update products set id_producer = 0"} << 1000 << stock << code(0);
    QTest::newRow("product without producer, first block")
        << QStringList{ofProduct("update products set id_producer = 0", 0)} << 2 << stock
        << code(0);
    QTest::newRow("product without producer, middle block")
        << QStringList{ofProduct("update products set id_producer = 0", 3)} << 2 << stock
        << code(3);
    // Found only in the third block: the upload must not have begun by then.
    QTest::newRow("product without producer, last block")
        << QStringList{ofProduct("update products set id_producer = 0", 4)} << 2 << stock
        << code(4);
    // A producer without its FSRAR id.
    QTest::newRow("producer without FSRAR id, middle block")
        << QStringList{"insert into persons (client_reg_id) values ('')",
                       ofProduct("update products set id_producer = last_insert_rowid()", 3)}
        << 2 << stock << code(3);
    // last_insert_rowid() gives the producer inserted by the statement just before, so the two
    // must run in this order and on the same database connection.
    QTest::newRow("producer's FSRAR id an empty blob, last block")
        << QStringList{"insert into persons (client_reg_id) values (X'')",
                       ofProduct("update products set id_producer = last_insert_rowid()", 4)}
        << 2 << stock << code(4);
    // The product row of the position is gone, or it names none.
    QTest::newRow("position without product row, middle block")
        << QStringList{ofPosition("update store set id_product = (select max(id) + 1 from "
                                  "products)",
                                  3)}
        << 2 << stock << QString();
    QTest::newRow("position without product, last block")
        << QStringList{ofPosition("update store set id_product = null", 4)} << 2 << stock
        << QString();
    // The first that cannot be read is named, whatever the cause of a later one.
    QTest::newRow("two causes, the first named")
        << QStringList{ofPosition("update store set id_product = null", 3),
                       ofProduct("update products set id_producer = 0", 1)}
        << 2 << stock << code(1);
    // Only the shop floor cannot be read: nothing goes either.
    QTest::newRow("shop-floor position without product")
        << QStringList{QStringLiteral("update store set id_product = null where form_b_reg_id = "
                                      "'%1'")
                           .arg(formB(StoreItem::Shop, 0))}
        << 2 << QStringLiteral("торг. зала") << QString();
}

// The stock is stored whole first and spoiled afterwards, as the statements change rows that must
// already exist. All the rows expect the same end: state 14, no message sent and one warning
// naming the first unreadable position.
void TestSrvQueue::unreadableStockFailsTheUpload()
{
    QFETCH(QStringList, spoil);
    QFETCH(int, packetSize);
    QFETCH(QString, what);
    QFETCH(QString, reported);
    QVERIFY(storeStock(StoreItem::Stock, 5));
    QVERIFY(storeStock(StoreItem::Shop, 1));
    Settings::setStorePacketSize(quint32(packetSize));
    // The server takes no stock without its producer.
    for (const QString &statement : spoil)
        QVERIFY(DbSql::exec(statement));
    QVERIFY(setStoreState(4));
    m_queue->storeUploadMachine();
    // The upload has failed already in the call above, so this answer finds nothing waiting for it
    // and must not revive it.
    m_queue->storeStateChanged(1, StoreItem::None);
    // Should a block have gone, its answer comes.
    for (int i = 0; i < 5 && storeState() == 11; ++i)
        m_queue->storeStateChanged(1, StoreItem::Stock);

    // Not an empty stock: nothing goes, not even the clearing message, so
    // that the server keeps the whole stock it holds; the upload is failed,
    // to be tried again later, not finished.
    QCOMPARE(sentStores(*m_sendStore), QStringList());
    QCOMPARE(storeState(), 14);
    // The warnings are a list, so contains() needs a whole line to match, including the stock and
    // the code. For a position without a product the code part is empty. If the check fails, all
    // warnings are printed.
    QVERIFY2(m_log->warnings().contains(QStringLiteral("Не удалось прочитать остатки позиций "
                                                       "%1: Не задан производитель для "
                                                       "товара с алкокодом %2")
                                            .arg(what, reported)),
             qPrintable(m_log->warnings().join('\n')));
}

void TestSrvQueue::uploadClearedStock(int stock, quint32 packetSize)
{
    QVERIFY(storeStock(StoreItem::Stock, stock));
    Settings::setStorePacketSize(packetSize);
    QVERIFY(setStoreState(4));
    m_queue->storeUploadMachine();
    // This answer also sets off the first warehouse block, so callers begin with that block sent
    // and its answer awaited.
    m_queue->storeStateChanged(1, StoreItem::None);
}

void TestSrvQueue::blocksCarryTheProductsAsChecked()
{
    uploadClearedStock(5, 2);
    // A failed check inside the helper returns only from the helper. Without this test the caller
    // would go on with an upload that was not set up.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(sentStores(*m_sendStore), (QStringList{"2:0", "0:2"}));

    // Checked before the first block, the stock is not failed halfway by a
    // product that lost its producer since: the server has the rest of it.
    QVERIFY(DbSql::exec("update products set id_producer = 0"));
    // Three answers are needed: the first two bring the blocks of 2 and 1, the third finishes the
    // upload. The limit of 5 keeps a queue stuck in state 11 from looping for ever.
    for (int i = 0; i < 5 && storeState() == 11; ++i)
        m_queue->storeStateChanged(1, StoreItem::Stock);
    QCOMPARE(sentStores(*m_sendStore), (QStringList{"2:0", "0:2", "0:2", "0:1"}));
    QCOMPARE(storeState(), 7);
    const Store last = m_sendStore->last().at(0).value<Store>();
    // The last block still carries the producer, though the products table has lost it by now: the
    // data comes from the check made before the first block.
    QCOMPARE(last.positions.first().product.producer.clientRegId, QString("010000000001"));
}

// Five positions in blocks of 2: two blocks are out when the server reports failure, result 3, for
// the second. The upload stops in state 14, and running the machine again there sends nothing.
void TestSrvQueue::failedBlockEndsTheUploadAndKeepsTheRest()
{
    uploadClearedStock(5, 2);
    if (QTest::currentTestFailed())
        return;
    m_queue->storeStateChanged(1, StoreItem::Stock);
    QCOMPARE(sentStores(*m_sendStore), (QStringList{"2:0", "0:2", "0:2"}));

    m_queue->storeStateChanged(3, StoreItem::Stock);
    QCOMPARE(storeState(), 14);
    m_queue->storeUploadMachine();
    QCOMPARE(storeState(), 14);
    QCOMPARE(m_sendStore->count(), 3);
    QVERIFY(m_log->warnings().contains("В процессе выгрузки остатков произошла ошибка\nВыгрузка "
                                       "будет повторена позднее"));

    // The position not yet sent is still there for the next block.
    QVERIFY(setStoreState(10));
    m_queue->storeUploadMachine();
    QCOMPARE(m_sendStore->count(), 4);
    const Store rest = m_sendStore->last().at(0).value<Store>();
    QCOMPARE(rest.count(), 1);
    QCOMPARE(rest.positions.first().formBRegId, formB(StoreItem::Stock, 4));
}

void TestSrvQueue::firstStartResumesAnInterruptedUpload_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("afterStart");
    for (int state = 1; state <= 14; ++state) {
        // States 5, 6 and 8 to 13 belong to an upload under way and go back to 4, so that it
        // begins anew. States 1 to 4, 7 and 14 stay as they are.
        const bool interrupted = state == 5 || state == 6 || (state >= 8 && state <= 13);
        QTest::addRow("state %d", state) << state << (interrupted ? 4 : state);
    }
}

void TestSrvQueue::firstStartResumesAnInterruptedUpload()
{
    QFETCH(int, state);
    QFETCH(int, afterStart);
    QVERIFY(storeStock(StoreItem::Stock, 2));
    QVERIFY(setStoreState(state));
    m_queue->start();
    QCOMPARE(storeState(), afterStart);
    // Stamped now: the upload itself waits for the time-out or the core.
    QCOMPARE(m_sendStore->count(), 0);

    // Only the first start() of a queue looks for an interrupted upload. After stop() and start()
    // the same state must stay, or a restart would throw back an upload still in progress.
    m_queue->stop();
    QVERIFY(setStoreState(state));
    m_queue->start();
    QCOMPARE(storeState(), state);
}

// The age counts in state 4 and in the states that await an answer, 8, 11 and 13: 30 minutes is
// too early and 41 is enough. Finished, failed and next-block-due states do not start an upload
// here, however old they are in these rows.
void TestSrvQueue::uploadStartsAfterTheStockTimeOut_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("minutesAgo");
    QTest::addColumn<bool>("started");
    QTest::newRow("due for 30 minutes") << 4 << 30 << false;
    QTest::newRow("due for 41 minutes") << 4 << 41 << true;
    QTest::newRow("clearing unanswered for 30 minutes") << 8 << 30 << false;
    QTest::newRow("clearing unanswered for 41 minutes") << 8 << 41 << true;
    QTest::newRow("warehouse block unanswered for 41 minutes") << 11 << 41 << true;
    QTest::newRow("shop-floor block unanswered for 41 minutes") << 13 << 41 << true;
    QTest::newRow("shop-floor block unanswered for 30 minutes") << 13 << 30 << false;
    QTest::newRow("finished 41 minutes ago") << 7 << 41 << false;
    QTest::newRow("failed 41 minutes ago") << 14 << 41 << false;
    QTest::newRow("next block due for 41 minutes") << 10 << 41 << false;
}

// Every upload begun by the time-out starts from the clearing message, even if a warehouse or
// shop-floor block was the one unanswered. The state becomes 8 with a new stamp, so the waiting
// time is counted afresh.
void TestSrvQueue::uploadStartsAfterTheStockTimeOut()
{
    QFETCH(int, state);
    QFETCH(int, minutesAgo);
    QFETCH(bool, started);
    QVERIFY(storeStock(StoreItem::Stock, 2));
    // The first start has looked for an interrupted upload already.
    QVERIFY(setStoreState(7));
    m_queue->start();
    // Written after the first start(), which would otherwise turn states 8, 10, 11 and 13 into 4
    // before the time-out is looked at. The second start() then checks the age.
    QVERIFY(setStoreState(state, minutesAgo * 60));

    m_queue->start();
    if (started) {
        QCOMPARE(sentStores(*m_sendStore), QStringList{"2:0"});
        QCOMPARE(storeState(), 8);
        QVERIFY(DbSettingsController().storeStateDate().secsTo(QDateTime::currentDateTime()) < 60);
    } else {
        QCOMPARE(m_sendStore->count(), 0);
        QCOMPARE(storeState(), state);
    }
}

// An answer counts only if its kind fits the state: 2 for state 8, 0 for state 11 and 1 for state
// 13. The rest must be dropped, failures included, so that a late or mixed-up answer cannot move
// the upload on or end it.
void TestSrvQueue::answerThatDoesNotFitIsDropped_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("kind");
    QTest::newRow("warehouse answer to the clearing message") << 8 << 1 << 0;
    QTest::newRow("clearing answer to a warehouse block") << 11 << 1 << 2;
    QTest::newRow("shop-floor answer to a warehouse block") << 11 << 1 << 1;
    QTest::newRow("warehouse failure to a shop-floor block") << 13 << 3 << 0;
    QTest::newRow("late clearing answer while due") << 4 << 1 << 2;
    QTest::newRow("late clearing answer after the end") << 7 << 1 << 2;
    QTest::newRow("answer after a failure") << 14 << 1 << 1;
    QTest::newRow("answer while the next block is due") << 10 << 1 << 0;
    QTest::newRow("answer of no kind") << 11 << 1 << 100;
}

// The state is set directly and the queue is never started, so any change or message could come
// only from the answer itself.
void TestSrvQueue::answerThatDoesNotFitIsDropped()
{
    QFETCH(int, state);
    QFETCH(int, result);
    QFETCH(int, kind);
    QVERIFY(storeStock(StoreItem::Stock, 2));
    QVERIFY(setStoreState(state));
    m_queue->storeStateChanged(uchar(result), uchar(kind));
    QCOMPARE(storeState(), state);
    QCOMPARE(m_sendStore->count(), 0);
}

void TestSrvQueue::refusedStateIsStoredAgainUnlessTheUploadMovedOn_data()
{
    QTest::addColumn<bool>("movedOn");
    QTest::addColumn<int>("after");
    QTest::addColumn<QStringList>("sent");
    // The answer taken, its state stored again: the first block follows.
    QTest::newRow("nothing stored since") << false << 11 << QStringList{"2:0", "0:2"};
    // The core stores a new stock query meanwhile: what follows is that
    // query's, not the old upload's.
    QTest::newRow("a stock query stored since") << true << 1 << QStringList{"2:0"};
}

// If the state cannot be saved after an answer, the queue must try again by itself, as the server
// will not repeat the answer. It must give up if another state has been stored in the meantime.
void TestSrvQueue::refusedStateIsStoredAgainUnlessTheUploadMovedOn()
{
    QFETCH(bool, movedOn);
    QFETCH(int, after);
    QFETCH(QStringList, sent);
    QVERIFY(storeStock(StoreItem::Stock, 3));
    Settings::setStorePacketSize(2);
    QVERIFY(setStoreState(4));
    m_queue->storeUploadMachine();
    {
        // The condition refuses only the row holding the upload state; other settings can still be
        // saved. The block around it ends the failure before the retry gets its chance.
        InjectedFailure refused(QStringLiteral("settings"), QStringLiteral("update"),
                                QStringLiteral("new.param_name = 'STORE_STATE'"));
        QVERIFY(refused.isValid());
        m_queue->storeStateChanged(1, StoreItem::None);
        // The answer was taken but state 9 could not be stored, so 8 is still there and the first
        // block has not gone. Sending it now would leave the stored state behind what the server
        // has received.
        QCOMPARE(storeState(), 8);
        QVERIFY(m_log->warnings().contains("Не удалось сохранить статус выгрузки остатков 9"));
    }
    // No event loop has run since the refusal, so this state is certain to be stored before the
    // retry timer can fire.
    if (movedOn)
        QVERIFY(setStoreState(1));

    // Once the retry has had its turn.
    QTimer *retry = timer("storeRetryTimer");
    // Runs the event loop until the timer is idle, for five seconds at most. A stored 9 then leads
    // on to the first block and state 11, while the newer state 1 stays and nothing more is sent.
    QTRY_VERIFY(!retry || !retry->isActive());
    QCOMPARE(storeState(), after);
    QCOMPARE(sentStores(*m_sendStore), sent);
}

// Gives the test a core application, which the timers need for their event loop, without any
// display. The moc include after it is required because the class with Q_OBJECT is defined in a
// source file.
QTEST_GUILESS_MAIN(TestSrvQueue)

#include "tst_srvqueue.moc"
