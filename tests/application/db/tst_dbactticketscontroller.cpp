// The act tickets table: ids, storing a ticket once, loading it with its
// act's GUID, the queue to the maker's server and the server's answers.

#include "db/dbactticketscontroller.h"
#include "db/dbconnector.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstatementcache.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "records/docsstompresponse.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {

using DbSql::exec;
using DbSql::value;

// The guid goes into the SQL text between single quotes, so it must hold no apostrophe. The
// default srvState of 0 gives an act whose tickets are not due for sending; a test that needs the
// ticket picked up has to pass a state such as 1 or 15.
bool insertAct(int id, const QString &guid, int srvState = 0)
{
    return exec(QString("insert into acts (id, id_type, guid, srv_state) values (%1, 1, '%2', %3)")
                    .arg(id)
                    .arg(guid)
                    .arg(srvState));
}

// A ticket as the UTM controller has it after fetching it and finding its act.
TicketItem fetchedTicket(int actId, const QString &comment)
{
    // Every call gives the same conclusion time, so two tickets for one act that differ only in
    // comment clash on time. localId is left at -1, which means the controller has to recognise a
    // stored ticket by its content.
    TicketItem ticket;
    ticket.egaisObjectLocalId = actId;
    ticket.docId = "doc-guid";
    ticket.transportId = "transport-guid";
    ticket.conclusion = TicketItem::Accepted;
    ticket.conclusionDate = QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30));
    ticket.comments = comment;
    ticket.utmUrl = "http://localhost:8080/opt/out/Ticket/5";
    return ticket;
}

} // namespace

class TestDbActTicketsController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void nextId_data();
    void nextId();
    void ticketFromACommandIsStoredWithEmptyTexts();
    void loadTicketNeedsTicketAndAct();
    void ticketIsStoredOnce_data();
    void ticketIsStoredOnce();
    void secondTicketOfTheSameTimeIsStoredOnce();
    void lookUpsOfManyActsShareTheirStatements();
    void storedTicketGetsTheUrlItLacked();
    void ticketToSend_data();
    void ticketToSend();
    void ticketSentIsNotPickedAgain();
    void serverAnswer_data();
    void serverAnswer();
    void ticketUrls();
    void referencesAreNotEnforced();

private:
    // Owned here and replaced for every test run, data rows included, so ids start at 1 again each
    // time and the tests can compare against fixed ids.
    QScopedPointer<DbTestDatabase> m_db;
};

void TestDbActTicketsController::init()
{
    // reset() gets an object that is already built, so the new database exists before an old one
    // would be deleted. cleanup() emptying the pointer after each run keeps the two from
    // overlapping.
    m_db.reset(new DbTestDatabase);
    QVERIFY(m_db->isValid());
    // State 1 makes tickets of act 1 due for sending, which ticketSentIsNotPickedAgain() relies
    // on. The GUID is the one expected as regId and used in the server answers.
    QVERIFY(insertAct(1, "act-guid-1", 1));
}

void TestDbActTicketsController::cleanup()
{
    m_db.reset();
}

void TestDbActTicketsController::nextId_data()
{
    // The new id is one more than the larger of the largest stored id and the configured lower
    // bound: 20 and 500 give 501, while 20 and 10 give 21.
    QTest::addColumn<int>("largest");
    QTest::addColumn<QString>("lowerBound"); // empty: not stored
    QTest::addColumn<int>("newId");
    QTest::newRow("empty table") << 0 << "" << 1;
    QTest::newRow("largest id") << 20 << "" << 21;
    QTest::newRow("lower bound above") << 20 << "500" << 501;
    QTest::newRow("lower bound below") << 20 << "10" << 21;
}

void TestDbActTicketsController::nextId()
{
    QFETCH(int, largest);
    QFETCH(QString, lowerBound);
    QFETCH(int, newId);
    if (largest > 0)
        QVERIFY(exec(QString("insert into act_tickets (id, id_act) values (%1, 1)").arg(largest)));
    if (!lowerBound.isEmpty())
        QVERIFY(DbSettingsController().set(DbSettingsController::MAX_ID_ACT_TICKETS, lowerBound));
    DbActTicketsController tickets;
    // nextId() returns the number before the one that will be given out, so 500 when the insert
    // gets 501. Calling it reserves nothing: the insert after it still gets newId.
    QCOMPARE(tickets.nextId(), quint32(newId - 1));
    QCOMPARE(tickets.insertTicket(fetchedTicket(1, "a")), newId);
}

