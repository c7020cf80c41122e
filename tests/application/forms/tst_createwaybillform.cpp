/*
 * Drives the waybill form from outside, through its named widgets, and checks what comes out in
 * its signals, in the database and in the requests a fake UTM receives. Each test gets a freshly
 * seeded rig from init(), and the form must be closed before cleanup() drops the rig, because
 * closing can itself emit a signal. Some tests only spy on the signals; others connect
 * actAsController(), which stores and sends while the signal is being emitted, so results can be
 * checked right after the click. Answers to dialogs have to be prepared before the click that
 * opens them.
 */
#include "core/tessarincore.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaisschema.h"
#include "fixtures/gui/cellediting.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "fixtures/gui/stockview.h"
#include "forms/createwaybillform.h"
#include "forms/findpersondialog.h"
#include "forms/storetablemodel.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace {

// Warehouse batches the seed lacks: a pair of bottles and an empty one.
const QString Pair = QStringLiteral("FB-PAIR");
const QString Empty = QStringLiteral("FB-EMPTY");
// The batches from here on come from the seed, whereas the two above are inserted by init(). Vodka
// and Beer lie in the warehouse; ShopFloor must stay off the form's stock list.
const QString Vodka = QStringLiteral("FB-STORE-1");
const QString Beer = QStringLiteral("FB-STORE-3");
const QString ShopFloor = QStringLiteral("FB-STORE-4");

// The form's widgets, found by their names.
struct Form
{
    // findChild() searches the whole child tree by type and object name and gives null when either
    // differs. A widget renamed in the form therefore shows up as a null member here, not as a
    // build error.
    explicit Form(CreateWaybillForm &form)
        : type(form.findChild<QComboBox *>(QStringLiteral("cbType")))
        , number(form.findChild<QLineEdit *>(QStringLiteral("leNum")))
        , date(form.findChild<QDateEdit *>(QStringLiteral("deDate")))
        , shipDate(form.findChild<QDateEdit *>(QStringLiteral("deShipDate")))
        , consignee(form.findChild<QLineEdit *>(QStringLiteral("leConsignee")))
        , supplier(form.findChild<QLineEdit *>(QStringLiteral("leSupplier")))
        , findConsignee(form.findChild<QToolButton *>(QStringLiteral("tbFindConsignee")))
        , findSupplier(form.findChild<QToolButton *>(QStringLiteral("tbFindSupplier")))
        , delSupplier(form.findChild<QToolButton *>(QStringLiteral("tbDelSupplier")))
        , base(form.findChild<QLineEdit *>(QStringLiteral("leBase")))
        , comment(form.findChild<QLineEdit *>(QStringLiteral("leComment")))
        , positions(form.findChild<QTableView *>(QStringLiteral("tvPositions")))
        , search(form.findChild<QLineEdit *>(QStringLiteral("leSearch")))
        , stock(form.findChild<QTableView *>(QStringLiteral("tvStore")))
        , deleteLine(form.findChild<QAction *>(QStringLiteral("aDeleteLine")))
        , send(form.findChild<QPushButton *>(QStringLiteral("pbSend")))
    {
    }

    // newWaybillOpensEmptyOnWarehouseStock() asks this before it touches a widget. The other tests
    // use the pointers without asking, so a member added to the struct belongs in this condition
    // too.
    bool isComplete() const
    {
        return type && number && date && shipDate && consignee && supplier && findConsignee
            && findSupplier && delSupplier && base && comment && positions && search && stock
            && deleteLine && send;
    }

    // True does not mean that a line was added: composingHandsTheWaybillOver() expects true for
    // FB-EMPTY as well, which yields no line. Count the rows of positions to learn what a take
    // did.
    bool takeFromStock(const QString &formB) const
    {
        return StockView::takeFromStock(stock, formB);
    }

    QStringList listedStock() const { return StockView::listedFormBs(stock); }

    // Column 5 is the price. The text goes to the model under the default edit role, and the tests
    // use both decimal separators: "7,5" is then shown as 7.50, and "12.50" stays as it is.
    void setPrice(int row, const QString &price) const
    {
        positions->model()->setData(positions->model()->index(row, 5), price);
    }

    // The widgets belong to the form. Once a test deletes the form these pointers dangle, so
    // whatever is checked after that has to come from the signal spy or the database.
    QComboBox *type;
    QLineEdit *number;
    QDateEdit *date;
    QDateEdit *shipDate;
    QLineEdit *consignee;
    QLineEdit *supplier;
    QToolButton *findConsignee;
    QToolButton *findSupplier;
    QToolButton *delSupplier;
    QLineEdit *base;
    QLineEdit *comment;
    QTableView *positions;
    QLineEdit *search;
    QTableView *stock;
    QAction *deleteLine;
    QPushButton *send;
};

// "identity: form A/form B x quantity at price" of each line.
QStringList linesOf(const WaybillItem &waybill)
{
    // Quantity and price are printed as the item carries them, not as the table shows them: a
    // price of 7.50 comes out as 750, and a beer quantity shown as 0.001 comes out as 1. The arg()
    // with three strings fills %1 to %3 in one go, so the two calls after it find %4 and %5 left.
    QStringList texts;
    for (const WaybillPositionItem &position : waybill.positions)
        texts << QStringLiteral("%1: %2/%3 x %4 at %5")
                     .arg(position.identity, position.currFormARegId, position.currFormBRegId)
                     .arg(position.quantity)
                     .arg(position.price);
    return texts;
}

// The chooser as the user works it: the filter typed, the first row left
// double-clicked; its result is the answer.
std::function<int(QObject *)> pickFirst(const QString &filter)
{
    // The filter is captured by value because the handler runs later, when the button opens the
    // chooser and pickFirst() has long returned.
    return [filter](QObject *object) {
        auto *dialog = qobject_cast<FindPersonDialog *>(object);
        // Any other kind of object is answered with Rejected, so nothing gets chosen in a dialog
        // the test did not mean to open.
        if (!dialog)
            return int(QDialog::Rejected);
        dialog->findChild<QLineEdit *>(QStringLiteral("leFind"))->setText(filter);
        auto *view = dialog->findChild<QTableView *>(QStringLiteral("tvPersons"));
        // The index is taken after the filter text is set; only then does row 0 mean the first
        // match. With "7701", for instance, that row is Винторг.
        const QModelIndex row = view->model()->index(0, 2);
        view->setCurrentIndex(row);
        // Emitting the signal directly spares the test real mouse events on a painted row. The
        // dialog's slots run during the emit, which is why the result can be read on the next
        // line.
        emit view->doubleClicked(row);
        return dialog->result();
    };
}

