/*
 * Checks a table model that shows waybills from a list in memory, and a header model whose row
 * count stays at two. Helper functions build numbered waybills; a test then makes its own model,
 * hands it a list through setWaybills and reads back the cells, the headers or the reset signal.
 * The tests share no state, so their order does not matter. One of them stacks a sorting proxy and
 * a view on the model and shortens the list under both.
 */
#include "fixtures/gui/guiseed.h"
#include "forms/filteredheadermodel.h"
#include "forms/filteredheaderview.h"
#include "forms/inboxtablemodel.h"

#include <QLocale>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItem>
#include <QTableView>
#include <QtTest>

namespace {

WaybillItem waybill(const QString &number, const QString &shipper)
{
    WaybillItem item;
    item.number = number;
    // The two dates differ by a day, so swapped date columns would fail the comparison.
    item.date = QDateTime(QDate(2017, 1, 12), QTime(0, 0));
    item.shipDate = QDateTime(QDate(2017, 1, 13), QTime(0, 0));
    item.shipper.fullName = shipper;
    item.shipper.inn = QStringLiteral("7701234567");
    item.shipper.kpp = QStringLiteral("770101001");
    return item;
}

WaybillList waybills(int count)
{
    WaybillList list;
    // Numbers count from 1 and shippers from 0: row 1 holds "ВТ-2" from "Винторг 1", so a row
    // shifted by one shows in both texts.
    for (int i = 0; i < count; ++i)
        list << waybill(QStringLiteral("ВТ-%1").arg(i + 1),
                        QStringLiteral("ООО \"Винторг %1\"").arg(i));
    return list;
}

} // namespace

// The spare table of waybill records held in memory and the two-row header
// model: what they show, what lies outside, and a list replaced under a
// proxy and a view.
class TestInboxTableModel : public QObject
{
    Q_OBJECT

private slots:
    void showsTheWaybillsAndTheirShipper();
    void outsideTheListIsEmpty_data();
    void outsideTheListIsEmpty();
    void everyNewListIsAnnounced();
    void shorterListUnderAProxyAndAView();
    void filteredHeaderHasTwoRows();
};

void TestInboxTableModel::showsTheWaybillsAndTheirShipper()
{
    InboxTableModel model;
    GuiSeed::testModel(&model);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 8);
    model.setWaybills(waybills(2));

    QStringList titles;
    for (int column = 0; column < model.columnCount(); ++column)
        titles << model.headerData(column, Qt::Horizontal).toString();
    QCOMPARE(titles,
             (QStringList{"№", "Дата", "Дата отгрузки", "Отправитель", "ИНН", "КПП", "Статус",
                          "Результат проверки"}));
    // Vertical sections are numbered from 1, so section 1 reads "2".
    QCOMPARE(model.headerData(1, Qt::Vertical).toString(), QStringLiteral("2"));
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole), QVariant());

    QStringList row;
    for (int column = 0; column < model.columnCount(); ++column)
        row << model.index(1, column).data().toString();
    // The expected dates are formatted with the system locale too, so the test does not depend on
    // the machine's regional settings.
    const QLocale system = QLocale::system();
    QCOMPARE(row,
             (QStringList{
                 "ВТ-2",
                 system.toString(QDateTime(QDate(2017, 1, 12), QTime(0, 0)), QLocale::ShortFormat),
                 system.toString(QDateTime(QDate(2017, 1, 13), QTime(0, 0)), QLocale::ShortFormat),
                 "ООО \"Винторг 1\"", "7701234567", "770101001", "", ""}));
    // toString() gives "" for an invalid variant as well, so the row above cannot tell an empty
    // status from a missing one; this check does.
    QVERIFY(model.index(1, 6).data().isValid());
}

