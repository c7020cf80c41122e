/*
 * Drives a real EditAct form over a seeded database and checks what it shows, what it hands over
 * through needSendAct and needSaveAct, and what is then stored or posted. A test calls useDatabase
 * or useCore, builds the form from the shared m_act, finds its widgets through Editor and acts on
 * them, with answers to the expected dialogs prepared beforehand. Sending happens inside the
 * button's click, while the draft is handed over by the form's destruction, so tests that check
 * the draft create the form with new and delete it midway. The signal spies keep the arguments,
 * which lets the act be read after the form is gone.
 */
#include "db/dbactscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaisschema.h"
#include "fixtures/gui/acteditorrig.h"
#include "fixtures/gui/acteditortest.h"
#include "fixtures/gui/cellediting.h"
#include "fixtures/gui/guiseed.h"
#include "fixtures/xmlcompare.h"
#include "forms/editact.h"
#include "forms/productstablemodel.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace {

// Two brandies beside the seeded products: "коньяк" finds both, and the
// second of them is not the second row of the whole list.
const int Ararat = 10;
const int Kizlyar = 11;

// Handed to the base class as the seeding step. It returns false as soon as the script fails, so
// the insert is not tried on a half-filled database.
bool seedProducts()
{
    if (!GuiSeed::runScript(QStringLiteral("references")))
        return false;
    // Runs after the script because the new rows refer to producer 3 and importer 4 by id. The two
    // brandies differ on purpose: Ararat has no importer and Kizlyar has importer 4, which is what
    // separates them when the list is filtered by the importer's FSRAR ID.
    return DbSql::exec(
        QStringLiteral(
            "insert into products (id, name, capacity, alc_code, product_v_code, "
            "id_producer, id_importer, ean, user_rec, product_type) values "
            "(%1, 'Коньяк \"Арарат\"', 500, '0150320000003476110', '100', 3, null, "
            "'4600000000110', 0, 0), "
            "(%2, 'Коньяк \"Кизляр\"', 700, '0150320000003476111', '300', 3, 4, '', 0, 0)")
            .arg(Ararat)
            .arg(Kizlyar));
}

// The editor's widgets, found by their names.
struct Editor
{
    // findChild gives a null pointer for a name the form does not have, so a widget renamed in the
    // form shows up here as null and not as a build error.
    explicit Editor(EditAct &form)
        : number(form.findChild<QLineEdit *>(QStringLiteral("leActNo")))
        , date(form.findChild<QDateEdit *>(QStringLiteral("deActDate")))
        , base(form.findChild<QComboBox *>(QStringLiteral("cbBase")))
        , comment(form.findChild<QLineEdit *>(QStringLiteral("leComment")))
        , find(form.findChild<QLineEdit *>(QStringLiteral("leFind")))
        , positions(form.findChild<QTableView *>(QStringLiteral("tvPositions")))
        , products(form.findChild<QTableView *>(QStringLiteral("tvProducts")))
        , deleteLine(form.findChild<QAction *>(QStringLiteral("aDeleteLine")))
        , send(form.findChild<QPushButton *>(QStringLiteral("pbSend")))
    {
    }

    // Checked once, in newActOpensEmpty. The other tests use the pointers straight away and rely
    // on the same names.
    bool isComplete() const
    {
        return number && date && base && comment && find && positions && products && deleteLine
            && send;
    }

    // Double-clicks a row of the chooser as it is shown (filtered).
    void chooseProduct(int row) const
    {
        // The row counts in the view's own model, so it shifts with the filter: row 1 is the vodka
        // in the whole list but Kizlyar once "коньяк" is typed. The signal is emitted directly, so
        // the form need not be shown or the row be visible on screen.
        const QModelIndex index = products->model()->index(row, ProductsTableModel::Name);
        products->setCurrentIndex(index);
        emit products->doubleClicked(index);
    }

    void openLine(int row) const
    {
        // Makes the line current before the signal, as a real double click would. The line's
        // form-A dialog opens from here unless the act is read-only.
        const QModelIndex index = positions->model()->index(row, 1);
        positions->setCurrentIndex(index);
        emit positions->doubleClicked(index);
    }

    QStringList shownProducts() const
    {
        // Reads the names through the view's model, so the result holds the rows left by the
        // filter, in the order shown.
        QStringList names;
        for (int row = 0; row < products->model()->rowCount(); ++row)
            names << products->model()->index(row, ProductsTableModel::Name).data().toString();
        return names;
    }

    // The pointers belong to the form and dangle once it is deleted. Tests that delete the form
    // read the spies or the database afterwards, not these.
    QLineEdit *number;
    QDateEdit *date;
    QComboBox *base;
    QLineEdit *comment;
    QLineEdit *find;
    QTableView *positions;
    QTableView *products;
    QAction *deleteLine;
    QPushButton *send;
};

// "identity: product id x quantity" of each line.
QStringList linesOf(const ActItem &act)
{
    // Puts the three values that matter into one string, so a whole act compares in one go. A line
    // of 5 Ararats with identity 0 reads "0: 10 x 5".
    QStringList texts;
    for (const ActPositionItem &position : act.positions)
        texts << QStringLiteral("%1: %2 x %3")
                     .arg(position.identity)
                     .arg(position.product.id)
                     .arg(position.quantity);
    return texts;
}

// Picks the posts of this kind of act out of what the fake UTM received.
const QString ChargeOnPath = QStringLiteral("/opt/in/ActChargeOn_v2");

} // namespace

