/*
 * Checks the table model of one act's lines against a seeded database to which initTestCase adds
 * three acts: one with four lines, one with none, and one stored through DbActsController as a
 * received act. The database is set up once and shared, while init gives each data row a new
 * model, so no test sees rows that another has loaded. The tests call reload with an act id, then
 * read cells by row and column number. Display text and tooltip are compared separately, because
 * several columns show a formatted value and keep the raw one, or more detail, in the tooltip.
 */
#include "db/dbactscontroller.h"
#include "db/dbproductscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "forms/actpositionstablemodel.h"

#include <QSqlRecord>
#include <QtTest>

#include <memory>

namespace {

// An act of lines stored out of their identity order.
const int ShuffledAct = 501;
// No lines are inserted for this act, so it covers an act that exists but must list nothing.
const int WithoutLines = 502;

// Builds one line for insertAct. A product id of 0 leaves the product as ActPositionItem creates
// it; a positive id is loaded from the database, so the seed must be in place before the call.
ActPositionItem line(const QString &identity, int productId, quint32 quantity)
{
    ActPositionItem item;
    item.identity = identity;
    if (productId > 0)
        item.product = DbProductsController().loadProduct(productId);
    item.quantity = quantity;
    return item;
}

} // namespace

// The lines of one act: which it lists, in what order, and how it shows
// volumes, quantities, form A data and the organisations.
class TestActPositionsTableModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void listsTheActsLinesInStoredOrder_data();
    void listsTheActsLinesInStoredOrder();
    void cells_data();
    void cells();
    void formA();

private:
    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<ActPositionsTableModel> m_model;
    // Id that insertAct gave the received act. It is known only at run time, so the data rows
    // write -1 for it and cells puts this value in.
    int m_received = -1;
    QList<int> m_receivedLines;
};

void TestActPositionsTableModel::initTestCase()
{
    m_rig.reset(new GuiRig);
    // A failed check ends this function, and Qt Test then runs none of the test functions, so they
    // never work on a half-filled database.
    QVERIFY(m_rig->isValid());
    QVERIFY(GuiSeed::seed(*m_rig));

    // The line ids of act 501 run against the identities: 5011, 5012 and 5013 carry 3, 2 and 1.
    // Sorting by id and sorting by identity therefore give opposite lists, and the test can tell
    // which one the model uses.
    QVERIFY(
        DbSql::exec(QStringLiteral("insert into acts (id, id_type, act_num, act_date, utm_state) "
                                   "values (%1, 4, '501', '2017-02-01', 5), (%2, 4, '502', "
                                   "'2017-02-01', 5)")
                        .arg(ShuffledAct)
                        .arg(WithoutLines)));
    // Packed wine by the dozen, unpacked beer by the litre and a half,
    // imported vodka and a product whose producer has no address.
    QVERIFY(DbSql::exec(QStringLiteral("insert into act_positions (id, id_act, id_product, "
                                       "identity, qty) values (5013, %1, %2, '1', 12), (5011, %1, "
                                       "%3, '3', 15000), (5012, %1, %4, '2', 7), (5010, %1, %5, "
                                       "'4', 1)")
                            .arg(ShuffledAct)
                            .arg(int(GuiSeed::PackedWine))
                            .arg(int(GuiSeed::UnpackedBeer))
                            .arg(int(GuiSeed::PackedVodka))
                            .arg(int(GuiSeed::NoAddressProduct))));

    // A received act as the UTM exchange stores it: the lines its waybill
    // has take that line's product, in pieces or millilitres; one the
    // waybill lacks keeps the document's 1/10000 units and no product.
    ActItem received;
    received.type = 1;
    received.docLocalId = GuiSeed::NewWithLines;
    received.actNumber = QStringLiteral("77");
    received.actDate = QDate(2017, 2, 2);
    received.utmState = UtmStoredItem::LoadedFromUtm;
    // Identities 1 and 2 are on the waybill named by docLocalId and 9 is not, so the last line is
    // the one that stays without a product.
    received.positions << line("1", GuiSeed::PackedVodka, 12)
                       << line("2", GuiSeed::UnpackedBeer, 15000) << line("9", 0, 120000);
    m_received = DbActsController().insertAct(received);
    QVERIFY(m_received > 0);
    for (const QString &id :
         DbSql::rows(QStringLiteral("select id from act_positions where id_act = %1 order by id")
                         .arg(m_received)))
        m_receivedLines << id.toInt();
    // The data rows pick these ids with the indexes 0 to 2, and QList::at needs an index within
    // the list.
    QCOMPARE(m_receivedLines.size(), 3);
}

void TestActPositionsTableModel::cleanupTestCase()
{
    m_rig.reset();
}

void TestActPositionsTableModel::init()
{
    m_model.reset(new ActPositionsTableModel);
    GuiSeed::testModel(m_model.get());
}

void TestActPositionsTableModel::listsTheActsLinesInStoredOrder_data()
{
    QTest::addColumn<int>("actId");
    QTest::addColumn<QStringList>("identities");
    // The line whose producer has no address is left out.
    QTest::newRow("row-id order") << ShuffledAct << QStringList{"3", "2", "1"};
    QTest::newRow("no lines") << WithoutLines << QStringList();
    QTest::newRow("unknown act") << 9999 << QStringList();
    QTest::newRow("seeded charge-on") << int(GuiSeed::ChargeOnAct) << QStringList{"1"};
}

