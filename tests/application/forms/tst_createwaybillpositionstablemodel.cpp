/*
 * Exercises the model behind the lines of a waybill, both through the Qt item-model interface and
 * through its own calls. Lines made by a small helper enter with addPosition, which merges by the
 * pair of form ids up to a stock figure, or with keepPosition, which stores the line as it is
 * along with a stock figure and a flag. What comes out is read back as display texts, as
 * positions() or as counted signals. Each test builds its own model, so no state passes from one
 * to the next.
 */
#include "fixtures/gui/guiseed.h"
#include "forms/createwaybillpositionstablemodel.h"
#include "forms/quantityeditdelegate.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

using Model = CreateWaybillPositionsTableModel;

// The product name is derived from form B, so a row's name can be foretold: "FB-1" gives "Товар
// FB-1". The price counts hundredths of a rouble, so 1550 means 15.50. The identity and id fields
// are not filled in here.
WaybillPositionItem line(const QString &formA, const QString &formB, int capacity, quint32 quantity,
                         quint64 price = 0)
{
    WaybillPositionItem position;
    position.currFormARegId = formA;
    position.currFormBRegId = formB;
    position.product.name = QStringLiteral("Товар %1").arg(formB);
    position.product.capacity = capacity;
    position.quantity = quantity;
    position.price = price;
    return position;
}

// Reads the display role. A missing value and an empty text both come back as an empty string, so
// checks for absence call isValid() on the variant instead.
QString text(const Model &model, int row, int column)
{
    return model.index(row, column).data().toString();
}

// "form A/form B x quantity" of each line.
QStringList lines(const Model &model)
{
    // Form ids and quantity are joined in model order, so one comparison covers the number of
    // lines, their order and their merging.
    QStringList texts;
    for (const WaybillPositionItem &position : model.positions())
        texts << position.currFormARegId + "/" + position.currFormBRegId + " x "
                + QString::number(position.quantity);
    return texts;
}

} // namespace

// The lines of an outgoing waybill: their texts, price and quantity edits,
// merging lines of one batch up to its stock, and removal.
class TestCreateWaybillPositionsTableModel : public QObject
{
    Q_OBJECT

private slots:
    void headerAndColumns();
    void linesShownInTheirUnits_data();
    void linesShownInTheirUnits();
    void pricesTypedInRoubles_data();
    void pricesTypedInRoubles();
    void quantityCappedByStock_data();
    void quantityCappedByStock();
    void batchesMergeUpToTheirStock();
    void linesOutOfStockAreKeptAndMarked();
    void removingRows();
    void storedIdsTakenByIdentity();
};

void TestCreateWaybillPositionsTableModel::headerAndColumns()
{
    Model model;
    // Attached while the model is still empty, so the insertion further down is watched as well.
    GuiSeed::testModel(&model);
    QCOMPARE(model.columnCount(), 8);
    QCOMPARE(model.rowCount(), 0);
    QStringList titles;
    for (int section = 0; section < model.columnCount(); ++section)
        titles << model.headerData(section, Qt::Horizontal).toString();
    // The inner parentheses keep the commas of the braced list from being read as separators of
    // macro arguments.
    QCOMPARE(titles,
             (QStringList{"№", "Наименование", "Объем", "Справка А", "Справка Б", "Цена", "Кол-во",
                          "Сумма"}));
    // Vertical sections count from 0 but are shown from 1, so section 2 reads "3".
    QCOMPARE(model.headerData(2, Qt::Vertical).toString(), QStringLiteral("3"));
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

    model.addPosition(line("FA", "FB", 500, 1), 5);
    const Qt::ItemFlags editable = Qt::ItemIsEditable;
    // The flags are masked with the editable bit, so the other flags of a cell have no influence
    // on the comparison.
    for (int column = 0; column < model.columnCount(); ++column)
        QCOMPARE(model.flags(model.index(0, column)) & editable,
                 column == Model::Price || column == Model::Quantity ? editable : Qt::ItemFlags());
    // A plain editor opens on the price, without its unit.
    QCOMPARE(model.index(0, Model::Price).data(Qt::EditRole), QVariant(QStringLiteral("0.00")));
}

