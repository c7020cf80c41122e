/*
 * Checks what a running core passes on when a document's state changes: reports and tickets to the
 * server queue, relayed data to the server threads, and delete requests to the UTM. Each test gets
 * a fresh CoreRig, starts the core itself, stores its documents and tickets through the database
 * controllers, and attaches signal spies just before the step under test. It then calls the core,
 * directly or by method name, and compares the captured signals, the table rows and the fake UTM's
 * requests. Settings have to be written before the core starts.
 */
#include "controllers/serverthreadscontroller.h"
#include "controllers/srvqueue.h"
#include "controllers/utmcontroller.h"
#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "fixtures/corerig.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaissamples.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Reads one cell as text, so numeric columns are compared with strings such as "15". Table and
// column names are pasted into the SQL unescaped: pass plain identifiers only.
QString column(const char *table, const char *name, int id)
{
    return DbSql::value(QStringLiteral("select %1 from %2 where id = %3")
                            .arg(QLatin1String(name), QLatin1String(table))
                            .arg(id));
}

// The minute tells tickets apart: 2 gives a conclusion time of 10:02 and the comment "Ticket 2".
// It has to stay within 0 to 59, or the QTime is invalid.
TicketItem ticketOn(int documentId, int minute, const QString &url = QString())
{
    TicketItem ticket = EgaisSamples::waybillTicket();
    ticket.egaisObjectLocalId = documentId;
    ticket.conclusionDate = QDateTime(QDate(2024, 3, 1), QTime(10, minute, 0));
    ticket.comments = QStringLiteral("Ticket %1").arg(minute);
    ticket.utmUrl = url;
    return ticket;
}

// Unpacks the first argument of the emission at that index. The index must exist, which is why the
// tests compare the spy's count before calling this.
DocsStompResponse reportOf(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(0).value<DocsStompResponse>();
}

} // namespace

class TestCoreReports : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void waybillStateWithTickets();
    void waybillReportFields();
    void actStateWithTickets();
    void sessionReportsServerWaybills_data();
    void sessionReportsServerWaybills();
    void relays();
    void cleanUtm_data();
    void cleanUtm();

private:
    int storeWaybill(int status, int utmState);
    void setWaybillState(WaybillItem &waybill, ServerSyncedItem::DocState state);

    std::unique_ptr<CoreRig> m_rig;
    // Borrowed from m_rig. Each test sets it from startCore(), since cleanUtm() has settings to
    // write first.
    TessarinCore *m_core = nullptr;
};

void TestCoreReports::init()
{
    m_rig.reset(new CoreRig);
    QVERIFY(m_rig->isValid());
}

// Runs after a failed test too. The borrowed pointer is cleared before the rig it came from is
// destroyed.
void TestCoreReports::cleanup()
{
    m_core = nullptr;
    m_rig.reset();
}

// Returns the new row's id, which callers check to be above 0. The status given here is what the
// srv_state column holds until a report changes it.
int TestCoreReports::storeWaybill(int status, int utmState)
{
    WaybillItem waybill = EgaisSamples::outgoingWaybill();
    waybill.status = status;
    waybill.utmState = utmState;
    waybill.xmlVersion = 3;
    return DbWaybillsController().insertWaybill(waybill);
}

void TestCoreReports::setWaybillState(WaybillItem &waybill, ServerSyncedItem::DocState state)
{
    // The method is found by its name and argument types as text, so "WaybillItem &" has to match
    // the slot's signature; a mismatch makes invokeMethod return false. A failed QVERIFY leaves
    // only this helper, and the calling test runs on.
    QVERIFY(QMetaObject::invokeMethod(m_core, "sendWaybillSrvState", Q_ARG(WaybillItem &, waybill),
                                      Q_ARG(ServerSyncedItem::DocState, state)));
}

