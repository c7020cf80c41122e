#include "forms/inboxform.h"
#include "ui_inboxform.h"

#include "common/dialogseam.h"
#include "core/postingledger.h"
#include "db/dbvalues.h"
#include "db/dbwaybillscontroller.h"
#include "db/sentdocuments.h"
#include "forms/columnwidths.h"
#include "forms/waybillpositionstablemodel.h"
#include "forms/waybillsfilterproxymodel.h"
#include "forms/waybillstablemodel.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSortFilterProxyModel>
#include <QSqlRecord>

#include <initializer_list>

namespace {

// Whole rows, no row numbers, widths the user may change; the hidden
// columns, and the widths from the given column on.
void setUpWaybillTable(QTableView *view, std::initializer_list<int> hidden, int firstWidthColumn,
                       std::initializer_list<int> widths)
{
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (int column : hidden)
        view->hideColumn(column);
    ColumnWidths(view).setFrom(firstWidthColumn, widths);
}

} // namespace

InboxForm::InboxForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::InboxForm)
{
    ui->setupUi(this);

    connect(ui->tbRefresh, &QToolButton::clicked, this, &InboxForm::needReload);
    connect(ui->tbDelete, &QToolButton::clicked, this, &InboxForm::deleteWaybillClick);
    connect(ui->tvInbox, &QTableView::doubleClicked, this, &InboxForm::inboxDblClick);
    connect(ui->leFind, &QLineEdit::textChanged, this, &InboxForm::filterTextChanged);

    ui->tbReturn->setDefaultAction(ui->aCreateReturnWb);
    ui->tbActsList->setDefaultAction(ui->aShowActs);
    ui->tbCreateRepeal->setDefaultAction(ui->aRepeal);
    ui->tbShowMarks->setDefaultAction(ui->aShowMarks);
    ui->tbResend->setDefaultAction(ui->aResendWaybill);
    ui->aResendWaybill->setEnabled(false);
    ui->tbCreateRepeal->hide();
    ui->aShowMarks->setEnabled(false);

    auto *actMenu = new QMenu(this);
    actMenu->addAction(ui->aCreateActConfirm);
    actMenu->addAction(ui->aCreateActReject);
    actMenu->addAction(ui->aCreateActDiff);
    ui->tbCreateAct->setMenu(actMenu);

    // The first rows show at once; a long list follows block by block.
    m_waybillsModel = new WaybillsTableModel(this, WaybillsTableModel::Fetch::InBlocks);
    m_filterModel = new WaybillsFilterProxyModel(this);
    // It filters every column, case-insensitively, itself.
    m_filterModel->setSourceModel(m_waybillsModel);
    ui->tvInbox->setModel(m_filterModel);
    // Switched on after the model is set: the list starts by its first
    // column, the id, descending, so the newest waybill comes first.
    ui->tvInbox->setSortingEnabled(true);
    // Hidden: id, EGAIS answer, last act, id of the newer version, time of
    // the server state.
    setUpWaybillTable(ui->tvInbox, {0, 9, 10, 14, 16}, 0,
                      {40, 70, 100, 80, 200, 90, 90, 100, 60, 60, 60, 80, 80, 80});
    connect(m_waybillsModel, &WaybillsTableModel::fetched, m_filterModel,
            [this] { m_filterModel->setDynamicSortFilter(true); });
    sortWhenFetched();
    connect(ui->tvInbox->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &InboxForm::waybillsScroll);

    m_positionsModel = new WaybillPositionsTableModel(this);
    auto *positionsProxy = new QSortFilterProxyModel(this);
    positionsProxy->setSourceModel(m_positionsModel);
    ui->tvPositions->setSortingEnabled(true);
    ui->tvPositions->setModel(positionsProxy);
    // Hidden: line id and product id.
    setUpWaybillTable(ui->tvPositions, {0, 12}, 1,
                      {30, 100, 50, 150, 50, 150, 150, 150, 60, 60, 80});
    connect(ui->tvPositions->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &InboxForm::waybillPositionsScroll);

    ui->lbWaybillWbrId->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

InboxForm::~InboxForm()
{
    delete ui;
}

void InboxForm::waybillsLoaded(WaybillList *)
{
    if (m_waybillsModel)
        m_waybillsModel->reload();
    sortWhenFetched();
    // A reset model leaves the view without a current row and says nothing
    // of it: without this the header, the lines and the actions would go on
    // showing a waybill that may be gone.
    waybillsScroll(ui->tvInbox->currentIndex());
}

void InboxForm::sortWhenFetched()
{
    // A row placed by the sort as it comes costs a pass over all the rows
    // listed before it (its own insertion into the proxy and the view),
    // and the list comes in date order, not in the order shown.
    if (m_waybillsModel && m_filterModel && m_waybillsModel->canFetchMore())
        m_filterModel->setDynamicSortFilter(false);
}

void InboxForm::waybillsScroll(const QModelIndex &current)
{
    QSqlRecord row;
    if (m_filterModel && m_waybillsModel && current.isValid())
        row = m_waybillsModel->record(m_filterModel->mapToSource(current).row());

    const int waybillId = row.value(QStringLiteral("doc_id")).toInt();
    ui->lbWaybillNo->setText(row.value(QStringLiteral("doc_num")).toString());
    ui->lbWaybillWbrId->setText(row.value(QStringLiteral("wbreg_id")).toString());
    ui->lbWaybillDate->setText(DbValues::toDateTime(row.value(QStringLiteral("doc_date")))
                                   .toString(QStringLiteral("dd.MM.yyyy")));
    const QVariant newerVersion = row.value(QStringLiteral("id_new_doc"));
    ui->lbWaybillObsoleteState->setText(
        newerVersion.isValid() && !newerVersion.isNull() ? QStringLiteral("Устар.") : QString());
    ui->lbWaybillConsignee->setText(row.value(QStringLiteral("consignee_name")).toString());

    if (m_positionsModel) {
        m_positionsModel->reload(waybillId);
        waybillPositionsScroll(QModelIndex());
    }

    const WaybillItem stored = currentWaybill();
    const bool incoming = isIncoming(stored);
    ui->aCreateReturnWb->setEnabled(incoming);
    ui->aCreateActConfirm->setEnabled(incoming);
    ui->aCreateActReject->setEnabled(incoming);
    ui->aCreateActDiff->setEnabled(incoming);
    ui->aRepeal->setEnabled(incoming);
    ui->aResendWaybill->setEnabled(PostingLedger::isUnconfirmed(
        PostingLedger::Waybill, quint32(waybillId), stored.utmState, stored.guid));
}

void InboxForm::inboxDblClick(const QModelIndex &)
{
    const QModelIndex current = ui->tvInbox->currentIndex();
    if (!current.isValid() || !m_filterModel || !m_waybillsModel)
        return;
    const QSqlRecord row = m_waybillsModel->record(m_filterModel->mapToSource(current).row());
    const int waybillId = row.value(QStringLiteral("doc_id")).toInt();
    if (waybillId < 0)
        return;
    // The stored state, not the listed one: the list may predate a send.
    if (DbWaybillsController().loadWaybill(waybillId).utmState == UtmStoredItem::UtmDraft)
        emit needEditWaybill(waybillId);
    else
        emit needShowActs(waybillId);
}

void InboxForm::deleteWaybillClick()
{
    const int waybillId = currentWaybillId();
    if (waybillId < 0)
        return;
    const WaybillItem stored = DbWaybillsController().loadWaybill(waybillId);
    if (SentDocuments::mayDeleteWaybill(stored.id, stored.utmState, stored.guid))
        emit needDeleteWaybill(waybillId);
}

void InboxForm::filterTextChanged(const QString &text)
{
    if (!m_filterModel)
        return;
    const QPersistentModelIndex shown(m_filterModel->mapToSource(ui->tvInbox->currentIndex()));
    m_filterModel->setFilterText(text);
    // A list made anew tells the view nothing of the current row it lost:
    // the header, the lines and the actions follow it here.
    const QModelIndex current = ui->tvInbox->currentIndex();
    if (m_filterModel->mapToSource(current) != shown)
        waybillsScroll(current);
}

void InboxForm::waybillPositionsScroll(const QModelIndex &)
{
    const QStringList marks = DbWaybillsController().loadPositionMarks(currentPositionId());
    ui->aShowMarks->setEnabled(!marks.isEmpty());
}

void InboxForm::on_aCreateActConfirm_triggered()
{
    commitWaybill(WaybillConfirmAct::Confirmation);
}

void InboxForm::on_aCreateActReject_triggered()
{
    commitWaybill(WaybillConfirmAct::Rejection);
}

void InboxForm::on_aCreateActDiff_triggered()
{
    commitWaybill(WaybillConfirmAct::Differences);
}

void InboxForm::on_aCreateReturnWb_triggered()
{
    if (isIncomingWaybill())
        emit needCreateReturn(currentWaybillId());
    else
        refuse(QStringLiteral("Нельзя создать возврат для исходящей накладной"));
}

void InboxForm::on_aShowActs_triggered()
{
    emit needShowActs(currentWaybillId());
}

void InboxForm::on_aRepeal_triggered()
{
    emit needCreateRepeal(currentWaybillId());
}

void InboxForm::on_aResendWaybill_triggered()
{
    // The form controller asks the user and the core, by the stored row.
    const int waybillId = currentWaybillId();
    if (waybillId > 0)
        emit needResendWaybill(waybillId);
}

WaybillItem InboxForm::currentWaybill() const
{
    const int waybillId = currentWaybillId();
    return waybillId > 0 ? DbWaybillsController().loadWaybill(waybillId) : WaybillItem();
}

void InboxForm::on_aShowMarks_triggered()
{
    emit needShowMarks(currentPositionId());
}

int InboxForm::currentWaybillId() const
{
    const QModelIndex current = ui->tvInbox->currentIndex();
    if (!current.isValid() || !m_filterModel || !m_waybillsModel)
        return -1;
    return m_waybillsModel->record(m_filterModel->mapToSource(current).row())
        .value(QStringLiteral("doc_id"))
        .toInt();
}

uint InboxForm::currentPositionId() const
{
    const QModelIndex current = ui->tvPositions->currentIndex();
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(ui->tvPositions->model());
    if (!current.isValid() || !proxy || !m_positionsModel)
        return 0;
    return m_positionsModel->record(proxy->mapToSource(current).row())
        .value(QStringLiteral("id"))
        .toUInt();
}

bool InboxForm::isIncomingWaybill() const
{
    return isIncoming(currentWaybill());
}

bool InboxForm::isIncoming(const WaybillItem &waybill)
{
    // A row deleted since the list was read loads as a default record, whose
    // type is incoming too.
    return waybill.localId > 0 && waybill.type == WaybillItem::Incoming;
}

void InboxForm::commitWaybill(WaybillConfirmAct kind)
{
    if (isIncomingWaybill())
        emit needCommitWaybill(currentWaybillId(), kind);
    else
        refuse(QStringLiteral("Нельзя создать акт для исходящей накладной"));
}

void InboxForm::refuse(const QString &text)
{
    DialogSeam::warning(QStringLiteral("Возврат"), text, DialogSeam::Ok, DialogSeam::NoButton,
                        this);
}
