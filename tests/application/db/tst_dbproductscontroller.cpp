// The table "products": products found by alcohol code, EAN or scanned mark,
// stored with their producer and importer, and looked up from the
// cash-register thread.

#include "db/dbconnector.h"
#include "db/dbpersonscontroller.h"
#include "db/dbproductscontroller.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"

#include <QSqlQuery>
#include <QThread>
#include <QtTest>

namespace {

using DbSql::exec;
using DbSql::value;

// A mark as scanned from a bottle, and the alcohol code it carries.
const char *const ScannedMark
    = "22N00001BT3LNZ3L5K711FO90504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O0";
const char *const ScannedAlcCode = "0174794846591848039";

// SQLite counts the rows changed on a connection since it was opened. Two equal readings around a
// call show that the call wrote nothing, which comparing column values could miss if a row were
// rewritten with the same contents.
int totalChanges()
{
    return value("select total_changes()").toInt();
}

// The name goes into the statement as plain SQL text, so an expression works as well as a column;
// emptyProduct() passes a concatenation of four columns. A database NULL comes back as the text
// "NULL" and so stays distinct from an empty string.
QString column(int productId, const QString &name)
{
    return value(QString("select %1 from products where id = %2").arg(name).arg(productId));
}

// Two organisations made here differ only in registration id and name, so a test that tells them
// apart depends on these two alone.
PersonItem organisation(const QString &clientRegId, const QString &name)
{
    PersonItem item;
    item.clientRegId = clientRegId;
    item.inn = "7700000000";
    item.kpp = "770001001";
    item.fullName = name;
    item.shortName = name;
    item.address.countryCode = "643";
    item.address.regionCode = "77";
    item.address.description = "Москва";
    return item;
}

// Importer, EAN and user flag stay at the defaults of ProductItem. A test that needs them sets
// them on the returned copy. The default kind is one that does not count as beer.
ProductItem product(const QString &alcCode, const QString &kind = "200")
{
    ProductItem item;
    item.name = "Водка \"Столичная\"";
    item.capacity = 500;
    item.egaisCode = alcCode;
    item.productCode = kind;
    item.producer = organisation("010000000001", "Завод");
    // Set explicitly so that the type 1 that beerGetsItsProductType() reads back can only come
    // from the controller's own rule, not from the record handed in.
    item.productType = 0;
    return item;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and around each row of a data-driven
// one. Every case therefore starts with its own database, and the tests may rely on exact row
// counts and on ids starting afresh.
class TestDbProductsController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void insertAndLoad();
    void findOrInsertLeavesAStoredProductAlone();
    void saveRewritesAStoredProduct();
    void saveKeepsStoredEanAndUserFlag_data();
    void saveKeepsStoredEanAndUserFlag();
    void updateWritesWhatTheRecordHolds();
    void beerGetsItsProductType_data();
    void beerGetsItsProductType();
    void emptyProduct();
    void missingProduct();
    void lookups();
    void codesHoldingQuotes_data();
    void codesHoldingQuotes();
    void eanByAlcCodeAndListsForQueries();
    void productIsNotStoredWithoutItsProducer();
    void lookupsFromTheCashRegisterThread();
    void failedLookupOffTheGuiThread();

private:
    QScopedPointer<DbTestDatabase> m_db;
};

void TestDbProductsController::init()
{
    // The new database is constructed before reset() would delete an old one. cleanup() has
    // already released the previous database, so two never exist at once.
    m_db.reset(new DbTestDatabase);
    QVERIFY(m_db->isValid());
}

void TestDbProductsController::cleanup()
{
    m_db.reset();
}

// A round trip through insertProduct() and loadProduct(), first with every field filled and then
// with the least a product may have. It also pins down when an organisation row is written along
// with the product.
void TestDbProductsController::insertAndLoad()
{
    DbProductsController products;
    ProductItem imported = product("0300000000000000001");
    imported.importer = organisation("020000000001", "Импортёр");
    imported.ean = "4600000000001";
    imported.userRec = true;
    imported.productType = 7;
    imported.id = 42; // not used by the insert
    const int id = products.insertProduct(imported);
    // The first row of a new database gets a small id, so 42 could only come back if the insert
    // had taken the id from the record.
    QVERIFY(id > 0 && id != 42);

    const ProductItem loaded = products.loadProduct(id);
    QCOMPARE(loaded.id, id);
    QCOMPARE(loaded.name, imported.name);
    QCOMPARE(loaded.capacity, 500u);
    QCOMPARE(loaded.egaisCode, imported.egaisCode);
    QCOMPARE(loaded.productCode, QString("200"));
    QCOMPARE(loaded.ean, imported.ean);
    QVERIFY(loaded.userRec);
    QCOMPARE(loaded.productType, 7);
    QCOMPARE(loaded.producer.clientRegId, QString("010000000001"));
    QCOMPARE(loaded.producer.address, imported.producer.address);
    // The record held no row id for its producer. A positive one shows that loadProduct() fills it
    // from the stored organisation, which callers need when they refer to that row later.
    QVERIFY(loaded.producer.id > 0);
    QCOMPARE(loaded.importer.clientRegId, QString("020000000001"));
    QVERIFY(loaded.importer.id > 0);

    // Without importer: NULL, and no organisation saved for it; the
    // producer is saved even when all its fields are empty.
    ProductItem plain = product("0300000000000000002");
    plain.producer = PersonItem();
    // The importer has a name but no registration id. The registration id decides whether an
    // importer exists, so this name must not reach the persons table.
    plain.importer.fullName = "без кода";
    const int plainId = products.insertProduct(plain);
    QVERIFY(plainId > id);
    QCOMPARE(column(plainId, "id_importer"), QString("NULL"));
    // The three rows are the producer and importer of the first product and the blank producer of
    // the second.
    QCOMPARE(value("select count(*) from persons"), QString("3"));
    QCOMPARE(value("select count(*) from persons where full_name = 'без кода'"), QString("0"));
    const ProductItem loadedPlain = products.loadProduct(plainId);
    // -1 is the id of a record that was not loaded, so a caller can tell a product without
    // importer from one whose importer has empty fields.
    QCOMPARE(loadedPlain.importer.id, -1);
    QCOMPARE(loadedPlain.producer.clientRegId, QString(""));
    QVERIFY(loadedPlain.producer.id > 0);
}

// findOrInsertProduct() looks the product up by its alcohol code and returns the stored id when
// there is one. The rest of the incoming record is then ignored, including its organisations.
void TestDbProductsController::findOrInsertLeavesAStoredProductAlone()
{
    DbProductsController products;
    const int id = products.findOrInsertProduct(product("0300000000000000001"));
    QVERIFY(id > 0);

    ProductItem different = product("0300000000000000001");
    different.name = "Другое имя";
    // The producer keeps its registration id but changes its name, and the importer is new. Both
    // would cause a write to persons if the organisations were saved before the product was looked
    // for.
    different.producer = organisation("010000000001", "Завод переименован");
    different.importer = organisation("020000000001", "Импортёр");
    const int changes = totalChanges();
    QCOMPARE(products.findOrInsertProduct(different), id);
    QCOMPARE(totalChanges(), changes);
    QCOMPARE(products.loadProduct(id).name, product("").name);
    QCOMPARE(value("select count(*) from persons"), QString("1"));
}

// saveProduct() finds the row by alcohol code too, but overwrites it. The id must stay the same,
// because other tables refer to the product by it.
void TestDbProductsController::saveRewritesAStoredProduct()
{
    DbProductsController products;
    ProductItem first = product("0300000000000000001");
    first.importer = organisation("020000000001", "Импортёр");
    const int id = products.saveProduct(first);
    QVERIFY(id > 0);

    ProductItem second = product("0300000000000000001");
    second.name = "Водка особая";
    second.capacity = 700;
    second.productCode = "212";
    // No importer is set on the second record. Saving it must therefore drop the stored importer,
    // not keep the old reference.
    second.producer = organisation("010000000002", "Другой завод");
    QCOMPARE(products.saveProduct(second), id);

    const ProductItem loaded = products.loadProduct(id);
    QCOMPARE(loaded.name, second.name);
    QCOMPARE(loaded.capacity, 700u);
    QCOMPARE(loaded.productCode, QString("212"));
    QCOMPARE(loaded.producer.clientRegId, QString("010000000002"));
    QCOMPARE(loaded.importer.id, -1);
    QCOMPARE(value("select count(*) from products"), QString("1"));
}

// The stored product has the EAN ending in 1 and the user flag set. An incoming EAN replaces the
// stored one only if it is not empty, and an incoming false does not clear the flag.
void TestDbProductsController::saveKeepsStoredEanAndUserFlag_data()
{
    QTest::addColumn<QString>("incomingEan");
    QTest::addColumn<bool>("incomingUserRec");
    QTest::addColumn<QString>("expectedEan");
    QTest::addColumn<bool>("expectedUserRec");

    QTest::newRow("from the UTM: neither") << "" << false << "4600000000001" << true;
    // Qt binds a null string as SQL NULL and an empty one as ''. Both have to count as "no EAN
    // given", so each has its own row.
    QTest::newRow("null EAN") << QString() << false << "4600000000001" << true;
    QTest::newRow("new EAN") << "4600000000002" << false << "4600000000002" << true;
    QTest::newRow("both") << "4600000000002" << true << "4600000000002" << true;
}

void TestDbProductsController::saveKeepsStoredEanAndUserFlag()
{
    QFETCH(QString, incomingEan);
    QFETCH(bool, incomingUserRec);
    QFETCH(QString, expectedEan);
    QFETCH(bool, expectedUserRec);

    DbProductsController products;
    ProductItem stored = product("0300000000000000001");
    stored.ean = "4600000000001";
    stored.userRec = true;
    const int id = products.saveProduct(stored);
    QVERIFY(id > 0);

    ProductItem incoming = product("0300000000000000001");
    // The changed name proves that the row was really rewritten. Without it, a save that did
    // nothing would also keep the EAN and the flag.
    incoming.name = "Имя из УТМ";
    incoming.ean = incomingEan;
    incoming.userRec = incomingUserRec;
    QCOMPARE(products.saveProduct(incoming), id);

    const ProductItem loaded = products.loadProduct(id);
    QCOMPARE(loaded.name, QString("Имя из УТМ"));
    QCOMPARE(loaded.ean, expectedEan);
    QCOMPARE(loaded.userRec, expectedUserRec);
    QCOMPARE(products.findByEan(expectedEan), id);
}

// updateProduct() is the counterpart of saveProduct(): it writes an empty EAN and a cleared flag
// as they stand, where saveProduct() would keep the stored values.
void TestDbProductsController::updateWritesWhatTheRecordHolds()
{
    // The products editor clears an EAN on purpose.
    DbProductsController products;
    ProductItem stored = product("0300000000000000001");
    stored.ean = "4600000000001";
    stored.userRec = true;
    stored.importer = organisation("020000000001", "Импортёр");
    stored.id = products.insertProduct(stored);
    QVERIFY(stored.id > 0);

    stored.ean = "";
    stored.userRec = false;
    QVERIFY(products.updateProduct(stored));
    QCOMPARE(column(stored.id, "ean"), QString(""));
    QCOMPARE(column(stored.id, "user_rec"), QString("0"));

    // The record still had its importer during the update, so the reference is removed here by a
    // call of its own.
    QVERIFY(products.clearImporter(stored.id));
    QCOMPARE(column(stored.id, "id_importer"), QString("NULL"));
    QCOMPARE(products.loadProduct(stored.id).importer.id, -1);
}

// The kinds 500, 510 and 520 give type 1 and the others type 0. The row 501 shows that the kind is
// compared exactly, not by its first digit or as a range.
void TestDbProductsController::beerGetsItsProductType_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("expected");
    QTest::newRow("500") << "500" << 1;
    QTest::newRow("510") << "510" << 1;
    QTest::newRow("520") << "520" << 1;
    QTest::newRow("wine") << "400" << 0;
    QTest::newRow("501 is not beer") << "501" << 0;
}

