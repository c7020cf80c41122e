/*
 * Drives the product directory form with mouse and key events and compares what its table shows
 * with what is stored in the database. Before a test runs, a new rig is set up, seeded with
 * reference data, and the form's view and buttons are looked up. The tests then address a product
 * by its id through small helpers, because filtering, inserting and deleting move the rows. An
 * answer to a message box has to be queued before the click that raises the box. After the test
 * the form goes first, then the list of unexpected boxes is checked, then the rig goes.
 */
#include "core/tessarincore.h"
#include "db/dbsettingscontroller.h"
#include "db/editproductsmodel.h"
#include "fixtures/dbsql.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "fixtures/inboxsamples.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/xmltestutils.h"
#include "forms/editproducts.h"
#include "forms/findpersondialog.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// One column of a product's row as stored, "null" for a null.
QString storedValue(const QString &column, int product)
{
    // Reads past the form's model, so a test sees what was really written. The coalesce keeps a
    // null apart from an empty string: a cleared importer reads as "null", an empty name as "".
    // The column is pasted into the statement as text, so pass a plain column name.
    return DbSql::value(QString("select coalesce(%1, 'null') from products where id = %2")
                            .arg(column)
                            .arg(product));
}

} // namespace

// The product directory: its edit mode, the cell editors and what each
// writes to "products", insertion and deletion.
class TestEditProducts : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() before and cleanup() after a test function, and does so again for each
    // of its data rows, so a row starts with its own rig and form.
    void init();
    void cleanup();

    void readOnlyUntilEditMode();
    void capacityEditedInLitres_data();
    void capacityEditedInLitres();
    void nameStoredAsTyped_data();
    void nameStoredAsTyped();
    void organisationsThroughChooser_data();
    void organisationsThroughChooser();
    void insertAddsBlankProductFirst();
    void deleteAsksAboutSelectedRow_data();
    void deleteAsksAboutSelectedRow();
    void usedProductIsKept_data();
    void usedProductIsKept();
    void refusedDeletionShowsNothing();
    void productThatCameIntoUseDuringTheQuestionIsKept_data();
    void productThatCameIntoUseDuringTheQuestionIsKept();

private:
    QModelIndex cell(int product, int column) const;
    // Double-clicks the cell and returns the editor the view opened, or null.
    QWidget *openEditor(int product, int column);
    void setEditMode(bool on);
    void selectRow(int product);
    QStringList shownNames() const;

    // Declared before the form: members are destroyed in reverse order, so even without cleanup()
    // the form would go while the rig still stands.
    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<EditProducts> m_form;
    // These four widgets belong to the form. They are valid from init() until cleanup() resets
    // m_form, and must not be deleted here.
    QTableView *m_view = nullptr;
    QToolButton *m_edit = nullptr;
    QToolButton *m_insert = nullptr;
    QToolButton *m_delete = nullptr;
};

void TestEditProducts::init()
{
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    // No documents or stock: every product may be deleted.
    QVERIFY(GuiSeed::seed(*m_rig, {QStringLiteral("references")}));
    // Created after the seed, because tests such as readOnlyUntilEditMode() expect the seeded rows
    // in the view without any further reading.
    m_form.reset(new EditProducts);
    m_view = m_form->findChild<QTableView *>(QStringLiteral("tvProducts"));
    m_edit = m_form->findChild<QToolButton *>(QStringLiteral("tbEdit"));
    m_insert = m_form->findChild<QToolButton *>(QStringLiteral("tbInsert"));
    m_delete = m_form->findChild<QToolButton *>(QStringLiteral("tbDelete"));
    QVERIFY(m_view && m_edit && m_insert && m_delete);
    // The view works on a sorting and filtering proxy, so row numbers taken from m_view->model()
    // are the proxy's. The products model itself is behind it, and that is the one handed to
    // testModel().
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(m_view->model());
    QVERIFY(proxy && qobject_cast<EditProductsModel *>(proxy->sourceModel()));
    GuiSeed::testModel(proxy->sourceModel());
    m_form->show();
    // Focus moves between widgets only in an active window. Without the wait below, the capacity
    // test that leaves the editor by focus could run too early and see no focus change.
    QApplication::setActiveWindow(m_form.get());
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void TestEditProducts::cleanup()
{
    // The form is destroyed before the dialogs are checked, so a box raised while it closes is
    // counted too, and before the rig it was built on.
    m_form.reset();
    QVERIFY(m_rig->dialogs().unexpected().isEmpty());
    m_rig.reset();
}

// Looks the product up by the Id column, which the view hides but the model still has. The index
// belongs to the view's model, so it can be passed straight to the view. A product that is
// filtered out or deleted gives an invalid index, whose data() reads as an empty string. Don't
// keep the result over a filter change or a new reading of the table: ask again.
QModelIndex TestEditProducts::cell(int product, int column) const
{
    const QAbstractItemModel *model = m_view->model();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, EditProductsModel::Id).data().toInt() == product)
            return model->index(row, column);
    return QModelIndex();
}