void TestDbActTicketsController::ticketFromACommandIsStoredWithEmptyTexts()
{
    // What a command of the maker's server fills: no GUIDs, no number, no URL.
    TicketItem ticket;
    ticket.egaisObjectLocalId = 1;
    ticket.conclusion = TicketItem::Rejected;
    ticket.conclusionDate = QDateTime(QDate(2024, 3, 2), QTime(9, 5, 7));
    ticket.comments = "Отклонен";
    ticket.ticketNumber = QString();
    // Makes sure the text really is null at this point, since a null QString, not an empty one, is
    // the input whose storing is tested.
    QVERIFY(ticket.docId.isNull());

    DbActTicketsController tickets;
    const int id = tickets.insertTicket(ticket);
    QCOMPARE(id, 1);
    // In SQL, joining anything with NULL gives NULL, so a single NULL column would spoil the whole
    // string. One comparison therefore shows that the four texts are stored as empty, that both
    // states start at 0 and how the date is written.
    QCOMPARE(value("select doc_guid || '|' || transport_guid || '|' || num || '|' || utm_url || "
                   "'|' || conclusion_date || '|' || srv_state || '|' || utm_state "
                   "from act_tickets"),
             QString("||||2024-03-02 09:05:07|0|0"));

    const TicketItem loaded = tickets.loadTicket(1);
    QCOMPARE(loaded.localId, 1);
    QCOMPARE(loaded.egaisObjectLocalId, 1);
    // The saved ticket had no regId; it comes from the row of act 1 that init() inserted.
    QCOMPARE(loaded.regId, QString("act-guid-1"));
    QCOMPARE(loaded.conclusion, int(TicketItem::Rejected));
    QCOMPARE(loaded.conclusionDate, ticket.conclusionDate);
    QCOMPARE(loaded.comments, QString("Отклонен"));
    QCOMPARE(loaded.docType, int(TicketItem::WAYBILLACT));
    QCOMPARE(loaded.status, int(ServerSyncedItem::ReadyToSend));
    // QString's == treats null and empty as equal, so it takes two checks to show that the number
    // comes back empty but not null.
    QVERIFY(!loaded.ticketNumber.isNull());
    QVERIFY(loaded.ticketNumber.isEmpty());
}

void TestDbActTicketsController::loadTicketNeedsTicketAndAct()
{
    DbActTicketsController tickets;
    TicketItem missing = tickets.loadTicket(7);
    // A localId of -1 is how loadTicket() reports that nothing was found; docType is filled in
    // even then.
    QCOMPARE(missing.localId, -1);
    QCOMPARE(missing.docType, int(TicketItem::WAYBILLACT));

    // A ticket whose act is gone is not found either.
    QVERIFY(exec("insert into act_tickets (id, id_act) values (8, 99)"));
    QCOMPARE(tickets.loadTicket(8).localId, -1);
}

void TestDbActTicketsController::ticketIsStoredOnce_data()
{
    QTest::addColumn<QString>("comment");
    // The comment takes part in recognising a stored ticket, so quotes must survive both the
    // insert and the look-up. A null comment matters because an SQL comparison with NULL is never
    // true: matched that way, the second save would add another row.
    QTest::newRow("plain") << "Документ успешно принят";
    QTest::newRow("apostrophe") << "Акт 'принят' без замечаний";
    QTest::newRow("double quote") << "ООО \"Ромашка\"";
    QTest::newRow("no comment") << QString();
}

void TestDbActTicketsController::ticketIsStoredOnce()
{
    QFETCH(QString, comment);
    AutoAnswerDialogs dialogs;
    DbActTicketsController tickets;
    const TicketItem ticket = fetchedTicket(1, comment);
    const int id = tickets.saveTicket(ticket);
    QCOMPARE(id, 1);
    // The ticket is const and still has localId -1, so this save must find the row by content and
    // return its id instead of inserting.
    QCOMPARE(tickets.saveTicket(ticket), id);
    QCOMPARE(tickets.findTicket(ticket), id);
    QCOMPARE(value("select count(*) from act_tickets"), QString("1"));
    QCOMPARE(tickets.loadTicket(1).comments, comment.isNull() ? QString("") : comment);
    QCOMPARE(dialogs.count(), 0);
}