// findOrInsertProduct() and saveProduct() derive the type from the kind, while insertProduct()
// stores the type it is given. With kind 500 and a given type of 255, the first two yield 1 and
// the last keeps 255.
void TestDbProductsController::beerGetsItsProductType()
{
    QFETCH(QString, kind);
    QFETCH(int, expected);

    DbProductsController products;
    const int found = products.findOrInsertProduct(product("1", kind));
    const int saved = products.saveProduct(product("2", kind));
    ProductItem direct = product("3", kind);
    direct.productType = 255;
    const int inserted = products.insertProduct(direct);
    QCOMPARE(products.loadProductType(found), expected);
    QCOMPARE(products.loadProductType(saved), expected);
    QCOMPARE(products.loadProductType(inserted), 255);

    // Saving again from a reply applies the rule again.
    QVERIFY(exec(QString("update products set product_type = 9 where id = %1").arg(saved)));
    QCOMPARE(products.saveProduct(product("2", kind)), saved);
    QCOMPARE(products.loadProductType(saved), expected);
}

void TestDbProductsController::emptyProduct()
{
    DbProductsController products;
    // The blank producer is found when an organisation without registration
    // id is already stored.
    const int blank = DbPersonsController().savePerson(PersonItem());
    const int id = products.insertEmptyProduct();
    QVERIFY(id > 0);
    // In SQL a concatenation with a NULL in it is NULL as a whole. The result "|||" thus proves at
    // once that all four columns hold empty strings and that none is NULL.
    QCOMPARE(column(id, "name || '|' || alc_code || '|' || product_v_code || '|' || ean"),
             QString("|||"));
    QCOMPARE(column(id, "capacity"), QString("0"));
    QCOMPARE(column(id, "user_rec"), QString("1"));
    QCOMPARE(column(id, "product_type"), QString("255"));
    QCOMPARE(column(id, "id_importer"), QString("NULL"));
    QCOMPARE(column(id, "id_producer"), QString::number(blank));
    // Each call adds a row of its own instead of returning the blank product stored before, while
    // the blank producer is shared by both.
    QCOMPARE(products.insertEmptyProduct(), id + 1);
    QCOMPARE(value("select count(*) from persons"), QString("1"));
}

