// Waybill tickets: stored once per waybill, conclusion date and comment,
// found, loaded, picked for the maker's server once their waybill is
// processed, and given the server's verdicts.

#include "db/dbconnector.h"
#include "db/dbsettingscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "records/docsstompresponse.h"
#include "settings/settings.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

using DbSql::exec;
using DbSql::value;

// Each test database is opened for this client. nextTicketToUpload switches to ClientId + 1 for a
// moment to store a foreign waybill, then switches back.
const qint16 ClientId = 3;
// A local time in whole seconds, so it survives storage unchanged and its milliseconds since the
// epoch can serve as the date part of a verdict key.
const QDateTime Concluded(QDate(2019, 3, 20), QTime(14, 5, 6));

// Counts the rows of all waybills together, so a test that stores several waybills must add up
// their tickets.
int ticketCount()
{
    return value("select count(*) from doc_tickets").toInt();
}

// Returns the local id of the new waybill, which tickets refer to as egaisObjectLocalId. The
// registration id doubles as the number; srvState goes in as the waybill's status and decides
// whether its tickets may be uploaded.
int storeWaybill(const QString &wbrId, int srvState = 0)
{
    WaybillItem waybill;
    waybill.wbrId = wbrId;
    waybill.number = wbrId;
    waybill.status = srvState;
    return DbWaybillsController().insertWaybill(waybill);
}

// The document and transport ids are the same for every ticket built here, so two tickets can
// differ only by waybill, conclusion date and comment unless a test changes more.
TicketItem ticket(int docId, const QString &comment = "Накладная принята",
                  const QDateTime &concluded = Concluded)
{
    TicketItem item;
    item.egaisObjectLocalId = docId;
    item.docId = "doc-guid-1";
    item.transportId = "transport-guid-1";
    item.conclusion = TicketItem::Accepted;
    item.conclusionDate = concluded;
    item.comments = comment;
    item.utmUrl = "http://localhost:8080/opt/out/Ticket/1";
    item.utmStateDate = QDateTime(QDate(2019, 3, 20), QTime(14, 10, 0));
    return item;
}

} // namespace

// Every test function, and every data row of one, runs between init() and cleanup() on a database
// of its own, which is why expected ids and counts can be written as plain numbers. Waybills go in
// first through storeWaybill(), since a ticket needs the local id of its waybill; results are then
// read back through the controller or by direct SQL.
class TestDbWaybillTicketsController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void storeAndLoad();
    void idsFollowLargestIdAndLowerBound();
    void sameTicketIsStoredOnce_data();
    void sameTicketIsStoredOnce();
    void storedTicketTakesTheUtmUrlOnce();
    void newestAndListedTickets();
    void nextTicketToUpload_data();
    void nextTicketToUpload();
    void verdictFindsItsTicket_data();
    void verdictFindsItsTicket();
    void failedInsertIsReported();

private:
    QScopedPointer<DbTestDatabase> m_db;
    // Owned here: created by init() and deleted by cleanup(). It starts as null so that cleanup()
    // may run even when init() stopped before creating it.
    AutoAnswerDialogs *m_dialogs = nullptr;
};

void TestDbWaybillTicketsController::init()
{
    // The database comes before the dialogs, because a failed QVERIFY leaves init() at once and
    // nothing after it is created.
    m_db.reset(new DbTestDatabase(ClientId));
    QVERIFY(m_db->isValid());
    m_dialogs = new AutoAnswerDialogs;
}

void TestDbWaybillTicketsController::cleanup()
{
    // Only failedInsertIsReported creates this trigger, hence "if exists". It is dropped here and
    // not at the end of that test, because a failed check returns early and would skip the drop.
    // It has to run before m_db is reset.
    exec("drop trigger if exists temp.inject");
    delete m_dialogs;
    m_dialogs = nullptr;
    m_db.reset();
}

