/*
 * Checks the stock list in two layers: StoreTableModel by itself for cells, headers and reloads,
 * and StoreForm for the search, the actions, its signals and reading the data again. init() builds
 * a rig and a fresh database before each data row and writes four positions, so a test can count
 * on those rows and add its own. Models and forms are made inside the tests, after that data is in
 * place. addStock() writes through DbStoreController, and rowOf() finds a position by its form B
 * wherever the sorting has put it.
 */
#include "db/dbsettingscontroller.h"
#include "db/dbstorecontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/stocksamples.h"
#include "forms/storeform.h"
#include "forms/storetablemodel.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlRecord>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

// Unpacked (capacity 0) beer in the warehouse.
const QString Draught = QStringLiteral("FB-DRAUGHT");
// Half-litre bottles in the warehouse, two marks recorded.
const QString Bottles = QStringLiteral("FB-BOTTLES");
// Bottles on the shop floor.
const QString Shelf = QStringLiteral("FB-SHELF");
// A warehouse position without a form B.
const QString NoFormB = QString();

// Returns false on the first write that fails, which the callers turn into a test failure with
// QVERIFY. The same id goes to insertPosition() and replaceMarks(), and that ties the marks to the
// position just inserted.
bool addStock(quint32 id, const QString &formB, const QString &name, quint32 capacity, int quantity,
              int kind, const QStringList &marks = QStringList())
{
    // The id is padded to three digits, so the codes differ but keep one length: id 2 ends the
    // code in 002, id 5 in 005.
    StoreItem position = stockPosition(
        formB, QStringLiteral("0150320000003476%1").arg(id, 3, 10, QChar('0')), quantity, kind);
    position.product.name = name;
    position.product.capacity = capacity;
    position.product.productCode = QStringLiteral("%1").arg(200 + id);
    DbStoreController store;
    if (store.insertPosition(position, id) < 0)
        return false;
    // An empty list skips replaceMarks() and counts as success, so a position without marks needs
    // just the insert.
    return marks.isEmpty() || store.replaceMarks(id, marks);
}

// The model's row of a form B; -1 when it is not listed.
int rowOf(const QAbstractItemModel &model, const QString &formB)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        // An empty form B equals an empty or null cell, so NoFormB finds the position stored
        // without one; of several such rows the first is returned.
        if (model.index(row, StoreTableModel::FormBRegId).data().toString() == formB)
            return row;
    }
    return -1;
}

} // namespace

// The stock list and its tab: what each column shows, the kinds listed,
// the search, the actions on the current position and the rests date.
class TestStoreForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void columnsShowStockAsTheUserReadsIt_data();
    void columnsShowStockAsTheUserReadsIt();
    void reloadListsTheKindAsked_data();
    void reloadListsTheKindAsked();
    void searchKeepsMatchingRows_data();
    void searchKeepsMatchingRows();
    void actionsFollowTheCurrentRow_data();
    void actionsFollowTheCurrentRow();
    void restsDateAndListAreReadAgain();
    void queryButtonAsksForRests();

private:
    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<DbTestDatabase> m_db;
};

void TestStoreForm::initTestCase()
{
    // The schema file that every test's database is copied from, made
    // before a rig points the temporary folder into its own program folder.
    DbTestDatabase schema;
    QVERIFY(schema.isValid());
}

void TestStoreForm::init()
{
    // The rig is made before the database, and cleanup() takes them down the other way round, so
    // the database goes while the rig still stands.
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    m_db.reset(new DbTestDatabase);
    QVERIFY(m_db->isValid());
    QVERIFY(addStock(1, Bottles, QStringLiteral("Водка Столичная"), 500, 24, StoreItem::Stock,
                     {QStringLiteral("22N0001"), QStringLiteral("22N0002")}));
    QVERIFY(addStock(2, Shelf, QStringLiteral("Коньяк"), 700, 3, StoreItem::Shop));
    // With capacity 0 the quantity is a volume, not a count: 750 is shown as 0.750 л., while the
    // 24 of the bottles stays 24.
    QVERIFY(addStock(3, Draught, QStringLiteral("Пиво разливное"), 0, 750, StoreItem::Stock));
    QVERIFY(addStock(4, NoFormB, QStringLiteral("Вино складское"), 750, 6, StoreItem::Stock));
}

void TestStoreForm::cleanup()
{
    QVERIFY(m_rig->dialogs().unexpected().isEmpty());
    m_db.reset();
    m_rig.reset();
}