// The charge-on act editor: the act it opens, the lines chosen from the
// products with their form-A data, the act it hands over on sending and on
// closing, and what becomes of it once sent.
class TestEditAct : public ActEditorTest
{
    Q_OBJECT

public:
    // The base class gets the act type and the seeding function; m_act and m_rig, used throughout
    // the tests, are inherited from it.
    TestEditAct()
        : ActEditorTest(ActItem::ChargeOn, seedProducts)
    {
    }

private slots:
    void newActOpensEmpty();
    void titleFollowsTheTypeActIsChargeOn_data();
    void titleFollowsTheTypeActIsChargeOn();
    void commentOpensAfterTheBar_data();
    void commentOpensAfterTheBar();
    void linesGoThroughTheFormADialog();
    void unpackedLineIsTypedInLitres();
    void identitiesStayUnique();
    void sendingChecksTheNumberOnly();
    void sendingTellsWhatTheSchemaRefuses_data();
    void sendingTellsWhatTheSchemaRefuses();
    void sendingHandsTheActOver_data();
    void sendingHandsTheActOver();
    void closingHandsTheDraftOverForSaving();
    void marksHaveNoEffect();
    void lineKeepsTheChosenOfProductsSharingACode_data();
    void lineKeepsTheChosenOfProductsSharingACode();

    void chargedOnActReachesTheUtmValid();
    void failedSendCanBeRepeated();
};

// A fresh act comes with a number already given, today's date and the first base, but with no
// lines. The form lives on the stack here because nothing after its destruction is checked.
void TestEditAct::newActOpensEmpty()
{
    useDatabase();
    EditAct form(m_act);
    Editor editor(form);
    QVERIFY(editor.isComplete());

    QCOMPARE(form.windowTitle(), QStringLiteral("Акт постановки на баланс"));
    QVERIFY(!m_act.actNumber.isEmpty());
    QCOMPARE(editor.number->text(), m_act.actNumber);
    QCOMPARE(editor.date->date(), QDate::currentDate());
    QStringList bases;
    // The order counts as well as the texts: the first entry is the one offered when the act names
    // no known base.
    for (int item = 0; item < editor.base->count(); ++item)
        bases << editor.base->itemText(item);
    QCOMPARE(bases, (QStringList{"Пересортица", "Излишки", "Продукция, полученная до 01.01.2016"}));
    QCOMPARE(editor.base->currentText(), QStringLiteral("Пересортица"));
    QCOMPARE(editor.comment->text(), QString());
    // isHidden tells a widget hidden on purpose from one that merely sits in a window not yet
    // shown. The form is not shown here, so isVisible would be false for its other widgets too.
    QVERIFY(form.findChild<QWidget *>(QStringLiteral("wParent"))->isHidden());
    QCOMPARE(editor.positions->model()->rowCount(), 0);
    QCOMPARE(editor.positions->model()->columnCount(), 4);
    // The button shares the action, so disabling the action for a read-only act disables the
    // button as well.
    QCOMPARE(form.findChild<QToolButton *>(QStringLiteral("tbDelPosition"))->defaultAction(),
             editor.deleteLine);
    QVERIFY(!form.isReadOnly());

    // Other tests choose by position in this list: 0 is Ararat, 1 the vodka, 2 the "Настойка", 3
    // Kizlyar. A change of order or of the seeded products changes what they pick.
    QCOMPARE(editor.shownProducts(),
             (QStringList{"Коньяк \"Арарат\"", "Водка \"Пять озёр\"", "Настойка \"Без адреса\"",
                          "Коньяк \"Кизляр\"", "Вино \"Омское\"", "Пиво разливное"}));
    QList<int> hidden;
    for (int column = 0; column < editor.products->model()->columnCount(); ++column) {
        if (editor.products->isColumnHidden(column))
            hidden << column;
    }
    QCOMPARE(hidden, (QList<int>{0, 6, 7, 11, 12}));
    // The filter reads the hidden columns too: the importer's FSRAR ID.
    editor.find->setText(QStringLiteral("050000000004"));
    // Ararat drops out because it was seeded with a null importer, while Kizlyar stays through
    // importer 4.
    QCOMPARE(editor.shownProducts(),
             (QStringList{"Водка \"Пять озёр\"", "Коньяк \"Кизляр\"", "Пиво разливное"}));
}

void TestEditAct::titleFollowsTheTypeActIsChargeOn_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("title");
    // The title depends on the type the act came with. Types without a title of their own, here 1,
    // 2, 3 and 10, show the plain "Form".
    QTest::newRow("4") << 4 << "Акт постановки на баланс";
    QTest::newRow("5") << 5 << "Акт списания";
    QTest::newRow("6") << 6 << "Акт постановки на баланс в торг. зале";
    QTest::newRow("7") << 7 << "Акт списания из торг. зала";
    QTest::newRow("8") << 8 << "Акт передачи в торг. зал";
    QTest::newRow("9") << 9 << "Акт передачи на склад";
    QTest::newRow("11") << 11 << "Акт фиксации марок";
    QTest::newRow("12") << 12 << "Акт отмены фиксации марок";
    QTest::newRow("1") << 1 << "Form";
    QTest::newRow("2") << 2 << "Form";
    QTest::newRow("3") << 3 << "Form";
    QTest::newRow("10") << 10 << "Form";
}

// Whatever type the act came with, both signals must carry ChargeOn. The type in m_act is changed
// before the form is built, since the title is checked right after construction.
void TestEditAct::titleFollowsTheTypeActIsChargeOn()
{
    QFETCH(int, type);
    QFETCH(QString, title);
    useDatabase();
    m_act.type = type;
    auto *form = new EditAct(m_act);
    Editor editor(*form);
    QSignalSpy sent(form, &EditAct::needSendAct);
    QSignalSpy saved(form, &EditAct::needSaveAct);
    QCOMPARE(form->windowTitle(), title);
    m_rig->gui().dialogs().setDialogHandler(GuiSeed::fillFormA());
    editor.chooseProduct(0);
    // A new line starts at quantity 0, which sending refuses, so it has to be raised before the
    // click can emit needSendAct.
    QVERIFY(editor.positions->model()->setData(editor.positions->model()->index(0, 3), "3"));

    // Not stored by anyone: the editor stays open for the close.
    editor.send->click();
    // Destroying the form emits needSaveAct. Both spies were connected before this and outlive the
    // form, so the counts and types below can still be read.
    delete form;
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.first().at(0).value<ActItem>().type, int(ActItem::ChargeOn));
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.first().at(0).value<ActItem>().type, int(ActItem::ChargeOn));
}