// A round trip through the table: values are compared after loading, and the date also as raw
// text, to fix the stored format that other queries rely on.
void TestDbWaybillTicketsController::storeAndLoad()
{
    const int docId = storeWaybill("TTN-0000000001");
    DbWaybillTicketsController tickets;
    TicketItem stored = ticket(docId);
    stored.status = ServerSyncedItem::ProcessedOnServer; // not written: a new ticket waits
    const int id = tickets.insertTicket(stored);
    QCOMPARE(id, 1);
    // The date is kept as text with a space between date and time and no milliseconds or zone.
    QCOMPARE(value("select conclusion_date from doc_tickets"), QString("2019-03-20 14:05:06"));

    const TicketItem loaded = tickets.loadTicket(id);
    QCOMPARE(loaded.localId, id);
    QCOMPARE(loaded.egaisObjectLocalId, docId);
    QCOMPARE(loaded.docId, stored.docId);
    QCOMPARE(loaded.transportId, stored.transportId);
    QCOMPARE(loaded.conclusion, int(TicketItem::Accepted));
    QCOMPARE(loaded.conclusionDate, Concluded);
    QCOMPARE(loaded.comments, stored.comments);
    QCOMPARE(loaded.status, int(ServerSyncedItem::ReadyToSend));
    // ticket() sets no registration id, so this value can only come from the waybill the ticket
    // belongs to.
    QCOMPARE(loaded.regId, QString("TTN-0000000001"));
    QCOMPARE(loaded.docType, int(TicketItem::WAYBILL));

    // An id that is not in the table gives a record with localId -1. It counts as an ordinary
    // miss, so no dialog is opened for it either.
    QCOMPARE(tickets.loadTicket(99).localId, -1);
    QCOMPARE(m_dialogs->count(), 0);
}

// A new id is one more than the larger of two numbers: the largest id in the table and the bound
// kept in the settings.
void TestDbWaybillTicketsController::idsFollowLargestIdAndLowerBound()
{
    const int docId = storeWaybill("TTN-1");
    DbWaybillTicketsController tickets;
    // With an empty table and no bound the answer is 0, although the first ticket inserted in
    // storeAndLoad gets the id 1.
    QCOMPARE(tickets.nextId(), 0u);
    QVERIFY(exec(QString("insert into doc_tickets (id, id_doc) values (12, %1)").arg(docId)));
    // The bound of 300 beats the stored id 12, so the next ticket gets 301. That row is then the
    // largest itself, and the one after it gets 302.
    QVERIFY(DbSettingsController().set(DbSettingsController::MAX_ID_WAYBILL_TICKETS, 300));
    QCOMPARE(tickets.insertTicket(ticket(docId)), 301);
    QCOMPARE(tickets.insertTicket(ticket(docId, "второй")), 302);
}

// The comment is part of what identifies a ticket, so it has to match exactly both when written
// and when searched for. Quotes or SQL inside it would break a statement built by pasting the text
// in.
void TestDbWaybillTicketsController::sameTicketIsStoredOnce_data()
{
    QTest::addColumn<QString>("comment");
    QTest::newRow("plain") << "Накладная принята";
    QTest::newRow("quotes") << "Накладная 'ТТН-1' принята, поставщик \"ООО 'Вина'\"";
    QTest::newRow("statement") << "x'; delete from doc_tickets; --";
    // An empty comment must still be found by comparison; treated as SQL NULL it would equal
    // nothing, and each save would add a row.
    QTest::newRow("empty") << "";
}

