/*
 * Tests CreateDiffDialog from the widgets down to the stored act and the document posted to the
 * UTM. The dialog gets pointers to a waybill and an act, and fills the act in when it is accepted.
 * Tests of the look and of the marks build the dialog directly; the others go through runAndSend,
 * then read the database and the posts of the rig's UTM. Nested dialogs are played by a handler
 * set on the rig, which must be in place before the step that opens them. Tests that load a
 * waybill need the seed first.
 */
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaisschema.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guirigtest.h"
#include "fixtures/gui/guiseed.h"
#include "fixtures/gui/modalrunner.h"
#include "fixtures/gui/receivedwaybills.h"
#include "fixtures/xmltestutils.h"
#include "forms/columnwidths.h"
#include "forms/creatediffdialog.h"
#include "forms/diffeditdelegate.h"
#include "forms/fmarksdialog.h"
#include "forms/fmarksform.h"

#include <QAction>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace ReceivedWaybills;

namespace {

// Holds the characters XML must escape, quotes and a piece of text that looks like a placeholder.
// It has to reach the act and the database unchanged, and the posted document with nothing but the
// escaping added.
const QString Comment = QStringLiteral("A&B <c> @FSRAR_ID@ 'x'");
// Worked out once at program start, in the form that both the act_date column and the ActDate
// element are compared with.
const QString Today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));

template<typename T>
T *child(QObject *parent, const char *name)
{
    // The lookup goes through nested children too. A wrong name stops the whole run, so the result
    // is used without a null test.
    T *found = parent->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

QTableWidget *positionsTable(QObject *dialog)
{
    return child<QTableWidget>(dialog, "twPositions");
}

QStringList rowTexts(QTableWidget *table, int row)
{
    QStringList texts;
    // Each cell of the row must hold an item, since item() is dereferenced directly.
    for (int column = 0; column < table->columnCount(); ++column)
        texts << table->item(row, column)->text();
    return texts;
}

// Types into the real-quantity editor of the row as the table would open
// it, and hands the editor's text back; the text the cell shows then.
QString typeRealQuantity(QTableWidget *table, int row, const QString &typed)
{
    const QModelIndex cell = table->model()->index(row, CreateDiffDialog::ColRealQuantity);
    QAbstractItemDelegate *delegate = table->itemDelegate();
    // The editor is asked of the delegate itself, so the dialog need not be shown. The unique_ptr
    // owns it and deletes it before the viewport could.
    std::unique_ptr<QWidget> editor(
        delegate->createEditor(table->viewport(), QStyleOptionViewItem(), cell));
    auto *line = qobject_cast<QLineEdit *>(editor.get());
    // A text no test expects, so a wrong kind of editor shows up as a failed comparison in the
    // caller.
    if (!line)
        return QStringLiteral("no line editor");
    line->clear();
    // Typed key by key because setText would bypass an input check. A refused key is simply
    // missing from the text: 15001 typed against a bound of 15000 leaves 1500.
    QTest::keyClicks(line, typed);
    // The text is written to the cell even when it is empty after refused keys.
    delegate->setModelData(line, table->model(), cell);
    return cell.data().toString();
}

// The excise-mark dialog's run: the marks typed as a scanner does, then OK;
// or cancelled.
std::function<int(QObject *)> scanMarks(const QStringList &typed, bool ok = true)
{
    // The marks are captured by value: the handler runs later, when the action opens the dialog,
    // and the list passed in may be a temporary that is gone by then.
    return [typed, ok](QObject *dialog) -> int {
        auto *marks = qobject_cast<FmarksDialog *>(dialog);
        // Another kind of dialog is answered as cancelled, and the caller's check of the cell then
        // fails.
        if (!marks)
            return DialogSeam::Rejected;
        for (const QString &mark : typed) {
            // The keys go to the form and not to an input field. toLatin1 limits the marks to
            // Latin-1 characters, and Return closes each mark.
            for (const QChar c : mark)
                QTest::keyClick(marks->form(), c.toLatin1());
            QTest::keyClick(marks->form(), Qt::Key_Return);
        }
        if (!ok)
            return DialogSeam::Rejected;
        child<QPushButton>(marks, "pbOk")->click();
        // The dialog's own result is handed back, so an OK that did not close it counts as
        // rejected.
        return marks->result();
    };
}

// An act of discrepancies on the version-3 waybill, its dialog made, and
// where its marks are entered.
struct MarksRun
{
    // Loads the waybill from the database, so the seed must have run. Members are initialised in
    // the order they are declared, not in the order of this list: waybill and act must stay
    // declared before dialog, which takes their addresses, and dialog before the two widgets
    // looked up in it.
    MarksRun()
        : waybill(DbWaybillsController().loadWaybill(Version3))
        , act(diffAct())
        , dialog(&waybill, &act)
        , positions(positionsTable(&dialog))
        , addMarks(child<QAction>(&dialog, "actionAddFmarks"))
    {
    }

    // Type 3 is the act of discrepancies, the kind for which the positions table is shown.
    static ActItem diffAct()
    {
        ActItem act;
        act.type = 3;
        act.actNumber = QStringLiteral("1");
        return act;
    }

    const WaybillItem waybill;
    // Not const, unlike the waybill: the dialog writes the number, date, note and lines into it on
    // acceptance.
    ActItem act;
    CreateDiffDialog dialog;
    QTableWidget *positions;
    QAction *addMarks;
};

QStringList actLines()
{
    // One text per stored line, in the order of insertion: identity, form B, product, quantity and
    // the listed marks. group_concat over no marks is null, and null would blank the whole text,
    // hence the coalesce to an empty string.
    return DbSql::rows(
        "select p.identity || ' ' || p.curr_form_b_reg_id || ' ' || p.id_product || ' x ' "
        "|| p.qty || ' [' || coalesce((select group_concat(fmark, ',') from act_fmarks f "
        "where f.id_act_position = p.id), '') || ']' from act_positions p order by p.id");
}

// Builds the text actLines must return for one line. The identity is the position's id less 3010,
// so an id of 3011 gives 1; without missing marks the brackets stay empty.
QString line(int position, int product, int quantity, const QStringList &missing = QStringList())
{
    return QStringLiteral("%1 %2 %3 x %4 [%5]")
        .arg(position - 3010)
        .arg(formB(position))
        .arg(product)
        .arg(quantity)
        .arg(missing.join(','));
}

// The note and the positions are pasted in as they are, so the caller passes them already escaped
// as XML. An empty note leaves the Note element out altogether.
QByteArray expectedAct(int version, const QString &isAccept, const QString &number, int waybill,
                       const QString &note, const QString &positions)
{
    // The two formats declare different namespaces. The ce prefix, used for marks, is declared for
    // version 3 alone, so positions with marks belong to that version.
    const QString namespaces = version == 3
        ? QStringLiteral(" xmlns:wa=\"http://fsrar.ru/WEGAIS/ActTTNSingle_v3\""
                         " xmlns:ce=\"http://fsrar.ru/WEGAIS/CommonV3\"")
        : QStringLiteral(" xmlns:oref=\"http://fsrar.ru/WEGAIS/ClientRef\""
                         " xmlns:pref=\"http://fsrar.ru/WEGAIS/ProductRef\""
                         " xmlns:wa=\"http://fsrar.ru/WEGAIS/ActTTNSingle_v2\"");
    // The values go in through a single arg call, which fills the places in one pass: a percent
    // sign inside a value is not taken for another place. %3, the version, is used twice, in the
    // opening and the closing tag.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                          "<ns:Documents Version=\"1.0\""
                          " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                          " xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\"%1>"
                          "<ns:Owner><ns:FSRAR_ID>%2</ns:FSRAR_ID></ns:Owner>"
                          "<ns:Document><ns:WayBillAct_v%3><wa:Header>"
                          "<wa:IsAccept>%4</wa:IsAccept><wa:ACTNUMBER>%5</wa:ACTNUMBER>"
                          "<wa:ActDate>%6</wa:ActDate><wa:WBRegId>%7</wa:WBRegId>%8"
                          "</wa:Header><wa:Content>%9</wa:Content>"
                          "</ns:WayBillAct_v%3></ns:Document></ns:Documents>")
        .arg(namespaces, QLatin1String(CoreRig::FsrarId), QString::number(version), isAccept,
             number, Today, regId(waybill),
             note.isEmpty() ? QString() : "<wa:Note>" + note + "</wa:Note>", positions)
        .toUtf8();
}