void TestEditAct::commentOpensAfterTheBar_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("handedBack");
    // The description holds the base and the comment in one string, cut at the first bar.
    // "Излишки|а|б" therefore opens as base "Излишки" and comment "а|б", and joins back to the
    // same text.
    QTest::newRow("base and comment") << "Излишки|abc"
                                      << "Излишки"
                                      << "abc"
                                      << "Излишки|abc";
    // Without a bar the whole text is the comment. The base falls back to the first one, so what
    // is handed back is not what came in: "abc" becomes "Пересортица|abc".
    QTest::newRow("no bar") << "abc"
                            << "Пересортица"
                            << "abc"
                            << "Пересортица|abc";
    QTest::newRow("bar in the comment") << "Излишки|а|б"
                                        << "Излишки"
                                        << "а|б"
                                        << "Излишки|а|б";
    // Even with no comment the bar is written, so an empty description comes back as
    // "Пересортица|".
    QTest::newRow("empty") << ""
                           << "Пересортица"
                           << ""
                           << "Пересортица|";
}

// Opens a stored description and closes the form untouched, which shows both how the text is split
// into the two fields and how it is joined again.
void TestEditAct::commentOpensAfterTheBar()
{
    QFETCH(QString, description);
    QFETCH(QString, base);
    QFETCH(QString, comment);
    QFETCH(QString, handedBack);
    useDatabase();
    m_act.description = description;
    auto *form = new EditAct(m_act);
    Editor editor(*form);
    // A draft opened again keeps its base; none known, the first is offered.
    QCOMPARE(editor.base->currentText(), base);
    QCOMPARE(editor.comment->text(), comment);

    QSignalSpy saved(form, &EditAct::needSaveAct);
    delete form;
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.first().at(0).value<ActItem>().description, handedBack);
}

// Follows one line through four dialogs: a cancelled choice, an accepted one, an edit of the
// form-A data and a cancelled edit.
void TestEditAct::linesGoThroughTheFormADialog()
{
    useDatabase();
    auto *form = new EditAct(m_act);
    Editor editor(*form);
    QSignalSpy saved(form, &EditAct::needSaveAct);

    // Cancelled: no line.
    m_rig->gui().dialogs().queueAnswer(QDialog::Rejected);
    // Choosing a product opens the form-A dialog first, and the line is added once that is
    // accepted. Rejected, it leaves the list empty.
    editor.chooseProduct(0);
    QCOMPARE(editor.positions->model()->rowCount(), 0);
    QCOMPARE(m_rig->gui().dialogs().last().dialogClass, QStringLiteral("EditInformAForm"));

    // A new line's dialog starts at 0 and 1 January 2000; accepted as it
    // stands, the line keeps those dates.
    QString quantityShown;
    QList<QDate> datesShown;
    // The handler runs while the dialog is open and copies its starting values before accepting it
    // unchanged. It writes to the locals by reference, so they must live as long as it may be
    // called.
    m_rig->gui().dialogs().setDialogHandler([&](QObject *dialog) {
        quantityShown = dialog->findChild<QLineEdit *>(QStringLiteral("leAQty"))->text();
        for (const QDateEdit *date : dialog->findChildren<QDateEdit *>())
            datesShown << date->date();
        return int(QDialog::Accepted);
    });
    editor.chooseProduct(0);
    QCOMPARE(quantityShown, QStringLiteral("0"));
    QCOMPARE(datesShown, (QList<QDate>{QDate(2000, 1, 1), QDate(2000, 1, 1), QDate(2000, 1, 1)}));
    QAbstractItemModel *lines = editor.positions->model();
    QCOMPARE(lines->rowCount(), 1);
    QCOMPARE(lines->index(0, 1).data().toString(), QStringLiteral("Коньяк \"Арарат\""));
    QCOMPARE(lines->index(0, 2).data().toString(), QStringLiteral("0150320000003476110"));
    // The line's own quantity also starts at 0. It is separate from the quantity typed in the
    // form-A dialog.
    QCOMPARE(lines->index(0, 3).data().toString(), QStringLiteral("0"));

    // A double click on the line edits its form-A data and nothing else;
    // cancelled, it changes nothing.
    QVERIFY(lines->setData(lines->index(0, 3), "5"));
    // The line is at 5 by now and the filled form A says 12. The two must stay apart: at the end
    // the line still reads 5 and its informA holds 12.
    m_rig->gui().dialogs().setDialogHandler(GuiSeed::fillFormA());
    editor.openLine(0);
    // Types another TTN number and then presses cancel. The TTN number checked at the end is still
    // "ТТН-5", so the typed text did not reach the line.
    m_rig->gui().dialogs().setDialogHandler(GuiSeed::fillAndClick(
        {{QStringLiteral("leATtnNo"), QStringLiteral("другая")}}, QStringLiteral("pbCancel")));
    editor.openLine(0);

    delete form;
    QCOMPARE(saved.count(), 1);
    const ActItem act = saved.first().at(0).value<ActItem>();
    QCOMPARE(linesOf(act), QStringList{QStringLiteral("0: %1 x 5").arg(Ararat)});
    const ActPositionItem &line = act.positions.first();
    QCOMPARE(line.product.name, QStringLiteral("Коньяк \"Арарат\""));
    QCOMPARE(line.product.producer.shortName, QStringLiteral("Омсквинпром"));
    // A line of this act carries no marks.
    QVERIFY(line.marks.isEmpty());
    QCOMPARE(line.informA.quantity(), quint32(12));
    QCOMPARE(line.informA.bottlingDate(), QDate(2015, 6, 1));
    QCOMPARE(line.informA.ttnNumber(), QStringLiteral("ТТН-5"));
    QCOMPARE(line.informA.ttnDate(), QDate(2015, 7, 2));
    QCOMPARE(line.informA.egaisFixNumber(), QStringLiteral("FIX-77"));
    QCOMPARE(line.informA.egaisFixDate(), QDate(2015, 7, 3));
    // Two dialogs for choosing and two for opening the line; nothing else asked the user.
    QCOMPARE(m_rig->gui().dialogs().count(), 4);
}

