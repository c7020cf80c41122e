/*
 * Checks the table model behind the lines of a write-off act, then the delegate that edits a
 * quantity cell. Each test starts with an empty model and a QAbstractItemModelTester attached to
 * it. Lines come in through addPosition() with a stock limit, or through setPositions(), and the
 * checks read them back as display text, signals and positions(). The delegate tests leave that
 * model alone and use a one-cell QStandardItemModel instead, so they depend only on the display
 * text and CapacityRole. Quantities are whole units in storage: pieces for packed goods,
 * thousandths of a litre when the capacity is 0.
 */
#include "forms/editactwriteoffpositionstablemodel.h"
#include "forms/quantityeditdelegate.h"

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QValidator>
#include <QtTest>

#include <memory>

namespace {

// Builds a line whose name and form B id both come from formB, so a test can tell lines apart by
// one short string. A capacity of 0 makes the line unpacked, which changes how its quantity is
// shown.
ActPositionItem line(const QString &formB, quint32 capacity = 500, quint32 quantity = 1)
{
    ActPositionItem position;
    position.product.name = QStringLiteral("Водка ") + formB;
    position.product.capacity = capacity;
    position.currFormBRegId = formB;
    position.quantity = quantity;
    return position;
}

// Reads the quantities as the display text of each row, from top to bottom. With a non-zero
// capacity that is the bare number, so tests can compare against lists such as {"2", "3"}.
QStringList quantities(const EditActWriteOffPositionsTableModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, EditActWriteOffPositionsTableModel::Quantity).data().toString();
    return texts;
}

} // namespace

// The lines of a write-off act with their stock limits, and the quantity
// editor of document lines.
class TestEditActWriteOffPositionsTableModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newModelShowsTitlesAndNoLines();
    void linesShowTheirProduct_data();
    void linesShowTheirProduct();
    void addingTheSameFormBGrowsUpToTheStock();
    void quantityEditsStayWithinTheLimit_data();
    void quantityEditsStayWithinTheLimit();
    void removalKeepsTheLimitsAligned();
    void givenLinesAreCappedByTheirOwnQuantity();

    void delegateReadsTheLineUnit_data();
    void delegateReadsTheLineUnit();
    void delegateEditsTheDisplayedNumber_data();
    void delegateEditsTheDisplayedNumber();

private:
    std::unique_ptr<EditActWriteOffPositionsTableModel> m_model;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

// The tester follows the model's signals from the first change on and reports broken row or index
// rules as QtTest failures, so a test can fail on a rule it does not check itself.
void TestEditActWriteOffPositionsTableModel::init()
{
    m_model.reset(new EditActWriteOffPositionsTableModel);
    m_tester.reset(new QAbstractItemModelTester(
        m_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest));
}

void TestEditActWriteOffPositionsTableModel::cleanup()
{
    // The tester watches the model, so it goes first.
    m_tester.reset();
    m_model.reset();
}

