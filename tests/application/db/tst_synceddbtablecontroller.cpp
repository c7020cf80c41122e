// The controller bases: largest id, server state of synchronised rows, UTM
// state of rows sent to the UTM, and the report of a failed statement.

#include "db/dbconnector.h"
#include "db/dbsettingscontroller.h"
#include "db/synceddbtablecontroller.h"
#include "db/utmstoredandsynceddbtable.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "records/docsstompresponse.h"

#include <QSqlQuery>
#include <QThread>
#include <QtTest>

namespace {

using DbSql::exec;
using DbSql::value;

// The server id is the local id times 100: bill 4 has 400. Tests can thus tell the two ids apart
// and know both without asking.
bool insertBill(int id, qint64 objVersion)
{
    return exec(
        QString("insert into bills (id, id_client, cr_date, device_date, srv_obj_ver, srv_id) "
                "values (%1, 1, '2020-01-01', '2020-01-01', %2, %3)")
            .arg(id)
            .arg(objVersion)
            .arg(id * 100));
}

// One arg() call fills both places of %1, so act 8 has the guid "guid-8".
bool insertAct(int id)
{
    return exec(QString("insert into acts (id, id_type, guid) values (%1, 1, 'guid-%1')").arg(id));
}

// A local date-time within a minute of now, as the driver wrote it.
bool isNow(const QString &text)
{
    const QDateTime written = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The validity check matters: secsTo() returns 0 for an invalid date, so text that could not
    // be read, such as "NULL", would otherwise pass as now.
    return written.isValid() && qAbs(written.secsTo(QDateTime::currentDateTime())) < 60;
}

// SQLite's CURRENT_TIMESTAMP within a minute of now.
bool isUtcNow(const QString &text)
{
    QDateTime written = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
    // The text carries no zone and is read as local time. This keeps the clock digits and declares
    // them UTC; converting instead would shift them by the zone offset.
    written.setTimeSpec(Qt::UTC);
    return written.isValid() && qAbs(written.secsTo(QDateTime::currentDateTimeUtc())) < 60;
}

} // namespace

// The bases are used directly here, with the table named in the constructor. Rows are put in by
// plain SQL, so a check does not depend on another controller's insert. Only the tests that expect
// a failed statement create AutoAnswerDialogs, which records the reports instead of showing them.
class TestSyncedDbTableController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void maxId();
    void setSrvStateStoresTheAnswer_data();
    void setSrvStateStoresTheAnswer();
    void setSrvStateById();
    void lastSynced();
    void findBySrvId();
    void failedStatementIsReported();
    void failureOffTheGuiThreadOpensNothingThere();
    void utmUrlAndState();
    void utmColumnsOfEachTable_data();
    void utmColumnsOfEachTable();

private:
    QScopedPointer<DbTestDatabase> m_db;
};

void TestSyncedDbTableController::init()
{
    m_db.reset(new DbTestDatabase);
    QVERIFY(m_db->isValid());
}

void TestSyncedDbTableController::cleanup()
{
    m_db.reset();
}

void TestSyncedDbTableController::maxId()
{
    SyncedDbTableController bills("bills");
    QCOMPARE(bills.getMaxId(), 0u);
    // The ids go in out of order, so the largest, 41, is neither the first nor the last row
    // inserted.
    QVERIFY(insertBill(3, 0));
    QVERIFY(insertBill(41, 0));
    QVERIFY(insertBill(7, 0));
    QCOMPARE(bills.getMaxId(), 41u);
    QCOMPARE(DbSettingsController().getMaxId(), 0u);
    // A table that does not exist gives 0, the same as an empty one, so 0 alone does not show that
    // the table is there.
    QCOMPARE(SyncedDbTableController("no_such_table").getMaxId(), 0u);
    QCOMPARE(bills.tableName(), QString("bills"));
}

void TestSyncedDbTableController::setSrvStateStoresTheAnswer_data()
{
    QTest::addColumn<qint64>("srvId");
    // insertBill() gives bill 5 the server id 500. An answer with id 0 leaves that in place, and
    // an answer with id 7 replaces it.
    QTest::addColumn<QString>("storedSrvId");
    // The row keeps the id it holds: a server id is how the program knows
    // the server has the document.
    QTest::newRow("no server id") << qint64(0) << "500";
    QTest::newRow("server id") << qint64(7) << "7";
}

// The row is chosen by the local id in the answer. Object version, state and state date are
// written in both cases; only the server id depends on its value.
void TestSyncedDbTableController::setSrvStateStoresTheAnswer()
{
    QFETCH(qint64, srvId);
    QFETCH(QString, storedSrvId);
    QVERIFY(insertBill(5, 1));
    DocsStompResponse answer;
    answer.setLocalId(5);
    answer.setId(srvId);
    answer.setObjVersion(12);
    answer.setStatus(3);
    QVERIFY(SyncedDbTableController("bills").setSrvState(answer));
    QCOMPARE(value("select srv_id from bills where id = 5"), storedSrvId);
    QCOMPARE(value("select srv_obj_ver || ' ' || srv_state from bills where id = 5"),
             QString("12 3"));
    QVERIFY(isNow(value("select srv_state_date from bills where id = 5")));
}