QWidget *TestEditProducts::openEditor(int product, int column)
{
    const QModelIndex index = cell(product, column);
    if (!index.isValid())
        return nullptr;
    // The click below goes to a point in the viewport, so the cell has to be scrolled into sight
    // first, or the point could lie outside it.
    m_view->scrollTo(index);
    // A widget's double click is the press of a first click, then the
    // double-click event.
    const QPoint at = m_view->visualRect(index).center();
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // Besides widgets set by hand, indexWidget() finds the editor that a delegate has opened for
    // the cell. It gives null if the double click opened none, which is how the tests check that
    // the table is read-only.
    return m_view->indexWidget(index);
}

void TestEditProducts::setEditMode(bool on)
{
    // A click toggles the button, so it is clicked only when the state differs; asking for the
    // present state does nothing, not even a new reading of the table. A failed QCOMPARE here
    // leaves this helper only: the failure is recorded, but the calling test goes on.
    if (m_edit->isChecked() != on)
        m_edit->click();
    QCOMPARE(m_edit->isChecked(), on);
}

void TestEditProducts::selectRow(int product)
{
    // The Name column is used because Id is hidden. The delete button works on the view's current
    // row, so making the cell current is enough to choose the product.
    const QModelIndex index = cell(product, EditProductsModel::Name);
    QVERIFY(index.isValid());
    m_view->setCurrentIndex(index);
}

QStringList TestEditProducts::shownNames() const
{
    // Names in the order of the view, after sorting and filtering, so a comparison with a list
    // checks order and content at once.
    QStringList names;
    for (int row = 0; row < m_view->model()->rowCount(); ++row)
        names << m_view->model()->index(row, EditProductsModel::Name).data().toString();
    return names;
}

void TestEditProducts::readOnlyUntilEditMode()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Справочник товаров"));
    QVERIFY(m_view->isColumnHidden(EditProductsModel::Id));
    QCOMPARE(m_view->model()->headerData(EditProductsModel::Producer, Qt::Horizontal).toString(),
             QStringLiteral("Производитель"));
    // By group; the organisations by short name, none for a missing importer.
    QCOMPARE(cell(GuiSeed::PackedVodka, EditProductsModel::Producer).data().toString(),
             QStringLiteral("Омсквинпром"));
    QCOMPARE(cell(GuiSeed::PackedVodka, EditProductsModel::Importer).data().toString(),
             QStringLiteral("Импорт-Трейд"));
    QCOMPARE(cell(GuiSeed::PackedWine, EditProductsModel::Importer).data().toString(), QString());
    // Row 3 is the last of the four seeded products: the unpacked beer comes after the packed
    // ones.
    QCOMPARE(m_view->model()->index(3, EditProductsModel::Id).data().toInt(),
             int(GuiSeed::UnpackedBeer));

    QVERIFY(!m_insert->isEnabled());
    QVERIFY(!m_delete->isEnabled());
    // The double click must open nothing on the cell, and the next line makes sure that no line
    // editor turned up elsewhere in the view either.
    QVERIFY(!openEditor(GuiSeed::PackedWine, EditProductsModel::Name));
    QVERIFY(!m_view->findChild<QLineEdit *>());

    setEditMode(true);
    QVERIFY(m_insert->isEnabled());
    QVERIFY(m_delete->isEnabled());
    auto *editor
        = qobject_cast<QLineEdit *>(openEditor(GuiSeed::PackedWine, EditProductsModel::Name));
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("Вино \"Омское\""));
    // Escape closes the editor without committing, so the name in the table is still the seeded
    // one.
    QTest::keyClick(editor, Qt::Key_Escape);

    // Leaving the edit mode reads the table again.
    QVERIFY(DbSql::exec("update products set name = 'Вино \"Сибирское\"' where id = 2"));
    // The update above went straight to the database, past the model. The new name can therefore
    // appear in the view only if leaving the mode reads the table again.
    setEditMode(false);
    QVERIFY(!m_insert->isEnabled());
    QVERIFY(!m_delete->isEnabled());
    QCOMPARE(cell(GuiSeed::PackedWine, EditProductsModel::Name).data().toString(),
             QStringLiteral("Вино \"Сибирское\""));
    QVERIFY(!openEditor(GuiSeed::PackedWine, EditProductsModel::Name));
}

