/*
 * Runs the mark table model against string lists that belong to the tests. A test binds a list of
 * marks, and optionally a list of found ones, with setMarkLists, then changes or reads the model
 * and compares the outcome with the list itself, since the model edits that list directly. Signal
 * spies count the announced changes, and Qt's model tester watches several tests for breaches of
 * the model contract. The last test puts a sorting proxy and a view on top.
 */
#include "forms/actfmarkstablemodel.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QtTest>

#include <memory>

// The excise-mark table over lists it does not own: its numbering and
// colours, and changes announced so that views and proxies keep in step.
class TestActFMarksTableModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freshModelHasNoRows();
    void headersNameColumnsAndNumberRows();
    void rowsArePaintedByTheFoundList_data();
    void rowsArePaintedByTheFoundList();
    void appendAndRemoveChangeTheBoundList_data();
    void appendAndRemoveChangeTheBoundList();
    void rebindingShowsTheNewListAtOnce();
    void repeatedMarkGivesTwoNumberedRows();
    void removeRowsKeepsRowCountWithTheList_data();
    void removeRowsKeepsRowCountWithTheList();
    void proxyAndViewSurviveRebindingToAShorterList();
};

namespace {

// Gives the background as lower-case "#rrggbb", or "none" where the model sets no background. An
// index outside the table also ends up as "none".
QString colourAt(const ActFMarksTableModel &model, int row, int column = 0)
{
    const QVariant background = model.data(model.index(row, column), Qt::BackgroundRole);
    if (!background.isValid())
        return QStringLiteral("none");
    return background.value<QBrush>().color().name();
}

// Flattens each row to "number:mark", such as "2:B", so one list comparison covers order,
// numbering and text together.
QStringList shownMarks(const QAbstractItemModel &model)
{
    QStringList marks;
    for (int row = 0; row < model.rowCount(); ++row)
        marks << QString("%1:%2")
                     .arg(model.data(model.index(row, 0)).toInt())
                     .arg(model.data(model.index(row, 1)).toString());
    return marks;
}

} // namespace

void TestActFMarksTableModel::initTestCase()
{
    // For the spies on layoutChanged.
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
}

// Before any list is bound, marks() is null and there is nothing to change, so each changing call
// must refuse and return false.
void TestActFMarksTableModel::freshModelHasNoRows()
{
    ActFMarksTableModel model;
    // In this mode the tester reports a breach as a failure of the running test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.marks(), nullptr);
    QVERIFY(!model.appendMark(QStringLiteral("22N0001")));
    QVERIFY(!model.removeMarkAt(0));
    QVERIFY(!model.removeRows(0, 1));
    QCOMPARE(model.rowCount(), 0);
    // With no rows, index(0, 1) is itself invalid, so this asks for the data of an invalid index.
    QVERIFY(!model.data(model.index(0, 1)).isValid());
}