void TestActPositionsTableModel::listsTheActsLinesInStoredOrder()
{
    QFETCH(int, actId);
    QFETCH(QStringList, identities);
    // Act 501 is loaded first so that there is something to clear: if the second reload kept old
    // rows, the acts without lines would list them.
    m_model->reload(quint32(ShuffledAct));
    m_model->reload(quint32(actId));
    QStringList listed;
    for (int row = 0; row < m_model->rowCount(); ++row)
        listed << m_model->index(row, 2).data().toString();
    QCOMPARE(listed, identities);
    // With 28 columns the last index is 27, the one whose title is checked below.
    QCOMPARE(m_model->columnCount(), 28);
    QCOMPARE(m_model->headerData(20, Qt::Horizontal).toString(), QStringLiteral("Кол-во"));
    QCOMPARE(m_model->headerData(27, Qt::Horizontal).toString(), QStringLiteral("Справка Б"));
    QCOMPARE(m_model->headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
}

void TestActPositionsTableModel::cells_data()
{
    QTest::addColumn<int>("actId");
    // For the received act (-1): the index of its line, in stored order.
    QTest::addColumn<int>("lineId");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("tip");

    // Column 7 turns millilitres into litres with three decimals: 500 / 1000 is shown as 0.500,
    // and the tip keeps 500.
    QTest::newRow("bottle volume") << ShuffledAct << 5013 << 7 << "0.500"
                                   << "500";
    QTest::newRow("bottles counted") << ShuffledAct << 5013 << 20 << "12"
                                     << "12";
    // An unpacked product has volume 0, for which a word stands in the cell instead of a number.
    QTest::newRow("unpacked volume") << ShuffledAct << 5011 << 7 << "нефас."
                                     << "0";
    // The quantity of an unpacked product is in millilitres: 15000 / 1000 gives 15.000 litres.
    QTest::newRow("unpacked litres") << ShuffledAct << 5011 << 20 << "15.000 л."
                                     << "15000";
    QTest::newRow("line id on its number") << ShuffledAct << 5012 << 2 << "2"
                                           << "ID: 5012";
    QTest::newRow("plain column") << ShuffledAct << 5012 << 5 << "Водка \"Пять озёр\""
                                  << "Водка \"Пять озёр\"";
    QTest::newRow("producer") << ShuffledAct << 5012 << 9 << "Омсквинпром"
                              << "ФСРАР ИД: 010000000003\r\nИНН: 5503000003\r\nКПП: 550301001";
    // The labels stay in the tip when a value is missing, so the two codes this importer lacks
    // leave their lines ending after the colon.
    QTest::newRow("importer") << ShuffledAct << 5012 << 15 << "Импорт-Трейд"
                              << "ФСРАР ИД: 050000000004\r\nИНН: \r\nКПП: \r\nАдрес: Украина, "
                                 "Одесса, ул. Портовая, д. 5";
    QTest::newRow("no importer") << ShuffledAct << 5013 << 15 << ""
                                 << "ФСРАР ИД: \r\nИНН: \r\nКПП: \r\nАдрес: ";
    QTest::newRow("no importer address") << ShuffledAct << 5013 << 19 << ""
                                         << "";
    QTest::newRow("received bottles") << -1 << 0 << 20 << "12"
                                      << "12";
    QTest::newRow("received product") << -1 << 0 << 3 << "0150320000003476101"
                                      << "0150320000003476101";
    QTest::newRow("received litres") << -1 << 1 << 20 << "15.000 л."
                                     << "15000";
    // Without a product the quantity is read as ten-thousandths: 120000 / 10000 gives 12.0000.
    QTest::newRow("received without product") << -1 << 2 << 20 << "12.0000"
                                              << "120000";
}

void TestActPositionsTableModel::cells()
{
    QFETCH(int, actId);
    QFETCH(int, lineId);
    QFETCH(int, column);
    QFETCH(QString, shown);
    QFETCH(QString, tip);
    if (actId < 0) {
        actId = m_received;
        lineId = m_receivedLines.at(lineId);
    }
    m_model->reload(quint32(actId));
    // The row is found by line id, so these checks do not depend on the sort order. An id that is
    // not listed leaves -1 and fails here; an invalid index would give empty data, which the rows
    // that expect empty text would accept.
    int row = -1;
    for (int n = 0; n < m_model->rowCount(); ++n) {
        if (m_model->record(n).value("id").toInt() == lineId)
            row = n;
    }
    QVERIFY(row >= 0);
    const QModelIndex cell = m_model->index(row, column);
    QCOMPARE(cell.data().toString(), shown);
    QCOMPARE(cell.data(Qt::ToolTipRole).toString(), tip);
}

void TestActPositionsTableModel::formA()
{
    m_model->reload(quint32(GuiSeed::ChargeOnAct));
    QCOMPARE(m_model->rowCount(), 1);
    const QModelIndex with = m_model->index(0, 21);
    QCOMPARE(with.data().toString(), QStringLiteral("№FIX-0000077 от 03.11.2016"));
    QCOMPARE(with.data(Qt::ToolTipRole).toString(),
             QStringLiteral("Кол-во: 3\r\nДата розлива: 01.10.2016\r\nТТН: ТН-77 от "
                            "02.11.2016\r\nФикс. в ЕГАИС: FIX-0000077 от 03.11.2016"));

    m_model->reload(quint32(ShuffledAct));
    const QModelIndex without = m_model->index(0, 21);
    QCOMPARE(without.data().toString(), QStringLiteral("нет"));
    QVERIFY(!without.data(Qt::ToolTipRole).isValid());
    QCOMPARE(m_model->index(0, 27).data().toString(), QString());
}

QTEST_MAIN(TestActPositionsTableModel)
#include "tst_actpositionstablemodel.moc"
