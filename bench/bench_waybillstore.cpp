// Whether the database work stays flat as the database grows: storing and
// loading waybills of 20 positions (two excise marks each) through
// DbWaybillsController with 1,000 and with 50,000 waybills already stored, and
// DbBillsController::isBottleSold with 1,000 and with 1,000,000 cheque lines
// stored. The stored rows are seeded with plain SQL (not timed). Each figure
// is printed beside bare prepared statements run in the same run on the same
// database: for storing, the inserts of the docs, doc_positions and
// doc_fmarks rows with the same organisation and product look-ups; for
// loading, the selects of those rows with the organisations, products and
// producers that the controller returns; for the sold test, its select.

#include "benchsql.h"
#include "db/dbbillscontroller.h"
#include "db/dbconnector.h"
#include "db/dbutils.h"
#include "db/dbwaybillscontroller.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// makeWaybill and seedWaybills both use this count, and checked multiplies by it to know how many
// lines the loads must have returned.
const int Positions = 20;
const int MarksPerLine = 2;
const int Products = 2000;
// shipperRegId pads the number to two digits, so 100 shippers use exactly 00 to 99; more would
// lengthen some of the ids.
const int Shippers = 100;
// A round stores StoredPerRound waybills twice, once through the controller and once with bare
// statements, so five rounds add 1,000 waybills to each database on top of the seeded ones.
const int Rounds = 5;
const int StoredPerRound = 100;
const int LoadedPerRound = 100;
// Keep this even: half of the tests ask for a sold mark, and checked takes half of the total as
// the expected count.
const int SoldTestsPerRound = 5000;

struct Size
{
    int waybills;
    int chequeLines;
};

// The table headings in main spell these sizes out as plain text, so a change here needs the same
// change there.
const Size Small{1000, 1000};
const Size Large{50000, 1000000};

// Per waybill in milliseconds, per sold test in microseconds.
struct Figures
{
    // Zero stands for "not measured yet": keepBest replaces it with the first figure it gets.
    double store = 0;
    double bareStore = 0;
    double load = 0;
    double bareLoad = 0;
    double sold = 0;
    double bareSold = 0;
};

const char *const Address = "Россия, 115114, Москва г, Дербеневская наб, д. 11";
const char *const Inn = "7841051711";
const char *const Kpp = "771543001";
const char *const ConsigneeRegId = "030000194005";
const char *const ProducerRegId = "050000000001";

// Reduces any waybill number to one of the seeded shippers: 250 gives 50, hence the id ending in
// 50. seedWaybills adds the shippers with the numbers 0 to 99 through this same function, so the
// look-ups of a stored waybill find them.
QString shipperRegId(int n)
{
    return QString("0200002652%1").arg(n % Shippers, 2, 10, QChar('0'));
}

// Wraps round after the last product: 2,003 gives the code of product 3. seedWaybills stores the
// code of p under the product id p + 1, and works out product ids from that rule instead of
// looking them up.
QString alcCode(int n)
{
    return QString("0150320000%1").arg(n % Products, 9, 10, QChar('0'));
}

// An excise mark of the length of the 68-character marks.
QString mark(qint64 n, int m)
{
    // The prefix, twelve digits and a one-digit m make 16 characters, and 52 X's fill up the rest.
    // Twelve is only the least width: a longer number keeps all its digits and takes the place of
    // some X's, so the length stays 68 and different numbers still give different marks.
    return QString("22N%1%2").arg(n, 12, 10, QChar('0')).arg(m).leftJustified(68, 'X');
}

// Every organisation gets the same address, tax numbers and codes; only the registration id and
// the name differ. That is why the seeding can do with a single address row for all of them.
PersonItem organisation(const QString &clientRegId, const QString &name)
{
    PersonItem item;
    item.clientRegId = clientRegId;
    item.inn = Inn;
    item.kpp = Kpp;
    item.fullName = name;
    item.shortName = name;
    item.address.countryCode = "643";
    item.address.regionCode = "77";
    item.address.description = Address;
    return item;
}