void TestCoreReports::waybillStateWithTickets()
{
    m_core = m_rig->startCore();
    const int id = storeWaybill(ServerSyncedItem::ReceivedFromServer, UtmStoredItem::SentToUtm);
    QVERIFY(id > 0);
    DbWaybillTicketsController tickets;
    const int first = tickets.insertTicket(ticketOn(id, 1));
    const int second = tickets.insertTicket(ticketOn(id, 2));
    QVERIFY(first > 0 && second > first);
    // A row under id 0 is listed but cannot be told apart from no row: skipped.
    QVERIFY(
        DbSql::exec(QStringLiteral("insert into doc_tickets (id, id_doc) values (0, %1)").arg(id)));
    QSignalSpy reports(m_core->srvQueue(), &SrvQueue::waybillLocalStateChanged);
    QSignalSpy sent(m_core->srvQueue(), &SrvQueue::sendDocTicket);

    WaybillItem waybill = DbWaybillsController().loadWaybill(id);
    // Set on the loaded item alone and not saved, so the report has to take its server id from the
    // item handed over, while localId still names the row.
    waybill.id = 4711;
    setWaybillState(waybill, ServerSyncedItem::ServerDocProcessedInUtm);

    QCOMPARE(reports.count(), 1);
    QCOMPARE(reportOf(reports, 0).status(), quint8(15));
    QCOMPARE(reportOf(reports, 0).id(), qint64(4711));
    QCOMPARE(reportOf(reports, 0).localId(), quint32(id));
    QCOMPARE(reports.at(0).at(1).toBool(), true);
    // Three ticket rows belong to the waybill, but only the two with real ids are sent, in the
    // order they were inserted.
    QCOMPARE(sent.count(), 2);
    QCOMPARE(sent.at(0).at(0).value<TicketItem>().localId, first);
    QCOMPARE(sent.at(1).at(0).value<TicketItem>().localId, second);
    QCOMPARE(sent.at(0).at(1).toBool(), true);
    QCOMPARE(sent.at(1).at(1).toBool(), true);
    QCOMPARE(column("docs", "srv_state", id), QStringLiteral("15"));
}

void TestCoreReports::waybillReportFields()
{
    m_core = m_rig->startCore();
    QSignalSpy reports(m_core->srvQueue(), &SrvQueue::waybillLocalStateChanged);

    // No row is stored for this item: the report is built for a waybill that exists only in
    // memory.
    WaybillItem bare = EgaisSamples::outgoingWaybill();
    bare.localId = 7;
    bare.wbrId.clear();
    bare.wbrIdNew.clear();
    m_core->resendWaybillSrvState(bare);
    // Differs from the bare item in the two registration ids alone, so any difference between the
    // reports comes from them.
    WaybillItem registered = bare;
    registered.wbrId = QStringLiteral("WB-1");
    registered.wbrIdNew = QStringLiteral("WB-2");
    m_core->resendWaybillSrvState(registered);

    QCOMPARE(reports.count(), 2);
    // Without registration ids these fields must be null, which is stricter than empty: isNull()
    // is false for an empty but non-null string.
    QVERIFY(reportOf(reports, 0).localGuid().isNull());
    QVERIFY(reportOf(reports, 0).wbrId().isNull());
    QVERIFY(reportOf(reports, 0).newDocLocalGuid().isNull());
    QCOMPARE(reportOf(reports, 1).localGuid(), registered.docLocalGuid());
    QCOMPARE(reportOf(reports, 1).wbrId(), QStringLiteral("WB-1"));
    QCOMPARE(reportOf(reports, 1).newDocLocalGuid(), registered.newDocLocalGuid());
    QVERIFY(reportOf(reports, 1).localGuid().endsWith(QStringLiteral("_WB-1")));
}