// The act is a bound value of the look-ups: tickets of many acts keep no
// statement per act.
void TestDbActTicketsController::lookUpsOfManyActsShareTheirStatements()
{
    DbActTicketsController tickets;
    const QString connection = DbConnector::connectionName();
    QVERIFY(tickets.saveTicket(fetchedTicket(1, "Принят")) > 0);
    QCOMPARE(tickets.findTicket(1, fetchedTicket(1, "Принят").conclusionDate), 1);
    // Taken after act 1 has gone through a save and a look-up, so the statements these need are
    // already counted. The 19 acts that follow must add none.
    const int kept = DbStatementCache::size(connection);
    for (int act = 2; act <= 20; ++act) {
        const TicketItem ticket = fetchedTicket(act, "Принят");
        QVERIFY(tickets.saveTicket(ticket) > 0);
        // Ticket id and act id agree because the table started empty and the tickets are saved in
        // act order. Acts 2 to 20 have no row in acts; saving and finding tickets does not need
        // one.
        QCOMPARE(tickets.findTicket(act, ticket.conclusionDate), act);
        QCOMPARE(tickets.findTicket(ticket), act);
    }
    QCOMPARE(DbStatementCache::size(connection), kept);
    QCOMPARE(value("select count(*) from act_tickets"), QString("20"));
}

void TestDbActTicketsController::secondTicketOfTheSameTimeIsStoredOnce()
{
    DbActTicketsController tickets;
    const TicketItem first = fetchedTicket(1, "Принят");
    const TicketItem second = fetchedTicket(1, "Проведен");
    QCOMPARE(tickets.saveTicket(first), 1);
    // Same act and time but another comment, so it is a new ticket. Its time is moved on by one
    // second, from 10:20:30 to 10:20:31, which keeps a look-up by act and time pointing to one
    // ticket.
    QCOMPARE(tickets.saveTicket(second), 2);
    QCOMPARE(value("select conclusion_date from act_tickets where id = 2"),
             QString("2024-03-01 10:20:31"));
    QCOMPARE(tickets.findTicket(1, first.conclusionDate), 1);

    // The UTM lists both again.
    QCOMPARE(tickets.saveTicket(second), 2);
    QCOMPARE(tickets.saveTicket(first), 1);
    QCOMPARE(value("select count(*) from act_tickets"), QString("2"));

    // The same time on another act is no clash.
    QVERIFY(insertAct(2, "act-guid-2"));
    QCOMPARE(tickets.saveTicket(fetchedTicket(2, "Проведен")), 3);
    QCOMPARE(value("select conclusion_date from act_tickets where id = 3"),
             QString("2024-03-01 10:20:30"));
}

void TestDbActTicketsController::storedTicketGetsTheUrlItLacked()
{
    DbActTicketsController tickets;
    TicketItem ticket = fetchedTicket(1, "Принят");
    ticket.utmUrl.clear();
    QCOMPARE(tickets.saveTicket(ticket), 1);
    QCOMPARE(tickets.utmUrl(1), QString(""));

    // As fetched from the UTM: not stored yet as far as the record knows.
    ticket.utmUrl = "http://localhost:8080/opt/out/Ticket/9";
    // The first save did not write the id back into its argument, so the next save has to find the
    // row itself before it can fill in the URL.
    QCOMPARE(ticket.localId, -1);
    QCOMPARE(tickets.saveTicket(ticket), 1);
    QCOMPARE(tickets.utmUrl(1), ticket.utmUrl);

    // A stored URL stays.
    ticket.utmUrl = "http://localhost:8080/opt/out/Ticket/10";
    QCOMPARE(tickets.saveTicket(ticket), 1);
    QCOMPARE(tickets.utmUrl(1), QString("http://localhost:8080/opt/out/Ticket/9"));
}