// The quantity is passed as text because its form depends on the product: pieces are written as
// "2", an unpacked product as "1.0000".
QString expectedPosition(int position, const QString &quantity,
                         const QStringList &missing = QStringList())
{
    QString marks;
    for (const QString &mark : missing)
        marks += "<ce:amc>" + mark + "</ce:amc>";
    // The first arg takes %1, the second call the three places left. Without missing marks the
    // MarkInfo element is omitted rather than left empty.
    return QStringLiteral("<wa:Position><wa:Identity>%1</wa:Identity>"
                          "<wa:InformF2RegId>%2</wa:InformF2RegId>"
                          "<wa:RealQuantity>%3</wa:RealQuantity>%4</wa:Position>")
        .arg(position - 3010)
        .arg(formB(position), quantity,
             marks.isEmpty() ? QString() : "<wa:MarkInfo>" + marks + "</wa:MarkInfo>");
}

} // namespace

// The act dialog on a received waybill: its look by kind, the table of an
// act of discrepancies with its quantity editor and the excise-mark step,
// what it writes into the act, and the act composed in it, stored and sent
// to the UTM as the form controller does.
class TestCreateDiffDialog : public GuiRigTest
{
    Q_OBJECT

private slots:
    void kindsShowTheirTitles_data();
    void kindsShowTheirTitles();
    void emptyNumberIsRefusedAndCancelWritesNothing();
    void discrepancyTableAndItsBounds();
    void marksStepSetsTheRealQuantity();
    void reopenedMarksKeepTheirMode_data();
    void reopenedMarksKeepTheirMode();

