/*
 * Types text into the line edit that DiffEditDelegate creates and checks what its validator lets
 * through. A data row gives the bound column, the texts of two cells, the typed keys, the text
 * expected to remain and the bound expected from upperBound. The test lays those texts out in a
 * one-row model, creates the editor for the last cell, types, and then writes the editor's text
 * back through setModelData.
 */
#include "forms/diffeditdelegate.h"

#include <QLineEdit>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QValidator>
#include <QWidget>
#include <QtTest>

#include <memory>

// The received-quantity editor: the whole numbers it lets through, bounded
// by the cell to the left or by the column it is told.
class TestDiffEditDelegate : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the two slots by name: the one ending in _data fills the table, then the other
    // runs once per row.
    void acceptsWholeNumbersUpToTheBound_data();
    void acceptsWholeNumbersUpToTheBound();
};

void TestDiffEditDelegate::acceptsWholeNumbersUpToTheBound_data()
{
    QTest::addColumn<int>("boundColumn"); // -1: the cell to the left
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<int>("bound");

    QTest::newRow("left shows 12, 12") << -1 << "12"
                                       << ""
                                       << "12"
                                       << "12" << 12;
    QTest::newRow("left shows 12, 0") << -1 << "12"
                                      << ""
                                      << "0"
                                      << "0" << 12;
    // Keys arrive one at a time: "1" is within 12 and stays, while "3" would make 13 and is
    // refused, so "1" remains.
    QTest::newRow("left shows 12, 13 cut") << -1 << "12"
                                           << ""
                                           << "13"
                                           << "1" << 12;
    QTest::newRow("left shows 12, no minus") << -1 << "12"
                                             << ""
                                             << "-5"
                                             << "5" << 12;
    QTest::newRow("left shows 12, no letters") << -1 << "12"
                                               << ""
                                               << "4a"
                                               << "4" << 12;
    // With nothing to read, the bound is 0. Typing 3 leaves the field empty, while 0 itself is
    // still accepted in the next row.
    QTest::newRow("left empty") << -1 << ""
                                << ""
                                << "3"
                                << "" << 0;
    QTest::newRow("left empty, 0") << -1 << ""
                                   << ""
                                   << "0"
                                   << "0" << 0;
    QTest::newRow("left no number") << -1 << "много"
                                    << ""
                                    << "7"
                                    << "" << 0;
    // The two cells disagree on purpose. The left cell's 0 would refuse the 4, so keeping it
    // proves that the bound came from column 0.
    QTest::newRow("named column bounds") << 0 << "0"
                                         << "5"
                                         << "4"
                                         << "4" << 5;
    QTest::newRow("named column, beyond") << 0 << "9"
                                          << "5"
                                          << "9"
                                          << "" << 5;
    // An empty named cell gives 0 and does not fall back to the left cell, whose 9 would have let
    // the 1 in.
    QTest::newRow("named column empty") << 0 << "9"
                                        << ""
                                        << "1"
                                        << "" << 0;
}

void TestDiffEditDelegate::acceptsWholeNumbersUpToTheBound()
{
    QFETCH(int, boundColumn);
    QFETCH(QString, left);
    QFETCH(QString, named);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(int, bound);

    // Columns: the named bound, the left neighbour, the edited cell.
    QStandardItemModel model(1, 3);
    model.setData(model.index(0, 0), named);
    model.setData(model.index(0, 1), left);
    model.setData(model.index(0, 2), QStringLiteral("1"));
    DiffEditDelegate delegate;
    delegate.setBoundColumn(boundColumn);
    QWidget parent;
    const QModelIndex cell = model.index(0, 2);

    // Declared after parent, the unique_ptr is destroyed first. The editor then leaves its
    // parent's child list before the parent goes, so it is deleted once.
    std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, QStyleOptionViewItem(), cell));
    auto *line = qobject_cast<QLineEdit *>(editor.get());
    QVERIFY(line);
    QCOMPARE(line->parentWidget(), &parent);
    QVERIFY(line->validator());
    QCOMPARE(line->validator()->parent(), line);
    QCOMPARE(delegate.upperBound(cell), bound);

    // Real key events are needed here, because setText does not consult the validator.
    QTest::keyClicks(line, typed);
    QCOMPARE(line->text(), kept);

    // What the editor gives back reaches the model as typed.
    line->setText(kept);
    delegate.setModelData(line, &model, cell);
    QCOMPARE(cell.data().toString(), kept);
}

QTEST_MAIN(TestDiffEditDelegate)
#include "tst_diffeditdelegate.moc"