void TestInboxTableModel::outsideTheListIsEmpty_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    // Two waybills fill rows 0 and 1, which makes 2 the first row outside.
    QTest::newRow("past the end") << 2 << 0 << int(Qt::DisplayRole);
    QTest::newRow("far past the end") << 50 << 3 << int(Qt::DisplayRole);
    QTest::newRow("negative row") << -1 << 0 << int(Qt::DisplayRole);
    QTest::newRow("negative column") << 0 << -1 << int(Qt::DisplayRole);
    // The eight titles take columns 0 to 7, so 8 is the first column outside.
    QTest::newRow("column past the titles") << 0 << 8 << int(Qt::DisplayRole);
    // This cell exists and has display text; the edit role must still give nothing.
    QTest::newRow("edit role") << 0 << 0 << int(Qt::EditRole);
    QTest::newRow("tool tip") << 0 << 3 << int(Qt::ToolTipRole);
}

void TestInboxTableModel::outsideTheListIsEmpty()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, role);
    InboxTableModel model;
    model.setWaybills(waybills(2));
    // An index made by hand, as a stale one would be.
    QCOMPARE(model.data(model.index(row, column), role), QVariant());
    QCOMPARE(model.data(QModelIndex(), role), QVariant());
}

void TestInboxTableModel::everyNewListIsAnnounced()
{
    InboxTableModel model;
    GuiSeed::testModel(&model);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    const WaybillList list = waybills(3);
    model.setWaybills(list);
    // The same list again must still reset the model: it may not compare the lists and skip the
    // signal.
    model.setWaybills(list);
    QCOMPARE(reset.count(), 2);
    model.setWaybills(WaybillList());
    QCOMPARE(reset.count(), 3);
    QCOMPARE(model.rowCount(), 0);
}

void TestInboxTableModel::shorterListUnderAProxyAndAView()
{
    InboxTableModel model;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // Sorted downwards by number, ВТ-5 comes first and ВТ-1 last.
    proxy.sort(0, Qt::DescendingOrder);
    QTableView view;
    view.setModel(&proxy);
    model.setWaybills(waybills(5));
    view.show();
    const QModelIndex last = proxy.index(proxy.rowCount() - 1, 3);
    view.setCurrentIndex(last);
    view.selectionModel()->select(last, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // A persistent index follows the model's changes, unlike the plain one, which must not be used
    // once the list is replaced. It stands on ВТ-1, whose row exists in the shorter list too, so
    // it is the reset that has to invalidate it.
    QPersistentModelIndex held(last);

    model.setWaybills(waybills(2));
    // Lets the shown view work through its pending events against the shorter list, where a row
    // remembered from the old one would be out of range.
    QCoreApplication::processEvents();

    QCOMPARE(proxy.rowCount(), 2);
    QVERIFY(!held.isValid());
    QVERIFY(!view.currentIndex().isValid() || view.currentIndex().row() < 2);
    // The proxy keeps its descending order across the reset without another call to sort().
    QCOMPARE(proxy.index(0, 0).data().toString(), QStringLiteral("ВТ-2"));
    model.setWaybills(waybills(4));
    QCOMPARE(proxy.rowCount(), 4);
}

void TestInboxTableModel::filteredHeaderHasTwoRows()
{
    FilteredHeaderModel model;
    QCOMPARE(model.rowCount(), 2);
    // In the empty model index(0, 0) is invalid, as the next check shows, so this asks about the
    // root once more.
    QCOMPARE(model.rowCount(model.index(0, 0)), 2);
    QVERIFY(!model.index(0, 0).isValid());
    QCOMPARE(model.data(model.index(1, 0)), QVariant());

    // One item fills row 0 alone. The count stays at 2 while index(1, 0) is still invalid, so a
    // counted row is no proof of a valid index.
    model.setItem(0, 0, new QStandardItem(QStringLiteral("Фильтр")));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("Фильтр"));
    QVERIFY(!model.index(1, 0).isValid());

    // The header meant for it draws as a plain one.
    FilteredHeaderView header(Qt::Horizontal);
    // The model is declared before the header and so outlives it.
    header.setModel(&model);
    QCOMPARE(header.model(), &model);
    QCOMPARE(header.orientation(), Qt::Horizontal);
}

QTEST_MAIN(TestInboxTableModel)
#include "tst_inboxtablemodel.moc"