void TestEditActWriteOffPositionsTableModel::newModelShowsTitlesAndNoLines()
{
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(m_model->columnCount(), 5);
    QStringList titles;
    for (int column = 0; column < m_model->columnCount(); ++column)
        titles << m_model->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"№", "Наименование", "Объем", "Справка Б", "Кол-во"}));
    // A role other than display must give an invalid QVariant, not the title again.
    QVERIFY(!m_model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void TestEditActWriteOffPositionsTableModel::linesShowTheirProduct_data()
{
    QTest::addColumn<quint32>("capacity");
    QTest::addColumn<QString>("capacityText");
    QTest::addColumn<QString>("quantityText");
    // 750 ml is shown as 0.750, in litres with three decimals. The quantity stays a plain count
    // because the capacity is not 0.
    QTest::newRow("packed") << 750u << "0.750"
                            << "1";
    // Millilitres shown in litres.
    QTest::newRow("unpacked") << 0u << "0.000"
                              << "0.001 л.";
}

void TestEditActWriteOffPositionsTableModel::linesShowTheirProduct()
{
    QFETCH(quint32, capacity);
    QFETCH(QString, capacityText);
    QFETCH(QString, quantityText);
    // A first line is added only to push the tested one to row 1. The number column and the
    // vertical header must then read 2, which a row index shown by mistake would not.
    QVERIFY(m_model->addPosition(line("FB-1"), 5));
    QVERIFY(m_model->addPosition(line("FB-2", capacity), 5));

    QCOMPARE(m_model->index(1, 0).data(), QVariant(2));
    QCOMPARE(m_model->index(1, 1).data().toString(), QStringLiteral("Водка FB-2"));
    QCOMPARE(m_model->index(1, 2).data().toString(), capacityText);
    QCOMPARE(m_model->index(1, 3).data().toString(), QStringLiteral("FB-2"));
    QCOMPARE(m_model->index(1, 4).data().toString(), quantityText);
    // The edit role gives nothing, although the cell is editable. An editor therefore has to start
    // from the display text, which delegateEditsTheDisplayedNumber() covers.
    QVERIFY(!m_model->index(1, 4).data(Qt::EditRole).isValid());
    QVERIFY(m_model->flags(m_model->index(1, 4)) & Qt::ItemIsEditable);
    QVERIFY(!(m_model->flags(m_model->index(1, 3)) & Qt::ItemIsEditable));
    QCOMPARE(m_model->headerData(1, Qt::Vertical).toString(), QStringLiteral("2"));
}

void TestEditActWriteOffPositionsTableModel::addingTheSameFormBGrowsUpToTheStock()
{
    // Both spies are made before the first add, so their counts cover the whole test.
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);

    QStringList seen;
    for (int add = 0; add < 4; ++add) {
        QVERIFY(m_model->addPosition(line("X"), 3));
        seen << quantities(*m_model).join(',');
    }
    // With a stock of 3 the first add inserts a row, the second and third raise it to 2 and 3, and
    // the fourth changes nothing. That makes one rowsInserted and two dataChanged; an add at the
    // limit still returns true but must not emit.
    QCOMPARE(seen, (QStringList{"1", "2", "3", "3"}));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(changed.count(), 2);
    QVERIFY(m_model->findPosition("X"));
    QCOMPARE(m_model->findPosition("X")->quantity, 3u);
    // Form B ids are compared with case, so "x" does not find "X".
    QVERIFY(!m_model->findPosition("x"));

    // No stock: no new line, and an existing one of that form B stays.
    QVERIFY(m_model->addPosition(line("Y"), 0));
    QVERIFY(m_model->addPosition(line("X"), 0));
    QCOMPARE(quantities(*m_model), QStringList{"3"});

    QVERIFY(m_model->addPosition(line("Z"), 7));
    QCOMPARE(m_model->positions().size(), 2);
    QCOMPARE(m_model->positions().at(1).currFormBRegId, QStringLiteral("Z"));
    // The second insertion is Z. Y, added with no stock, must not have emitted one.
    QCOMPARE(inserted.count(), 2);
}

void TestEditActWriteOffPositionsTableModel::quantityEditsStayWithinTheLimit_data()
{
    // The value is a QVariant because the model has to treat text and numbers alike, as the 10 and
    // -3 rows check in both forms.
    QTest::addColumn<QVariant>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("stored");
    QTest::newRow("above the limit") << QVariant("10") << true << "3";
    QTest::newRow("within") << QVariant("2") << true << "2";
    QTest::newRow("number above the limit") << QVariant(10) << true << "3";
    QTest::newRow("zero") << QVariant("0") << true << "0";
    // Text that is no number is accepted and stored as 0, while a negative number is refused and
    // leaves the old 1 in place.
    QTest::newRow("not a number") << QVariant("два") << true << "0";
    QTest::newRow("negative refused") << QVariant("-3") << false << "1";
    QTest::newRow("negative number refused") << QVariant(-3) << false << "1";
}

