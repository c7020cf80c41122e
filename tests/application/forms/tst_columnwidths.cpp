/*
 * Checks that ColumnWidths scales pixel widths to the font of a table view and widens a column
 * whose title needs more room. viewIn builds a small view and searches for a font size with the
 * wanted average character width, so the expected pixels can be fixed numbers. If the font offers
 * no such size, the test is skipped rather than failed.
 */
#include "forms/columnwidths.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

// A list of one column titled as given, in a face of the view's family
// whose average character width is charWidth pixels on the view's screen;
// null when no size of the face gives that width.
std::unique_ptr<QTableView> viewIn(int charWidth, const QString &title, bool sorting)
{
    std::unique_ptr<QTableView> view(new QTableView);
    // The view is the model's parent, so the caller owns both through the one returned pointer.
    // The second column is there for the hiding test.
    auto *model = new QStandardItemModel(1, 2, view.get());
    model->setHorizontalHeaderLabels({title, QStringLiteral("B")});
    model->setItem(0, 0, new QStandardItem(QStringLiteral("13.01.2017")));
    view->setModel(model);
    view->setSortingEnabled(sorting);
    QFont font = view->font();
    for (int pixels = 4; pixels <= 60; ++pixels) {
        font.setPixelSize(pixels);
        if (ColumnWidths::charWidth(font, view.get()) == charWidth) {
            view->setFont(font);
            return view;
        }
    }
    return nullptr;
}

} // namespace

// The Parts' widths scaled for the view's face, never below the title.
class TestColumnWidths : public QObject
{
    Q_OBJECT

private slots:
    void widthFollowsTheFaceAndTheTitle_data();
    void widthFollowsTheFaceAndTheTitle();
    void hiddenColumnStaysHiddenAndUserMayResize();
};

void TestColumnWidths::widthFollowsTheFaceAndTheTitle_data()
{
    QTest::addColumn<int>("charWidth");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("sorting");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("expected"); // -1: the title's own width

    // The expected width is width * charWidth / 6, rounded: 200 * 9 / 6 is 300, 70 * 7 / 6 is
    // 81.67 and becomes 82, and 120 * 5 / 6 is 100.
    QTest::newRow("reference face: the given pixels") << 6 << "A" << false << 200 << 200;
    QTest::newRow("reference face, sorting list") << 6 << "A" << true << 80 << 80;
    QTest::newRow("one and a half times wider face") << 9 << "A" << false << 200 << 300;
    QTest::newRow("wider face rounds") << 7 << "A" << false << 70 << 82;
    QTest::newRow("narrower face") << 5 << "A" << false << 120 << 100;
    QTest::newRow("title wider than the width")
        << 6 << "Наименование продукции" << false << 30 << -1;
    // Scaling alone would give 40 * 9 / 6 = 60 pixels, less than the title and its sort arrow
    // take.
    QTest::newRow("title and sort arrow wider") << 9 << "Дата изм. статуса" << true << 40 << -1;
}

void TestColumnWidths::widthFollowsTheFaceAndTheTitle()
{
    QFETCH(int, charWidth);
    QFETCH(QString, title);
    QFETCH(bool, sorting);
    QFETCH(int, width);
    QFETCH(int, expected);

    const std::unique_ptr<QTableView> view = viewIn(charWidth, title, sorting);
    if (!view)
        QSKIP("no size of the default face has that character width");
    const ColumnWidths widths(view.get());
    widths.set(0, width);

    QHeaderView *header = view->horizontalHeader();
    const int titleWidth = header->sectionSizeHint(0);
    if (expected < 0) {
        QCOMPARE(view->columnWidth(0), titleWidth);
        QVERIFY(view->columnWidth(0) > ColumnWidths::scaled(width, charWidth));
    } else {
        // Proves that the scaled width decided the result; with a wider title this row would be
        // testing the other rule.
        QVERIFY(titleWidth < expected);
        QCOMPARE(view->columnWidth(0), expected);
    }
    // The whole title, in the header's own face, is in the column.
    QVERIFY(view->columnWidth(0) > QFontMetrics(header->font()).horizontalAdvance(title));
    // width must predict the same pixels that set has applied.
    QCOMPARE(widths.width(0, width), view->columnWidth(0));
}

void TestColumnWidths::hiddenColumnStaysHiddenAndUserMayResize()
{
    const std::unique_ptr<QTableView> view = viewIn(9, QStringLiteral("A"), false);
    if (!view)
        QSKIP("no size of the default face has that character width");
    QHeaderView *header = view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    view->hideColumn(1);
    // At character width 9 these become 100 * 9 / 6 = 150 and 60 * 9 / 6 = 90.
    ColumnWidths(view.get()).setFrom(0, {100, 60});

    QVERIFY(view->isColumnHidden(1));
    QCOMPARE(header->sectionResizeMode(0), QHeaderView::Interactive);
    QCOMPARE(view->columnWidth(0), 150);
    // A hidden column reports a width of 0, so it has to be shown before the width set while it
    // was hidden can be read.
    view->showColumn(1);
    QCOMPARE(view->columnWidth(1), 90);
}

QTEST_MAIN(TestColumnWidths)
#include "tst_columnwidths.moc"
