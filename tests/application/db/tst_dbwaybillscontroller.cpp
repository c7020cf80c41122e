// Waybill storage: waybills stored whole with their organisations, lines,
// products and marks and loaded back; versions chained; edits and deletions
// all or nothing; the picks for the maker's server and the UTM; the server's
// verdicts.

#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbconnector.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/savebyutmstaterows.h"
#include "records/docsstompresponse.h"
#include "settings/settings.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

using DbSql::count;
using DbSql::exec;
using DbSql::value;

// The client under whose number the rows of these tests are stored. ClientId + 1 is used where a
// row must belong to somebody else.
const qint16 ClientId = 1;

// The rows of every table a waybill writes, to see that a failed operation
// left them all as they were.
QString snapshot()
{
    // Counts alone would miss a row changed in place, so the columns that the failing operations
    // could have altered are added as text. The concatenations have no fixed order; compare only
    // snapshots taken within one test.
    QStringList parts;
    for (const char *table :
         {"docs", "doc_positions", "doc_fmarks", "persons", "addresses", "products", "doc_tickets",
          "acts", "act_positions", "act_fmarks", "act_tickets"})
        parts << QString("%1=%2").arg(table).arg(count(table));
    // Storing a waybill can rename an organisation that is already there, which no row count
    // shows.
    parts << value("select group_concat(full_name, '|') from persons");
    // An organisation can be pointed to another address while its name stays, so the address ids
    // are watched as well.
    parts << value("select group_concat(id_address, '|') from persons");
    parts << value("select group_concat(qty || ':' || identity, '|') from doc_positions");
    parts << value("select group_concat(number || ':' || doc_date || ':' || id_consignee, '|') "
                   "from docs");
    return parts.join("; ");
}

// Two records with the same clientRegId stand for the same stored organisation, even under
// different names: a second save updates the row. A test that needs a new row passes another id.
PersonItem organisation(const QString &clientRegId, const QString &name)
{
    PersonItem item;
    item.clientRegId = clientRegId;
    item.inn = "7841051711";
    item.kpp = "771543001";
    item.fullName = name;
    item.shortName = name.left(20);
    item.address.countryCode = "643";
    item.address.regionCode = "77";
    item.address.description = "Россия, Москва г, Дербеневская наб, д. 11";
    item.wbVersion = 2;
    return item;
}

// The names hold double quotes here and single quotes in the producer, so each waybill with lines
// also takes such texts through the SQL. A capacity of 0 is used for unpacked goods.
ProductItem product(const QString &alcCode, quint32 capacity = 700)
{
    ProductItem item;
    item.name = "Водка \"Пять озёр\"";
    item.capacity = capacity;
    item.egaisCode = alcCode;
    item.productCode = "200";
    item.producer = organisation("010000000001", "Завод 'Омсквинпром'");
    return item;
}

// The fields follow from n, so a test can tell the lines apart and work out what to expect. For
// line(3): quantity 30, price 105150, forms FA-3 and FB-3, product code 0150320000003476103. The
// product code has two places for n, so n should stay within 1 to 99.
WaybillPositionItem line(int n, const QStringList &marks = QStringList())
{
    WaybillPositionItem item;
    item.identity = QString::number(n);
    item.quantity = quint32(n * 10);
    item.price = quint64(n) * 35050;
    item.currFormARegId = QString("FA-%1").arg(n);
    item.prevFormBRegId = QString("FB-PREV-%1").arg(n);
    item.currFormBRegId = QString("FB-%1").arg(n);
    item.product = product(QString("01503200000034761%1").arg(n, 2, 10, QChar('0')));
    item.marks = marks;
    return item;
}

// Every waybill made here has the same dates, shipper and consignee, and line n has the same
// product in each of them. Products are thus shared between stored waybills, and two waybills with
// one number look like versions of each other.
WaybillItem waybill(const QString &wbrId, const QString &number, int lines = 2)
{
    WaybillItem item;
    item.wbrId = wbrId;
    item.identity = "id-" + number;
    item.number = number;
    item.date = QDateTime(QDate(2019, 3, 14), QTime(0, 0));
    item.shipDate = QDateTime(QDate(2019, 3, 15), QTime(0, 0));
    item.shipper = organisation("020000265227", "ООО \"ТД \"Вина & Коньяки\"");
    item.consignee = organisation("030000194005", "Магазин");
    item.utmUrl = "http://localhost:8080/opt/out/WayBill_v3/" + wbrId;
    item.utmFormbUrl = "http://localhost:8080/opt/out/FORM2REGINFO/" + wbrId;
    item.xmlVersion = 3;
    // Each line gets two marks, such as 22N1MARK-A and 22N1MARK-B, so a waybill of n lines stores
    // 2 * n marks. The counts in the tests rest on this. With lines = 0 there is a header alone.
    for (int n = 1; n <= lines; ++n)
        item.positions << line(n, {QString("22N%1MARK-A").arg(n), QString("22N%1MARK-B").arg(n)});
    return item;
}

// A waybill still being edited: one that went to the UTM or waits to go
// keeps what it holds.
WaybillItem draft(const QString &wbrId, const QString &number, int lines = 2)
{
    WaybillItem item = waybill(wbrId, number, lines);
    item.utmState = UtmStoredItem::UtmDraft;
    return item;
}

// What loading a stored waybill must give back: the record with the ids the
// database gave, the server fields the insert does not write, and the marks
// it stores.
WaybillItem expectedAfterLoad(WaybillItem expected, const WaybillItem &loaded, int id)
{
    // The expected record comes by value, so the caller's own stays as it was. Ids taken over from
    // the loaded record are not tested by the comparison; only localId is set from what the insert
    // returned.
    expected.localId = id;
    expected.newDocLocalId = 0;
    expected.wbrIdNew = "";
    // The time is set when the row is stored and cannot be known beforehand. The caller checks
    // separately that it is close to the present.
    expected.stateDate = loaded.stateDate;
    expected.shipper.id = loaded.shipper.id;
    expected.consignee.id = loaded.consignee.id;
    expected.supplier.id = loaded.supplier.id;
    // Bounded by both sizes, so a missing or surplus line does not lead past the end of a list;
    // the difference in size is then found by compareWaybills.
    for (int i = 0; i < expected.positions.size() && i < loaded.positions.size(); ++i) {
        WaybillPositionItem &position = expected.positions[i];
        const WaybillPositionItem &stored = loaded.positions.at(i);
        position.id = stored.id;
        position.product.id = stored.product.id;
        position.product.producer.id = stored.product.producer.id;
        position.product.importer.id = stored.product.importer.id;
        // An empty text stands for no mark and is not stored, so a list holding just that text is
        // loaded back as an empty list.
        position.marks.removeAll(QString(""));
    }
    return expected;
}

// An act on the waybill with one line, one mark and one ticket, stored by
// their own controllers; the act's id, or -1.
int addActWithTicket(int docId)
{
    // The product has the code that line(1) gives, so the act adds no row to products when the
    // waybill already has that line.
    ActItem act;
    act.type = ActItem::Confirmation;
    act.docLocalId = docId;
    act.actNumber = "1";
    act.actDate = QDate(2019, 3, 20);
    ActPositionItem position;
    position.identity = "1";
    position.quantity = 1;
    position.product = product("0150320000003476101");
    position.marks = QStringList() << "22N1MARK-ACT";
    act.positions << position;
    const int actId = DbActsController().insertAct(act);
    // The caller gets -1 if either insert failed, so one check covers the act and its ticket.
    if (actId <= 0)
        return -1;
    TicketItem ticket;
    // The same field names the act here and the waybill in the tests of waybill tickets; which
    // table is meant depends on the controller that stores the ticket.
    ticket.egaisObjectLocalId = actId;
    ticket.conclusionDate = QDateTime(QDate(2019, 3, 21), QTime(9, 0));
    ticket.comments = "Принят";
    return DbActTicketsController().insertTicket(ticket) > 0 ? actId : -1;
}