void TestSyncedDbTableController::setSrvStateById()
{
    QVERIFY(insertBill(5, 1));
    SyncedDbTableController bills("bills");
    QVERIFY(bills.setSrvStateById(5, ServerSyncedItem::SentToServer));
    QCOMPARE(value("select srv_state from bills where id = 5"), QString("4"));
    QVERIFY(isNow(value("select srv_state_date from bills where id = 5")));

    // There is no bill 6. The statement runs without error and changes no row, which counts as
    // success here, unlike setUtmState() and setUtmUrl(), which return false for a missing row.
    QVERIFY(bills.setSrvStateById(6, ServerSyncedItem::ProcessedOnServer));
    QCOMPARE(value("select count(*) from bills where srv_state = 1"), QString("0"));
}

void TestSyncedDbTableController::lastSynced()
{
    SyncedDbTableController bills("bills");
    // Neither -5 can come from the table, so finding them unchanged shows that an empty table
    // leaves the output arguments alone.
    int id = -5;
    qint64 srvId = -5;
    QCOMPARE(bills.loadLastSynced(&id, &srvId), Q_INT64_C(0));
    QCOMPARE(id, -5);
    QCOMPARE(srvId, Q_INT64_C(-5));

    QVERIFY(insertBill(1, 5));
    QVERIFY(insertBill(2, 9));
    // Bills 2 and 3 share the highest version, 9. The larger local id wins, so the result is bill
    // 3 with server id 300.
    QVERIFY(insertBill(3, 9));
    QCOMPARE(bills.loadLastSynced(&id, &srvId), Q_INT64_C(9));
    QCOMPARE(id, 3);
    QCOMPARE(srvId, Q_INT64_C(300));
    // Either id may be left out by passing a null pointer; the version is still returned.
    QCOMPARE(bills.loadLastSynced(nullptr, nullptr), Q_INT64_C(9));
}

void TestSyncedDbTableController::findBySrvId()
{
    QVERIFY(insertBill(4, 0));
    SyncedDbTableController bills("bills");
    QCOMPARE(bills.findBySrvId(400), Q_INT64_C(4));
    // Server ids are matched exactly, and -1 stands for no such row.
    QCOMPARE(bills.findBySrvId(401), Q_INT64_C(-1));
}

void TestSyncedDbTableController::failedStatementIsReported()
{
    // Has to exist before the first failing statement, so that it receives the report.
    AutoAnswerDialogs dialogs;
    SyncedDbTableController missing("no_such_table");
    DocsStompResponse answer;
    answer.setLocalId(1);
    QVERIFY(!missing.setSrvState(answer));
    QCOMPARE(dialogs.count(), 1);
    QVERIFY(dialogs.last().text.startsWith("Ошибка базы данных: no such table"));
    // The report names the source file of the common base, where failed statements are handled,
    // and not the caller's file.
    QCOMPARE(dialogs.last().fileName, QString("abstractdbcontroller.cpp"));
    QVERIFY(missing.lastError().message.startsWith("no such table"));
    QCOMPARE(missing.lastError().serviceId, 3);
    QVERIFY(!missing.setSrvStateById(1, ServerSyncedItem::ReadyToSend));
    // Each failed statement is reported separately; a second failure on the same controller is not
    // swallowed.
    QCOMPARE(dialogs.count(), 2);
}

void TestSyncedDbTableController::failureOffTheGuiThreadOpensNothingThere()
{
    AutoAnswerDialogs dialogs;
    QString error;
    // The worker writes to a local variable of this function by reference. Reading it is in order
    // only after wait() has seen the thread finish.
    QThread *thread = QThread::create([&error] {
        SyncedDbTableController missing("no_such_table");
        missing.setSrvStateById(1, ServerSyncedItem::ReadyToSend);
        error = missing.lastError().message;
    });
    thread->start();
    // wait() blocks this thread without running its event loop, so the report is still queued
    // afterwards and the dialog count stays 0.
    QVERIFY(thread->wait(10000));
    delete thread;
    QVERIFY(error.startsWith("no such table"));
    // The report reaches the GUI thread through its event loop.
    QCOMPARE(dialogs.count(), 0);
    // Runs the event loop until the queued report arrives; the check after it confirms that it was
    // handled in this thread and not in the worker.
    QVERIFY(dialogs.waitForRequests(1));
    QCOMPARE(dialogs.last().thread, QThread::currentThread());
    QVERIFY(dialogs.last().text.startsWith("Ошибка базы данных: no such table"));
}

