// The table "clients": the trading points of the workstation.

#include "db/dbbillscontroller.h"
#include "db/dbclientscontroller.h"
#include "db/dbconnector.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/egaissamples.h"
#include "settings/settings.h"

#include <QSqlQuery>
#include <QThread>
#include <QtTest>

namespace {

using DbSql::rows;

} // namespace

// Every test function and every data row runs on a database of its own, made in init() and dropped
// in cleanup(). That is why the ids can be written as literals: the first client inserted is row 1
// each time, whatever ran before.
class TestDbClientsController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void getOrInsertFindsOrAddsTheClient_data();
    void getOrInsertFindsOrAddsTheClient();
    void sameFsrarIdOtherNameIsAnotherClient();
    void loadOfAMissingClient();
    void updateWritesTheTexts();
    void twoThreadsAtOnce();
    void workstationKeepsOneClientWithItsDocuments();
    void workstationClientOfTwoStartsAtOnce();

private:
    QScopedPointer<DbTestDatabase> m_db;
};

void TestDbClientsController::init()
{
    // reset() builds the new database before it deletes the old one, so the pointer has to be
    // empty here. cleanup() sees to that; without it two test databases would exist for a moment.
    m_db.reset(new DbTestDatabase);
    // A failure in init() makes Qt Test pass over the test function, so no test runs on a database
    // that could not be made.
    QVERIFY(m_db->isValid());
}

void TestDbClientsController::cleanup()
{
    m_db.reset();
}

void TestDbClientsController::getOrInsertFindsOrAddsTheClient_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fsrarId");
    QTest::newRow("plain") << "Магазин на Ленина"
                           << "030000123456";
    // Quotes of both kinds in the name and one inside the ID: they would end a literal early if
    // the statement were put together from text.
    QTest::newRow("quotes") << "ООО \"Ромашка\" 'у дома'"
                            << "03000'0123456";
    // In SQL null = null is not true, so a lookup with plain equality would miss the stored row
    // and insert a second one on the next call.
    QTest::newRow("null name") << QString() << "030000123456";
    QTest::newRow("empty name") << ""
                                << "030000123456";
}

void TestDbClientsController::getOrInsertFindsOrAddsTheClient()
{
    QFETCH(QString, name);
    QFETCH(QString, fsrarId);
    DbClientsController clients;
    // The record is also an output: after the call it carries the id of its row.
    ClientItem first(name, fsrarId, "/srv/shop");
    QCOMPARE(int(clients.getOrInsertClient(first)), 1);
    QCOMPARE(int(first.id), 1);
    QCOMPARE(first.fsrarId, fsrarId);

    // The same name and ID but no folder. The row is found by those two alone, and its stored
    // folder is filled into the record, so the null path becomes "/srv/shop".
    ClientItem again(name, fsrarId, QString());
    // A new controller, so the client has to be found in the table and not in anything the first
    // object may hold.
    QCOMPARE(int(DbClientsController().getOrInsertClient(again)), 1);
    QCOMPARE(again.workdirPath, QString("/srv/shop"));
    QCOMPARE(rows("select count(*) from clients"), QStringList{"1"});

    const ClientItem loaded = clients.loadClient(1);
    QCOMPARE(loaded.name, name.isNull() ? QString() : name);
    QCOMPARE(loaded.fsrarId, fsrarId);
}

void TestDbClientsController::sameFsrarIdOtherNameIsAnotherClient()
{
    DbClientsController clients;
    // Name and FSRAR ID identify a client together: with equal IDs, "Магазин 1" becomes row 1 and
    // "Магазин 2" row 2.
    ClientItem a("Магазин 1", "030000123456", "");
    ClientItem b("Магазин 2", "030000123456", "");
    QCOMPARE(int(clients.getOrInsertClient(a)), 1);
    QCOMPARE(int(clients.getOrInsertClient(b)), 2);
    ClientItem unknown("Магазин 3", "030000123456", "");
    // findClient() only looks. On a miss it returns false and leaves the record as it came, with
    // id -1 and its own name.
    QVERIFY(!clients.findClient(unknown));
    QCOMPARE(int(unknown.id), -1);
    QCOMPARE(unknown.name, QString("Магазин 3"));
}

void TestDbClientsController::loadOfAMissingClient()
{
    const ClientItem missing = DbClientsController().loadClient(5);
    // A missing row is told by id -1; the texts come back null.
    QCOMPARE(int(missing.id), -1);
    QVERIFY(missing.name.isNull());
    QVERIFY(missing.fsrarId.isNull());
    QVERIFY(missing.workdirPath.isNull());
}

void TestDbClientsController::updateWritesTheTexts()
{
    DbClientsController clients;
    ClientItem client("Магазин", "030000000001", "C:/shop");
    QCOMPARE(int(clients.getOrInsertClient(client)), 1);

    // What the settings dialog does on saving: a new FSRAR ID for the current client.
    ClientItem current = clients.loadClient(1);
    // Only the ID changes; the name and the folder are written back as loaded, and the checks
    // below hold them to that.
    current.fsrarId = "030000000002";
    QVERIFY(clients.updateClient(current));
    const ClientItem stored = DbClientsController().loadClient(1);
    QCOMPARE(stored.fsrarId, QString("030000000002"));
    QCOMPARE(stored.name, QString("Магазин"));
    QCOMPARE(stored.workdirPath, QString("C:/shop"));

    // A record without a row changes nothing.
    QVERIFY(clients.updateClient(ClientItem(7, "x", "y", "z")));
    QCOMPARE(rows("select count(*) from clients"), QStringList{"1"});
}