// Single fields are compared first so that a failure names the one that differs; the comparison of
// the whole records at the end covers the rest. A failed QCOMPARE leaves this helper only, and the
// calling test runs on, though it is marked as failed.
void compareWaybills(const WaybillItem &loaded, const WaybillItem &expected)
{
    QCOMPARE(loaded.localId, expected.localId);
    QCOMPARE(loaded.wbrId, expected.wbrId);
    QCOMPARE(loaded.date, expected.date);
    QCOMPARE(loaded.shipDate, expected.shipDate);
    QCOMPARE(loaded.type, expected.type);
    QCOMPARE(loaded.shipper.clientRegId, expected.shipper.clientRegId);
    QCOMPARE(loaded.shipper.fullName, expected.shipper.fullName);
    QCOMPARE(loaded.consignee.clientRegId, expected.consignee.clientRegId);
    QCOMPARE(loaded.supplier.clientRegId, expected.supplier.clientRegId);
    QCOMPARE(loaded.positions.size(), expected.positions.size());
    // The sizes were compared just above, and a difference has already returned, so the same index
    // is valid in both lists.
    for (int i = 0; i < loaded.positions.size(); ++i) {
        QCOMPARE(loaded.positions.at(i).marks, expected.positions.at(i).marks);
        QCOMPARE(loaded.positions.at(i).price, expected.positions.at(i).price);
        QCOMPARE(loaded.positions.at(i).product.egaisCode,
                 expected.positions.at(i).product.egaisCode);
        QVERIFY(loaded.positions.at(i) == expected.positions.at(i));
    }
    QVERIFY(loaded == expected);
}

} // namespace

// init and cleanup run around each test and around each data row, so every run has its own
// database and its own dialog counter. That is why tests may count whole tables and expect the
// first waybill to get the id 1.
class TestDbWaybillsController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void loadOfMissingRows();
    void idsFollowLargestIdAndLowerBound();
    void incomingCopyOnlyCompletesTheStoredRow();
    void incomingWaybillWithoutRegistrationIdIsNew();
    void replacedVersionsAreChained();
    void failureInTheMiddleLeavesNothing_data();
    void failureInTheMiddleLeavesNothing();
    void positionIsStoredWhole();
    void saveRewritesHeaderAndLines();
    void marksTakenOutOfALine();
    void saveKeepsTheDateFormAndTheOrganisations();
    void saveWithoutLinesDeletesThemAll();
    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();
    void saveLeavesWhatWentToTheUtm_data();
    void saveLeavesWhatWentToTheUtm();
    void deleteTakesEverythingOfTheWaybill();
    void reusedIdInheritsNothing();
    void failedDeleteChangesNothing();
    void verdictFindsItsWaybill_data();
    void verdictFindsItsWaybill();
    void nextWaybillToUpload_data();
    void nextWaybillToUpload();
    void nextWaybillForTheUtm();
    void outgoingAndReturnWaybills();
    void textsHoldingQuotes_data();
    void textsHoldingQuotes();
    void fieldSetters();
    void expiredUtmCopies();

private:
    QScopedPointer<DbTestDatabase> m_db;
    AutoAnswerDialogs *m_dialogs = nullptr;
};

void TestDbWaybillsController::init()
{
    // The database comes first and the dialogs after it; cleanup goes the other way round. If the
    // check fails, Qt Test skips the test itself, and m_dialogs stays null, which cleanup can
    // delete without harm.
    m_db.reset(new DbTestDatabase(ClientId));
    QVERIFY(m_db->isValid());
    m_dialogs = new AutoAnswerDialogs;
}

void TestDbWaybillsController::cleanup()
{
    // Tests that inject a failure may end early and leave their trigger, so it is dropped while
    // the connection is still open. Many tests make none, hence "if exists".
    exec("drop trigger if exists temp.inject");
    delete m_dialogs;
    m_dialogs = nullptr;
    m_db.reset();
}

void TestDbWaybillsController::roundTrip_data()
{
    QTest::addColumn<WaybillItem>("record");

    QTest::newRow("received, version 3") << waybill("TTN-0000000001", "ТН-1");

    // This row fills fields that the helper leaves at their defaults, so a column forgotten or
    // swapped in the insert or the load shows up in the comparison.
    WaybillItem v1 = waybill("TTN-0000000002", "17");
    v1.xmlVersion = 1;
    v1.supplier = organisation("030000000777", "Поставщик");
    v1.consigneeName = "ООО Ромашка";
    v1.status = ServerSyncedItem::ReceivedOnServer;
    v1.utmState = UtmStoredItem::LoadedFromUtm;
    v1.utmStateDate = QDateTime(QDate(2019, 3, 16), QTime(10, 11, 12, 345));
    v1.base = "Договор № 5";
    v1.comment = "Без замечаний";
    v1.guid = "b8a3e6c1-0000-4000-8000-000000000001";
    // A waybill of the server: stored with its server id and version.
    v1.id = 77;
    v1.objVersion = 9;
    QTest::newRow("received, version 1, every field") << v1;

    WaybillItem unpacked = waybill("TTN-0000000003", "18", 1);
    unpacked.xmlVersion = 2;
    // A capacity of 0 goes with a quantity in ten-thousandths: 125000 / 10000 = 12.5.
    unpacked.positions[0].product = product("0150320000003476199", 0);
    unpacked.positions[0].quantity = 125000; // 12.5 l
    // The largest value of 32 bits is 4294967295, so this price comes back right only if it stays
    // 64 bits wide all the way to the column and back.
    unpacked.positions[0].price = 5000000000ull; // past 32 bits
    unpacked.positions[0].marks = QStringList() << QString("");
    QTest::newRow("unpacked, large price, no marks") << unpacked;

    // An outgoing waybill has no registration id at first, so an empty one must be storable. The
    // importer is given on the second line only, which shows that it stays with its own product.
    WaybillItem outgoing = waybill("", "ИСХ-1", 3);
    outgoing.type = WaybillItem::Outgoing;
    outgoing.status = ServerSyncedItem::Draft;
    outgoing.utmState = UtmStoredItem::UtmDraft;
    outgoing.positions[1].product.importer = organisation("050000000001", "Импортёр");
    QTest::newRow("outgoing draft, importer") << outgoing;

    WaybillItem returned = waybill("TTN-0000000004", "В-1", 1);
    returned.type = WaybillItem::Return;
    // Null dates must be stored as an empty text and be read back as null dates.
    returned.date = QDateTime();
    returned.shipDate = QDateTime();
    QTest::newRow("return, no dates") << returned;
}

void TestDbWaybillsController::roundTrip()
{
    QFETCH(WaybillItem, record);

    DbWaybillsController waybills;
    const int id = waybills.insertWaybill(record);
    QVERIFY(id > 0);
    QCOMPARE(m_dialogs->count(), 0);

    const WaybillItem loaded = waybills.loadWaybill(id);
    // The time of the state is set during the insert. A minute either way leaves room for a slow
    // run, while a UTC time taken for local time would be hours off in most zones.
    QVERIFY(qAbs(loaded.stateDate.secsTo(QDateTime::currentDateTime())) < 60);
    compareWaybills(loaded, expectedAfterLoad(record, loaded, id));

    QCOMPARE(value(QString("select id_client from docs where id = %1").arg(id)),
             QString::number(ClientId));
    // The column is read directly because a load might accept several forms. The search for an
    // earlier version needs this one form, with the year first and no time.
    QCOMPARE(value(QString("select doc_date from docs where id = %1").arg(id)),
             record.date.isNull() ? QString("") : record.date.toString("yyyy-MM-dd"));
    // One made here has no server id until the server's answer.
    QCOMPARE(value(QString("select ifnull(srv_id, 'NULL') || '|' || srv_obj_ver from docs "
                           "where id = %1")
                       .arg(id)),
             record.id > 0 ? QStringLiteral("%1|%2").arg(record.id).arg(record.objVersion)
                           : QStringLiteral("NULL|0"));

    // One line by itself, and its marks.
    if (!loaded.positions.isEmpty()) {
        // Loading a single line takes another way than loading the waybill, and the two must give
        // the same record, marks included.
        const WaybillPositionItem first = loaded.positions.first();
        QVERIFY(waybills.loadPosition(quint32(first.id)) == first);
        QCOMPARE(waybills.loadPositionMarks(quint32(first.id)), first.marks);
    }
}