void TestDbWaybillTicketsController::sameTicketIsStoredOnce()
{
    QFETCH(QString, comment);
    const int docId = storeWaybill("TTN-1");
    DbWaybillTicketsController tickets;

    // saveTicket() looks for the same ticket first and returns its id, so repeating the call gives
    // the same id and no second row.
    const int id = tickets.saveTicket(ticket(docId, comment));
    QVERIFY(id > 0);
    QCOMPARE(tickets.saveTicket(ticket(docId, comment)), id);
    QCOMPARE(tickets.findTicket(docId, Concluded, comment), id);
    QCOMPARE(tickets.loadTicket(id).comments, comment);
    QCOMPARE(ticketCount(), 1);

    // The same moment with another comment, another second, or another
    // waybill is another ticket; the waybill's second taken, it goes to the
    // first later one that is free, and is found there again.
    const int other = tickets.saveTicket(ticket(docId, comment + " "));
    QVERIFY(other > id);
    // Traced: the first ticket holds 14:05:06, so the one with the longer comment moved to
    // 14:05:07. This one asks for 14:05:07, finds it taken and moves to 14:05:08. The lookups by
    // registration id below confirm the three seconds.
    const int later = tickets.saveTicket(ticket(docId, comment, Concluded.addSecs(1)));
    QVERIFY(later > other);
    // Seconds are taken per waybill: a ticket of TTN-2 can have the same date and comment as the
    // first one and still be a new row.
    QVERIFY(tickets.saveTicket(ticket(storeWaybill("TTN-2"), comment)) > id);
    QCOMPARE(ticketCount(), 4);
    // The ticket asks for 14:05:06 but was stored at 14:05:07. The search must go on past the
    // requested second, or each repeated save would store it once more.
    QCOMPARE(tickets.saveTicket(ticket(docId, comment + " ")), other);
    QCOMPARE(tickets.saveTicket(ticket(docId, comment, Concluded.addSecs(1))), later);
    QCOMPARE(ticketCount(), 4);
    // Milliseconds do not count: the date is kept to the second.
    QCOMPARE(tickets.saveTicket(ticket(docId, comment, Concluded.addMSecs(400))), id);
    QCOMPARE(tickets.findByWbrId("TTN-1", Concluded), id);
    QCOMPARE(tickets.findByWbrId("TTN-1", Concluded.addSecs(1)), other);
    QCOMPARE(tickets.findByWbrId("TTN-1", Concluded.addSecs(2)), later);
    // The search runs forward only: from 14:05:09 there is nothing left, though the same comment
    // exists at earlier seconds.
    QCOMPARE(tickets.findTicket(docId, Concluded.addSecs(3), comment), -1);
    QCOMPARE(m_dialogs->count(), 0);
}

// A ticket may be stored before its URL is known. Saving it again fills the gap in the existing
// row, but a URL once stored is not replaced.
void TestDbWaybillTicketsController::storedTicketTakesTheUtmUrlOnce()
{
    const int docId = storeWaybill("TTN-1");
    DbWaybillTicketsController tickets;
    // Created by the maker's server: no UTM URL yet.
    TicketItem fromServer = ticket(docId);
    fromServer.utmUrl = "";
    fromServer.utmStateDate = QDateTime();
    const int id = tickets.insertTicket(fromServer);
    // The SQL helper gives a NULL column back as the text "NULL", so an unset date can be compared
    // like any other value.
    QCOMPARE(value("select utm_state_date from doc_tickets"), QString("NULL"));

    // Waybill, date and comment match the stored ticket, so its id comes back and only the missing
    // URL and its date are added.
    QCOMPARE(tickets.saveTicket(ticket(docId)), id);
    QCOMPARE(tickets.utmUrl(quint32(id)), ticket(docId).utmUrl);
    QVERIFY(value("select utm_state_date from doc_tickets") != QString("NULL"));

    TicketItem again = ticket(docId);
    again.utmUrl = "http://elsewhere/Ticket/2";
    // The save succeeds and returns the known id, yet the URL ending in Ticket/1 stays.
    QCOMPARE(tickets.saveTicket(again), id);
    QCOMPARE(tickets.utmUrl(quint32(id)), ticket(docId).utmUrl);
    QCOMPARE(ticketCount(), 1);
}