// An unpacked product is shown and typed in litres but handed over in millilitres, so "1.5" in the
// cell becomes 1500 in the act and in the database.
void TestEditAct::unpackedLineIsTypedInLitres()
{
    useDatabase();
    auto *form = new EditAct(m_act);
    Editor editor(*form);
    QSignalSpy saved(form, &EditAct::needSaveAct);
    // Narrows the list to the beer, so that row 0 means this product whatever its place in the
    // whole list.
    editor.find->setText(QStringLiteral("Пиво разливное"));
    m_rig->gui().dialogs().setDialogHandler(GuiSeed::fillFormA());
    editor.chooseProduct(0);
    QAbstractItemModel *lines = editor.positions->model();
    QCOMPARE(lines->rowCount(), 1);
    const QModelIndex quantity = lines->index(0, 3);
    QCOMPARE(quantity.data().toString(), QStringLiteral("0.000 л."));

    // The text expected back from entering the cell is "0.000" without the unit, although the cell
    // itself reads "0.000 л.".
    QCOMPARE(CellEditing::enter(editor.positions, quantity, QStringLiteral("1.5")),
             QStringLiteral("0.000"));
    QCOMPARE(quantity.data().toString(), QStringLiteral("1.500 л."));

    delete form;
    // Millilitres, as the stock keeps them.
    const ActItem act = saved.first().at(0).value<ActItem>();
    QCOMPARE(linesOf(act), QStringList{QStringLiteral("0: %1 x 1500").arg(GuiSeed::UnpackedBeer)});
    // Nothing is connected to needSaveAct but the spy, so the draft is stored here by hand before
    // the column is read.
    QVERIFY(DbActsController().saveAct(act));
    QCOMPARE(
        DbSql::value(
            QStringLiteral("select qty from act_positions where id_act = %1").arg(act.localId)),
        QStringLiteral("1500"));
}

void TestEditAct::identitiesStayUnique()
{
    useDatabase();
    EditAct form(m_act);
    Editor editor(form);
    QSignalSpy sent(&form, &EditAct::needSendAct);
    m_rig->gui().dialogs().setDialogHandler(GuiSeed::fillFormA());
    for (int row = 0; row < 3; ++row)
        editor.chooseProduct(row);

    // The delete action works on the current line, so the first line is made current beforehand.
    editor.positions->setCurrentIndex(editor.positions->model()->index(0, 1));
    editor.deleteLine->trigger();
    editor.chooseProduct(3);
    // Deleting with no current line removes nothing.
    editor.positions->setCurrentIndex(QModelIndex());
    editor.deleteLine->trigger();
    // New lines start at 0 and sending refuses such lines, so the three that remain are set to 1.
    for (int row = 0; row < editor.positions->model()->rowCount(); ++row)
        QVERIFY(editor.positions->model()->setData(editor.positions->model()->index(row, 3), "1"));
    editor.send->click();

    QCOMPARE(sent.count(), 1);
    // Products 1 and 4 are rows 1 and 2 of the unfiltered list. The line deleted was Ararat's,
    // from row 0.
    QCOMPARE(linesOf(sent.first().at(0).value<ActItem>()),
             (QStringList{"1: 1 x 1", "2: 4 x 1", QStringLiteral("3: %1 x 1").arg(Kizlyar)}));
}

// The act is complete apart from its number, so a refusal can come from the number alone. The
// steps go from no number through two bad ones to one that is accepted.
void TestEditAct::sendingChecksTheNumberOnly()
{
    useDatabase();
    EditAct form(m_act);
    Editor editor(form);
    QSignalSpy sent(&form, &EditAct::needSendAct);
    m_rig->gui().dialogs().setDialogHandler(GuiSeed::fillFormA());
    editor.chooseProduct(0);
    QVERIFY(editor.positions->model()->setData(editor.positions->model()->index(0, 3), "3"));
    // Taken after the form-A dialog of the chosen product, so the differences below count warnings
    // alone.
    const int dialogsBefore = m_rig->gui().dialogs().count();

    editor.number->clear();
    // The answer has to be queued before the click, because the warning opens and is answered
    // while click is still running.
    m_rig->gui().dialogs().queueAnswer(DialogSeam::Ok);
    editor.send->click();
    QCOMPARE(sent.count(), 0);
    QCOMPARE(m_rig->gui().dialogs().count(), dialogsBefore + 1);
    const AutoAnswerDialogs::Request warning = m_rig->gui().dialogs().last();
    QCOMPARE(warning.icon, DialogSeam::Warning);
    QCOMPARE(warning.title, QStringLiteral("Создание акта"));
    QCOMPARE(warning.text, QStringLiteral("Введите номер акта"));
    QCOMPARE(warning.buttons, DialogSeam::StandardButtons(DialogSeam::Ok));
    QCOMPARE(warning.parent, &form);

    // Blanks are no number EGAIS takes: told, as the number's length past
    // the 50 characters its element takes (a charge-on act writes no
    // identity, which would take its share of them).
    const struct
    {
        QString number;
        QString told;
    } refused[] = {
        {QStringLiteral("  "),
         QStringLiteral("Номер акта не должен начинаться или заканчиваться пробелом")},
        {QString(51, QLatin1Char('7')), QStringLiteral("Номер акта длиннее 50 символов")},
    };
    // Two blanks fail for starting or ending with a blank, and 51 digits are one over the limit.
    // needSendAct must stay silent both times.
    for (const auto &number : refused) {
        editor.number->setText(number.number);
        m_rig->gui().dialogs().queueAnswer(DialogSeam::Ok);
        editor.send->click();
        QCOMPARE(sent.count(), 0);
        QCOMPARE(m_rig->gui().dialogs().last().title, QStringLiteral("Создание акта"));
        QCOMPARE(m_rig->gui().dialogs().last().text, number.told);
    }
    // One warning for the empty number and two from the loop make three.
    QCOMPARE(m_rig->gui().dialogs().count(), dialogsBefore + 3);

    // A blank inside is a number; no comment is no obstacle.
    editor.number->setText(QStringLiteral("1 5"));
    editor.send->click();
    QCOMPARE(sent.count(), 1);
    const ActItem act = sent.first().at(0).value<ActItem>();
    QCOMPARE(act.actNumber, QStringLiteral("1 5"));
    QCOMPARE(act.description, QStringLiteral("Пересортица|"));
    QCOMPARE(act.positions.size(), 1);
    // The count is still three, so the accepted number went through without a warning.
    QCOMPARE(m_rig->gui().dialogs().count(), dialogsBefore + 3);
}