// A missing product gives a default record and the type 255, whereas a stored row without a type
// gives 0. Callers can tell the two cases apart by the type alone.
void TestDbProductsController::missingProduct()
{
    DbProductsController products;
    QCOMPARE(products.loadProduct(7).id, -1);
    QCOMPARE(products.loadProduct(7), ProductItem());
    QCOMPARE(products.loadProductType(7), 255);
    // Written in plain SQL to get a NULL type into the table. It is the first product of this
    // database, so its id is 1.
    QVERIFY(exec("insert into products(name, id_producer, product_type) values('x', 1, null)"));
    QCOMPARE(products.loadProductType(1), 0);
}

void TestDbProductsController::lookups()
{
    AutoAnswerDialogs dialogs;
    DbProductsController products;
    ProductItem scanned = product(ScannedAlcCode);
    scanned.ean = "4600000000001";
    const int id = products.saveProduct(scanned);
    const int other = products.saveProduct(product("0300000000000000002"));
    QVERIFY(id > 0 && other > id);

    QCOMPARE(products.findProduct(scanned), id);
    QCOMPARE(products.findByAlcCode(ScannedAlcCode), id);
    // Only the alcohol code was stored, not the mark. The product can be found here only if the
    // code is first worked out from the mark.
    QCOMPARE(products.findByPdf417(ScannedMark), id);
    QCOMPARE(products.findByEan("4600000000001"), id);
    QCOMPARE(products.findByEan("4600000000002"), -1);
    // The same digits without the leading zero must not match: alcohol codes are compared as text,
    // and turning them into numbers would make the two equal.
    QCOMPARE(products.findByAlcCode("174794846591848039"), -1);
    // A mark cut short yields no product and, as the dialog count below shows, no error report
    // either. A miss is an ordinary result of a look-up.
    QCOMPARE(products.findByPdf417("22N0000"), -1);
    QCOMPARE(dialogs.count(), 0);
}