void TestCreateWaybillPositionsTableModel::linesShownInTheirUnits_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<uint>("quantity");
    QTest::addColumn<qulonglong>("price");
    QTest::addColumn<QStringList>("shown"); // volume, price, quantity, sum

    // Without a capacity the quantity is in thousandths of a litre and the price is per dal, which
    // is 10 litres: 1500 is 1.5 l or 0.15 dal, and 0.15 x 50.00 gives 7.50.
    QTest::newRow("unpacked, 1.5 l at 50 per dal")
        << 0 << 1500u << 5000ull << QStringList{"нефас.", "50.00 р./дал", "1.500 л.", "7.50"};
    // With a capacity the quantity counts pieces: 12 x 1550 = 18600 hundredths, shown as 186.00.
    // The capacity of 500 is shown in litres as 0.500.
    QTest::newRow("packed, 12 x 15.50")
        << 500 << 12u << 1550ull << QStringList{"0.500", "15.50", "12", "186.00"};
    QTest::newRow("packed, nothing yet")
        << 750 << 0u << 0ull << QStringList{"0.750", "0.00", "0", "0.00"};
}

void TestCreateWaybillPositionsTableModel::linesShownInTheirUnits()
{
    QFETCH(int, capacity);
    QFETCH(uint, quantity);
    QFETCH(qulonglong, price);
    QFETCH(QStringList, shown);

    Model model;
    GuiSeed::testModel(&model);
    // The quantity doubles as the stock figure, so it is 0 in the last data row. The true flag is
    // what keeps the out-of-stock tooltip away there, as checked further down.
    model.keepPosition(line("FA-1", "FB-1", capacity, quantity, price), quantity, true);

    QCOMPARE(model.index(0, Model::Number).data(), QVariant(1));
    QCOMPARE(text(model, 0, Model::Name), QStringLiteral("Товар FB-1"));
    QCOMPARE(text(model, 0, Model::FormARegId), QStringLiteral("FA-1"));
    QCOMPARE(text(model, 0, Model::FormBRegId), QStringLiteral("FB-1"));
    QCOMPARE((QStringList{text(model, 0, Model::Capacity), text(model, 0, Model::Price),
                          text(model, 0, Model::Quantity), text(model, 0, Model::Sum)}),
             shown);
    // What the quantity editor needs to know of the line.
    QCOMPARE(model.index(0, Model::Quantity).data(QuantityEditDelegate::CapacityRole),
             QVariant(capacity));
    QVERIFY(!model.index(0, Model::Quantity).data(Qt::ToolTipRole).isValid());
    // Row 1 lies past the single line, so index() yields an invalid index and its data is an
    // invalid variant.
    QVERIFY(!model.index(1, Model::Name).data().isValid());
}

void TestCreateWaybillPositionsTableModel::pricesTypedInRoubles_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<qulonglong>("stored");
    QTest::addColumn<QString>("shown");

    QTest::newRow("whole") << "12" << true << 1200ull << "12.00";
    QTest::newRow("one decimal") << "12.5" << true << 1250ull << "12.50";
    // Digits past the second decimal are dropped, not rounded: 12.345 is stored as 1234, where
    // rounding would give 1235.
    QTest::newRow("third decimal cut off") << "12.345" << true << 1234ull << "12.34";
    QTest::newRow("decimal comma") << "7,5" << true << 750ull << "7.50";
    // Text that is no number is not refused: the edit succeeds and sets the price to zero, unlike
    // the negative input below.
    QTest::newRow("no number") << "abc" << true << 0ull << "0.00";
    // 30000000 roubles are 3000000000 hundredths, above the signed 32-bit limit of 2147483647. The
    // edit is accepted but the price becomes 0.
    QTest::newRow("past 32 bits") << "30000000" << true << 0ull << "0.00";
    // The line keeps its price.
    QTest::newRow("negative") << "-5" << false << 999ull << "9.99";
}

void TestCreateWaybillPositionsTableModel::pricesTypedInRoubles()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(qulonglong, stored);
    QFETCH(QString, shown);

    Model model;
    GuiSeed::testModel(&model);
    // The starting price of 999 is the 9.99 that the refused negative input must leave in place.
    model.addPosition(line("FA", "FB", 500, 2, 999), 5);
    // The spy is created after the line was added, so it counts the signals of the price edit
    // alone.
    QSignalSpy changed(&model, &Model::dataChanged);

    QCOMPARE(model.setData(model.index(0, Model::Price), typed), accepted);
    QCOMPARE(model.positions().first().price, quint64(stored));
    QCOMPARE(text(model, 0, Model::Price), shown);
    if (accepted) {
        // The sum is shown anew with the price.
        QCOMPARE(changed.count(), 1);
        // Argument 1 of dataChanged is the bottom-right index. It has to reach the sum column, or
        // a view would go on showing the old sum beside the new price.
        QCOMPARE(changed.first().at(1).toModelIndex().column(), int(Model::Sum));
    }
    // Other roles change nothing.
    QVERIFY(model.setData(model.index(0, Model::Price), "1", Qt::DisplayRole));
    QCOMPARE(model.positions().first().price, quint64(stored));
}

