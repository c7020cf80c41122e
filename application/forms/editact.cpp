/*
 * Lets the user compose an act by picking products from a searchable list, filling in each new
 * line's inform A data in a dialog and editing the lines in a second table. m_act holds the act
 * between the steps: fillFromAct spreads it over the widgets, and act() gathers the widgets back
 * into it before a save or a send. The base class drives the sending and calls readyToSend,
 * requestSend, takeStored and, once the act has gone, showDocument, in that order.
 */
#include "forms/editact.h"
#include "ui_editact.h"

#include "common/dialogseam.h"
#include "db/dbproductscontroller.h"
#include "forms/actediting.h"
#include "forms/columnwidths.h"
#include "forms/createactpositionstablemodel.h"
#include "forms/editinformaform.h"
#include "forms/productstablemodel.h"
#include "forms/quantityeditdelegate.h"
#include "forms/scanfmarksform.h"

#include <QHash>
#include <QSortFilterProxyModel>

#include <iterator>

namespace {

QString actEditorTitle(int actType)
{
    static const QHash<int, QString> titles{
        {ActItem::ChargeOn, QStringLiteral("Акт постановки на баланс")},
        {ActItem::WriteOff, QStringLiteral("Акт списания")},
        {ActItem::ChargeOnShop, QStringLiteral("Акт постановки на баланс в торг. зале")},
        {ActItem::WriteOffShop, QStringLiteral("Акт списания из торг. зала")},
        {ActItem::TransferToShop, QStringLiteral("Акт передачи в торг. зал")},
        {ActItem::TransferFromShop, QStringLiteral("Акт передачи на склад")},
        {ActItem::FixBarcode, QStringLiteral("Акт фиксации марок")},
        {ActItem::UnfixBarcode, QStringLiteral("Акт отмены фиксации марок")}};
    // A type not in the table gives an empty string, and the constructor then leaves the window
    // title from the form as it is.
    return titles.value(actType);
}

} // namespace

EditAct::EditAct(const ActItem &act, QWidget *parent)
    : DocumentEditor(parent)
    , form(new Ui::EditAct)
{
    form->setupUi(this);
    const QString title = actEditorTitle(act.type);
    if (!title.isEmpty())
        setWindowTitle(title);
    form->deActDate->setDate(QDate::currentDate());
    form->wParent->hide();

    // Has to run before the connections below: setting a model gives a view a new selection model,
    // and currentChanged is connected to that one.
    initTables();

    connect(form->leFind, &QLineEdit::textChanged, this, &EditAct::productsFilterChanged);
    connect(form->tvProducts, &QTableView::doubleClicked, this, &EditAct::addPosition);
    connect(form->tvPositions, &QTableView::doubleClicked, this, &EditAct::editPosition);
    connect(form->tvPositions->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &EditAct::positionsScroll);
    connect(form->pbSend, &QPushButton::clicked, this, &EditAct::send);
    form->tbDelPosition->setDefaultAction(form->aDeleteLine);

    m_act = act;
    fillFromAct();
    // Comes last, when the widgets are filled and the lines have their view, so that an act
    // already sent is shown in full and then locked.
    lockWhenSent(m_act.utmState);
}

EditAct::~EditAct()
{
    // Called here and not in the base destructor: requestSave is pure virtual there, and this
    // class's override would already be out of reach. It also reads the widgets, so it must come
    // before the form is deleted.
    keepEdits();
    delete form;
}

void EditAct::initTables()
{
    m_productsModel = new ProductsTableModel(this);
    m_productsProxy = new QSortFilterProxyModel(this);
    m_productsProxy->setSourceModel(m_productsModel);
    // Key column -1 makes the filter search every column; a row stays when any of them contains
    // the text.
    m_productsProxy->setFilterKeyColumn(-1);
    m_productsProxy->setFilterCaseSensitivity(Qt::CaseInsensitive);

    form->tvProducts->setModel(m_productsProxy);
    form->tvProducts->setSelectionBehavior(QAbstractItemView::SelectRows);
    form->tvProducts->verticalHeader()->hide();
    // Ids and FSRAR ids stay hidden, yet the filter still finds them.
    for (const int column :
         {ProductsTableModel::Id, ProductsTableModel::ProducerId, ProductsTableModel::ProducerRegId,
          ProductsTableModel::ImporterId, ProductsTableModel::ImporterRegId})
        form->tvProducts->hideColumn(column);
    const QList<QPair<int, int>> productWidths
        = {{1, 50}, {2, 200}, {3, 50},   {4, 160}, {5, 80}, {8, 160},
           {9, 90}, {10, 80}, {13, 160}, {14, 90}, {15, 80}};
    ColumnWidths(form->tvProducts).set(productWidths);

    m_positionsModel = new CreateActPositionsTableModel(this);
    showLines(form->tvPositions, m_positionsModel);
    form->tvPositions->setSelectionBehavior(QAbstractItemView::SelectRows);
    form->tvPositions->verticalHeader()->hide();
    // Pieces, or litres for an unpacked product (stored in millilitres).
    form->tvPositions->setItemDelegateForColumn(CreateActPositionsTableModel::Quantity,
                                                new QuantityEditDelegate(this));
    ColumnWidths(form->tvPositions).setFrom(0, {40, 300, 180, 60});
}

