// The query plans of the statements that the table controllers run: every
// look-up finds its rows through an index, so that its time does not grow with
// the tables that only grow with use. Each row of the table runs a controller
// operation on a seeded database, takes the statements it really ran, and has
// SQLite explain each of them.

#include "db/dbactscontroller.h"
#include "db/dbactticketscontroller.h"
#include "db/dbbillscontroller.h"
#include "db/dbconnector.h"
#include "db/dblistquery.h"
#include "db/dbpersonscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/dbwaybillticketscontroller.h"
#include "db/editpersonsmodel.h"
#include "db/editproductsmodel.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbstatementlog.h"
#include "fixtures/dbtestdatabase.h"
#include "records/docsstompresponse.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QtTest>

#include <functional>

namespace {

// The tables that grow as long as the shop works: no look-up may read them
// whole.
const QStringList GrowingTables{"docs",    "doc_positions",  "doc_fmarks", "doc_tickets",
                                "acts",    "act_positions",  "act_fmarks", "act_tickets",
                                "bills",   "bill_positions", "persons",    "addresses",
                                "products"};

// These constants are used both to seed the rows and to build the keys that look them up again, so
// that the operations meet rows that exist.
const QString WbrId = "TEST-TTN-0000000001";
const QString ActGuid = "6a0b8b3e-2c55-4f8e-a6b1-1f0c5d9e7a10";
const QString SoldMark = "22N00001ABCDEFGHIJKLMNOP";
const QDateTime Concluded(QDate(2024, 3, 6), QTime(9, 15, 0));
const QDateTime Sold(QDate(2024, 5, 1), QTime(12, 34, 56));
const quint64 Register = 5000001;
const quint32 BillNumber = 42;

// The rows that the operations of the table work on.
struct Seed
{
    // The fields start at -1, and init() requires each of them to be positive, so a failed insert
    // is noticed before an operation runs with it.
    int waybill = -1; // processed by the server, with an act and a ticket
    int waybillToSend = -1; // waiting for the server and the UTM
    // The line with the smallest id of the first waybill; it has two marks.
    int waybillLine = -1;
    int act = -1;
    int actLine = -1;
    int docTicket = -1;
    int actTicket = -1;
};

using Operation = std::function<void(const Seed &)>;

// The address ends with the last two digits of the registration id: 020000265227 gives "д. 27" and
// 030000194005 gives "д. 05". Organisations with different endings therefore need different
// address rows, and saving a new one has to search the addresses.
PersonItem organisation(const QString &clientRegId, const QString &name)
{
    PersonItem item;
    item.clientRegId = clientRegId;
    item.inn = "7841051711";
    item.kpp = "771543001";
    item.fullName = name;
    item.shortName = name;
    item.address.countryCode = "643";
    item.address.regionCode = "77";
    item.address.description = "Россия, Москва г, Дербеневская наб, д. " + clientRegId.right(2);
    return item;
}

// The number fills the last two digits of the alcohol code, so product(1) has 0150320000003476101.
// Calling it again with the same number yields the same code and thus the product already stored.
// No EAN is set, which the queries for beer without EAN rely on.
ProductItem product(int n)
{
    ProductItem item;
    item.name = "Водка \"Пять озёр\"";
    item.capacity = 700;
    item.egaisCode = QString("01503200000034761%1").arg(n, 2, 10, QChar('0'));
    item.productCode = "500";
    item.producer = organisation("010000000001", "Омсквинпром");
    return item;
}

// The waybill has two lines with two marks each. The look-ups for lines and marks then work on
// more than one row, and the edited waybill can lose a line and still have one.
WaybillItem waybill(const QString &wbrId, int status)
{
    WaybillItem item;
    item.wbrId = wbrId;
    item.identity = "id-" + wbrId;
    // The number comes from the last four characters of the registration id: TEST-TTN-0000000001
    // gives "ТН-0001". The look-up for an earlier version of a waybill depends on this.
    item.number = "ТН-" + wbrId.right(4);
    item.date = QDateTime(QDate(2024, 3, 5), QTime(0, 0));
    item.shipDate = item.date;
    item.shipper = organisation("020000265227", "Поставщик");
    item.consignee = organisation("030000194005", "Магазин");
    item.status = status;
    // Not sent to begin with. init() moves the first waybill on afterwards, so that the second is
    // the one still waiting.
    item.utmState = UtmStoredItem::NotSent;
    for (int n = 1; n <= 2; ++n) {
        WaybillPositionItem line;
        line.identity = QString::number(n);
        line.quantity = quint32(n * 10);
        line.price = 35050;
        line.currFormBRegId = QString("FB-%1").arg(n);
        line.product = product(n);
        line.marks = QStringList{QString("22N%1MARK-A").arg(n), QString("22N%1MARK-B").arg(n)};
        item.positions << line;
    }
    return item;
}

// The act confirms the first line of the waybill: the same product, the same form B id and one of
// its two marks.
ActItem act(int docLocalId)
{
    ActItem item;
    item.type = ActItem::Confirmation;
    item.docLocalId = docLocalId;
    item.guid = ActGuid;
    item.actNumber = "17";
    item.actDate = QDate(2024, 3, 6);
    item.utmState = UtmStoredItem::NotSent;
    ActPositionItem line;
    line.product = product(1);
    line.identity = "1";
    line.currFormBRegId = "FB-1";
    line.quantity = 10;
    line.marks = QStringList{"22N1MARK-A"};
    item.positions << line;
    return item;
}

// Serves waybills and acts alike. The id is that of the waybill or the act, depending on which
// controller stores the ticket.
TicketItem ticket(int objectId)
{
    TicketItem item;
    item.egaisObjectLocalId = objectId;
    item.docId = "doc-guid-1";
    item.transportId = "transport-guid-1";
    item.conclusion = TicketItem::Accepted;
    // The time of the conclusion is the last part of the key in a verdict on a ticket, so it must
    // be the same constant there and here.
    item.conclusionDate = Concluded;
    item.comments = "Принято";
    item.utmUrl = "http://localhost:8080/opt/out/Ticket/1";
    return item;
}

// The one cheque of the database. Its position holds SoldMark, which the look-up for a sold bottle
// asks for.
BillItem bill()
{
    BillItem item;
    item.idClient = 1;
    item.crNumber = Register;
    item.shiftNumber = 7;
    item.billNumber = BillNumber;
    item.crDate = Sold;
    BillPositionItem line;
    line.pos = 1;
    line.operation = BillPositionItem::Sale;
    line.pdf = SoldMark;
    line.productName = "Водка";
    line.quantity = 1000;
    line.price = 45000;
    item.positions << line;
    return item;
}

// The server names a record by a prefix, an underscore and a key that differs by kind: the
// registration id for a waybill, the GUID for an act, either of them with a time for a ticket, and
// register, number and time for a cheque.
DocsStompResponse verdict(const QString &key)
{
    DocsStompResponse response;
    response.setLocalGuid("12345_" + key);
    response.setStatus(ServerSyncedItem::ProcessedOnServer);
    return response;
}

// Times stand in the verdict keys as milliseconds since the epoch.
QString millis(const QDateTime &time)
{
    return QString::number(time.toMSecsSinceEpoch());
}

// The table each name of a statement stands for: its tables by name and by
// alias.
QHash<QString, QString> tablesOf(const QString &sql)
{
    // The first group is the table and the second an optional alias: "from docs as d" and "from
    // docs d" both give docs and d. SQLite's plan names a table by its alias where it has one, so
    // the alias has to lead back to the table.
    static const QRegularExpression source(
        "\\b(?:from|join|update|into)\\s+(\\w+)(?:\\s+(?:as\\s+)?(\\w+))?",
        QRegularExpression::CaseInsensitiveOption);
    // These words may follow a table directly and would otherwise be taken for its alias, as in
    // "update docs set", where the second group captures "set".
    static const QStringList keywords{"where", "set",   "inner", "left",  "cross", "join",
                                      "on",    "order", "group", "limit", "values"};
    QHash<QString, QString> tables;
    auto matches = source.globalMatch(sql);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString table = match.captured(1);
        // The table is also entered under its own name, so a caller can look up whatever the plan
        // shows without knowing whether there was an alias.
        tables.insert(table, table);
        const QString alias = match.captured(2);
        if (!alias.isEmpty() && !keywords.contains(alias.toLower()))
            tables.insert(alias, table);
    }
    return tables;
}