    void headerActIsStoredAndSent_data();
    void headerActIsStoredAndSent();
    void discrepancyActIsStoredAndSent();
    void cancelledDialogStoresNothing();
    void textsTheSchemaRefusesAreTold_data();
    void textsTheSchemaRefusesAreTold();

private:
    // The controller's steps: the next act number proposed; the act stored
    // and sent when the dialog is accepted. The id of the act, or 0.
    int runAndSend(int waybillId, int kind, const std::function<void(CreateDiffDialog &)> &work);
};

int TestCreateDiffDialog::runAndSend(int waybillId, int kind,
                                     const std::function<void(CreateDiffDialog &)> &work)
{
    const WaybillItem waybill = DbWaybillsController().loadWaybill(waybillId);
    ActItem act;
    act.type = kind;
    act.docLocalId = waybillId;
    act.actNumber = QString::number(DbActsController().nextActNumber());
    CreateDiffDialog dialog(&waybill, &act);
    // Called before exec, so it can check the fresh dialog, edit it and set the handler that will
    // play it. A handler set after exec would come too late.
    work(dialog);
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return 0;
    // The act has been filled in by the dialog through the pointer it was given, so storing it
    // makes sense only after acceptance.
    return storeAndSend(*m_rig, act);
}

void TestCreateDiffDialog::kindsShowTheirTitles_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("word");
    // Tells whether the positions table is shown, and so also whether the act's lines are replaced
    // on acceptance.
    QTest::addColumn<bool>("table");
    QTest::newRow("confirmation") << 1 << "подтверждения" << false;
    QTest::newRow("rejection") << 2 << "отказа" << false;
    QTest::newRow("discrepancies, no lines") << 3 << "расхождения" << true;
    // No act type has this number.
    QTest::newRow("unknown") << 13 << "неизвестного типа" << false;
}

void TestCreateDiffDialog::kindsShowTheirTitles()
{
    QFETCH(int, kind);
    QFETCH(QString, word);
    QFETCH(bool, table);
    WaybillItem waybill;
    waybill.number = QStringLiteral("ВТ-301");
    waybill.date = QDateTime(QDate(2017, 1, 20), QTime(0, 0));
    ActItem act;
    act.type = kind;
    act.actNumber = QStringLiteral("13");
    // One blank line as a marker. The waybill has no lines, so an act whose lines are replaced
    // ends with 0 and another kind keeps this 1.
    act.positions << ActPositionItem();
    CreateDiffDialog dialog(&waybill, &act);

    QCOMPARE(dialog.windowTitle(), "Создание акта " + word);
    QCOMPARE(child<QLabel>(&dialog, "lbTitle")->text(),
             "Создание акта " + word + " для накладной № ВТ-301 от 20.01.2017");
    QCOMPARE(child<QLineEdit>(&dialog, "leActNo")->text(), QStringLiteral("13"));
    QCOMPARE(child<QDateEdit>(&dialog, "deActDate")->date(), QDate::currentDate());
    QCOMPARE(child<QLineEdit>(&dialog, "leComment")->text(), QString());
    // The dialog is not shown in this test, so isVisible() would be false for every kind.
    // isHidden() tells whether the panel itself was hidden.
    QCOMPARE(child<QWidget>(&dialog, "wPositions")->isHidden(), !table);
    QCOMPARE(positionsTable(&dialog)->rowCount(), 0);
    QVERIFY(child<QPushButton>(&dialog, "pbSend")->isDefault());
    auto *marks = child<QToolButton>(&dialog, "tbFmarks");
    QCOMPARE(marks->defaultAction(), child<QAction>(&dialog, "actionAddFmarks"));
    QCOMPARE(marks->toolTip(), QStringLiteral("Ввести непринятые фед. марки"));
    // No cell is current yet, so there is no line to enter marks for.
    QVERIFY(!marks->isEnabled());

    child<QLineEdit>(&dialog, "leComment")->setText(Comment);
    child<QPushButton>(&dialog, "pbSend")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(act.actNumber, QStringLiteral("13"));
    QCOMPARE(act.actDate, QDate::currentDate());
    QCOMPARE(act.description, Comment);
    // Only an act of discrepancies has its lines replaced.
    QCOMPARE(act.positions.size(), table ? 0 : 1);
}