// Each code holds characters that would end a string literal if it were pasted into the SQL text.
// The codes have to be treated as plain values and come back unchanged.
void TestDbProductsController::codesHoldingQuotes_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("quote") << "0300'00000000000001";
    QTest::newRow("injection") << "x' or '1'='1";
    QTest::newRow("double quote and semicolon") << "\"; delete from products; --";
}

void TestDbProductsController::codesHoldingQuotes()
{
    QFETCH(QString, code);
    AutoAnswerDialogs dialogs;
    DbProductsController products;
    // A second product with an EAN of its own is the control. A condition that became true for
    // every row would find it in the look-ups below or overwrite its EAN.
    const int other = products.saveProduct(product("0300000000000000001"));
    QVERIFY(exec(QString("update products set ean = '4600000000001' where id = %1").arg(other)));
    QCOMPARE(products.findByAlcCode(code), -1);
    QCOMPARE(products.findByEan(code), -1);

    const int id = products.saveProduct(product(code));
    QVERIFY(id > other);
    QCOMPARE(products.findByAlcCode(code), id);
    QCOMPARE(products.findOrInsertProduct(product(code)), id);
    QCOMPARE(products.loadProduct(id).egaisCode, code);

    // The code serves as both key and EAN, so the one call covers both values of the statement.
    QCOMPARE(products.setEanByAlcCode(code, code), DbProductsController::EanWrite::Written);
    QCOMPARE(products.findByEan(code), id);
    QCOMPARE(products.loadProduct(id).ean, code);
    QCOMPARE(column(other, "ean"), QString("4600000000001"));
    QCOMPARE(value("select count(*) from products"), QString("2"));
    QCOMPARE(dialogs.count(), 0);
}