void EditAct::fillFromAct()
{
    form->leActNo->setText(m_act.actNumber);
    // An act without a date keeps the current date set in the constructor.
    if (!m_act.actDate.isNull())
        form->deActDate->setDate(m_act.actDate);
    // The base is taken back too: a draft opened again from the acts list
    // goes with the base it was made with, not the one first offered.
    ActEditing::showCommentEntry(form->cbBase, m_act.description);
    form->leComment->setText(ActEditing::commentNote(m_act.description));
    m_positionsModel->setPositions(m_act.positions);
}

void EditAct::productsFilterChanged(const QString &text)
{
    m_productsProxy->setFilterFixedString(text);
}

void EditAct::addPosition(const QModelIndex &)
{
    if (isReadOnly())
        return;
    // The view's rows are those left by the filter and the sorting, so the row is mapped back
    // before the product id is read from the full list.
    const QModelIndex source = m_productsProxy->mapToSource(form->tvProducts->currentIndex());
    if (!source.isValid())
        return;
    const int productId
        = m_productsModel->index(source.row(), ProductsTableModel::Id).data().toInt();

    ActPositionItem position;
    // Cancelling the dialog ends here, before the product is loaded and before any line is added.
    if (!editInformA(position.informA))
        return;
    position.product = DbProductsController().loadProduct(productId);
    m_positionsModel->appendPosition(position);
}

void EditAct::editPosition(const QModelIndex &index)
{
    // Locking takes away the view's edit triggers, but a double click still reaches this slot, so
    // the state is checked here as well.
    if (isReadOnly() || !index.isValid())
        return;
    // The view's index is of the model it shows the lines through.
    const QModelIndex line = m_positionsModel->index(index.row(), index.column());
    ActPositionItem position = m_positionsModel->position(line);
    if (!editInformA(position.informA))
        return;
    m_positionsModel->setPosition(line, position);
}

// Works on the caller's item but overwrites it only when the dialog is accepted; on cancel the
// item is untouched and false is returned.
bool EditAct::editInformA(InformAItem &informA)
{
    EditInformAForm dialog;
    dialog.setInformA(informA);
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return false;
    informA = dialog.informAItem();
    return true;
}

void EditAct::positionsScroll(const QModelIndex &) { }

bool EditAct::readyToSend()
{
    if (!ActEditing::headerIsComplete(form->leActNo->text(), form->deActDate->date(), this)
        || !ActEditing::fitsDocument(act(), this))
        return false;
    // A copy, to be compared below with what the table still holds.
    QList<ActPositionItem> lines = m_positionsModel->positions();
    if (ActEditing::linesShowTheirProducts(lines, this))
        return true;
    // The check has failed, so nothing is sent. Rows whose product in the copy differs from the
    // table's are written back, which lets the user see the change before sending again; the other
    // rows are left alone.
    for (int row = 0; row < lines.size(); ++row) {
        const QModelIndex line = m_positionsModel->index(row, 0);
        if (!(m_positionsModel->position(line).product == lines.at(row).product))
            m_positionsModel->setPosition(line, lines.at(row));
    }
    return false;
}

void EditAct::requestSave()
{
    emit needSaveAct(act(), false);
}

void EditAct::requestSend()
{
    emit needSendAct(act());
}

bool EditAct::takeStored()
{
    // Works on m_act as act() filled it for the request, and showDocument then shows the result.
    return ActEditing::followStoredAct(m_act);
}

void EditAct::showDocument()
{
    // The act as sent, its base too.
    fillFromAct();
}

// Connected by its name when setupUi runs: Qt matches the slot to the action aDeleteLine and its
// signal triggered. Renaming either one alone would still compile, but the button would no longer
// delete.
void EditAct::on_aDeleteLine_triggered()
{
    if (isReadOnly())
        return;
    m_positionsModel->removePosition(form->tvPositions->currentIndex().row());
}

void EditAct::on_aAddFmarks_triggered()
{
    ScanFmarksForm dialog;
    connect(&dialog, &ScanFmarksForm::addFmark, this, &EditAct::addFmark);
    DialogSeam::exec(&dialog);
}

void EditAct::addFmark(const QString &) { }

void EditAct::on_aDelFmark_triggered() { }

// Not a plain getter: it writes the widgets' present contents into m_act and returns a copy.
// Fields without a widget, such as utmState, stay as they were. The description is joined from
// base and note here and split again in fillFromAct, so the two must agree on its form.
ActItem EditAct::act()
{
    m_act.type = ActItem::ChargeOn;
    m_act.actNumber = form->leActNo->text();
    m_act.actDate = form->deActDate->date();
    m_act.description
        = ActEditing::joinComment(form->cbBase->currentText(), form->leComment->text());
    m_act.positions = m_positionsModel->positions();
    return m_act;
}

// The lines table is not in this list because the base class closes it to edits through its proxy
// and triggers, so it can still be scrolled when locked.
void EditAct::lockWidgets(bool locked)
{
    form->leActNo->setReadOnly(locked);
    form->deActDate->setReadOnly(locked);
    form->leComment->setReadOnly(locked);
    form->cbBase->setEnabled(!locked);
    form->aDeleteLine->setEnabled(!locked);
    form->tvProducts->setEnabled(!locked);
    form->leFind->setEnabled(!locked);
    form->pbSend->setEnabled(!locked);
}