// The result depends on n alone, so seeding, controller and bare statements store waybills of the
// same shape. The supplier is not set here, which is the case that the seeded person 1 with its
// empty address stands for.
WaybillItem makeWaybill(int n)
{
    WaybillItem waybill;
    waybill.wbrId = QString("TTN-%1").arg(n, 10, 10, QChar('0'));
    waybill.identity = QString("bench-%1").arg(n);
    waybill.number = QString("ТН-%1").arg(n);
    waybill.date = QDateTime(QDate(2019, 3, 14), QTime(0, 0));
    waybill.shipDate = waybill.date;
    waybill.shipper = organisation(shipperRegId(n), "Поставщик");
    waybill.consignee = organisation(ConsigneeRegId, "Магазин");
    waybill.status = ServerSyncedItem::ProcessedOnServer;
    waybill.utmState = UtmStoredItem::ProcessedInUtm;
    waybill.utmUrl = "http://localhost:8080/opt/out/WayBill_v3/" + QString::number(n);
    waybill.xmlVersion = 3;
    for (int p = 0; p < Positions; ++p) {
        WaybillPositionItem position;
        position.identity = QString::number(p + 1);
        position.quantity = quint32(p + 1);
        position.price = 35050;
        position.currFormARegId = QString("FA-%1-%2").arg(n).arg(p);
        position.currFormBRegId = QString("FB-%1-%2").arg(n).arg(p);
        position.product.name = "Водка \"Пять озёр\"";
        position.product.capacity = 700;
        // Takes 20 consecutive codes and moves on by 7 per waybill: waybill 1 has the codes 7 to
        // 26, waybill 2 has 14 to 33. The products of one waybill therefore all differ, while
        // neighbouring waybills share some. seedWaybills repeats this formula for its product ids.
        position.product.egaisCode = alcCode(n * 7 + p);
        position.product.productCode = "200";
        position.product.producer = organisation(ProducerRegId, "Омсквинпром");
        position.marks.clear();
        for (int m = 0; m < MarksPerLine; ++m)
            position.marks << mark(qint64(n) * Positions + p, m);
        waybill.positions << position;
    }
    return waybill;
}

// The bare statements that store one waybill: the same organisation and
// product look-ups as the controller, and the inserts of its rows.
struct BareStore
{
    // The statements are prepared once here and reused for every waybill, so preparing them is not
    // part of a timed round. Only a reference to the connection is kept: the caller's QSqlDatabase
    // must outlive this object.
    explicit BareStore(QSqlDatabase &database)
        : db(database)
        , person(db)
        , product(db)
        , doc(db)
        , line(db)
        , mark(db)
    {
        person.prepare("select id from persons where client_reg_id = :id");
        product.prepare("select id from products where alc_code = :code");
        doc.prepare("insert into docs(id, id_client, wbr_id, identity, number, doc_date, "
                    "id_doc_type, ship_date, id_shipper, id_consignee, id_supplier, srv_state, "
                    "srv_state_date, utm_url, utm_state, xml_version) values(:id, 1, :wbr_id, "
                    ":identity, :number, :doc_date, 1, :ship_date, :shipper, :consignee, "
                    ":supplier, :srv_state, :srv_state_date, :utm_url, :utm_state, 3)");
        line.prepare("insert into doc_positions(id_doc, identity, id_product, qty, price, "
                     "curr_form_b_reg_id, form_a_reg_id) values(:id_doc, :identity, "
                     ":id_product, :qty, :price, :fb, :fa)");
        mark.prepare("insert into doc_fmarks(id_doc_position, fmark) values(:id, :fmark)");
    }

    // Runs a look-up that has a single placeholder, bound by its position so that one method
    // serves both queries. Without a matching row, or on an error, it returns an empty QVariant,
    // which the caller then binds as null.
    QVariant find(QSqlQuery &query, const QString &value)
    {
        query.bindValue(0, value);
        if (!run(query) || !query.next())
            return QVariant();
        const QVariant id = query.value(0);
        // Ends the read after the first row, so that no open select remains on the connection when
        // the transaction is committed.
        query.finish();
        return id;
    }