void TestEditActWriteOffPositionsTableModel::quantityEditsStayWithinTheLimit()
{
    QFETCH(QVariant, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, stored);
    QVERIFY(m_model->addPosition(line("X"), 3));
    const QModelIndex cell = m_model->index(0, EditActWriteOffPositionsTableModel::Quantity);
    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);

    QCOMPARE(m_model->setData(cell, typed, Qt::EditRole), accepted);
    QCOMPARE(cell.data().toString(), stored);
    // An accepted edit emits dataChanged once, also when the value was cut down, as with 10 stored
    // as 3. A refused edit must stay silent.
    QCOMPARE(changed.count(), accepted ? 1 : 0);

    // Only the quantity's edit role writes.
    QVERIFY(m_model->setData(cell, "2", Qt::DisplayRole));
    QVERIFY(m_model->setData(m_model->index(0, 3), "OTHER", Qt::EditRole));
    QCOMPARE(cell.data().toString(), stored);
    QCOMPARE(m_model->index(0, 3).data().toString(), QStringLiteral("X"));
}

void TestEditActWriteOffPositionsTableModel::removalKeepsTheLimitsAligned()
{
    // Each line gets a different limit, so a limit left with the wrong row shows up as a wrong
    // number later.
    QVERIFY(m_model->addPosition(line("A"), 1));
    QVERIFY(m_model->addPosition(line("B"), 2));
    QVERIFY(m_model->addPosition(line("C"), 3));
    QVERIFY(m_model->addPosition(line("D"), 4));
    QSignalSpy removed(m_model.get(), &QAbstractItemModel::rowsRemoved);

    // Rows run from 0 to 3 here. Positions outside that range return false, and the count of 1
    // below shows that they emit no removal.
    QVERIFY(!m_model->removePosition(5));
    QVERIFY(!m_model->removePosition(-1));
    // Row 3 is the last one, so no row moves up and the tester can still be attached.
    QVERIFY(m_model->removePosition(3));
    QCOMPARE(removed.count(), 1);
    // The tester expects the row below a removal to read as before; the
    // row number of column 0 moves up with it by design.
    m_tester.reset();
    QSignalSpy renumbered(m_model.get(), &QAbstractItemModel::dataChanged);
    QVERIFY(m_model->removePosition(0));
    QCOMPARE(removed.count(), 2);
    // Removing row 0 moves B and C up, so their numbers in column 0 change. The model has to
    // announce that with dataChanged, or a view would go on showing 2 and 3.
    QCOMPARE(renumbered.count(), 1);
    QCOMPARE(m_model->rowCount(), 2);
    QCOMPARE(m_model->index(0, 0).data(), QVariant(1));

    // Typing 10 shows each row's limit, because the value is cut down to it. Had A's limit of 1
    // stayed behind, the rows would read 1 and 2 instead of 2 and 3.
    for (int row = 0; row < 2; ++row)
        QVERIFY(m_model->setData(m_model->index(row, 4), "10", Qt::EditRole));
    QCOMPARE(quantities(*m_model), (QStringList{"2", "3"}));
    // The limits moved with their lines: B can grow to 2 more, C to 3.
    QVERIFY(m_model->addPosition(line("B"), 2));
    QCOMPARE(quantities(*m_model), (QStringList{"2", "3"}));
}

void TestEditActWriteOffPositionsTableModel::givenLinesAreCappedByTheirOwnQuantity()
{
    // setPositions() takes no stock figures, so the quantity a line arrives with becomes its
    // limit: 4 for A and 1 for B. C, added afterwards, brings its own limit of 5.
    m_model->setPositions({line("A", 500, 4), line("B", 500, 1)});
    QCOMPARE(m_model->rowCount(), 2);
    QVERIFY(m_model->addPosition(line("C"), 5));

    QVERIFY(m_model->setData(m_model->index(0, 4), "10", Qt::EditRole));
    QVERIFY(m_model->setData(m_model->index(1, 4), "10", Qt::EditRole));
    QVERIFY(m_model->setData(m_model->index(2, 4), "10", Qt::EditRole));
    QCOMPARE(quantities(*m_model), (QStringList{"4", "1", "5"}));
    // The limit is only an upper bound, so a given line can still be lowered.
    QVERIFY(m_model->setData(m_model->index(0, 4), "2", Qt::EditRole));
    QCOMPARE(quantities(*m_model), (QStringList{"2", "1", "5"}));
}