QList<FakeUtm::Request> waybillPosts(const FakeUtm &utm)
{
    // The prefix covers "/opt/in/WayBill_v2" and "/opt/in/WayBill_v3" alike, so a test that cares
    // about the version has to compare the target itself.
    QList<FakeUtm::Request> posts;
    for (const FakeUtm::Request &request : utm.requests()) {
        if (request.method == "POST"
            && request.target.startsWith(QStringLiteral("/opt/in/WayBill")))
            posts << request;
    }
    return posts;
}

QByteArray postedDocument(const FakeUtm::Request &request)
{
    // A request without this part gives an empty array, and elementText() turns that into an empty
    // string. The comparison in the test then fails, instead of a null pointer being followed.
    const FakeUtm::Part *file = request.part(QStringLiteral("xml_file"));
    return file ? file->content : QByteArray();
}

QString elementText(const QByteArray &document, const QString &name)
{
    // name() is the local name, so an element is found whatever its namespace prefix. The first
    // match in document order wins, which matters for names that can repeat with each line, such
    // as Quantity. A broken or empty document puts the reader in an error state, where atEnd() is
    // true, so the loop ends and the answer is an empty string.
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == name)
            return reader.readElementText();
    }
    return QString();
}

} // namespace

// The outgoing waybill form: what it opens with, composing lines from the
// warehouse stock, the consignee picked in the chooser, the waybill it hands
// over on sending and on closing, the checks before sending, and what
// becomes of it once sent.
class TestCreateWaybillForm : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test and around each data row, so no row sees
    // what another has left behind. A slot whose name ends in _data fills the table for the test
    // named before the suffix.
    void init();
    void cleanup();

    void newWaybillOpensEmptyOnWarehouseStock();
    void storedTypeIsShownAndHandedOn_data();
    void storedTypeIsShownAndHandedOn();
    void composingHandsTheWaybillOver();
    void cellEditorsStartFromTheShownValue();
    void checksBeforeSending_data();
    void checksBeforeSending();
    void chooserLeavesTheConsigneeUnlessPicked_data();
    void chooserLeavesTheConsigneeUnlessPicked();
    void supplierChosenAndCleared();
    void linesOutOfStockAreKeptUntilDeleted_data();
    void linesOutOfStockAreKeptUntilDeleted();

    void textsTheSchemaRefusesAreTold_data();
    void textsTheSchemaRefusesAreTold();
    void sentWaybillReachesTheUtmOnce_data();
    void sentWaybillReachesTheUtmOnce();
    void failedSendCanBeRepeated();
    void returnGoesBackToTheShipper_data();
    void returnGoesBackToTheShipper();

private:
    // A new outgoing draft, stored as the main window's action stores it.
    WaybillItem newDraft();
    // What the form controller does with the form's signals: store the
    // waybill; on sending, have the core send it and mark it for the
    // server.
    void actAsController(CreateWaybillForm &form);

    // Built in init() and released in cleanup(). The handlers set by actAsController() reach
    // through this pointer, so a form connected there has to be destroyed while the rig still
    // stands.
    std::unique_ptr<GuiRig> m_rig;
};

void TestCreateWaybillForm::init()
{
    // A QVERIFY that fails here leaves init(), and Qt Test then skips the test itself, so the
    // tests can take a valid, seeded rig for granted.
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    QVERIFY(GuiSeed::seed(*m_rig));
    // The quantities 2 and 0 are the limits that composing is tested against. Both rows have
    // store_kind 0 and so appear in the form's list. Ids 5 and 6 must not occur in the seed;
    // returnGoesBackToTheShipper() goes on with 7 and 8.
    QVERIFY(DbSql::exec("insert into store (id, id_product, form_a_reg_id, form_b_reg_id, qty, "
                        "srv_state, store_kind) values (5, 2, 'FA-PAIR', 'FB-PAIR', 2, 0, 0)"));
    QVERIFY(DbSql::exec("insert into store (id, id_product, form_a_reg_id, form_b_reg_id, qty, "
                        "srv_state, store_kind) values (6, 1, 'FA-EMPTY', 'FB-EMPTY', 0, 0, 0)"));
    // Requests made while the rig was being set up must not count, since the tests compare exact
    // numbers of posts.
    m_rig->utm().clearRequests();
}

void TestCreateWaybillForm::cleanup()
{
    // A dialog that was not expected fails the test here, even if all the checks in its body have
    // passed.
    QVERIFY(m_rig->dialogs().unexpected().isEmpty());
    m_rig.reset();
}

WaybillItem TestCreateWaybillForm::newDraft()
{
    // The draft is stored first and then loaded by the id it was given, so the form receives an
    // item with a real localId. The controller's part needs it: both the sending and the state
    // change go by that id.
    DbWaybillsController waybills;
    return waybills.loadWaybill(waybills.createWaybill());
}

void TestCreateWaybillForm::actAsController(CreateWaybillForm &form)
{
    // A QVERIFY inside the lambda records the failure but leaves only the lambda; the test carries
    // on after the emit. The force flag has to be set each time, as the draft is stored without a
    // question.
    connect(&form, &CreateWaybillForm::needSaveWaybill, this,
            [](const WaybillItem &item, bool force) {
                QVERIFY(force);
                QVERIFY(DbWaybillsController().saveWaybill(item));
            });
    // The order counts. sendWaybill() is given nothing but the id, so what was typed into the form
    // must be in the database before it runs. All of this happens within the emit, hence within
    // click().
    connect(&form, &CreateWaybillForm::needSendWaybill, this, [this](const WaybillItem &item) {
        QVERIFY(DbWaybillsController().saveWaybill(item));
        const int result = m_rig->core().core()->sendWaybill(quint32(item.localId));
        // A send the UTM has refused is marked as well: failedSendCanBeRepeated() finds the same
        // srv_state after the failure as after the success. Just a waybill missing from the
        // database is left unmarked.
        if (result != UtmStoredItem::NotInDatabase)
            QVERIFY(DbWaybillsController().setSrvStateById(quint32(item.localId),
                                                           ServerSyncedItem::NotReadyToSend));
    });
}

