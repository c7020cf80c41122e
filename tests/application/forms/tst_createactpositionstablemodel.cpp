/*
 * Exercises CreateActPositionsTableModel without a view, through the item-model interface and
 * through its own calls for adding, removing and replacing lines. Signal spies count what a view
 * would be told, and in most tests a QAbstractItemModelTester watches the model's conduct at the
 * same time. Column 0 shows the place of a line in the list, while the identity is a separate text
 * kept with the line; the tests hold the two apart.
 */
#include "forms/createactpositionstablemodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Beer ("Пиво") is unpacked, the rest packed in bottles.
ActPositionItem line(const QString &name, quint32 quantity = 0)
{
    ActPositionItem position;
    position.product.name = name;
    // Capacity 0 is what makes a product unpacked for the model, so the name prefix decides
    // whether the quantity is shown in pieces or in litres.
    position.product.capacity = name.startsWith(QStringLiteral("Пиво")) ? 0 : 500;
    // The last two characters of the name end the code: "Пиво 02" gives 0150320000003476102. Names
    // passed in therefore need to end in two digits.
    position.product.egaisCode = QStringLiteral("01503200000034761") + name.right(2);
    position.quantity = quantity;
    return position;
}

// "identity name" of each line.
QStringList linesOf(const CreateActPositionsTableModel &model)
{
    QStringList texts;
    for (const ActPositionItem &position : model.positions())
        texts << position.identity + QLatin1Char(' ') + position.product.name;
    return texts;
}

} // namespace

// The lines of a charge-on act being composed: what they show, the quantity
// edited in place, their identities, and the changes the views are told of.
class TestCreateActPositionsTableModel : public QObject
{
    Q_OBJECT

private slots:
    void showsNumberNameCodeAndQuantity();
    void quantityEdits_data();
    void quantityEdits();
    void identitiesStayUnique();
    void rowsOutOfRangeChangeNothing_data();
    void rowsOutOfRangeChangeNothing();
    void replacingAndOverwritingLines();
};

void TestCreateActPositionsTableModel::showsNumberNameCodeAndQuantity()
{
    CreateActPositionsTableModel model;
    // The tester is a child of the model and goes with it. In QtTest mode a breach of the model
    // contract is reported as a failure of the running test.
    new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 &model);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 4);
    QStringList titles;
    for (int column = 0; column < 4; ++column)
        titles << model.headerData(column, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"№", "Наименование", "Код ЕГАИС", "Кол-во"}));
    // Row headers count from 1, and section 0 is answered even while the model has no rows.
    QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole), QVariant());

    QVERIFY(model.appendPosition(line("Водка 01", 7)));
    QVERIFY(model.appendPosition(line("Пиво 02", 150000)));
    // Row 1 shows 2: the column is the row plus one and has nothing to do with the stored
    // identity.
    QCOMPARE(model.index(1, 0).data(), QVariant(2));
    QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("Пиво 02"));
    QCOMPARE(model.index(1, 2).data().toString(), QStringLiteral("0150320000003476102"));
    // Pieces; millilitres of an unpacked product shown in litres.
    QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("7"));
    // 150000 ml divided by 1000 gives 150.000, with three decimals and the unit added.
    QCOMPARE(model.index(1, 3).data().toString(), QStringLiteral("150.000 л."));
    // The edit role yields an empty value, so an editor gets no starting quantity from the model.
    QCOMPARE(model.index(0, 3).data(Qt::EditRole), QVariant());
    QCOMPARE(model.index(0, 1).data(Qt::ToolTipRole), QVariant());

    QVERIFY(model.flags(model.index(0, 3)).testFlag(Qt::ItemIsEditable));
    for (int column = 0; column < 3; ++column)
        QVERIFY(!model.flags(model.index(0, column)).testFlag(Qt::ItemIsEditable));
}