// What the act's schema refuses of its lines is told before anything goes,
// with the field it is in; once mended, the act goes.
void TestEditAct::sendingTellsWhatTheSchemaRefuses_data()
{
    QTest::addColumn<QString>("road"); // "no lines", "quantity", "dialog as it starts", "ttn"
    QTest::addColumn<QStringList>("told");
    QTest::newRow("no lines") << "no lines" << QStringList{"В акте нет ни одной строки"};
    QTest::newRow("a line of quantity 0")
        << "quantity" << QStringList{"Количество строки 1 должно быть больше нуля"};
    // A form-A dialog accepted untouched has quantity 0 and no TTN number, so two complaints are
    // expected, in this order.
    QTest::newRow("form A accepted as its dialog starts")
        << "dialog as it starts"
        << QStringList{"Количество в справке А строки 1 должно быть больше нуля",
                       "Номер ТТН в справке А строки 1 не указан"};
    QTest::newRow("form A without its TTN number")
        << "ttn" << QStringList{"Номер ТТН в справке А строки 1 не указан"};
}

// Brings the act into one refused state, reads the warning, then mends it in the same form and
// sends again. The second half shows that a refusal leaves the editor usable.
void TestEditAct::sendingTellsWhatTheSchemaRefuses()
{
    QFETCH(QString, road);
    QFETCH(QStringList, told);
    useDatabase();
    EditAct form(m_act);
    Editor editor(form);
    QSignalSpy sent(&form, &EditAct::needSendAct);
    QAbstractItemModel *lines = editor.positions->model();
    if (road != QLatin1String("no lines")) {
        // This road accepts the dialog unchanged. The others fill it in, the "ttn" road with an
        // empty TTN number.
        if (road == QLatin1String("dialog as it starts"))
            m_rig->gui().dialogs().setDialogHandler(
                [](QObject *) { return int(QDialog::Accepted); });
        else
            m_rig->gui().dialogs().setDialogHandler(GuiSeed::fillAndClick(
                GuiSeed::formA(road == QLatin1String("ttn") ? QString() : QStringLiteral("ТТН-5")),
                QStringLiteral("pbOk")));
        editor.chooseProduct(0);
        QCOMPARE(lines->rowCount(), 1);
        // The "quantity" road leaves the line at its starting 0. The others raise it to 3, so the
        // line's quantity adds no complaint to theirs.
        if (road != QLatin1String("quantity"))
            QVERIFY(lines->setData(lines->index(0, 3), "3"));
    }

    m_rig->gui().dialogs().queueAnswer(DialogSeam::Ok);
    editor.send->click();
    QCOMPARE(sent.count(), 0);
    QCOMPARE(m_rig->gui().dialogs().last().icon, DialogSeam::Warning);
    QCOMPARE(m_rig->gui().dialogs().last().title, QStringLiteral("Создание акта"));
    // The complaints come in one warning, a line of text for each, so a single queued answer is
    // enough.
    QCOMPARE(m_rig->gui().dialogs().last().text, told.join(QLatin1Char('\n')));

    // Mended, it goes.
    m_rig->gui().dialogs().setDialogHandler(GuiSeed::fillFormA());
    // With no lines a product is chosen; otherwise the existing line is opened again and its form
    // A filled in. Either way one Ararat line with identity 0 remains, which the last check
    // expects.
    if (road == QLatin1String("no lines"))
        editor.chooseProduct(0);
    else
        editor.openLine(0);
    QVERIFY(lines->setData(lines->index(0, 3), "3"));
    // Counted after the mending dialog, so that an equal count after the click means no warning
    // came up.
    const int dialogs = m_rig->gui().dialogs().count();
    editor.send->click();
    QCOMPARE(m_rig->gui().dialogs().count(), dialogs);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(linesOf(sent.first().at(0).value<ActItem>()),
             QStringList{QStringLiteral("0: %1 x 3").arg(Ararat)});
}

void TestEditAct::sendingHandsTheActOver_data()
{
    // The rows come from the rig and supply the two columns fetched below: the state the act is
    // stored in after the send and whether the editor must then be read-only.
    ActEditorRig::addSendOutcomes();
}