void TestCoreReports::actStateWithTickets()
{
    m_core = m_rig->startCore();
    ActItem act = EgaisSamples::stockAct(ActItem::WriteOff);
    act.guid.clear();
    const int id = DbActsController().insertAct(act);
    QVERIFY(id > 0);
    DbActTicketsController tickets;
    QVERIFY(tickets.insertTicket(ticketOn(id, 1)) > 0);
    QVERIFY(tickets.insertTicket(ticketOn(id, 2)) > 0);
    QSignalSpy reports(m_core->srvQueue(), &SrvQueue::actLocalStateChanged);
    QSignalSpy sent(m_core->srvQueue(), &SrvQueue::sendActTicket);

    ActItem stored = DbActsController().loadAct(id);
    // Given after loading, so the report must show the item's value; the guid cleared before the
    // insert is what makes localGuid null below.
    stored.regId = QStringLiteral("REG-5");
    QVERIFY(QMetaObject::invokeMethod(
        m_core, "sendActSrvState", Q_ARG(ActItem &, stored),
        Q_ARG(ServerSyncedItem::DocState, ServerSyncedItem::ProcessingFailed)));

    QCOMPARE(reports.count(), 1);
    QVERIFY(reportOf(reports, 0).localGuid().isNull());
    QCOMPARE(reportOf(reports, 0).regId(), QStringLiteral("REG-5"));
    QCOMPARE(reportOf(reports, 0).status(), quint8(12));
    QCOMPARE(reports.at(0).at(1).toBool(), true);
    // A failed state does not hold the tickets back: both still go out with the report.
    QCOMPARE(sent.count(), 2);
    QCOMPARE(sent.at(0).at(1).toBool(), true);
    QCOMPARE(column("acts", "srv_state", id), QStringLiteral("12"));
}

void TestCoreReports::sessionReportsServerWaybills_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("fails");
    // The server state expected in the report and in the row; -1 means that nothing is reported
    // and srv_state keeps the stored status.
    QTest::addColumn<int>("reported");
    QTest::newRow("server, sent") << int(ServerSyncedItem::ReceivedFromServer) << false << 15;
    QTest::newRow("server, failed") << int(ServerSyncedItem::ReceivedFromServer) << true << 12;
    QTest::newRow("local, sent") << int(ServerSyncedItem::ReadyToSend) << false << -1;
}

void TestCoreReports::sessionReportsServerWaybills()
{
    QFETCH(int, status);
    QFETCH(bool, fails);
    QFETCH(int, reported);
    m_core = m_rig->startCore();
    const int id = storeWaybill(status, UtmStoredItem::NotSent);
    QVERIFY(id > 0);
    if (fails) {
        // Tied to the v3 path, so it only strikes if the waybill is posted in the format
        // storeWaybill() sets.
        m_rig->utm().addFault(
            FakeUtm::Fault::httpError(500, "fault", QStringLiteral("/opt/in/WayBill_v3"), 1));
    }
    QSignalSpy reports(m_core->srvQueue(), &SrvQueue::waybillLocalStateChanged);

    // The waybill is not sent directly: it is stored as NotSent, and the session has to pick it
    // up.
    QVERIFY(QMetaObject::invokeMethod(m_core, "utmSession"));

    QCOMPARE(column("docs", "utm_state", id), fails ? QStringLiteral("3") : QStringLiteral("1"));
    if (reported < 0) {
        QCOMPARE(reports.count(), 0);
        QCOMPARE(column("docs", "srv_state", id), QString::number(status));
    } else {
        QCOMPARE(reports.count(), 1);
        QCOMPARE(reportOf(reports, 0).status(), quint8(reported));
        QCOMPARE(column("docs", "srv_state", id), QString::number(reported));
    }
}

void TestCoreReports::relays()
{
    m_core = m_rig->startCore();
    ServerThreadsController *threads = m_core->findChild<ServerThreadsController *>();
    QVERIFY(threads);
    QSignalSpy persons(threads, &ServerThreadsController::sendPersons);
    QSignalSpy marks(threads, &ServerThreadsController::sendStoreFmarks);

    const QVariantList list{QVariantMap{{QStringLiteral("clientRegId"), QStringLiteral("0101")}}};
    // Emitted on the controller's behalf, which tests the connection to the server threads without
    // any exchange with the UTM.
    emit m_core->utmController()->sendPersons(list);
    FMarksItem fmarks;
    emit m_core->utmController()->storeFmarksLoaded(fmarks);

    QCOMPARE(persons.count(), 1);
    QCOMPARE(persons.at(0).at(0).toList(), list);
    QCOMPARE(marks.count(), 1);
}

void TestCoreReports::cleanUtm_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled") << true;
    QTest::newRow("disabled") << false;
}

