/*
 * Lets the user compose a shipment or a return from warehouse batches and checks it before it goes
 * out. Header data sits in the widgets and m_waybill, the lines in the positions model;
 * updateWaybill gathers both into m_waybill, while fillForm and showStoredLines go the other way.
 * readyToSend checks the plain fields first, then the products and marks of the lines, and a
 * warning from any of these stops the send. Saving and sending are left to the receivers of two
 * signals, after which takeStored reads back what the database holds.
 */
#include "forms/createwaybillform.h"
#include "ui_createwaybillform.h"

#include "common/dialogseam.h"
#include "db/dbpersonscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/sentdocuments.h"
#include "forms/columnwidths.h"
#include "forms/createwaybillpositionstablemodel.h"
#include "forms/findpersondialog.h"
#include "forms/listquery.h"
#include "forms/quantityeditdelegate.h"
#include "forms/shownproducts.h"
#include "forms/storetablemodel.h"
#include "records/storeitem.h"
#include "requests/documentbounds.h"
#include "settings/settings.h"

#include <QDebug>
#include <QSortFilterProxyModel>

#include <iterator>

namespace {

const QString FormTitle = QStringLiteral("Создание накладной");

QString personText(const PersonItem &person)
{
    return QStringLiteral("%1 (%2)").arg(person.shortName, person.clientRegId);
}

} // namespace

// Starts with today's dates and the own organisation as shipper. A given waybill then replaces the
// whole of m_waybill, the shipper included, and is copied, so the pointer is not needed
// afterwards.
CreateWaybillForm::CreateWaybillForm(const WaybillItem *waybill, QWidget *parent)
    : DocumentEditor(parent)
    , form(new Ui::CreateWaybillForm)
{
    form->setupUi(this);
    form->tbDelPosition->setDefaultAction(form->aDeleteLine);
    connect(form->tbFindConsignee, &QToolButton::clicked, this, &CreateWaybillForm::findConsignee);
    connect(form->tbFindSupplier, &QToolButton::clicked, this, &CreateWaybillForm::findSupplier);
    connect(form->tbDelSupplier, &QToolButton::clicked, this, &CreateWaybillForm::delSupplier);
    connect(form->leSearch, &QLineEdit::textChanged, this, &CreateWaybillForm::storeFilterChanged);
    connect(form->tvStore, &QTableView::doubleClicked, this,
            qOverload<>(&CreateWaybillForm::addLine));
    connect(form->aDeleteLine, &QAction::triggered, this, &CreateWaybillForm::delLine);
    connect(form->pbSend, &QPushButton::clicked, this, &CreateWaybillForm::send);

    form->deDate->setDate(QDate::currentDate());
    form->deShipDate->setDate(QDate::currentDate());

    const Settings settings;
    DbPersonsController persons;
    m_waybill.shipper = persons.loadPerson(persons.findByClientRegId(Settings::fsrarId()));

    // Has to run before a waybill is shown, because showStoredLines writes into the positions
    // model created here.
    initTables();

    if (waybill) {
        m_waybill = *waybill;
        fillForm();
        showStoredLines(waybill->positions);
        lockWhenSent(m_waybill.utmState);
        // Asked after lockWhenSent has seen the UTM state, so a return that is already read-only
        // brings no warning about its marks.
        if (m_waybill.type == WaybillItem::Return && !isReadOnly())
            tellMarksNotKnown();
    }
}

CreateWaybillForm::~CreateWaybillForm()
{
    // Must come before the form is deleted, as a save goes through updateWaybill, which reads the
    // widgets. It also has to be called from this class: in the base destructor the requestSave
    // override could no longer be reached.
    keepEdits();
    delete form;
}

void CreateWaybillForm::initTables()
{
    m_storeModel = new StoreTableModel(this);
    // The search filters this proxy only, so the stock model keeps all its rows while the user
    // types.
    m_storeProxy = ListQuery::searchProxy(m_storeModel, this);
    form->tvStore->setModel(m_storeProxy);
    form->tvStore->setSelectionBehavior(QAbstractItemView::SelectRows);
    form->tvStore->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    form->tvStore->verticalHeader()->hide();
    ColumnWidths(form->tvStore).setFrom(0, StoreTableModel::columnWidths());
    // Only the warehouse: shop-floor rests carry no form B to ship with.
    m_storeModel->reload(StoreItem::Stock);

    m_positionsModel = new CreateWaybillPositionsTableModel(this);
    showLines(form->tvPositions, m_positionsModel);
    form->tvPositions->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    form->tvPositions->verticalHeader()->hide();
    m_quantityDelegate = new QuantityEditDelegate(this);
    // The view does not own a column delegate; its parent, this form, deletes it.
    form->tvPositions->setItemDelegateForColumn(CreateWaybillPositionsTableModel::Quantity,
                                                m_quantityDelegate);
}