void TestEditProducts::capacityEditedInLitres_data()
{
    // The text is typed in litres, and the column keeps whole thousandths of a litre: "0,700"
    // becomes 700, "1.25" becomes 1250. "stored" is the value expected in the database, and
    // "closes" tells whether the editor should be gone afterwards.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("byFocus");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("closes");

    // The same four texts are committed in both ways, by Enter and by moving the focus, with a
    // comma and with a point as the separator.
    for (const bool byFocus : {false, true}) {
        const char *how = byFocus ? "focus" : "Enter";
        QTest::newRow(qPrintable(QString("0,700 by %1").arg(how)))
            << "0,700" << byFocus << "700" << true;
        QTest::newRow(qPrintable(QString("0.5 by %1").arg(how)))
            << "0.5" << byFocus << "500" << true;
        QTest::newRow(qPrintable(QString("1 by %1").arg(how))) << "1" << byFocus << "1000" << true;
        QTest::newRow(qPrintable(QString("1.25 by %1").arg(how)))
            << "1.25" << byFocus << "1250" << true;
    }
    // Not litres: nothing is written. Enter leaves the editor open on the
    // text; moving away drops it.
    QTest::newRow("letters") << "0,7a" << false << "750" << false;
    // Three decimals are the limit, as a fourth would be less than one thousandth. The stored 750
    // is the seeded capacity, left untouched.
    QTest::newRow("fourth decimal") << "0.7501" << true << "750" << true;
}

void TestEditProducts::capacityEditedInLitres()
{
    QFETCH(QString, text);
    QFETCH(bool, byFocus);
    QFETCH(QString, stored);
    QFETCH(bool, closes);

    QCOMPARE(cell(GuiSeed::PackedWine, EditProductsModel::Capacity).data().toString(),
             QStringLiteral("0.500"));
    setEditMode(true);
    // The view deletes the editor later, from the event loop. A QPointer turns null by itself when
    // that happens, so it shows the closing without touching a dead object.
    QPointer<QLineEdit> editor
        = qobject_cast<QLineEdit *>(openEditor(GuiSeed::PackedVodka, EditProductsModel::Capacity));
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("0.750"));
    // The validator lets no letter in.
    editor->clear();
    // Typed keys pass through the validator, so of "1x" only the "1" arrives.
    QTest::keyClicks(editor, QStringLiteral("1x"));
    QCOMPARE(editor->text(), QStringLiteral("1"));

    // Unlike typed keys, setText() is not stopped by the validator. That is how "0,7a" gets into
    // the editor, to check what committing such a text does.
    editor->setText(text);
    if (byFocus)
        m_form->findChild<QLineEdit *>(QStringLiteral("leFind"))->setFocus();
    else
        QTest::keyClick(editor, Qt::Key_Return);
    // A closing editor is waited for until it is really deleted. One that should stay cannot be
    // waited for, so pending events just get a turn, in which a wrongly closed editor could
    // disappear.
    if (closes)
        QTRY_VERIFY(!editor);
    else
        QTest::qWait(0);
    QCOMPARE(bool(editor), !closes);
    QCOMPARE(storedValue(QStringLiteral("capacity"), GuiSeed::PackedVodka), stored);
}