void TestEditActWriteOffPositionsTableModel::delegateReadsTheLineUnit_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QString>("typed");
    // -1: the editor does not take the text, the cell keeps its value.
    QTest::addColumn<qint64>("written");
    QTest::newRow("pieces") << 500 << "12" << qint64(12);
    // Capacity 500 means pieces: a decimal point is refused even when the fraction is zero, so
    // 12.000 cannot be read as 12 or 12000.
    QTest::newRow("pieces, never thousandths") << 500 << "12.000" << qint64(-1);
    QTest::newRow("pieces, letters") << 500 << "1a" << qint64(-1);
    // Capacity 0 means litres, written as thousandths: 1.5 becomes 1500. More than three decimals
    // would not fit a whole thousandth and is refused.
    QTest::newRow("litres") << 0 << "1.5" << qint64(1500);
    QTest::newRow("whole litres") << 0 << "2" << qint64(2000);
    QTest::newRow("litres with a comma") << 0 << "0,125" << qint64(125);
    QTest::newRow("litres, three decimals") << 0 << "1.500" << qint64(1500);
    QTest::newRow("litres, a fourth decimal") << 0 << "1.2345" << qint64(-1);
    QTest::newRow("litres, letters") << 0 << "l.5" << qint64(-1);
    QTest::newRow("litres, negative") << 0 << "-1" << qint64(-1);
    QTest::newRow("empty") << 0 << "" << qint64(-1);
}

void TestEditActWriteOffPositionsTableModel::delegateReadsTheLineUnit()
{
    QFETCH(int, capacity);
    QFETCH(QString, typed);
    QFETCH(qint64, written);

    QStandardItemModel model(1, 1);
    // The 7 is a marker: if it is still there after setModelData(), the delegate wrote nothing.
    model.setData(model.index(0, 0), QStringLiteral("7"));
    model.setData(model.index(0, 0), capacity, QuantityEditDelegate::CapacityRole);
    const QModelIndex cell = model.index(0, 0);
    QuantityEditDelegate delegate;
    // Declared before the editor so that it is destroyed after it. The other way round, the parent
    // would delete its child and the unique_ptr would delete it again.
    QWidget parent;
    std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, QStyleOptionViewItem(), cell));
    auto *lineEdit = qobject_cast<QLineEdit *>(editor.get());
    QVERIFY(lineEdit);
    QCOMPARE(lineEdit->parentWidget(), &parent);

    // validate() takes its arguments by non-const reference and may change them, so it gets copies
    // and the typed text stays intact for setText().
    QString text = typed;
    int position = text.size();
    const QValidator::State state = lineEdit->validator()->validate(text, position);
    QCOMPARE(state == QValidator::Acceptable, written >= 0);
    // setText() is not held back by the validator, so refused text does reach the editor.
    // setModelData() then has to reject it itself.
    lineEdit->setText(typed);
    delegate.setModelData(lineEdit, &model, cell);
    QCOMPARE(cell.data(Qt::EditRole), written >= 0 ? QVariant(written) : QVariant("7"));
}

void TestEditActWriteOffPositionsTableModel::delegateEditsTheDisplayedNumber_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("edited");
    // The unit suffix is dropped and the decimals stay as shown, so the editor opens with text
    // that can be typed back.
    QTest::newRow("litres") << "1.500 л."
                            << "1.500";
    QTest::newRow("whole litres") << "3 л."
                                  << "3";
    QTest::newRow("pieces") << "24"
                            << "24";
}

void TestEditActWriteOffPositionsTableModel::delegateEditsTheDisplayedNumber()
{
    QFETCH(QString, shown);
    QFETCH(QString, edited);
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), shown);
    QuantityEditDelegate delegate;
    QLineEdit editor;
    delegate.setEditorData(&editor, model.index(0, 0));
    QCOMPARE(editor.text(), edited);
}

// QTEST_MAIN creates the application object that the widgets in these tests need. The Q_OBJECT
// class is defined in this .cpp, so its moc output is included after it.
QTEST_MAIN(TestEditActWriteOffPositionsTableModel)
#include "tst_editactwriteoffpositionstablemodel.moc"
