// The stock table: a rests reply replaces the stock of its kind with the
// marks of the positions it replaces, all or nothing; the stock of one kind
// read back for the upload; positions and marks by form B; the stock states.

#include "db/dbconnector.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstorecontroller.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/stocksamples.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {

using DbSql::exec;
using DbSql::value;

// "id:form B:kind:quantity" of every row, in id order.
QString stockRows()
{
    // The id is part of the text so that a row left alone can be told from one deleted and
    // inserted again with the same content.
    return value("select group_concat(r, ' ') from (select id || ':' || form_b_reg_id || ':' || "
                 "store_kind || ':' || qty as r from store order by id)");
}

// "position id:mark" of every mark, in mark order.
QString markRows()
{
    // The order is that of the mark rows' own ids, neither by position nor by the text of the
    // mark.
    return value("select group_concat(r, ' ') from (select id_store_position || ':' || fmark as r "
                 "from store_fmarks order by id)");
}

// Leaves the kind of the document unset: the kind passed to saveStore decides where the positions
// go.
Store rests(const QList<StoreItem> &positions, const QDateTime &date)
{
    Store store;
    store.positions = positions;
    store.restsDate = date;
    return store;
}

// Answers the dialogs and notes, for each error report, whether a
// transaction was still open on the connection when it came: a modal report
// runs the event loop, whose writes would join that transaction.
class TransactionWatchingDialogs : public AutoAnswerDialogs
{
public:
    void showError(qint16 code, const QString &message, const QString &fileName,
                   qint16 line) override
    {
        // Noted before the base class handles the report, so it shows the connection as it was
        // when the report came. Autocommit off means that a transaction is open.
        openTransaction << !DbSql::inAutocommit();
        AutoAnswerDialogs::showError(code, message, fileName, line);
    }

    // One entry for each error report, in the order they came.
    QList<bool> openTransaction;
};

// The two kinds get different dates, so a date stored or read under the wrong kind shows up.
const QDateTime StockDate(QDate(2024, 3, 1), QTime(9, 0, 0));
const QDateTime ShopDate(QDate(2024, 3, 2), QTime(9, 30, 0));

} // namespace

class TestDbStoreController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void restsReplyReplacesItsKind_data();
    void restsReplyReplacesItsKind();
    void positionsTakeTheProductOfTheirCode();
    void failedSaveKeepsTheStock_data();
    void failedSaveKeepsTheStock();
    void stockOfAKindForTheUpload();
    void stockReadInParts();
    void productsOfTheKindRefuseWhatTheLoadRefuses_data();
    void productsOfTheKindRefuseWhatTheLoadRefuses();
    void loadStoreRefusesOtherKinds_data();
    void loadStoreRefusesOtherKinds();
    void loadStoreRefusesProductWithoutProducer();
    void positionsAndMarksByFormB();
    void unknownFormB();
    void failedMarksKeepTheEarlierOnes();
    void marksAnswersKeptByBatch();
    void formAOfAFormB();
    void stockStates();

private:
    // Warehouse: FB-1 (id 1), FB-2 (id 2), shop floor: FB-3 (id 3), each
    // with two marks.
    void seedStock();

    QScopedPointer<DbTestDatabase> m_db;
};

void TestDbStoreController::init()
{
    // A new database for each test and each data row. The tests rely on it: they expect literal
    // row ids, which start from 1.
    m_db.reset(new DbTestDatabase);
    QVERIFY(m_db->isValid());
}

void TestDbStoreController::cleanup()
{
    m_db.reset();
}

void TestDbStoreController::seedStock()
{
    DbStoreController store;
    // The order of the saves fixes the ids: the warehouse positions take 1 and 2, the shop floor
    // 3. The marks come last because they are attached to positions already stored.
    QVERIFY(store.saveStore(
        rests({stockPosition("FB-1", "0001", 10), stockPosition("FB-2", "0002", 20)}, StockDate),
        StoreItem::Stock));
    QVERIFY(store.saveStore(rests({stockPosition("FB-3", "0003", 30)}, ShopDate), StoreItem::Shop));
    QVERIFY(store.replaceMarksByFormB("FB-1", {"M1a", "M1b"}));
    QVERIFY(store.replaceMarksByFormB("FB-2", {"M2a", "M2b"}));
    QVERIFY(store.replaceMarksByFormB("FB-3", {"M3a", "M3b"}));
    // Confirms the starting point that the literal ids in the other tests are built on.
    QCOMPARE(stockRows(), QString("1:FB-1:0:10 2:FB-2:0:20 3:FB-3:1:30"));
}

