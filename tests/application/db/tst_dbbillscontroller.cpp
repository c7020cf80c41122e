// The cheque tables: cheques stored with their positions as one unit under
// ids above the server's, register dates corrected, cheques picked for upload
// and answered, sold excise marks recognised from the cash-register thread.

#include "db/dbbillscontroller.h"
#include "db/dbconnector.h"
#include "db/dbsettingscontroller.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/injectedfailure.h"
#include "records/docsstompresponse.h"
#include "settings/settings.h"

#include <QSqlQuery>
#include <QThread>
#include <QtTest>

namespace {

using DbSql::count;
using DbSql::exec;
using DbSql::value;

// An M130 register number: wider than 32 bits.
const quint64 WideRegister = Q_UINT64_C(250000000012345);
// The mark contains an apostrophe, which would end an SQL literal early: it survives only when the
// text is bound or its quote is doubled.
const char *const SoldMark
    = "22N00001BT3LNZ3L5K711FO9'0504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O0";

// The column name is pasted into the statement, since a name cannot be bound. A NULL column comes
// back as the text "NULL", which serverAnswer() relies on.
QString billColumn(qint64 id, const QString &column)
{
    return value(QString("select %1 from bills where id = %2").arg(column).arg(id));
}

BillPositionItem position(int pos, quint8 operation, const QString &pdf)
{
    BillPositionItem item;
    item.pos = pos;
    item.operation = operation;
    item.crCode = 4000000001u;
    item.ean = "4600000000001";
    item.pdf = pdf;
    item.productName = "Водка \"Столичная\" 0,5";
    item.quantity = 1000;
    // A return carries a negative price, so the same goods sold and returned add up to zero.
    item.price = operation == BillPositionItem::Return ? -45000 : 45000;
    item.section = 2;
    return item;
}

// A cheque with one marked and one unmarked position. Tests that need several cheques vary the
// client or the number and leave the rest equal, so only the varied part can tell them apart.
BillItem bill(int clientId = 1, quint32 billNumber = 42)
{
    BillItem item;
    item.idClient = clientId;
    item.crNumber = WideRegister;
    item.shiftNumber = 7;
    item.billNumber = billNumber;
    item.crDate = QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56));
    item.operationType = 1;
    item.positionsCount = 2;
    item.alcPositionsCount = 1;
    item.nonAlcPositionsCount = 1;
    // Larger than 32 bits can hold (4294967296), and equal to the cash and card parts below:
    // 4000000000 + 1000000000.
    item.totalSumm = Q_INT64_C(5000000000);
    item.totalDiscount = 150;
    item.totalExtras = 20;
    item.paymentByCash = Q_INT64_C(4000000000);
    item.paymentByCard = Q_INT64_C(1000000000);
    // The "%2" at the end would be taken for a placeholder if the address were put into a
    // statement template before a later arg() call.
    item.url = "https://check.egais.ru?id=9f1c&dt=2405011234&cn=%2";
    // The insert drops this field: a cheque read back has an empty sign, so the expected item in
    // storedAndPickedOnceForUpload() clears it.
    item.sign = "not stored";
    item.positions << position(1, BillPositionItem::Sale, SoldMark)
                   << position(2, BillPositionItem::Sale, QString());
    return item;
}

} // namespace

class TestDbBillsController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void storedAndPickedOnceForUpload();
    void chequeWithoutPositions();
    void idsAboveTheServersLastId_data();
    void idsAboveTheServersLastId();
    void registerDateWithoutCentury_data();
    void registerDateWithoutCentury();
    void failureInsideInsertLeavesNothing_data();
    void failureInsideInsertLeavesNothing();
    void failedCommitLeavesNothing();
    void soldMark_data();
    void soldMark();
    void soldMarkFromTheCashRegisterThread();
    void chequeToSendToTheServer();
    void serverAnswer_data();
    void serverAnswer();
    void signedChequeFoundByItsIdentity_data();
    void signedChequeFoundByItsIdentity();
    void statementsForTheLog();
    void toldMarkStaysToldBesideAnotherOfItsName_data();
    void toldMarkStaysToldBesideAnotherOfItsName();

private:
    QScopedPointer<DbTestDatabase> m_db;
};

void TestDbBillsController::init()
{
    m_db.reset(new DbTestDatabase(1));
    QVERIFY(m_db->isValid());
}

