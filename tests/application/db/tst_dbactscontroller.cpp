// The act tables: acts of every kind stored, numbered, loaded, saved and
// deleted with their positions, form-A data and marks as one unit; the next
// act to send picked for the current client; server answers recorded.

#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbconnector.h"
#include "db/dbsettingscontroller.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/savebyutmstaterows.h"
#include "records/docsstompresponse.h"
#include "settings/settings.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

using DbSql::count;
using DbSql::exec;
using DbSql::value;

// Compares as text: SQL null comes back as "NULL" and a missing row as "no row", so the tests can
// tell the two apart from an empty string.
QString actColumn(int id, const QString &column)
{
    return value(QString("select %1 from acts where id = %2").arg(column).arg(id));
}

// Every table an act writes to, products and their organisations included.
QString rowCounts()
{
    // Joined into one string such as "acts=1 act_positions=2 ...", so one comparison covers the
    // six tables and a failure shows which one changed. Only counts are taken: a changed value
    // goes unnoticed, so tests that need it also compare the loaded act.
    QStringList counts;
    for (const char *table :
         {"acts", "act_positions", "act_fmarks", "products", "persons", "addresses"})
        counts << QString("%1=%2").arg(table).arg(count(table));
    return counts.join(' ');
}

PersonItem producer()
{
    PersonItem item;
    item.clientRegId = "010000000001";
    item.inn = "7700000000";
    item.kpp = "770001001";
    item.fullName = "Завод";
    item.shortName = "Завод";
    item.address.countryCode = "643";
    item.address.regionCode = "77";
    item.address.description = "Москва";
    return item;
}

// The Alcohol code makes one product differ from another, and the producer is the same for all of
// them. The name carries double quotes, so storing and reading must keep them.
ProductItem product(const QString &alcCode)
{
    ProductItem item;
    item.name = QString("Водка \"%1\"").arg(alcCode);
    item.capacity = 500;
    item.egaisCode = alcCode;
    item.productCode = "200";
    item.producer = producer();
    item.productType = 0;
    return item;
}

// Form-A data stays at its default here; callers that need it set it afterwards. The form-B id
// follows from the identity: "2" gives "FB-2".
ActPositionItem position(const QString &alcCode, const QString &identity, quint32 quantity,
                         const QStringList &marks = QStringList())
{
    ActPositionItem item;
    item.product = product(alcCode);
    item.identity = identity;
    item.currFormBRegId = QString("FB-%1").arg(identity);
    item.quantity = quantity;
    item.marks = marks;
    return item;
}

// Each field set here gets a value of its own, so a column left out or swapped with another on the
// way to the database shows up in a comparison.
InformAItem formA()
{
    InformAItem item;
    item.setQuantity(24);
    item.setBottlingDate(QDate(2023, 11, 2));
    item.setTtnNumber("ТТН-17");
    item.setTtnDate(QDate(2023, 12, 1));
    item.setEgaisFixNumber("FIX-0001");
    item.setEgaisFixDate(QDate(2023, 12, 3));
    return item;
}

// The fixture most tests count on: two positions and two marks, both marks and the form-A data on
// the first position, none on the second. Changing these numbers breaks the expected row counts
// below. A docLocalId of -1 stands for no waybill and is stored as NULL.
ActItem act(int type, int docLocalId = -1)
{
    ActItem item;
    item.type = type;
    item.docLocalId = docLocalId;
    item.guid = "6a0b8b3e-2c55-4f8e-a6b1-1f0c5d9e7a10";
    item.actNumber = "17";
    item.actDate = QDate(2024, 3, 5);
    item.description = "Бой при перевозке";
    item.status = ServerSyncedItem::ReadyToSend;
    // This id and the object version exceed 4294967295, so a trip through a 32-bit integer
    // anywhere would change them.
    item.id = Q_INT64_C(5000000000123);
    item.objVersion = Q_INT64_C(7000000000001);
    item.utmUrl = "http://localhost:8080/opt/in/ActWriteOff_v3/11";
    item.utmState = UtmStoredItem::NotSent;
    item.utmStateDate = QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30));
    item.regIdParent = "TEST-WO-000000012345";

    // The quantity 120000 does not fit in 16 bits, and the first mark holds a single quote, which
    // would end an SQL text early if it were pasted in unescaped.
    ActPositionItem first = position("0300000000000000001", "1", 120000,
                                     {"22N0000100000000000000000'quoted", "22N0000200000000000"});
    first.informA = formA();
    item.positions << first << position("0300000000000000002", "2", 6);
    return item;
}

// A waybill row for acts to belong to.
bool insertDoc(int id, int clientId, int srvState, qint64 srvId = 0)
{
    return exec(QString("insert into docs(id, id_client, wbr_id, doc_date, ship_date, id_shipper, "
                        "id_consignee, srv_state, srv_id) values(%1, %2, 'TTN-%1', '2024-01-01', "
                        "'2024-01-01', 1, 1, %3, %4)")
                    .arg(id)
                    .arg(clientId)
                    .arg(srvState)
                    .arg(srvId));
}

// An act still being edited: one that went to the UTM or waits to go keeps
// what it holds.
ActItem draft(int type)
{
    ActItem item = act(type);
    item.utmState = UtmStoredItem::UtmDraft;
    return item;
}