// The statements of the forms that a plan can be asked of.
bool isQuery(const QString &sql)
{
    // A script of the resources may open with comment lines.
    static const QRegularExpression query(
        "^(\\s*--[^\\n]*\\n)*\\s*(select|insert|update|delete|with)\\b",
        QRegularExpression::CaseInsensitiveOption);
    // Statements of other kinds, such as the begin and commit of a transaction, have no rows to
    // find and are passed over by the caller.
    return query.match(sql).hasMatch();
}

// A list query of the windows, run as their models run it.
Operation listQuery(const QString &script, const QString &parameter,
                    const std::function<int(const Seed &)> &value)
{
    // Captured by copy: the operation is kept in the test table and runs long after the arguments
    // of listQuery() are gone.
    return [=](const Seed &seed) {
        QSqlQuery query;
        QVERIFY(DbListQuery::run(":/sql/sql/" + script, {{parameter, value(seed)}}, query));
        QVERIFY(query.isActive());
        // Steps to the first row and requires that there is one, so a list that lost its rows
        // through a wrong parameter does not pass unnoticed.
        QVERIFY(query.next());
    };
}

// The controllers share no type here, only the names of these two methods, so a template covers
// waybills, acts, both kinds of tickets and cheques.
template<class Controller>
Operation serverLookups()
{
    return [](const Seed &) {
        Controller controller;
        // It does not matter whether a row with this server id exists: the plan is chosen for the
        // statement, not for the outcome.
        controller.findBySrvId(77);
        controller.loadLastSynced(nullptr, nullptr);
    };
}

} // namespace

// Qt Test keeps the columns of a test table as meta types, so without this neither
// addColumn<Operation>() nor QFETCH would compile. It has to stand outside the unnamed namespace
// and before its first use.
Q_DECLARE_METATYPE(Operation)

class TestDbQueryPlans : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lookupsFindTheirRowsThroughIndexes_data();
    void lookupsFindTheirRowsThroughIndexes();
    void waybillListComesInItsOrder();

private:
    QScopedPointer<DbTestDatabase> m_db;
    QScopedPointer<AutoAnswerDialogs> m_dialogs;
    // Filled anew by init() for each row of the table, because some operations change or delete
    // the seeded rows.
    Seed m_seed;
};