void TestEditProducts::nameStoredAsTyped_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shownAfter");

    // The quotes, the apostrophe, the semicolon and the two dashes would upset an SQL statement
    // glued together from text. The test function repeats this literal, so change both together.
    const QString name = QStringLiteral("Вино \"Крымское\" д'Анжу; --");
    QTest::newRow("no filter") << QString()
                               << QStringList{"Водка \"Пять озёр\"", "Настойка \"Без адреса\"",
                                              name, "Пиво разливное"};
    // Renamed out of the filter: the list leaves it out once the edit mode
    // is left.
    QTest::newRow("renamed out of the filter") << QStringLiteral("омское") << QStringList();
    // The filter ignores case: "вино" finds "Вино". It matches the new name as well as the old
    // one, while "омское" in the row above matches only the old one, and nothing else in the list,
    // hence the empty list there.
    QTest::newRow("renamed within the filter") << QStringLiteral("вино") << QStringList{name};
}

void TestEditProducts::nameStoredAsTyped()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, shownAfter);

    const QString name = QStringLiteral("Вино \"Крымское\" д'Анжу; --");
    // The filter is set before editing starts, so the rename happens in a filtered view.
    m_form->findChild<QLineEdit *>(QStringLiteral("leFind"))->setText(filter);
    setEditMode(true);
    QPointer<QLineEdit> editor
        = qobject_cast<QLineEdit *>(openEditor(GuiSeed::PackedWine, EditProductsModel::Name));
    QVERIFY(editor);
    editor->setText(name);
    // The view commits once the editor has seen the key.
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!editor);
    QCOMPARE(storedValue(QStringLiteral("name"), GuiSeed::PackedWine), name);
    // Still four products: the edit changed the row and did not add one.
    QCOMPARE(DbSql::count(QStringLiteral("products")), 4);
    // The row stays under the user's hand while the edit mode lasts.
    QCOMPARE(cell(GuiSeed::PackedWine, EditProductsModel::Name).data().toString(), name);

    setEditMode(false);
    QCOMPARE(shownNames(), shownAfter);
    QCOMPARE(storedValue(QStringLiteral("name"), GuiSeed::PackedWine), name);
    // Without the filter the product is found again, which shows that it had only been hidden.
    m_form->findChild<QLineEdit *>(QStringLiteral("leFind"))->clear();
    QCOMPARE(cell(GuiSeed::PackedWine, EditProductsModel::Name).data().toString(), name);
}

void TestEditProducts::organisationsThroughChooser_data()
{
    // "button" is the object name of the chooser's button to press, and an empty one means closing
    // the window. "storedId" and "shown" are the expected id in the database and the short name in
    // the cell. The seeded vodka has producer 3 and importer 4, so the rows that cancel or close
    // expect these back.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<QString>("shown");

    const int producer = EditProductsModel::Producer;
    const int importer = EditProductsModel::Importer;
    QTest::newRow("producer chosen") << producer << "pbOk"
                                     << "6"
                                     << "Ладога";
    // Stored after the directory had read the organisations' names.
    QTest::newRow("new producer chosen") << producer << "pbOk"
                                         << "7"
                                         << "Ладога-2";
    QTest::newRow("importer chosen") << importer << "pbOk"
                                     << "6"
                                     << "Ладога";
    // Clearing writes a null and not a zero or an empty text; storedValue() turns it into the word
    // "null".
    QTest::newRow("importer cleared") << importer << "pbClear"
                                      << "null"
                                      << "";
    QTest::newRow("producer, Отмена") << producer << "pbCancel"
                                      << "3"
                                      << "Омсквинпром";
    QTest::newRow("importer, Отмена") << importer << "pbCancel"
                                      << "4"
                                      << "Импорт-Трейд";
    QTest::newRow("producer, closed") << producer << ""
                                      << "3"
                                      << "Омсквинпром";
    QTest::newRow("importer, closed") << importer << ""
                                      << "4"
                                      << "Импорт-Трейд";
}