void TestCreateWaybillPositionsTableModel::quantityCappedByStock_data()
{
    QTest::addColumn<QVariant>("entered");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<uint>("stored");

    // The line starts with 1 piece out of a stock of 6: 4 is taken as it is, 10 is cut to 6, and
    // -3 is refused so that the 1 stays.
    QTest::newRow("within the stock") << QVariant(4) << true << 4u;
    QTest::newRow("past the stock") << QVariant(10) << true << 6u;
    QTest::newRow("nothing") << QVariant(0) << true << 0u;
    QTest::newRow("negative") << QVariant(-3) << false << 1u;
}

void TestCreateWaybillPositionsTableModel::quantityCappedByStock()
{
    QFETCH(QVariant, entered);
    QFETCH(bool, accepted);
    QFETCH(uint, stored);

    Model model;
    GuiSeed::testModel(&model);
    model.addPosition(line("FA", "FB", 500, 1, 100), 6);
    QCOMPARE(model.setData(model.index(0, Model::Quantity), entered), accepted);
    QCOMPARE(model.positions().first().quantity, quint32(stored));
    // A quantity of 0 empties the line but does not remove it; removal is a separate call.
    QCOMPARE(model.rowCount(), 1);
    // At 100 hundredths apiece the sum in roubles equals the quantity, so a stored 6 must read
    // "6.00".
    QCOMPARE(text(model, 0, Model::Sum), QString::number(stored) + QStringLiteral(".00"));
}

void TestCreateWaybillPositionsTableModel::batchesMergeUpToTheirStock()
{
    Model model;
    GuiSeed::testModel(&model);
    QSignalSpy inserted(&model, &Model::rowsInserted);

    // The same batch grows by one to its stock, then stays.
    for (int click = 0; click < 3; ++click)
        QVERIFY(model.addPosition(line("FA-1", "FB-1", 500, 1, 100), 2));
    // The same form B under another form A is another line.
    QVERIFY(model.addPosition(line("FA-2", "FB-1", 500, 1), 5));
    // A batch out of stock adds nothing.
    QVERIFY(model.addPosition(line("FA-3", "FB-3", 500, 1), 0));
    QCOMPARE(lines(model), (QStringList{"FA-1/FB-1 x 2", "FA-2/FB-1 x 1"}));
    // Five calls insert two rows: merging changes an existing row, and a batch with no stock
    // creates none.
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(text(model, 0, Model::Sum), QStringLiteral("2.00"));

    const WaybillPositionItem *found = model.findPosition("FA-2", "FB-1");
    QVERIFY(found);
    QCOMPARE(found->currFormARegId, QStringLiteral("FA-2"));
    // Both ids have to match, and the comparison is case-sensitive. A null pointer means that no
    // such line exists.
    QVERIFY(!model.findPosition("FA-2", "FB-2"));
    QVERIFY(!model.findPosition("fa-2", "FB-1"));

    // A stock of 5 lets a line of 3 grow once more; a stock of 3 does not.
    Model limited;
    limited.keepPosition(line("FA", "FB", 500, 3), 3, true);
    limited.addPosition(line("FA", "FB", 500, 1), 3);
    QCOMPARE(lines(limited), QStringList{"FA/FB x 3"});
    Model roomy;
    roomy.keepPosition(line("FA", "FB", 500, 3), 5, true);
    roomy.addPosition(line("FA", "FB", 500, 1), 5);
    QCOMPARE(lines(roomy), QStringList{"FA/FB x 4"});
}