void TestDbBillsController::cleanup()
{
    m_db.reset();
}

// Follows a cheque from insert to upload: stored under id 1, read back whole by loadBillToSend(),
// marked as sent, then no longer offered.
void TestDbBillsController::storedAndPickedOnceForUpload()
{
    AutoAnswerDialogs dialogs;
    const BillItem stored = bill();
    DbBillsController bills;
    const qint64 id = bills.insertBill(stored);
    QCOMPARE(id, qint64(1));
    QCOMPARE(dialogs.count(), 0);
    QCOMPARE(billColumn(id, "cr_no"), QString::number(WideRegister));
    // The insert stamps device_date from the clock, so the value cannot be known beforehand; a
    // minute's tolerance covers a slow run.
    QVERIFY(qAbs(QDateTime::fromString(billColumn(id, "device_date"), Qt::ISODateWithMs)
                     .secsTo(QDateTime::currentDateTime()))
            < 60);

    BillItem picked;
    QVERIFY(bills.loadBillToSend(picked));
    BillItem expected = stored;
    expected.localId = 1;
    // toUTC() changes the time zone but not the instant, and QDateTime compares instants.
    expected.crDate = stored.crDate.toUTC();
    expected.sign = QString();
    for (int i = 0; i < expected.positions.size(); ++i) {
        // The ids of the positions come from the database, so they are checked to be set and then
        // copied into the expected item; the other fields are still compared.
        QVERIFY(picked.positions.at(i).id > 0);
        expected.positions[i].id = picked.positions.at(i).id;
        expected.positions[i].idBill = 1;
    }
    // These comparisons print both values when they fail, while the QVERIFY on the whole item
    // would not say which field differs.
    QCOMPARE(picked.crNumber, WideRegister);
    QCOMPARE(picked.crDate, stored.crDate);
    QCOMPARE(picked.positions.at(0).pdf, QString(SoldMark));
    QVERIFY(picked == expected);

    // The document queue marks it sent: it is not offered again.
    QVERIFY(bills.setSrvStateById(quint32(picked.localId), ServerSyncedItem::SentToServer));
    BillItem again;
    QVERIFY(!bills.loadBillToSend(again));
    // With nothing to offer the item is left as it was built, and -1 is the local id of a cheque
    // that was not stored.
    QCOMPARE(again.localId, -1);
}

void TestDbBillsController::chequeWithoutPositions()
{
    BillItem empty = bill();
    empty.positions.clear();
    QCOMPARE(DbBillsController().insertBill(empty), qint64(1));
    QCOMPARE(count("bills"), 1);
    QCOMPARE(count("bill_positions"), 0);

    // The item starts with two positions of its own, so the load has to replace the list:
    // appending to it, or leaving it when no rows are found, would fail the test.
    BillItem picked = bill();
    QVERIFY(DbBillsController().loadBillToSend(picked));
    QVERIFY(picked.positions.isEmpty());
}

// The next id is one more than the larger of the server's last id and the largest id in the table:
// for 5000 and 120 that is 5001, for 5000 and 6000 it is 6001. Ids already known to the server are
// thus not given again.
void TestDbBillsController::idsAboveTheServersLastId_data()
{
    QTest::addColumn<quint32>("lowerBound");
    QTest::addColumn<int>("largestId");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("empty table, no bound") << 0u << 0 << qint64(1);
    QTest::newRow("bound above the largest id") << 5000u << 120 << qint64(5001);
    QTest::newRow("largest id above the bound") << 5000u << 6000 << qint64(6001);
    // 3000000000 does not fit a signed 32-bit int (at most 2147483647), so the id has to stay 64
    // bits wide from the setting to the returned value.
    QTest::newRow("bound beyond 31 bits") << 3000000000u << 120 << qint64(3000000001);
}

void TestDbBillsController::idsAboveTheServersLastId()
{
    QFETCH(quint32, lowerBound);
    QFETCH(int, largestId);
    QFETCH(qint64, expected);
    QVERIFY(DbSettingsController().setMaxIdBills(lowerBound));
    // A largest id of 0 stands for an empty table, so no row is added. Otherwise one bare row
    // holds the id.
    if (largestId)
        QVERIFY(exec(QString("insert into bills(id, id_client, cr_date, device_date) values(%1, "
                             "1, '2024-01-01', '2024-01-01')")
                         .arg(largestId)));
    DbBillsController bills;
    // getMaxId() gives the larger of the two values without the increment; the insert adds the
    // one.
    QCOMPARE(qint64(bills.getMaxId()), expected - 1);
    QCOMPARE(bills.insertBill(bill()), expected);
    // Both positions must refer to the computed id and not to a row count or an id of their own
    // table.
    QCOMPARE(value(QString("select count(*) from bill_positions where id_bill = %1").arg(expected)),
             QString("2"));
}