// Bypasses the controller, so a test can set ids and states directly. docId is pasted into the
// statement as it stands, which lets "null" give an SQL NULL; guid is pasted too, so a caller must
// double a quote in it. The act number equals the id.
bool insertActRow(int id, const QString &docId, int utmState = 1, int srvState = 1,
                  const QString &guid = QString())
{
    return exec(QString("insert into acts(id, id_type, id_doc, guid, act_num, utm_state, "
                        "srv_state) values(%1, 1, %2, '%3', '%1', %4, %5)")
                    .arg(id)
                    .arg(docId)
                    .arg(guid)
                    .arg(utmState)
                    .arg(srvState));
}

// Makes the commit of the next unit of work fail: foreign keys are checked
// at commit only, and the unit holds a dangling reference.
class FailingCommit
{
public:
    // Must be created before the unit of work begins, because SQLite ignores a change of
    // foreign_keys inside a transaction. Deferral ends with the next commit or rollback, so one
    // object serves one unit.
    FailingCommit()
    {
        m_ok = exec("pragma foreign_keys = on") && exec("pragma defer_foreign_keys = on");
    }
    // Without this the statements after the block would be checked for foreign keys as well.
    ~FailingCommit() { exec("pragma foreign_keys = off"); }

    bool isValid() const { return m_ok; }

private:
    bool m_ok = false;
};

} // namespace

// Qt Test calls init and cleanup around each data row, not just around each test function. Every
// row therefore starts with a new database, and expected ids such as 1 or 2 hold whatever ran
// before.
class TestDbActsController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTripOfEveryKind_data();
    void roundTripOfEveryKind();
    void idsFollowLargestIdAndLowerBound_data();
    void idsFollowLargestIdAndLowerBound();
    void actNumbers_data();
    void actNumbers();
    void createDraft();
    void failureInsideInsertLeavesNothing_data();
    void failureInsideInsertLeavesNothing();
    void failedCommitLeavesNothing();
    void saveRewritesPositionsAndMarks();
    void saveWithoutPositionsDeletesThemAll();
    void failedSaveLeavesTheActAsItWas_data();
    void failedSaveLeavesTheActAsItWas();
    void saveLeavesWhatWentToTheUtm_data();
    void saveLeavesWhatWentToTheUtm();
    void deleteTakesPositionsMarksAndTickets();
    void failedDeleteLeavesTheAct();
    void missingAct();
    void positionsMarksAndTypes();
    void deferredActOfTheCurrentClient();
    void actToSendToTheServer();
    void serverAnswer_data();
    void serverAnswer();
    void guidAndRegId();
    void actUrlsOfAWaybill();

private:
    // The controllers are built without arguments and are never handed this object, so it has to
    // exist before a test uses one and outlive that use.
    QScopedPointer<DbTestDatabase> m_db;
};

void TestDbActsController::init()
{
    m_db.reset(new DbTestDatabase(1));
    QVERIFY(m_db->isValid());
}

void TestDbActsController::cleanup()
{
    // Released here and not left to the next init: reset(new ...) builds the new object before it
    // destroys the old one, so two databases would exist at the same time.
    m_db.reset();
}

void TestDbActsController::roundTripOfEveryKind_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("onWaybill");
    // Walks the enum by value, so it relies on the kinds being numbered without gaps. A kind added
    // after UnfixBarcode is not covered until the upper end is moved.
    for (int type = ActItem::Confirmation; type <= ActItem::UnfixBarcode; ++type) {
        // The kinds up to Discrepancy and the repeal request are stored with a waybill, the others
        // as stock acts without one.
        const bool onWaybill = type <= ActItem::Discrepancy || type == ActItem::RepealRequest;
        QTest::addRow("type %d", type) << type << onWaybill;
    }
}