// Rebuilds the positions model from stored lines, looking up each batch by form B and product
// code. Each line is taken by value because its form A may be changed on the way.
void CreateWaybillForm::showStoredLines(const QList<WaybillPositionItem> &lines)
{
    m_positionsModel->setPositions({});
    DbStoreController store;
    for (WaybillPositionItem line : lines) {
        DbStoreController::Batch batch;
        // A batch that is found but has quantity 0 counts as gone, just like one that is not
        // found: the line is kept with a limit of 0 and the flag false. A batch with 5 left gives
        // a limit of 5.
        const bool inStock = store.findBatch(line.currFormBRegId, line.product.egaisCode, batch)
            && batch.quantity > 0;
        const quint32 stockQuantity = inStock ? batch.quantity : 0;
        // Form A follows the stock when the batch is there; otherwise the line keeps the one it
        // was stored with.
        if (inStock)
            line.currFormARegId = batch.formARegId;
        else
            qWarning().noquote() << QStringLiteral("Партия %1 строки %2 накладной %3 не на складе")
                                        .arg(line.currFormBRegId, line.identity)
                                        .arg(m_waybill.localId);
        m_positionsModel->keepPosition(line, stockQuantity, inStock);
    }
}

QString CreateWaybillForm::lineName(int row, const WaybillPositionItem &line)
{
    // Rows count from 0 and the user sees them from 1. Name and form B are filled in one pass, so
    // a "%3" inside a product name stays as it is.
    return QStringLiteral("Строка %1 (\"%2\", справка Б %3)")
        .arg(row + 1)
        .arg(line.product.name, line.currFormBRegId);
}

// Only informs and changes no line. Lines are sorted into those that will go without marks and
// those whose marks could not be read, and both groups end up in one warning.
void CreateWaybillForm::tellMarksNotKnown()
{
    DbWaybillsController waybills;
    DbStoreController store;
    QStringList told;
    QStringList unread;
    const QList<WaybillPositionItem> lines = m_positionsModel->positions();
    for (int row = 0; row < lines.size(); ++row) {
        const WaybillPositionItem &line = lines.at(row);
        DbStoreController::Batch batch;
        if (!store.findBatch(line.currFormBRegId, line.product.egaisCode, batch))
            continue;
        const DbStoreController::HeldMarks held = store.heldMarks(batch.positionId, {});
        // Not known is not the same as unread: a line whose marks could not
        // be read keeps them, and the send reads them again.
        if (held.readFailed) {
            unread << lineName(row, line)
                    + QStringLiteral(": не удалось прочитать марки её партии на складе (ошибка "
                                     "чтения базы данных), марки строки не изменены.");
            continue;
        }
        // A line is reported only if its batch arrived with marks from this waybill's consignee;
        // for goods that came without marks there is nothing to miss.
        if (held.known || !waybills.batchArrivedMarked(m_waybill.consignee.id, line.currFormBRegId))
            continue;
        told << lineName(row, line)
                + QStringLiteral(" пойдёт без марок: марки её партии на складе неизвестны.");
    }
    if (!told.isEmpty())
        told << QStringLiteral("Чтобы вернуть товар с марками, запросите марки партии на вкладке "
                               "остатков («Запросить марки из УТМ»), дождитесь ответа и создайте "
                               "возврат снова");
    // Each piece of advice follows the lines it belongs to. The unread lines are joined to the
    // others here, so the emptiness test below covers both groups.
    if (!unread.isEmpty())
        told << unread << QStringLiteral("Марки будут проверены снова при отправке возврата");
    if (told.isEmpty())
        return;
    DialogSeam::warning(FormTitle, told.join(QLatin1Char(' ')), DialogSeam::Ok,
                        DialogSeam::NoButton, this);
}