    // Writes one waybill in a transaction of its own under the docs id that the caller chooses.
    // After the first failed insert the `stored &&` tests skip the inserts that follow, and the
    // result is false.
    bool store(int id, const WaybillItem &waybill)
    {
        db.transaction();
        doc.bindValue(":id", id);
        doc.bindValue(":wbr_id", waybill.wbrId);
        doc.bindValue(":identity", waybill.identity);
        doc.bindValue(":number", waybill.number);
        doc.bindValue(":doc_date", waybill.date.toString("yyyy-MM-dd"));
        doc.bindValue(":ship_date", waybill.shipDate.toString("yyyy-MM-dd"));
        doc.bindValue(":shipper", find(person, waybill.shipper.clientRegId));
        doc.bindValue(":consignee", find(person, waybill.consignee.clientRegId));
        doc.bindValue(":supplier", find(person, waybill.supplier.clientRegId));
        doc.bindValue(":srv_state", waybill.status);
        doc.bindValue(":srv_state_date", QDateTime::currentDateTime());
        doc.bindValue(":utm_url", waybill.utmUrl);
        doc.bindValue(":utm_state", waybill.utmState);
        bool stored = run(doc);
        for (const WaybillPositionItem &position : waybill.positions) {
            line.bindValue(":id_doc", id);
            line.bindValue(":identity", position.identity);
            // Looked up anew for every position, as part of the work that the controller's figure
            // is compared with. seedWaybills skips this step, since it can calculate the id.
            line.bindValue(":id_product", find(product, position.product.egaisCode));
            line.bindValue(":qty", position.quantity);
            line.bindValue(":price", position.price);
            line.bindValue(":fb", position.currFormBRegId);
            line.bindValue(":fa", position.currFormARegId);
            stored = stored && run(line);
            // Must be read before the marks are inserted: SQLite keeps the last row id per
            // connection, so the first mark would replace it.
            const QVariant lineId = line.lastInsertId();
            for (const QString &text : position.marks) {
                mark.bindValue(":id", lineId);
                mark.bindValue(":fmark", text);
                stored = stored && run(mark);
            }
        }
        // The commit stands first so that it runs even when a row has failed; with the operands
        // swapped the transaction would stay open and the next store could not begin its own.
        return db.commit() && stored;
    }

    // Declared before the queries because members are initialised in the order of their
    // declaration, and each query is constructed from this reference.
    QSqlDatabase &db;
    QSqlQuery person;
    QSqlQuery product;
    QSqlQuery doc;
    QSqlQuery line;
    QSqlQuery mark;
};