// Runs the same steps for both outcomes. If the act went, the editor locks and hands over nothing
// on closing; if not, it stays open, takes another line, sends again and hands over the draft.
void TestEditAct::sendingHandsTheActOver()
{
    QFETCH(int, stateAfter);
    QFETCH(bool, readOnly);
    useDatabase();
    auto *form = new EditAct(m_act);
    Editor editor(*form);
    QSignalSpy sent(form, &EditAct::needSendAct);
    QSignalSpy saved(form, &EditAct::needSaveAct);
    // Takes the place of the core. Connected within one thread, the lambda runs during the emit,
    // so the act is already stored in its new state when click returns and the editor is checked.
    connect(form, &EditAct::needSendAct, this,
            [stateAfter](const ActItem &act) { ActEditorRig::storeInState(act, stateAfter); });
    m_rig->gui().dialogs().setDialogHandler(GuiSeed::fillFormA());
    editor.chooseProduct(1);
    QVERIFY(editor.positions->model()->setData(editor.positions->model()->index(0, 3), "3"));
    editor.send->click();
    QCOMPARE(sent.count(), 1);

    QCOMPARE(form->isReadOnly(), readOnly);
    QCOMPARE(editor.send->isEnabled(), !readOnly);
    QCOMPARE(editor.number->isReadOnly(), readOnly);
    QCOMPARE(editor.comment->isReadOnly(), readOnly);
    QCOMPARE(editor.base->isEnabled(), !readOnly);
    QCOMPARE(editor.deleteLine->isEnabled(), !readOnly);
    QCOMPARE(editor.positions->editTriggers() == QAbstractItemView::NoEditTriggers, readOnly);
    // A read-only act takes no more lines and no form-A changes.
    const int dialogsBefore = m_rig->gui().dialogs().count();
    editor.chooseProduct(2);
    editor.openLine(0);
    QCOMPARE(editor.positions->model()->rowCount(), readOnly ? 1 : 2);
    // An open editor shows two dialogs here, one for the product chosen and one for the line
    // opened. A read-only one must show neither.
    QCOMPARE(m_rig->gui().dialogs().count(), dialogsBefore + (readOnly ? 0 : 2));
    // The line just added starts at 0, and the second send would be refused if it stayed so.
    if (!readOnly)
        QVERIFY(editor.positions->model()->setData(editor.positions->model()->index(1, 3), "2"));

    // An act that did not go is sent again as it now stands.
    editor.send->click();
    QCOMPARE(sent.count(), readOnly ? 1 : 2);

    delete form;
    // Once the act has gone there is no draft to save, and a save on closing would write the
    // editor's copy over what the send stored.
    QCOMPARE(saved.count(), readOnly ? 0 : 1);
    if (!readOnly) {
        // The draft handed over keeps what the send stored (the UTM's GUID).
        const ActItem draft = saved.first().at(0).value<ActItem>();
        // A negative stateAfter goes with an act that has no GUID.
        QCOMPARE(draft.guid, stateAfter < 0 ? QString() : ActEditorRig::UtmGuid);
        QCOMPARE(draft.positions.size(), 2);
    } else {
        // The database still holds the state and GUID from the send after the form has been
        // destroyed.
        QCOMPARE(m_rig->utmState(), stateAfter);
        QCOMPARE(DbActsController().loadAct(m_act.localId).guid, ActEditorRig::UtmGuid);
    }
}

// Changes each input of the form and expects them back in the one act emitted when the form is
// destroyed.
void TestEditAct::closingHandsTheDraftOverForSaving()
{
    useDatabase();
    auto *form = new EditAct(m_act);
    Editor editor(*form);
    QSignalSpy saved(form, &EditAct::needSaveAct);
    m_rig->gui().dialogs().setDialogHandler(GuiSeed::fillFormA());
    editor.chooseProduct(3);
    QVERIFY(editor.positions->model()->setData(editor.positions->model()->index(0, 3), "7"));
    // The blanks around the number would be refused on sending, but a draft is handed over as
    // typed, blanks included.
    editor.number->setText(QStringLiteral(" 12 "));
    editor.date->setDate(QDate(2026, 11, 30));
    editor.base->setCurrentText(QStringLiteral("Продукция, полученная до 01.01.2016"));
    editor.comment->setText(QStringLiteral("с прошлого года"));

    delete form;

    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.first().at(1).toBool(), false);
    const ActItem act = saved.first().at(0).value<ActItem>();
    QCOMPARE(act.localId, m_act.localId);
    QCOMPARE(act.type, int(ActItem::ChargeOn));
    QCOMPARE(act.actNumber, QStringLiteral(" 12 "));
    QCOMPARE(act.actDate, QDate(2026, 11, 30));
    QCOMPARE(act.description,
             QStringLiteral("Продукция, полученная до 01.01.2016|с прошлого года"));
    QCOMPARE(linesOf(act), QStringList{QStringLiteral("0: %1 x 7").arg(Kizlyar)});
    // The line was made in the editor and nothing here has stored it, so its id is still 0.
    QCOMPARE(act.positions.first().id, 0);
    QCOMPARE(act.utmState, int(UtmStoredItem::UtmDraft));
    QCOMPARE(act.status, int(ServerSyncedItem::Draft));
}

// A charge-on line takes no marks, so the scanning actions, triggered directly, must leave the act
// as it was.
void TestEditAct::marksHaveNoEffect()
{
    useDatabase();
    auto *form = new EditAct(m_act);
    Editor editor(*form);
    QSignalSpy saved(form, &EditAct::needSaveAct);
    // Accepting form A as it starts is enough, because this act is not sent and a draft is not
    // checked.
    m_rig->gui().dialogs().setDialogHandler([](QObject *) { return int(QDialog::Accepted); });
    editor.chooseProduct(0);
    // Makes the line current, so there is one the scanned mark could have gone to.
    editor.positions->setCurrentIndex(editor.positions->model()->index(0, 0));

    // No widget starts the scanner; started all the same, its marks land
    // nowhere and nothing fails.
    int scanned = 0;
    // Types a mark and adds it as a scanner user would. The field being empty afterwards sets
    // scanned to 1, which shows that the dialog took the mark and the empty list at the end is not
    // due to a mark that was not entered.
    m_rig->gui().dialogs().setDialogHandler([&](QObject *dialog) {
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("leFmark"));
        field->setText(QStringLiteral("22N0000ABC"));
        dialog->findChild<QAction *>(QStringLiteral("aAddFmark"))->trigger();
        scanned = field->text().isEmpty() ? 1 : 0;
        return int(QDialog::Accepted);
    });
    form->findChild<QAction *>(QStringLiteral("aAddFmarks"))->trigger();
    form->findChild<QAction *>(QStringLiteral("aDelFmark"))->trigger();
    QCOMPARE(m_rig->gui().dialogs().last().dialogClass, QStringLiteral("ScanFmarksForm"));
    QCOMPARE(scanned, 1);
    // Clears the current line before the form is destroyed, so closing is also tried with no line
    // selected.
    editor.positions->setCurrentIndex(QModelIndex());

    delete form;
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.first().at(0).value<ActItem>().positions.size(), 1);
    QVERIFY(saved.first().at(0).value<ActItem>().positions.first().marks.isEmpty());
}

void TestEditAct::lineKeepsTheChosenOfProductsSharingACode_data()
{
    QTest::addColumn<bool>("storedBefore");
    QTest::newRow("a new line") << false;
    QTest::newRow("a stored line saved again") << true;
}