void TestDbWaybillsController::loadOfMissingRows()
{
    DbWaybillsController waybills;
    const WaybillItem missing = waybills.loadWaybill(42);
    // A missing row is told by the id -1 in an otherwise new record; nothing is shown to the user.
    QCOMPARE(missing.localId, -1);
    QVERIFY(missing.positions.isEmpty());

    const WaybillPositionItem line = waybills.loadPosition(42);
    QCOMPARE(line.id, -1);
    // The record of a missing line keeps the marks of a new record, a list with one empty text,
    // whereas loadPositionMarks gives a list with nothing in it. Code that counts marks has to
    // know the difference.
    QCOMPARE(line.marks, QStringList() << QString(""));
    QVERIFY(waybills.loadPositionMarks(42).isEmpty());
    // The answer must be a null string: a row whose address is merely empty is something else than
    // no row.
    QVERIFY(waybills.loadFormBUrl(42).isNull());
    QVERIFY(!waybills.isReplaced(42));
    QCOMPARE(m_dialogs->count(), 0);
}

void TestDbWaybillsController::idsFollowLargestIdAndLowerBound()
{
    DbWaybillsController waybills;
    // In an empty table, with no lower bound set, numbering begins at 1.
    QCOMPARE(waybills.insertWaybill(waybill("TTN-1", "1", 0)), 1);
    QVERIFY(exec("update docs set id = 5 where id = 1"));
    // The largest id is now 5 and the bound 1000, so the bound wins. nextId gives 1000 itself, and
    // the waybills stored after it get 1001 and 1002.
    QVERIFY(DbSettingsController().set(DbSettingsController::MAX_ID_WAYBILLS, 1000));
    QCOMPARE(waybills.nextId(), 1000u);
    QCOMPARE(waybills.insertWaybill(waybill("TTN-2", "2", 0)), 1001);
    QCOMPARE(waybills.insertWaybill(waybill("TTN-3", "3", 0)), 1002);
}

void TestDbWaybillsController::incomingCopyOnlyCompletesTheStoredRow()
{
    DbWaybillsController waybills;
    // Stored without its UTM addresses, so that the second copy has something to complete. The
    // name is set to see whether an empty one overwrites it.
    WaybillItem first = waybill("TTN-0000000001", "1");
    first.utmUrl = "";
    first.utmFormbUrl = "";
    first.consigneeName = "Старое имя";
    const int id = waybills.saveIncomingWaybill(first);
    QVERIFY(id > 0);

    // The copy has the same registration id but another number and five lines. Of all this just
    // the two addresses may reach the row; number, lines and name stay.
    WaybillItem again = waybill("TTN-0000000001", "другой номер", 5);
    again.consigneeName = "";
    QCOMPARE(waybills.saveIncomingWaybill(again), id);
    WaybillItem loaded = waybills.loadWaybill(id);
    QCOMPARE(loaded.utmUrl, again.utmUrl);
    QCOMPARE(loaded.utmFormbUrl, again.utmFormbUrl);
    QCOMPARE(loaded.consigneeName, QString("Старое имя"));
    QCOMPARE(loaded.number, QString("1"));
    QCOMPARE(loaded.positions.size(), 2);
    QCOMPARE(count("docs"), 1);

    // A copy sent again with its form B names the row's documents in the
    // UTM, one without a form B leaves them; a non-empty name replaces the
    // stored one.
    const QString name = QStringLiteral("Новое имя");
    // Saves one more copy with the given addresses and returns the id it got, followed by what the
    // row then holds, so that a single comparison covers all four.
    const auto copy = [&](const QString &url, const QString &formBUrl) {
        WaybillItem sentAgain = waybill("TTN-0000000001", "1");
        sentAgain.utmUrl = url;
        sentAgain.utmFormbUrl = formBUrl;
        sentAgain.consigneeName = name;
        const int stored = waybills.saveIncomingWaybill(sentAgain);
        const WaybillItem row = waybills.loadWaybill(id);
        return QStringList{QString::number(stored), row.utmUrl, row.utmFormbUrl, row.consigneeName};
    };
    const QString sent = QString::number(id);
    QCOMPARE(copy("http://elsewhere/1", "http://elsewhere/2"),
             (QStringList{sent, "http://elsewhere/1", "http://elsewhere/2", name}));
    // Without a form B neither address is taken over: the row keeps /1 and /2, and /3 is dropped.
    // The two always belong to the same sending.
    QCOMPARE(copy("http://elsewhere/3", ""),
             (QStringList{sent, "http://elsewhere/1", "http://elsewhere/2", name}));
    QCOMPARE(count("doc_positions"), 2);
}

void TestDbWaybillsController::incomingWaybillWithoutRegistrationIdIsNew()
{
    DbWaybillsController waybills;
    WaybillItem draft = waybill("", "ИСХ-1", 1);
    draft.utmUrl = "";
    const int draftId = waybills.insertWaybill(draft);
    QVERIFY(draftId > 0);
    // An empty registration id is found like any other value, so this look-up returns the draft.
    // The saving of an incoming waybill must therefore not look for an empty id.
    QCOMPARE(waybills.findByWbrId(QString("")), draftId);

    // A received waybill whose registration is not known yet must not be
    // taken for the draft: its UTM copy would be lost in the draft's row.
    const WaybillItem received = waybill("", "ВХ-7", 1);
    const int id = waybills.saveIncomingWaybill(received);
    QVERIFY(id > 0 && id != draftId);
    QCOMPARE(waybills.loadWaybill(draftId).utmUrl, QString(""));
    QCOMPARE(waybills.loadWaybill(id).number, QString("ВХ-7"));
}

void TestDbWaybillsController::replacedVersionsAreChained()
{
    DbWaybillsController waybills;
    QList<int> ids;
    QList<int> replacedIds;
    for (const char *wbrId : {"TTN-0000000001", "TTN-0000000002", "TTN-0000000003"}) {
        // The way the inbox synchronisation stores each version.
        WaybillItem version = waybill(wbrId, "ТН-1");
        // The local id has to be in the record before the search for the replaced version: the row
        // just stored has the same number, date and shipper and must not be found as its own
        // predecessor.
        version.localId = waybills.saveIncomingWaybill(version);
        QVERIFY(version.localId > 0);
        ids << version.localId;
        const int previous = waybills.findReplacedWaybill(version);
        replacedIds << previous;
        if (previous > 0) {
            QVERIFY(!waybills.isReplaced(previous));
            // The link is written into the older row and points to the newer one. From then on the
            // older row also gives the registration id of its successor.
            waybills.setNewDocId(previous, version.localId);
            QVERIFY(waybills.isReplaced(previous));
            QCOMPARE(waybills.loadWaybill(previous).wbrIdNew, QString(wbrId));
        }
    }
    // The first version replaces nothing, the second replaces the first, and the third replaces
    // the second. The third must not find the first one again, since that one already has a
    // successor.
    QCOMPARE(replacedIds, QList<int>() << -1 << ids.at(0) << ids.at(1));

    const WaybillItem first = waybills.loadWaybill(ids.at(0));
    QCOMPARE(first.newDocLocalId, ids.at(1));
    QCOMPARE(first.wbrIdNew, QString("TTN-0000000002"));
    QCOMPARE(waybills.loadWaybill(ids.at(1)).newDocLocalId, ids.at(2));
    // The newest version has no successor, which reads as 0 and not as -1.
    QCOMPARE(waybills.loadWaybill(ids.at(2)).newDocLocalId, 0);

    // Another number, date or shipper is another waybill.
    WaybillItem other = waybill("TTN-0000000004", "ТН-2");
    other.localId = waybills.saveIncomingWaybill(other);
    QCOMPARE(waybills.findReplacedWaybill(other), -1);
    // The shipper is not in the database at all. The search must then find nothing, rather than
    // leave the shipper out of the comparison.
    other.shipper = organisation("099999999999", "Неизвестный");
    QCOMPARE(waybills.findReplacedWaybill(other), -1);
}