// The rows of `waybills` waybills as the controller stores them, and the
// organisations and products they name, with plain statements in one
// transaction.
bool seedWaybills(QSqlDatabase &db, int waybills)
{
    // One transaction for everything spares a flush per waybill. Each waybill makes 61 rows (1
    // document, 20 positions, 40 marks), so the large database gets 3,050,000 of them here.
    db.transaction();
    // Address 1 is that of every organisation, 2 the empty one of the empty
    // supplier, as the controller shares them by value.
    bool seeded = run(db,
                      QString("insert into addresses(id, country_code, region_code, description) "
                              "values(1, '643', '77', '%1')")
                          .arg(Address))
        && run(db, "insert into addresses(id) values(2)")
        && run(db, "insert into persons(id, id_address) values(1, 2)");
    QSqlQuery person(db);
    person.prepare("insert into persons(inn, kpp, client_reg_id, full_name, short_name, "
                   "id_address) values(:inn, :kpp, :reg_id, :name, :name2, 1)");
    // Returns the new row's id, or -1 when the insert fails, so callers test for a value above
    // zero. All persons added this way point to address 1.
    const auto addPerson = [&](const QString &regId, const QString &name) {
        person.bindValue(":inn", Inn);
        person.bindValue(":kpp", Kpp);
        person.bindValue(":reg_id", regId);
        person.bindValue(":name", name);
        person.bindValue(":name2", name);
        return run(person) ? person.lastInsertId().toInt() : -1;
    };
    // The order of these inserts matters, because the documents below name persons by number:
    // after the empty person 1 come the producer as 2, the consignee as 3 and the shippers from 4
    // on.
    const int producer = addPerson(ProducerRegId, "Омсквинпром");
    seeded = seeded && producer > 0 && addPerson(ConsigneeRegId, "Магазин") > 0;
    for (int s = 0; s < Shippers; ++s)
        seeded = seeded && addPerson(shipperRegId(s), "Поставщик") > 0;

    QSqlQuery product(db);
    product.prepare(
        "insert into products(id, name, capacity, alc_code, product_v_code, "
        "id_producer) values(:id, 'Водка \"Пять озёр\"', 700, :code, '200', :producer)");
    for (int p = 0; p < Products && seeded; ++p) {
        // The explicit id keeps the rule that the product with code number p has the id p + 1.
        product.bindValue(":id", p + 1);
        product.bindValue(":code", alcCode(p));
        product.bindValue(":producer", producer);
        seeded = run(product);
    }

    // Only the prepared statements are borrowed. BareStore::store would open a transaction for
    // each waybill and look up every organisation and product, which the known ids make needless
    // here.
    BareStore bare(db);
    for (int w = 1; w <= waybills && seeded; ++w) {
        const WaybillItem waybill = makeWaybill(w);
        bare.doc.bindValue(":id", w);
        bare.doc.bindValue(":wbr_id", waybill.wbrId);
        bare.doc.bindValue(":identity", waybill.identity);
        bare.doc.bindValue(":number", waybill.number);
        bare.doc.bindValue(":doc_date", "2019-03-14");
        bare.doc.bindValue(":ship_date", "2019-03-14");
        // Shipper s was inserted as person 4 + s, so waybill 250 gets person 54, the same one that
        // shipperRegId(250) names.
        bare.doc.bindValue(":shipper", 4 + w % Shippers);
        bare.doc.bindValue(":consignee", 3);
        bare.doc.bindValue(":supplier", 1);
        bare.doc.bindValue(":srv_state", waybill.status);
        bare.doc.bindValue(":srv_state_date", "2019-03-14 10:00:00");
        bare.doc.bindValue(":utm_url", waybill.utmUrl);
        bare.doc.bindValue(":utm_state", waybill.utmState);
        seeded = run(bare.doc);
        for (int p = 0; p < Positions && seeded; ++p) {
            const WaybillPositionItem &position = waybill.positions.at(p);
            bare.line.bindValue(":id_doc", w);
            bare.line.bindValue(":identity", position.identity);
            // The id behind alcCode(w * 7 + p): position 0 of waybill 1 has code number 7 and so
            // product 8.
            bare.line.bindValue(":id_product", (w * 7 + p) % Products + 1);
            bare.line.bindValue(":qty", position.quantity);
            bare.line.bindValue(":price", position.price);
            bare.line.bindValue(":fb", position.currFormBRegId);
            bare.line.bindValue(":fa", position.currFormARegId);
            seeded = run(bare.line);
            const QVariant lineId = bare.line.lastInsertId();
            for (const QString &text : position.marks) {
                bare.mark.bindValue(":id", lineId);
                bare.mark.bindValue(":fmark", text);
                seeded = seeded && run(bare.mark);
            }
        }
    }
    return db.commit() && seeded;
}