void TestDbWaybillTicketsController::newestAndListedTickets()
{
    const int docId = storeWaybill("TTN-1");
    const int otherDoc = storeWaybill("TTN-2");
    DbWaybillTicketsController tickets;

    TicketItem last;
    last.comments = "untouched";
    // When the waybill has no tickets the record passed in is left as it was, so a caller must
    // look at the result before using it.
    QVERIFY(!tickets.loadLastTicket(last, docId));
    QCOMPARE(last.comments, QString("untouched"));
    QList<TicketItem> listed;
    // The list starts with one element to show that loading empties it even when nothing is found,
    // unlike loadLastTicket(), which leaves its argument alone.
    listed << TicketItem();
    QVERIFY(!tickets.loadTicketUrls(listed, docId));
    QVERIFY(listed.isEmpty());

    const int first = tickets.insertTicket(ticket(docId, "первый"));
    TicketItem rejected = ticket(docId, "второй");
    rejected.conclusion = TicketItem::Rejected;
    rejected.utmUrl = "http://localhost:8080/opt/out/Ticket/2";
    const int second = tickets.insertTicket(rejected);
    // This ticket is the newest in the whole table. It would turn up in the results below if they
    // were not limited to docId.
    tickets.insertTicket(ticket(otherDoc, "чужой"));

    QVERIFY(tickets.loadLastTicket(last, docId));
    QCOMPARE(last.localId, second);
    QCOMPARE(last.conclusion, int(TicketItem::Rejected));
    QCOMPARE(last.comments, QString("второй"));
    QCOMPARE(last.docType, int(TicketItem::WAYBILL));

    QVERIFY(tickets.loadTicketUrls(listed, docId));
    // Tickets come in the order they were inserted, and the list holds just the two of this
    // waybill.
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed.at(0).localId, first);
    QCOMPARE(listed.at(0).utmUrl, ticket(docId).utmUrl);
    QCOMPARE(listed.at(0).utmStateDate, ticket(docId).utmStateDate);
    QCOMPARE(listed.at(1).localId, second);
    QCOMPARE(listed.at(1).utmUrl, rejected.utmUrl);
    QCOMPARE(listed.at(1).comments, QString()); // only the URL part is read

    // Stamped by the database in UTC, read as local time.
    QVERIFY(tickets.setUtmUrl(quint32(second), "http://localhost:8080/opt/out/Ticket/3"));
    QVERIFY(tickets.loadTicketUrls(listed, docId));
    QVERIFY(listed.at(1).utmStateDate.isValid());
    // A UTC stamp taken for local time would be off by the whole zone offset, for example 10800
    // seconds at UTC+3, far beyond the minute allowed.
    QVERIFY(qAbs(listed.at(1).utmStateDate.secsTo(QDateTime::currentDateTime())) < 60);
}

// A ticket is offered only when its waybill is processed, in state 1 or 15. Its own state then
// decides: a waiting ticket (0) goes at once, a sent or received one (4 or 3) only after its state
// has grown old, and a processed one (1) not at all.
void TestDbWaybillTicketsController::nextTicketToUpload_data()
{
    QTest::addColumn<int>("waybillState");
    QTest::addColumn<int>("ticketState");
    QTest::addColumn<int>("ageSecs");
    QTest::addColumn<bool>("offered");

    QTest::newRow("waybill not processed") << 0 << 0 << 0 << false;
    QTest::newRow("waybill sent") << 4 << 0 << 0 << false;
    QTest::newRow("waybill processed on the server") << 1 << 0 << 0 << true;
    QTest::newRow("waybill processed in the UTM") << 15 << 0 << 0 << true;
    // This row and the next enclose the waiting time: 2000 seconds is too early to send again,
    // 2500 is late enough.
    QTest::newRow("ticket sent, recently") << 1 << 4 << 2000 << false;
    QTest::newRow("ticket sent, long ago") << 1 << 4 << 2500 << true;
    QTest::newRow("ticket received, long ago") << 1 << 3 << 2500 << true;
    QTest::newRow("ticket processed") << 1 << 1 << 99999 << false;
}

void TestDbWaybillTicketsController::nextTicketToUpload()
{
    QFETCH(int, waybillState);
    QFETCH(int, ticketState);
    QFETCH(int, ageSecs);
    QFETCH(bool, offered);

    // A ticket of another client's processed waybill is never taken.
    Settings::setClientId(ClientId + 1);
    // The foreign waybill is in state 1 and its ticket is waiting, so the client is the only
    // reason to pass it over.
    const int otherDoc = storeWaybill("TTN-0", 1);
    // Must be restored before the next waybill is stored, or that one would belong to the other
    // client too.
    Settings::setClientId(ClientId);
    DbWaybillTicketsController tickets;
    QVERIFY(tickets.insertTicket(ticket(otherDoc)) > 0);

    const int docId = storeWaybill("TTN-1", waybillState);
    const int id = tickets.insertTicket(ticket(docId));
    QVERIFY(tickets.setSrvStateById(quint32(id), ServerSyncedItem::DocState(ticketState)));
    // The age is written after the state, so that a date stamped by the state change cannot
    // overwrite it. It is computed in local time.
    QVERIFY(exec(QString("update doc_tickets set srv_state_date = datetime('now', 'localtime', "
                         "'-%1 seconds') where id = %2")
                     .arg(ageSecs)
                     .arg(id)));

    TicketItem picked;
    QCOMPARE(tickets.loadTicketToSend(picked), offered);
    // When nothing is offered the record keeps localId -1, which also shows that the foreign
    // ticket was not loaded.
    QCOMPARE(picked.localId, offered ? id : -1);
    if (offered) {
        QCOMPARE(picked.regId, QString("TTN-1"));
        QCOMPARE(picked.egaisObjectLocalId, docId);
        // The ticket is handed over with the state it has in the table; picking it does not mark
        // it as sent.
        QCOMPARE(picked.status, ticketState);
    }
}