void TestCoreReports::cleanUtm()
{
    QFETCH(bool, enabled);
    // Written before startCore(), so that the core starts with these values.
    m_rig->setIniValue(QStringLiteral("network/clean_docs"), enabled);
    m_rig->setIniValue(QStringLiteral("network/clean_age"), 10);
    m_core = m_rig->startCore();
    FakeUtm &utm = m_rig->utm();

    const QString waybillUrl = utm.addIncoming(QStringLiteral("WayBill_v3"), "<A/>");
    const QString formBUrl = utm.addIncoming(QStringLiteral("FORM2REGINFO"), "<A/>");
    const QString waybillTicketUrl = utm.addIncoming(QStringLiteral("Ticket"), "<A/>");
    const QString actUrl = utm.addOutgoing(QStringLiteral("WayBillAct_v3"), "<A/>");
    const QString actTicketUrl = utm.addIncoming(QStringLiteral("Ticket"), "<A/>");
    // Served by nothing: its delete fails and its row keeps the URL.
    const QString goneUrl = utm.baseUrl() + QStringLiteral("opt/out/Ticket/999");

    const int id = storeWaybill(ServerSyncedItem::ReadyToSend, UtmStoredItem::LoadedFromUtm);
    QVERIFY(id > 0);
    DbWaybillsController waybills;
    QVERIFY(waybills.setUtmUrl(quint32(id), waybillUrl));
    QVERIFY(DbSql::exec(QStringLiteral("update docs set utm_formb_url = '%1' where id = %2")
                            .arg(formBUrl)
                            .arg(id)));
    DbWaybillTicketsController waybillTickets;
    const int waybillTicket = waybillTickets.insertTicket(ticketOn(id, 1, waybillTicketUrl));
    const int goneTicket = waybillTickets.insertTicket(ticketOn(id, 2, goneUrl));
    ActItem act = EgaisSamples::waybillAct(ActItem::Confirmation);
    act.docLocalId = id;
    const int actId = DbActsController().insertAct(act);
    QVERIFY(waybillTicket > 0 && goneTicket > 0 && actId > 0);
    QVERIFY(DbActsController().setUtmUrl(quint32(actId), actUrl));
    const int actTicket = DbActTicketsController().insertTicket(ticketOn(actId, 3, actTicketUrl));
    QVERIFY(actTicket > 0);
    // Everything is older than the clean-up age.
    QVERIFY(DbSql::exec(QStringLiteral("update docs set utm_state_date = '2001-01-01 00:00:00'")));
    // Drops the requests made so far, leaving only those of the clean-up to be compared.
    utm.clearRequests();

    m_core->cleanUtm();

    QStringList deletes;
    for (const FakeUtm::Request &request : utm.requests()) {
        // The base URL ends with a slash and the path begins with one, so one is cut:
        // "/opt/out/Ticket/999" becomes the same text as goneUrl.
        if (request.method == "DELETE")
            deletes << utm.baseUrl() + request.path.mid(1);
    }
    if (!enabled) {
        QVERIFY(deletes.isEmpty());
        QCOMPARE(column("docs", "utm_url", id), waybillUrl);
        return;
    }
    // The order matters: the waybill's tickets, then the act's ticket, the act, and last the
    // waybill with its form B. The failed delete of goneUrl does not stop the four after it.
    QCOMPARE(deletes,
             (QStringList{waybillTicketUrl, goneUrl, actTicketUrl, actUrl, waybillUrl, formBUrl}));
    QCOMPARE(column("doc_tickets", "utm_url", waybillTicket), QString());
    QCOMPARE(column("doc_tickets", "utm_url", goneTicket), goneUrl);
    QCOMPARE(column("act_tickets", "utm_url", actTicket), QString());
    QCOMPARE(column("acts", "utm_url", actId), QString());
    QCOMPARE(column("docs", "utm_url", id), QString());
    QCOMPARE(column("docs", "utm_formb_url", id), QString());
    // An emptied column shows only that the row forgot the URL; this checks that the fake UTM
    // dropped the document as well.
    QVERIFY(!utm.hasDocument(waybillUrl));
    QVERIFY(!utm.hasDocument(actTicketUrl));
}

// The Q_OBJECT class is declared in a .cpp, so its moc output is included below; that include must
// follow the file's name.
QTEST_MAIN(TestCoreReports)
#include "tst_corereports.moc"