void TestDbStoreController::restsReplyReplacesItsKind_data()
{
    // A new position takes the largest id left plus one. Replacing the warehouse leaves id 3, so
    // the new rows are 4 and 5; replacing the shop floor leaves 1 and 2, so they are 3 and 4.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("newPositions");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("marks");
    QTest::addColumn<bool>("orphans"); // marks of a position 4 that no row holds
    // The new positions come as records of the other kind: the save decides.
    QTest::newRow("warehouse") << int(StoreItem::Stock) << 2
                               << "3:FB-3:1:30 4:NEW-1:0:1 5:NEW-2:0:2"
                               << "3:M3a 3:M3b" << false;
    // An empty reply is a valid one: it removes the positions of its kind with their marks and
    // leaves the other kind alone.
    QTest::newRow("warehouse emptied") << int(StoreItem::Stock) << 0 << "3:FB-3:1:30"
                                       << "3:M3a 3:M3b" << false;
    // The new shop-floor position takes id 3 again, without the old marks.
    QTest::newRow("shop floor") << int(StoreItem::Shop) << 2
                                << "1:FB-1:0:10 2:FB-2:0:20 3:NEW-1:1:1 4:NEW-2:1:2"
                                << "1:M1a 1:M1b 2:M2a 2:M2b" << false;
    // Marks left by an earlier version under an id that a new position
    // takes are not that position's: they go.
    QTest::newRow("warehouse over orphan marks")
        << int(StoreItem::Stock) << 2 << "3:FB-3:1:30 4:NEW-1:0:1 5:NEW-2:0:2"
        << "3:M3a 3:M3b" << true;
    // No new position takes id 4 here, yet the orphan marks are expected to go all the same.
    QTest::newRow("warehouse emptied over orphan marks")
        << int(StoreItem::Stock) << 0 << "3:FB-3:1:30"
        << "3:M3a 3:M3b" << true;
    // Here it is the second new position, NEW-2, that takes id 4 and must not inherit the orphan
    // marks.
    QTest::newRow("shop floor over orphan marks")
        << int(StoreItem::Shop) << 2 << "1:FB-1:0:10 2:FB-2:0:20 3:NEW-1:1:1 4:NEW-2:1:2"
        << "1:M1a 1:M1b 2:M2a 2:M2b" << true;
}

void TestDbStoreController::restsReplyReplacesItsKind()
{
    QFETCH(int, kind);
    QFETCH(int, newPositions);
    QFETCH(QString, rows);
    QFETCH(QString, marks);
    QFETCH(bool, orphans);
    seedStock();
    if (orphans) {
        // The seeded positions have the ids 1 to 3, so 4 is the next id free and belongs to no row
        // yet.
        QVERIFY(exec("insert into store_fmarks(id_store_position, fmark) values "
                     "(4, 'OLD-4a'), (4, 'OLD-4b')"));
    }

    // The positions are labelled with the kind that is not being saved. If the save trusted the
    // label, they would land in the other stock and the expected rows would differ.
    const int otherKind = kind == StoreItem::Stock ? StoreItem::Shop : StoreItem::Stock;
    QList<StoreItem> positions;
    for (int i = 1; i <= newPositions; ++i)
        positions << stockPosition(QString("NEW-%1").arg(i), "0001", i, otherKind);
    const QDateTime date(QDate(2024, 4, 1), QTime(12, 0, 0));

    DbStoreController store;
    QVERIFY(store.saveStore(rests(positions, date), StoreItem::StoreKind(kind)));
    QCOMPARE(stockRows(), rows);
    QCOMPARE(markRows(), marks);
    QCOMPARE(store.restsDate(StoreItem::StoreKind(kind)), date);
    // The date of the kind that was not replaced must stay as it was seeded.
    QCOMPARE(store.restsDate(StoreItem::StoreKind(otherKind)),
             kind == StoreItem::Stock ? ShopDate : StockDate);
    // A known product is not stored again.
    QCOMPARE(value("select count(*) from products"), QString("3"));
}