void TestCreateDiffDialog::emptyNumberIsRefusedAndCancelWritesNothing()
{
    WaybillItem waybill;
    waybill.number = QStringLiteral("ВТ-302");
    ActItem act;
    act.type = 1;
    act.actNumber = QStringLiteral("13");
    // A copy to compare with: a refused or cancelled dialog must leave the caller's act equal to
    // it.
    const ActItem before = act;
    CreateDiffDialog dialog(&waybill, &act);
    child<QLineEdit>(&dialog, "leActNo")->clear();
    child<QLineEdit>(&dialog, "leComment")->setText(QStringLiteral("при приёмке"));
    m_rig->dialogs().queueAnswer(DialogSeam::Ok);

    child<QPushButton>(&dialog, "pbSend")->click();

    // An empty string from numberRefusal means that the box was as expected; otherwise it carries
    // the complaint.
    QCOMPARE(numberRefusal(m_rig->dialogs(), QStringLiteral("Введите номер акта")), QString());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(act == before);
    QCOMPARE(child<QLineEdit>(&dialog, "leComment")->text(), QStringLiteral("при приёмке"));

    // A number of blanks is a number; cancelling still writes nothing.
    child<QLineEdit>(&dialog, "leActNo")->setText(QStringLiteral("  "));
    // Switched over only now, since the refusal above relied on the queued answer. The runner then
    // presses the button while exec is running.
    m_rig->useRealDialogs(true);
    ModalRunner runner(
        [](QWidget *window) { QVERIFY(ModalRunner::clickButton(window, "Отмена")); });
    QCOMPARE(DialogSeam::exec(&dialog), int(QDialog::Rejected));
    QVERIFY(runner.wait());
    QVERIFY(act == before);
}

void TestCreateDiffDialog::discrepancyTableAndItsBounds()
{
    QVERIFY(ReceivedWaybills::seed(*m_rig));
    const WaybillItem waybill = DbWaybillsController().loadWaybill(Version3);
    ActItem act;
    act.type = 3;
    CreateDiffDialog dialog(&waybill, &act);
    QTableWidget *positions = positionsTable(&dialog);

    QStringList headers;
    for (int column = 0; column < positions->columnCount(); ++column)
        headers << positions->horizontalHeaderItem(column)->text();
    QCOMPARE(headers,
             (QStringList{"№", "Код ЕГАИС", "Наименование", "Объем", "Производитель",
                          "Кол. в накл.", "Марок", "Кол. реал."}));
    QCOMPARE(positions->rowCount(), 4);
    QCOMPARE(rowTexts(positions, 0),
             (QStringList{"1", "0150320000003476101", "Водка \"Пять озёр\"", "0.750",
                          "АО \"Омсквинпром\"", "3", "3", "3"}));
    // The unpacked line: its volume is 0.000, it has no marks, and the quantity 15000 is in
    // millilitres.
    QCOMPARE(rowTexts(positions, 3),
             (QStringList{"4", "0150320000003476103", "Пиво разливное", "0.000",
                          "АО \"Омсквинпром\"", "15000", "0", "15000"}));
    // The expected width is asked of ColumnWidths with 300 as the base, so the check does not
    // depend on the final width being 300.
    QCOMPARE(positions->columnWidth(2), ColumnWidths(positions).width(2, 300));
    QCOMPARE(positions->item(0, 4)->toolTip(), QStringLiteral("АО \"Омсквинпром\""));
    // The marks column can be selected but not typed into; the real quantity next to it is
    // editable.
    QVERIFY(!(positions->item(0, 6)->flags() & Qt::ItemIsEditable));
    QVERIFY(positions->item(0, 6)->flags() & Qt::ItemIsSelectable);
    QVERIFY(positions->item(0, 7)->flags() & Qt::ItemIsEditable);
    // 75 is the weight of a bold font in Qt 5.
    QCOMPARE(positions->item(0, 7)->data(Qt::FontRole).value<QFont>().weight(), 75);
    QVERIFY(qobject_cast<DiffEditDelegate *>(positions->itemDelegate()));

    // The waybill's quantity bounds what may be declared received, marks or
    // none.
    const struct
    {
        int row;
        QString typed;
        QString kept;
    } cases[]
        = {{0, "0", "0"}, {0, "2", "2"}, {0, "4", ""},          {1, "4", "4"},       {1, "6", ""},
           {2, "3", ""},  {2, "2", "2"}, {3, "10000", "10000"}, {3, "15001", "1500"}};
    // The cases share one table, and the bound comes from the waybill, not from the cell: row 0
    // takes 2 after it was set to 0. With 3 on the waybill, typing 4 leaves the cell empty. Row 2
    // lists more marks than its quantity, yet 3 is refused and 2 accepted.
    for (const auto &c : cases)
        QCOMPARE(typeRealQuantity(positions, c.row, c.typed), c.kept);

    // The marks button follows the current cell.
    auto *marks = child<QToolButton>(&dialog, "tbFmarks");
    QVERIFY(!marks->isEnabled());
    // The column does not matter, a current row is enough; clearing the current index switches the
    // button off again.
    positions->setCurrentCell(1, 2);
    QVERIFY(marks->isEnabled());
    positions->setCurrentIndex(QModelIndex());
    QVERIFY(!marks->isEnabled());
}