void TestEditProducts::organisationsThroughChooser()
{
    QFETCH(int, column);
    QFETCH(QString, button);
    QFETCH(QString, storedId);
    QFETCH(QString, shown);

    const QString field = column == EditProductsModel::Producer ? "id_producer" : "id_importer";
    setEditMode(true);
    // Choosing reads the organisations' names once.
    QVERIFY(!m_view->model()->setData(cell(GuiSeed::PackedWine, EditProductsModel::Producer), 999));
    // The organisation is added only after the names have been read once, so the cell can show
    // "Ладога-2" only if the choice brings the new name with it.
    if (storedId == "7")
        QVERIFY(DbSql::exec("insert into persons (id, inn, kpp, client_reg_id, full_name, "
                            "short_name, id_address, xml_version) values (7, '', '', "
                            "'020000000007', 'ООО \"Ладога-2\"', 'Ладога-2', 5, 2)"));
    // The editor of these two columns is a dialog, opened by the same double click as a line
    // editor.
    QPointer<FindPersonDialog> chooser
        = qobject_cast<FindPersonDialog *>(openEditor(GuiSeed::PackedVodka, column));
    QVERIFY(chooser);
    QVERIFY(chooser->isVisible());
    QCOMPARE(chooser->size(), QSize(600, 400));
    auto *clear = chooser->findChild<QPushButton *>(QStringLiteral("pbClear"));
    // A product may lack an importer but not a producer, so the button is enabled for the importer
    // column only.
    QCOMPARE(clear->isEnabled(), column == EditProductsModel::Importer);

    chooser->findChild<QLineEdit *>(QStringLiteral("leFind"))
        ->setText(storedId == "7" ? QStringLiteral("ладога-2") : QStringLiteral("ладога"));
    auto *list = chooser->findChild<QTableView *>(QStringLiteral("tvPersons"));
    // The first match is made current in the cancel and close rows too. They thus show that a
    // selection alone writes nothing until it is confirmed.
    list->setCurrentIndex(list->model()->index(0, 2));
    if (button.isEmpty())
        chooser->close();
    else
        chooser->findChild<QPushButton *>(button)->click();
    // The view lets the chooser go once it has closed.
    QTRY_VERIFY(!chooser);

    QCOMPARE(storedValue(field, GuiSeed::PackedVodka), storedId);
    QCOMPARE(cell(GuiSeed::PackedVodka, column).data().toString(), shown);
    QCOMPARE(m_view->model()->rowCount(), 4);
    // The other organisation stays as it was.
    QCOMPARE(storedValue(column == EditProductsModel::Producer ? "id_importer" : "id_producer",
                    GuiSeed::PackedVodka),
             column == EditProductsModel::Producer ? QStringLiteral("4") : QStringLiteral("3"));
}

void TestEditProducts::insertAddsBlankProductFirst()
{
    setEditMode(true);
    // The click stores the new row at once, before anything is typed: the table has five products
    // right away, and the view shows the blank one on top.
    m_insert->click();
    QCOMPARE(DbSql::count(QStringLiteral("products")), 5);
    const QAbstractItemModel *model = m_view->model();
    QCOMPARE(model->rowCount(), 5);
    const int id = model->index(0, EditProductsModel::Id).data().toInt();
    // The id comes from the first row of the view. It has to be higher than that of a seeded
    // product, so a seeded row that happened to stand first would fail here.
    QVERIFY(id > int(GuiSeed::NoAddressProduct));
    QCOMPARE(model->index(0, EditProductsModel::Name).data().toString(), QString());
    QCOMPARE(model->index(0, EditProductsModel::Capacity).data().toString(),
             QStringLiteral("0.000"));
    QCOMPARE(model->index(0, EditProductsModel::ProductVCode).data().toString(), QString());
    QCOMPARE(storedValue(QStringLiteral("user_rec"), id), QStringLiteral("1"));
    QCOMPARE(storedValue(QStringLiteral("id_importer"), id), QStringLiteral("null"));
}

void TestEditProducts::deleteAsksAboutSelectedRow_data()
{
    QTest::addColumn<int>("answer");
    // The names still listed under the filter "вин", not the whole table. "Настойка" does not
    // match and is missing from both lists.
    QTest::addColumn<QStringList>("left");

    QTest::newRow("Да") << int(DialogSeam::Yes)
                        << QStringList{"Водка \"Пять озёр\"", "Пиво разливное"};
    QTest::newRow("Нет") << int(DialogSeam::No)
                         << QStringList{"Водка \"Пять озёр\"", "Вино \"Омское\"", "Пиво разливное"};
}