void TestDbActTicketsController::ticketToSend_data()
{
    QTest::addColumn<int>("actState");
    QTest::addColumn<int>("ticketState");
    QTest::addColumn<int>("secondsAgo");
    QTest::addColumn<bool>("due");
    // Two conditions must both hold: the act has reached state 1 or 15, and the ticket is either
    // unsent or was sent or received long enough ago to be repeated. Here 60 seconds is too soon
    // and 2500 is enough; a processed ticket is not repeated however old it is.
    QTest::newRow("act not yet on the server") << 0 << 0 << 0 << false;
    QTest::newRow("act failed on the server") << 2 << 0 << 0 << false;
    QTest::newRow("act processed on the server") << 1 << 0 << 0 << true;
    QTest::newRow("act processed in the UTM") << 15 << 0 << 0 << true;
    QTest::newRow("sent a minute ago") << 1 << 4 << 60 << false;
    QTest::newRow("sent long ago") << 1 << 4 << 2500 << true;
    QTest::newRow("received long ago") << 15 << 3 << 2500 << true;
    QTest::newRow("processed") << 1 << 1 << 5000 << false;
}

void TestDbActTicketsController::ticketToSend()
{
    QFETCH(int, actState);
    QFETCH(int, ticketState);
    QFETCH(int, secondsAgo);
    QFETCH(bool, due);
    // A separate act is used because act 1 already has a fixed state from init().
    QVERIFY(insertAct(5, "act-guid-5", actState));
    DbActTicketsController tickets;
    QCOMPARE(tickets.saveTicket(fetchedTicket(5, "Принят")), 1);
    // The table holds one row, so no where clause is needed. The time is written as local time,
    // because a UTC value would shift the age by the zone's offset and could turn a minute into
    // hours.
    QVERIFY(exec(QString("update act_tickets set srv_state = %1, srv_state_date = "
                         "datetime('now', 'localtime', '-%2 seconds')")
                     .arg(ticketState)
                     .arg(secondsAgo)));

    TicketItem ticket;
    QCOMPARE(tickets.loadTicketToSend(ticket), due);
    // When nothing is due, the caller's ticket keeps its localId of -1.
    QCOMPARE(ticket.localId, due ? 1 : -1);
    if (due)
        QCOMPARE(ticket.regId, QString("act-guid-5"));
}

void TestDbActTicketsController::ticketSentIsNotPickedAgain()
{
    DbActTicketsController tickets;
    QCOMPARE(tickets.saveTicket(fetchedTicket(1, "Принят")), 1);
    QCOMPARE(tickets.saveTicket(fetchedTicket(1, "Проведен")), 2);
    TicketItem ticket;
    QVERIFY(tickets.loadTicketToSend(ticket));
    QCOMPARE(ticket.localId, 1);
    // Only the change of state takes ticket 1 out of the queue; loading it does not. Ticket 2 then
    // comes next, read into the same object, whose earlier values must be overwritten.
    QVERIFY(tickets.setSrvStateById(1, ServerSyncedItem::SentToServer));
    QVERIFY(tickets.loadTicketToSend(ticket));
    QCOMPARE(ticket.localId, 2);
    QVERIFY(tickets.setSrvStateById(2, ServerSyncedItem::SentToServer));
    QVERIFY(!tickets.loadTicketToSend(ticket));
}

void TestDbActTicketsController::serverAnswer_data()
{
    // The last part of a local GUID is the ticket's conclusion time in milliseconds. It must be
    // the same time as in fetchedTicket(), or no GUID below would match; both are built as local
    // time, so the time zone does not matter.
    const qint64 ms = QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30)).toMSecsSinceEpoch();
    QTest::addColumn<QString>("localGuid");
    QTest::addColumn<int>("localId");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("states"); // srv_state of tickets 1 and 2
    // The middle part names act 1, whose ticket has id 2, so the states become "0 3". The local id
    // of 0 could not have led there.
    QTest::newRow("guid names the ticket")
        << QString("10000000042_act-guid-1_%1").arg(ms) << 0 << true << "0 3";
    // No act has this GUID, so the local id decides and ticket 1 changes.
    QTest::newRow("guid of an unknown act")
        << QString("10000000042_other_%1").arg(ms) << 1 << true << "3 0";
    // Split at the underscores this gives four pieces, not three, so the local id of 2 decides.
    QTest::newRow("three parts") << "10000000042_a_b_c" << 2 << true << "0 3";
    // Act 2 has no GUID yet: an answer without one does not name its ticket.
    QTest::newRow("empty act guid") << QString("10000000042__%1").arg(ms) << 2 << true << "0 3";
    QTest::newRow("no guid") << "" << 1 << true << "3 0";
    // With nothing to go by, setSrvState() returns false and both tickets keep their state.
    QTest::newRow("no guid, no id") << "" << 0 << false << "0 0";
}

