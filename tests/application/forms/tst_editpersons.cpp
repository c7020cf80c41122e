/*
 * Checks the counterparty directory against a seeded database. EditPersons shows an
 * EditPersonsModel through a sort and filter proxy, so the tests read rows from the view's model,
 * in the order and selection a user sees, and go to the source model only to try writing. init()
 * builds the rig, the data and the form in that order, and cleanup() takes the form down before
 * the rig. A small extra test covers the separate address form.
 */
#include "db/editpersonsmodel.h"
#include "fixtures/dbsql.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "forms/editaddresses.h"
#include "forms/editpersons.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// The full names the view shows, in its order.
QStringList shownNames(const QAbstractItemModel *model)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, EditPersonsModel::FullName).data().toString();
    return names;
}

} // namespace

// The counterparty directory: what it lists, the search, and that nothing
// in it writes.
class TestEditPersons : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listsCounterpartiesWithAddressByFullName();
    void searchMatchesEveryColumnIgnoringCase_data();
    void searchMatchesEveryColumnIgnoringCase();
    void nothingEdits();
    void addressFormIsEmpty();

private:
    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<EditPersons> m_form;
    // Belongs to the form, which deletes it. It is only good between init() and cleanup(), and
    // init() looks it up again for each test.
    QTableView *m_view = nullptr;
};

void TestEditPersons::init()
{
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    QVERIFY(GuiSeed::seed(*m_rig, {QStringLiteral("references")}));
    // Its id is the only place these digits occur.
    QVERIFY(DbSql::exec("insert into persons (id, inn, kpp, client_reg_id, full_name, short_name, "
                        "id_address, xml_version) values (31337, '', '', '', 'Без реквизитов', '', "
                        "3, 1)"));
    // Built after the rows are in, so the tests do not depend on the form noticing later inserts.
    m_form.reset(new EditPersons);
    m_view = m_form->findChild<QTableView *>(QStringLiteral("tvPersons"));
    QVERIFY(m_view);
    // The tests rely on this layering: row numbers of the view's model are proxy rows and need not
    // match rows of the source model.
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(m_view->model());
    QVERIFY(proxy);
    QVERIFY(qobject_cast<EditPersonsModel *>(proxy->sourceModel()));
    GuiSeed::testModel(proxy->sourceModel());
}

void TestEditPersons::cleanup()
{
    // The form goes while the rig is still alive, and before the check below, so a dialog raised
    // while it closes would be counted too.
    m_form.reset();
    QVERIFY(m_rig->dialogs().unexpected().isEmpty());
    m_rig.reset();
}

void TestEditPersons::listsCounterpartiesWithAddressByFullName()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("Справочник контрагентов"));
    // The organisation without an address is not listed.
    QCOMPARE(shownNames(m_view->model()),
             (QStringList{"АО \"Омсквинпром\"", "Без реквизитов", "Импорт-Трейд ЛТД",
                          "ООО \"Винторг\"", "ООО \"Ладога\"", "ООО \"Тессарин\""}));
    // The id column is hidden but still in the model, and the search covers it.
    QVERIFY(m_view->isColumnHidden(EditPersonsModel::Id));
    QVERIFY(!m_view->verticalHeader()->isVisible());

    const QAbstractItemModel *model = m_view->model();
    QStringList titles;
    // Counts on the columns from Inn to Address being consecutive values of the enum.
    for (int column = EditPersonsModel::Inn; column <= EditPersonsModel::Address; ++column)
        titles << model->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(titles,
             (QStringList{"ИНН", "КПП", "ФСРАР ID", "Полное наименование", "Краткое наименование",
                          "Адрес"}));
    // The address by its description; the stored numbers as they are.
    QCOMPARE(model->index(0, EditPersonsModel::Address).data().toString(),
             QStringLiteral("Россия, Омск г, ул. Бархатовой, д. 2"));
    QCOMPARE(model->index(0, EditPersonsModel::ClientRegId).data().toString(),
             QStringLiteral("010000000003"));
    // Row 3 of the sorted list is "Винторг". The position depends on the full names above, so a
    // new seeded name can move it.
    QCOMPARE(model->index(3, EditPersonsModel::XmlVersion).data().toInt(), 2);
}