// The key is the registration id and the conclusion date in milliseconds, joined by "_". It is
// tried first; the local id counts only when the key is malformed or matches no ticket.
void TestDbWaybillTicketsController::verdictFindsItsTicket_data()
{
    QTest::addColumn<QString>("key"); // after "<terminal id>_"
    QTest::addColumn<bool>("withLocalId"); // the answer names the second ticket
    QTest::addColumn<int>("expected"); // 1 or 2: the ticket written; 0: none

    const QString ms = QString::number(Concluded.toMSecsSinceEpoch());
    QTest::newRow("by key") << "TTN-1_" + ms << false << 1;
    QTest::newRow("key wins over local id") << "TTN-1_" + ms << true << 1;
    // One more digit makes a valid number but a moment far away, so the key is well formed and
    // finds nothing.
    QTest::newRow("unknown date, local id") << "TTN-1_" + ms + "1" << true << 2;
    // Together with the terminal id in front this leaves two parts where three are needed.
    QTest::newRow("one part, local id") << QString("TTN-1") << true << 2;
    QTest::newRow("three parts, local id") << "TTN-1_" + ms + "_x" << true << 2;
    QTest::newRow("empty registration id, local id") << "_" + ms << true << 2;
    QTest::newRow("not a number, local id") << QString("TTN-1_abc") << true << 2;
    QTest::newRow("unknown key, no local id") << "TTN-9_" + ms << false << 0;
    QTest::newRow("empty registration id, no local id") << "_" + ms << false << 0;
}

void TestDbWaybillTicketsController::verdictFindsItsTicket()
{
    QFETCH(QString, key);
    QFETCH(bool, withLocalId);
    QFETCH(int, expected);

    DbWaybillTicketsController tickets;
    const int first = tickets.insertTicket(ticket(storeWaybill("TTN-1")));
    // A waybill made here, not yet registered, with a ticket of the same
    // moment: an empty registration id must not find it.
    const int second = tickets.insertTicket(ticket(storeWaybill("")));

    DocsStompResponse response;
    response.setLocalGuid("1234567890_" + key);
    // A local id of 0 means that the answer names no ticket.
    response.setLocalId(withLocalId ? quint32(second) : 0u);
    response.setStatus(ServerSyncedItem::ProcessedOnServer);
    response.setId(41);
    response.setObjVersion(7);
    // The result tells whether a ticket was found and written.
    QCOMPARE(tickets.setSrvState(response), expected != 0);

    const QString written("1/41/7");
    const QString untouched("0/NULL/0");
    // Joins state, server id and object version into one text. ifnull is needed because in SQL
    // joining with NULL makes the whole result NULL.
    const QString state("select srv_state || '/' || ifnull(srv_id, 'NULL') || '/' || srv_obj_ver "
                        "from doc_tickets where id = %1");
    // Both rows are checked each time, so a verdict written to the wrong ticket, or to both, is
    // noticed.
    QCOMPARE(value(state.arg(first)), expected == 1 ? written : untouched);
    QCOMPARE(value(state.arg(second)), expected == 2 ? written : untouched);
}

void TestDbWaybillTicketsController::failedInsertIsReported()
{
    const int docId = storeWaybill("TTN-1");
    // raise(ABORT) makes each insert into the table fail with a known message, while reading still
    // works, so saveTicket() gets past its search and fails at the insert.
    QVERIFY(exec("create temp trigger inject before insert on main.doc_tickets begin select "
                 "raise(ABORT, 'injected'); end"));
    DbWaybillTicketsController tickets;
    QCOMPARE(tickets.saveTicket(ticket(docId)), -1);
    QCOMPARE(ticketCount(), 0);
    // One failed save opens one dialog, and the database's own message stays available through
    // lastError().
    QCOMPARE(m_dialogs->count(), 1);
    QVERIFY(tickets.lastError().message.contains("injected"));
}

// Runs the tests on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDbWaybillTicketsController)
#include "tst_dbwaybillticketscontroller.moc"