void TestEditProducts::deleteAsksAboutSelectedRow()
{
    QFETCH(int, answer);
    QFETCH(QStringList, left);

    // "вин" is in the wine's name and in the producer of the vodka and the
    // beer: the wine is the second row of the three.
    m_form->findChild<QLineEdit *>(QStringLiteral("leFind"))->setText(QStringLiteral("вин"));
    QCOMPARE(m_view->model()->rowCount(), 3);
    setEditMode(true);
    selectRow(GuiSeed::PackedWine);
    // In the unfiltered list the wine is at row 2, after "Настойка"; filtered, it is at row 1. A
    // deletion that mixed up the two numberings would ask about another product.
    QCOMPARE(m_view->currentIndex().row(), 1);

    // Queued first, because the click returns only after the question has been answered.
    m_rig->dialogs().queueAnswer(answer);
    m_delete->click();
    QCOMPARE(m_rig->dialogs().count(), 1);
    const AutoAnswerDialogs::Request question = m_rig->dialogs().last();
    QCOMPARE(question.icon, DialogSeam::Question);
    QCOMPARE(question.title, QStringLiteral("Удаление записи"));
    QCOMPARE(question.text, QStringLiteral("Удалить товар \"Вино \"Омское\"\" из справочника?"));
    QCOMPARE(question.parent, m_form.get());

    QCOMPARE(shownNames(), left);
    // The one added is "Настойка", hidden by the filter but still stored: "Да" leaves 2 + 1 = 3
    // products, "Нет" 3 + 1 = 4.
    QCOMPARE(DbSql::count(QStringLiteral("products")), left.size() + 1);
    QCOMPARE(DbSql::count(QStringLiteral("products"), QStringLiteral("id = 2")),
             answer == int(DialogSeam::Yes) ? 0 : 1);
}

void TestEditProducts::usedProductIsKept_data()
{
    // One statement for each kind of record that can name a product; all four name product 2, the
    // wine. No document 999 was seeded, so the bare reference has to be enough to keep the
    // product.
    QTest::addColumn<QString>("use");

    QTest::newRow("waybill line") << "insert into doc_positions (id_doc, identity, id_product, "
                                     "qty, price) values (999, '1', 2, 1, 100)";
    QTest::newRow("act line") << "insert into act_positions (id_act, id_product, identity, qty) "
                                 "values (999, 2, '1', 1)";
    QTest::newRow("stock batch") << "insert into store (id, id_product, form_b_reg_id, qty) "
                                    "values (999, 2, 'FB-999', 1)";
    QTest::newRow("cheque line") << "insert into bill_positions (id_bill, id_product, position) "
                                    "values (999, 2, 1)";
}

void TestEditProducts::usedProductIsKept()
{
    QFETCH(QString, use);
    QVERIFY(DbSql::exec(use));

    setEditMode(true);
    selectRow(GuiSeed::PackedWine);
    // Ok and not Yes is queued: for a product in use the refusal comes in place of the question,
    // so just one box is expected.
    m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    m_delete->click();

    QCOMPARE(m_rig->dialogs().count(), 1);
    const AutoAnswerDialogs::Request refusal = m_rig->dialogs().last();
    QCOMPARE(refusal.icon, DialogSeam::Warning);
    QCOMPARE(refusal.title, QStringLiteral("Удаление записи"));
    QCOMPARE(refusal.text,
             QStringLiteral("Товар \"Вино \"Омское\"\" используется в документах или "
                            "остатках, удалить его нельзя"));
    QCOMPARE(DbSql::count(QStringLiteral("products"), QStringLiteral("id = 2")), 1);
    QVERIFY(cell(GuiSeed::PackedWine, EditProductsModel::Name).isValid());
}

void TestEditProducts::refusedDeletionShowsNothing()
{
    // Makes the delete on "products" fail while this object lives. The user says "Да", yet the row
    // has to stay both in the table and in the list.
    InjectedFailure failure(QStringLiteral("products"), QStringLiteral("delete"), 1);
    QVERIFY(failure.isValid());
    setEditMode(true);
    selectRow(GuiSeed::PackedWine);
    m_rig->dialogs().queueAnswer(DialogSeam::Yes);
    m_delete->click();

    // The question only.
    QCOMPARE(m_rig->dialogs().count(), 1);
    QCOMPARE(DbSql::count(QStringLiteral("products"), QStringLiteral("id = 2")), 1);
    QCOMPARE(shownNames().size(), 4);
    QCOMPARE(cell(GuiSeed::PackedWine, EditProductsModel::Name).data().toString(),
             QStringLiteral("Вино \"Омское\""));
}