void TestCreateActPositionsTableModel::quantityEdits_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("shown");

    const int quantity = CreateActPositionsTableModel::Quantity;
    QTest::newRow("12") << quantity << int(Qt::EditRole) << QVariant("12") << true << "12";
    QTest::newRow("number") << quantity << int(Qt::EditRole) << QVariant(40) << true << "40";
    QTest::newRow("0") << quantity << int(Qt::EditRole) << QVariant("0") << true << "0";
    // Text that does not parse as a whole number is stored as 0 and not refused. The same goes for
    // "12,5", which becomes 0 and not 12.
    QTest::newRow("not a number") << quantity << int(Qt::EditRole) << QVariant("abc") << true
                                  << "0";
    QTest::newRow("decimal comma")
        << quantity << int(Qt::EditRole) << QVariant("12,5") << true << "0";
    QTest::newRow("negative") << quantity << int(Qt::EditRole) << QVariant("-3") << false << "5";
    // 4294967296 is 2 to the power 32, one more than a quint32 holds. It must be refused, since
    // cutting it to 32 bits would store 0. The next row, 4294967295, is the largest value that
    // fits.
    QTest::newRow("past 32 bits") << quantity << int(Qt::EditRole) << QVariant("4294967296")
                                  << false << "5";
    QTest::newRow("32 bits") << quantity << int(Qt::EditRole) << QVariant("4294967295") << true
                             << "4294967295";
    QTest::newRow("display role") << quantity << int(Qt::DisplayRole) << QVariant("9") << false
                                  << "5";
    // Takes the edit role and a good number, so the column alone is the ground for the refusal.
    QTest::newRow("name column") << int(CreateActPositionsTableModel::Name) << int(Qt::EditRole)
                                 << QVariant("9") << false << "5";
}

void TestCreateActPositionsTableModel::quantityEdits()
{
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, value);
    QFETCH(bool, stored);
    QFETCH(QString, shown);

    CreateActPositionsTableModel model;
    new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 &model);
    model.appendPosition(line("Водка 01", 5));
    model.appendPosition(line("Вино 02", 6));
    // Set up after the lines are added, so the count below belongs to the edit alone.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    QCOMPARE(model.setData(model.index(0, column), value, role), stored);

    QCOMPARE(model.index(0, 3).data().toString(), shown);
    QCOMPARE(model.index(1, 3).data().toString(), QStringLiteral("6"));
    // A refused edit must stay silent. A stored one is announced once, starting at the quantity
    // cell.
    QCOMPARE(changed.count(), stored ? 1 : 0);
    if (stored)
        QCOMPARE(changed.first().at(0).toModelIndex(), model.index(0, 3));
}

void TestCreateActPositionsTableModel::identitiesStayUnique()
{
    // No model tester here: it takes the renumbered column 0 of the rows
    // below a removed one for rows that were lost.
    CreateActPositionsTableModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy relaidOut(&model, &QAbstractItemModel::layoutChanged);

    ActPositionItem numbered = line("Водка 01");
    // An identity brought along by an appended line is dropped: the line gets "0", the next free
    // one, and not "99".
    numbered.identity = QStringLiteral("99");
    QVERIFY(model.appendPosition(numbered));
    QVERIFY(model.appendPosition(line("Вино 02")));
    QVERIFY(model.appendPosition(line("Пиво 03")));
    QCOMPARE(linesOf(model), (QStringList{"0 Водка 01", "1 Вино 02", "2 Пиво 03"}));
    QCOMPARE(inserted.count(), 3);
    QCOMPARE(inserted.last().at(1).toInt(), 2);

    QVERIFY(model.removePosition(0));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().at(1).toInt(), 0);
    // The remaining lines move up, so column 0 now reads 1 for "Вино 02", whose identity is also
    // "1" but by coincidence: the identities did not change with the removal.
    QCOMPARE(model.index(0, 0).data(), QVariant(1));
    // The new line gets "3". Taking the number of lines, 2 after the removal, would repeat the
    // identity of "Пиво 03".
    QVERIFY(model.appendPosition(line("Коньяк 04")));
    QCOMPARE(linesOf(model), (QStringList{"1 Вино 02", "2 Пиво 03", "3 Коньяк 04"}));
    QCOMPARE(relaidOut.count(), 0);

    // Lines of a stored act go on after their highest identity.
    ActPositionItem stored = line("Водка 05");
    stored.identity = QStringLiteral("7");
    ActPositionItem other = line("Вино 06");
    // An identity that is not a number is kept as it is and left out of the search for the
    // highest, so after "7" and "x" the next line gets "8".
    other.identity = QStringLiteral("x");
    model.setPositions({stored, other});
    QVERIFY(model.appendPosition(line("Пиво 07")));
    QCOMPARE(linesOf(model), (QStringList{"7 Водка 05", "x Вино 06", "8 Пиво 07"}));
}