// Cheques of two lines each, every line with a mark of its own.
bool seedChequeLines(QSqlDatabase &db, int lines)
{
    db.transaction();
    QSqlQuery bill(db);
    bill.prepare("insert into bills(id, id_client, cr_no, shift_no, bill_no, cr_date, "
                 "device_date, positions_cnt, alc_positions_cnt, total_sum, payment_by_cash, "
                 "srv_state) values(:id, 1, 123, 1, :id2, '2024-05-01 12:00:00', "
                 "'2024-05-01 12:00:01', 2, 2, 90000, 90000, 1)");
    QSqlQuery line(db);
    line.prepare("insert into bill_positions(id_bill, position, operation, ean, pdf, prod_name, "
                 "qty, price) values(:id_bill, :position, 0, '4600000000001', :pdf, 'Водка', "
                 "1000, 45000)");
    bool seeded = true;
    for (int l = 0; l < lines && seeded; ++l) {
        const int billId = l / 2 + 1;
        if (l % 2 == 0) {
            bill.bindValue(":id", billId);
            bill.bindValue(":id2", billId);
            seeded = run(bill);
        }
        line.bindValue(":id_bill", billId);
        line.bindValue(":position", l % 2 + 1);
        line.bindValue(":pdf", mark(-1 - l, 0));
        seeded = seeded && run(line);
    }
    return db.commit() && seeded;
}

// One database of the run, seeded for its size.
struct Database
{
    Database(const QString &folder, const Size &seeded)
        : home(folder)
        , size(seeded)
    {
    }

    QString home;
    Size size;
    // Shared by both ways of storing, so that a number is used once per database. seed sets it to
    // the first number after the seeded waybills.
    int next = 0; // the number of the next waybill to store
    // This and the three counters below add up over all rounds, for checked to compare with the
    // expected totals at the end.
    int failed = 0;
    int loadedLines = 0;
    int sold = 0;
    int bareSold = 0;
    Figures best;
};

// Makes the database of `home` the one that the controllers open.
void use(const Database &database)
{
    // Has to come before a connection or a controller is opened for this database, since two
    // databases take turns within one process. Both seed and measureRound therefore call it first.
    qputenv("TESSARIN_EGAIS_HOME", database.home.toUtf8());
}