void TestCreateWaybillForm::newWaybillOpensEmptyOnWarehouseStock()
{
    const WaybillItem draft = newDraft();
    QVERIFY(draft.localId > 0);
    // The form lives on the heap because deleting it is how the test closes it. The signal comes
    // during the deletion, so the spy has to be connected before; it outlives the form and keeps
    // copies of the arguments.
    auto *form = new CreateWaybillForm(&draft);
    Form widgets(*form);
    QVERIFY(widgets.isComplete());
    QSignalSpy saved(form, &CreateWaybillForm::needSaveWaybill);

    QCOMPARE(form->windowTitle(), QStringLiteral("Создание накладной"));
    QCOMPARE(widgets.type->currentText(), QStringLiteral("Поставка"));
    QCOMPARE(widgets.date->date(), QDate::currentDate());
    QCOMPARE(widgets.shipDate->date(), QDate::currentDate());
    // An organisation is shown as its name with the FSRAR ID in brackets. With both empty, the
    // blank and the brackets remain.
    QCOMPARE(widgets.consignee->text(), QStringLiteral(" ()"));
    QCOMPARE(widgets.supplier->text(), QStringLiteral(" ()"));
    QCOMPARE(widgets.positions->model()->rowCount(), 0);
    QCOMPARE(widgets.positions->model()->columnCount(), 8);
    QCOMPARE(widgets.deleteLine->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
    // The warehouse only.
    QCOMPARE(widgets.listedStock().size(), 5);
    QVERIFY(!widgets.listedStock().contains(ShopFloor));
    widgets.search->setText(QStringLiteral("пиво"));
    QCOMPARE(widgets.listedStock(), QStringList{Beer});

    // Closing hands the draft over, to be stored without a question.
    delete form;
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.first().at(1).toBool(), true);
    const WaybillItem closed = saved.first().at(0).value<WaybillItem>();
    QCOMPARE(closed.localId, draft.localId);
    QCOMPARE(closed.type, int(WaybillItem::Outgoing));
    QCOMPARE(closed.shipper.id, int(GuiSeed::Shop));
    QCOMPARE(closed.status, int(ServerSyncedItem::Draft));

    // Without a waybill the shipper is the organisation of the settings.
    auto *empty = new CreateWaybillForm;
    // The spy is enough here: nobody stores this waybill, and the shipper is read from the signal
    // emitted on deletion.
    QSignalSpy emptySaved(empty, &CreateWaybillForm::needSaveWaybill);
    delete empty;
    QCOMPARE(emptySaved.count(), 1);
    QCOMPARE(emptySaved.first().at(0).value<WaybillItem>().shipper.id, int(GuiSeed::Shop));
}

void TestCreateWaybillForm::storedTypeIsShownAndHandedOn_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("handedOn");

    // A plain literal streamed into a row is stored as a QString decoded from UTF-8. The column
    // for the Russian text must therefore be declared as QString, and the source file must stay in
    // UTF-8.
    QTest::newRow("outgoing") << int(WaybillItem::Outgoing) << "Поставка"
                              << int(WaybillItem::Outgoing);
    QTest::newRow("return") << int(WaybillItem::Return) << "Возврат" << int(WaybillItem::Return);
    // The one row in which the type changes: Incoming is shown as Возврат, and closing hands on
    // Return. An incoming waybill put through this form does not keep its type.
    QTest::newRow("incoming") << int(WaybillItem::Incoming) << "Возврат"
                              << int(WaybillItem::Return);
}

void TestCreateWaybillForm::storedTypeIsShownAndHandedOn()
{
    QFETCH(int, stored);
    QFETCH(QString, shown);
    QFETCH(int, handedOn);

    WaybillItem waybill = DbWaybillsController().loadWaybill(GuiSeed::DraftOutgoing);
    // Changed in memory only. No controller is connected in this test, so neither the changed type
    // nor the one handed on reaches the database.
    waybill.type = stored;
    auto *form = new CreateWaybillForm(&waybill);
    Form widgets(*form);
    QSignalSpy saved(form, &CreateWaybillForm::needSaveWaybill);
    QCOMPARE(widgets.type->currentText(), shown);
    QCOMPARE(widgets.number->text(), QStringLiteral("Р-101"));
    QCOMPARE(widgets.date->date(), QDate(2017, 1, 5));
    QCOMPARE(widgets.consignee->text(), QStringLiteral("Ладога (020000000006)"));
    // This supplier has an FSRAR ID but no name, hence the leading blank.
    QCOMPARE(widgets.supplier->text(), QStringLiteral(" (030000443640)"));
    delete form;
    QCOMPARE(saved.first().at(0).value<WaybillItem>().type, handedOn);
}