// Nothing keeps the directory's alc codes unique (its "add" makes blank
// products): the line is stored against the product chosen, the second of
// two sharing a code.
void TestEditAct::lineKeepsTheChosenOfProductsSharingACode()
{
    // Covers two ways for the line to be in the act: chosen in the editor, or already stored and
    // loaded with it. Both end with the draft being saved on closing.
    QFETCH(bool, storedBefore);
    useDatabase();
    // Gives Kizlyar the code Ararat already has. A lookup by code could then find product 10,
    // while the stored line must point to 11.
    QVERIFY(DbSql::exec(
        QStringLiteral("update products set alc_code = '0150320000003476110' where id = %1")
            .arg(Kizlyar)));
    const QString storedProducts
        = QStringLiteral("select id_product from act_positions where id_act = %1")
              .arg(m_act.localId);
    // The line is inserted by hand and the act loaded again, so that m_act holds it before the
    // form is built.
    if (storedBefore) {
        QVERIFY(DbSql::exec(QStringLiteral("insert into act_positions (id_act, id_product, "
                                           "identity, curr_form_b_reg_id, qty) values (%1, %2, "
                                           "'0', '', 4)")
                                .arg(m_act.localId)
                                .arg(Kizlyar)));
        m_act = DbActsController().loadAct(m_act.localId);
    }
    auto *form = new EditAct(m_act);
    Editor editor(*form);
    // Stores the draft during the form's destruction. QVERIFY inside the lambda leaves the lambda
    // alone, but the failure is still recorded for the test.
    connect(form, &EditAct::needSaveAct, this,
            [](const ActItem &act) { QVERIFY(DbActsController().saveAct(act)); });
    if (!storedBefore) {
        // Filters by name, since the code no longer tells the two brandies apart; row 0 is then
        // Kizlyar.
        editor.find->setText(QStringLiteral("Кизляр"));
        m_rig->gui().dialogs().setDialogHandler(GuiSeed::fillFormA());
        editor.chooseProduct(0);
    }
    QCOMPARE(editor.positions->model()->index(0, 1).data().toString(),
             QStringLiteral("Коньяк \"Кизляр\""));

    delete form;
    // The list must hold exactly one product id, so saving a stored line again must not leave a
    // second row beside it.
    QCOMPARE(DbSql::rows(storedProducts), QStringList{QString::number(Kizlyar)});
}