// Each product of a reply is stored once, whether it was known, met first in
// this reply or has no code, and every position refers to the product of its
// own code.
void TestDbStoreController::positionsTakeTheProductOfTheirCode()
{
    seedStock();
    DbStoreController store;
    // Four codes appear twice each: 0009 and 0008 are new, 0001 is known, and two positions have
    // none. The repeats are kept apart, so remembering just the previous product would not be
    // enough.
    QVERIFY(
        store.saveStore(rests({stockPosition("N-1", "0009", 1), stockPosition("N-2", "0001", 2),
                               stockPosition("N-3", "0009", 3), stockPosition("N-4", "", 4),
                               stockPosition("N-5", "0008", 5), stockPosition("N-6", "", 6),
                               stockPosition("N-7", "0001", 7), stockPosition("N-8", "0008", 8)},
                              StockDate.addDays(1)),
                        StoreItem::Stock));
    // The inner join drops a position whose product is missing, so this text also shows that all
    // eight refer to an existing product.
    QCOMPARE(value("select group_concat(r, ' ') from (select s.form_b_reg_id || ':' || "
                   "p.alc_code as r from store as s join products as p on p.id = s.id_product "
                   "where s.store_kind = 0 order by s.id)"),
             QString("N-1:0009 N-2:0001 N-3:0009 N-4: N-5:0008 N-6: N-7:0001 N-8:0008"));
    // Three seeded products, plus 0009, 0008 and one without a code. The two positions without a
    // code share that one.
    QCOMPARE(value("select count(*) from products"), QString("6"));
    // The warehouse refers to 0009, 0001, 0008 and the product without a code, which makes 4.
    QCOMPARE(value("select count(distinct id_product) from store where store_kind = 0"),
             QString("4"));
}

void TestDbStoreController::failedSaveKeepsTheStock_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("injection");
    QTest::addColumn<QString>("message");

    // The trigger fires on the second position, when the first is already inserted. raise(abort)
    // undoes just the failing statement and leaves the transaction open, so undoing the first
    // position is up to the save itself.
    const QStringList positionFails{
        "create temp trigger fail before insert on store when new.form_b_reg_id = 'NEW-2' "
        "begin select raise(abort, 'injected position failure'); end"};
    // The code 0009 belongs to the second position of the reply, so this save also stops partway,
    // but at the product.
    const QStringList productFails{
        "create temp trigger fail before insert on products when new.alc_code = '0009' "
        "begin select raise(abort, 'injected product failure'); end"};
    // A mark of no position, checked only at the commit (deferring lasts to
    // the next commit, so it comes last).
    const QStringList commitFails{
        "pragma foreign_keys = on",
        "create temp trigger fail after insert on store when new.form_b_reg_id = 'NEW-2' "
        "begin insert into store_fmarks(id_store_position, fmark) values (-5, 'x'); end",
        "pragma defer_foreign_keys = on"};
    // Each kind is tried with all three points of failure, which makes six data rows.
    for (int kind : {int(StoreItem::Stock), int(StoreItem::Shop)}) {
        const QString name = kind == StoreItem::Stock ? "warehouse, " : "shop floor, ";
        QTest::newRow(qPrintable(name + "position"))
            << kind << positionFails << "injected position failure";
        QTest::newRow(qPrintable(name + "product"))
            << kind << productFails << "injected product failure";
        // The inserts themselves succeed in this case. The mark of position -5 is refused at the
        // commit, so the message expected is the program's own and not one from a trigger.
        QTest::newRow(qPrintable(name + "commit"))
            << kind << commitFails << "Ошибка подтверждения транзакции";
    }
}