void TestDbProductsController::eanByAlcCodeAndListsForQueries()
{
    DbProductsController products;
    // Two rows of one code, as the editor may leave them.
    const int beer = products.insertProduct(product("0400000000000000001", "500"));
    // The twin shows that loadAlcCodesWithoutEan() lists rows and does not merge equal codes, and
    // that setEanByAlcCode() writes to every row of the code.
    const int beerTwin = products.insertProduct(product("0400000000000000001", "500"));
    products.insertProduct(product("0400000000000000002", "510"));
    // A beer with an empty alcohol code is listed as well, as an empty string; this list does not
    // filter it out.
    products.insertProduct(product("", "520"));
    products.insertProduct(product("0400000000000000003", "200"));
    QCOMPARE(
        products.loadAlcCodesWithoutEan(),
        QStringList({"0400000000000000001", "0400000000000000001", "0400000000000000002", ""}));

    // One call takes both twins off the list, so of its four entries two are left.
    QCOMPARE(products.setEanByAlcCode("0400000000000000001", "4600000000009"),
             DbProductsController::EanWrite::Written);
    QCOMPARE(column(beer, "ean"), QString("4600000000009"));
    QCOMPARE(column(beerTwin, "ean"), QString("4600000000009"));
    QCOMPARE(products.loadAlcCodesWithoutEan(), QStringList({"0400000000000000002", ""}));

    // Products whose producer has no registration id; empty codes are left
    // out, and so is a product whose producer row is gone.
    ProductItem unknownMaker = product("0500000000000000001");
    // The products stored so far have a producer with a registration id and stay out of this list.
    // Of the three added here only the first qualifies.
    unknownMaker.producer.clientRegId = "";
    products.insertProduct(unknownMaker);
    unknownMaker.egaisCode = "";
    products.insertProduct(unknownMaker);
    unknownMaker.egaisCode = "0500000000000000002";
    const int orphan = products.insertProduct(unknownMaker);
    QVERIFY(exec(QString("update products set id_producer = 999 where id = %1").arg(orphan)));
    QCOMPARE(products.loadIncompleteProducts(), QStringList({"0500000000000000001"}));
}

// The producer is stored before the product. If that fails, insertProduct() returns -1 and
// updateProduct() false, so that no product is left pointing to an organisation that does not
// exist.
void TestDbProductsController::productIsNotStoredWithoutItsProducer()
{
    AutoAnswerDialogs dialogs;
    QVERIFY(exec("drop table persons"));
    DbProductsController products;
    QCOMPARE(products.insertProduct(product("0300000000000000001")), -1);
    ProductItem stored = product("0300000000000000001");
    stored.id = 1;
    QVERIFY(!products.updateProduct(stored));
    QCOMPARE(value("select count(*) from products"), QString("0"));
    // Each of the two failed calls reports at least once. The exact number is left open, since a
    // call may meet the missing table more than once.
    QVERIFY(dialogs.count() >= 2);
    QVERIFY(dialogs.last().text.startsWith("Ошибка базы данных: no such table"));
}