void TestDbActsController::roundTripOfEveryKind()
{
    QFETCH(int, type);
    QFETCH(bool, onWaybill);
    QVERIFY(insertDoc(7, 1, 1));
    AutoAnswerDialogs dialogs;

    ActItem expected = act(type, onWaybill ? 7 : -1);
    DbActsController acts;
    const int id = acts.insertAct(expected);
    QCOMPARE(id, 1);
    QCOMPARE(dialogs.count(), 0);
    QCOMPARE(actColumn(id, "id_doc"), onWaybill ? QString("7") : QString("NULL"));

    const ActItem loaded = acts.loadAct(id);
    QCOMPARE(loaded.positions.size(), 2);
    // Row ids are known only after storing, so they are copied into the expected act. The product
    // is copied whole once its code, name and producer have been checked, which leaves the final
    // comparison to cover the rest of the act.
    for (int i = 0; i < 2; ++i) {
        const ActPositionItem &stored = loaded.positions.at(i);
        QVERIFY(stored.id > 0);
        QVERIFY(stored.product.id > 0);
        QCOMPARE(stored.product.egaisCode, expected.positions.at(i).product.egaisCode);
        QCOMPARE(stored.product.name, expected.positions.at(i).product.name);
        QCOMPARE(stored.product.producer.clientRegId, QString("010000000001"));
        expected.positions[i].id = stored.id;
        expected.positions[i].product = stored.product;
    }
    // The state date is not part of the fixture but appears on storing. It is checked for validity
    // and then taken over, since its exact value cannot be predicted.
    QVERIFY(loaded.stateDate.isValid());
    expected.localId = id;
    // A stock act has no waybill: its NULL reads as 0.
    expected.docLocalId = onWaybill ? 7 : 0;
    expected.wbrId = onWaybill ? QString("TTN-7") : QString();
    expected.stateDate = loaded.stateDate;
    // These fields are compared one by one first, because the whole comparison at the end would
    // only say that the acts differ, not where.
    QCOMPARE(loaded.type, type);
    QCOMPARE(loaded.id, Q_INT64_C(5000000000123));
    QCOMPARE(loaded.objVersion, Q_INT64_C(7000000000001));
    QCOMPARE(loaded.positions.at(0).informA, formA());
    QCOMPARE(loaded.positions.at(0).marks, expected.positions.at(0).marks);
    QCOMPARE(loaded.positions.at(1).informA, InformAItem());
    QVERIFY(loaded == expected);

    // A position without form-A data writes empty texts, never NULL.
    QCOMPARE(count("act_positions", "form_a_ttn_number = '' and form_a_egais_fix_number = ''"), 1);
    // Exactly one of the two rows, the second position, has no bottling date. Unlike the texts, a
    // missing date is stored as NULL.
    QCOMPARE(count("act_positions", "form_a_bottling_date is null"), 1);
}

void TestDbActsController::idsFollowLargestIdAndLowerBound_data()
{
    QTest::addColumn<int>("lowerBound");
    QTest::addColumn<int>("largestId");
    QTest::addColumn<int>("expected");
    QTest::newRow("empty table, no bound") << 0 << 0 << 1;
    QTest::newRow("bound above the largest id") << 500 << 120 << 501;
    QTest::newRow("largest id above the bound") << 500 << 600 << 601;
}

void TestDbActsController::idsFollowLargestIdAndLowerBound()
{
    // Zero in either column means that the setting or the row is left out, not that a zero is
    // stored.
    QFETCH(int, lowerBound);
    QFETCH(int, largestId);
    QFETCH(int, expected);
    if (lowerBound)
        QVERIFY(DbSettingsController().set(DbSettingsController::MAX_ID_ACTS, lowerBound));
    if (largestId)
        QVERIFY(insertActRow(largestId, "null"));

    DbActsController acts;
    // Despite its name, nextId returns the value before the id that will be given: the larger of
    // the bound and the largest stored id. With bound 500 and largest id 600 it returns 600 and
    // the act gets 601; with largest id 120 it returns 500 and the act gets 501.
    QCOMPARE(acts.nextId(), expected - 1);
    QCOMPARE(acts.insertAct(act(ActItem::WriteOff)), expected);
    QCOMPARE(acts.nextId(), expected);
}

void TestDbActsController::actNumbers_data()
{
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QStringList>("repealNumbers");
    QTest::addColumn<int>("nextNumber");
    QTest::addColumn<int>("nextRepealNumber");
    QTest::newRow("no act") << QStringList() << QStringList() << 1 << 1;
    // Numbers are stored as text but compared as numbers: as texts "7" would be larger than "12"
    // and give 8 instead of 13. Repeal requests count apart, so 40 leads to 41 without touching
    // the other series.
    QTest::newRow("two series") << QStringList{"7", "12"} << QStringList{"40"} << 13 << 41;
    // Only the leading digits count: "5a" is read as 5 and gives 6, while "a5" in the next row is
    // read as 0 and gives 1.
    QTest::newRow("leading number of a text") << QStringList{"5a"} << QStringList() << 6 << 1;
    QTest::newRow("text without a number") << QStringList{"a5"} << QStringList{"x"} << 1 << 1;
}

void TestDbActsController::actNumbers()
{
    QFETCH(QStringList, numbers);
    QFETCH(QStringList, repealNumbers);
    QFETCH(int, nextNumber);
    QFETCH(int, nextRepealNumber);

    DbActsController acts;
    for (const QString &number : numbers) {
        ActItem item = act(ActItem::ChargeOn);
        item.actNumber = number;
        QVERIFY(acts.insertAct(item) > 0);
    }
    for (const QString &number : repealNumbers) {
        ActItem item = act(ActItem::RepealRequest);
        item.actNumber = number;
        QVERIFY(acts.insertAct(item) > 0);
    }
    QCOMPARE(acts.nextActNumber(), nextNumber);
    QCOMPARE(acts.nextRepealActNumber(), nextRepealNumber);
}

void TestDbActsController::createDraft()
{
    DbActsController acts;
    // A charge-on act numbered 41 makes the following write-off number 42: the two kinds share one
    // series.
    ActItem numbered = act(ActItem::ChargeOn);
    numbered.actNumber = "41";
    QCOMPARE(acts.insertAct(numbered), 1);

    const int id = acts.createAct(ActItem::WriteOff);
    QCOMPARE(id, 2);
    // The columns are compared with plain numbers instead of enum names, so a renumbered enum
    // fails here instead of silently giving stored rows another meaning.
    QCOMPARE(actColumn(id, "id_type"), QString("5"));
    QCOMPARE(actColumn(id, "id_doc"), QString("NULL"));
    QCOMPARE(actColumn(id, "act_num"), QString("42"));
    QCOMPARE(actColumn(id, "act_date"), QDate::currentDate().toString("yyyy-MM-dd"));
    QCOMPARE(actColumn(id, "guid"), QString(""));
    QCOMPARE(actColumn(id, "comment"), QString(""));
    QCOMPARE(actColumn(id, "srv_state"), QString("100"));
    QCOMPARE(actColumn(id, "utm_state"), QString("5"));
    QCOMPARE(count("act_positions", QString("id_act = %1").arg(id)), 0);
}