// Finds the row of each unchecked entry by its form B id, since the entries carry no row number.
// An entry with no matching line is passed over, and if none match no warning appears.
void CreateWaybillForm::tellMarksUnchecked(
    const QList<DbWaybillsController::UncheckedLine> &unchecked)
{
    QStringList told;
    const QList<WaybillPositionItem> lines = m_positionsModel->positions();
    for (const DbWaybillsController::UncheckedLine &each : unchecked) {
        for (int row = 0; row < lines.size(); ++row) {
            if (lines.at(row).currFormBRegId != each.formBRegId)
                continue;
            told << lineName(row, lines.at(row))
                    + QStringLiteral(": не удалось проверить продажу %1 из её марок (ошибка "
                                     "чтения базы данных), марки строки не изменены.")
                          .arg(each.marks);
            // One message for an entry is enough, so the search ends at the first line with that
            // form B.
            break;
        }
    }
    if (told.isEmpty())
        return;
    told << QStringLiteral("Марки будут проверены снова при отправке возврата");
    DialogSeam::warning(FormTitle, told.join(QLatin1Char(' ')), DialogSeam::Ok,
                        DialogSeam::NoButton, this);
}

// Compares the marks each line carries with those that may be sent and corrects the model where
// they differ. The reasons are collected over all lines, so the user gets one warning instead of
// one for each line.
bool CreateWaybillForm::linesCarryHeldMarks()
{
    DbWaybillsController waybills;
    QStringList told;
    const QList<WaybillPositionItem> lines = m_positionsModel->positions();
    for (int row = 0; row < lines.size(); ++row) {
        const WaybillPositionItem &line = lines.at(row);
        const DbWaybillsController::SendableMarks sendable
            = waybills.sendableMarks(line, m_waybill.localId);
        // Nothing would be taken out of this line, so it needs neither a message nor a change.
        if (sendable.marks == sendable.carried)
            continue;
        const QString name = lineName(row, line) + QStringLiteral(": ");
        // A failed read proves nothing: the line stays as it is for the next
        // send.
        if (sendable.unchecked > 0) {
            told << name
                    + QStringLiteral("не удалось проверить продажу %1 из её марок (ошибка чтения "
                                     "базы данных), марки строки не изменены.")
                          .arg(sendable.unchecked);
            // Skips setMarks below, which would otherwise drop marks on the strength of a failed
            // read. The message already added still stops the send.
            continue;
        }
        if (!sendable.batchInStock)
            told << name + QStringLiteral("её партии нет на складе, она пойдёт без марок.");
        else if (!sendable.marksKnown)
            told << name
                    + QStringLiteral("марки её партии на складе неизвестны, она пойдёт без марок.");
        // Not exclusive with the reasons before and after it: one line can lose marks both because
        // they left the stock and because they exceed the quantity, and then gets a sentence for
        // each.
        if (sendable.notHeld > 0)
            told << name
                    + QStringLiteral("%1 из её марок уже не на складе (проданы, списаны или "
                                     "отправлены другим документом, или их нет среди марок "
                                     "партии в последнем ответе УТМ) и убраны.")
                          .arg(sendable.notHeld);
        if (sendable.pastQuantity > 0)
            told << name
                    + QStringLiteral("марок больше, чем количество: оставлены первые %1.")
                          .arg(sendable.marks.size());
        // A line without marks holds one empty text, as a new line does: so
        // the stored marks are taken out too.
        m_positionsModel->setMarks(
            row, sendable.marks.isEmpty() ? QStringList{QString()} : sendable.marks);
    }
    if (told.isEmpty())
        return true;
    told << QStringLiteral("Проверьте накладную и отправьте её снова");
    // The corrections are already in the model when this appears, so the user looks at the lines
    // as they would go next time.
    DialogSeam::warning(FormTitle, told.join(QLatin1Char(' ')), DialogSeam::Ok,
                        DialogSeam::NoButton, this);
    return false;
}

// Works on a copy of the lines. If linesTakeStored returns true the model stays as it is; if
// false, the products in the copy are written back row by row, which relies on the copy keeping
// the model's row order.
bool CreateWaybillForm::linesShowTheirProducts()
{
    QList<WaybillPositionItem> lines = m_positionsModel->positions();
    if (ShownProducts::linesTakeStored(lines, FormTitle,
                                       QStringLiteral("Проверьте строки накладной и отправьте её "
                                                      "снова"),
                                       this))
        return true;
    for (int row = 0; row < lines.size(); ++row)
        m_positionsModel->setProduct(row, lines.at(row).product);
    return false;
}