void TestCreateWaybillForm::composingHandsTheWaybillOver()
{
    const WaybillItem draft = newDraft();
    CreateWaybillForm form(&draft);
    Form widgets(form);
    QSignalSpy sent(&form, &CreateWaybillForm::needSendWaybill);

    // A batch of two taken thrice is one line of two; an empty one gives none.
    for (int click = 0; click < 3; ++click)
        QVERIFY(widgets.takeFromStock(Pair));
    QVERIFY(widgets.takeFromStock(Empty));
    QVERIFY(widgets.takeFromStock(Vodka));
    QVERIFY(widgets.takeFromStock(Beer));
    // Six takes give three lines: FB-PAIR stops at its stock of 2, FB-EMPTY adds nothing, and
    // Vodka and Beer add a line each.
    QCOMPARE(widgets.positions->model()->rowCount(), 3);
    widgets.setPrice(0, QStringLiteral("7,5"));
    QCOMPARE(widgets.positions->model()->index(0, 5).data().toString(), QStringLiteral("7.50"));
    // A line deleted: those after it are numbered anew.
    widgets.positions->setCurrentIndex(widgets.positions->model()->index(1, 0));
    // The action works on the current row, so the index is set first. The lines were Pair 1, Vodka
    // 2, Beer 3; with Vodka gone, Beer becomes 2, and Vodka taken again goes to the end as 3.
    widgets.deleteLine->trigger();
    QVERIFY(widgets.takeFromStock(Vodka));

    m_rig->dialogs().setDialogHandler(pickFirst(QStringLiteral("7701")));
    widgets.findConsignee->click();
    QCOMPARE(widgets.consignee->text(), QStringLiteral("Винторг (020000000001)"));

    widgets.number->setText(QStringLiteral("15"));
    widgets.date->setDate(QDate(2026, 2, 3));
    widgets.shipDate->setDate(QDate(2026, 2, 4));
    widgets.base->setText(QStringLiteral("Договор 7"));
    // Characters with a meaning in XML. The form has to hand them over as typed;
    // sentWaybillReachesTheUtmOnce() follows the same text into the posted document.
    widgets.comment->setText(QStringLiteral("A&B <c>"));
    widgets.send->click();

    QCOMPARE(sent.count(), 1);
    const WaybillItem item = sent.first().at(0).value<WaybillItem>();
    QCOMPARE(item.localId, draft.localId);
    QCOMPARE(item.type, int(WaybillItem::Outgoing));
    QCOMPARE(item.number, QStringLiteral("15"));
    // The identity is the number, an underscore and the date as day, month and year: 15 and 3
    // February 2026 give 15_03_02_2026.
    QCOMPARE(item.identity, QStringLiteral("15_03_02_2026"));
    QCOMPARE(item.date, QDateTime(QDate(2026, 2, 3), QTime(0, 0)));
    QCOMPARE(item.shipDate, QDateTime(QDate(2026, 2, 4), QTime(0, 0)));
    QCOMPARE(item.consignee.id, int(GuiSeed::Supplier));
    QCOMPARE(item.shipper.id, int(GuiSeed::Shop));
    QCOMPARE(item.base, QStringLiteral("Договор 7"));
    QCOMPARE(item.comment, QStringLiteral("A&B <c>"));
    // The price typed as 7,5 travels as 750, in hundredths. Lines whose price was never set carry
    // 0, and the order and numbers are those left by the deletion above.
    QCOMPARE(linesOf(item),
             (QStringList{"1: FA-PAIR/FB-PAIR x 2 at 750", "2: FA-STORE-3/FB-STORE-3 x 1 at 0",
                          "3: FA-STORE-1/FB-STORE-1 x 1 at 0"}));
    QCOMPARE(item.positions.first().product.id, int(GuiSeed::PackedWine));
    // Nothing was stored by the form: the receiver here did nothing.
    QVERIFY(!form.isReadOnly());
}

void TestCreateWaybillForm::cellEditorsStartFromTheShownValue()
{
    const WaybillItem draft = newDraft();
    auto *form = new CreateWaybillForm(&draft);
    Form widgets(*form);
    QSignalSpy saved(form, &CreateWaybillForm::needSaveWaybill);
    QVERIFY(widgets.takeFromStock(Pair));
    QVERIFY(widgets.takeFromStock(Pair));
    QVERIFY(widgets.takeFromStock(Beer));
    widgets.setPrice(0, QStringLiteral("12.50"));
    widgets.setPrice(1, QStringLiteral("50"));
    QAbstractItemModel *lines = widgets.positions->model();

    // Opened and left untouched, each cell keeps its value; the editor
    // opens on the number without the unit.
    const QStringList opened{"12.50", "2", "50.00", "0.001"};
    QStringList shown;
    for (int row = 0; row < 2; ++row) {
        // Column 5 is the price and 6 the quantity. Each visit yields two things to check: the
        // text the editor opened with, gathered in shown, and the cell's own text, which must be
        // the same before and after.
        for (const int column : {5, 6}) {
            const QModelIndex cell = lines->index(row, column);
            const QString before = cell.data().toString();
            shown << CellEditing::enter(widgets.positions, cell);
            QCOMPARE(cell.data().toString(), before);
        }
    }
    QCOMPARE(shown, opened);

    delete form;
    // The values behind the cells are checked too, since a slip could hide behind unchanged text:
    // 12.50 must still be 1250 and 50.00 still 5000, with quantities 2 and 1.
    QCOMPARE(
        linesOf(saved.first().at(0).value<WaybillItem>()),
        (QStringList{"1: FA-PAIR/FB-PAIR x 2 at 1250", "2: FA-STORE-3/FB-STORE-3 x 1 at 5000"}));
}

void TestCreateWaybillForm::checksBeforeSending_data()
{
    // Each row breaks one condition and meets the others, so the warning can be traced to a single
    // check. The text "none" is a marker for the test and never reaches the waybill.
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("withLine");
    QTest::addColumn<QString>("consigneeFsrarId");
    QTest::addColumn<QString>("warning");

    QTest::newRow("no number") << "" << true << "020000000001"
                               << "Введите номер накладной";
    QTest::newRow("no lines") << "5" << false << "020000000001"
                              << "Создайте позиции в накладной";
    QTest::newRow("no consignee") << "5" << true << "none"
                                  << "Выберите получателя";
    // Here the consignee has an id and a name but no FSRAR ID, and the warning is the same as with
    // no consignee at all: being chosen is not enough.
    QTest::newRow("consignee without FSRAR ID") << "5" << true << ""
                                                << "Выберите получателя";
    // Two blanks do not count as a missing number. They get the warning about blanks at either
    // end, not the one asking for a number.
    QTest::newRow("blanks for a number")
        << "  " << true << "020000000001"
        << "Номер накладной не должен начинаться или заканчиваться пробелом";
}