void TestDbQueryPlans::init()
{
    // The dialogs come before the database and go after it in cleanup(), so an error raised while
    // the database opens or closes is answered too and does not block the test.
    m_dialogs.reset(new AutoAnswerDialogs);
    m_db.reset(new DbTestDatabase(1));
    QVERIFY(m_db->isValid());

    // Collected in a local variable and copied to the member at the end, once the checks have
    // passed.
    Seed seed;
    DbWaybillsController waybills;
    seed.waybill = waybills.insertWaybill(waybill(WbrId, ServerSyncedItem::ProcessedOnServer));
    seed.waybillToSend
        = waybills.insertWaybill(waybill("TEST-TTN-0000000002", ServerSyncedItem::ReadyToSend));
    // Takes the first waybill out of the state in which it waits for the UTM, so the one found to
    // be sent there is the second.
    QVERIFY(waybills.setUtmState(quint32(seed.waybill), UtmStoredItem::ProcessedInUtm));
    // insertWaybill() returns only the id of the waybill. The line's id is read back from the
    // table, the smallest being that of the first line.
    seed.waybillLine
        = DbSql::value(
              QString("select min(id) from doc_positions where id_doc = %1").arg(seed.waybill))
              .toInt();
    seed.act = DbActsController().insertAct(act(seed.waybill));
    seed.actLine
        = DbSql::value(QString("select min(id) from act_positions where id_act = %1").arg(seed.act))
              .toInt();
    seed.docTicket = DbWaybillTicketsController().insertTicket(ticket(seed.waybill));
    seed.actTicket = DbActTicketsController().insertTicket(ticket(seed.act));
    QVERIFY(DbBillsController().insertBill(bill()) > 0);

    DbStoreController store;
    StoreItem position;
    position.product = product(1);
    position.formARegId = "FA-1";
    // The same form B id as the first line of each waybill and the act's line. It links the stock
    // position to them in the queries that go by form B.
    position.formBRegId = "FB-1";
    position.quantity = 5;
    QVERIFY(store.insertPosition(position, 1) > 0);
    QVERIFY(store.replaceMarks(1, {"22N1MARK-A"}));
    // Empties the form A ids so that fillFormARegIds() has lines to fill: those with form B id
    // FB-1 can take FA-1 from the stock position above.
    QVERIFY(DbSql::exec("update doc_positions set form_a_reg_id = ''"));

    QVERIFY(seed.waybill > 0 && seed.waybillToSend > 0 && seed.waybillLine > 0 && seed.act > 0
            && seed.actLine > 0 && seed.docTicket > 0 && seed.actTicket > 0);
    // An error report during seeding would mean that some row is not as the operations expect it.
    QCOMPARE(m_dialogs->count(), 0);
    m_seed = seed;
}

void TestDbQueryPlans::cleanup()
{
    m_db.reset();
    m_dialogs.reset();
}