void TestStoreForm::columnsShowStockAsTheUserReadsIt_data()
{
    // Each row finds a position by its form B and checks one cell of it. The column numbers are
    // the model's own, counted from 0, so moving a column there means renumbering here.
    QTest::addColumn<QString>("formB");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("shown");
    QTest::newRow("unpacked volume") << Draught << 3 << "нефас.";
    QTest::newRow("unpacked quantity in litres") << Draught << 12 << "0.750 л.";
    QTest::newRow("bottle volume") << Bottles << 3 << "0.500";
    QTest::newRow("bottles counted") << Bottles << 12 << "24";
    QTest::newRow("warehouse") << Bottles << 14 << "Склад";
    QTest::newRow("shop floor") << Shelf << 14 << "Торг. зал";
    QTest::newRow("marks counted") << Bottles << 15 << "2";
    QTest::newRow("no marks") << Shelf << 15 << "0";
    QTest::newRow("name") << Shelf << 2 << "Коньяк";
    // addStock() passes no form A, so the one the fixture gives is expected: the form B with "FA-"
    // in front.
    QTest::newRow("form A") << Shelf << 10 << "FA-FB-SHELF";
    QTest::newRow("producer INN") << Shelf << 5 << "7700000000";
    QTest::newRow("no importer") << Shelf << 7 << "";
}

void TestStoreForm::columnsShowStockAsTheUserReadsIt()
{
    QFETCH(QString, formB);
    QFETCH(int, column);
    QFETCH(QString, shown);
    StoreTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    const int row = rowOf(model, formB);
    QVERIFY(row >= 0);
    QCOMPARE(model.index(row, column).data().toString(), shown);
    // The raw value stays within reach of the other roles and the record.
    QCOMPARE(model.record(row).value(QStringLiteral("form_b_reg_id")).toString(), formB);

    QCOMPARE(model.columnCount(), 16);
    QCOMPARE(model.headerData(12, Qt::Horizontal).toString(), QStringLiteral("Кол-во"));
    QCOMPARE(model.headerData(15, Qt::Horizontal).toString(), QStringLiteral("Марок"));
    QCOMPARE(model.headerData(0, Qt::Vertical), QVariant(1));
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void TestStoreForm::reloadListsTheKindAsked_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("listed");
    // A kind of -1 asks for both. Just the four positions of init() are named here, since the test
    // leaves out the bulk rows it adds.
    QTest::newRow("both, warehouse first")
        << -1 << QStringList{"Склад", "Склад", "Склад", "Торг. зал"};
    QTest::newRow("warehouse") << 0 << QStringList{"Склад", "Склад", "Склад"};
    QTest::newRow("shop floor") << 1 << QStringList{"Торг. зал"};
}

void TestStoreForm::reloadListsTheKindAsked()
{
    QFETCH(int, kind);
    QFETCH(QStringList, listed);
    // Past the driver's first batch, so the search sees every row.
    QVERIFY(DbSql::exec(QStringLiteral(
        "insert into store(id, id_product, form_b_reg_id, qty, store_kind) "
        "with recursive n(i) as (select 10 union all select i + 1 from n where i < 299) "
        "select i, (select id_product from store where id = 2), 'FB-MANY-' || i, 1, 1 from n")));
    StoreTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 4 + 290);

    // The spy starts when the model has already loaded itself, so the one reset it counts belongs
    // to reload().
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.reload(qint8(kind));
    QCOMPARE(reset.count(), 1);
    QStringList kinds;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (!model.index(row, 11).data().toString().startsWith(QStringLiteral("FB-MANY")))
            kinds << model.index(row, StoreTableModel::StoreKind).data().toString();
    }
    QCOMPARE(kinds, listed);
    // The bulk rows are all of kind 1: both kinds give 4 + 290 = 294 rows, the shop floor 1 + 290
    // = 291, and the warehouse its 3 alone.
    QCOMPARE(model.rowCount(), listed.size() + (kind == 0 ? 0 : 290));
    QVERIFY(!model.canFetchMore());

    // Without an argument reload() lists both kinds again, whatever was asked for before.
    model.reload();
    QCOMPARE(model.rowCount(), 4 + 290);
}

void TestStoreForm::searchKeepsMatchingRows_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");
    // The search ignores case and reads what a cell shows, not the stored value: the quantity 750
    // is found as "0.750 л.", the kind 0 as "склад".
    QTest::newRow("warehouse in lower case") << "склад" << QStringList{Bottles, Draught, NoFormB};
    QTest::newRow("shop floor") << "торг. ЗАЛ" << QStringList{Shelf};
    QTest::newRow("litres shown") << "0.750 л." << QStringList{Draught};
    QTest::newRow("unpacked shown") << "НЕФАС" << QStringList{Draught};
    QTest::newRow("form A") << "FA-FB-B" << QStringList{Bottles};
    QTest::newRow("nothing typed") << "" << QStringList{Bottles, Draught, NoFormB, Shelf};
}