void TestSyncedDbTableController::utmUrlAndState()
{
    QVERIFY(insertAct(8));
    UtmStoredAndSyncedDbTable acts("acts");
    // The calls go through the interface, as they would from code that knows only that a table
    // stores UTM data.
    IUtmStoredDbTableController &utm = acts;

    // The URL comes from the UTM: it is stored as it is.
    const QString url = "http://localhost:8080/opt/out/Ticket/1?a='b'";
    QVERIFY(utm.setUtmUrl(8, url));
    QCOMPARE(utm.utmUrl(8), url);
    QVERIFY(isUtcNow(value("select utm_state_date from acts where id = 8")));
    QVERIFY(utm.clearUtmUrl(8));
    QCOMPARE(utm.utmUrl(8), QString(""));
    // An empty string compares equal to a null one, so this needs its own check: a cleared URL is
    // empty but not null, while a missing row, such as 9, gives null.
    QVERIFY(!utm.utmUrl(8).isNull());
    QVERIFY(utm.utmUrl(9).isNull());

    QVERIFY(utm.setUtmState(8, 2));
    QCOMPARE(utm.utmState(8), 2);
    // SQLite keeps the type of the value it is given as far as the column allows, so this makes
    // sure that the state is stored as a number and not as text.
    QCOMPARE(value("select typeof(utm_state) from acts where id = 8"), QString("integer"));
    // A missing row reads as state 100, not 0, because 0 is a state that a stored row can have.
    QCOMPARE(utm.utmState(9), 100);
    // No such row: nothing changes, and the caller learns it.
    QVERIFY(!utm.setUtmState(9, 1));
    QVERIFY(!utm.setUtmUrl(9, url));
    QCOMPARE(value("select count(*) from acts"), QString("1"));
}

// Each insert leaves %1 for the row id and gives no UTM column, so these start with the table's
// defaults.
void TestSyncedDbTableController::utmColumnsOfEachTable_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("insert");
    QTest::newRow("waybills") << "docs"
                              << "insert into docs (id, doc_date, ship_date, id_shipper, "
                                 "id_consignee) values (%1, '2020-01-01', '2020-01-01', 1, 1)";
    QTest::newRow("acts") << "acts"
                          << "insert into acts (id, id_type, guid) values (%1, 1, 'g')";
    QTest::newRow("waybill tickets") << "doc_tickets"
                                     << "insert into doc_tickets (id, id_doc) values (%1, 1)";
    QTest::newRow("act tickets") << "act_tickets"
                                 << "insert into act_tickets (id, id_act) values (%1, 1)";
}

void TestSyncedDbTableController::utmColumnsOfEachTable()
{
    QFETCH(QString, table);
    QFETCH(QString, insert);
    QVERIFY(exec(insert.arg(4)));
    // The URL is written by plain SQL, so the later check shows that setUtmState() leaves it
    // alone.
    QVERIFY(exec(QString("update %1 set utm_url = 'http://u/1' where id = 4").arg(table)));
    UtmStoredAndSyncedDbTable controller(table);
    // The object is reached from one pointer both as UTM table and as synchronised table. For an
    // interface, qobject_cast works only if the class lists it in Q_INTERFACES.
    IUtmStoredDbTableController *utm = qobject_cast<IUtmStoredDbTableController *>(&controller);
    QVERIFY(utm);
    QVERIFY(qobject_cast<SyncedDbTableController *>(&controller));

    QVERIFY(utm->setUtmState(4, 0));
    QCOMPARE(utm->utmState(4), 0);
    QVERIFY(isUtcNow(value(QString("select utm_state_date from %1 where id = 4").arg(table))));
    QCOMPARE(utm->utmUrl(4), QString("http://u/1"));

    QVERIFY(utm->clearUtmUrl(4));
    // Clearing must leave an empty text: the type is "text" and nothing follows the colon. With
    // NULL in the column the joined result would be NULL as a whole.
    QCOMPARE(value(QString("select typeof(utm_url) || ':' || utm_url from %1").arg(table)),
             QString("text:"));

    // A record that was never stored has the id -1.
    const quint32 unstored = quint32(-1);
    QVERIFY(!utm->setUtmState(unstored, 2));
    QVERIFY(!utm->setUtmUrl(unstored, "http://u/2"));
    QVERIFY(!utm->clearUtmUrl(unstored));
    QCOMPARE(utm->utmState(unstored), 100);
    QCOMPARE(utm->utmUrl(unstored), QString());
    // Row 4 was set to state 0 above, so any row in state 2 would come from the call with the
    // unstored id.
    QCOMPARE(value(QString("select count(*) from %1 where utm_state = 2").arg(table)),
             QString("0"));
}

// The QCoreApplication made here also provides the event loop that the report from the other
// thread needs.
QTEST_GUILESS_MAIN(TestSyncedDbTableController)
#include "tst_synceddbtablecontroller.moc"