// Qt allows a database connection to be used only by the thread that created it. The test checks
// that a controller on another thread works through its own connection, sees what this thread has
// stored, and leaves no connection behind when the thread ends.
void TestDbProductsController::lookupsFromTheCashRegisterThread()
{
    DbProductsController products;
    ProductItem scanned = product(ScannedAlcCode, "200");
    scanned.ean = "4600000000001";
    scanned.importer = organisation("020000000001", "Импортёр");
    const int scannedId = products.saveProduct(scanned);
    // The lambda is called on the spot, because product() takes no EAN and the record is needed
    // only here.
    const int beerId = products.saveProduct([] {
        ProductItem beer = product("0400000000000000001", "500");
        beer.ean = "4600000000002";
        return beer;
    }());
    QVERIFY(scannedId > 0 && beerId > scannedId);

    // The register's thread looks products up while this thread keeps
    // storing others.
    const int rounds = 200;
    QString threadConnection;
    int good = 0;
    // The worker counts good rounds instead of using QVERIFY, because a failed QVERIFY would only
    // return from the lambda. The captured variables are read on this thread only after wait() has
    // reported the worker's end.
    QThread *thread = QThread::create([&] {
        threadConnection = DbConnector::connectionName();
        for (int i = 0; i < rounds; ++i) {
            // A new controller for each round, made on the worker, so that each one has to find
            // the connection of the thread it runs on.
            DbProductsController lookup;
            const int byMark = lookup.findByPdf417(ScannedMark);
            const int byEan = lookup.findByEan("4600000000002");
            const ProductItem loaded = lookup.loadProduct(byMark);
            // A round counts only if all of its reads are right, those through the joined importer
            // and producer included. One stale or failed read makes the final count fall short of
            // 200.
            if (byMark == scannedId && byEan == beerId && loaded.ean == "4600000000001"
                && loaded.importer.clientRegId == "020000000001"
                && loaded.producer.address.description == "Москва"
                && lookup.loadProductType(byEan) == 1 && lookup.loadProductType(byMark) == 0)
                ++good;
        }
    });
    thread->start();
    for (int i = 0; i < rounds; ++i)
        QVERIFY(products.saveProduct(product(QString("06%1").arg(i, 17, 10, QChar('0')))) > 0);
    // The time limit turns a deadlock between the two connections into a failed test instead of a
    // hanging one.
    QVERIFY(thread->wait(60000));
    delete thread;

    QCOMPARE(good, rounds);
    QVERIFY(!threadConnection.isEmpty());
    QVERIFY(threadConnection != DbConnector::connectionName());
    // The name is still known, but Qt must no longer have a connection under it. Otherwise each
    // finished thread would leave one open.
    QVERIFY(!QSqlDatabase::contains(threadConnection));
    QCOMPARE(value("select count(*) from products"), QString::number(rounds + 2));
}

// A failed look-up on a worker thread has to return at once with -1 and keep its error in the
// controller, while the dialog is left to the main thread.
void TestDbProductsController::failedLookupOffTheGuiThread()
{
    AutoAnswerDialogs dialogs;
    QVERIFY(exec("drop table products"));
    // Starts at 0, which is neither a row id nor the result of a failed look-up, so a worker that
    // did not run would be noticed.
    int found = 0;
    QString error;
    QThread *thread = QThread::create([&] {
        DbProductsController lookup;
        found = lookup.findByEan("4600000000001");
        // Copied out here because the controller, and its last error with it, ends with the
        // lambda.
        error = lookup.lastError().message;
    });
    thread->start();
    QVERIFY(thread->wait(10000));
    delete thread;
    QCOMPARE(found, -1);
    QVERIFY(error.startsWith("no such table"));
    // The report waits for the GUI thread's event loop.
    QCOMPARE(dialogs.count(), 0);
    // Only now does this thread process events, so the queued report arrives, and the check below
    // shows that it was handled on this thread.
    QVERIFY(dialogs.waitForRequests(1));
    QCOMPARE(dialogs.last().thread, QThread::currentThread());
}

// Creates a QCoreApplication without a GUI. That is enough for the event loop which the queued
// error report needs.
QTEST_GUILESS_MAIN(TestDbProductsController)
#include "tst_dbproductscontroller.moc"
