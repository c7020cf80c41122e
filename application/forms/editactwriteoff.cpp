/*
 * Moves a write-off act between m_act and the widgets: fillFromAct puts it on screen and buildAct
 * reads it back, both for saving and for sending. The lines being edited live in m_positionsModel,
 * so m_act lags behind the screen until buildAct runs. Double clicks on the stock list feed that
 * model through addPosition. The tables must be set up before the act is filled in, because
 * filling hands the lines to the model.
 */
#include "forms/editactwriteoff.h"
#include "ui_editactwriteoff.h"

#include "forms/actediting.h"
#include "forms/columnwidths.h"
#include "forms/editactwriteoffpositionstablemodel.h"
#include "forms/listquery.h"
#include "forms/quantityeditdelegate.h"
#include "forms/storetablemodel.h"
#include "records/storeitem.h"

#include <QSortFilterProxyModel>

#include <iterator>

EditActWriteOff::EditActWriteOff(const ActItem &act, QWidget *parent)
    : DocumentEditor(parent)
    , ui(new Ui::EditActWriteOff)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Акт списания"));
    ui->deActDate->setDate(QDate::currentDate());

    initTables();

    connect(ui->leFind, &QLineEdit::textChanged, this, &EditActWriteOff::storeFilterChanged);
    connect(ui->tvStore, &QTableView::doubleClicked, this, &EditActWriteOff::addPosition);
    connect(ui->pbSend, &QPushButton::clicked, this, &EditActWriteOff::send);
    ui->tbDelPosition->setDefaultAction(ui->aDeletePos);

    ui->cbTypeWriteOff->addItems(writeOffReasons());

    m_act = act;
    fillFromAct();
    lockWhenSent(m_act.utmState);
}

EditActWriteOff::~EditActWriteOff()
{
    // Runs here and not in a base destructor: in this body virtual calls still reach this class's
    // overrides, and the widgets that buildAct reads still exist.
    keepEdits();
    delete ui;
}

QStringList EditActWriteOff::writeOffReasons()
{
    return {QStringLiteral("Пересортица"), QStringLiteral("Недостача"), QStringLiteral("Уценка"),
            QStringLiteral("Порча"),       QStringLiteral("Потери"),    QStringLiteral("Проверки"),
            QStringLiteral("Арест")};
}

void EditActWriteOff::initTables()
{
    m_storeModel = new StoreTableModel(this);
    // Only the warehouse: shop-floor rests carry no form B, and a line
    // without one is refused by EGAIS.
    m_storeModel->reload(StoreItem::Stock);
    m_storeProxy = ListQuery::searchProxy(m_storeModel, this);

    ui->tvStore->setModel(m_storeProxy);
    ui->tvStore->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->tvStore->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    ui->tvStore->verticalHeader()->hide();
    // Widths follow setModel, as a header has no sections to size before that.
    ColumnWidths(ui->tvStore).setFrom(0, StoreTableModel::columnWidths());

    m_positionsModel = new EditActWriteOffPositionsTableModel(this);
    showLines(ui->tvPositions, m_positionsModel);
    ui->tvPositions->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    ui->tvPositions->verticalHeader()->hide();
    ui->tvPositions->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Starts from the shown quantity; litres for an unpacked product.
    ui->tvPositions->setItemDelegateForColumn(EditActWriteOffPositionsTableModel::Quantity,
                                              new QuantityEditDelegate(this));
    ColumnWidths(ui->tvPositions).setFrom(0, {50, 400, 50, 200, 50});
}

void EditActWriteOff::fillFromAct()
{
    // A null date leaves the date field alone; on the first fill it then keeps today's date from
    // the constructor.
    ui->leActNo->setText(m_act.actNumber);
    if (!m_act.actDate.isNull())
        ui->deActDate->setDate(m_act.actDate);

    // "reason|comment"; a text without the bar is offered whole to both.
    ActEditing::showCommentEntry(ui->cbTypeWriteOff, m_act.description);
    ui->leComment->setText(ActEditing::commentNote(m_act.description));

    m_positionsModel->setPositions(m_act.positions);
}

void EditActWriteOff::storeFilterChanged(const QString &text)
{
    // The text is matched literally, so a dot or an asterisk stands for itself; an empty text
    // brings all rows back.
    m_storeProxy->setFilterFixedString(text);
}

void EditActWriteOff::addPosition(const QModelIndex &)
{
    // The slot is public, so a call can arrive without passing through the disabled stock list.
    if (isReadOnly())
        return;
    StoreItem stock;
    if (!StoreTableModel::positionAt(ui->tvStore->currentIndex(), stock))
        return;

    ActPositionItem position;
    position.product = stock.product;
    position.currFormBRegId = stock.formBRegId;
    position.identity = QString::number(m_positionsModel->rowCount() + 1);
    position.quantity = 1;
    m_positionsModel->addPosition(position, stock.quantity);
}

void EditActWriteOff::on_aDeletePos_triggered()
{
    if (isReadOnly())
        return;
    // With no current line row() is -1, and the model removes nothing.
    m_positionsModel->removePosition(ui->tvPositions->currentIndex().row());
}

ActItem EditActWriteOff::buildAct()
{
    // Writes into m_act itself, so what has no widget here, such as utmState, stays with the act.
    m_act.type = ActItem::WriteOff;
    m_act.actNumber = ui->leActNo->text();
    m_act.actDate = ui->deActDate->date();
    m_act.description
        = ActEditing::joinComment(ui->cbTypeWriteOff->currentText(), ui->leComment->text());
    // EGAIS refuses an act whose line numbers repeat, as they would after a
    // line was deleted and another added.
    QList<ActPositionItem> positions = m_positionsModel->positions();
    // Identities 1, 3, 3 become 1, 2, 3. This changes the copy, not the model's lines.
    for (int row = 0; row < positions.size(); ++row)
        positions[row].identity = QString::number(row + 1);
    m_act.positions = positions;
    return m_act;
}

bool EditActWriteOff::readyToSend()
{
    // The order matters: the whole act is checked against the document's bounds after its header
    // has passed.
    if (!ActEditing::headerIsComplete(ui->leActNo->text(), ui->deActDate->date(), this)
        || !ActEditing::fitsDocument(buildAct(), this))
        return false;
    QList<ActPositionItem> lines = m_positionsModel->positions();
    if (ActEditing::linesShowTheirProducts(lines, this))
        return true;
    // The products are put back into the table row by row and the send stops, so the user sees the
    // changed lines before sending again.
    for (int row = 0; row < lines.size(); ++row)
        m_positionsModel->setProduct(row, lines.at(row).product);
    return false;
}

void EditActWriteOff::requestSave()
{
    emit needSaveAct(buildAct(), false);
}

void EditActWriteOff::requestSend()
{
    emit needSendAct(buildAct());
}

bool EditActWriteOff::takeStored()
{
    return ActEditing::followStoredAct(m_act);
}

void EditActWriteOff::lockWidgets(bool locked)
{
    // Read-only fields still let their text be selected and copied; a combo box has no such state
    // and is disabled instead.
    ui->leActNo->setReadOnly(locked);
    ui->deActDate->setReadOnly(locked);
    ui->cbTypeWriteOff->setEnabled(!locked);
    ui->leComment->setReadOnly(locked);
    ui->aDeletePos->setEnabled(!locked);
    ui->tvStore->setEnabled(!locked);
    ui->leFind->setEnabled(!locked);
    ui->pbSend->setEnabled(!locked);
}