void TestDbStoreController::failedSaveKeepsTheStock()
{
    QFETCH(int, kind);
    QFETCH(QStringList, injection);
    QFETCH(QString, message);
    seedStock();
    const QString rowsBefore = stockRows();
    const QString marksBefore = markRows();
    // Runs after the seeding and before the save: foreign_keys cannot be switched inside a
    // transaction, and the commits of the seeding would end the deferring. A temporary trigger
    // belongs to this connection alone.
    for (const QString &sql : injection)
        QVERIFY(exec(sql));

    TransactionWatchingDialogs dialogs;
    DbStoreController store;
    const QDateTime date(QDate(2024, 4, 1), QTime(12, 0, 0));
    // The second position fails; the third has a product of its own, which
    // must not stay behind either.
    const Store reply = rests({stockPosition("NEW-1", "0001", 1), stockPosition("NEW-2", "0009", 2),
                               stockPosition("NEW-3", "0010", 3)},
                              date);
    QVERIFY(!store.saveStore(reply, StoreItem::StoreKind(kind)));
    // One failed save gives one report, however many steps had to be undone.
    QCOMPARE(dialogs.count(), 1);
    QVERIFY2(dialogs.last().text.contains(message), qPrintable(dialogs.last().text));
    // The transaction must be rolled back before the report is shown, not after it.
    QCOMPARE(dialogs.openTransaction, QList<bool>{false});

    QCOMPARE(stockRows(), rowsBefore);
    QCOMPARE(markRows(), marksBefore);
    // Neither 0009 nor 0010 may remain: just the three seeded products are left.
    QCOMPARE(value("select count(*) from products"), QString("3"));
    // The date is undone together with the rows. A new date over the old stock would pass that
    // stock off as current.
    QCOMPARE(store.restsDate(StoreItem::StoreKind(kind)),
             kind == StoreItem::Stock ? StockDate : ShopDate);

    // Nothing is left open on the shared connection: the next reply is saved.
    QVERIFY(store.saveStore(rests({stockPosition("NEW-1", "0001", 1)}, date),
                            StoreItem::StoreKind(kind)));
    // The trigger is still in place, but a reply with just NEW-1 and the known product 0001 does
    // not set it off.
    QCOMPARE(store.restsDate(StoreItem::StoreKind(kind)), date);
    QCOMPARE(dialogs.count(), 1);
}

void TestDbStoreController::stockOfAKindForTheUpload()
{
    seedStock();
    DbStoreController store;
    Store shop;
    QVERIFY(store.loadStore(shop, StoreItem::Shop));
    QCOMPARE(shop.kind, int(StoreItem::Shop));
    QCOMPARE(shop.restsDate, ShopDate);
    QCOMPARE(shop.positions.size(), 1);
    const StoreItem &loaded = shop.positions.first();
    const StoreItem saved = stockPosition("FB-3", "0003", 30);
    // The local id is the id of the table row, 3 for the one shop-floor position seeded.
    QCOMPARE(loaded.localId, 3);
    QCOMPARE(loaded.formARegId, saved.formARegId);
    QCOMPARE(loaded.formBRegId, saved.formBRegId);
    QCOMPARE(loaded.quantity, 30);
    QCOMPARE(loaded.storeKind, int(StoreItem::Shop));
    QCOMPARE(loaded.product.egaisCode, QString("0003"));
    QCOMPARE(loaded.product.name, saved.product.name);
    QCOMPARE(loaded.product.producer.clientRegId, QString("010000000001"));
    // FB-3 has two marks in the table; loading the stock leaves them out.
    QVERIFY(loaded.marks.isEmpty());

    Store warehouse;
    QVERIFY(store.loadStore(warehouse, StoreItem::Stock));
    QCOMPARE(warehouse.positions.size(), 2);
    QCOMPARE(warehouse.positions.at(0).formBRegId, QString("FB-1"));
    QCOMPARE(warehouse.positions.at(1).formBRegId, QString("FB-2"));

    // A kind without rows: no positions, its date and kind.
    QVERIFY(exec("delete from store where store_kind = 1"));
    // The same document is used again while it still holds FB-3, so the load has to clear the old
    // positions and not just add to them.
    QVERIFY(store.loadStore(shop, StoreItem::Shop));
    QVERIFY(shop.positions.isEmpty());
    // The date is kept apart from the rows, so deleting them all does not lose it.
    QCOMPARE(shop.restsDate, ShopDate);
    QCOMPARE(shop.kind, int(StoreItem::Shop));
}