// The nth insert into the table is the one that fails. With three positions holding two, zero and
// one marks, the third mark belongs to the third position, so a good part of the act is already
// written when the failure comes.
void TestDbActsController::failureInsideInsertLeavesNothing_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("nth");
    QTest::newRow("the act row") << "acts" << 1;
    QTest::newRow("third position") << "act_positions" << 3;
    QTest::newRow("third mark") << "act_fmarks" << 3;
    QTest::newRow("a product that cannot be stored") << "products" << 3;
    // The organisation controller goes on after its address failed; the act
    // must not.
    QTest::newRow("the producer's address") << "addresses" << 1;
}

void TestDbActsController::failureInsideInsertLeavesNothing()
{
    QFETCH(QString, table);
    QFETCH(int, nth);
    // Created before the controller is called, so that the error message is caught and its text
    // can be checked below.
    AutoAnswerDialogs dialogs;
    ActItem item = act(ActItem::WriteOff);
    ActPositionItem third = position("0300000000000000003", "3", 1, {"22N0000300000000000"});
    item.positions << third;
    // Taken before the attempt and compared afterwards, so the test does not depend on which rows
    // a new database already holds.
    const QString before = rowCounts();

    DbActsController acts;
    {
        // The block ends the injected failure; the second insert of the same act must run without
        // it.
        InjectedFailure failure(table, "insert", nth);
        QVERIFY(failure.isValid());
        QCOMPARE(acts.insertAct(item), -1);
    }
    QCOMPARE(rowCounts(), before);
    QVERIFY(dialogs.count() >= 1);
    QVERIFY(dialogs.last().text.contains("injected failure"));

    // Nothing of the failed unit stays open: the next act is stored whole.
    QCOMPARE(acts.insertAct(item), 1);
    QCOMPARE(count("act_positions"), 3);
    // Two marks of the first position and one of the third. Rows left over from the failed attempt
    // would raise these counts.
    QCOMPARE(count("act_fmarks"), 3);
}

// Here every insert succeeds and the missing waybill is noticed only at the commit. insertAct has
// to treat a failed commit like a failed statement: return -1, undo everything and report it.
void TestDbActsController::failedCommitLeavesNothing()
{
    AutoAnswerDialogs dialogs;
    ActItem item = act(ActItem::Confirmation, 4242); // no such waybill
    for (ActPositionItem &line : item.positions)
        line.marks.clear();

    DbActsController acts;
    {
        FailingCommit failing;
        QVERIFY(failing.isValid());
        QCOMPARE(acts.insertAct(item), -1);
    }
    // Counted after the block, once the unit has ended. A transaction left open would still show
    // its rows on this connection.
    QCOMPARE(count("acts"), 0);
    QCOMPARE(count("act_positions"), 0);
    QCOMPARE(count("products"), 0);
    QCOMPARE(dialogs.last().text, QString("Ошибка базы данных: Cannot commit transaction"));
}