void TestDbQueryPlans::lookupsFindTheirRowsThroughIndexes_data()
{
    // A row passes if each index in the second column serves some statement, and if no growing
    // table is read whole except those in the third. An empty second column still demands the
    // latter. Reads by primary key need no entry, since SQLite reports them without an idx_ name
    // and not as a scan.
    QTest::addColumn<Operation>("operation");
    // Each must serve some statement of the operation.
    QTest::addColumn<QStringList>("indexes");
    // Growing tables that a list of the operation may read whole, once.
    QTest::addColumn<QStringList>("listed");

    // Waybills.
    QTest::newRow("waybill by registration id")
        << Operation([](const Seed &) { DbWaybillsController().findByWbrId(WbrId); })
        << QStringList{"idx_docs_wbr_id"} << QStringList();
    QTest::newRow("waybill by GUID")
        << Operation([](const Seed &) { DbWaybillsController().findByGuid("guid-1"); })
        << QStringList{"idx_docs_guid"} << QStringList();
    QTest::newRow("earlier version of a waybill") << Operation([](const Seed &seed) {
        // Its own number would be "ТН-0003". It is given the number of the first waybill, from the
        // same shipper, so that the search by shipper and number has something to find.
        WaybillItem newer = waybill("TEST-TTN-0000000003", 0);
        newer.number = "ТН-0001";
        // Larger than the ids of both stored waybills, so that the record counts as the later one.
        newer.localId = seed.waybillToSend + 1;
        DbWaybillsController().findReplacedWaybill(newer);
    }) << QStringList{"idx_persons_client_reg_id", "idx_docs_id_shipper_number"}
                                                  << QStringList();
    QTest::newRow("waybill loaded")
        << Operation([](const Seed &seed) { DbWaybillsController().loadWaybill(seed.waybill); })
        << QStringList{"idx_doc_positions_id_doc", "idx_doc_fmarks_id_doc_position"}
        << QStringList();
    QTest::newRow("waybill line loaded") << Operation([](const Seed &seed) {
        // The line itself is read by its own id, so the only index to name is that of its marks.
        DbWaybillsController().loadPosition(quint32(seed.waybillLine));
    }) << QStringList{"idx_doc_fmarks_id_doc_position"}
                                         << QStringList();
    QTest::newRow("waybill to upload") << Operation([](const Seed &) {
        // The record is only filled by the call. The test looks at the statements, not at the
        // result.
        WaybillItem item;
        DbWaybillsController().loadWaybillToSend(item);
    }) << QStringList{"idx_docs_srv_state_id_client", "idx_doc_positions_id_doc"}
                                       << QStringList();
    QTest::newRow("waybill for the UTM") << Operation([](const Seed &) {
        WaybillItem item;
        DbWaybillsController().loadDeferredWaybill(item);
    }) << QStringList{"idx_docs_utm_state_id_client"}
                                         << QStringList();
    // This one may read docs whole, and no index is demanded of it.
    QTest::newRow("waybills with expired UTM URLs") << Operation([](const Seed &) {
        QList<WaybillItem> items;
        DbWaybillsController().loadExpiredUtmUrls(items);
    }) << QStringList() << QStringList{"docs"};
    QTest::newRow("received waybill again") << Operation([](const Seed &) {
        // The registration id is already stored, so the waybill is found again by it and not added
        // a second time.
        DbWaybillsController().saveIncomingWaybill(waybill(WbrId, ServerSyncedItem::ReadyToSend));
    }) << QStringList{"idx_docs_wbr_id"} << QStringList();
    QTest::newRow("new waybill of a new shipper")
        << Operation([](const Seed &) {
               WaybillItem item = waybill("TEST-TTN-0000000004", 0);
               // An organisation not stored yet. Saving it misses by registration id and then
               // searches for its address by description, which is why both indexes are demanded.
               item.shipper = organisation("020000265299", "Новый поставщик");
               DbWaybillsController().saveIncomingWaybill(item);
           })
        << QStringList{"idx_docs_wbr_id", "idx_persons_client_reg_id", "idx_addresses_description",
                       "idx_products_alc_code"}
        << QStringList();
    QTest::newRow("edited waybill saved")
        << Operation([](const Seed &seed) {
               DbWaybillsController waybills;
               // Only a draft's content may change.
               waybills.setUtmState(quint32(seed.waybill), UtmStoredItem::UtmDraft);
               // Loaded after the state was changed, so that the record to be saved carries the
               // draft state as well.
               WaybillItem item = waybills.loadWaybill(seed.waybill);
               // One of the two lines goes and the marks of the other are replaced, so the save
               // has to delete and rewrite rows instead of finding everything unchanged.
               item.positions.removeLast();
               item.positions.first().marks = QStringList{"22N1MARK-C"};
               waybills.saveWaybill(item);
           })
        // The lines' products, read with the waybill, by their own ids.
        << QStringList{"idx_doc_positions_id_doc", "idx_doc_fmarks_id_doc_position",
                       "idx_persons_client_reg_id"}
        << QStringList();
    QTest::newRow("waybill deleted") << Operation([](const Seed &seed) {
        // Deleting a waybill also removes its lines, their marks, its tickets, and its acts with
        // all that belongs to those. Each step has to find its rows by the key of the parent; the
        // last index serves the waybills that refer to this one through id_new_doc.
        DbWaybillsController().deleteWaybill(quint32(seed.waybill));
    }) << QStringList{"idx_doc_positions_id_doc", "idx_doc_fmarks_id_doc_position",
                      "idx_doc_tickets_id_doc",   "idx_acts_id_doc",
                      "idx_act_positions_id_act", "idx_act_fmarks_id_act_position",
                      "idx_act_tickets_id_act",   "idx_docs_id_new_doc"}
                                     << QStringList();
    // Finds work only because init() has emptied the form A ids. The lines are found by the empty
    // value and the stock position by form B.
    QTest::newRow("form A ids from the stock")
        << Operation([](const Seed &) { DbWaybillsController().fillFormARegIds(); })
        << QStringList{"idx_doc_positions_form_a_reg_id", "idx_store_form_b_reg_id"}
        << QStringList();
    QTest::newRow("return waybill made")
        << Operation([](const Seed &seed) {
               DbWaybillsController waybills;
               // Loading the source is logged along with the rest, so its statements have to
               // satisfy the same conditions.
               const WaybillItem source = waybills.loadWaybill(seed.waybill);
               waybills.createWaybill(&source);
           })
        << QStringList{"idx_store_form_b_reg_id", "idx_store_fmarks_id_store_position",
                       "idx_bill_positions_pdf", "idx_persons_client_reg_id"}
        << QStringList();
    // Whether a batch came with marks: among the waybills of one shipper.
    QTest::newRow("return line's batch came marked")
        << Operation([](const Seed &seed) {
               DbWaybillsController waybills;
               // Loaded only for the row id of its shipper, which the seed does not keep.
               const WaybillItem source = waybills.loadWaybill(seed.waybill);
               QVERIFY(waybills.batchArrivedMarked(source.shipper.id, "FB-1"));
           })
        << QStringList{"idx_docs_id_shipper_number", "idx_doc_positions_id_doc",
                       "idx_doc_fmarks_id_doc_position"}
        << QStringList();
    // Here the key is the bare registration id, and the waybill is found by it directly.
    QTest::newRow("verdict on a waybill")
        << Operation([](const Seed &) { DbWaybillsController().setSrvState(verdict(WbrId)); })
        << QStringList{"idx_docs_wbr_id"} << QStringList();
    // The template runs two look-ups, one by server id and one for the newest object version, and
    // each has an index of its own.
    QTest::newRow("waybill by server id, last synced")
        << serverLookups<DbWaybillsController>()
        << QStringList{"idx_docs_srv_id", "idx_docs_srv_obj_ver"} << QStringList();

    // The list of waybills walks the client's waybills in its own order and
    // finds the lines, tickets and acts of each through their keys.
    QTest::newRow("waybill list") << listQuery("waybills.sql", ":id_client",
                                               [](const Seed &) { return 1; })
                                  << QStringList{"idx_docs_doc_date_id", "idx_doc_positions_id_doc",
                                                 "idx_doc_tickets_id_doc", "idx_acts_id_doc",
                                                 "idx_act_tickets_id_act"}
                                  << QStringList();
    // The id comes from the seed when the operation runs, not when this table is built.
    QTest::newRow("lines of a waybill") << listQuery("waybillpositions.sql", ":id_doc",
                                                     [](const Seed &seed) { return seed.waybill; })
                                        << QStringList{"idx_doc_positions_id_doc"} << QStringList();
    // Each act of the waybill finds its newest ticket by the act's key.
    QTest::newRow("acts of a waybill listed")
        << listQuery("waybillacts.sql", ":id_doc", [](const Seed &seed) { return seed.waybill; })
        << QStringList{"idx_acts_id_doc", "idx_act_tickets_id_act"} << QStringList();
    // The counterparties are all listed; each finds its address by key.
    QTest::newRow("counterparty list") << Operation([](const Seed &) {
        // Written out instead of using listQuery(), because this script takes no parameter.
        QSqlQuery query;
        QVERIFY(DbListQuery::run(QStringLiteral(":/sql/sql/persons.sql"), {}, query));
        QVERIFY(query.isActive());
        QVERIFY(query.next());
    }) << QStringList() << QStringList{"persons"};

    // Acts.
    QTest::newRow("next act numbers") << Operation([](const Seed &) {
        // Both numbers come from the same index: the acts of one type are found in the order of
        // their numbers, so the highest is read without going through them all.
        DbActsController acts;
        acts.nextActNumber();
        acts.nextRepealActNumber();
    }) << QStringList{"idx_acts_id_type_act_num"}
                                      << QStringList();
    QTest::newRow("act by GUID") << Operation(
        [](const Seed &) { DbActsController().findByGuid(ActGuid); })
                                 << QStringList{"idx_acts_guid"} << QStringList();
    // The product of each line is read by its own id and needs no entry here.
    QTest::newRow("act loaded") << Operation([](const Seed &seed) {
        DbActsController().loadAct(seed.act);
    }) << QStringList{"idx_act_positions_id_act", "idx_act_fmarks_id_act_position"}
                                << QStringList();
    QTest::newRow("act line loaded")
        << Operation([](const Seed &seed) { DbActsController().loadPosition(seed.actLine); })
        << QStringList{"idx_act_fmarks_id_act_position"} << QStringList();
    QTest::newRow("edited act saved")
        << Operation([](const Seed &seed) {
               DbActsController acts;
               // As with the waybill, the act has to be a draft before it is loaded, changed and
               // saved.
               acts.setUtmState(quint32(seed.act), UtmStoredItem::UtmDraft);
               ActItem item = acts.loadAct(seed.act);
               item.positions.first().marks = QStringList{"22N1MARK-C"};
               acts.saveAct(item);
           })
        // The lines' products, read with the act, by their own ids.
        << QStringList{"idx_act_positions_id_act", "idx_act_fmarks_id_act_position"}
        << QStringList();
    // The act's lines, their marks and its tickets go with it, each found by the parent's key.
    QTest::newRow("act deleted") << Operation(
        [](const Seed &seed) { DbActsController().deleteAct(seed.act); })
                                 << QStringList{"idx_act_positions_id_act",
                                                "idx_act_fmarks_id_act_position",
                                                "idx_act_tickets_id_act"}
                                 << QStringList();
    QTest::newRow("act for the UTM") << Operation([](const Seed &) {
        // The seeded act was stored as not sent, so it is one that still waits for the UTM.
        ActItem item;
        DbActsController().loadDeferredAct(item);
    }) << QStringList{"idx_acts_utm_state", "idx_act_positions_id_act"}
                                     << QStringList();
    QTest::newRow("act to upload") << Operation([](const Seed &) {
        ActItem item;
        DbActsController().loadActToSend(item);
    }) << QStringList{"idx_acts_srv_state", "idx_act_positions_id_act"}
                                   << QStringList();
    QTest::newRow("acts of a waybill") << Operation([](const Seed &seed) {
        // Several acts may belong to one waybill, so the result is a list, found by the waybill's
        // id.
        QList<ActItem> items;
        DbActsController().loadActUrls(items, seed.waybill);
    }) << QStringList{"idx_acts_id_doc"}
                                       << QStringList();
    QTest::newRow("verdict on an act")
        << Operation([](const Seed &) { DbActsController().setSrvState(verdict(ActGuid)); })
        << QStringList{"idx_acts_guid"} << QStringList();
    QTest::newRow("act by server id, last synced")
        << serverLookups<DbActsController>()
        << QStringList{"idx_acts_srv_id", "idx_acts_srv_obj_ver"} << QStringList();
    // The list of acts reads the acts and their tickets once each, the
    // tickets grouped by act: no subquery runs per act.
    QTest::newRow("act list of every kind and of one")
        << Operation([](const Seed &) {
               // 0 lists every kind and 1 a single one. The seeded act has to appear in both,
               // since each query must return a row.
               for (const int kind : {0, 1}) {
                   QSqlQuery query;
                   QVERIFY(DbListQuery::run(QStringLiteral(":/sql/sql/acts.sql"),
                                            {{QStringLiteral(":id_type"), kind}}, query));
                   QVERIFY(query.isActive());
                   QVERIFY(query.next());
               }
           })
        << QStringList{"idx_act_tickets_id_act"} << QStringList{"acts", "act_tickets"};
    QTest::newRow("lines of an act") << listQuery("act_positions.sql", ":id",
                                                  [](const Seed &seed) { return seed.act; })
                                     << QStringList{"idx_act_positions_id_act"} << QStringList();

    // Tickets of waybills.
    QTest::newRow("waybill ticket loaded") << Operation([](const Seed &seed) {
        // A ticket found by its own id needs no index of ours, so both lists are empty. What
        // remains is the demand that no growing table is read whole.
        DbWaybillTicketsController().loadTicket(seed.docTicket);
    }) << QStringList() << QStringList();
    QTest::newRow("waybill ticket stored again") << Operation([](const Seed &seed) {
        // The same ticket as the seeded one. It is looked for among the tickets of its waybill,
        // which is why the index on the waybill's id is demanded.
        DbWaybillTicketsController().saveTicket(ticket(seed.waybill));
    }) << QStringList{"idx_doc_tickets_id_doc"} << QStringList();
    QTest::newRow("tickets of a waybill") << Operation([](const Seed &seed) {
        // The newest ticket and the list of ticket URLs share one index, because both begin with
        // the waybill's id.
        DbWaybillTicketsController tickets;
        TicketItem last;
        tickets.loadLastTicket(last, seed.waybill);
        TicketsList list;
        tickets.loadTicketUrls(list, seed.waybill);
    }) << QStringList{"idx_doc_tickets_id_doc"}
                                          << QStringList();
    QTest::newRow("waybill ticket to upload") << Operation([](const Seed &) {
        TicketItem item;
        DbWaybillTicketsController().loadTicketToSend(item);
    }) << QStringList{"idx_doc_tickets_srv_state"}
                                              << QStringList();
    QTest::newRow("verdict on a waybill ticket") << Operation([](const Seed &) {
        // The key is the registration id, an underscore and the time of the conclusion. The first
        // part leads to the waybill, and the ticket is then picked out among that waybill's
        // tickets.
        DbWaybillTicketsController().setSrvState(verdict(WbrId + "_" + millis(Concluded)));
    }) << QStringList{"idx_docs_wbr_id", "idx_doc_tickets_id_doc"}
                                                 << QStringList();
    QTest::newRow("waybill ticket by server id, last synced")
        << serverLookups<DbWaybillTicketsController>()
        << QStringList{"idx_doc_tickets_srv_id", "idx_doc_tickets_srv_obj_ver"} << QStringList();

    // Tickets of acts.
    QTest::newRow("act ticket loaded") << Operation([](const Seed &seed) {
        DbActTicketsController().loadTicket(quint32(seed.actTicket));
    }) << QStringList() << QStringList();
    QTest::newRow("act ticket stored again") << Operation([](const Seed &seed) {
        // Goes the same way as for waybills, but through the table of act tickets.
        DbActTicketsController().saveTicket(ticket(seed.act));
    }) << QStringList{"idx_act_tickets_id_act"}
                                             << QStringList();
    QTest::newRow("tickets of an act") << Operation([](const Seed &seed) {
        TicketsList list;
        DbActTicketsController().loadTicketUrls(list, quint32(seed.act));
    }) << QStringList{"idx_act_tickets_id_act"}
                                       << QStringList();
    QTest::newRow("act ticket to upload") << Operation([](const Seed &) {
        TicketItem item;
        DbActTicketsController().loadTicketToSend(item);
    }) << QStringList{"idx_act_tickets_srv_state"}
                                          << QStringList();
    QTest::newRow("verdict on an act ticket") << Operation([](const Seed &) {
        // Like the verdict on a waybill's ticket, except that the first part of the key is the
        // GUID of the act.
        DbActTicketsController().setSrvState(verdict(ActGuid + "_" + millis(Concluded)));
    }) << QStringList{"idx_acts_guid", "idx_act_tickets_id_act"}
                                              << QStringList();
    QTest::newRow("act ticket by server id, last synced")
        << serverLookups<DbActTicketsController>()
        << QStringList{"idx_act_tickets_srv_id", "idx_act_tickets_srv_obj_ver"} << QStringList();

    // A mark the shop may have written off or sent back: among the marks of
    // its acts and waybills, found by the mark.
    QTest::newRow("mark's fate") << Operation([](const Seed &seed) {
        // None of the seeded rows holds this mark, so no early hit can spare one of the three
        // searches: in the cheques, the acts and the waybills.
        DbStoreController().markFate(QStringLiteral("22N1MARK-UNSOLD"), seed.waybill);
    }) << QStringList{"idx_bill_positions_pdf", "idx_act_fmarks_fmark", "idx_doc_fmarks_fmark"}
                                 << QStringList();

    // Cheques.
    QTest::newRow("sold bottle") << Operation(
        [](const Seed &) { DbBillsController().isBottleSold(SoldMark); })
                                 << QStringList{"idx_bill_positions_pdf"} << QStringList();
    QTest::newRow("cheque to upload") << Operation([](const Seed &) {
        // The cheque and its positions are read by separate keys: the cheque by its state and
        // client, the positions by the cheque's id.
        BillItem item;
        DbBillsController().loadBillToSend(item);
    }) << QStringList{"idx_bills_srv_state_id_client", "idx_bill_positions_id_bill"}
                                      << QStringList();
    QTest::newRow("verdict on a cheque") << Operation([](const Seed &) {
        // The key has the form 5000001_42_ followed by the time of sale. It holds no shift, so the
        // cheque is found by register and number first.
        DbBillsController().setSrvState(
            verdict(QString("%1_%2_%3").arg(Register).arg(BillNumber).arg(millis(Sold))));
    }) << QStringList{"idx_bills_cr_no_bill_no_shift_no"}
                                         << QStringList();
    // The number comes again in every shift: the cheque is found among its
    // shift's, its positions by the same statement.
    QTest::newRow("cheque asked again") << Operation([](const Seed &) {
        QString url;
        // identity() of an equal record gives the key of the seeded cheque without reading it from
        // the database.
        DbBillsController().findSignedBill(bill().identity(), url);
    }) << QStringList{"idx_bills_cr_no_bill_no_shift_no", "idx_bill_positions_id_bill"}
                                        << QStringList();
    QTest::newRow("cheque by server id, last synced")
        << serverLookups<DbBillsController>()
        << QStringList{"idx_bills_srv_id", "idx_bills_srv_obj_ver"} << QStringList();

    // Organisations and products.
    QTest::newRow("new organisation saved") << Operation([](const Seed &) {
        // The registration id is new and so is the address, which ends in 98. Both searches
        // therefore miss, and both have to go through an index before the rows are added.
        DbPersonsController().savePerson(organisation("020000265298", "Другой"));
    }) << QStringList{"idx_persons_client_reg_id", "idx_addresses_description"}
                                            << QStringList();
    // Only persons may be read whole here; should the query scan addresses too, the row would
    // fail.
    QTest::newRow("organisations without a region")
        << Operation([](const Seed &) { DbPersonsController().loadIncompletePersons(); })
        << QStringList() << QStringList{"persons"};
    QTest::newRow("product by alcohol code and excise mark") << Operation([](const Seed &) {
        // Both ways end in the same search by alcohol code, since the mark is first turned into a
        // code. Whether the product exists makes no difference to the plan.
        DbProductsController products;
        products.findByAlcCode(product(1).egaisCode);
        products.findByPdf417("22N00000XM4PJ7HGRJ0010W7GV1104002020121711M1HRR9T3D48V4F1RPB4JE"
                              "XP3MCJ6P4NX");
    }) << QStringList{"idx_products_alc_code"} << QStringList();
    QTest::newRow("product by EAN")
        << Operation([](const Seed &) { DbProductsController().findByEan("4600000000001"); })
        << QStringList{"idx_products_ean"} << QStringList();
    QTest::newRow("EAN of a product") << Operation([](const Seed &) {
        // The write has to find its rows by alcohol code, although the column it changes has an
        // index of its own.
        DbProductsController().setEanByAlcCode(product(1).egaisCode, "4600000000001");
    }) << QStringList{"idx_products_alc_code"}
                                      << QStringList();
    // The seeded products are of kind 500 and have no EAN. The missing EAN is what narrows the
    // search, so the index on it is demanded instead of a scan of the products.
    QTest::newRow("beer without EAN")
        << Operation([](const Seed &) { DbProductsController().loadAlcCodesWithoutEan(); })
        << QStringList{"idx_products_ean"} << QStringList();
    // Reads the products whole, but each producer must still be found by its key, as persons is
    // not among the tables allowed.
    QTest::newRow("products of unknown producers")
        << Operation([](const Seed &) { DbProductsController().loadIncompleteProducts(); })
        << QStringList() << QStringList{"products"};
    // Both the product and its producer are stored already. Each is found by the code it carries,
    // not by a row id, since the record has none.
    QTest::newRow("product saved again")
        << Operation([](const Seed &) { DbProductsController().saveProduct(product(1)); })
        << QStringList{"idx_products_alc_code", "idx_persons_client_reg_id"} << QStringList();

    // A product may stand in the lines of waybills, acts and cheques. Each of these tables grows
    // with use, so each needs an index on the product.
    QTest::newRow("product in use")
        << Operation([](const Seed &) { DbProductsController().isProductUsed(1); })
        << QStringList{"idx_doc_positions_id_product", "idx_act_positions_id_product",
                       "idx_bill_positions_id_product"}
        << QStringList();
    // The directories list their whole table; the address and the
    // organisations of each row are found by key.
    QTest::newRow("counterparty directory")
        << Operation([](const Seed &) { QVERIFY(EditPersonsModel().rowCount() > 0); })
        << QStringList() << QStringList{"persons"};
    QTest::newRow("product directory")
        << Operation([](const Seed &) { QVERIFY(EditProductsModel().rowCount() > 0); })
        << QStringList() << QStringList{"products"};
    QTest::newRow("product directory edited") << Operation([](const Seed &) {
        // The model is created inside the operation, so that the query which fills it is logged
        // too.
        EditProductsModel model;
        QVERIFY(model.rowCount() > 0);
        const int person = DbSql::value("select min(id) from persons").toInt();
        // The edits run before the removal, because they all work on the first row and need it to
        // be there.
        QVERIFY(model.setData(model.index(0, EditProductsModel::Producer), person));
        QVERIFY(model.setData(model.index(0, EditProductsModel::Name), "Водка"));
        QVERIFY(model.setData(model.index(0, EditProductsModel::Importer), 0));
        QVERIFY(model.removeRows(0, 1));
    }) << QStringList() << QStringList{"products"};

    // Stock.
    QTest::newRow("stock position by form B") << Operation([](const Seed &) {
        DbStoreController store;
        QString formA;
        quint32 quantity = 0;
        // The two calls ask for different things, the form A id with a quantity and the whole
        // position, but both have to start from the form B id.
        store.findFormA("FB-1", 1, formA, quantity);
        StoreItem position;
        store.loadPositionByFormB(position, "FB-1");
    }) << QStringList{"idx_store_form_b_reg_id"}
                                              << QStringList();
    QTest::newRow("marks of a stock position") << Operation([](const Seed &) {
        DbStoreController store;
        store.loadMarksByFormB("FB-1");
        // The stored mark is MARK-A, so the replacement has to remove one mark and add another.
        store.replaceMarksByFormB("FB-1", {"22N1MARK-B"});
    }) << QStringList{"idx_store_form_b_reg_id", "idx_store_fmarks_id_store_position"}
                                               << QStringList();
    // Before its upload each product of the stock is read once, found by
    // its key with its producer and importer.
    QTest::newRow("products of the stock for its upload") << Operation([](const Seed &) {
        for (const StoreItem::StoreKind kind : {StoreItem::Stock, StoreItem::Shop}) {
            QHash<int, ProductItem> products;
            // The products are collected in a hash by id, so one that stands in several positions
            // appears once.
            QVERIFY(DbStoreController().loadStoreProducts(kind, products));
        }
    }) << QStringList() << QStringList();
    QTest::newRow("stock list of each kind") << Operation([](const Seed &) {
        // No row is demanded here, unlike in the other lists: the seed has a single stock
        // position, so a kind may well be empty. The stock table is not among the growing ones and
        // may be read whole.
        for (const int kind : {-1, 0, 1}) {
            QSqlQuery query;
            QVERIFY(DbListQuery::run(QStringLiteral(":/sql/sql/store.sql"),
                                     {{QStringLiteral(":store_kind"), kind}}, query));
            QVERIFY(query.isActive());
        }
    }) << QStringList{"idx_store_fmarks_id_store_position"}
                                             << QStringList();
    // The product chooser lists every product once, finding producer and
    // importer by their keys.
    QTest::newRow("product list") << Operation([](const Seed &) {
        QSqlQuery query;
        // Producers and importers come from persons, which is not listed as readable whole, so a
        // plan that scanned it would fail.
        QVERIFY(DbListQuery::run(QStringLiteral(":/sql/sql/products.sql"), {}, query));
        QVERIFY(query.isActive());
        QVERIFY(query.next());
    }) << QStringList() << QStringList{"products"};
}