void TestDbBillsController::registerDateWithoutCentury_data()
{
    QTest::addColumn<QDateTime>("crDate");
    QTest::addColumn<QDateTime>("storedDate");
    const QTime time(12, 34, 56);
    // Year 16 is taken as 2016 by adding 2000; the row for the year 2000 shows that a full year
    // stays as it is.
    QTest::newRow("year 16") << QDateTime(QDate(16, 5, 1), time)
                             << QDateTime(QDate(2016, 5, 1), time);
    QTest::newRow("year 2000") << QDateTime(QDate(2000, 1, 1), time)
                               << QDateTime(QDate(2000, 1, 1), time);
}

void TestDbBillsController::registerDateWithoutCentury()
{
    QFETCH(QDateTime, crDate);
    QFETCH(QDateTime, storedDate);
    BillItem item = bill();
    item.crDate = crDate;
    // The date is corrected for storage only: the caller's item has to come out of the insert
    // unchanged.
    const BillItem copy = item;
    DbBillsController bills;
    const qint64 id = bills.insertBill(item);
    QVERIFY(id > 0);
    QVERIFY(item == copy);
    // The first 19 characters are the date and time down to the second, as in 2016-05-01T12:34:56,
    // so a stored fraction does not matter.
    QCOMPARE(billColumn(id, "cr_date").left(19), storedDate.toString("yyyy-MM-ddThh:mm:ss"));
    // The cheque is looked up by the corrected date, not by the one the register gave.
    QCOMPARE(bills.findBill(WideRegister, 42, storedDate), int(id));
}

void TestDbBillsController::failureInsideInsertLeavesNothing_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("nth");
    QTest::newRow("the cheque row") << "bills" << 1;
    QTest::newRow("first position") << "bill_positions" << 1;
    // By the third position the cheque row and two positions are already written, so the failure
    // has to undo them all.
    QTest::newRow("third position") << "bill_positions" << 3;
}

void TestDbBillsController::failureInsideInsertLeavesNothing()
{
    QFETCH(QString, table);
    QFETCH(int, nth);
    AutoAnswerDialogs dialogs;
    BillItem item = bill();
    // bill() has two positions; the third is needed for the failure at the third insert to be
    // reached.
    item.positions << position(3, BillPositionItem::Sale, "22N-third");

    DbBillsController bills;
    {
        // The injected failure lasts for this block alone, so the insert repeated after it can
        // succeed.
        InjectedFailure failure(table, "insert", nth);
        QVERIFY(failure.isValid());
        QCOMPARE(bills.insertBill(item), qint64(-1));
    }
    QCOMPARE(count("bills"), 0);
    QCOMPARE(count("bill_positions"), 0);
    QVERIFY(dialogs.count() >= 1);
    QVERIFY(dialogs.last().text.contains("injected failure"));
    // A sale that was undone must not make the bottle count as sold, or a repeat of the cheque
    // could not sell it.
    QVERIFY(!bills.isBottleSold(SoldMark));

    // Nothing of the failed unit stays open.
    QCOMPARE(bills.insertBill(item), qint64(1));
    QCOMPARE(count("bill_positions"), 3);
}

void TestDbBillsController::failedCommitLeavesNothing()
{
    AutoAnswerDialogs dialogs;
    // Foreign keys checked at commit only: the cheque names a client that
    // does not exist, so the commit fails.
    QVERIFY(exec("pragma foreign_keys = on"));
    // Deferred checks let the insert of the cheque itself pass and fail at the commit. SQLite
    // drops this setting at the end of each transaction, so it has to be set right before the
    // insert.
    QVERIFY(exec("pragma defer_foreign_keys = on"));
    const qint64 id = DbBillsController().insertBill(bill(99));
    QVERIFY(exec("pragma foreign_keys = off"));

    QCOMPARE(id, qint64(-1));
    QCOMPARE(count("bills"), 0);
    QCOMPARE(count("bill_positions"), 0);
    QCOMPARE(dialogs.last().text, QString("Ошибка базы данных: Cannot commit transaction"));
}