void TestActFMarksTableModel::headersNameColumnsAndNumberRows()
{
    ActFMarksTableModel model;
    QStringList marks{QStringLiteral("A1"), QStringLiteral("B2")};
    model.setMarkLists(&marks, nullptr);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("№"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Марка"));
    // Sections count from 0 but the shown numbers from 1, so section 1 reads "2".
    QCOMPARE(model.headerData(1, Qt::Vertical).toString(), QStringLiteral("2"));
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    QCOMPARE(model.data(model.index(1, 0)), QVariant(2));
    QCOMPARE(model.data(model.index(1, 1)), QVariant(QStringLiteral("B2")));
    // The mark is given for display only: the edit role has no value, in step with the missing
    // editable flag.
    QVERIFY(!model.data(model.index(1, 1), Qt::EditRole).isValid());
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
}

// bindFound tells a missing found list from an empty one. A null pointer leaves rows unpainted,
// while an empty list means nothing was found and paints them all red.
void TestActFMarksTableModel::rowsArePaintedByTheFoundList_data()
{
    QTest::addColumn<QStringList>("marks");
    QTest::addColumn<bool>("bindFound");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QStringList>("colours");

    const QString green = QStringLiteral("#91ba60");
    const QString red = QStringLiteral("#cb927f");
    // The found list is in another order than the marks, so a row is matched by its text, not by
    // its position.
    QTest::newRow("found green, other red")
        << QStringList{"22N01", "22N02", "22N03"} << true << QStringList{"22N03", "22N01"}
        << QStringList{green, red, green};
    QTest::newRow("empty found list paints all red")
        << QStringList{"22N01", "22N02"} << true << QStringList() << QStringList{red, red};
    QTest::newRow("no found list paints nothing")
        << QStringList{"22N01", "22N02"} << false << QStringList() << QStringList{"none", "none"};
    // Matching is exact: only the row equal to "22NABC" turns green, and in the next case a
    // leading blank is enough to make the mark red.
    QTest::newRow("letter case differs") << QStringList{"22Nabc", "22NABC"} << true
                                         << QStringList{"22NABC"} << QStringList{red, green};
    QTest::newRow("blank around a found mark")
        << QStringList{" 22N01"} << true << QStringList{"22N01"} << QStringList{red};
}

void TestActFMarksTableModel::rowsArePaintedByTheFoundList()
{
    QFETCH(QStringList, marks);
    QFETCH(bool, bindFound);
    QFETCH(QStringList, found);
    QFETCH(QStringList, colours);

    ActFMarksTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setMarkLists(&marks, bindFound ? &found : nullptr);
    QStringList shown;
    for (int row = 0; row < model.rowCount(); ++row) {
        // The colour belongs to the whole row, so both columns must agree.
        QCOMPARE(colourAt(model, row, 1), colourAt(model, row, 0));
        shown << colourAt(model, row);
    }
    QCOMPARE(shown, colours);
    // One row past the end there is no valid index, hence no colour.
    QCOMPARE(colourAt(model, marks.size()), QStringLiteral("none"));
}

// The row column matters for removals only; the append case carries 0 as a filler. The expected
// rows include their numbers, so removing the first of A, B, C must give "1:B", "2:C".
void TestActFMarksTableModel::appendAndRemoveChangeTheBoundList_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("after");

    const QStringList none;
    QTest::newRow("append") << "append" << 0 << true << QStringList{"1:A", "2:B", "3:C", "4:N"};
    QTest::newRow("remove first") << "remove" << 0 << true << QStringList{"1:B", "2:C"};
    QTest::newRow("remove last") << "remove" << 2 << true << QStringList{"1:A", "2:B"};
    QTest::newRow("remove past the end")
        << "remove" << 3 << false << QStringList{"1:A", "2:B", "3:C"};
    QTest::newRow("remove negative") << "remove" << -1 << false << QStringList{"1:A", "2:B", "3:C"};
}

void TestActFMarksTableModel::appendAndRemoveChangeTheBoundList()
{
    QFETCH(QString, operation);
    QFETCH(int, row);
    QFETCH(bool, result);
    QFETCH(QStringList, after);

    ActFMarksTableModel model;
    // The tester takes column 0 to move with its row; here it is the row
    // number, which a removal renumbers: it watches the appends only.
    std::unique_ptr<QAbstractItemModelTester> tester;
    // Attached before the list is bound, so the tester follows the model from its empty state.
    if (operation == "append")
        tester.reset(new QAbstractItemModelTester(
            &model, QAbstractItemModelTester::FailureReportingMode::QtTest));
    QStringList marks{"A", "B", "C"};
    model.setMarkLists(&marks, nullptr);
    // The spies start after the binding, so they count only what the operation below announces.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);

    const bool done = operation == "append" ? model.appendMark("N") : model.removeMarkAt(row);
    QCOMPARE(done, result);
    QCOMPARE(shownMarks(model), after);
    // Together with the row count below, this shows that the change reached the caller's list and
    // not a copy.
    QCOMPARE(marks.size(), after.size());
    QCOMPARE(model.rowCount(), marks.size());
    // A refused operation must announce nothing, or views would drop or add rows that the list
    // still has or never got.
    QCOMPARE(inserted.count(), done && operation == "append" ? 1 : 0);
    QCOMPARE(removed.count(), done && operation == "remove" ? 1 : 0);
    if (removed.count() == 1) {
        // The arguments of rowsRemoved are the parent, the first row and the last row; for a
        // single removal the last two are equal.
        QCOMPARE(removed.first().at(1).toInt(), row);
        QCOMPARE(removed.first().at(2).toInt(), row);
    }
    QCOMPARE(layout.count(), 0);
}

void TestActFMarksTableModel::rebindingShowsTheNewListAtOnce()
{
    ActFMarksTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QStringList first{"A", "B"};
    QStringList second{"X"};
    QStringList found{"X"};
    model.setMarkLists(&first, nullptr);
    // Created after the first binding, so the one reset expected belongs to the second.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setMarkLists(&second, &found);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.marks(), &second);
    QCOMPARE(shownMarks(model), QStringList{"1:X"});
    QCOMPARE(colourAt(model, 0), QStringLiteral("#91ba60"));
    // Rebinding only lets go of the old list and leaves its contents alone.
    QCOMPARE(first, (QStringList{"A", "B"}));

    // Null pointers unbind the model. The append after that must fail and leave the list bound
    // before as it was.
    model.setMarkLists(nullptr, nullptr);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.appendMark("Y"));
    QCOMPARE(second, QStringList{"X"});
}