// Takes one act the whole way: from the editor through the core into the database and to the fake
// UTM, where the posted document is checked against the schema and against the expected text.
void TestEditAct::chargedOnActReachesTheUtmValid()
{
    useCore();
    auto *form = new EditAct(m_act);
    Editor editor(*form);
    // Connects the form to the core, so that one click stores and posts the act. It has to come
    // before the send button is pressed.
    sendThroughTheCore(*form);
    QSignalSpy saved(form, &EditAct::needSaveAct);
    QCOMPARE(form->windowTitle(), QStringLiteral("Акт постановки на баланс"));
    QCOMPARE(editor.date->date(), QDate::currentDate());
    QCOMPARE(editor.positions->model()->rowCount(), 0);

    // The second row of the filtered list is not the second of the whole.
    editor.find->setText(QStringLiteral("коньяк"));
    QCOMPARE(editor.shownProducts(), (QStringList{"Коньяк \"Арарат\"", "Коньяк \"Кизляр\""}));
    // The TTN number holds characters that have a meaning in XML. It must be stored as typed,
    // escaped in the document and come out unchanged when the document is read.
    m_rig->gui().dialogs().setDialogHandler(
        GuiSeed::fillAndClick(GuiSeed::formA(QStringLiteral("12&<3>")), QStringLiteral("pbOk")));
    editor.chooseProduct(1);
    QAbstractItemModel *lines = editor.positions->model();
    QCOMPARE(lines->rowCount(), 1);
    QCOMPARE(lines->index(0, 1).data().toString(), QStringLiteral("Коньяк \"Кизляр\""));
    QVERIFY(lines->setData(lines->index(0, 3), "12"));
    editor.base->setCurrentText(QStringLiteral("Излишки"));
    editor.comment->setText(QStringLiteral("найдено"));
    editor.date->setDate(QDate(2026, 12, 14));
    // The number was given to the act on creation, so it is read from the form for use in the
    // expected values below.
    const QString number = editor.number->text();

    editor.send->click();

    QCOMPARE(DbSql::count(QStringLiteral("acts")), 1);
    // The type is 4, and the base and comment are stored together with the bar between them. The
    // document splits them again into TypeChargeOn and Note.
    QCOMPARE(DbSql::value("select id_type || ' ' || act_num || ' ' || comment from acts"),
             QStringLiteral("4 %1 Излишки|найдено").arg(number));
    // One row is expected: product, identity 0, quantity 12, then the form-A fields. Both
    // quantities are 12 here, so this row does not tell them apart.
    QCOMPARE(DbSql::rows("select id_product || ' ' || identity || ' ' || qty || ' ' || form_a_qty"
                         " || ' ' || form_a_bottling_date || ' ' || form_a_ttn_number || ' ' ||"
                         " form_a_ttn_date || ' ' || form_a_egais_fix_number || ' ' ||"
                         " form_a_egais_fix_date from act_positions"),
             QStringList{QStringLiteral("%1 0 12 12 2015-06-01 12&<3> 2015-07-02 FIX-77 2015-07-03")
                             .arg(Kizlyar)});

    const QList<QByteArray> posts = m_rig->posted(ChargeOnPath);
    QCOMPARE(posts.size(), 1);
    const QByteArray document = posts.first();
    // An empty result means the schema has no complaint; otherwise the text is shown as the
    // failure message.
    const QString complaints
        = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    // Several values are converted on the way: the capacity of 700 is written as 0.700 and the TTN
    // number is escaped. Kizlyar has an importer in the database, yet the expected product names
    // its producer alone.
    const QByteArray expected
        = QStringLiteral(
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
              "<ns:Documents Version=\"1.0\""
              " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
              " xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\""
              " xmlns:oref=\"http://fsrar.ru/WEGAIS/ClientRef_v2\""
              " xmlns:pref=\"http://fsrar.ru/WEGAIS/ProductRef_v2\""
              " xmlns:iab=\"http://fsrar.ru/WEGAIS/ActInventoryF1F2Info\""
              " xmlns:ainp=\"http://fsrar.ru/WEGAIS/ActChargeOn_v2\""
              " xmlns:ce=\"http://fsrar.ru/WEGAIS/CommonEnum\">"
              "<ns:Owner><ns:FSRAR_ID>%1</ns:FSRAR_ID></ns:Owner>"
              "<ns:Document><ns:ActChargeOn_v2><ainp:Header>"
              "<ainp:Number>%2</ainp:Number><ainp:ActDate>2026-12-14</ainp:ActDate>"
              "<ainp:Note>найдено</ainp:Note><ainp:TypeChargeOn>Излишки</ainp:TypeChargeOn>"
              "</ainp:Header><ainp:Content><ainp:Position><ainp:Identity>0</ainp:Identity>"
              "<ainp:Product><pref:Type>АП</pref:Type>"
              "<pref:FullName>Коньяк \"Кизляр\"</pref:FullName>"
              "<pref:AlcCode>0150320000003476111</pref:AlcCode>"
              "<pref:UnitType>Packed</pref:UnitType><pref:Capacity>0.700</pref:Capacity>"
              "<pref:ProductVCode>300</pref:ProductVCode>"
              "<pref:Producer><oref:UL><oref:ClientRegId>010000000003</oref:ClientRegId>"
              "<oref:FullName>АО \"Омсквинпром\"</oref:FullName><oref:INN>5503000003</oref:INN>"
              "<oref:KPP>550301001</oref:KPP><oref:ShortName>Омсквинпром</oref:ShortName>"
              "<oref:address><oref:Country>643</oref:Country>"
              "<oref:RegionCode>55</oref:RegionCode>"
              "<oref:description>Россия, Омск г, ул. Бархатовой, д. 2</oref:description>"
              "</oref:address></oref:UL></pref:Producer></ainp:Product>"
              "<ainp:Quantity>12</ainp:Quantity>"
              "<ainp:InformF1F2><ainp:InformF1F2Reg><ainp:InformF1>"
              "<iab:Quantity>12</iab:Quantity><iab:BottlingDate>2015-06-01</iab:BottlingDate>"
              "<iab:TTNNumber>12&amp;&lt;3&gt;</iab:TTNNumber>"
              "<iab:TTNDate>2015-07-02</iab:TTNDate>"
              "<iab:EGAISFixNumber>FIX-77</iab:EGAISFixNumber>"
              "<iab:EGAISFixDate>2015-07-03</iab:EGAISFixDate>"
              "</ainp:InformF1></ainp:InformF1F2Reg></ainp:InformF1F2></ainp:Position>"
              "</ainp:Content></ns:ActChargeOn_v2></ns:Document></ns:Documents>")
              .arg(QLatin1String(CoreRig::FsrarId), number)
              .toUtf8();
    // The schema check accepts any valid content, so this comparison is what pins the actual
    // values.
    const QString difference = XmlCompare::difference(document, expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // The TTN number is text in the document, read back unchanged.
    QXmlStreamReader reader(document);
    // name() leaves out the prefix, so iab:TTNNumber matches. If the element were missing, the
    // loop would stop at the end of the document and the text read would be empty, which fails the
    // comparison.
    while (!reader.atEnd()
           && !(reader.isStartElement() && reader.name() == QLatin1String("TTNNumber")))
        reader.readNext();
    QCOMPARE(reader.readElementText(), QStringLiteral("12&<3>"));

    QCOMPARE(m_rig->utmState(), int(UtmStoredItem::ProcessedInUtm));
    // Loaded before the form is closed, to be compared with the act loaded again afterwards.
    const ActItem stored = DbActsController().loadAct(m_act.localId);
    QVERIFY(!stored.guid.isEmpty());
    QVERIFY(form->isReadOnly());

    // Closing asks nothing and changes nothing.
    delete form;
    QCOMPARE(saved.count(), 0);
    QCOMPARE(DbActsController().loadAct(m_act.localId), stored);
    QCOMPARE(m_rig->posted(ChargeOnPath).size(), 1);
}

// The first post fails and the second goes through, with the quantity changed in between.
void TestEditAct::failedSendCanBeRepeated()
{
    useCore();
    // The last argument limits the fault to one request, so the repeated send meets a working UTM.
    m_rig->gui().utm().addFault(
        FakeUtm::Fault::httpError(500, "fault", QStringLiteral("/opt/in/ActChargeOn_v2"), 1));
    EditAct form(m_act);
    Editor editor(form);
    sendThroughTheCore(form);
    m_rig->gui().dialogs().setDialogHandler(GuiSeed::fillFormA());
    editor.chooseProduct(0);
    QAbstractItemModel *lines = editor.positions->model();
    QVERIFY(lines->setData(lines->index(0, 3), "2"));

    editor.send->click();
    // The refused request is recorded as well, which is why two posts are expected after the
    // second send.
    QCOMPARE(m_rig->posted(ChargeOnPath).size(), 1);
    QCOMPARE(m_rig->utmState(), int(UtmStoredItem::SendFailed));
    QVERIFY(!form.isReadOnly());
    QVERIFY(editor.send->isEnabled());

    // Changing 2 to 3 tells the posts apart: a 3 in the last one shows that the lines were read
    // anew and the first document was not sent again.
    QVERIFY(lines->setData(lines->index(0, 3), "3"));
    editor.send->click();
    const QList<QByteArray> posts = m_rig->posted(ChargeOnPath);
    QCOMPARE(posts.size(), 2);
    QVERIFY(posts.last().contains("<ainp:Quantity>3</ainp:Quantity>"));
    QCOMPARE(m_rig->utmState(), int(UtmStoredItem::ProcessedInUtm));
    // The act was sent twice but has one line, so the second send must not add another row for it.
    QCOMPARE(DbSql::count(QStringLiteral("act_positions")), 1);
    QVERIFY(form.isReadOnly());
}

// Supplies main with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(TestEditAct)
#include "tst_editact.moc"