void TestDbClientsController::twoThreadsAtOnce()
{
    // A constant with a known value can be read in the lambda below without being captured.
    const int count = 100;
    // The results go through pointers to locals of the test, so the test has to wait for both
    // threads before it returns.
    auto worker = [](const QString &prefix, bool *ok) {
        *ok = true;
        for (int i = 0; i < count; ++i) {
            // Made inside the thread and anew for each client, since a Qt SQL connection may be
            // used only by the thread that created it.
            DbClientsController clients;
            ClientItem client(QString("%1 %2").arg(prefix).arg(i), "030000000001", prefix);
            const qint16 id = clients.getOrInsertClient(client);
            const ClientItem loaded = clients.loadClient(id);
            *ok = id > 0 && loaded.name == client.name && loaded.workdirPath == prefix && *ok;
        }
    };
    // Both flags start as false, so a thread that never ran its work counts as failed.
    bool firstOk = false;
    bool secondOk = false;
    QThread *first = QThread::create(worker, QString("Касса"), &firstOk);
    QThread *second = QThread::create(worker, QString("Склад"), &secondOk);
    first->start();
    second->start();
    // The flags may be read only after wait() has returned: until then the thread may still be
    // writing them.
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));
    delete first;
    delete second;
    QVERIFY(firstOk);
    QVERIFY(secondOk);
    // The prefix serves as the folder too, so grouping by folder counts the rows of each thread.
    // The names run from "Касса 0" to "Касса 99" and likewise for "Склад", all different, so a
    // lost or doubled insert changes a count from 100.
    QCOMPARE(rows("select workdir_path || ' ' || count(*) from clients group by workdir_path order "
                  "by workdir_path"),
             QStringList({"Касса 100", "Склад 100"}));
}

// The workstation's client is the one row of its name, whatever FSRAR ID a
// start brings; the rows an earlier version made for other FSRAR IDs give it
// their documents and go, and another name's rows keep theirs.
void TestDbClientsController::workstationKeepsOneClientWithItsDocuments()
{
    const QString name = QStringLiteral("Тессарин ЕГАИС");
    DbClientsController clients;
    // insertClient() adds a row even for a pair that is already there. The four calls give row 1,
    // row 2 with the same name and no ID, row 3 with another name, and row 4 repeating row 1.
    QVERIFY(clients.insertClient(ClientItem(name, "030000443640", "")));
    QVERIFY(clients.insertClient(ClientItem(name, "", "")));
    QVERIFY(clients.insertClient(ClientItem("Склад", "030000000002", "")));
    QVERIFY(clients.insertClient(ClientItem(name, "030000443640", "")));
    for (qint16 client : {2, 3, 4}) {
        BillItem cheque = EgaisSamples::cheque();
        cheque.idClient = client;
        // The bill number repeats the client's id, so a cheque still shows whose it was after it
        // has moved to another client.
        cheque.billNumber = quint32(client);
        QVERIFY(DbBillsController().insertBill(cheque) > 0);
        // The waybill is passed without a client of its own; the one set here is the one it is
        // stored under.
        Settings::setClientId(client);
        QVERIFY(DbWaybillsController().insertWaybill(EgaisSamples::outgoingWaybill()) > 0);
    }
    Settings::setClientId(-1);

    QString error;
    // Three starts in a row: an ID no row has, an empty one, and the one rows 1 and 4 were made
    // with. Each must return row 1, and row 1 takes over the ID that was brought, the empty one
    // included.
    for (const char *fsrarId : {"030000999999", "", "030000443640"}) {
        QCOMPARE(clients.workstationClient(ClientItem(name, fsrarId, ""), &error), qint16(1));
        QCOMPARE(clients.loadClient(1).fsrarId, QString::fromLatin1(fsrarId));
    }
    QVERIFY(error.isEmpty());
    QCOMPARE(rows("select id || ' ' || name from clients order by id"),
             QStringList({"1 " + name, "3 Склад"}));
    // "2:1" is the cheque written for client 2 and now owned by client 1. Those of the removed
    // rows 2 and 4 went to row 1, while cheque 3 stayed with row 3.
    QCOMPARE(rows("select bill_no || ':' || id_client from bills order by bill_no"),
             QStringList({"2:1", "3:3", "4:1"}));
    // The waybills were inserted for clients 2, 3 and 4 in that order, hence 1, 3, 1.
    QCOMPARE(rows("select id_client from docs order by id"), QStringList({"1", "3", "1"}));
}

void TestDbClientsController::workstationClientOfTwoStartsAtOnce()
{
    // Each thread writes only its own element, and -1 stands for a start that got no client.
    qint16 ids[2] = {-1, -1};
    auto start = [](qint16 *id) {
        QString error;
        *id = DbClientsController().workstationClient(
            ClientItem("Тессарин ЕГАИС", "030000443640", ""), &error);
    };
    QThread *first = QThread::create(start, &ids[0]);
    QThread *second = QThread::create(start, &ids[1]);
    first->start();
    second->start();
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));
    delete first;
    delete second;
    QVERIFY(ids[0] > 0);
    // Whichever thread comes first makes the row, and the other must be given the same one instead
    // of adding a second.
    QCOMPARE(ids[1], ids[0]);
    QCOMPARE(rows("select count(*) from clients"), QStringList{"1"});
}

// The main function runs a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDbClientsController)
#include "tst_dbclientscontroller.moc"