void TestDbWaybillsController::failureInTheMiddleLeavesNothing_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("rowsBefore"); // raise on the insert after this many rows
    QTest::addColumn<QString>("raise");

    // SQLite treats the three differently. ABORT undoes the failed statement and leaves the
    // transaction open, FAIL keeps what the statement had done so far, and ROLLBACK ends the whole
    // transaction, so a later rollback finds none. After each of them nothing of the waybill may
    // stay.
    for (const char *raise : {"ABORT", "FAIL", "ROLLBACK"}) {
        QTest::addRow("fourth line, %s", raise) << "doc_positions" << 3 << raise;
        // With two marks to a line, the seventh is the first mark of the fourth line, so three
        // lines are complete and one is half written when the failure comes.
        QTest::addRow("seventh mark, %s", raise) << "doc_fmarks" << 6 << raise;
        QTest::addRow("new product, %s", raise) << "products" << 2 << raise;
        QTest::addRow("waybill row, %s", raise) << "docs" << 0 << raise;
        // The new supplier, after the shipper was renamed.
        QTest::addRow("organisation, %s", raise) << "persons" << 0 << raise;
    }
    // The organisation controller goes on after its address failed; the
    // waybill must not.
    QTest::addRow("supplier's address, ABORT") << "addresses" << 0 << "ABORT";
}

void TestDbWaybillsController::failureInTheMiddleLeavesNothing()
{
    QFETCH(QString, table);
    QFETCH(int, rowsBefore);
    QFETCH(QString, raise);

    // A waybill already stored, whose organisations the new one updates.
    DbWaybillsController waybills;
    const int storedId = waybills.insertWaybill(waybill("TTN-0000000001", "1", 1));
    QVERIFY(storedId > 0);
    // Taken after the first waybill is stored, so the trigger counts the rows of the second one
    // only.
    const int before = count(table);

    // For doc_positions the table has 1 row before and rowsBefore is 3, so the limit is 4: the
    // inserts that find 1, 2 and 3 rows pass, and the one that finds 4 is refused. A temporary
    // trigger belongs to the connection and is not written to the file.
    QVERIFY(exec(QString("create temp trigger inject before insert on main.%1 when (select "
                         "count(*) from main.%1) >= %2 begin select raise(%3, 'injected'); end")
                     .arg(table)
                     .arg(before + rowsBefore)
                     .arg(raise)));
    const QString rows = snapshot();

    WaybillItem record = waybill("TTN-0000000002", "2", 5);
    // The registration id is unchanged, so this updates the row that the first waybill uses. A
    // rename that outlived the failure would show in the snapshot.
    record.shipper.fullName = "Переименованный поставщик";
    record.supplier = organisation("030000000777", "Поставщик");
    record.supplier.address.description = "Новый адрес";
    QCOMPARE(waybills.insertWaybill(record), -1);
    QCOMPARE(snapshot(), rows);
    QVERIFY(m_dialogs->count() >= 1);
    QVERIFY(m_dialogs->last().text.contains("Ошибка базы данных"));
    // The earlier waybill must still be loaded with its line: the undoing may not reach beyond the
    // failed insert.
    QCOMPARE(waybills.loadWaybill(storedId).positions.size(), 1);

    // Once the fault is gone the same waybill is stored whole.
    QVERIFY(exec("drop trigger temp.inject"));
    // This also shows that no half-open transaction stayed behind, as that would hinder the new
    // insert.
    const int id = waybills.insertWaybill(record);
    QVERIFY(id > storedId);
    QCOMPARE(waybills.loadWaybill(id).positions.size(), 5);
    QCOMPARE(count("doc_fmarks",
                   QString("id_doc_position in (select id from doc_positions where "
                           "id_doc = %1)")
                       .arg(id)),
             10);
}

void TestDbWaybillsController::positionIsStoredWhole()
{
    DbWaybillsController waybills;
    const int id = waybills.insertWaybill(waybill("TTN-1", "1", 0));
    // The trigger looks at the mark's text, so a test can choose which insert fails by the mark it
    // passes.
    QVERIFY(exec("create temp trigger inject before insert on main.doc_fmarks when new.fmark = "
                 "'BAD' begin select raise(ABORT, 'injected'); end"));

    const QString rows = snapshot();
    // The line and its first mark have gone in when the second mark fails. Both must be taken
    // back, or a line would stay with a part of its marks.
    QCOMPARE(waybills.insertPosition(line(1, {"GOOD", "BAD"}), quint32(id)), -1);
    QCOMPARE(snapshot(), rows);

    // The empty text between the two marks is passed over and is not an error.
    const int lineId = waybills.insertPosition(line(2, {"GOOD", "", "ALSO GOOD"}), quint32(id));
    QVERIFY(lineId > 0);
    QCOMPARE(waybills.loadPositionMarks(quint32(lineId)),
             QStringList() << "GOOD"
                           << "ALSO GOOD");
    QVERIFY(waybills.insertMark("ЕЩЁ", quint32(lineId)) > 0);
    QCOMPARE(waybills.insertMark("BAD", quint32(lineId)), -1);
    // The two marks of the line and the one added by itself make three; the refused one has left
    // nothing.
    QCOMPARE(waybills.loadPositionMarks(quint32(lineId)).size(), 3);
}

void TestDbWaybillsController::saveRewritesHeaderAndLines()
{
    DbWaybillsController waybills;
    const int id = waybills.insertWaybill(draft("TTN-1", "1", 3));
    WaybillItem edited = waybills.loadWaybill(id);
    // The id is noted while the line is still in the record, as the rows left behind could not be
    // looked for without it.
    const int removedLine = edited.positions.at(2).id;

    edited.number = "1-испр";
    edited.type = WaybillItem::Return;
    edited.status = ServerSyncedItem::NotReadyToSend;
    edited.base = "Основание";
    edited.comment = "Комментарий";
    edited.xmlVersion = 2;
    edited.positions[0].quantity = 999;
    edited.positions[0].marks = QStringList() << "NEW-MARK";
    edited.positions[1].marks = QStringList(); // marks left alone
    // Removed after the first two lines were edited, so that their indexes were still right.
    // saveWaybill learns of the removal only from the line's absence.
    edited.positions.removeAt(2);
    // A line made here has no stored id yet, and that is how the save can tell a line to insert
    // from one to update.
    WaybillPositionItem added = line(7, {"ADDED-1"});
    added.product = product("0999999999999999999"); // a new product is stored
    edited.positions << added;

    QVERIFY(waybills.saveWaybill(edited));
    QCOMPARE(m_dialogs->count(), 0);

    const WaybillItem loaded = waybills.loadWaybill(id);
    QCOMPARE(loaded.number, QString("1-испр"));
    QCOMPARE(loaded.type, int(WaybillItem::Return));
    QCOMPARE(loaded.status, int(ServerSyncedItem::NotReadyToSend));
    QCOMPARE(loaded.base, QString("Основание"));
    QCOMPARE(loaded.comment, QString("Комментарий"));
    QCOMPARE(loaded.xmlVersion, qint8(2));
    QCOMPARE(loaded.positions.size(), 3);
    QCOMPARE(loaded.positions.at(0).quantity, 999u);
    QCOMPARE(loaded.positions.at(0).marks, QStringList() << "NEW-MARK");
    QCOMPARE(loaded.positions.at(1).marks,
             QStringList() << "22N2MARK-A"
                           << "22N2MARK-B");
    QCOMPARE(loaded.positions.at(2).identity, QString("7"));
    QCOMPARE(loaded.positions.at(2).product.egaisCode, QString("0999999999999999999"));
    QCOMPARE(loaded.positions.at(2).marks, QStringList() << "ADDED-1");
    // The removed line goes with its marks.
    QCOMPARE(count("doc_positions", QString("id = %1").arg(removedLine)), 0);
    QCOMPARE(count("doc_fmarks", QString("id_doc_position = %1").arg(removedLine)), 0);
    // One new mark on the first line, two untouched on the second and one on the added line make
    // four; the two of the removed line are gone.
    QCOMPARE(count("doc_fmarks"), 4);
    // Not touched by a save.
    QCOMPARE(loaded.wbrId, QString("TTN-1"));
    QCOMPARE(loaded.utmUrl, waybill("TTN-1", "1").utmUrl);
}