void TestCreateWaybillForm::checksBeforeSending()
{
    QFETCH(QString, number);
    QFETCH(bool, withLine);
    QFETCH(QString, consigneeFsrarId);
    QFETCH(QString, warning);

    WaybillItem waybill = newDraft();
    // An organisation without an FSRAR ID, as one stored from a name only.
    if (consigneeFsrarId != QStringLiteral("none")) {
        waybill.consignee.id = GuiSeed::Supplier;
        waybill.consignee.shortName = QStringLiteral("Винторг");
        waybill.consignee.clientRegId = consigneeFsrarId;
    }
    CreateWaybillForm form(&waybill);
    Form widgets(form);
    QSignalSpy sent(&form, &CreateWaybillForm::needSendWaybill);
    widgets.number->setText(number);
    if (withLine)
        QVERIFY(widgets.takeFromStock(Vodka));

    // The warning box opens inside click(), so its answer has to be queued beforehand.
    if (!warning.isEmpty())
        m_rig->dialogs().queueAnswer(DialogSeam::Ok);
    widgets.send->click();

    QCOMPARE(sent.count(), warning.isEmpty() ? 1 : 0);
    // Exactly one box, and no signal with it: the form neither goes on to another warning nor
    // sends after the user has pressed OK.
    QCOMPARE(m_rig->dialogs().count(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty()) {
        const AutoAnswerDialogs::Request box = m_rig->dialogs().last();
        QCOMPARE(box.title, QStringLiteral("Создание накладной"));
        QCOMPARE(box.text, warning);
    }
}

void TestCreateWaybillForm::chooserLeavesTheConsigneeUnlessPicked_data()
{
    QTest::addColumn<QString>("button");

    // Cancelling closes the chooser at once, so stayedOpen is expected to be false for this row
    // and true for the other.
    QTest::newRow("Отмена") << "pbCancel";
    // "Выбрать" without a row: the chooser stays; then the user cancels.
    QTest::newRow("Выбрать without a row") << "pbOk";
}

void TestCreateWaybillForm::chooserLeavesTheConsigneeUnlessPicked()
{
    QFETCH(QString, button);

    const WaybillItem waybill = DbWaybillsController().loadWaybill(GuiSeed::DraftOutgoing);
    auto *form = new CreateWaybillForm(&waybill);
    Form widgets(*form);
    QSignalSpy saved(form, &CreateWaybillForm::needSaveWaybill);
    bool stayedOpen = false;
    // The handler captures local variables by reference. That holds because the chooser opens and
    // is answered within the click on findConsignee, while this method is still running.
    m_rig->dialogs().setDialogHandler([&](QObject *object) {
        auto *dialog = qobject_cast<FindPersonDialog *>(object);
        if (!dialog)
            return int(QDialog::Rejected);
        // isVisible() tells whether the chooser has stayed open only if it was shown first.
        dialog->show();
        dialog->findChild<QPushButton *>(button)->click();
        stayedOpen = dialog->isVisible();
        // Without this second click the chooser would be left open in the "Выбрать" case, and
        // result() would be read before the user had finished with it.
        if (stayedOpen)
            dialog->findChild<QPushButton *>(QStringLiteral("pbCancel"))->click();
        return dialog->result();
    });
    widgets.findConsignee->click();

    QCOMPARE(stayedOpen, button == QStringLiteral("pbOk"));
    QCOMPARE(widgets.consignee->text(), QStringLiteral("Ладога (020000000006)"));
    delete form;
    // The id is compared as well as the text, so a consignee swapped behind an unchanged label
    // would be noticed.
    QCOMPARE(saved.first().at(0).value<WaybillItem>().consignee.id, int(GuiSeed::SecondSupplier));
}

void TestCreateWaybillForm::supplierChosenAndCleared()
{
    const WaybillItem waybill = DbWaybillsController().loadWaybill(GuiSeed::DraftOutgoing);
    auto *form = new CreateWaybillForm(&waybill);
    Form widgets(*form);
    QSignalSpy saved(form, &CreateWaybillForm::needSaveWaybill);

    m_rig->dialogs().setDialogHandler(pickFirst(QStringLiteral("Омск")));
    widgets.findSupplier->click();
    QCOMPARE(widgets.supplier->text(), QStringLiteral("Омсквинпром (010000000003)"));
    widgets.delSupplier->click();
    QCOMPARE(widgets.supplier->text(), QString());

    delete form;
    const WaybillItem closed = saved.first().at(0).value<WaybillItem>();
    // The whole person is compared with a default one: clearing the field must empty the supplier
    // in the item, not just its text. The consignee next to it must stay as it was.
    QCOMPARE(closed.supplier, PersonItem());
    QCOMPARE(closed.consignee.id, int(GuiSeed::SecondSupplier));
}

void TestCreateWaybillForm::linesOutOfStockAreKeptUntilDeleted_data()
{
    QTest::addColumn<bool>("sent");
    QTest::newRow("reopened") << false;
    // The window then shows the waybill as stored: the line is still
    // marked.
    QTest::newRow("reopened and sent") << true;
}

void TestCreateWaybillForm::linesOutOfStockAreKeptUntilDeleted()
{
    QFETCH(bool, sent);
    // A draft of two lines; the batch of the second then leaves the stock.
    WaybillItem draft = newDraft();
    auto *composing = new CreateWaybillForm(&draft);
    actAsController(*composing);
    QVERIFY(Form(*composing).takeFromStock(Vodka));
    QVERIFY(Form(*composing).takeFromStock(Pair));
    QVERIFY(Form(*composing).takeFromStock(Pair));
    // Closing is what stores the two lines, through the controller. The batch can be removed from
    // the stock only after that, or the form could not have taken it.
    delete composing;
    QVERIFY(DbSql::exec("delete from store where form_b_reg_id = 'FB-PAIR'"));
    // The ids of the rows are remembered, not their contents, so that later queries can tell
    // whether the same rows are still there.
    const QStringList storedLines = DbSql::rows(
        QStringLiteral("select id from doc_positions where id_doc = %1 order by identity")
            .arg(draft.localId));
    QCOMPARE(storedLines.size(), 2);

    draft = DbWaybillsController().loadWaybill(draft.localId);
    auto *reopened = new CreateWaybillForm(&draft);
    actAsController(*reopened);
    Form widgets(*reopened);
    QAbstractItemModel *lines = widgets.positions->model();
    QCOMPARE(lines->rowCount(), 2);
    // Column 4 is form B and column 6 the quantity. The batch is no longer in the store table, so
    // these values can come only from the waybill's own line.
    QCOMPARE(lines->index(1, 4).data().toString(), Pair);
    QCOMPARE(lines->index(1, 6).data().toString(), QStringLiteral("2"));
    QCOMPARE(lines->index(1, 6).data(Qt::ToolTipRole).toString(), QStringLiteral("Нет на складе"));
    // A line whose batch is in stock has no tooltip at all, so the model gives an invalid variant
    // rather than an empty text.
    QVERIFY(!lines->index(0, 6).data(Qt::ToolTipRole).isValid());
    if (sent) {
        m_rig->dialogs().setDialogHandler(pickFirst(QStringLiteral("7701")));
        widgets.findConsignee->click();
        widgets.number->setText(QStringLiteral("17"));
        widgets.send->click();
        // A missing batch is marked but does not hold up the sending.
        QCOMPARE(waybillPosts(m_rig->utm()).size(), 1);
        QVERIFY(reopened->isReadOnly());
        QCOMPARE(lines->rowCount(), 2);
        QCOMPARE(lines->index(1, 4).data().toString(), Pair);
        QCOMPARE(lines->index(1, 6).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Нет на складе"));
        QVERIFY(!lines->index(0, 6).data(Qt::ToolTipRole).isValid());
        // This row ends here, since the form is now read-only; the deletion further down is tried
        // on a draft that is still open to changes.
        delete reopened;
        return;
    }
    // Closing stores the waybill once more. Both rows must survive it, with the ids they had,
    // although one of them has nothing behind it in the stock.
    delete reopened;
    QCOMPARE(DbSql::rows(QStringLiteral("select id from doc_positions where id_doc = %1 order by "
                                        "identity")
                             .arg(draft.localId)),
             storedLines);

    // Deleted by the user, it goes.
    draft = DbWaybillsController().loadWaybill(draft.localId);
    reopened = new CreateWaybillForm(&draft);
    actAsController(*reopened);
    Form again(*reopened);
    again.positions->setCurrentIndex(again.positions->model()->index(1, 0));
    again.deleteLine->trigger();
    delete reopened;
    // Closing carries the deletion into the database. storedLines was read in the order of the
    // line numbers, so its first entry is the Vodka line, the one that stays.
    QCOMPARE(
        DbSql::rows(
            QStringLiteral("select id from doc_positions where id_doc = %1").arg(draft.localId)),
        storedLines.mid(0, 1));
}

// What the EGAIS schema refuses is told before the waybill goes, the form
// left as it was; what goes is valid, control characters dropped from the
// free text. The waybill's identity is its number and date, 50 characters
// at most: the number keeps 39 of them.
void TestCreateWaybillForm::textsTheSchemaRefusesAreTold_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("posted"); // the element's text as posted
    QTest::addColumn<QString>("told"); // empty: sent

    // The sum behind the limit: 39 characters, one underscore and the 10 of 03_02_2026 make
    // exactly 50. One more digit, as in the next row, would make 51.
    const QString number39 = QString(39, QLatin1Char('7'));
    // The letter takes two bytes in UTF-8, so 200 of them are 400 bytes. A limit counted in bytes
    // instead of characters would refuse the row "note of 200".
    const QString text200(200, QChar(0x0416));
    QTest::newRow("number of 39") << "number" << number39 << number39 << "";
    QTest::newRow("number of 40") << "number" << number39 + "7"
                                  << ""
                                  << "Номер накладной длиннее 39 символов";
    QTest::newRow("number ending in a blank")
        << "number"
        << "15 "
        << ""
        << "Номер накладной не должен начинаться или заканчиваться пробелом";
    // The literal is split because a hex escape takes in each hex digit that follows: "\x025"
    // would be one character, not a control character and a 5.
    QTest::newRow("number with a control character")
        << "number" << QStringLiteral("1\x02") + "5"
        << ""
        << "Номер накладной содержит перевод строки или управляющий символ";
    QTest::newRow("note of 200") << "note" << text200 << text200 << "";
    QTest::newRow("note of 201") << "note" << text200 + "."
                                 << ""
                                 << "Примечание длиннее 200 символов";
    QTest::newRow("base of 201") << "base" << text200 + "."
                                 << ""
                                 << "Основание длиннее 200 символов";
    // Unlike the number, a note with control characters is not refused: 0x01 and 0x1f are dropped,
    // and the blanks beside them stay. The escapes end at those blanks, so they need no splitting.
    QTest::newRow("note with control characters")
        << "note" << QStringLiteral("бой\x01 и\x1f скол") << QStringLiteral("бой и скол") << "";
}

void TestCreateWaybillForm::textsTheSchemaRefusesAreTold()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, posted);
    QFETCH(QString, told);

    // The consignee's xml_version decides the format in which the waybill is posted. It is set
    // before the chooser runs, as that is where the form gets the consignee.
    QVERIFY(DbSql::exec(QStringLiteral("update persons set xml_version = 3 where id = %1")
                            .arg(int(GuiSeed::Supplier))));
    const WaybillItem draft = newDraft();
    auto *form = new CreateWaybillForm(&draft);
    actAsController(*form);
    Form widgets(*form);
    QVERIFY(widgets.takeFromStock(Pair));
    m_rig->dialogs().setDialogHandler(pickFirst(QStringLiteral("7701")));
    widgets.findConsignee->click();
    // The chooser has been dealt with. Its handler is removed and the record of dialogs emptied,
    // so that the count of 1 further down stands for the warning alone.
    m_rig->dialogs().setDialogHandler(nullptr);
    m_rig->dialogs().clear();
    // Fields other than the one under test get values the schema takes, so a warning or a
    // complaint can come only from the text of the row.
    widgets.number->setText(field == QLatin1String("number") ? text : QStringLiteral("15"));
    widgets.date->setDate(QDate(2026, 2, 3));
    if (field == QLatin1String("note"))
        widgets.comment->setText(text);
    if (field == QLatin1String("base"))
        widgets.base->setText(text);
    if (!told.isEmpty())
        m_rig->dialogs().queueAnswer(DialogSeam::Ok);

    widgets.send->click();

    const QList<FakeUtm::Request> posts = waybillPosts(m_rig->utm());
    if (!told.isEmpty()) {
        // Nothing was posted, one warning was shown, and the form can still be edited, so the user
        // is able to correct the text and send again.
        QCOMPARE(posts.size(), 0);
        QCOMPARE(m_rig->dialogs().count(), 1);
        const AutoAnswerDialogs::Request box = m_rig->dialogs().last();
        QCOMPARE(box.icon, DialogSeam::Warning);
        QCOMPARE(box.title, QStringLiteral("Создание накладной"));
        QCOMPARE(box.text, told);
        QVERIFY(!form->isReadOnly());
        delete form;
        return;
    }
    QCOMPARE(posts.size(), 1);
    const QByteArray document = postedDocument(posts.first());
    // The validator's answer is a text that is empty for a valid document; it is passed to
    // QVERIFY2 so that a failure tells what the schema objected to.
    const QString complaints
        = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    // The row's field is mapped to the element that carries it. A field name other than "number"
    // or "note" falls through to Base, so a new kind of row needs its own case here.
    const QString element = field == QLatin1String("number") ? QStringLiteral("NUMBER")
        : field == QLatin1String("note")                     ? QStringLiteral("Note")
                                                             : QStringLiteral("Base");
    QCOMPARE(elementText(document, element), posted);
    QVERIFY(form->isReadOnly());
    delete form;
}