// Runs one operation and judges the plans of what it executed. Taking the statements from the log,
// not from a copy in the test, means that a changed controller is checked as it is.
void TestDbQueryPlans::lookupsFindTheirRowsThroughIndexes()
{
    QFETCH(Operation, operation);
    QFETCH(QStringList, indexes);
    QFETCH(QStringList, listed);

    // Opened after init() has seeded the database, so the log holds the statements of the
    // operation alone.
    DbStatementLog log;
    QVERIFY(log.isValid());
    operation(m_seed);
    // Taken before any plan is asked for, so that the statements which explain a plan are not
    // examined themselves.
    const QStringList statements = log.statements();
    // An operation that failed would have reported an error, and its plans would say little about
    // normal use.
    QCOMPARE(m_dialogs->count(), 0);
    // Without a statement the loop below would have nothing to object to, and a row without
    // demanded indexes would pass although it tested nothing.
    QVERIFY(!statements.isEmpty());

    // Takes the table or alias and, if the scan follows an index, the name of that index. "SCAN d
    // USING INDEX idx_docs_doc_date_id" gives d and idx_docs_doc_date_id; a bare "SCAN d" leaves
    // the second group empty.
    static const QRegularExpression scan("^SCAN (\\w+)(?: USING (?:COVERING )?INDEX (\\w+))?");
    // SQLite calls this a search, but it builds the index for the one statement by reading the
    // table through. It therefore counts as a whole read.
    static const QRegularExpression automatic("^SEARCH (\\w+) USING AUTOMATIC");
    // Only indexes with the idx_ prefix are collected; those that SQLite makes itself for a unique
    // column have other names.
    static const QRegularExpression index("\\bINDEX (idx_\\w+)");
    // Gathered over all statements of the operation, since each demanded index has to serve only
    // one of them.
    QSet<QString> used;
    for (const QString &sql : statements) {
        if (!isQuery(sql))
            continue;
        const QStringList plan = log.queryPlan(sql);
        const QHash<QString, QString> tables = tablesOf(sql);
        // Statement and plan together form the message of a failure, as the plan alone would not
        // show which query it belongs to.
        const QString shown = sql + "\n    " + plan.join("\n    ");
        for (const QString &detail : plan) {
            // A plan that could not be obtained arrives as a line beginning with "error". Passed
            // over, it would look like a plan without scans.
            QVERIFY2(!detail.startsWith("error"), qPrintable(shown));
            // A list runs no subquery per row it lists.
            QVERIFY2(listed.isEmpty() || !detail.contains("CORRELATED"),
                     qPrintable("a subquery per row:\n" + shown));
            const QRegularExpressionMatch usedIndex = index.match(detail);
            if (usedIndex.hasMatch())
                used << usedIndex.captured(1);

            QRegularExpressionMatch whole = scan.match(detail);
            if (!whole.hasMatch())
                whole = automatic.match(detail);
            // Searches by key or by an existing index end here; only whole reads go on to the
            // check.
            if (!whole.hasMatch())
                continue;
            // Turns d back into docs. A name that is no table of the statement, such as that of a
            // subquery, stands for itself and is then not found among the growing tables.
            const QString table = tables.value(whole.captured(1), whole.captured(1));
            // A scan in the order of an index the row names reads the rows
            // it needs (the largest, with a limit) and no more.
            const bool throughIndex
                = !whole.captured(2).isEmpty() && indexes.contains(whole.captured(2));
            // A scan is accepted for one of three reasons: the table does not grow, the row allows
            // it to be listed, or the scan follows an index which the row names. An index that is
            // used but not named does not excuse the scan.
            QVERIFY2(!GrowingTables.contains(table) || listed.contains(table) || throughIndex,
                     qPrintable("reads " + table + " whole:\n" + shown));
        }
    }
    // The check in the other direction: avoiding scans is not enough, as a query could also have
    // settled on a less fitting index.
    for (const QString &name : indexes)
        QVERIFY2(used.contains(name), qPrintable(name + " not used by:\n" + statements.join("\n")));
}