void TestCreateDiffDialog::marksStepSetsTheRealQuantity()
{
    QVERIFY(ReceivedWaybills::seed(*m_rig));
    MarksRun run;
    const QStringList three = marks(ThreeMarked);

    // Typed first, then overwritten by the marks step.
    QCOMPARE(typeRealQuantity(run.positions, 0, "1"), QStringLiteral("1"));
    run.positions->setCurrentCell(0, 7);
    // Two of the three marks are scanned as arrived, in an order other than the waybill's. The
    // quantity becomes 2 in place of the typed 1, and the one left over is the missing mark found
    // in the act further down.
    m_rig->dialogs().setDialogHandler(scanMarks({three.at(2), three.at(0)}));
    run.addMarks->trigger();
    QCOMPARE(m_rig->dialogs().last().dialogClass, QStringLiteral("FmarksDialog"));
    QCOMPARE(run.positions->item(0, 7)->text(), QStringLiteral("2"));
    // The tool tip still reads 3 although the cell now shows 2.
    QCOMPARE(run.positions->item(0, 7)->toolTip(), QStringLiteral("3"));

    // The next run starts from the marks entered; cancelled, it changes
    // nothing.
    QStringList seen;
    // Capturing by reference is fine here, because the handler runs inside trigger(), while the
    // list is still in scope.
    m_rig->dialogs().setDialogHandler([&seen](QObject *dialog) {
        seen = qobject_cast<FmarksDialog *>(dialog)->form()->enteredMarks();
        return DialogSeam::Rejected;
    });
    run.addMarks->trigger();
    // The marks come back in the order they were scanned, not in the waybill's order.
    QCOMPARE(seen, (QStringList{three.at(2), three.at(0)}));
    QCOMPARE(run.positions->item(0, 7)->text(), QStringLiteral("2"));

    // More marks listed than the quantity: none arrived is 0, never a wrap.
    run.positions->setCurrentCell(2, 0);
    // OK without a single scan: in the mode a fresh row starts in, this says that no mark arrived.
    m_rig->dialogs().setDialogHandler(scanMarks({}));
    run.addMarks->trigger();
    QCOMPARE(run.positions->item(2, 7)->text(), QStringLiteral("0"));

    // Marks entered, then a quantity typed: both go into the act as they are.
    QCOMPARE(typeRealQuantity(run.positions, 0, "3"), QStringLiteral("3"));
    child<QPushButton>(&run.dialog, "pbSend")->click();
    QCOMPARE(run.dialog.result(), int(QDialog::Accepted));
    QCOMPARE(run.act.positions.size(), 4);
    QCOMPARE(run.act.positions.at(0).quantity, 3u);
    // The typed 3 does not clear the mark found missing before, so the act carries quantity 3
    // together with one missing mark.
    QCOMPARE(run.act.positions.at(0).marks, QStringList{three.at(1)});
    QCOMPARE(run.act.positions.at(2).quantity, 0u);
    // None was scanned for this row, so its whole list counts as missing.
    QCOMPARE(run.act.positions.at(2).marks, marks(MoreMarksThanQuantity));
    // A row left alone goes into the act with the waybill's quantity and no marks.
    QCOMPARE(run.act.positions.at(3).quantity, 15000u);
    QVERIFY(run.act.positions.at(3).marks.isEmpty());
    QCOMPARE(run.act.positions.at(3).product.egaisCode, QStringLiteral("0150320000003476103"));
}

void TestCreateDiffDialog::reopenedMarksKeepTheirMode_data()
{
    // True for the mode in which the missing marks themselves are scanned, false for the one in
    // which the arrived marks are scanned and the rest are missing.
    QTest::addColumn<bool>("direct");
    // Indexes into the row's three marks. In "Разница" scanning 0 and 2 leaves 1 missing; in
    // "Недостающие" scanning 0 means that 0 is missing.
    QTest::addColumn<QList<int>>("scanned");
    // A run between the first and the last: none, one that takes every
    // mark back in the other mode and is cancelled, or one that takes every
    // mark back and is confirmed.
    QTest::addColumn<QString>("between");
    QTest::addColumn<QList<int>>("missing");
    // The marks that did not arrive, scanned in "Недостающие".
    QTest::newRow("missing marks") << true << QList<int>{0} << QString() << QList<int>{0};
    // The marks that arrived, scanned in "Разница".
    QTest::newRow("marks that arrived") << false << QList<int>{0, 2} << QString() << QList<int>{1};
    QTest::newRow("missing marks, a run in Разница cancelled")
        << true << QList<int>{0} << "cancelled" << QList<int>{0};
    QTest::newRow("marks that arrived, a run in Недостающие cancelled")
        << false << QList<int>{0, 2} << "cancelled" << QList<int>{1};
    // The row keeps "Недостающие" with no mark: nothing is missing.
    QTest::newRow("missing marks all taken back")
        << true << QList<int>{0} << "taken back" << QList<int>{};
}