void CreateWaybillForm::fillForm()
{
    // Index 0 stands for Outgoing and index 1 for Return. updateWaybill reads the same order back,
    // so the entries of the combo box cannot be rearranged on their own.
    form->cbType->setCurrentIndex(m_waybill.type == WaybillItem::Outgoing ? 0 : 1);
    form->leNum->setText(m_waybill.number);
    // An invalid date leaves the editor as it is, which on first opening means today's date from
    // the constructor.
    if (m_waybill.date.date().isValid())
        form->deDate->setDate(m_waybill.date.date());
    if (m_waybill.shipDate.date().isValid())
        form->deShipDate->setDate(m_waybill.shipDate.date());
    form->leBase->setText(m_waybill.base);
    form->leComment->setText(m_waybill.comment);
    setConsignee(m_waybill.consignee);
    setSupplier(m_waybill.supplier);
}

// Gathers the widgets and lines into m_waybill. Consignee and supplier are not read here, because
// their setters store them at once and the fields show only a text made from them.
void CreateWaybillForm::updateWaybill()
{
    m_waybill.type
        = form->cbType->currentIndex() == 0 ? WaybillItem::Outgoing : WaybillItem::Return;
    m_waybill.number = form->leNum->text();
    m_waybill.date = form->deDate->dateTime();
    m_waybill.shipDate = form->deShipDate->dateTime();
    m_waybill.base = form->leBase->text();
    m_waybill.comment = form->leComment->text();
    m_waybill.makeIdentity();
    // EGAIS refuses a waybill whose line numbers repeat, as they would after
    // a line was deleted and another added.
    QList<WaybillPositionItem> positions = m_positionsModel->positions();
    for (int row = 0; row < positions.size(); ++row)
        positions[row].identity = QString::number(row + 1);
    m_waybill.positions = positions;
}

// Changes the record and the field together, so what is shown is what will be sent.
void CreateWaybillForm::setConsignee(const PersonItem &person)
{
    m_waybill.consignee = person;
    form->leConsignee->setText(personText(person));
}

void CreateWaybillForm::setSupplier(const PersonItem &person)
{
    m_waybill.supplier = person;
    form->leSupplier->setText(personText(person));
}

// Cancelling gives a default PersonItem, which fails the callers' test for an id above 0, so the
// organisation chosen earlier stays.
PersonItem CreateWaybillForm::choosePerson()
{
    FindPersonDialog chooser(this, false);
    if (DialogSeam::exec(&chooser) != QDialog::Accepted)
        return PersonItem();
    return DbPersonsController().loadPerson(chooser.personId());
}

void CreateWaybillForm::findConsignee()
{
    if (isReadOnly())
        return;
    const PersonItem person = choosePerson();
    if (person.id > 0)
        setConsignee(person);
}

void CreateWaybillForm::findSupplier()
{
    if (isReadOnly())
        return;
    const PersonItem person = choosePerson();
    if (person.id > 0)
        setSupplier(person);
}

void CreateWaybillForm::delSupplier()
{
    if (isReadOnly())
        return;
    m_waybill.supplier = PersonItem();
    form->leSupplier->clear();
}

void CreateWaybillForm::storeFilterChanged(const QString &text)
{
    // The text is matched literally, so characters such as "(" or "*" have no special meaning, and
    // an empty text shows all rows again.
    m_storeProxy->setFilterFixedString(text);
}

// Makes a line of quantity 1 from the current stock row, with both forms of its batch, and hands
// it on with the stock's quantity as the limit. Without a current stock row nothing is added.
void CreateWaybillForm::addLine()
{
    if (isReadOnly())
        return;
    StoreItem stock;
    if (!m_positionsModel || !StoreTableModel::positionAt(form->tvStore->currentIndex(), stock))
        return;

    WaybillPositionItem position;
    position.product = stock.product;
    position.currFormARegId = stock.formARegId;
    position.currFormBRegId = stock.formBRegId;
    // A provisional number; updateWaybill assigns the final ones.
    position.identity = QString::number(m_positionsModel->rowCount() + 1);
    position.quantity = 1;
    // A negative rest becomes a limit of 0, as a plain cast would make it a huge unsigned number.
    addLine(position, uint(qMax(0, stock.quantity)));
}