void TestDbActsController::saveRewritesPositionsAndMarks()
{
    DbActsController acts;
    // Saved as a draft, because saveAct refuses acts in some UTM states.
    ActItem item = draft(ActItem::ChargeOn);
    item.positions << position("0300000000000000003", "3", 5, {"22N0000300000000000"});
    const int id = acts.insertAct(item);
    QVERIFY(id > 0);
    QVERIFY(acts.setRegId(id, "TEST-CO-1"));
    ActItem edited = acts.loadAct(id);
    // The id is kept because the position is removed from the list below, and its row and marks
    // must then be gone from the tables.
    const int droppedId = edited.positions.at(2).id;

    edited.description = "Пересчёт";
    edited.actNumber = "18";
    edited.status = ServerSyncedItem::Draft;
    // One save covers four cases: a stored position with new values and marks, one with a new
    // identity only, one missing from the list and so deleted, and one that has no row yet and so
    // is inserted.
    edited.positions[0].quantity = 130000;
    edited.positions[0].informA.setTtnNumber("ТТН-18");
    edited.positions[0].marks = QStringList{"22N9'new"};
    edited.positions[1].identity = "2b";
    edited.positions[1].marks.clear();
    edited.positions.removeAt(2);
    edited.positions << position("0300000000000000004", "4", 2, {"22N0000400000000000"});
    QVERIFY(acts.saveAct(edited));

    const ActItem saved = acts.loadAct(id);
    QCOMPARE(saved.description, QString("Пересчёт"));
    QCOMPARE(saved.actNumber, QString("18"));
    QCOMPARE(saved.status, int(ServerSyncedItem::Draft));
    // What the header save does not touch.
    QCOMPARE(saved.regId, QString("TEST-CO-1"));
    QCOMPARE(saved.id, Q_INT64_C(5000000000123));
    QCOMPARE(saved.utmUrl, item.utmUrl);
    QCOMPARE(saved.positions.size(), 3);
    // A position that stays in the list keeps its row and id; it is updated in place and not
    // deleted and inserted anew.
    QCOMPARE(saved.positions.at(0).id, edited.positions.at(0).id);
    QCOMPARE(saved.positions.at(0).quantity, quint32(130000));
    QCOMPARE(saved.positions.at(0).informA.ttnNumber(), QString("ТТН-18"));
    QCOMPARE(saved.positions.at(0).marks, QStringList{"22N9'new"});
    QCOMPARE(saved.positions.at(1).identity, QString("2b"));
    QCOMPARE(saved.positions.at(1).marks, QStringList());
    QCOMPARE(saved.positions.at(2).product.egaisCode, QString("0300000000000000004"));
    QCOMPARE(saved.positions.at(2).marks, QStringList{"22N0000400000000000"});
    QCOMPARE(count("act_positions", QString("id = %1").arg(droppedId)), 0);
    QCOMPARE(count("act_fmarks", QString("id_act_position = %1").arg(droppedId)), 0);
    // One mark on the first position and one on the new one. The two original marks of the first
    // position were replaced, since a list that is not empty takes the place of the stored one.
    QCOMPARE(count("act_fmarks"), 2);

    // A stored position sent without marks keeps those stored for it.
    QVERIFY(acts.setGuid(id, "g"));
    ActItem again = acts.loadAct(id);
    again.positions[0].marks.clear();
    QVERIFY(acts.saveAct(again));
    QCOMPARE(acts.loadPositionMarks(again.positions.at(0).id), QStringList{"22N9'new"});
}

void TestDbActsController::saveWithoutPositionsDeletesThemAll()
{
    DbActsController acts;
    const int id = acts.insertAct(draft(ActItem::WriteOff));
    // A second act with the same content shows that the deletion stops at the act being saved: its
    // two positions and two marks must remain.
    const int other = acts.insertAct(draft(ActItem::WriteOff));
    ActItem edited = acts.loadAct(id);
    // An empty position list means that all lines are to go, unlike an empty mark list on a stored
    // position, which leaves the stored marks alone.
    edited.positions.clear();
    QVERIFY(acts.saveAct(edited));
    QCOMPARE(count("act_positions", QString("id_act = %1").arg(id)), 0);
    QCOMPARE(count("act_positions", QString("id_act = %1").arg(other)), 2);
    QCOMPARE(count("act_fmarks"), 2);
}

// The nth values follow from the edit below: one stored position is updated with one new mark,
// then one new position is inserted with one mark. Mark insert 1 therefore belongs to the stored
// position and mark insert 2 to the new one. An empty table name selects the case without an
// injected failure.
void TestDbActsController::failedSaveLeavesTheActAsItWas_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("nth");
    QTest::newRow("stored position of an unknown product") << QString() << QString() << 0;
    QTest::newRow("update of a stored position") << "act_positions"
                                                 << "update" << 1;
    QTest::newRow("marks of a stored position") << "act_fmarks"
                                                << "insert" << 1;
    QTest::newRow("new position") << "act_positions"
                                  << "insert" << 1;
    QTest::newRow("mark of a new position") << "act_fmarks"
                                            << "insert" << 2;
}

void TestDbActsController::failedSaveLeavesTheActAsItWas()
{
    QFETCH(QString, table);
    QFETCH(QString, operation);
    QFETCH(int, nth);
    AutoAnswerDialogs dialogs;
    DbActsController acts;
    const int id = acts.insertAct(draft(ActItem::WriteOff));
    const ActItem stored = acts.loadAct(id);
    const QString before = rowCounts();

    ActItem edited = stored;
    edited.description = "Не сохранится";
    edited.positions[0].quantity = 1;
    edited.positions[0].marks = QStringList{"22N-other"};
    edited.positions.removeAt(1);
    edited.positions << position("0300000000000000005", "5", 3, {"22N0000500000000000"});

    if (table.isEmpty()) {
        // A line keeps the product row it names: a record that names none.
        edited.positions[0].product.id = -1;
        // No stored product has this code either, so the row cannot be found by code in place of
        // the missing id.
        edited.positions[0].product.egaisCode = "0399999999999999999";
        QVERIFY(!acts.saveAct(edited));
    } else {
        InjectedFailure injected(table, operation, nth);
        QVERIFY(injected.isValid());
        QVERIFY(!acts.saveAct(edited));
    }
    QCOMPARE(rowCounts(), before);
    // The row counts would not reveal an updated quantity or description, so the act is loaded
    // again and compared with its state before the save.
    QVERIFY(acts.loadAct(id) == stored);
}

void TestDbActsController::saveLeavesWhatWentToTheUtm_data()
{
    addSaveByUtmStateRows();
}

