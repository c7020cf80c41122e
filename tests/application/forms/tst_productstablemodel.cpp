/*
 * Checks the product directory model against a seeded database to which one product without a
 * producer row is added. One rig serves the whole class, so whatever a test writes to the tables
 * is seen by the tests after it and has to be undone. Each test builds a new model, which reads
 * the products on construction, and compares its rows by product name or by id. The last test adds
 * enough products to show that a filtering proxy sees all of them.
 */
#include "fixtures/dbsql.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "forms/productstablemodel.h"

#include <QSortFilterProxyModel>
#include <QtTest>

#include <memory>

namespace {

// A product whose producer row does not exist: never offered.
const int Orphan = 50;
// More products than a query model reads at once.
const int ManyProducts = 300;

// Takes the names in the order the model gives its rows. It works for a proxy as well, since
// QSortFilterProxyModel keeps the columns of its source.
QStringList namesOf(const QAbstractItemModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.index(row, ProductsTableModel::Name).data().toString();
    return names;
}

} // namespace

// The product directory as the charge-on act editor offers it: which
// products, in what order, and what each column shows.
class TestProductsTableModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void listsProductsWithAKnownProducer();
    void columnTexts_data();
    void columnTexts();
    void everyRowIsFetchedForTheFilter();

private:
    // Made once in initTestCase() and dropped after the last test, so the tables keep their
    // changes between tests.
    std::unique_ptr<GuiRig> m_rig;
};

void TestProductsTableModel::initTestCase()
{
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    QVERIFY(GuiSeed::seed(*m_rig, {QStringLiteral("references")}));
    // Producer 77 is the missing row. The null importer is not what hides the product: the packed
    // wine has no importer either and is listed.
    QVERIFY(DbSql::exec(
        QStringLiteral(
            "insert into products (id, name, capacity, alc_code, product_v_code, "
            "id_producer, id_importer, ean, user_rec, product_type) values (%1, "
            "'Без производителя', 700, '0150320000003476150', '100', 77, null, '', 0, 0)")
            .arg(Orphan)));
}

void TestProductsTableModel::cleanupTestCase()
{
    m_rig.reset();
}

void TestProductsTableModel::listsProductsWithAKnownProducer()
{
    ProductsTableModel model;
    GuiSeed::testModel(&model);

    // By group, then name; the orphan is left out.
    QCOMPARE(namesOf(model),
             (QStringList{"Водка \"Пять озёр\"", "Настойка \"Без адреса\"", "Вино \"Омское\"",
                          "Пиво разливное"}));
    QCOMPARE(model.columnCount(), 16);
    // Sixteen columns are numbered 0 to 15, so 16 is the first one outside.
    QVERIFY(!model.index(0, 16).isValid());

    // "ИНН" and "КПП" stand here twice, at 9 and 10 for the producer and at 14 and 15 for the
    // importer, so a column cannot be told by its title; the other tests use the model's column
    // names.
    const QStringList titles{
        "ID",       "Группа",           "Наименование",           "Объем",         "Код ЕГАИС",
        "Штрихкод", "ID производителя", "ФСРАР ID производителя", "Производитель", "ИНН",
        "КПП",      "ID импортера",     "ФСРАР ID импортера",     "Импортер",      "ИНН",
        "КПП"};
    QStringList shown;
    for (int column = 0; column < model.columnCount(); ++column)
        shown << model.headerData(column, Qt::Horizontal).toString();
    QCOMPARE(shown, titles);
    QVERIFY(model.headerData(16, Qt::Horizontal).toString().isEmpty());
    QCOMPARE(model.headerData(1, Qt::Vertical).toString(), QStringLiteral("2"));
    QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::ToolTipRole), QVariant());

    // Loaded once: a product added later is not listed until a reload.
    QVERIFY(
        DbSql::exec("update products set id_producer = 3 where id = " + QString::number(Orphan)));
    QCOMPARE(model.rowCount(), 4);
    // Producer 3 exists, so the changed product now qualifies, but it takes a new reading to raise
    // the count from 4 to 5.
    model.reload();
    QCOMPARE(model.rowCount(), 5);
    // Makes the product an orphan again: everyRowIsFetchedForTheFilter() counts on four listed
    // products before its own.
    QVERIFY(
        DbSql::exec("update products set id_producer = 77 where id = " + QString::number(Orphan)));
}