void TestCreateActPositionsTableModel::rowsOutOfRangeChangeNothing_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("-1") << -1;
    // With three lines the valid rows are 0 to 2, so 3 is the first one past the end.
    QTest::newRow("past the end") << 3;
    QTest::newRow("5") << 5;
}

void TestCreateActPositionsTableModel::rowsOutOfRangeChangeNothing()
{
    QFETCH(int, row);

    CreateActPositionsTableModel model;
    new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 &model);
    for (const QString &name : QStringList{"Водка 01", "Вино 02", "Пиво 03"})
        model.appendPosition(line(name, 4));
    const QList<ActPositionItem> before = model.positions();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // An index of another model's row: this model holds no such line.
    CreateActPositionsTableModel other;
    for (int n = 0; n < 6; ++n)
        other.appendPosition(line("Ром 0" + QString::number(n)));
    // For row -1 this takes row 0, which exists in both models, so the refusal must come from the
    // index belonging to another model. Rows 3 and 5 exist in the other model but not in this one.
    const QModelIndex foreign = other.index(qMax(row, 0), 3);

    QVERIFY(!model.removePosition(row));
    QVERIFY(!model.setData(foreign, "12"));
    // setPosition returns nothing, so its refusal is seen from the unchanged lines and the silent
    // spy at the end.
    model.setPosition(foreign, line("Ром 09"));
    model.setPosition(QModelIndex(), line("Ром 09"));
    // positionAt answers a bad index with a null pointer, while position returns a default-made
    // line; callers of positionAt have to test for null.
    QVERIFY(!model.positionAt(QModelIndex()));
    QVERIFY(!model.positionAt(foreign));
    QCOMPARE(model.position(QModelIndex()), ActPositionItem());
    QCOMPARE(model.index(row, 1).data(), QVariant());

    QCOMPARE(model.positions(), before);
    QCOMPARE(changed.count(), 0);
}

void TestCreateActPositionsTableModel::replacingAndOverwritingLines()
{
    CreateActPositionsTableModel model;
    new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 &model);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    QList<ActPositionItem> lines{line("Водка 01", 3), line("Вино 02", 4)};
    lines[0].identity = QStringLiteral("1");
    lines[1].identity = QStringLiteral("2");
    // Identities given here are kept, unlike those of appended lines, and the replacement is
    // announced as one model reset.
    model.setPositions(lines);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.positions(), lines);
    // The very list the model holds: nothing to replace.
    model.setPositions(model.positions());
    QCOMPARE(reset.count(), 1);

    // The name column is used on purpose: position and setPosition go by the row of the index and
    // work from a cell other than the quantity.
    const QModelIndex second = model.index(1, 1);
    QCOMPARE(model.position(second), lines[1]);
    ActPositionItem edited = model.position(second);
    edited.informA.setTtnNumber(QStringLiteral("ТТН-1"));
    model.setPosition(second, edited);
    QCOMPARE(model.positions().at(1), edited);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);

    // The pointer leads to the model's own line and not to a copy: writing 30 through it changes
    // what the cell shows. The write does not pass through setData.
    ActPositionItem *inPlace = model.positionAt(model.index(0, 0));
    QVERIFY(inPlace);
    inPlace->quantity = 30;
    QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("30"));
}

// Supplies main(); the moc output follows because the Q_OBJECT class lives in this source file.
QTEST_MAIN(TestCreateActPositionsTableModel)
#include "tst_createactpositionstablemodel.moc"