void TestDbStoreController::stockReadInParts()
{
    seedStock();
    DbStoreController store;
    QCOMPARE(store.countStore(StoreItem::Stock), 2);
    QCOMPARE(store.countStore(StoreItem::Shop), 1);

    // Each part starts after the last id of the one before, in id order.
    QHash<int, ProductItem> products;
    QStringList formBs;
    // Ids start at 1, so 0 means from the beginning.
    qint64 after = 0;
    // With a limit of 1 the calls go: after 0 gives FB-1, after 1 gives FB-2, after 2 gives
    // nothing and ends the loop. The empty part still carries its kind and date.
    forever {
        Store part;
        QVERIFY(store.loadStorePart(part, StoreItem::Stock, after, 1, products));
        QCOMPARE(part.kind, int(StoreItem::Stock));
        QCOMPARE(part.restsDate, StockDate);
        if (part.isEmpty())
            break;
        QCOMPARE(part.count(), 1);
        formBs << part.positions.first().formBRegId;
        after = part.positions.first().localId;
    }
    QCOMPARE(formBs, (QStringList{"FB-1", "FB-2"}));
    // The hash is passed from one part to the next and collects the products met so far, here 0001
    // and 0002.
    QCOMPARE(products.size(), 2);

    // A product read by an earlier part is taken as it was then; one not
    // read yet comes from the table.
    QVERIFY(exec("update products set name = 'Другое'"));
    // The order of keys in a QHash is not defined, so either product may be the one forgotten. The
    // checks below therefore count the names and do not say which is which.
    products.remove(products.keys().last());
    Store all;
    // A limit of -1 means no limit: both positions come in one part.
    QVERIFY(store.loadStorePart(all, StoreItem::Stock, 0, -1, products));
    QCOMPARE(all.count(), 2);
    QStringList names;
    for (const StoreItem &position : all.positions)
        names << position.product.name;
    // The product removed from the hash is read again with its new name; the one still in the hash
    // keeps the old name, though the table has changed.
    QCOMPARE(names.count(QStringLiteral("Другое")), 1);
    QCOMPARE(names.filter(QRegularExpression("^Водка 000[12]$")).size(), 1);
}

void TestDbStoreController::productsOfTheKindRefuseWhatTheLoadRefuses_data()
{
    // Statements that spoil the seeded stock, and the alcohol code that the
    // refusal names (none when the position has no product); null when the
    // warehouse can be read.
    QTest::addColumn<QStringList>("spoil");
    // QString() is null and means that no refusal is expected, while QString("") is empty but not
    // null and means a refusal without a code. The test tells them apart with isNull().
    QTest::addColumn<QString>("named");
    QTest::newRow("readable") << QStringList() << QString();
    QTest::newRow("producer row gone")
        << QStringList{"update products set id_producer = 0 where alc_code = '0002'"}
        << QString("0002");
    // Every producer loses its id, so both products are at fault, and the one of the first
    // position is named.
    QTest::newRow("producer without FSRAR id")
        << QStringList{"update persons set client_reg_id = ''"} << QString("0001");
    // In SQLite an empty blob is not equal to an empty text, so a query comparing with '' would
    // let this one through, although it reads as empty.
    QTest::newRow("producer's FSRAR id an empty blob")
        << QStringList{"update persons set client_reg_id = X''"} << QString("0001");
    // A reference to a product that does not exist must be refused just like the null reference in
    // the next row.
    QTest::newRow("product row gone")
        << QStringList{"update store set id_product = 999 where form_b_reg_id = 'FB-2'"}
        << QString("");
    QTest::newRow("no product")
        << QStringList{"update store set id_product = null where form_b_reg_id = 'FB-2'"}
        << QString("");
    // The first position in id order is named, not the first product.
    QTest::newRow("two causes")
        << QStringList{"update store set id_product = null where form_b_reg_id = 'FB-2'",
                       "update products set id_producer = 0 where alc_code = '0001'"}
        << QString("0001");
    // Checking the warehouse must not be affected by a fault in the other kind.
    QTest::newRow("only the shop floor spoilt")
        << QStringList{"update store set id_product = null where form_b_reg_id = 'FB-3'"}
        << QString();
}