void TestProductsTableModel::columnTexts_data()
{
    QTest::addColumn<int>("productId");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");

    QTest::newRow("id") << int(GuiSeed::PackedVodka) << int(ProductsTableModel::Id) << "1";
    QTest::newRow("group") << int(GuiSeed::PackedVodka) << int(ProductsTableModel::Group) << "200";
    // The capacity is shown in thousandths with three decimals kept: 750 gives "0.750", not
    // "0.75".
    QTest::newRow("750 ml") << int(GuiSeed::PackedVodka) << int(ProductsTableModel::Capacity)
                            << "0.750";
    QTest::newRow("500 ml") << int(GuiSeed::PackedWine) << int(ProductsTableModel::Capacity)
                            << "0.500";
    // An unpacked product shows a zero capacity in the same format, not an empty cell.
    QTest::newRow("unpacked") << int(GuiSeed::UnpackedBeer) << int(ProductsTableModel::Capacity)
                              << "0.000";
    // The leading zero must survive, so the code has to stay text all the way; as a number it
    // would read 150320000003476101.
    QTest::newRow("alc code") << int(GuiSeed::PackedVodka) << int(ProductsTableModel::AlcCode)
                              << "0150320000003476101";
    QTest::newRow("EAN") << int(GuiSeed::PackedVodka) << int(ProductsTableModel::Ean)
                         << "4600000000017";
    QTest::newRow("producer id") << int(GuiSeed::PackedVodka) << int(ProductsTableModel::ProducerId)
                                 << "3";
    QTest::newRow("producer FSRAR ID")
        << int(GuiSeed::PackedVodka) << int(ProductsTableModel::ProducerRegId) << "010000000003";
    QTest::newRow("producer") << int(GuiSeed::PackedVodka) << int(ProductsTableModel::ProducerName)
                              << "Омсквинпром";
    QTest::newRow("producer INN") << int(GuiSeed::PackedVodka)
                                  << int(ProductsTableModel::ProducerInn) << "5503000003";
    QTest::newRow("producer KPP") << int(GuiSeed::PackedVodka)
                                  << int(ProductsTableModel::ProducerKpp) << "550301001";
    QTest::newRow("importer FSRAR ID")
        << int(GuiSeed::PackedVodka) << int(ProductsTableModel::ImporterRegId) << "050000000004";
    QTest::newRow("importer") << int(GuiSeed::PackedVodka) << int(ProductsTableModel::ImporterName)
                              << "Импорт-Трейд";
    // A product without an importer stays in the list with empty importer cells, whereas one
    // without a producer row is left out.
    QTest::newRow("no importer") << int(GuiSeed::PackedWine)
                                 << int(ProductsTableModel::ImporterName) << "";
    // A missing id reads as an empty text, not as "0".
    QTest::newRow("no importer id")
        << int(GuiSeed::PackedWine) << int(ProductsTableModel::ImporterId) << "";
}

void TestProductsTableModel::columnTexts()
{
    QFETCH(int, productId);
    QFETCH(int, column);
    QFETCH(QString, text);

    ProductsTableModel model;
    // The row is searched by product id, because the list is ordered by group and name and a row
    // number would change with the seeded data.
    int row = -1;
    for (int candidate = 0; candidate < model.rowCount(); ++candidate) {
        if (model.index(candidate, ProductsTableModel::Id).data().toInt() == productId)
            row = candidate;
    }
    // Without this check a product not found would leave row at -1, whose cells are empty, and the
    // two importer cases that expect "" would pass for nothing.
    QVERIFY(row >= 0);
    QCOMPARE(model.index(row, column).data().toString(), text);
}

void TestProductsTableModel::everyRowIsFetchedForTheFilter()
{
    // The recursive query counts from 1 to 300 and gives the ids 1001 to 1300. The name takes the
    // last three characters of '000' and the number, so 7 becomes "Ликёр 007" and the order by
    // name equals the order by number.
    QVERIFY(DbSql::exec(
        QStringLiteral(
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < %1)"
            " insert into products (id, name, capacity, alc_code, product_v_code,"
            " id_producer, id_importer, ean, user_rec, product_type)"
            " select 1000 + i, 'Ликёр ' || substr('000' || i, -3), 500,"
            " '02' || (1000 + i), '900', 3, null, '', 0, 0 from n")
            .arg(ManyProducts)));

    ProductsTableModel model;
    // The count is taken straight after construction, with no fetchMore() by a view. A proxy
    // filters the rows its source has already fetched, so the model must hold all 304 by now.
    QCOMPARE(model.rowCount(), 4 + ManyProducts);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // Key column -1 makes the proxy search every column, as one search field for the whole table
    // needs.
    proxy.setFilterKeyColumn(-1);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    // This is the last of the added names, so it would be missing if the reading stopped after a
    // first batch. The small first letter also checks that case is ignored for Cyrillic.
    proxy.setFilterFixedString(QStringLiteral("ликёр 300"));
    QCOMPARE(namesOf(proxy), QStringList{"Ликёр 300"});

    // Removes the added ids, 1001 to 1300, and leaves the orphan, whose id is 50.
    QVERIFY(DbSql::exec(QStringLiteral("delete from products where id > 1000")));
}

QTEST_MAIN(TestProductsTableModel)
#include "tst_productstablemodel.moc"