void TestCreateWaybillForm::sentWaybillReachesTheUtmOnce_data()
{
    QTest::addColumn<int>("consigneeVersion");
    QTest::addColumn<QString>("target");

    QTest::newRow("consignee on version 3") << 3 << "/opt/in/WayBill_v3";
    QTest::newRow("consignee on version 2") << 2 << "/opt/in/WayBill_v2";
}

void TestCreateWaybillForm::sentWaybillReachesTheUtmOnce()
{
    QFETCH(int, consigneeVersion);
    QFETCH(QString, target);

    // The same waybill is sent twice over the two rows; only this version differs, and with it the
    // expected target.
    QVERIFY(DbSql::exec(QStringLiteral("update persons set xml_version = %1 where id = %2")
                            .arg(consigneeVersion)
                            .arg(int(GuiSeed::Supplier))));
    const WaybillItem draft = newDraft();
    auto *form = new CreateWaybillForm(&draft);
    actAsController(*form);
    QSignalSpy saved(form, &CreateWaybillForm::needSaveWaybill);
    Form widgets(*form);
    QVERIFY(widgets.takeFromStock(Pair));
    QVERIFY(widgets.takeFromStock(Beer));
    widgets.setPrice(0, QStringLiteral("350,5"));
    m_rig->dialogs().setDialogHandler(pickFirst(QStringLiteral("7701")));
    widgets.findConsignee->click();
    widgets.number->setText(QStringLiteral("15"));
    widgets.date->setDate(QDate(2026, 2, 3));
    widgets.comment->setText(QStringLiteral("A&B <c>"));

    widgets.send->click();

    const QList<FakeUtm::Request> posts = waybillPosts(m_rig->utm());
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts.first().target, target);
    const QByteArray document = postedDocument(posts.first());
    const QString complaints
        = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    // The reader resolves entities, so getting the typed text back shows that the special
    // characters were escaped once on the way out, neither left raw nor escaped twice.
    QCOMPARE(elementText(document, QStringLiteral("Note")), QStringLiteral("A&B <c>"));
    QCOMPARE(elementText(document, QStringLiteral("NUMBER")), QStringLiteral("15"));

    // Parts joined into one string: document type 3, the identity, consignee id 1 and the comment.
    // The comment is stored as typed, without XML escapes.
    QCOMPARE(DbSql::value(QStringLiteral("select id_doc_type || ' ' || identity || ' ' || "
                                         "id_consignee || ' ' || comment from docs where id = %1")
                              .arg(draft.localId)),
             QStringLiteral("3 15_03_02_2026 1 A&B <c>"));
    // The price 350,5 is stored as 35050 hundredths; the beer line, left without a price, is
    // stored with 0.
    QCOMPARE(DbSql::rows(QStringLiteral("select identity || ' ' || form_a_reg_id || ' ' || "
                                        "curr_form_b_reg_id || ' ' || price || ' ' || qty from "
                                        "doc_positions where id_doc = %1 order by identity")
                             .arg(draft.localId)),
             (QStringList{"1 FA-PAIR FB-PAIR 35050 1", "2 FA-STORE-3 FB-STORE-3 0 1"}));
    // Two numbers in one string: srv_state, then utm_state. The second is 1 after a successful
    // post and 3 after the failed one in failedSendCanBeRepeated().
    const QString stateQuery
        = QStringLiteral("select srv_state || ' ' || utm_state from docs where id = %1")
              .arg(draft.localId);
    QCOMPARE(DbSql::value(stateQuery), QStringLiteral("99 1"));
    // Read before the form is closed, to be compared afterwards: closing must leave these very
    // rows in place.
    const QStringList lineIds = DbSql::rows(
        QStringLiteral("select id from doc_positions where id_doc = %1").arg(draft.localId));
    QVERIFY(form->isReadOnly());
    QVERIFY(!widgets.send->isEnabled());

    // Closing hands nothing over: the stored state and lines stay.
    delete form;
    // A sent form stays silent on closing. If it emitted the signal, the connected controller
    // would save the item over what the sending has stored.
    QCOMPARE(saved.count(), 0);
    QCOMPARE(DbSql::value(stateQuery), QStringLiteral("99 1"));
    QCOMPARE(
        DbSql::rows(
            QStringLiteral("select id from doc_positions where id_doc = %1").arg(draft.localId)),
        lineIds);
    QCOMPARE(waybillPosts(m_rig->utm()).size(), 1);
}