// A mark counts as sold while its sales (operation 0) outnumber its returns (operation 1): 0, 0, 1
// leaves one sale open, 0, 1 leaves none.
void TestDbBillsController::soldMark_data()
{
    QTest::addColumn<QList<int>>("operations");
    QTest::addColumn<bool>("sold");
    QTest::newRow("never sold") << QList<int>() << false;
    QTest::newRow("sold") << QList<int>{0} << true;
    QTest::newRow("sold and returned") << QList<int>{0, 1} << false;
    QTest::newRow("sold twice, returned once") << QList<int>{0, 0, 1} << true;
    QTest::newRow("other operations count nothing") << QList<int>{2, 5} << false;
    // Operation 2 does not offset a sale, so the mark stays sold; only a return releases it.
    QTest::newRow("sold, then cancelled") << QList<int>{0, 2} << true;
}

void TestDbBillsController::soldMark()
{
    QFETCH(QList<int>, operations);
    QFETCH(bool, sold);
    DbBillsController bills;
    // Another bottle's sale does not count for this one.
    BillItem other = bill(1, 1);
    other.positions = {position(1, BillPositionItem::Sale, "22N-another-bottle")};
    QVERIFY(bills.insertBill(other) > 0);

    // Each operation goes into a cheque of its own, numbered from 101, so the state of the mark is
    // gathered across cheques and not within one.
    quint32 number = 100;
    for (int operation : operations) {
        BillItem item = bill(1, ++number);
        item.positions = {position(1, quint8(operation), SoldMark)};
        QVERIFY(bills.insertBill(item) > 0);
    }
    QCOMPARE(bills.isBottleSold(SoldMark), sold);
}

void TestDbBillsController::soldMarkFromTheCashRegisterThread()
{
    AutoAnswerDialogs dialogs;
    BillItem sale = bill();
    sale.positions = {position(1, BillPositionItem::Sale, SoldMark)};
    QVERIFY(DbBillsController().insertBill(sale) > 0);

    // The register's thread tests marks while this thread keeps storing
    // cheques; each thread works on a connection of its own.
    const int rounds = 100;
    // Plain integers are enough here: only the other thread writes them, and this one reads them
    // after wait() has returned.
    int soldSeen = 0;
    int unsoldSeen = 0;
    QString threadConnection;
    QThread *thread = QThread::create([&] {
        threadConnection = DbConnector::connectionName();
        for (int i = 0; i < rounds; ++i) {
            // The controller is created inside the thread because a Qt SQL connection may be used
            // only in the thread that opened it.
            DbBillsController register_;
            if (register_.isBottleSold(SoldMark))
                ++soldSeen;
            if (!register_.isBottleSold("22N-never-sold"))
                ++unsoldSeen;
        }
    });
    thread->start();
    for (int i = 0; i < rounds; ++i) {
        // New numbers and new marks for each cheque: none of these sales can change the answers
        // the other thread expects for its two marks.
        BillItem item = bill(1, quint32(1000 + i));
        item.positions = {position(1, BillPositionItem::Sale, QString("22N-%1").arg(i))};
        QVERIFY(DbBillsController().insertBill(item) > 0);
    }
    // The thread works on local variables of this function by reference, so it must have ended
    // before they are read.
    QVERIFY(thread->wait(60000));
    delete thread;

    // Every round has to give the right answer: a read that failed while the other connection was
    // writing would lower a count or raise a dialog.
    QCOMPARE(soldSeen, rounds);
    QCOMPARE(unsoldSeen, rounds);
    QVERIFY(!threadConnection.isEmpty());
    QVERIFY(threadConnection != DbConnector::connectionName());
    QCOMPARE(dialogs.count(), 0);
}