void CreateWaybillForm::addLine(const WaybillPositionItem &item, uint maxQty)
{
    if (m_positionsModel)
        m_positionsModel->addPosition(item, maxQty);
}

void CreateWaybillForm::delLine()
{
    if (isReadOnly())
        return;
    m_positionsModel->removePosition(form->tvPositions->currentIndex().row());
}

void CreateWaybillForm::positionsRefresh() { }

// Goes from cheap checks to those that read the database and reports one kind of problem at a
// time. True means that m_waybill holds the lines as checked, which requestSend relies on.
bool CreateWaybillForm::readyToSend()
{
    updateWaybill();
    QString problem;
    if (m_waybill.number.isEmpty())
        problem = QStringLiteral("Введите номер накладной");
    else if (m_waybill.positions.isEmpty())
        problem = QStringLiteral("Создайте позиции в накладной");
    else if (m_waybill.consignee.clientRegId.isEmpty())
        problem = QStringLiteral("Выберите получателя");
    else
        problem = DocumentBounds::waybillProblems(m_waybill).join(QLatin1Char('\n'));
    if (!problem.isEmpty()) {
        DialogSeam::warning(FormTitle, problem, DialogSeam::Ok, DialogSeam::NoButton, this);
        return false;
    }
    // The products come first, and if they stop the send the marks are not checked, so the user
    // does not get two warnings in a row.
    if (!linesShowTheirProducts() || !linesCarryHeldMarks())
        return false;
    // The lines as they go, their marks as checked.
    updateWaybill();
    return true;
}

void CreateWaybillForm::requestSave()
{
    // The signal carries m_waybill, which would otherwise miss what was typed since the last
    // gathering.
    updateWaybill();
    emit needSaveWaybill(m_waybill, true);
}

void CreateWaybillForm::requestSend()
{
    // Gathers nothing itself: readyToSend must have run before, as its last step fills m_waybill.
    emit needSendWaybill(m_waybill);
}

// Replaces m_waybill with the stored record and returns true only if that record has reached a
// final state. A waybill without a local id, or one that cannot be loaded back under its id,
// leaves m_waybill unchanged.
bool CreateWaybillForm::takeStored()
{
    // The controller stores and sends the waybill before needSendWaybill
    // returns.
    if (m_waybill.localId < 0)
        return false;
    const WaybillItem stored = DbWaybillsController().loadWaybill(m_waybill.localId);
    if (stored.localId != m_waybill.localId)
        return false;
    // The stored header (server state, format version, URL) is what a later
    // save must keep; the lines keep the ids the database gave them. Not
    // sent, the window keeps the organisations it shows: a store that
    // failed left the ones stored before.
    const WaybillItem shown = m_waybill;
    // Type, number, dates and remarks typed by the user are not lost by this: they are still in
    // the widgets, and the next updateWaybill reads them again.
    m_waybill = stored;
    if (!SentDocuments::isFinal(stored.utmState)) {
        m_waybill.consignee = shown.consignee;
        m_waybill.supplier = shown.supplier;
        // The lines on screen stay and only take over ids, since the user may still edit and send
        // them again.
        m_positionsModel->takeStoredIds(stored.positions);
        return false;
    }
    return true;
}

// Draws what m_waybill holds, so after a send takeStored has to come first. The lines are checked
// against the stock once more.
void CreateWaybillForm::showDocument()
{
    fillForm();
    showStoredLines(m_waybill.positions);
}

// Text and date fields become read-only instead of disabled, so their content can still be
// selected and copied. Disabling the delete action also disables the button that has it as default
// action.
void CreateWaybillForm::lockWidgets(bool locked)
{
    form->cbType->setEnabled(!locked);
    form->leNum->setReadOnly(locked);
    form->deDate->setReadOnly(locked);
    form->deShipDate->setReadOnly(locked);
    form->tbFindConsignee->setEnabled(!locked);
    form->tbFindSupplier->setEnabled(!locked);
    form->tbDelSupplier->setEnabled(!locked);
    form->leBase->setReadOnly(locked);
    form->leComment->setReadOnly(locked);
    form->aDeleteLine->setEnabled(!locked);
    // A disabled table gets no double clicks, so no more lines can be taken from the stock.
    form->tvStore->setEnabled(!locked);
    form->leSearch->setEnabled(!locked);
    form->pbSend->setEnabled(!locked);
}