void TestDbActsController::saveLeavesWhatWentToTheUtm()
{
    // The rows come from a shared fixture and pair a UTM state with whether a save is allowed in
    // it.
    QFETCH(int, utmState);
    QFETCH(bool, saved);
    AutoAnswerDialogs dialogs;
    DbActsController acts;
    ActItem item = act(ActItem::WriteOff);
    item.utmState = utmState;
    const int id = acts.insertAct(item);
    QVERIFY(id > 0);
    const ActItem stored = acts.loadAct(id);
    const QString before = rowCounts();
    ActItem edited = stored;
    // The edit touches the header, one line and the number of lines, so a refusal that came too
    // late would leave a trace in at least one of them.
    edited.actNumber = "изменён";
    edited.positions[0].quantity = 1;
    edited.positions.removeAt(1);

    QCOMPARE(acts.saveAct(edited), saved);
    if (!saved) {
        QCOMPARE(rowCounts(), before);
        QVERIFY(acts.loadAct(id) == stored);
    }
    QCOMPARE(acts.loadAct(id).actNumber, saved ? QString("изменён") : stored.actNumber);
    // Refused quietly: the caller tells the user.
    QCOMPARE(dialogs.count(), 0);
}

void TestDbActsController::deleteTakesPositionsMarksAndTickets()
{
    DbActsController acts;
    // Inserted first on purpose: the act to be deleted then has the largest id, which is what
    // makes its id free for reuse at the end.
    const int kept = acts.insertAct(act(ActItem::ChargeOn));
    const int id = acts.insertAct(act(ActItem::WriteOff));
    const QList<ActPositionItem> keptPositions = acts.loadAct(kept).positions;
    for (int actId : {id, kept}) {
        TicketItem ticket;
        ticket.egaisObjectLocalId = actId;
        ticket.conclusionDate = QDateTime(QDate(2024, 3, 6), QTime(9, 30));
        ticket.comments = "Принят";
        QVERIFY(DbActTicketsController().insertTicket(ticket) > 0);
    }

    QVERIFY(acts.deleteAct(id));
    QCOMPARE(actColumn(id, "id"), QString("no row"));
    QCOMPARE(count("act_positions", QString("id_act = %1").arg(id)), 0);
    // Four marks were stored, two for each act; the two of the kept act remain.
    QCOMPARE(count("act_fmarks"), 2);
    QCOMPARE(count("act_tickets", QString("id_act = %1").arg(id)), 0);
    QCOMPARE(count("act_tickets", QString("id_act = %1").arg(kept)), 1);
    QCOMPARE(acts.loadAct(kept).positions, keptPositions);
    // The products stay for other documents.
    QCOMPARE(count("products"), 2);

    // The largest id is given again: the new act inherits no ticket of the
    // old one.
    const int reused = acts.insertAct(act(ActItem::WriteOff));
    QCOMPARE(reused, id);
    TicketsList tickets;
    QVERIFY(!DbActTicketsController().loadTicketUrls(tickets, quint32(reused)));
}

void TestDbActsController::failedDeleteLeavesTheAct()
{
    AutoAnswerDialogs dialogs;
    DbActsController acts;
    const int id = acts.insertAct(act(ActItem::WriteOff));
    TicketItem ticket;
    ticket.egaisObjectLocalId = id;
    ticket.conclusionDate = QDateTime(QDate(2024, 3, 6), QTime(9, 30));
    QVERIFY(DbActTicketsController().insertTicket(ticket) > 0);
    const ActItem stored = acts.loadAct(id);
    // rowCounts does not cover the tickets, so their number is added by hand before and after.
    const QString before = rowCounts() + QString(" act_tickets=%1").arg(count("act_tickets"));

    {
        // The act row goes last, after its lines, marks and tickets.
        InjectedFailure failure("acts", "delete", 1);
        QVERIFY(failure.isValid());
        QVERIFY(!acts.deleteAct(id));
    }
    QCOMPARE(rowCounts() + QString(" act_tickets=%1").arg(count("act_tickets")), before);
    QVERIFY(acts.loadAct(id) == stored);
    QCOMPARE(dialogs.count(), 1);
    QVERIFY(dialogs.last().text.contains("injected failure"));
}

void TestDbActsController::missingAct()
{
    AutoAnswerDialogs dialogs;
    DbActsController acts;
    // -1 is the id of no act and gives a default act without any message. An id that is merely
    // unknown, such as 99 below, also gives a default act but reports it to the user.
    QVERIFY(acts.loadAct(-1) == ActItem());
    QCOMPARE(dialogs.count(), 0);

    const ActItem missing = acts.loadAct(99);
    QCOMPARE(missing.localId, -1);
    QVERIFY(missing.positions.isEmpty());
    QCOMPARE(dialogs.count(), 1);
    // The text stops after the prefix: the query itself worked and found no row, so there is no
    // database error to add.
    QCOMPARE(dialogs.last().text, QString("Ошибка базы данных: "));
}

void TestDbActsController::positionsMarksAndTypes()
{
    DbActsController acts;
    const int id = acts.insertAct(act(ActItem::FixBarcode));
    const ActItem stored = acts.loadAct(id);

    const ActPositionItem first = acts.loadPosition(stored.positions.at(0).id);
    QVERIFY(first == stored.positions.at(0));
    QCOMPARE(first.informA, formA());
    QCOMPARE(acts.loadPositionMarks(first.id), stored.positions.at(0).marks);
    QCOMPARE(acts.loadPositionMarks(stored.positions.at(1).id), QStringList());
    QVERIFY(acts.loadPosition(999) == ActPositionItem());

    const QMap<quint8, QString> types = acts.loadActTypes();
    // No act or test inserts these rows; they come with the new database.
    QCOMPARE(types.size(), 12);
    QCOMPARE(types.value(1), QString("Подтверждение"));
    QCOMPARE(types.value(10), QString("Запрос на отмену акта"));
    QCOMPARE(types.value(12), QString("Акт отмены фиксации штрихкодов"));
}