void TestCreateWaybillPositionsTableModel::linesOutOfStockAreKeptAndMarked()
{
    Model model;
    // Not under the model tester: it expects the row after a removed one
    // to keep its data, and the first column is the line's number.
    model.keepPosition(line("FA-1", "FB-1", 500, 4), 10, true);
    // Stored lines are never merged, and one whose batch left the stock is
    // kept with its own quantity as its limit.
    model.keepPosition(line("FA-2", "FB-2", 500, 7), 0, false);
    model.keepPosition(line("FA-2", "FB-2", 500, 2), 0, false);
    QCOMPARE(lines(model), (QStringList{"FA-1/FB-1 x 4", "FA-2/FB-2 x 7", "FA-2/FB-2 x 2"}));
    QVERIFY(!model.index(0, Model::Quantity).data(Qt::ToolTipRole).isValid());
    QCOMPARE(model.index(1, Model::Quantity).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Нет на складе"));
    QVERIFY(!model.index(1, Model::Name).data(Qt::ToolTipRole).isValid());

    // 9 is above the limit of 7 that the line brought along, so the quantity stays at 7. Lowering
    // it to 5 is allowed.
    model.setData(model.index(1, Model::Quantity), 9);
    QCOMPARE(model.positions().at(1).quantity, 7u);
    model.setData(model.index(1, Model::Quantity), 5);
    QCOMPARE(model.positions().at(1).quantity, 5u);
    // A double click on a batch no longer there adds nothing to it.
    model.addPosition(line("FA-2", "FB-2", 500, 1), 0);
    QCOMPARE(model.positions().at(1).quantity, 5u);

    // The second FA-2/FB-2 line moves up from row 2 to row 1. Its out-of-stock mark has to move
    // with it, while its number is taken from the new row and becomes 2.
    QVERIFY(model.removePosition(1));
    QCOMPARE(model.index(1, Model::Quantity).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Нет на складе"));
    QCOMPARE(model.index(1, Model::Number).data(), QVariant(2));
}

void TestCreateWaybillPositionsTableModel::removingRows()
{
    Model model;
    // Not under the model tester: it expects the row after a removed one
    // to keep its data, and the first column is the line's number.
    for (int n = 1; n <= 4; ++n)
        model.addPosition(line(QString("FA-%1").arg(n), QString("FB-%1").arg(n), 500, 1), 5);
    QSignalSpy removed(&model, &Model::rowsRemoved);

    QVERIFY(!model.removePosition(-1));
    QVERIFY(!model.removePosition(4));
    // The range starts at the last valid row but would also need row 4. It is refused as a whole,
    // so row 3 is not removed either.
    QVERIFY(!model.removeRows(3, 2));
    QVERIFY(!model.removeRows(-1, 1));
    QCOMPARE(removed.count(), 0);
    QCOMPARE(model.rowCount(), 4);

    QVERIFY(model.removePosition(0));
    // After the first removal the rows hold FA-2, FA-3 and FA-4, so removing two from row 1 leaves
    // FA-2.
    QVERIFY(model.removeRows(1, 2));
    QCOMPARE(lines(model), QStringList{"FA-2/FB-2 x 1"});
    // One signal comes from removePosition and two from removeRows, which announces its rows one
    // by one.
    QCOMPARE(removed.count(), 3);
    QCOMPARE(model.index(0, Model::Number).data(), QVariant(1));
    // The limit went with its line.
    model.setData(model.index(0, Model::Quantity), 9);
    QCOMPARE(model.positions().first().quantity, 5u);
}

void TestCreateWaybillPositionsTableModel::storedIdsTakenByIdentity()
{
    Model model;
    model.addPosition(line("FA-1", "FB-1", 500, 1), 5);
    model.addPosition(line("FA-2", "FB-2", 500, 1), 5);
    // The stored lines come in the opposite order to the model's, so matching them by position
    // would swap the ids 71 and 72. line() sets no identity; the first line added must answer to
    // "1" and the second to "2".
    QList<WaybillPositionItem> stored{line("FA-2", "FB-2", 500, 1), line("FA-1", "FB-1", 500, 1)};
    stored[0].identity = "2";
    stored[0].id = 72;
    stored[1].identity = "1";
    stored[1].id = 71;
    model.takeStoredIds(stored);
    QCOMPARE(model.positions().at(0).id, 71);
    QCOMPARE(model.positions().at(1).id, 72);
}

// The test class is defined in a source file, so the moc output has to be included below; without
// it the meta-object that finds and runs the slots would be missing.
QTEST_MAIN(TestCreateWaybillPositionsTableModel)
#include "tst_createwaybillpositionstablemodel.moc"