void TestEditProducts::productThatCameIntoUseDuringTheQuestionIsKept_data()
{
    // "stored" is the type of the incoming document and chooses the branch in the test; "naming"
    // is the table in which the product is then referred to.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("naming");
    QTest::newRow("a rests reply") << "ReplyRests_v2"
                                   << "store";
    QTest::newRow("a received waybill") << "WayBill_v3"
                                        << "doc_positions";
}

// While the question is open, a UTM session stores a document naming the
// product: "Да" keeps it, and the user is told why.
void TestEditProducts::productThatCameIntoUseDuringTheQuestionIsKept()
{
    QFETCH(QString, stored);
    QFETCH(QString, naming);
    // Not named by anything yet; the code of the UTM's documents below.
    QVERIFY(DbSql::exec(QStringLiteral(
        "insert into products (id, name, capacity, alc_code, product_v_code, id_producer) "
        "values (70, 'Водка особая', 700, '0150320000003476153', '200', 3)")));
    // Listed once the list is read again, on leaving the edit mode.
    setEditMode(true);
    // setEditMode() clicks only on a change, so the mode had to be switched on first for this call
    // to leave it and read the list. It is switched on again because deletion is disabled outside
    // it. The row is selected last, after the list has been read.
    setEditMode(false);
    setEditMode(true);
    selectRow(70);

    FakeUtm &utm = m_rig->utm();
    if (stored == QLatin1String("ReplyRests_v2")) {
        // The same id is saved as the last rests query and given to the reply below, so the two
        // belong together.
        DbSettingsController().setLastQueryRests(QStringLiteral("rests-query-70"));
        utm.addIncoming(
            stored,
            XmlTestUtils::readFixture(QStringLiteral("application/records/data/replyrests_v2.xml")),
            QStringLiteral("rests-query-70"));
    } else {
        InboxSamples::addWaybillV3(utm, QStringLiteral("П-70"), QStringLiteral("TTN-0000000070"),
                                   QString::fromLatin1(CoreRig::FsrarId));
    }
    // The user reads the question while the session runs, then answers "Да".
    class SessionDuringQuestion : public AutoAnswerDialogs
    {
    public:
        TessarinCore *core = nullptr;
        // Runs in the middle of the form's deletion, at the moment the user would be looking at
        // the box. The question is told from the refusal by its Yes button; the refusal gets Ok.
        // The answer is queued just before the base class takes it, and the base class also
        // records the request for the checks below.
        int showMessage(const MessageRequest &request) override
        {
            const bool question = request.buttons.testFlag(Yes);
            // Called by name through the meta-object system. For an object in the same thread this
            // is a direct call, so the session has run before "Да" is given.
            if (question)
                QMetaObject::invokeMethod(core, "utmSession");
            queueAnswer(question ? Yes : Ok);
            return AutoAnswerDialogs::showMessage(request);
        }
    } dialogs;
    dialogs.core = m_rig->core().core();
    QVERIFY(dialogs.core);
    m_delete->click();

    const QString named = QStringLiteral("id_product = 70");
    // First makes sure that the session really stored the reference. Without it the product would
    // be kept or deleted for some other reason, and the checks below would prove nothing.
    QCOMPARE(DbSql::count(naming, named), 1);
    QCOMPARE(DbSql::count(QStringLiteral("products"), QStringLiteral("id = 70")), 1);
    // The question and then the refusal. Two boxes mean that use is checked again after the
    // answer, not only before the question.
    QCOMPARE(dialogs.count(), 2);
    const AutoAnswerDialogs::Request refusal = dialogs.last();
    QCOMPARE(refusal.icon, DialogSeam::Warning);
    QCOMPARE(refusal.title, QStringLiteral("Удаление записи"));
    QCOMPARE(refusal.text,
             QStringLiteral("Товар \"Водка особая\" используется в документах или "
                            "остатках, удалить его нельзя"));
    // A deleted product would leave the position behind without a partner, and the inner join
    // below would then count 0 and not 1.
    QVERIFY(cell(70, EditProductsModel::Name).isValid());
    // Still in the lists that join on the product.
    QCOMPARE(DbSql::value(QStringLiteral("select count(*) from %1 as n inner join products as p "
                                         "on p.id = n.id_product where p.id = 70")
                              .arg(naming)),
             QStringLiteral("1"));
}

QTEST_MAIN(TestEditProducts)
#include "tst_editproducts.moc"