void TestDbActsController::deferredActOfTheCurrentClient()
{
    Settings::setClientId(2);
    // The current client is 2. Acts wait for the UTM in state 0, so act 1 drops out by its
    // waybill's client and act 2 by its state. Act 3 is picked first, then act 5, which has no
    // waybill and so no client to rule it out.
    QVERIFY(insertDoc(1, 1, 1));
    QVERIFY(insertDoc(2, 2, 1));
    QVERIFY(insertActRow(1, "1", 0)); // another client's waybill
    QVERIFY(insertActRow(2, "2", 1)); // already sent
    QVERIFY(insertActRow(3, "2", 0));
    QVERIFY(insertActRow(5, "null", 0)); // a stock act

    DbActsController acts;
    ActItem picked;
    QVERIFY(acts.loadDeferredAct(picked));
    QCOMPARE(picked.localId, 3);
    QCOMPARE(picked.wbrId, QString("TTN-2"));

    // Nothing but the new state takes the act out of the queue; without this step the same act
    // would be picked again.
    QVERIFY(acts.setUtmState(3, UtmStoredItem::SentToUtm));
    QVERIFY(acts.loadDeferredAct(picked));
    QCOMPARE(picked.localId, 5);

    QVERIFY(acts.setUtmState(5, UtmStoredItem::SentToUtm));
    // When there is nothing to pick, the caller's act must stay exactly as it was, so a filled act
    // is passed in and not an empty one.
    ActItem untouched = act(ActItem::WriteOff);
    QVERIFY(!acts.loadDeferredAct(untouched));
    QVERIFY(untouched == act(ActItem::WriteOff));
}

void TestDbActsController::actToSendToTheServer()
{
    Settings::setClientId(2);
    const qint64 waybillServerId = Q_INT64_C(5000000000777);
    QVERIFY(insertDoc(1, 1, 1));
    QVERIFY(insertDoc(2, 2, 1, waybillServerId));
    QVERIFY(insertDoc(3, 2, 0));

    DbActsController acts;
    // Of these five acts just one qualifies. The first has another client's waybill, the second a
    // waybill still in server state 0, the third was sent too recently, and the last has no
    // waybill at all.
    ActItem onOtherClient = act(ActItem::Confirmation, 1);
    ActItem onPendingWaybill = act(ActItem::Confirmation, 3);
    ActItem recentlySent = act(ActItem::Discrepancy, 2);
    ActItem sentLongAgo = act(ActItem::Discrepancy, 2);
    ActItem stockAct = act(ActItem::WriteOff);
    for (ActItem *item :
         {&onOtherClient, &onPendingWaybill, &recentlySent, &sentLongAgo, &stockAct})
        item->localId = acts.insertAct(*item);
    // An act in state 4 is offered again once its stamp is old enough, and the limit lies between
    // 2390 and 2410 seconds. The stamps are relative to now, so a long pause before the load would
    // age this act past the limit too.
    QVERIFY(exec(QString("update acts set srv_state = 4, srv_state_date = datetime('now', "
                         "'localtime', '-2390 seconds') where id = %1")
                     .arg(recentlySent.localId)));
    // The stamp is written in local time. One in UTC would be off by the zone's offset and could
    // fall on the wrong side of the limit.
    QVERIFY(exec(QString("update acts set srv_state = 4, srv_state_date = datetime('now', "
                         "'localtime', '-2410 seconds') where id = %1")
                     .arg(sentLongAgo.localId)));

    ActItem picked;
    // A value the load would not produce by itself: finding it afterwards shows that loadActToSend
    // leaves the status alone.
    picked.status = 77;
    QVERIFY(acts.loadActToSend(picked));
    QCOMPARE(picked.localId, sentLongAgo.localId);
    QCOMPARE(picked.docLocalId, 2);
    // docLocalId is the waybill's id in this database, docId the one the server gave it.
    QCOMPARE(picked.docId, waybillServerId);
    QCOMPARE(picked.wbrId, QString("TTN-2"));
    QCOMPARE(picked.guid, sentLongAgo.guid);
    QCOMPARE(picked.regIdParent, sentLongAgo.regIdParent);
    QCOMPARE(picked.actDate, sentLongAgo.actDate);
    QCOMPARE(picked.status, 77);
    QCOMPARE(picked.positions.size(), 2);
    QCOMPARE(picked.positions.at(0).product.egaisCode, QString("0300000000000000001"));
    QCOMPARE(picked.positions.at(0).quantity, quint32(120000));
    // The first position was stored with form-A data and two marks, but this load brings neither.
    // An act picked here must not be taken for a complete one as loadAct returns it.
    QCOMPARE(picked.positions.at(0).informA, InformAItem());
    QVERIFY(picked.positions.at(0).marks.isEmpty());

    QVERIFY(
        acts.setSrvStateById(quint32(sentLongAgo.localId), ServerSyncedItem::ProcessedOnServer));
    // The recently sent act and the stock act are still there, and neither may be offered.
    QVERIFY(!acts.loadActToSend(picked));
}

