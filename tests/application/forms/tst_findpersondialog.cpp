/*
 * Drives the counterparty chooser and its table model on seeded data, with a fresh rig for each
 * test. The init slot builds and seeds the rig, the test slot makes its own model or dialog, and
 * cleanup checks that no unforeseen message box came up before it drops the rig. The dialog tests
 * reach the widgets by object name and compare the rows as short strings, so a failure prints the
 * list that was shown. Expected rows and ids come from the seed, so a change there has to be
 * matched here.
 */
#include "fixtures/dbsql.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "forms/findpersondialog.h"
#include "forms/findpersontablemodel.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// "FSRAR ID name" of each row the view shows, in its order.
QStringList shownRows(const QAbstractItemModel *model)
{
    // The same column numbers are used on the bare model and on the one the view holds, so a
    // filter between them must keep the column order. An empty model gives an empty list.
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, FindPersonTableModel::ClientRegId).data().toString() + " "
                + model->index(row, FindPersonTableModel::Name).data().toString();
    return rows;
}

// Widgets of one dialog, found by object name. The dialog keeps owning them, so a Chooser must not
// outlive it.
struct Chooser
{
    explicit Chooser(FindPersonDialog &dialog)
        : find(dialog.findChild<QLineEdit *>(QStringLiteral("leFind")))
        , persons(dialog.findChild<QTableView *>(QStringLiteral("tvPersons")))
        , ok(dialog.findChild<QPushButton *>(QStringLiteral("pbOk")))
        , clear(dialog.findChild<QPushButton *>(QStringLiteral("pbClear")))
        , cancel(dialog.findChild<QPushButton *>(QStringLiteral("pbCancel")))
    {
    }

    // A renamed widget, or one of another class, makes findChild() return null; this turns that
    // into a plain test failure instead of a crash.
    bool isComplete() const { return find && persons && ok && clear && cancel; }

    QLineEdit *find;
    QTableView *persons;
    QPushButton *ok;
    QPushButton *clear;
    QPushButton *cancel;
};

} // namespace

// The counterparty chooser: which organisations it lists and how, the
// filter, and what each of its buttons leaves as the choice.
class TestFindPersonDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listsOrganisationsWithFsrarIdAndAddress();
    void dialogAsLaidOut();
    void filteredRowIsPickedByDoubleClick();
    void buttonsLeaveTheChoice_data();
    void buttonsLeaveTheChoice();
    void insertedPersonIsStoredEmpty();

private:
    // Made anew for each test and each data row, so no rig state passes from one to the next.
    std::unique_ptr<GuiRig> m_rig;
};

void TestFindPersonDialog::init()
{
    // QtTest runs this before each data row too, so buttonsLeaveTheChoice() gets four rigs. When a
    // check here fails, the test body is skipped.
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    QVERIFY(GuiSeed::seed(*m_rig));
}

void TestFindPersonDialog::cleanup()
{
    QVERIFY(m_rig->dialogs().unexpected().isEmpty());
    m_rig.reset();
}

void TestFindPersonDialog::listsOrganisationsWithFsrarIdAndAddress()
{
    // Without an FSRAR ID: not a counterparty.
    QVERIFY(DbSql::exec("insert into persons (id, inn, kpp, client_reg_id, full_name, short_name, "
                        "id_address, xml_version) values (7, '7707000007', '', '', 'Без ФСРАР', "
                        "'Без ФСРАР', 1, 1)"));
    // Made after the insert, so the missing row is due to the model's own selection and not to an
    // earlier read.
    FindPersonTableModel model;
    GuiSeed::testModel(&model);

    QCOMPARE(model.columnCount(), 6);
    QStringList titles;
    for (int section = 0; section < model.columnCount(); ++section)
        titles << model.headerData(section, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"ID", "ФСРАР ID", "Контрагент", "ИНН", "КПП", "Адрес"}));
    QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));

    // In order of FSRAR ID; the shop has no short name and shows its full
    // name; the organisation without an address is left out.
    QCOMPARE(shownRows(&model),
             (QStringList{"010000000003 Омсквинпром", "020000000001 Винторг", "020000000006 Ладога",
                          "030000443640 ООО \"Тессарин\"", "050000000004 Импорт-Трейд"}));
    // Row 1 is the second of the sorted list, 020000000001, which the seed calls Supplier.
    QCOMPARE(model.index(1, FindPersonTableModel::Id).data().toInt(), int(GuiSeed::Supplier));
    QCOMPARE(model.index(1, FindPersonTableModel::Inn).data().toString(),
             QStringLiteral("7701000001"));
    QCOMPARE(model.index(1, FindPersonTableModel::Kpp).data().toString(),
             QStringLiteral("770101001"));
    // The address comes as one line, its parts joined by commas.
    QCOMPARE(model.index(1, FindPersonTableModel::Address).data().toString(),
             QStringLiteral("Россия, Москва г, Дербеневская наб, д. 7"));
}