void TestCreateWaybillForm::failedSendCanBeRepeated()
{
    // The fault below is tied to the version 3 target, so the consignee has to be on that version
    // for the post to meet it.
    QVERIFY(DbSql::exec(QStringLiteral("update persons set xml_version = 3 where id = %1")
                            .arg(int(GuiSeed::Supplier))));
    // The UTM answers one post with HTTP 500; the last argument limits the fault to a single use,
    // so the second attempt goes through.
    m_rig->utm().addFault(
        FakeUtm::Fault::httpError(500, "fault", QStringLiteral("/opt/in/WayBill_v3"), 1));
    const WaybillItem draft = newDraft();
    auto *form = new CreateWaybillForm(&draft);
    actAsController(*form);
    QSignalSpy saved(form, &CreateWaybillForm::needSaveWaybill);
    Form widgets(*form);
    QVERIFY(widgets.takeFromStock(Pair));
    m_rig->dialogs().setDialogHandler(pickFirst(QStringLiteral("7701")));
    widgets.findConsignee->click();
    widgets.number->setText(QStringLiteral("16"));

    widgets.send->click();
    QCOMPARE(waybillPosts(m_rig->utm()).size(), 1);
    const QString stateQuery
        = QStringLiteral("select srv_state || ' ' || utm_state from docs where id = %1")
              .arg(draft.localId);
    // The failed post leaves utm_state 3, while srv_state is already 99. The form stays open to
    // changes, which is what makes the second attempt possible.
    QCOMPARE(DbSql::value(stateQuery), QStringLiteral("99 3"));
    QVERIFY(!form->isReadOnly());
    const QStringList lineIds = DbSql::rows(
        QStringLiteral("select id from doc_positions where id_doc = %1").arg(draft.localId));
    QCOMPARE(lineIds.size(), 1);

    // Sent again with one more bottle: the stored line is updated, not
    // replaced, and the state written by the send is kept.
    QVERIFY(widgets.takeFromStock(Pair));
    widgets.send->click();
    const QList<FakeUtm::Request> posts = waybillPosts(m_rig->utm());
    QCOMPARE(posts.size(), 2);
    // The batch was taken once before the first attempt and once after it, so the single line now
    // stands at 2. With one line in the document, the first Quantity found is the right one.
    QCOMPARE(elementText(postedDocument(posts.last()), QStringLiteral("Quantity")),
             QStringLiteral("2"));
    QCOMPARE(DbSql::value(stateQuery), QStringLiteral("99 1"));
    QCOMPARE(
        DbSql::rows(
            QStringLiteral("select id from doc_positions where id_doc = %1").arg(draft.localId)),
        lineIds);
    QVERIFY(form->isReadOnly());
    delete form;
    // The second attempt succeeded, so closing emits nothing, just as after a send that worked the
    // first time.
    QCOMPARE(saved.count(), 0);
}