// Cheques waiting in states 3 and 4 are offered again once their state is old enough: 2390 seconds
// is too recent, 2410 is not. Cheques of another client and those in states 1, 2 and 12 are passed
// over.
void TestDbBillsController::chequeToSendToTheServer()
{
    // The first cheque belongs to client 1 and is new, so it would be offered if the client were
    // not taken into account.
    Settings::setClientId(2);
    DbBillsController bills;
    QVERIFY(bills.insertBill(bill(1, 1)) == 1); // another client's
    const struct
    {
        int state;
        int age;
    } rows[] = {{1, 0}, {2, 0}, {12, 0}, {4, 2390}, {3, 2410}, {4, 2410}};
    for (const auto &row : rows) {
        // The number tells state and age: state 3 at 2410 seconds gives 32410. The ids run from 2
        // to 7, because the other client's cheque took 1.
        const qint64 id = bills.insertBill(bill(2, quint32(row.state * 10000 + row.age)));
        // The state and its date are written directly, since the test cannot wait for a state to
        // grow old. The date is in local time.
        QVERIFY(exec(QString("update bills set srv_state = %1, srv_state_date = datetime('now', "
                             "'localtime', '-%2 seconds') where id = %3")
                         .arg(row.state)
                         .arg(row.age)
                         .arg(id)));
    }

    BillItem picked;
    QVERIFY(bills.loadBillToSend(picked));
    // Ids 6 and 7 are both old enough, and the lower one comes first. It has to leave its state
    // before 7 is offered.
    QCOMPARE(picked.localId, 6);
    QCOMPARE(picked.billNumber, quint32(32410));
    QVERIFY(bills.setSrvStateById(6, ServerSyncedItem::ProcessedOnServer));
    QVERIFY(bills.loadBillToSend(picked));
    QCOMPARE(picked.localId, 7);
    QVERIFY(bills.setSrvStateById(7, ServerSyncedItem::ProcessedOnServer));

    // With nothing to send the load returns false and must leave the caller's item alone.
    BillItem untouched = bill();
    QVERIFY(!bills.loadBillToSend(untouched));
    QVERIFY(untouched == bill());
}

// After the leading number the answer's key needs exactly three parts, register, number and date
// in milliseconds, to find the cheque. With two or four parts, or with no such cheque, the local
// id decides. The column "updated" is the id of the row that should change, 0 for none.
void TestDbBillsController::serverAnswer_data()
{
    const QDateTime date = bill().crDate;
    // The answer's date carries milliseconds that the stored second lacks.
    const QString key = QString("%1_42_%2").arg(WideRegister).arg(date.toMSecsSinceEpoch() + 250);
    QTest::addColumn<QString>("localGuid");
    QTest::addColumn<int>("localId");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("updated");
    // The local id is 0 here, so the key alone has to lead to the second cheque.
    QTest::newRow("found by register, number and date")
        << QString("1234567890_%1").arg(key) << 0 << true << 2;
    QTest::newRow("two parts: by local id") << "1234567890_42_1" << 1 << true << 1;
    QTest::newRow("four parts: by local id")
        << QString("1234567890_%1_1").arg(key) << 1 << true << 1;
    // The key is well formed but names number 43, which is not stored, so the answer falls back to
    // local id 1.
    QTest::newRow("no such cheque: by local id")
        << QString("1234567890_%1_43_%2").arg(WideRegister).arg(date.toMSecsSinceEpoch()) << 1
        << true << 1;
    // Neither a usable key nor a local id: the call returns false and both rows keep their state.
    QTest::newRow("nothing to find") << "1234567890_42_1" << 0 << false << 0;
}

void TestDbBillsController::serverAnswer()
{
    QFETCH(QString, localGuid);
    QFETCH(int, localId);
    QFETCH(bool, result);
    QFETCH(int, updated);
    DbBillsController bills;
    BillItem first = bill(1, 41);
    // The first cheque differs from the second in register and number, so the key can match only
    // the second, while local id 1 points to the first.
    first.crNumber = 12;
    QCOMPARE(bills.insertBill(first), qint64(1));
    QCOMPARE(bills.insertBill(bill(1, 42)), qint64(2));

    DocsStompResponse response;
    response.setLocalGuid(localGuid);
    response.setLocalId(quint32(localId));
    response.setStatus(ServerSyncedItem::ReceivedOnServer);
    // The server's id is wider than 32 bits and has to reach the column uncut.
    response.setId(Q_INT64_C(6000000000001));
    response.setObjVersion(3);
    QCOMPARE(bills.setSrvState(response), result);
    // Both rows are checked, so an update that reaches too many cheques fails as well as one that
    // reaches none.
    for (int id = 1; id <= 2; ++id) {
        QCOMPARE(billColumn(id, "srv_state"), id == updated ? QString("3") : QString("0"));
        QCOMPARE(billColumn(id, "srv_id"),
                 id == updated ? QString("6000000000001") : QString("NULL"));
    }
}