// The marks of a row opened again start as they were entered, in the mode
// they were entered in: OK without a touch leaves the row as it was. A run
// cancelled between changes nothing.
void TestCreateDiffDialog::reopenedMarksKeepTheirMode()
{
    QFETCH(bool, direct);
    QFETCH(QList<int>, scanned);
    QFETCH(QString, between);
    QFETCH(QList<int>, missing);
    QVERIFY(ReceivedWaybills::seed(*m_rig));
    MarksRun run;
    const QStringList three = marks(ThreeMarked);
    QStringList typed;
    for (const int mark : qAsConst(scanned))
        typed << three.at(mark);
    QStringList lost;
    for (const int mark : qAsConst(missing))
        lost << three.at(mark);
    // Three on the waybill less the missing ones: one missing gives 2, and none missing gives 3.
    const QString real = QString::number(3 - lost.size());

    // A row without marks starts in "Разница".
    run.positions->setCurrentCell(0, 0);
    const auto scan = scanMarks(typed);
    bool startedInDiff = false;
    m_rig->dialogs().setDialogHandler([&](QObject *opened) {
        auto *marksDialog = qobject_cast<FmarksDialog *>(opened);
        startedInDiff = child<QRadioButton>(marksDialog, "rbDiff")->isChecked();
        // The mode is chosen before the scan, as the same marks mean opposite things in the two
        // modes.
        if (direct)
            child<QRadioButton>(marksDialog, "rbDirect")->click();
        return scan(opened);
    });
    run.addMarks->trigger();
    QVERIFY(startedInDiff);
    // In the "taken back" case the first run still has one mark missing and shows 2, while the
    // final value is 3, so the comparison waits for the second run.
    if (between != QLatin1String("taken back"))
        QCOMPARE(run.positions->item(0, 7)->text(), real);

    if (!between.isEmpty()) {
        const bool cancelled = between == QLatin1String("cancelled");
        // The cancelled run changes as much as it can, both the mode and the list, so that
        // whatever leaked into the row would show. The confirmed run stays in its mode and empties
        // the list: in "Недостающие" that means nothing is missing and the quantity goes back to
        // 3.
        m_rig->dialogs().setDialogHandler([&](QObject *opened) {
            auto *marksDialog = qobject_cast<FmarksDialog *>(opened);
            if (cancelled)
                child<QRadioButton>(marksDialog, direct ? "rbDiff" : "rbDirect")->click();
            child<QToolButton>(marksDialog, "tbDelAll")->click();
            child<QPushButton>(marksDialog, cancelled ? "pbCancel" : "pbOk")->click();
            return marksDialog->result();
        });
        run.addMarks->trigger();
        QCOMPARE(run.positions->item(0, 7)->text(), real);
    }

    // Opened again and confirmed as it opens.
    bool reopenedDirect = !direct;
    m_rig->dialogs().setDialogHandler([&](QObject *opened) {
        auto *marksDialog = qobject_cast<FmarksDialog *>(opened);
        reopenedDirect = child<QRadioButton>(marksDialog, "rbDirect")->isChecked();
        child<QPushButton>(marksDialog, "pbOk")->click();
        return marksDialog->result();
    });
    run.addMarks->trigger();
    // The flag started as the opposite of the expected mode, so a handler that did not run would
    // fail here too.
    QCOMPARE(reopenedDirect, direct);
    QCOMPARE(run.positions->item(0, 7)->text(), real);

    child<QPushButton>(&run.dialog, "pbSend")->click();
    QCOMPARE(run.dialog.result(), int(QDialog::Accepted));
    QCOMPARE(run.act.positions.at(0).quantity, real.toUInt());
    // The act lists the missing marks in both modes, whichever marks were scanned.
    QCOMPARE(run.act.positions.at(0).marks, lost);
}

void TestCreateDiffDialog::headerActIsStoredAndSent_data()
{
    QTest::addColumn<int>("waybill");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("isAccept");
    // The waybill's state right after the act is sent, and in the next column its state once a
    // ticket has come in.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("afterTicket");
    QTest::newRow("accepting, format 3") << int(Version3) << 1 << 3 << "Accepted"
                                         << "в работе"
                                         << "проведена";
    // A rejection shows its own state at once, where an acceptance is first in progress; after the
    // ticket both read "проведена".
    QTest::newRow("rejecting, format 3") << int(Version3) << 2 << 3 << "Rejected"
                                         << "отклонена"
                                         << "проведена";
    QTest::newRow("accepting, format 2") << int(Version2) << 1 << 2 << "Accepted"
                                         << "в работе"
                                         << "проведена";
}