// The act's guid is the part after the underscore: "1234567890_GUID-2" finds act 2 although the
// local id says 1, so the guid goes first. The local id is used when no guid matches, and 0 there
// means that none was given. "none" has no underscore and hence no key, which must not match act 4
// with its empty guid.
void TestDbActsController::serverAnswer_data()
{
    QTest::addColumn<QString>("localGuid");
    QTest::addColumn<int>("localId");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("updatedAct");
    QTest::newRow("by the act's guid") << "1234567890_GUID-2" << 1 << true << 2;
    QTest::newRow("guid holding a quote") << "1234567890_it's" << 0 << true << 3;
    QTest::newRow("unknown guid, by local id") << "1234567890_GUID-9" << 1 << true << 1;
    QTest::newRow("no key does not take the act without a guid") << "none" << 1 << true << 1;
    QTest::newRow("nothing to find") << "1234567890_GUID-9" << 0 << false << 0;
}

void TestDbActsController::serverAnswer()
{
    QFETCH(QString, localGuid);
    QFETCH(int, localId);
    QFETCH(bool, result);
    QFETCH(int, updatedAct);
    QVERIFY(insertActRow(1, "null", 1, 0, "GUID-1"));
    QVERIFY(insertActRow(2, "null", 1, 0, "GUID-2"));
    // The quote is doubled because insertActRow pastes the text into the statement; the stored
    // guid is "it's".
    QVERIFY(insertActRow(3, "null", 1, 0, "it''s"));
    QVERIFY(insertActRow(4, "null", 1, 0, ""));

    DocsStompResponse response;
    response.setLocalGuid(localGuid);
    response.setLocalId(quint32(localId));
    response.setStatus(ServerSyncedItem::ReceivedOnServer);
    response.setId(Q_INT64_C(6000000000001));
    response.setObjVersion(12);

    QCOMPARE(DbActsController().setSrvState(response), result);
    // All four rows are checked, not just the expected one, so an update that reaches too many
    // acts fails as well.
    for (int id = 1; id <= 4; ++id) {
        const bool updated = id == updatedAct;
        QCOMPARE(actColumn(id, "srv_state"), updated ? QString("3") : QString("0"));
        QCOMPARE(actColumn(id, "srv_id"), updated ? QString("6000000000001") : QString("NULL"));
    }
}

void TestDbActsController::guidAndRegId()
{
    AutoAnswerDialogs dialogs;
    DbActsController acts;
    const int id = acts.insertAct(act(ActItem::Rejection));
    QVERIFY(acts.setGuid(id, "it's a guid"));
    QCOMPARE(acts.findByGuid("it's a guid"), id);
    // -1 means that no act has the guid.
    QCOMPARE(acts.findByGuid("other"), -1);

    // storeGuid takes the whole act and returns its id, whereas setGuid takes the id and returns
    // success.
    ActItem item = acts.loadAct(id);
    item.guid = "stored";
    QCOMPARE(acts.storeGuid(item), id);
    QCOMPARE(actColumn(id, "guid"), QString("stored"));
    QVERIFY(acts.setRegId(id, "TEST-RJ-1"));
    QCOMPARE(acts.loadAct(id).regId, QString("TEST-RJ-1"));
    QCOMPARE(dialogs.count(), 0);
}

void TestDbActsController::actUrlsOfAWaybill()
{
    QVERIFY(insertDoc(1, 1, 1));
    QVERIFY(insertActRow(1, "1"));
    QVERIFY(insertActRow(2, "null"));
    QVERIFY(insertActRow(3, "1"));
    DbActsController acts;
    // Setting the address also stamps the UTM state date, which is checked below.
    QVERIFY(acts.setUtmUrl(3, "http://localhost:8080/opt/out/WayBillAct/3"));

    // The list starts with an unrelated act. A size of 2 afterwards shows that the load replaces
    // the content instead of adding to it; act 2 is missing because it has no waybill.
    QList<ActItem> list{act(ActItem::WriteOff)};
    QVERIFY(acts.loadActUrls(list, 1));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).localId, 1);
    QCOMPARE(list.at(1).localId, 3);
    QCOMPARE(list.at(1).utmUrl, QString("http://localhost:8080/opt/out/WayBillAct/3"));
    // Stamped by the database in UTC, read as local time.
    QVERIFY(list.at(1).utmStateDate.isValid());
    // Outside the UTC zone a missing conversion would be off by far more than the minute allowed
    // here.
    QVERIFY(qAbs(list.at(1).utmStateDate.secsTo(QDateTime::currentDateTime())) < 60);

    // A waybill without acts gives false and also empties the list, so the two acts from the
    // previous call do not linger.
    QVERIFY(!acts.loadActUrls(list, 9));
    QVERIFY(list.isEmpty());
}

// Runs the tests with a core application and no GUI. The moc output is included below because the
// class with Q_OBJECT is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestDbActsController)
#include "tst_dbactscontroller.moc"