void TestStoreForm::searchKeepsMatchingRows()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    StoreForm form;
    auto *view = form.findChild<QTableView *>(QStringLiteral("tvStore"));
    QVERIFY(view);
    QVERIFY(view->isColumnHidden(StoreTableModel::ProductId));

    // No event loop runs between this line and the reading of the rows, so the filter has to take
    // effect within setText().
    form.findChild<QLineEdit *>(QStringLiteral("leFind"))->setText(text);
    QStringList listed;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        listed << view->model()->index(row, StoreTableModel::FormBRegId).data().toString();
    listed.sort();
    shown.sort();
    QCOMPARE(listed, shown);
}

void TestStoreForm::actionsFollowTheCurrentRow_data()
{
    QTest::addColumn<QString>("formB");
    QTest::addColumn<bool>("showMarks");
    QTest::addColumn<bool>("queryMarks");
    // Showing marks needs marks on record, while asking for them needs just a form B. That is why
    // the shelf position has one action without the other.
    QTest::newRow("marks and form B") << Bottles << true << true;
    QTest::newRow("form B, no marks") << Shelf << false << true;
    QTest::newRow("neither") << NoFormB << false << false;
}

void TestStoreForm::actionsFollowTheCurrentRow()
{
    QFETCH(QString, formB);
    QFETCH(bool, showMarks);
    QFETCH(bool, queryMarks);
    StoreForm form;
    auto *view = form.findChild<QTableView *>(QStringLiteral("tvStore"));
    auto *aShowMarks = form.findChild<QAction *>(QStringLiteral("aShowMarks"));
    auto *aQueryMarks = form.findChild<QAction *>(QStringLiteral("aQueryMarks"));
    QVERIFY(view && aShowMarks && aQueryMarks);
    QVERIFY(!aShowMarks->isEnabled() && !aQueryMarks->isEnabled());
    QSignalSpy shown(&form, &StoreForm::needShowMarks);
    QSignalSpy queried(&form, &StoreForm::needQueryStoreFmarks);

    // Sorted by the name column, the view's rows are not the model's.
    view->sortByColumn(StoreTableModel::Name, Qt::DescendingOrder);
    const int row = rowOf(*view->model(), formB);
    QVERIFY(row >= 0);
    view->setCurrentIndex(view->model()->index(row, StoreTableModel::Name));
    QCOMPARE(aShowMarks->isEnabled(), showMarks);
    QCOMPARE(aQueryMarks->isEnabled(), queryMarks);

    // Triggered as the tool buttons do, whatever the enabling says.
    QMetaObject::invokeMethod(&form, "on_aShowMarks_triggered");
    QMetaObject::invokeMethod(&form, "on_aQueryMarks_triggered");
    const QList<QVariant> expected{formB};
    // The form B alone decides about the signals: the shelf position has aShowMarks disabled and
    // still gives one needShowMarks, but without a form B neither signal may come.
    QCOMPARE(shown.count(), formB.isEmpty() ? 0 : 1);
    QCOMPARE(queried.count(), formB.isEmpty() ? 0 : 1);
    if (!formB.isEmpty()) {
        QCOMPARE(shown.first(), expected);
        QCOMPARE(queried.first(), expected);
    }
}

void TestStoreForm::restsDateAndListAreReadAgain()
{
    StoreForm form;
    auto *date = form.findChild<QLabel *>(QStringLiteral("lbStoreDate"));
    auto *view = form.findChild<QTableView *>(QStringLiteral("tvStore"));
    QVERIFY(date && view);
    // The fresh database holds no rests date yet, so the label starts empty.
    QCOMPARE(date->text(), QString());
    QCOMPARE(view->model()->rowCount(), 4);
    QCOMPARE(form.windowTitle(), QStringLiteral("Остатки"));

    view->setCurrentIndex(view->model()->index(rowOf(*view->model(), Bottles), 0));
    QVERIFY(form.findChild<QAction *>(QStringLiteral("aShowMarks"))->isEnabled());

    // The date and the new position go straight into the database while the form is open;
    // storeLoaded() is what makes the form read both again.
    QVERIFY(DbSettingsController().setLastQueryRestsDate(
        QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9))));
    QVERIFY(
        addStock(5, QStringLiteral("FB-NEW"), QStringLiteral("Бренди"), 500, 2, StoreItem::Stock));
    form.storeLoaded();
    QCOMPARE(date->text(), QStringLiteral("05.03.2026 14:07:09"));
    QCOMPARE(view->model()->rowCount(), 5);
    // The list was read anew: no row is current, and nothing is offered.
    QVERIFY(!form.findChild<QAction *>(QStringLiteral("aShowMarks"))->isEnabled());
}

void TestStoreForm::queryButtonAsksForRests()
{
    StoreForm form;
    QSignalSpy asked(&form, &StoreForm::needQueryStore);
    form.findChild<QPushButton *>(QStringLiteral("pbQueryStore"))->click();
    QCOMPARE(asked.count(), 1);
}

// Provides a main() with the QApplication that widgets need. The moc output is included after it
// because the class with Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestStoreForm)
#include "tst_storeform.moc"