// Makes the folder, has the program's own start-up prepare the database in it, and then fills the
// tables. The first step that fails ends the seeding with false, and main gives up without
// measuring.
bool seed(Database &database)
{
    use(database);
    if (!QDir().mkpath(database.home) || !DbUtils::startDb())
        return false;
    QSqlDatabase db = DbConnector().database();
    database.next = database.size.waybills + 1;
    // The seeding's write-ahead log goes into the file before any round.
    return seedWaybills(db, database.size.waybills)
        && seedChequeLines(db, database.size.chequeLines)
        && run(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// Milliseconds per item of one run of `work`.
double timed(int items, const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6 / items;
}

// The smallest time is the one least disturbed by other activity on the machine. A best of zero or
// less counts as unset.
void keepBest(double &best, double figure)
{
    if (best <= 0 || figure < best)
        best = figure;
}

// One round of every figure on the database, each kept when it is the best
// so far.
void measureRound(Database &database, int round)
{
    use(database);
    QSqlDatabase db = DbConnector().database();
    Figures &best = database.best;
    const Size &size = database.size;

    // New waybills, numbered after the seeded ones.
    keepBest(best.store, timed(StoredPerRound, [&] {
                 DbWaybillsController controller;
                 for (int i = 0; i < StoredPerRound; ++i)
                     database.failed += controller.insertWaybill(makeWaybill(database.next++)) < 0;
             }));
    BareStore bare(db);
    keepBest(best.bareStore, timed(StoredPerRound, [&] {
                 for (int i = 0; i < StoredPerRound; ++i, ++database.next)
                     database.failed += !bare.store(database.next, makeWaybill(database.next));
             }));

    // Seeded waybills from all over the table.
    const auto seededId = [&](int i) {
        // Spreads the loads evenly and shifts them by 7 each round, so that later rounds mostly
        // read other waybills. With 50,000 waybills the step is 500: i = 3 in round 2 gives 1 +
        // 1,514 = 1,515. The remainder keeps the id between 1 and the number seeded, so the
        // waybills stored by the rounds are not loaded.
        return 1 + (qint64(i) * size.waybills / LoadedPerRound + round * 7) % size.waybills;
    };
    keepBest(best.load, timed(LoadedPerRound, [&] {
                 DbWaybillsController controller;
                 for (int i = 0; i < LoadedPerRound; ++i)
                     database.loadedLines
                         += controller.loadWaybill(int(seededId(i))).positions.size();
             }));
    // The same work as the controller's load: the header with its three
    // organisations and their addresses, the lines with their products,
    // producers, importers and their addresses, and the marks.
    QSqlQuery doc(db);
    // Lets Qt drop each row once it has been read instead of caching the whole result for moving
    // backwards; it has to be set before the query runs.
    doc.setForwardOnly(true);
    doc.prepare("select d.*, sh.*, sha.*, cn.*, cna.*, sp.*, spa.* from docs as d left join "
                "persons as sh on sh.id = d.id_shipper left join addresses as sha on sha.id = "
                "sh.id_address left join persons as cn on cn.id = d.id_consignee left join "
                "addresses as cna on cna.id = cn.id_address left join persons as sp on sp.id = "
                "d.id_supplier left join addresses as spa on spa.id = sp.id_address where d.id "
                "= :id");
    QSqlQuery lines(db);
    lines.setForwardOnly(true);
    lines.prepare("select dp.id, dp.identity, dp.qty, dp.price, dp.prev_form_b_reg_id, "
                  "dp.curr_form_b_reg_id, dp.form_a_reg_id, p.*, pr.*, pra.*, im.*, ima.* from "
                  "doc_positions as dp left join products as p on p.id = dp.id_product left "
                  "join persons as pr on pr.id = p.id_producer left join addresses as pra on "
                  "pra.id = pr.id_address left join persons as im on im.id = p.id_importer left "
                  "join addresses as ima on ima.id = im.id_address where dp.id_doc = :id order "
                  "by dp.id");
    QSqlQuery marks(db);
    marks.setForwardOnly(true);
    marks.prepare("select id_doc_position, fmark from doc_fmarks where id_doc_position in "
                  "(select id from doc_positions where id_doc = :id) order by id");
    // Converts every column of every row to text, so that the bare figure includes fetching the
    // values and not just stepping through the rows.
    const auto readAll = [](QSqlQuery &query) {
        query.exec();
        const int columns = query.record().count();
        while (query.next()) {
            for (int column = 0; column < columns; ++column)
                query.value(column).toString();
        }
    };
    keepBest(best.bareLoad, timed(LoadedPerRound, [&] {
                 for (int i = 0; i < LoadedPerRound; ++i) {
                     const QVariant id = seededId(i);
                     doc.bindValue(":id", id);
                     readAll(doc);
                     lines.bindValue(":id", id);
                     readAll(lines);
                     marks.bindValue(":id", id);
                     readAll(marks);
                 }
             }));

    // Marks sold (every other test) and never sold.
    const auto testedMark = [&](int i) {
        return i % 2
            ? mark(
                -1 - (qint64(i) * size.chequeLines / SoldTestsPerRound + round) % size.chequeLines,
                0)
            : mark(qint64(1) << 40 | i, 0);
    };
    // timed gives milliseconds, and the factor turns them into microseconds: 5,000 tests in 50 ms
    // are 0.01 ms or 10 us each. A new controller is made for every test, so its construction is
    // part of the figure.
    keepBest(best.sold, 1000 * timed(SoldTestsPerRound, [&] {
                            for (int i = 0; i < SoldTestsPerRound; ++i)
                                database.sold += DbBillsController().isBottleSold(testedMark(i));
                        }));
    QSqlQuery soldQuery(db);
    // Operation 0 adds one and operation 1 takes one away, so a mark counts as sold while the sum
    // is above zero. For an unknown mark the sum is null, which toInt turns into 0.
    soldQuery.prepare("select sum(case bp.operation when 0 then 1 when 1 then -1 end) existence "
                      "from bill_positions as bp where bp.pdf = :pdf");
    keepBest(best.bareSold, 1000 * timed(SoldTestsPerRound, [&] {
                                for (int i = 0; i < SoldTestsPerRound; ++i) {
                                    soldQuery.bindValue(":pdf", testedMark(i));
                                    soldQuery.exec();
                                    database.bareSold
                                        += soldQuery.next() && soldQuery.value(0).toInt() > 0;
                                    // Ends the read as the program must, or
                                    // the connection stays on its snapshot.
                                    soldQuery.finish();
                                }
                            }));
}

// Guards against figures from work that was not done: a lookup that finds nothing could look fast.
// Expected are 5 * 100 * 20 = 10,000 loaded lines and 5 * 5,000 / 2 = 12,500 sold marks, the
// latter from the controller and from the bare select alike.
bool checked(const Database &database)
{
    const int expectedSold = Rounds * SoldTestsPerRound / 2;
    if (!database.failed && database.loadedLines == Rounds * LoadedPerRound * Positions
        && database.sold == expectedSold && database.bareSold == expectedSold)
        return true;
    std::fprintf(stderr, "failed stores %d, lines loaded %d, sold %d and %d of %d\n",
                 database.failed, database.loadedLines, database.sold, database.bareSold,
                 expectedSold);
    return false;
}

// Gives 0 instead of dividing when there is no figure to compare with.
double ratio(double a, double b)
{
    return b > 0 ? a / b : 0.0;
}

// The last column is large divided by small: 2.0 ms and 2.2 ms print 1.10, and a value near 1
// means that the work stays flat as the database grows.
void printRow(const char *name, double small, double large, const char *unit)
{
    std::printf("  %-22s %10.3f %s %10.3f %s %8.2f\n", name, small, unit, large, unit,
                ratio(large, small));
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt needs the application object before it can load its SQL drivers, so this comes ahead of
    // any database work.
    QCoreApplication app(argc, argv);
    // The start-up's account of the upgrade steps is not part of the figures.
    QLoggingCategory::setFilterRules("*.debug=false");
    // Holds both databases and deletes them with the folder when main returns, on the early exits
    // too.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // The same client number that the seeded rows and the bare inserts carry as id_client.
    Settings::setClientId(1);

    Database small{home.filePath("small"), Small};
    Database large{home.filePath("large"), Large};
    if (!seed(small) || !seed(large))
        return 1;
    // The rounds of the two databases take turns, so that both meet the same
    // moods of the machine (the flush of every commit most of all).
    for (int round = 0; round < Rounds; ++round) {
        measureRound(small, round);
        measureRound(large, round);
    }
    // Nothing is printed as a result unless both databases pass.
    if (!checked(small) || !checked(large))
        return 1;

    std::printf("Waybills of %d positions, %d marks each; best of %d rounds\n", Positions,
                MarksPerLine, Rounds);
    std::printf("  %-22s %13s %13s %8s\n", "per waybill", "1,000 stored", "50,000 stored", "ratio");
    printRow("store: controller", small.best.store, large.best.store, "ms");
    printRow("       bare SQLite", small.best.bareStore, large.best.bareStore, "ms");
    printRow("load:  controller", small.best.load, large.best.load, "ms");
    printRow("       bare SQLite", small.best.bareLoad, large.best.bareLoad, "ms");
    std::printf("  %-22s %13s %13s %8s\n", "per sold test", "1,000 lines", "1,000,000 lines",
                "ratio");
    printRow("isBottleSold", small.best.sold, large.best.sold, "us");
    printRow("       bare SQLite", small.best.bareSold, large.best.bareSold, "us");
    std::printf("  controller / bare SQLite: store %.2f and %.2f\n",
                ratio(small.best.store, small.best.bareStore),
                ratio(large.best.store, large.best.bareStore));
    // The aims are only printed for the reader: missing one does not change the exit code, which
    // reports failed seeding or wrong counts.
    std::printf("  controller / bare SQLite: load %.2f and %.2f (aim at most 3)\n",
                ratio(small.best.load, small.best.bareLoad),
                ratio(large.best.load, large.best.bareLoad));
    std::printf("  controller / bare SQLite: sold test %.2f and %.2f (aim at most 2)\n",
                ratio(small.best.sold, small.best.bareSold),
                ratio(large.best.sold, large.best.bareSold));
    return 0;
}