void TestDbStoreController::productsOfTheKindRefuseWhatTheLoadRefuses()
{
    QFETCH(QStringList, spoil);
    QFETCH(QString, named);
    seedStock();
    for (const QString &statement : spoil)
        QVERIFY(exec(statement));
    AutoAnswerDialogs dialogs;

    // The load and the check each get a controller of their own, so that neither can overwrite the
    // last error of the other.
    DbStoreController loader;
    Store warehouse;
    const bool loaded = loader.loadStore(warehouse, StoreItem::Stock);
    DbStoreController checker;
    // The entry 999 is there beforehand for two reasons. A refusal must leave the hash as it was,
    // and in the row where a position refers to product 999 this entry must not be taken for the
    // missing product.
    const QHash<int, ProductItem> before{{999, ProductItem()}};
    QHash<int, ProductItem> products = before;
    // The check has to reach the same verdict as the full load, whatever was spoilt.
    QCOMPARE(checker.loadStoreProducts(StoreItem::Stock, products), loaded);
    if (named.isNull()) {
        QVERIFY(loaded);
        // Each product once, as the positions carry it.
        QCOMPARE(products.size(), 2);
        // The size of 2 above shows that the entry 999 is gone after a success; here each
        // position's product must equal the one in the hash.
        for (const StoreItem &position : warehouse.positions)
            QCOMPARE(products.value(position.product.id), position.product);
        return;
    }
    QVERIFY(!loaded);
    // For a position without a product the code is empty, and the message ends after the space.
    const QString refusal = "Не задан производитель для товара с алкокодом " + named;
    QCOMPARE(loader.lastError().message, refusal);
    QCOMPARE(checker.lastError().message, refusal);
    QCOMPARE(products, before);
}

void TestDbStoreController::loadStoreRefusesOtherKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("none") << int(StoreItem::None);
    QTest::newRow("all kinds") << int(Store::AllKinds);
}

void TestDbStoreController::loadStoreRefusesOtherKinds()
{
    QFETCH(int, kind);
    seedStock();
    AutoAnswerDialogs dialogs;
    DbStoreController store;
    // The document has content beforehand, so a load that cleared or partly filled it before
    // refusing would be noticed.
    Store document = rests({stockPosition("X", "0005", 1)}, ShopDate);
    const Store before = document;
    QVERIFY(!store.loadStore(document, StoreItem::StoreKind(kind)));
    QCOMPARE(document, before);
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QString("Ошибка базы данных: Не задан тип склада для отправки!"));

    DbStoreController checker;
    QHash<int, ProductItem> products;
    QVERIFY(!checker.loadStoreProducts(StoreItem::StoreKind(kind), products));
    QVERIFY(products.isEmpty());
    // lastError() holds the bare message; the prefix about the database appears just in the
    // dialog.
    QCOMPARE(checker.lastError().message, QString("Не задан тип склада для отправки!"));
}

void TestDbStoreController::loadStoreRefusesProductWithoutProducer()
{
    DbStoreController store;
    StoreItem foreign = stockPosition("FB-2", "0002", 20);
    // This product gets a producer of its own, so that the update below can spoil it and leave the
    // first position readable.
    foreign.product.producer.clientRegId = "020000000002";
    QVERIFY(store.saveStore(rests({stockPosition("FB-1", "0001", 10), foreign}, StockDate),
                            StoreItem::Stock));
    QVERIFY(exec("update persons set client_reg_id = '' where client_reg_id = '020000000002'"));

    AutoAnswerDialogs dialogs;
    Store document;
    QVERIFY(!store.loadStore(document, StoreItem::Stock));
    // The first position could be read, but a refused load hands over nothing, not the part read
    // before the fault.
    QCOMPARE(document, Store());
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text,
             QString("Ошибка базы данных: Не задан производитель для товара с алкокодом 0002"));
}

void TestDbStoreController::positionsAndMarksByFormB()
{
    seedStock();
    DbStoreController store;
    QVERIFY(store.hasPosition("FB-2"));
    QCOMPARE(store.findByFormB("FB-2"), 2);
    QCOMPARE(store.loadMarksByFormB("FB-2"), QStringList({"M2a", "M2b"}));

    StoreItem loaded;
    // A mark set beforehand shows that loading a position leaves the marks of the item alone: FB-2
    // has marks in the table, yet they do not replace this one.
    loaded.marks = QStringList{"kept"};
    QVERIFY(store.loadPositionByFormB(loaded, "FB-2"));
    QCOMPARE(loaded.localId, 2);
    QCOMPARE(loaded.quantity, 20);
    QCOMPARE(loaded.product.egaisCode, QString("0002"));
    QCOMPARE(loaded.marks, QStringList{"kept"});

    // Marks become exactly the list; an empty list removes them.
    QVERIFY(store.replaceMarks(2, {"N1"}));
    QCOMPARE(store.loadMarksByFormB("FB-2"), QStringList{"N1"});
    QVERIFY(store.replaceMarks(2, {}));
    QCOMPARE(store.loadMarksByFormB("FB-2"), QStringList());
    // Both replacements touched position 2 alone; the marks of positions 1 and 3 are as seeded.
    QCOMPARE(markRows(), QString("1:M1a 1:M1b 3:M3a 3:M3b"));

    // Form-B ids come from outside: a quote is a character like any other.
    QVERIFY(
        store.saveStore(rests({stockPosition("FB-'4'", "0004", 4)}, StockDate), StoreItem::Stock));
    QVERIFY(store.hasPosition("FB-'4'"));
    QVERIFY(store.replaceMarksByFormB("FB-'4'", {"M4"}));
    QCOMPARE(store.loadMarksByFormB("FB-'4'"), QStringList{"M4"});

    // Two positions of one form B: the first one counts.
    QVERIFY(store.saveStore(
        rests({stockPosition("FB-5", "0001", 1), stockPosition("FB-5", "0002", 2)}, ShopDate),
        StoreItem::Shop));
    // FB-'4' took id 4. Replacing the shop floor removes id 3, so the two FB-5 rows take 5 and 6,
    // and the look-up has to return 5.
    QCOMPARE(store.findByFormB("FB-5"), store.findByFormB("FB-'4'") + 1);
}