// The inbox shows the first waybills while the rest are still read: the
// list comes in its order straight from an index, never sorted whole or
// built up front from grouped subqueries before its first row.
void TestDbQueryPlans::waybillListComesInItsOrder()
{
    DbStatementLog log;
    QVERIFY(log.isValid());
    // listQuery() only builds the operation; the second pair of parentheses runs it at once on the
    // seeded rows.
    listQuery("waybills.sql", ":id_client", [](const Seed &) { return 1; })(m_seed);
    QStringList plan;
    for (const QString &sql : log.statements()) {
        // Picks the list itself by its text from among the logged statements. If the script were
        // reworded so that none matched, the plan would stay empty and the check below would fail
        // instead of passing.
        if (sql.contains("from docs as d"))
            plan = log.queryPlan(sql);
    }
    const QString shown = plan.join("\n");
    // The first line of a plan is the outermost loop. If it walks docs along this index, the rows
    // leave the query in the index's order and the first can be shown at once.
    QVERIFY2(!plan.isEmpty() && plan.first().startsWith("SCAN d USING INDEX idx_docs_doc_date_id"),
             qPrintable(shown));
    for (const QString &detail : plan) {
        // Each of these means work before the first row: a temporary B-tree sorts or groups,
        // MATERIALIZE computes a subquery in full, and an automatic index reads its table through.
        QVERIFY2(!detail.contains("TEMP B-TREE") && !detail.startsWith("MATERIALIZE")
                     && !detail.contains("AUTOMATIC"),
                 qPrintable(shown));
    }
}

// A QCoreApplication is enough here as well, since the models are used without any window.
QTEST_GUILESS_MAIN(TestDbQueryPlans)
#include "tst_dbqueryplans.moc"