void TestCreateDiffDialog::headerActIsStoredAndSent()
{
    QFETCH(int, waybill);
    QFETCH(int, kind);
    QFETCH(int, version);
    QFETCH(QString, isAccept);
    QFETCH(QString, state);
    QFETCH(QString, afterTicket);
    QVERIFY(ReceivedWaybills::seed(*m_rig));
    QCOMPARE(acceptState(waybill), QStringLiteral("новая"));

    const int id = runAndSend(waybill, kind, [&](CreateDiffDialog &dialog) {
        // The proposed number is the one nextActNumber gives on the seeded database. The handler
        // below replaces it with 7, so the stored act shows what was typed.
        QCOMPARE(child<QLineEdit>(&dialog, "leActNo")->text(), QStringLiteral("13"));
        // section drops the first three words, which differ by kind. The day follows from the
        // waybill's id: an id of 301 gives 301 - 281 = 20.
        QCOMPARE(
            child<QLabel>(&dialog, "lbTitle")->text().section(' ', 3),
            QStringLiteral("для накладной № ВТ-%1 от %2.01.2017").arg(waybill).arg(waybill - 281));
        QVERIFY(child<QWidget>(&dialog, "wPositions")->isHidden());
        m_rig->dialogs().setDialogHandler(GuiSeed::fillAndClick(
            {{"leActNo", QStringLiteral("7")}, {"leComment", Comment}}, "pbSend"));
    });
    QVERIFY(id > 0);

    // The stored comment is compared with the raw text: escaping belongs to the document, not to
    // the database.
    QCOMPARE(
        DbSql::rows(QStringLiteral("select id_type || '|' || id_doc || '|' || act_num || "
                                   "'|' || act_date || '|' || comment from acts where id = %1")
                        .arg(id)),
        QStringList{QStringLiteral("%1|%2|7|%3|%4").arg(kind).arg(waybill).arg(Today, Comment)});
    // An act that accepts or rejects the whole waybill stores no lines, and the posted Content is
    // expected empty as well.
    QCOMPARE(DbSql::count(QStringLiteral("act_positions")), 0);

    // The version is part of the address, so a document sent in the wrong format would not be
    // found here.
    const auto sent = posts(m_rig->utm(), QStringLiteral("/opt/in/WayBillAct_v%1").arg(version));
    QCOMPARE(sent.size(), 1);
    // The note is given in escaped form, while the placeholder-like part stays as typed: it must
    // not be replaced in the posted document.
    const QString wrong = complaints(
        document(sent.first()),
        expectedAct(version, isAccept, "7", waybill, "A&amp;B &lt;c&gt; @FSRAR_ID@ 'x'", ""));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const ActItem stored = DbActsController().loadAct(id);
    QVERIFY(!stored.guid.isEmpty());
    QVERIFY(document(sent.first()).size() > 0);
    QCOMPARE(DbSql::value(QStringLiteral("select utm_state from acts where id = %1").arg(id)),
             QString::number(UtmStoredItem::ProcessedInUtm));

    QCOMPARE(acceptState(waybill), state);
    // Puts the ticket straight into the table, tied to the waybill by id_doc, to see the state
    // move on without a new exchange with the UTM.
    QVERIFY(DbSql::exec(
        QStringLiteral("insert into doc_tickets (id_doc, doc_guid, transport_guid, "
                       "id_conclusion, conclusion_date, comment, srv_state, ticket_date) values "
                       "(%1, 'doc', 'tr', 1, '2017-02-01 12:00:00', 'Проведена', 1, "
                       "'2017-02-01 12:00:00')")
            .arg(waybill)));
    QCOMPARE(acceptState(waybill), afterTicket);
}

void TestCreateDiffDialog::discrepancyActIsStoredAndSent()
{
    QVERIFY(ReceivedWaybills::seed(*m_rig));
    const QStringList three = marks(ThreeMarked);
    const int id = runAndSend(Version3, 3, [&](CreateDiffDialog &dialog) {
        QTableWidget *positions = positionsTable(&dialog);
        // The marks action works on the current row, so a cell has to be chosen before it is
        // triggered.
        positions->setCurrentCell(0, 0);
        m_rig->dialogs().setDialogHandler(scanMarks({three.at(0), three.at(2)}));
        child<QAction>(&dialog, "actionAddFmarks")->trigger();
        QCOMPARE(typeRealQuantity(positions, 1, "4"), QStringLiteral("4"));
        QCOMPARE(typeRealQuantity(positions, 3, "10000"), QStringLiteral("10000"));
        child<QLineEdit>(&dialog, "leActNo")->setText(QStringLiteral("14"));
        // Replaces the handler of the marks dialog, which has done its work by now. From here the
        // handler plays the act dialog itself, which runAndSend opens next.
        m_rig->dialogs().setDialogHandler(GuiSeed::fillAndClick({}, "pbSend"));
    });
    QVERIFY(id > 0);

    // The third line was not touched: it keeps quantity 2 and lists nothing missing, although it
    // has more marks than pieces.
    QCOMPARE(actLines(),
             (QStringList{line(ThreeMarked, 1, 2, {three.at(1)}), line(FiveUnmarked, 2, 4),
                          line(MoreMarksThanQuantity, 1, 2), line(Unpacked, 3, 10000)}));
    const auto sent = posts(m_rig->utm(), QStringLiteral("/opt/in/WayBillAct_v3"));
    QCOMPARE(sent.size(), 1);
    // The unpacked quantity is stored as 10000 ml and posted divided by 10000 with four decimals,
    // as 1.0000; pieces are posted unchanged.
    const QString positions = expectedPosition(ThreeMarked, "2", {three.at(1)})
        + expectedPosition(FiveUnmarked, "4") + expectedPosition(MoreMarksThanQuantity, "2")
        + expectedPosition(Unpacked, "1.0000");
    const QString wrong = complaints(document(sent.first()),
                                     expectedAct(3, "Differences", "14", Version3, "", positions));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(acceptState(Version3), QStringLiteral("в работе"));
}