void TestDbActTicketsController::serverAnswer()
{
    QFETCH(QString, localGuid);
    QFETCH(int, localId);
    QFETCH(bool, stored);
    QFETCH(QString, states);
    QVERIFY(insertAct(2, ""));
    DbActTicketsController tickets;
    // Saved crosswise: ticket 1 belongs to act 2 and ticket 2 to act 1, so mistaking an act id for
    // a ticket id shows up. Both have the same time, so matching the empty GUID of act 2 would
    // wrongly change ticket 1 in the "empty act guid" row.
    QCOMPARE(tickets.saveTicket(fetchedTicket(2, "Принят")), 1);
    QCOMPARE(tickets.saveTicket(fetchedTicket(1, "Принят")), 2);

    DocsStompResponse answer;
    answer.setLocalGuid(localGuid);
    answer.setLocalId(quint32(localId));
    answer.setStatus(ServerSyncedItem::ReceivedOnServer);
    answer.setId(77);
    QCOMPARE(tickets.setSrvState(answer), stored);
    // The inner select puts the rows in id order before they are joined, so the first number
    // belongs to ticket 1.
    QCOMPARE(value("select group_concat(srv_state, ' ') from (select srv_state from act_tickets "
                   "order by id)"),
             states);
}

void TestDbActTicketsController::ticketUrls()
{
    DbActTicketsController tickets;
    // Starts with one item to show that the list is emptied even when the act has no tickets and
    // the call returns false.
    TicketsList list{TicketItem()};
    QVERIFY(!tickets.loadTicketUrls(list, 1));
    QVERIFY(list.isEmpty());

    TicketItem first = fetchedTicket(1, "Принят");
    first.utmStateDate = QDateTime(QDate(2024, 3, 1), QTime(10, 21, 0));
    QCOMPARE(tickets.saveTicket(first), 1);
    QCOMPARE(tickets.saveTicket(fetchedTicket(1, "Проведен")), 2);
    // Ticket 2 was saved with a URL already. Unlike saveTicket(), which keeps a stored URL, this
    // call replaces it, and the state date is stamped along with it.
    QVERIFY(tickets.setUtmUrl(2, "http://localhost:8080/opt/out/Ticket/6"));

    QVERIFY(tickets.loadTicketUrls(list, 1));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).localId, 1);
    QCOMPARE(list.at(0).utmUrl, first.utmUrl);
    QCOMPARE(list.at(0).utmStateDate, first.utmStateDate);
    QCOMPARE(list.at(1).localId, 2);
    QCOMPARE(list.at(1).utmUrl, QString("http://localhost:8080/opt/out/Ticket/6"));
    // Stamped by the database in UTC, read as local time.
    QVERIFY(qAbs(list.at(1).utmStateDate.secsTo(QDateTime::currentDateTime())) < 60);
}

void TestDbActTicketsController::referencesAreNotEnforced()
{
    // act_tickets.id_act is declared as naming docs; it holds act ids.
    QCOMPARE(value("pragma foreign_keys"), QString("0"));
    // With docs empty, an enforced reference would refuse the insert below. Other tests depend on
    // this too, such as the ticket stored for the absent act 99.
    QCOMPARE(value("select count(*) from docs"), QString("0"));
    QCOMPARE(DbActTicketsController().saveTicket(fetchedTicket(1, "Принят")), 1);
}

// Runs the tests with a QCoreApplication, without a GUI. The moc include after it is needed
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDbActTicketsController)
#include "tst_dbactticketscontroller.moc"
