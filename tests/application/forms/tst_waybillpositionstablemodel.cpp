/*
 * Checks how the table model of a waybill's lines lists and formats them, against a database
 * seeded once for the whole class. Each test that needs a model builds its own, passes it to
 * GuiSeed::testModel and loads one waybill with reload(docId); rows, texts, tooltips and
 * alignments are then compared with fixed values. The tests write nothing to the database
 * themselves, so one seed serves them all. Cells are addressed by plain column numbers, 0 to 13,
 * so a moved column breaks many checks at once.
 */
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "forms/waybillpositionstablemodel.h"

#include <QSqlRecord>
#include <QtTest>

#include <memory>

// The lines of one seeded waybill as the inbox shows them under the list.
class TestWaybillPositionsTableModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void emptyUntilAWaybillIsNamed_data();
    void emptyUntilAWaybillIsNamed();
    void listsTheLinesWithCompleteProducts();
    void lineTexts_data();
    void lineTexts();

private:
    std::unique_ptr<GuiRig> m_rig;
};

void TestWaybillPositionsTableModel::initTestCase()
{
    // The rig comes first because the seed is written through it; if either step fails, QVERIFY
    // ends the set-up and Qt Test skips the tests.
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    QVERIFY(GuiSeed::seed(*m_rig));
}

void TestWaybillPositionsTableModel::cleanupTestCase()
{
    m_rig.reset();
}

void TestWaybillPositionsTableModel::emptyUntilAWaybillIsNamed_data()
{
    QTest::addColumn<int>("docId");
    QTest::newRow("0") << 0;
    // A waybill that exists but has no lines and an id that does not exist must look the same from
    // outside: zero rows.
    QTest::newRow("waybill without lines") << int(GuiSeed::DraftOutgoing);
    QTest::newRow("no such waybill") << 100000;
}

void TestWaybillPositionsTableModel::emptyUntilAWaybillIsNamed()
{
    QFETCH(int, docId);

    WaybillPositionsTableModel model;
    GuiSeed::testModel(&model);
    // Before the first reload the model has no rows but already has its columns and headings, so a
    // view can be set up on it early.
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 14);
    QCOMPARE(model.headerData(13, Qt::Horizontal).toString(), QStringLiteral("Форма Б"));

    // Three rows are loaded first, so the zero that follows proves that reload drops the old rows
    // and does not just start empty.
    model.reload(GuiSeed::NewWithLines);
    QCOMPARE(model.rowCount(), 3);
    model.reload(docId);
    QCOMPARE(model.rowCount(), 0);
}

void TestWaybillPositionsTableModel::listsTheLinesWithCompleteProducts()
{
    WaybillPositionsTableModel model;
    GuiSeed::testModel(&model);
    model.reload(GuiSeed::NewWithLines);

    // The line whose producer has no address is left out.
    QList<int> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.record(row).value("id").toInt();
    // Comparing whole lists checks the order of the lines as well as which ones are there.
    QCOMPARE(ids,
             (QList<int>{GuiSeed::PackedLine, GuiSeed::UnpackedLine, GuiSeed::NoImporterLine}));
    // Row headings count from one: section 2 is the third line.
    QCOMPARE(model.headerData(2, Qt::Vertical).toString(), QStringLiteral("3"));
    QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("1"));
    QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("0150320000003476101"));
    QCOMPARE(model.index(0, 4).data().toString(), QStringLiteral("Водка \"Пять озёр\""));
    QCOMPARE(model.index(0, 6).data().toString(), QStringLiteral("Омсквинпром"));
    QCOMPARE(model.index(0, 7).data().toString(),
             QStringLiteral("Россия, Омск г, ул. Бархатовой, д. 2"));
    QCOMPARE(model.index(0, 12).data().toInt(), int(GuiSeed::PackedVodka));
    QCOMPARE(model.index(0, 13).data().toString(), QStringLiteral("FB-1101"));
}

void TestWaybillPositionsTableModel::lineTexts_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("capacity");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("importer");

    // Volume is in decalitres: 12 bottles of 0.750 l make 9 l, shown as 0.900.
    QTest::newRow("packed 750 ml x 12") << 0 << "0.750"
                                        << "12"
                                        << "350.50"
                                        << "0.900"
                                        << "Импорт-Трейд";
    // An unpacked line has a word in place of a capacity and its quantity in litres; 15.000 l give
    // 1.500 decalitres.
    QTest::newRow("unpacked 15000") << 1 << "нефас."
                                    << "15.000 л."
                                    << "100.00"
                                    << "1.500"
                                    << "Импорт-Трейд";
    // A missing importer leaves the cell empty but keeps the line, unlike a producer without an
    // address.
    QTest::newRow("no importer") << 2 << "0.500"
                                 << "6"
                                 << "200.00"
                                 << "0.300"
                                 << "";
}

void TestWaybillPositionsTableModel::lineTexts()
{
    QFETCH(int, row);
    QFETCH(QString, capacity);
    QFETCH(QString, quantity);
    QFETCH(QString, price);
    QFETCH(QString, volume);
    QFETCH(QString, importer);

    WaybillPositionsTableModel model;
    GuiSeed::testModel(&model);
    model.reload(GuiSeed::NewWithLines);

    // Each pair is a column number and its expected text; the tooltip must repeat the cell's text.
    const QList<QPair<int, QString>> cells{
        {5, capacity}, {9, quantity}, {10, price}, {11, volume}, {8, importer}};
    for (const auto &cell : cells) {
        const QModelIndex item = model.index(row, cell.first);
        QCOMPARE(item.data().toString(), cell.second);
        QCOMPARE(item.data(Qt::ToolTipRole).toString(), cell.second);
    }
    const int right = int(Qt::AlignRight | Qt::AlignVCenter);
    const int left = int(Qt::AlignLeft | Qt::AlignVCenter);
    // The position in this list is the column number, one entry for each of the 14 columns; a new
    // column needs an entry here or it goes unchecked.
    const QList<int> alignments{left, right, left, left,  left,  right, right,
                                left, left,  left, right, right, left,  left};
    for (int column = 0; column < alignments.size(); ++column)
        QCOMPARE(model.index(row, column).data(Qt::TextAlignmentRole).toInt(),
                 alignments.at(column));
}

QTEST_MAIN(TestWaybillPositionsTableModel)
#include "tst_waybillpositionstablemodel.moc"