void TestEditPersons::searchMatchesEveryColumnIgnoringCase_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("ооо in any case")
        << "ооо" << QStringList{"ООО \"Винторг\"", "ООО \"Ладога\"", "ООО \"Тессарин\""};
    // None of the listed full names contains this word, so the match has to come from another
    // column.
    QTest::newRow("address") << "невский" << QStringList{"ООО \"Тессарин\""};
    QTest::newRow("short name") << "импорт-трейд" << QStringList{"Импорт-Трейд ЛТД"};
    // The match comes from the hidden id column, so a user can find a row without seeing why it
    // matched.
    QTest::newRow("hidden id") << "31337" << QStringList{"Без реквизитов"};
    QTest::newRow("nothing") << "нет такого" << QStringList();
    QTest::newRow("empty text shows all")
        << "" << QStringList{"АО \"Омсквинпром\"", "Без реквизитов", "Импорт-Трейд ЛТД",
                             "ООО \"Винторг\"",    "ООО \"Ладога\"", "ООО \"Тессарин\""};
}

void TestEditPersons::searchMatchesEveryColumnIgnoringCase()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);

    auto *find = m_form->findChild<QLineEdit *>(QStringLiteral("leFind"));
    QVERIFY(find);
    // QLineEdit emits textChanged only when the text differs. The field starts empty, so without
    // this step the empty case would change nothing and would not test clearing a search.
    find->setText(QStringLiteral("x"));
    find->setText(text);
    QCOMPARE(shownNames(m_view->model()), shown);
}

void TestEditPersons::nothingEdits()
{
    m_form->show();
    // The clicks below are aimed at cell positions, so the window has to be on screen and laid out
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    auto *edit = m_form->findChild<QToolButton *>(QStringLiteral("tbEdit"));
    auto *insert = m_form->findChild<QToolButton *>(QStringLiteral("tbInsert"));
    auto *remove = m_form->findChild<QToolButton *>(QStringLiteral("tbDelete"));
    QVERIFY(edit && insert && remove);
    QCOMPARE(edit->defaultAction()->objectName(), QStringLiteral("aEdit"));
    QVERIFY(!insert->isEnabled());
    QVERIFY(!remove->isEnabled());
    // A snapshot of the whole table, compared at the end, catches a write to a column that the
    // view does not show.
    const QStringList before = DbSql::rows("select * from persons order by id");

    edit->click();
    // The edit button does toggle, but insert and delete have to stay disabled in both states.
    QVERIFY(edit->isChecked());
    QVERIFY(!insert->isEnabled());
    QVERIFY(!remove->isEnabled());

    // A double click opens no editor, checked or not.
    const QModelIndex cell = m_view->model()->index(0, EditPersonsModel::FullName);
    const QPoint at = m_view->visualRect(cell).center();
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // Proves that the clicks landed on the cell. Without it, a click that missed would also open
    // no editor and the checks below would pass for nothing.
    QCOMPARE(m_view->currentIndex(), cell);
    // An open editor would be either the widget set for this index or a line edit somewhere inside
    // the view, so both are ruled out.
    QVERIFY(!m_view->indexWidget(cell));
    QVERIFY(!m_view->findChild<QLineEdit *>());

    // Nor does the model take a value or a row.
    auto *model = qobject_cast<EditPersonsModel *>(
        qobject_cast<QSortFilterProxyModel *>(m_view->model())->sourceModel());
    QVERIFY(!model->setData(model->index(0, EditPersonsModel::FullName), QStringLiteral("Новое")));
    QCOMPARE(model->insertRow(0), 0);
    // Six is the number of listed counterparties, so the refused insert left no blank row behind.
    QCOMPARE(model->rowCount(), 6);
    QCOMPARE(DbSql::rows("select * from persons order by id"), before);
}

void TestEditPersons::addressFormIsEmpty()
{
    EditAddresses form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Form"));
    // findChildren() searches the whole tree below the form, so this fails as soon as a widget is
    // added at any depth.
    QVERIFY(form.findChildren<QWidget *>().isEmpty());
}

QTEST_MAIN(TestEditPersons)
#include "tst_editpersons.moc"