void TestDbBillsController::toldMarkStaysToldBesideAnotherOfItsName_data()
{
    // Another cheque of the same register, shift and number (the register
    // gave the number again after a void) is marked as it goes, and cleared
    // once the UTM's answer is known, or left marked.
    QTest::addColumn<bool>("cleared");
    QTest::newRow("another marked") << false;
    QTest::newRow("another marked and cleared") << true;
}

// A cheque marked as posted and told as left unanswered stays told when the
// mark of another cheque of its name is written or taken: only the other
// one is told next.
void TestDbBillsController::toldMarkStaysToldBesideAnotherOfItsName()
{
    QFETCH(bool, cleared);
    DbBillsController bills;
    const BillItem told = bill();
    BillItem other = bill();
    // The other cheque keeps register, shift, number and date. It loses the position without a
    // mark, and the counts below are brought into line with the shorter list.
    other.positions.removeLast();
    other.positionsCount = other.alcPositionsCount = 1;
    other.nonAlcPositionsCount = 0;
    QString failure;
    QVERIFY2(bills.markPosting(told, failure), qPrintable(failure));
    // Taking a mark also records it as told, so a second call returns only what has not been told
    // yet.
    QCOMPARE(bills.takeUntoldMarks(failure).size(), 1);
    QVERIFY2(failure.isNull(), qPrintable(failure));

    QVERIFY2(bills.markPosting(other, failure), qPrintable(failure));
    if (cleared)
        bills.clearPosting(other);
    // If marking or clearing the other cheque touched the first one's record, the first would be
    // returned here again.
    const QList<BillItem> next = bills.takeUntoldMarks(failure);
    QVERIFY2(failure.isNull(), qPrintable(failure));
    // A mark that was cleared has nothing left to tell; one still standing is returned once, and
    // it must be the other cheque's.
    QCOMPARE(next.size(), cleared ? 0 : 1);
    if (!cleared)
        QVERIFY(next.first().identity() == other.identity());
    // The told cheque is still marked: its repeat is refused.
    QVERIFY(bills.findUnconfirmedBill(told.identity(), failure));
}

void TestDbBillsController::signedChequeFoundByItsIdentity_data()
{
    // What the register's request differs in from the stored cheque.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("found");
    QTest::newRow("nothing: the register asks again") << "" << true;
    QTest::newRow("milliseconds of the date") << "msecs" << true;
    QTest::newRow("seconds of the minute") << "secs" << true;
    QTest::newRow("a date without its century") << "century" << true;
    QTest::newRow("the second cheque under the number") << "second" << true;
    // Read among others of the number: the shifts before it, and one of its
    // shift without positions before it.
    QTest::newRow("among earlier cheques of the number") << "earlier" << true;
    // The register's shift numbers start again (a new fiscal drive): the
    // number's cheques of the same shift a year and two before, one of
    // them without positions.
    QTest::newRow("shift numbers reset, the cheque of this year") << "reset" << true;
    QTest::newRow("shift numbers reset, the cheque of last year") << "reset, last year" << true;
    QTest::newRow("shift numbers reset, bottles not known") << "reset, unknown" << true;
    QTest::newRow("shift numbers reset, the cheque without positions") << "reset, bare" << true;
    // A cheque of 256 bottles, which the register counts as 0: a transport
    // whose copy holds none of them asks with none.
    QTest::newRow("256 bottles, asked without them") << "256" << true;
    // None of these is in the document the UTM was given.
    QTest::newRow("another sum") << "sum" << true;
    QTest::newRow("another split of the payment") << "payment" << true;
    QTest::newRow("another count of positions") << "count" << true;
    QTest::newRow("bottles not known, as many") << "unknown" << true;
    // Another document: the number given again to another cheque.
    QTest::newRow("three minutes later") << "later" << false;
    // The request holds the same mark in lower case, so marks are compared with regard to case.
    QTest::newRow("another bottle") << "bottle" << false;
    QTest::newRow("bottles not known, one more") << "unknown more" << false;
    // Without the bottles, the sum stands for their prices.
    QTest::newRow("bottles not known, another sum") << "unknown sum" << false;
    QTest::newRow("256 bottles, asked without them, another sum") << "256 sum" << false;
    QTest::newRow("another shift") << "shift" << false;
    QTest::newRow("another register") << "register" << false;
}