void TestCreateWaybillForm::returnGoesBackToTheShipper_data()
{
    QTest::addColumn<bool>("secondOfItsCode");
    QTest::newRow("products of codes of their own") << false;
    // The directory holds a second product of the vodka's code; the
    // received line stands against it, the stock (as the UTM's rests are
    // written) against the first.
    QTest::newRow("a line against the second product of its code") << true;
}

void TestCreateWaybillForm::returnGoesBackToTheShipper()
{
    QFETCH(bool, secondOfItsCode);
    // Two batches of the received waybill are still in stock, one of them
    // no longer whole.
    QVERIFY(
        DbSql::exec("insert into store (id, id_product, form_a_reg_id, form_b_reg_id, qty, "
                    "srv_state, store_kind) values (7, 1, 'FA-STOCK-1101', 'FB-1101', 5, 0, 0)"));
    QVERIFY(
        DbSql::exec("insert into store (id, id_product, form_a_reg_id, form_b_reg_id, qty, "
                    "srv_state, store_kind) values (8, 2, 'FA-STOCK-1103', 'FB-1103', 10, 0, 0)"));
    // The seed's marks are not of a form EGAIS takes.
    QVERIFY(DbSql::exec("delete from doc_fmarks where id_doc_position = 1101"));
    // Product 60 copies product 1, alcohol code included, and the received line is moved to it,
    // while the batch in store stays with product 1. The two then agree in code but differ in
    // product id.
    if (secondOfItsCode) {
        QVERIFY(DbSql::exec("insert into products (id, name, capacity, alc_code, "
                            "product_v_code, id_producer) select 60, name || ' (2)', capacity, "
                            "alc_code, product_v_code, id_producer from products where id = 1"));
        QVERIFY(DbSql::exec("update doc_positions set id_product = 60 where id = 1101"));
    }
    DbWaybillsController waybills;
    // Passing the received waybill to createWaybill() makes a return from it, with the lines
    // filled in and the former shipper as consignee.
    const WaybillItem received = waybills.loadWaybill(GuiSeed::NewWithLines);
    const int createdId = waybills.createWaybill(&received);
    QVERIFY(createdId > 0);
    // The return's own line is moved to product 60 as well. This has to come before the item is
    // loaded, or the form would be given the old product.
    if (secondOfItsCode)
        QVERIFY(DbSql::exec(QStringLiteral("update doc_positions set id_product = 60 where "
                                           "id_doc = %1 and id_product = 1")
                                .arg(createdId)));
    const WaybillItem created = waybills.loadWaybill(createdId);

    auto *form = new CreateWaybillForm(&created);
    actAsController(*form);
    QSignalSpy saved(form, &CreateWaybillForm::needSaveWaybill);
    Form widgets(*form);
    // Both batches stand in the stock.
    const QAbstractItemModel *lines = widgets.positions->model();
    QCOMPARE(lines->rowCount(), 2);
    // No tooltip means that the form found the batch in stock. In the second data row this can
    // succeed only if the match does not insist on equal product ids. The batch is printed on
    // failure to tell which line was missed.
    for (int row = 0; row < lines->rowCount(); ++row)
        QVERIFY2(!lines->index(row, 6).data(Qt::ToolTipRole).isValid(),
                 qPrintable(lines->index(row, 4).data().toString()));
    QCOMPARE(widgets.type->currentText(), QStringLiteral("Возврат"));
    QCOMPARE(widgets.consignee->text(), QStringLiteral("Винторг (020000000001)"));
    widgets.number->setText(QStringLiteral("В-1"));
    widgets.send->click();

    const QList<FakeUtm::Request> posts = waybillPosts(m_rig->utm());
    QCOMPARE(posts.size(), 1);
    const QByteArray document = postedDocument(posts.first());
    const QString complaints
        = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    QCOMPARE(elementText(document, QStringLiteral("Type")), QStringLiteral("WBReturnFromMe"));
    // The first line goes for the 5 still in stock; the second goes for 6 although the stock holds
    // 10, so a return does not simply take whatever is there.
    QCOMPARE(DbSql::rows(QStringLiteral("select identity || ' ' || form_a_reg_id || ' ' || "
                                        "curr_form_b_reg_id || ' ' || qty from doc_positions "
                                        "where id_doc = %1 order by identity")
                             .arg(created.localId)),
             (QStringList{"1 FA-STOCK-1101 FB-1101 5", "2 FA-STOCK-1103 FB-1103 6"}));
    // A return is stored as document type 2, where the outgoing waybill in
    // sentWaybillReachesTheUtmOnce() has 3.
    QCOMPARE(DbSql::value(
                 QStringLiteral("select id_doc_type from docs where id = %1").arg(created.localId)),
             QStringLiteral("2"));
    QVERIFY(form->isReadOnly());
    delete form;
    QCOMPARE(saved.count(), 0);
}

// The macro supplies main() with the application object that widgets need. The moc output is
// included below because the class with Q_OBJECT is defined in this source file, and that output
// has to come after the definition.
QTEST_MAIN(TestCreateWaybillForm)
#include "tst_createwaybillform.moc"