void TestDbStoreController::unknownFormB()
{
    seedStock();
    AutoAnswerDialogs dialogs;
    DbStoreController store;
    QVERIFY(!store.hasPosition("FB-9"));
    // 0 stands for not found, and no row has that id.
    QCOMPARE(store.findByFormB("FB-9"), 0);
    QVERIFY(store.loadMarksByFormB("FB-9").isEmpty());
    QVERIFY(!store.replaceMarksByFormB("FB-9", {"M"}));
    StoreItem untouched;
    QVERIFY(!store.loadPositionByFormB(untouched, "FB-9"));
    QCOMPARE(untouched, StoreItem());
    // Position 0 is refused, so the result of a failed look-up cannot be used by mistake to store
    // marks.
    QVERIFY(!store.replaceMarks(0, {"M"}));
    // An unknown form B is an ordinary answer and not a database error: the caller gets false or
    // nothing, and the user sees no dialog.
    QCOMPARE(dialogs.count(), 0);
    QCOMPARE(markRows(), QString("1:M1a 1:M1b 2:M2a 2:M2b 3:M3a 3:M3b"));
}

void TestDbStoreController::failedMarksKeepTheEarlierOnes()
{
    seedStock();
    QVERIFY(exec("create temp trigger fail before insert on store_fmarks when new.fmark = 'BAD' "
                 "begin select raise(abort, 'injected mark failure'); end"));
    TransactionWatchingDialogs dialogs;
    DbStoreController store;
    // The old marks must be back although they had to give way to the new list, and N1, which
    // comes before the failing mark, must not stay.
    QVERIFY(!store.replaceMarks(1, {"N1", "BAD", "N3"}));
    QCOMPARE(dialogs.count(), 1);
    QVERIFY(dialogs.last().text.contains("injected mark failure"));
    QCOMPARE(dialogs.openTransaction, QList<bool>{false});
    QCOMPARE(store.loadMarksByFormB("FB-1"), QStringList({"M1a", "M1b"}));
    // The next replacement works on the same connection, so the failed one has left no transaction
    // behind.
    QVERIFY(store.replaceMarks(1, {"N1"}));
    QCOMPARE(store.loadMarksByFormB("FB-1"), QStringList{"N1"});
}