// A line whose marks are only an empty text, as a new line holds, keeps no
// mark: its stored marks are taken out and no empty one is written.
void TestDbWaybillsController::marksTakenOutOfALine()
{
    DbWaybillsController waybills;
    WaybillItem stored = draft("TTN-1", "1", 2);
    stored.localId = waybills.insertWaybill(stored);
    WaybillItem edited = waybills.loadWaybill(stored.localId);
    // A list with one empty text means "no marks" and clears the line, while a list with nothing
    // in it means "not loaded, leave them". Confusing the two would either lose marks or make them
    // impossible to remove.
    edited.positions[0].marks = QStringList{QString()};
    QVERIFY(waybills.saveWaybill(edited));
    const WaybillItem loaded = waybills.loadWaybill(stored.localId);
    QVERIFY(loaded.positions.at(0).marks.isEmpty());
    QCOMPARE(loaded.positions.at(1).marks, edited.positions.at(1).marks);
    // Of the four marks stored, the two of the second line are left, and there is no row for the
    // empty text.
    QCOMPARE(count("doc_fmarks"), 2);
}

void TestDbWaybillsController::saveKeepsTheDateFormAndTheOrganisations()
{
    DbWaybillsController waybills;
    WaybillItem first = draft("TTN-1", "ТН-1", 1);
    first.localId = waybills.insertWaybill(first);
    // The text as the insert wrote it. The save must write the same form, because the search for
    // an earlier version compares dates as texts and would otherwise miss a waybill that had been
    // edited.
    const QString storedDate = value("select doc_date from docs");

    WaybillItem edited = waybills.loadWaybill(first.localId);
    // Both organisations have registration ids not seen before, so the save has to store them
    // first and then put their new ids into the waybill row.
    edited.consignee = organisation("030000000123", "Новый получатель");
    edited.supplier = organisation("030000000456", "Новый поставщик");
    QVERIFY(waybills.saveWaybill(edited));
    QCOMPARE(value("select doc_date from docs"), storedDate);
    QCOMPARE(value("select ship_date from docs"), QString("2019-03-15"));

    const WaybillItem loaded = waybills.loadWaybill(first.localId);
    QCOMPARE(loaded.consignee.fullName, QString("Новый получатель"));
    QCOMPARE(loaded.supplier.fullName, QString("Новый поставщик"));
    QVERIFY(loaded.consignee.id > 0 && loaded.supplier.id > 0);

    // The next version still finds the saved one.
    WaybillItem second = waybill("TTN-2", "ТН-1", 1);
    second.localId = waybills.saveIncomingWaybill(second);
    QCOMPARE(waybills.findReplacedWaybill(second), first.localId);
}

void TestDbWaybillsController::saveWithoutLinesDeletesThemAll()
{
    DbWaybillsController waybills;
    const int id = waybills.insertWaybill(draft("TTN-1", "1", 3));
    const int other = waybills.insertWaybill(draft("TTN-2", "2", 2));
    WaybillItem edited = waybills.loadWaybill(id);
    // Unlike an empty list of marks, an empty list of lines is taken literally: the waybill has no
    // lines any more.
    edited.positions.clear();
    QVERIFY(waybills.saveWaybill(edited));
    QVERIFY(waybills.loadWaybill(id).positions.isEmpty());
    QCOMPARE(waybills.loadWaybill(other).positions.size(), 2);
    // These are the marks of the other waybill, two lines with two each, so the delete was limited
    // to the saved one.
    QCOMPARE(count("doc_fmarks"), 4);
}

void TestDbWaybillsController::failedSaveChangesNothing_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<bool>("reported");

    // The failure here comes from the record and not from the database, so no message is expected.
    // The empty trigger text tells the test to spoil the product instead.
    QTest::newRow("product not stored") << QString() << false;
    QTest::newRow("line update")
        << "before update on main.doc_positions when new.qty = 999 begin select raise(ABORT, "
           "'injected'); end"
        << true;
    QTest::newRow("new line, whole transaction")
        << "before insert on main.doc_positions begin select raise(ROLLBACK, 'injected'); end"
        << true;
    QTest::newRow("mark of a new line")
        << "before insert on main.doc_fmarks when new.fmark = 'ADDED-1' begin select "
           "raise(FAIL, 'injected'); end"
        << true;
    QTest::newRow("new organisation")
        << "before insert on main.persons begin select raise(ABORT, 'injected'); end" << true;
}

void TestDbWaybillsController::failedSaveChangesNothing()
{
    QFETCH(QString, trigger);
    QFETCH(bool, reported);

    DbWaybillsController waybills;
    const int id = waybills.insertWaybill(draft("TTN-1", "1", 3));
    WaybillItem edited = waybills.loadWaybill(id);
    edited.number = "изменён";
    edited.supplier = organisation("030000000456", "Новый поставщик");
    edited.positions[0].quantity = 999;
    edited.positions[0].marks = QStringList() << "NEW-MARK";
    // This leaves the first and the third stored line, and the added one follows them. Index 1
    // below is therefore the former third line.
    edited.positions.removeAt(1);
    edited.positions << line(7, {"ADDED-1"});
    if (trigger.isEmpty()) {
        // A line keeps the product row it names: a record that names none.
        edited.positions[1].product.id = -1;
        // With the id cleared and a code that no stored product has, the line names no product
        // row, and the save has to fail as a whole.
        edited.positions[1].product.egaisCode = "0888888888888888888";
    } else {
        QVERIFY(exec("create temp trigger inject " + trigger));
    }

    // Taken after the trigger is made and right before the save, so that a difference can come
    // from the save alone.
    const QString rows = snapshot();
    QVERIFY(!waybills.saveWaybill(edited));
    QCOMPARE(snapshot(), rows);
    // A database error must have been shown to the user, while the refused product must not have
    // been.
    QCOMPARE(m_dialogs->count() > 0, reported);
    QCOMPARE(waybills.loadWaybill(id).number, QString("1"));
}

void TestDbWaybillsController::saveLeavesWhatWentToTheUtm_data()
{
    // The rows come from a shared fixture, which supplies the columns utmState and saved that the
    // test fetches.
    addSaveByUtmStateRows();
}

void TestDbWaybillsController::saveLeavesWhatWentToTheUtm()
{
    QFETCH(int, utmState);
    QFETCH(bool, saved);
    DbWaybillsController waybills;
    WaybillItem stored = waybill("TTN-1", "1", 2);
    // The insert stores the record in any of these states; it is the save that refuses some of
    // them.
    stored.utmState = utmState;
    const int id = waybills.insertWaybill(stored);
    QVERIFY(id > 0);
    WaybillItem edited = waybills.loadWaybill(id);
    edited.number = "изменён";
    edited.positions[0].quantity = 999;
    edited.positions.removeAt(1);

    // The edit changes the header, a quantity and the number of lines, so a refusal that came
    // after a part of the writing would show.
    const QString rows = snapshot();
    QCOMPARE(waybills.saveWaybill(edited), saved);
    if (!saved)
        QCOMPARE(snapshot(), rows);
    QCOMPARE(waybills.loadWaybill(id).number, saved ? QString("изменён") : QString("1"));
    // Refused quietly: the caller tells the user.
    QCOMPARE(m_dialogs->count(), 0);
}