// Stores the cheque, for some rows beside others of the same number, then changes one thing in a
// copy and looks the copy up. The row tells whether a signed cheque is found; the address returned
// shows which one.
void TestDbBillsController::signedChequeFoundByItsIdentity()
{
    QFETCH(QString, change);
    QFETCH(bool, found);
    BillItem stored = bill();
    if (change.startsWith("256")) {
        stored.positions.clear();
        for (int i = 0; i < 256; ++i) {
            // The last three characters become 000 to 255, which gives 256 different marks of the
            // same length as the original.
            const QString mark = QString(SoldMark).chopped(3)
                + QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
            stored.positions << position(i + 1, BillPositionItem::Sale, mark);
        }
        // A quint8 wraps at 256, so both counts read 0 although 256 positions are stored.
        stored.positionsCount = stored.alcPositionsCount = quint8(256);
        stored.nonAlcPositionsCount = 0;
    }
    DbBillsController bills;
    if (change == "earlier") {
        for (int shift = 1; shift <= 3; ++shift) {
            BillItem earlier = stored;
            // The earlier cheques get shifts 6, 5 and 4, one to three days back, all under the
            // same number, so the shift has to tell them from the stored one.
            earlier.shiftNumber -= quint32(shift);
            earlier.crDate = stored.crDate.addDays(-shift);
            earlier.url = "https://check.egais.ru?id=earlier";
            QVERIFY(bills.insertBill(earlier) > 0);
        }
        BillItem bare = stored;
        // Ten minutes before the stored cheque and in the same shift: here only the time and the
        // missing bottles make the difference.
        bare.crDate = stored.crDate.addSecs(-600);
        bare.positions.clear();
        bare.alcPositionsCount = 0;
        bare.url = "https://check.egais.ru?id=bare";
        QVERIFY(bills.insertBill(bare) > 0);
    }
    QList<BillItem> reset;
    if (change.startsWith("reset")) {
        // Counting down puts the cheque of two years ago, which has no positions, at index 0 and
        // last year's at index 1. The lookups below depend on this order.
        for (int years = 2; years >= 1; --years) {
            BillItem earlier = stored;
            earlier.crDate = stored.crDate.addYears(-years);
            earlier.url = QStringLiteral("https://check.egais.ru?id=year-%1").arg(years);
            if (years == 2) {
                earlier.positions.clear();
                earlier.alcPositionsCount = 0;
            }
            QVERIFY(bills.insertBill(earlier) > 0);
            reset << earlier;
        }
    }
    QVERIFY(bills.insertBill(stored) > 0);
    BillItem asked = stored;
    if (change == "reset, last year")
        asked = reset.at(1);
    else if (change == "reset, bare")
        asked = reset.at(0);
    // The request has no address yet, so a right answer can only come from the stored cheque.
    asked.url.clear();
    if (change == "msecs") {
        asked.crDate = asked.crDate.addMSecs(250);
    } else if (change == "secs") {
        // 12:34:56 becomes 12:34:59: three seconds are tolerated, while the 180 of the "later" row
        // make it another document.
        asked.crDate = asked.crDate.addSecs(3);
    } else if (change == "century") {
        // The year 2024 becomes 24, which the lookup has to match with the corrected date in the
        // table.
        asked.crDate = asked.crDate.addYears(-2000);
    } else if (change == "second") {
        BillItem second = stored;
        // Shares number, shift and bottles with the first cheque but comes three minutes later
        // with another sum; the lookup must return its address and not the first one's.
        second.crDate = stored.crDate.addSecs(180);
        second.totalSumm += 100;
        second.url = "https://check.egais.ru?id=second";
        QVERIFY(bills.insertBill(second) > 0);
        asked = second;
    } else if (change == "sum") {
        asked.totalSumm += 100;
        // Cash moves together with the sum, so the payments still add up and only the total
        // differs from the stored cheque.
        asked.paymentByCash += 100;
    } else if (change == "payment") {
        asked.paymentByCash -= 100;
        asked.paymentByCard += 100;
    } else if (change == "count") {
        asked.positionsCount += 1;
        asked.nonAlcPositionsCount += 1;
    } else if (change == "unknown" || change == "reset, unknown") {
        // Without the marks the number of bottles is compared instead. It is set to the number of
        // stored positions, 2, while the "unknown more" row asks for 3 and is refused.
        asked.alcPositionsCount = stored.positions.size();
    } else if (change == "later") {
        asked.crDate = asked.crDate.addSecs(180);
    } else if (change == "bottle") {
        asked.positions[0].pdf = QString(SoldMark).toLower();
    } else if (change == "unknown sum") {
        asked.alcPositionsCount = stored.positions.size();
        asked.totalSumm += 100;
        asked.paymentByCash += 100;
    } else if (change == "unknown more") {
        asked.alcPositionsCount = stored.positions.size() + 1;
    } else if (change == "shift") {
        asked.shiftNumber += 1;
    } else if (change == "register") {
        asked.crNumber += 1;
    } else if (change.startsWith("256")) {
        // The count stays at the wrapped 0 and the list is empty, so the request looks like a
        // cheque without bottles. The sum then decides: 100 more and it is no longer found.
        asked.positions.clear();
        if (change == "256 sum") {
            asked.totalSumm += 100;
            asked.paymentByCash += 100;
        }
    }
    // In the rows with unknown bottles the identity is built from the header alone, so the
    // positions still present in the copy play no part.
    const BillIdentity identity = change.contains("unknown")
        ? BillIdentity::withBottlesUnknown(asked.header())
        : asked.identity();

    // A value no cheque has: it must still be there after a failed lookup, which shows that the
    // address is written only on success.
    QString url = "(none)";
    QCOMPARE(bills.findSignedBill(identity, url), found);
    // The rows "reset" and "reset, unknown" ask for this year's cheque and so expect the stored
    // address; the other two expect one of the earlier cheques.
    if (found && change.startsWith("reset") && change != "reset, unknown" && change != "reset")
        QCOMPARE(url, change == "reset, bare" ? reset.at(0).url : reset.at(1).url);
    else if (found)
        QCOMPARE(url,
                 change == "second" ? QString("https://check.egais.ru?id=second") : stored.url);
    else
        QCOMPARE(url, QString("(none)"));
}