// An answer listing none of a batch's marks tells that none is held; one
// older than the answer kept changes nothing; a new warehouse stock forgets
// the answers on the batches it replaced, not those on the other kind's.
void TestDbStoreController::marksAnswersKeptByBatch()
{
    seedStock();
    DbStoreController store;
    const QDateTime ten(QDate(2024, 3, 6), QTime(10, 0));
    // The empty list counts as an answer of its own: afterwards the batch is known, and M1a is
    // counted as not listed.
    QVERIFY(store.replaceMarksByFormB("FB-1", {}, ten));
    DbStoreController::HeldMarks held = store.heldMarks(1, {"M1a"});
    QVERIFY(held.known);
    QCOMPARE(held.notListed, 1);
    QVERIFY(held.marks.isEmpty());

    // The answers arrive as 11:00, 10:00 and 12:00. The one of 10:00 is accepted without an error
    // but changes nothing, so M2b stays until the one of 12:00 puts M2a in its place.
    QVERIFY(store.replaceMarksByFormB("FB-2", {"M2b"}, ten.addSecs(3600)));
    QVERIFY(store.replaceMarksByFormB("FB-2", {"M2a", "M2b"}, ten));
    QCOMPARE(store.loadMarksByFormB("FB-2"), QStringList{"M2b"});
    QVERIFY(store.replaceMarksByFormB("FB-2", {"M2a"}, ten.addSecs(7200)));
    QCOMPARE(store.loadMarksByFormB("FB-2"), QStringList{"M2a"});

    QVERIFY(
        store.saveStore(rests({stockPosition("FB-1", "0001", 10)}, StockDate), StoreItem::Stock));
    // The saved FB-1 is a new row with a new id, so it has to be looked up again; id 1 is gone.
    const int position = store.findByFormB("FB-1");
    QVERIFY(position > 0);
    held = store.heldMarks(quint32(position), {"M1a"});
    // The same form B is back in stock, but the answer belonged to the replaced row: not known is
    // different from known to hold none.
    QVERIFY(!held.known);
    QVERIFY(store.marksListedAt(quint32(position)).isEmpty());
    // Position 3 is on the shop floor, which this save did not replace, so the time of its answer
    // is still there.
    QVERIFY(!store.marksListedAt(3).isEmpty());
}

void TestDbStoreController::formAOfAFormB()
{
    seedStock();
    DbStoreController store;
    // Looked up by code, so the test does not depend on the order in which the products were
    // stored.
    const quint32 productId = value("select id from products where alc_code = '0002'").toUInt();
    QString formA = "untouched";
    quint32 quantity = 7;
    QVERIFY(store.findFormA("FB-2", productId, formA, quantity));
    QCOMPARE(formA, QString("FA-FB-2"));
    QCOMPARE(quantity, 20u);

    // In stock, but under another product.
    formA = "untouched";
    quantity = 7;
    // The form B and the product must both match. Without a match neither output is written, which
    // the values set beforehand make visible.
    QVERIFY(!store.findFormA("FB-1", productId, formA, quantity));
    QCOMPARE(formA, QString("untouched"));
    QCOMPARE(quantity, 7u);
}

void TestDbStoreController::stockStates()
{
    DbStoreController store;
    QVERIFY(store.restsDate(StoreItem::Stock).isNull());
    QVERIFY(store.restsDate(StoreItem::Shop).isNull());

    QVERIFY(DbStoreController::setRestsSrvState(3, StoreItem::Stock));
    QVERIFY(DbStoreController::setRestsSrvState(4, StoreItem::Shop));
    // A kind that is neither warehouse nor shop floor has no state to set. The two reads below
    // show that the 5 went nowhere.
    QVERIFY(!DbStoreController::setRestsSrvState(5, StoreItem::None));
    QCOMPARE(DbStoreController::restsSrvState(StoreItem::Stock), 3u);
    QCOMPARE(DbStoreController::restsSrvState(StoreItem::Shop), 4u);
    DbSettingsController settings;
    const QDateTime stamped = QDateTime::fromString(
        settings.get(DbSettingsController::RESTS_SRV_STATE_DATE).toString(), Qt::ISODate);
    // The time is stored as text and the clock moves on during the test, so the check allows a
    // minute either way.
    QVERIFY(qAbs(stamped.secsTo(QDateTime::currentDateTime())) < 60);
    QVERIFY(settings.get(DbSettingsController::RESTS_SHOP_SRV_STATE_DATE).isValid());

    QVERIFY(DbStoreController::setStoreState(2));
    QCOMPARE(settings.storeState(), 2);
    QVERIFY(qAbs(settings.storeStateDate().secsTo(QDateTime::currentDateTime())) < 60);
    // Stored together, and kept: nothing is left open on the connection.
    QVERIFY(DbSql::inAutocommit());

    seedStock();
    // All three rows get a state other than 0, so that the reset of one kind can be seen against
    // the rest.
    QVERIFY(exec("update store set srv_state = 4"));
    QVERIFY(store.resetSrvStateByKind(StoreItem::Shop));
    // In id order: the two warehouse positions keep 4, and the shop-floor one is back to 0.
    QCOMPARE(value("select group_concat(srv_state, ' ') from (select srv_state from store order "
                   "by id)"),
             QString("4 4 0"));
}

QTEST_GUILESS_MAIN(TestDbStoreController)
#include "tst_dbstorecontroller.moc"