void TestDbWaybillsController::deleteTakesEverythingOfTheWaybill()
{
    DbWaybillsController waybills;
    const int kept = waybills.insertWaybill(waybill("TTN-1", "1", 2));
    const int id = waybills.insertWaybill(waybill("TTN-2", "2", 3));
    QList<int> actsOfDeleted;
    // One act for the waybill that stays and two for the one that is deleted, so the delete must
    // take several acts and still spare the other waybill's.
    for (int doc : {kept, id, id}) {
        const int act = addActWithTicket(doc);
        QVERIFY(act > 0);
        if (doc == id)
            actsOfDeleted << act;
    }
    // The same record is stored twice, first for one waybill and then for the other, with just the
    // owner's id changed in between.
    TicketItem ticket;
    ticket.egaisObjectLocalId = kept;
    ticket.conclusionDate = QDateTime(QDate(2019, 3, 20), QTime(12, 0));
    ticket.comments = "Принято";
    QVERIFY(DbWaybillTicketsController().insertTicket(ticket) > 0);
    ticket.egaisObjectLocalId = id;
    QVERIFY(DbWaybillTicketsController().insertTicket(ticket) > 0);

    QVERIFY(waybills.deleteWaybill(quint32(id)));
    QCOMPARE(m_dialogs->count(), 0);

    QCOMPARE(count("docs"), 1);
    QCOMPARE(count("doc_positions"), 2);
    // Two lines with two marks each are left from the waybill that stays; the deleted one had six.
    QCOMPARE(count("doc_fmarks"), 4);
    QCOMPARE(count("doc_tickets"), 1);
    QCOMPARE(count("acts"), 1);
    QCOMPARE(count("act_positions"), 1);
    QCOMPARE(count("act_fmarks"), 1);
    QCOMPARE(count("act_tickets"), 1);
    QCOMPARE(count("docs", QString("id = %1").arg(kept)), 1);
    QCOMPARE(count("acts", QString("id_doc = %1").arg(kept)), 1);
    // The act rows are gone, so a ticket left behind could be found only by the old act id.
    for (int act : actsOfDeleted)
        QCOMPARE(count("act_tickets", QString("id_act = %1").arg(act)), 0);
    // Organisations and products are shared and stay.
    QCOMPARE(count("products"), 3);
}

void TestDbWaybillsController::reusedIdInheritsNothing()
{
    DbWaybillsController waybills;
    WaybillItem older = waybill("TTN-1", "1", 1);
    older.localId = waybills.saveIncomingWaybill(older);
    WaybillItem newer = waybill("TTN-2", "1", 3);
    newer.localId = waybills.saveIncomingWaybill(newer);
    // Links the older version to the newer one, so that deleting the newer has a link to undo.
    waybills.setNewDocId(waybills.findReplacedWaybill(newer), newer.localId);
    TicketItem ticket;
    ticket.egaisObjectLocalId = newer.localId;
    ticket.conclusionDate = QDateTime::currentDateTime();
    QVERIFY(DbWaybillTicketsController().insertTicket(ticket) > 0);

    // The ids continue from the largest one in use, so deleting the last waybill frees its number.
    // Whatever still referred to it would then belong to the next waybill stored.
    QVERIFY(waybills.deleteWaybill(quint32(newer.localId)));
    // The replacement is gone: the older version is current again.
    QCOMPARE(waybills.loadWaybill(older.localId).newDocLocalId, 0);
    QVERIFY(!waybills.isReplaced(older.localId));

    const int reused = waybills.insertWaybill(waybill("TTN-3", "другой", 1));
    // Without the same id the checks below would prove nothing, so this is made sure of first.
    QCOMPARE(reused, newer.localId);
    const WaybillItem loaded = waybills.loadWaybill(reused);
    QCOMPARE(loaded.positions.size(), 1);
    QCOMPARE(loaded.positions.first().marks.size(), 2);
    QList<TicketItem> tickets;
    // No ticket found is reported as false. The ticket of the deleted waybill must not turn up
    // under the new one.
    QVERIFY(!DbWaybillTicketsController().loadTicketUrls(tickets, reused));
    // If the older row still held the old number, it would now name the unrelated new waybill as
    // its successor.
    QCOMPARE(waybills.loadWaybill(older.localId).wbrIdNew, QString(""));
}

void TestDbWaybillsController::failedDeleteChangesNothing()
{
    DbWaybillsController waybills;
    const int id = waybills.insertWaybill(waybill("TTN-1", "1", 2));
    // Its act goes first: the failure after it must bring the act back too.
    QVERIFY(addActWithTicket(id) > 0);
    // The trigger lets the dependent rows be deleted and stops at the waybill row itself, so there
    // is much to bring back.
    QVERIFY(exec("create temp trigger inject before delete on main.docs begin select raise(ABORT, "
                 "'injected'); end"));
    const QString rows = snapshot();
    QVERIFY(!waybills.deleteWaybill(quint32(id)));
    QCOMPARE(snapshot(), rows);
    // One failed delete gives one message, and the controller keeps the same text for its caller.
    QCOMPARE(m_dialogs->count(), 1);
    QVERIFY(m_dialogs->last().text.contains("injected"));
    QVERIFY(waybills.lastError().message.contains("injected"));
}

void TestDbWaybillsController::verdictFindsItsWaybill_data()
{
    QTest::addColumn<QString>("localGuid");
    // The ids are not known when the rows are made, so -1 and -2 stand for the draft and the other
    // waybill; the test puts the real ids in their place.
    QTest::addColumn<int>("localId"); // 0: none given
    QTest::addColumn<QString>("expectedRow"); // "received", "draft", "other" or ""

    // The registration id is what follows the underscore in the key.
    QTest::newRow("by registration id") << "1234567890_TTN-0000000001" << 0 << "received";
    QTest::newRow("key wins over local id")
        << "1234567890_TTN-0000000001" << -1 << "received"; // -1: the draft's id
    QTest::newRow("unknown key, local id") << "1234567890_TTN-9" << -2 << "other";
    QTest::newRow("empty key, local id") << "" << -2 << "other";
    // After the underscore there is nothing. The empty id would match the draft, which has none
    // yet, so it must not be looked up; the local id decides.
    QTest::newRow("key without registration id, local id") << "12345_" << -2 << "other";
    QTest::newRow("empty key, no local id") << "" << 0 << "";
    QTest::newRow("unknown key, no local id") << "12345_TTN-9" << 0 << "";
}

void TestDbWaybillsController::verdictFindsItsWaybill()
{
    QFETCH(QString, localGuid);
    QFETCH(int, localId);
    QFETCH(QString, expectedRow);

    DbWaybillsController waybills;
    QMap<QString, int> ids;
    ids["received"] = waybills.insertWaybill(waybill("TTN-0000000001", "1", 0));
    // Present in every row as the trap for empty keys: its registration id is empty too.
    ids["draft"] = waybills.insertWaybill(waybill("", "2", 0)); // no registration id yet
    ids["other"] = waybills.insertWaybill(waybill("TTN-0000000003", "3", 0));

    DocsStompResponse response;
    response.setLocalGuid(localGuid);
    response.setLocalId(quint32(localId == -1 ? ids["draft"] : localId == -2 ? ids["other"] : 0));
    response.setStatus(ServerSyncedItem::ProcessedOnServer);
    response.setId(555);
    response.setObjVersion(12);

    // False means that no waybill was found for the verdict.
    QCOMPARE(waybills.setSrvState(response), !expectedRow.isEmpty());
    // All three rows are read and not just the expected one, so a verdict written to a wrong
    // waybill, or to several, is noticed. Untouched rows have state 0 and no server id.
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        const bool written = it.key() == expectedRow;
        QCOMPARE(value(QString("select srv_state || '/' || ifnull(srv_id, 'NULL') || '/' || "
                               "srv_obj_ver from docs where id = %1")
                           .arg(it.value())),
                 written ? QString("1/555/12") : QString("0/NULL/0"));
    }
}