void TestCreateDiffDialog::cancelledDialogStoresNothing()
{
    QVERIFY(ReceivedWaybills::seed(*m_rig));
    // The seed may hold acts already, so the count is compared with this one and not with zero.
    const int acts = DbSql::count(QStringLiteral("acts"));
    const int id = runAndSend(Version3, 3, [&](CreateDiffDialog &dialog) {
        child<QLineEdit>(&dialog, "leActNo")->setText(QStringLiteral("15"));
        m_rig->dialogs().setDialogHandler(GuiSeed::fillAndClick({}, "pbCancel"));
    });
    QCOMPARE(id, 0);
    QCOMPARE(DbSql::count(QStringLiteral("acts")), acts);
    QVERIFY(posts(m_rig->utm(), QStringLiteral("/opt/in/WayBillAct_v3")).isEmpty());
    // The waybill is still new: cancelling leaves it open to another act.
    QCOMPARE(acceptState(Version3), QStringLiteral("новая"));
}

// What the EGAIS schema refuses in the act's number and note is told before
// the act is stored or sent, the dialog left open; what goes is valid,
// control characters dropped from the note.
void TestCreateDiffDialog::textsTheSchemaRefusesAreTold_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("note");
    // The note expected in the posted document. It is left empty for refused rows, where nothing
    // is posted and the value is not looked at.
    QTest::addColumn<QString>("postedNote");
    QTest::addColumn<QString>("told"); // empty: sent

    const QString number50(50, QLatin1Char('7'));
    // Cyrillic letters take two bytes each in UTF-8, so the accepted 500 are 1000 bytes: the limit
    // is one of characters.
    const QString note500(500, QChar(0x0416));
    QTest::newRow("number of 50") << number50 << "бой"
                                  << "бой"
                                  << "";
    QTest::newRow("number of 51") << number50 + "7"
                                  << "бой"
                                  << ""
                                  << "Номер акта длиннее 50 символов";
    QTest::newRow("number ending in a blank")
        << "7 "
        << "бой"
        << ""
        << "Номер акта не должен начинаться или заканчиваться пробелом";
    QTest::newRow("note of 500") << "7" << note500 << note500 << "";
    QTest::newRow("note of 501") << "7" << note500 + "."
                                 << ""
                                 << "Примечание длиннее 500 символов";
    // Both control characters disappear and the blanks around them stay, which gives "бой и скол"
    // with single blanks.
    QTest::newRow("note with control characters")
        << "7" << QStringLiteral("бой\x01 и\x1f скол") << QStringLiteral("бой и скол") << "";
}

void TestCreateDiffDialog::textsTheSchemaRefusesAreTold()
{
    QFETCH(QString, number);
    QFETCH(QString, note);
    QFETCH(QString, postedNote);
    QFETCH(QString, told);
    QVERIFY(ReceivedWaybills::seed(*m_rig));
    const int actsBefore = DbSql::count(QStringLiteral("acts"));

    const int id = runAndSend(Version3, 2, [&](CreateDiffDialog &) {
        // The handler plays the act dialog, while the queued answer below is for the message box
        // raised from within it. A refused text needs both.
        m_rig->dialogs().setDialogHandler(
            GuiSeed::fillAndClick({{"leActNo", number}, {"leComment", note}}, "pbSend"));
        if (!told.isEmpty())
            m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    });

    const auto sent = posts(m_rig->utm(), QStringLiteral("/opt/in/WayBillAct_v3"));
    if (!told.isEmpty()) {
        QCOMPARE(id, 0);
        QCOMPARE(sent.size(), 0);
        QCOMPARE(DbSql::count(QStringLiteral("acts")), actsBefore);
        QStringList boxes;
        // The log also records dialogs that were run, so it is filtered for message boxes.
        // Comparing the whole list shows that the refusal was told once and nothing else was.
        for (const AutoAnswerDialogs::Request &box : m_rig->dialogs().requests()) {
            if (box.kind == AutoAnswerDialogs::MessageBoxRequest)
                boxes << box.text;
        }
        QCOMPARE(boxes, QStringList{told});
        return;
    }
    QVERIFY(id > 0);
    QCOMPARE(sent.size(), 1);
    const QByteArray posted = document(sent.first());
    // The local name hides the function complaints used by the tests above. Here the document is
    // checked against the schema itself, so the 50 and 500 character rows are shown to be valid
    // and not just accepted by the dialog.
    const QString complaints
        = EgaisSchema::validate(posted, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    QCOMPARE(XmlTestUtils::elementText(posted, QStringLiteral("Note")), postedNote);
    QCOMPARE(XmlTestUtils::elementText(posted, QStringLiteral("ACTNUMBER")), number);
}

// Supplies main(); the moc output comes after it because the Q_OBJECT class is defined in this
// source file.
QTEST_MAIN(TestCreateDiffDialog)
#include "tst_creatediffdialog.moc"