// The table is not a set: equal marks keep a row each, with their own numbers, and one entry in
// the found list paints them both.
void TestActFMarksTableModel::repeatedMarkGivesTwoNumberedRows()
{
    ActFMarksTableModel model;
    QStringList marks{"22N01", "22N01"};
    QStringList found{"22N01"};
    model.setMarkLists(&marks, &found);
    QCOMPARE(shownMarks(model), (QStringList{"1:22N01", "2:22N01"}));
    QCOMPARE(colourAt(model, 1), QStringLiteral("#91ba60"));
}

// A range is removed whole or not at all. With four marks, row 3 and count 2 would need a fifth,
// so the call is refused and D stays. A count of 0 is refused too. After removing the middle two,
// D moves from number 4 to 2.
void TestActFMarksTableModel::removeRowsKeepsRowCountWithTheList_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("after");

    const QStringList all{"1:A", "2:B", "3:C", "4:D"};
    QTest::newRow("middle two") << 1 << 2 << true << QStringList{"1:A", "2:D"};
    QTest::newRow("all") << 0 << 4 << true << QStringList();
    QTest::newRow("one past the end") << 3 << 2 << false << all;
    QTest::newRow("at the end") << 4 << 1 << false << all;
    QTest::newRow("negative row") << -1 << 1 << false << all;
    QTest::newRow("no rows") << 0 << 0 << false << all;
}

// The closing check passes an index as parent, which a table must refuse. In the "all" case no row
// is left by then, so that index is invalid and the refusal comes from the range instead.
void TestActFMarksTableModel::removeRowsKeepsRowCountWithTheList()
{
    QFETCH(int, row);
    QFETCH(int, count);
    QFETCH(bool, result);
    QFETCH(QStringList, after);

    ActFMarksTableModel model;
    QStringList marks{"A", "B", "C", "D"};
    model.setMarkLists(&marks, nullptr);
    QSignalSpy aboutToRemove(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    QCOMPARE(model.removeRows(row, count), result);
    // Several rows go in one announcement, not one for each row.
    QCOMPARE(aboutToRemove.count(), result ? 1 : 0);
    QCOMPARE(model.rowCount(), marks.size());
    QCOMPARE(shownMarks(model), after);
    // A child index is no parent in a table.
    QVERIFY(!model.removeRows(0, 1, model.index(0, 0)));
}

// A sorting proxy keeps its own mapping to source rows, and the view keeps a current index. Both
// would point past the end after five marks become one, unless the model announces the change as a
// reset.
void TestActFMarksTableModel::proxyAndViewSurviveRebindingToAShorterList()
{
    ActFMarksTableModel model;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    QAbstractItemModelTester modelTester(&model,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester proxyTester(&proxy,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTableView view;
    view.setModel(&proxy);
    view.show();

    QStringList longer{"A1", "B2", "C3", "D4", "E5"};
    QStringList shorter{"Z9"};
    QStringList found{"Z9"};
    model.setMarkLists(&longer, nullptr);
    proxy.sort(1, Qt::DescendingOrder);
    // Sorted downwards the marks run E5, D4, C3, B2, A1, so proxy row 4 shows A1, which is source
    // row 0.
    view.setCurrentIndex(proxy.index(4, 1));
    const QPersistentModelIndex last(proxy.index(4, 1));
    QCOMPARE(last.data().toString(), QStringLiteral("A1"));

    model.setMarkLists(&shorter, &found);
    // A model reset makes persistent indexes invalid, so the old one must not come to point at Z9.
    QVERIFY(!last.isValid());
    QCOMPARE(proxy.rowCount(), 1);
    QCOMPARE(proxy.index(0, 1).data().toString(), QStringLiteral("Z9"));
    // The view may have no current index after the reset, but if it has one, it must lie within
    // the rows left.
    QVERIFY(!view.currentIndex().isValid() || view.currentIndex().row() < proxy.rowCount());
    view.setCurrentIndex(proxy.index(0, 1));
    // Painting makes the view read the new rows through the proxy, where a stale mapping would
    // show up.
    view.repaint();
    QCoreApplication::processEvents();

    // The proxy stays sorted as rows arrive: downwards, Y8 comes after Z9 and lands in proxy row
    // 1.
    QVERIFY(model.appendMark("Y8"));
    QCOMPARE(proxy.rowCount(), 2);
    QCOMPARE(proxy.index(1, 1).data().toString(), QStringLiteral("Y8"));
    // This row number is the model's own, not the proxy's; Y8 was appended second, so it is 1 in
    // both.
    QVERIFY(model.removeMarkAt(1));
    QCOMPARE(proxy.rowCount(), 1);
    QCOMPARE(shorter, QStringList{"Z9"});
}

QTEST_MAIN(TestActFMarksTableModel)
#include "tst_actfmarkstablemodel.moc"