void TestDbWaybillsController::nextWaybillToUpload_data()
{
    QTest::addColumn<int>("state");
    // The age of the state in seconds. For state 3 the limit lies between 2300 and 2500, for state
    // 4 between 60 and 3600; after it the waybill is offered again. State 0 needs no waiting, and
    // states 1 and 100 are not offered at any age.
    QTest::addColumn<int>("ageSecs");
    QTest::addColumn<bool>("offered");

    QTest::newRow("waiting") << 0 << 0 << true;
    QTest::newRow("received, recently") << 3 << 2300 << false;
    QTest::newRow("received, long ago") << 3 << 2500 << true;
    QTest::newRow("sent, recently") << 4 << 60 << false;
    QTest::newRow("sent, long ago") << 4 << 3600 << true;
    QTest::newRow("processed") << 1 << 99999 << false;
    QTest::newRow("draft") << 100 << 99999 << false;
}

void TestDbWaybillsController::nextWaybillToUpload()
{
    QFETCH(int, state);
    QFETCH(int, ageSecs);
    QFETCH(bool, offered);

    DbWaybillsController waybills;
    // Another client's waiting waybill is never taken.
    Settings::setClientId(ClientId + 1);
    QVERIFY(waybills.insertWaybill(waybill("TTN-0", "0", 1)) > 0);
    Settings::setClientId(ClientId);

    WaybillItem record = waybill("TTN-1", "1", 2);
    record.status = state;
    const int id = waybills.insertWaybill(record);
    // The server state's time is held in local time, hence 'localtime'. The time of the UTM state,
    // used for the expired copies, is in UTC.
    QVERIFY(exec(QString("update docs set srv_state_date = datetime('now', 'localtime', '-%1 "
                         "seconds') where id = %2")
                     .arg(ageSecs)
                     .arg(id)));

    WaybillItem picked;
    // Filled beforehand to see that the pick writes into the given record and leaves alone the
    // fields that it does not select.
    picked.comment = "kept";
    QCOMPARE(waybills.loadWaybillToSend(picked), offered);
    if (!offered) {
        QCOMPARE(picked.localId, -1);
        // Nothing more to test for a state that is not offered; the order of two waybills is
        // looked at only for the others.
        return;
    }
    QCOMPARE(picked.localId, id);
    QCOMPARE(picked.wbrId, QString("TTN-1"));
    QCOMPARE(picked.positions.size(), 2);
    QCOMPARE(picked.positions.at(1).marks.size(), 2);
    QCOMPARE(picked.shipper.clientRegId, record.shipper.clientRegId);
    QCOMPARE(picked.comment, QString("kept")); // not selected

    // A waybill without a successor goes before a replaced one.
    const int newer = waybills.insertWaybill(waybill("TTN-2", "1", 0));
    waybills.setNewDocId(id, newer);
    QVERIFY(waybills.loadWaybillToSend(picked));
    // The replaced waybill has the smaller id and was offered before, so the order by successor
    // comes ahead of the order by id.
    QCOMPARE(picked.localId, newer);
    // With the newer one done, the replaced one is offered again. The earlier picks have not
    // marked it as sent: picking changes nothing in the row.
    QVERIFY(waybills.setSrvStateById(quint32(newer), ServerSyncedItem::ProcessedOnServer));
    QVERIFY(waybills.loadWaybillToSend(picked));
    QCOMPARE(picked.localId, id);
    QCOMPARE(picked.wbrIdNew, QString("TTN-2"));
    QCOMPARE(picked.newDocLocalId, newer);
}

void TestDbWaybillsController::nextWaybillForTheUtm()
{
    DbWaybillsController waybills;
    WaybillItem sent = waybill("TTN-1", "1", 1);
    // Neither this waybill, already sent, nor the other client's may be picked, so the first
    // attempt must find nothing.
    sent.utmState = UtmStoredItem::SentToUtm;
    waybills.insertWaybill(sent);
    Settings::setClientId(ClientId + 1);
    waybills.insertWaybill(waybill("TTN-2", "2", 1));
    Settings::setClientId(ClientId);

    WaybillItem deferred;
    QVERIFY(!waybills.loadDeferredWaybill(deferred));
    WaybillItem waiting = waybill("TTN-3", "3", 2);
    waiting.guid = "guid-3";
    waiting.comment = "Комментарий";
    const int id = waybills.insertWaybill(waiting);
    // Received from the server: its id and version there.
    QVERIFY(DbSql::exec(
        QStringLiteral("update docs set srv_id = 4242, srv_obj_ver = 7 where id = %1").arg(id)));
    // Also waiting, but with a larger id. The pick must still give the one stored first.
    QVERIFY(waybills.insertWaybill(waybill("TTN-4", "4", 1)) > id);

    QVERIFY(waybills.loadDeferredWaybill(deferred));
    QCOMPARE(deferred.localId, id);
    QCOMPARE(deferred.guid, QString("guid-3"));
    QCOMPARE(deferred.comment, QString("Комментарий"));
    // The server's id and version, for the state report after the send.
    QCOMPARE(deferred.id, qint64(4242));
    QCOMPARE(deferred.objVersion, qint64(7));
    QCOMPARE(deferred.positions.size(), 2);
    // The record was stored with this address, so an empty one shows that the pick leaves it out.
    // Code that needs it has to load it separately.
    QVERIFY(deferred.utmFormbUrl.isEmpty()); // not selected
}

void TestDbWaybillsController::outgoingAndReturnWaybills()
{
    // The setting outlives the database, so it is emptied again at the end. The number is that of
    // the consignee in waybill(), so this organisation is the one that received the goods.
    Settings::setFsrarId("030000194005");
    DbWaybillsController waybills;
    const int receivedId = waybills.insertWaybill(waybill("TTN-1", "1", 3));
    const WaybillItem received = waybills.loadWaybill(receivedId);

    // Without a source: an empty outgoing draft shipped by this organisation.
    const int outgoingId = waybills.createWaybill();
    QVERIFY(outgoingId > receivedId);
    const WaybillItem outgoing = waybills.loadWaybill(outgoingId);
    QCOMPARE(outgoing.type, int(WaybillItem::Outgoing));
    QCOMPARE(outgoing.status, int(ServerSyncedItem::Draft));
    QCOMPARE(outgoing.utmState, int(UtmStoredItem::UtmDraft));
    QCOMPARE(outgoing.shipper.clientRegId, QString("030000194005"));
    QCOMPARE(outgoing.date.date(), QDate::currentDate());
    QVERIFY(outgoing.positions.isEmpty());

    // Nothing in stock: a return without lines.
    WaybillItem returned = waybills.loadWaybill(waybills.createWaybill(&received));
    QCOMPARE(returned.type, int(WaybillItem::Return));
    QVERIFY(returned.positions.isEmpty());

    // Two lines in stock, one with less than the waybill holds.
    const int product1 = received.positions.at(0).product.id;
    const int product3 = received.positions.at(2).product.id;
    QVERIFY(exec(QString("insert into store (id, id_product, form_a_reg_id, form_b_reg_id, qty) "
                         "values (1, %1, 'STOCK-FA-1', 'FB-1', 5), (2, %2, 'STOCK-FA-3', "
                         "'FB-3', 5000)")
                     .arg(product1)
                     .arg(product3)));
    returned = waybills.loadWaybill(waybills.createWaybill(&received));
    // The goods go back, so the former shipper becomes the consignee.
    QCOMPARE(returned.consignee.clientRegId, received.shipper.clientRegId);
    QCOMPARE(returned.xmlVersion, received.xmlVersion);
    QCOMPARE(returned.positions.size(), 2);
    QCOMPARE(returned.positions.at(0).quantity, 5u);
    // The form A comes from the stock row, not from the received line, which had FA-1.
    QCOMPARE(returned.positions.at(0).currFormARegId, QString("STOCK-FA-1"));
    QCOMPARE(returned.positions.at(1).quantity, 30u);
    QCOMPARE(returned.positions.at(1).currFormARegId, QString("STOCK-FA-3"));
    // The stock's marks of the batch are not known: no mark that may be a
    // sold bottle's goes back.
    QVERIFY(returned.positions.at(1).marks.isEmpty());
    // Known, only those the stock still holds.
    QVERIFY(DbStoreController().replaceMarks(2, {"22N3MARK-B", "22N9MARK-X"}));
    returned = waybills.loadWaybill(waybills.createWaybill(&received));
    QCOMPARE(returned.positions.at(1).marks, QStringList{"22N3MARK-B"});
    // The marks were given for stock row 2 only; those of row 1 are still unknown, and its line
    // stays without any.
    QVERIFY(returned.positions.at(0).marks.isEmpty());

    // Form-A ids of lines taken from stock by their form-B id.
    QVERIFY(exec("update doc_positions set form_a_reg_id = ''"));
    QVERIFY(waybills.fillFormARegIds());
    // The inner select fixes the order of the lines for the joined text. The second line has no
    // stock for its form B and stays empty, hence the two commas side by side.
    QCOMPARE(value(QString("select group_concat(form_a_reg_id, ',') from (select form_a_reg_id "
                           "from doc_positions where id_doc = %1 order by id)")
                       .arg(receivedId)),
             QString("STOCK-FA-1,,STOCK-FA-3"));
    Settings::setFsrarId(QString());
}