void TestFindPersonDialog::dialogAsLaidOut()
{
    FindPersonDialog dialog(nullptr, false);
    Chooser chooser(dialog);
    QVERIFY(chooser.isComplete());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Выбор контрагента"));
    // Hidden from the user only: the id stays in the model and can be read for the picked row.
    QVERIFY(chooser.persons->isColumnHidden(FindPersonTableModel::Id));
    // The second constructor argument decides whether the choice may be cleared: false here, true
    // for the dialog at the end of this test.
    QVERIFY(!chooser.clear->isEnabled());
    QVERIFY(chooser.ok->isDefault());
    QCOMPARE(dialog.personId(), 0);
    QCOMPARE(dialog.personName(), QStringLiteral(""));
    // QCOMPARE takes a null and an empty QString as equal, so the difference needs its own check.
    // Null is kept for a cleared choice; a dialog not yet used gives an empty name.
    QVERIFY(!dialog.personName().isNull());

    // The actions reach nothing and sit on no widget.
    for (const char *name : {"aInsertPerson", "aEditPerson", "aDeletePerson"}) {
        QAction *action = dialog.findChild<QAction *>(QLatin1String(name));
        QVERIFY2(action, name);
        QVERIFY(action->associatedWidgets().isEmpty());
    }
    // Looked up again without a check, as the loop above has already shown that the action exists.
    QCOMPARE(dialog.findChild<QAction *>("aEditPerson")->shortcut(), QKeySequence("F2"));

    FindPersonDialog clearing(nullptr, true);
    QVERIFY(clearing.findChild<QPushButton *>(QStringLiteral("pbClear"))->isEnabled());
}

void TestFindPersonDialog::filteredRowIsPickedByDoubleClick()
{
    FindPersonDialog dialog(nullptr, false);
    Chooser chooser(dialog);
    dialog.show();

    // "7701" is in the INN of one organisation only.
    chooser.find->setText(QStringLiteral("7701"));
    // Setting the text is enough: the filter follows at once, with no key or button in between.
    QCOMPARE(shownRows(chooser.persons->model()), QStringList{"020000000001 Винторг"});
    // Any column counts, the hidden id too, and case does not.
    chooser.find->setText(QStringLiteral("ладога"));
    QCOMPARE(shownRows(chooser.persons->model()), QStringList{"020000000006 Ладога"});

    // The picked row is the filtered one, not the first of the whole list.
    const QModelIndex row = chooser.persons->model()->index(0, FindPersonTableModel::Name);
    // Row 0 of the filtered view is SecondSupplier, while row 0 of the whole list is the producer.
    // Using the view's row number on the unfiltered list would return the wrong organisation.
    chooser.persons->setCurrentIndex(row);
    // Emitting the signal spares the test the row's position on the screen; the current index is
    // set first, as a real double click would do.
    emit chooser.persons->doubleClicked(row);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.personId(), int(GuiSeed::SecondSupplier));
    QCOMPARE(dialog.personName(), QStringLiteral("Ладога (020000000006)"));
}

void TestFindPersonDialog::buttonsLeaveTheChoice_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("withRow");
    // Needed because result() is 0, the value of Rejected, both for an ignored click and for a
    // cancelled dialog.
    QTest::addColumn<bool>("stillOpen");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("personId");
    QTest::addColumn<QString>("personName");

    QTest::newRow("Выбрать") << "pbOk" << true << false << int(QDialog::Accepted)
                             << int(GuiSeed::Producer) << "Омсквинпром (010000000003)";
    // Nothing is picked and the chooser waits for a row.
    QTest::newRow("Выбрать without a row")
        << "pbOk" << false << true << int(QDialog::Rejected) << 0 << "";
    // The row made current is dropped: id 0 and an empty name, though not a null one.
    QTest::newRow("Отмена") << "pbCancel" << true << false << int(QDialog::Rejected) << 0 << "";
    // Clearing is an accepted answer with no person, so the caller must not read id 0 as a cancel.
    QTest::newRow("Очистить") << "pbClear" << true << false << int(QDialog::Accepted) << 0
                              << QString();
}

void TestFindPersonDialog::buttonsLeaveTheChoice()
{
    QFETCH(QString, button);
    QFETCH(bool, withRow);
    QFETCH(bool, stillOpen);
    QFETCH(int, result);
    QFETCH(int, personId);
    QFETCH(QString, personName);

    // Clearing is allowed for each data row, since click() on a disabled button does nothing.
    FindPersonDialog dialog(nullptr, true);
    Chooser chooser(dialog);
    dialog.show();
    if (withRow)
        chooser.persons->setCurrentIndex(chooser.persons->model()->index(0, 1));
    dialog.findChild<QPushButton *>(button)->click();

    QCOMPARE(dialog.isVisible(), stillOpen);
    QCOMPARE(dialog.result(), result);
    QCOMPARE(dialog.personId(), personId);
    QCOMPARE(dialog.personName(), personName);
    // Tells Clear from Cancel, whose names are both empty and compare as equal.
    QCOMPARE(dialog.personName().isNull(), personName.isNull());
}

void TestFindPersonDialog::insertedPersonIsStoredEmpty()
{
    // Compared with the count before, so the number of seeded persons does not matter.
    const int before = DbSql::count(QStringLiteral("persons"));
    FindPersonDialog dialog(nullptr, false);
    const int listed = dialog.findChild<QTableView *>()->model()->rowCount();
    // Called by name, which works whatever the slot's access; invokeMethod() returns false if
    // there is no such slot.
    QVERIFY(QMetaObject::invokeMethod(&dialog, "insertItem"));
    QCOMPARE(DbSql::count(QStringLiteral("persons")), before + 1);
    // The table has grown by one but the list keeps its length, so its row count does not tell
    // whether an insert took place.
    QCOMPARE(dialog.findChild<QTableView *>()->model()->rowCount(), listed);
    // The tool buttons do nothing.
    for (const char *name : {"tbInsert", "tbEdit", "tbDelete"})
        dialog.findChild<QToolButton *>(QLatin1String(name))->click();
    QCOMPARE(DbSql::count(QStringLiteral("persons")), before + 1);
    // The dialog was never shown, and neither the slot nor the clicks bring it up.
    QVERIFY(dialog.isVisible() == false);
}

QTEST_MAIN(TestFindPersonDialog)
#include "tst_findpersondialog.moc"