// The statements are built as text that could be run by hand, so they must carry the same id,
// corrected date and values as a real insert, with quotes doubled.
void TestDbBillsController::statementsForTheLog()
{
    // The bound of 5000 makes the id 5001, in the cheque row and in the positions that refer to
    // it.
    QVERIFY(DbSettingsController().setMaxIdBills(5000));
    BillItem item = bill();
    item.crDate = QDateTime(QDate(16, 5, 1), QTime(12, 34, 56));
    // The apostrophes have to be doubled in the text, and the "%1" has to stay as it is and not be
    // filled by a later arg() call.
    item.positions[1].productName = "Сок 'Яблочный' %1";

    const QStringList statements = DbBillsController().insertStatements(item);
    // One statement for the cheque and one for each of its two positions.
    QCOMPARE(statements.size(), 3);
    // The text is compared up to the opening quote of device_date, which comes from the clock; the
    // check after it takes up again behind that value.
    const QString head
        = QString("insert into bills(id, id_client, cr_no, shift_no, bill_no, cr_date, "
                  "device_date, oper_type, positions_cnt, alc_positions_cnt, "
                  "non_alc_positions_cnt, total_sum, total_discount, total_extras, "
                  "payment_by_cash, payment_by_card, url) values (5001, 1, %1, 7, "
                  "42, '2016-05-01T12:34:56', '")
              .arg(WideRegister);
    QVERIFY2(statements.at(0).startsWith(head), qPrintable(statements.at(0)));
    QVERIFY2(statements.at(0).endsWith("', 1, 2, 1, 1, 5000000000, 150, 20, 4000000000, "
                                       "1000000000, 'https://check.egais.ru?id=9f1c&dt=2405011234&"
                                       "cn=%2')"),
             qPrintable(statements.at(0)));
    // The position without a mark is written with an empty literal and not with NULL, and the tax
    // that position() does not set appears as 0.
    QCOMPARE(statements.at(2),
             QString("insert into bill_positions(id_bill, position, operation, cr_code, ean, pdf, "
                     "prod_name, qty, price, section, tax) values(5001, 2, 0, 4000000001, "
                     "'4600000000001', '', 'Сок ''Яблочный'' %1', 1000, 45000, 2, 0)"));
    // Nothing was run.
    QCOMPARE(count("bills"), 0);
}

QTEST_GUILESS_MAIN(TestDbBillsController)
#include "tst_dbbillscontroller.moc"