void TestDbWaybillsController::textsHoldingQuotes_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("single quote") << "TTN-'1";
    // Put into the SQL text as it is, this would end the string and run a second statement. The
    // count of waybills in the test shows that it stays a plain text.
    QTest::newRow("statement") << "x'; delete from docs; --";
    // The %1 and %2 would be replaced if the text passed through QString::arg together with other
    // values.
    QTest::newRow("percent marks") << "%1 %2 'quoted'";
}

void TestDbWaybillsController::textsHoldingQuotes()
{
    QFETCH(QString, text);
    DbWaybillsController waybills;
    // The text serves as the registration id, and below as the guid and the addresses too, so each
    // look-up and setter has to cope with it.
    WaybillItem record = waybill(text, "1", 1);
    record.guid = text;
    record.utmUrl = "";
    const int id = waybills.saveIncomingWaybill(record);
    QVERIFY(id > 0);
    QCOMPARE(waybills.findByWbrId(text), id);
    QCOMPARE(waybills.findByGuid(text), id);
    QVERIFY(waybills.setFormBUrl(quint32(id), text));
    QCOMPARE(waybills.loadFormBUrl(quint32(id)), text);
    QVERIFY(waybills.setUtmUrl(quint32(id), text));

    // The same document again is found, not stored twice.
    QCOMPARE(waybills.saveIncomingWaybill(record), id);
    QCOMPARE(count("docs"), 1);

    DocsStompResponse response;
    // The key carries the text after its underscore, so the look-up by registration id meets the
    // quotes here as well.
    response.setLocalGuid("1234567890_" + text);
    response.setStatus(ServerSyncedItem::ProcessedOnServer);
    QVERIFY(waybills.setSrvState(response));
    QCOMPARE(waybills.loadWaybill(id).status, int(ServerSyncedItem::ProcessedOnServer));
    QCOMPARE(m_dialogs->count(), 0);
}

void TestDbWaybillsController::fieldSetters()
{
    DbWaybillsController waybills;
    // Stored without a registration id, which the first setter then supplies.
    const quint32 id = quint32(waybills.insertWaybill(waybill("", "1", 0)));
    QVERIFY(waybills.setWbrId(id, "TTN-NEW"));
    QVERIFY(waybills.setGuid(id, "guid-1"));
    QVERIFY(waybills.setXmlVersion(id, 3));
    QVERIFY(waybills.setConsigneeName(id, "Имя"));
    QVERIFY(waybills.setUtmState(id, UtmStoredItem::ProcessedInUtm));
    QVERIFY(waybills.clearFormBUrl(id));
    WaybillItem loaded = waybills.loadWaybill(int(id));
    QCOMPARE(loaded.wbrId, QString("TTN-NEW"));
    QCOMPARE(loaded.guid, QString("guid-1"));
    QCOMPARE(loaded.xmlVersion, qint8(3));
    QCOMPARE(loaded.consigneeName, QString("Имя"));
    QCOMPARE(loaded.utmState, int(UtmStoredItem::ProcessedInUtm));
    // Clearing gives an empty address, while the row itself and its other fields stay.
    QCOMPARE(loaded.utmFormbUrl, QString(""));
    // Stamped by the database in UTC, read as local time.
    QVERIFY(loaded.utmStateDate.isValid());
    QVERIFY(qAbs(loaded.utmStateDate.secsTo(QDateTime::currentDateTime())) < 60);
    QCOMPARE(waybills.findByWbrId(QString("TTN-NEW")), int(id));
    QCOMPARE(waybills.findByGuid(QString("guid-1")), int(id));
    // A guid that no row has gives -1, as a missing waybill does elsewhere.
    QCOMPARE(waybills.findByGuid(QString("guid-2")), -1);

    DocsStompResponse response;
    response.setLocalId(id);
    // This registration id belongs to no stored waybill. The setter must go by the local id alone
    // and still find the row.
    response.setLocalGuid("1234567890_TTN-OTHER");
    response.setStatus(ServerSyncedItem::ReceivedFromServer);
    response.setId(8);
    QVERIFY(waybills.setSrvStateByLocalId(response));
    loaded = waybills.loadWaybill(int(id));
    QCOMPARE(loaded.status, int(ServerSyncedItem::ReceivedFromServer));
    QCOMPARE(loaded.id, qint64(8));
    QCOMPARE(waybills.findBySrvId(8), qint64(id));
    QCOMPARE(m_dialogs->count(), 0);

    // A failed setter is reported.
    QVERIFY(exec("create temp trigger inject before update on main.docs begin select "
                 "raise(ABORT, 'injected'); end"));
    QVERIFY(!waybills.setGuid(id, "guid-2"));
    QCOMPARE(m_dialogs->count(), 1);
    // This setter reports its failure to the caller only by returning false; the number of
    // messages stays at one.
    QVERIFY(!waybills.setFormBUrl(id, "x")); // silent
    QCOMPARE(m_dialogs->count(), 1);
}

void TestDbWaybillsController::expiredUtmCopies()
{
    // The limit is 30 days, and the rows below are set to 31 and 29 days, one on each side of it.
    Settings::setCleanAge(30);
    DbWaybillsController waybills;
    const int old = waybills.insertWaybill(waybill("TTN-1", "1", 0));
    const int fresh = waybills.insertWaybill(waybill("TTN-2", "2", 0));
    const int noUrl = waybills.insertWaybill(waybill("TTN-3", "3", 0));
    Settings::setClientId(ClientId + 1);
    const int otherClient = waybills.insertWaybill(waybill("TTN-4", "4", 0));
    Settings::setClientId(ClientId);
    // As old as the expired one but with no address left, so there is nothing in the UTM to clean
    // up and it must not be listed.
    QVERIFY(waybills.clearUtmUrl(quint32(noUrl)));
    // Written in UTC, which is what datetime('now') gives without 'localtime' and how the database
    // stamps this column itself.
    QVERIFY(exec(QString("update docs set utm_state_date = datetime('now', '-31 days') where id "
                         "in (%1, %2, %3)")
                     .arg(old)
                     .arg(noUrl)
                     .arg(otherClient)));
    QVERIFY(exec(QString("update docs set utm_state_date = datetime('now', '-29 days') where id "
                         "= %1")
                     .arg(fresh)));

    QList<WaybillItem> expired;
    // With one record already in the list, a function that cleared it first would leave one and
    // not two.
    expired << WaybillItem(); // appended to
    QVERIFY(waybills.loadExpiredUtmUrls(expired));
    QCOMPARE(expired.size(), 2);
    // Index 1 is the first record appended. Both addresses are needed with it, so that the two
    // documents can be removed from the UTM.
    QCOMPARE(expired.at(1).localId, old);
    QCOMPARE(expired.at(1).utmUrl, waybill("TTN-1", "1").utmUrl);
    QCOMPARE(expired.at(1).utmFormbUrl, waybill("TTN-1", "1").utmFormbUrl);
}

// No display is needed, as this main makes a QCoreApplication only. The moc output is included
// last because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestDbWaybillsController)
#include "tst_dbwaybillscontroller.moc"
