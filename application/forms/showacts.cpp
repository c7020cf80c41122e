#include "forms/showacts.h"
#include "ui_showacts.h"

#include "core/postingledger.h"
#include "db/dbactscontroller.h"
#include "db/sentdocuments.h"
#include "forms/actpositionstablemodel.h"
#include "forms/actstablemodel.h"
#include "forms/columnwidths.h"
#include "forms/listquery.h"

#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QSqlRecord>

namespace {

const QString AllTypes = QStringLiteral("<Все>");
const QString NoRegId = QStringLiteral("[нет]");

} // namespace

ShowActs::ShowActs(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ShowActs)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Акты"));
    ui->lbRegId->setTextInteractionFlags(Qt::TextSelectableByMouse);

    setUpActsView();
    setUpPositionsView();
    fillTypeFilter();

    ui->tbDelAct->setDefaultAction(ui->aDelAct);
    ui->tbResendAct->setDefaultAction(ui->aResendAct);
    ui->tbShowMarks->setDefaultAction(ui->aShowMarks);
    actsScroll(QModelIndex());
}

ShowActs::~ShowActs()
{
    delete ui;
}

void ShowActs::setUpActsView()
{
    m_acts = new ActsTableModel(this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_acts);
    m_proxy->setFilterKeyColumn(-1);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setSortRole(ActsTableModel::SortRole);

    QTableView *view = ui->tvActs;
    view->setModel(m_proxy);
    // Sorts at once by the header's indicator: the newest act (highest id)
    // on top.
    view->setSortingEnabled(true);
    m_acts->reload(0);

    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->hide();
    QHeaderView *header = view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    for (const int column : {0, 3, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18})
        view->hideColumn(column);
    header->moveSection(14, 7);
    header->moveSection(16, 3);
    // The state, column 14, at the header's default width on the reference.
    const QList<QPair<int, int>> widths{{1, 200}, {2, 150}, {4, 80},  {5, 80},
                                        {6, 400}, {7, 30},  {14, 100}};
    ColumnWidths(view).set(widths);

    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ShowActs::actsScroll);
    connect(view, &QTableView::doubleClicked, this, &ShowActs::actsDblClick);
}

void ShowActs::setUpPositionsView()
{
    m_positions = new ActPositionsTableModel(this);
    QTableView *view = ui->tvActPositions;
    view->setModel(m_positions);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (const int column : {0, 1, 6, 8, 10, 11, 12, 14, 16, 17, 18, 19, 22, 23, 24, 25, 26})
        view->hideColumn(column);
    const QList<QPair<int, int>> widths{{2, 30},  {3, 120},  {4, 50},   {5, 200},
                                        {7, 50},  {9, 150},  {13, 200}, {15, 150},
                                        {20, 50}, {21, 100}, {27, 120}};
    ColumnWidths(view).set(widths);

    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ShowActs::actPositionsScroll);
}

void ShowActs::fillTypeFilter()
{
    const QMap<quint8, QString> types = DbActsController().loadActTypes();
    for (auto it = types.cbegin(); it != types.cend(); ++it)
        ui->cbTypeFilter->addItem(it.value(), int(it.key()));
    ui->cbTypeFilter->addItem(AllTypes, 0);
    ui->cbTypeFilter->setCurrentIndex(ui->cbTypeFilter->count() - 1);

    // Only now: filling the box must not reload the list.
    connect(ui->cbTypeFilter, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ShowActs::typeFilterChanged);
    connect(ui->leFind, &QLineEdit::textChanged, this, &ShowActs::filterTextChanged);
}

void ShowActs::refresh()
{
    {
        // The list is read once, below, whatever kind the box showed.
        const QSignalBlocker blocker(ui->cbTypeFilter);
        ui->cbTypeFilter->setCurrentIndex(ui->cbTypeFilter->findData(0));
    }
    reloadActs(0);
}

void ShowActs::reloadActs(quint8 actType)
{
    m_acts->reload(actType);
    actsScroll(QModelIndex());
}

void ShowActs::typeFilterChanged()
{
    reloadActs(quint8(ui->cbTypeFilter->currentData().toInt()));
}

void ShowActs::filterTextChanged(const QString &text)
{
    m_proxy->setFilterFixedString(text);
}

int ShowActs::currentActRow() const
{
    const QModelIndex current = ui->tvActs->currentIndex();
    return current.isValid() ? m_proxy->mapToSource(current).row() : -1;
}

int ShowActs::currentActId() const
{
    const int row = currentActRow();
    return row >= 0 ? m_acts->record(row).value(QStringLiteral("id")).toInt() : -1;
}

void ShowActs::offerActions(int actId)
{
    // The list's row is as it was read: the act may have gone to the UTM
    // since. Only an act that exists here alone may go; acts sent from the
    // editors keep server state 100 after the UTM has them.
    const ActItem act = actId > 0 ? DbActsController().loadAct(actId) : ActItem();
    const bool known = actId > 0 && act.localId == actId
        && !PostingLedger::heldNow(PostingLedger::Act, quint32(actId));
    ui->aDelAct->setEnabled(
        known && SentDocuments::mayDeleteAct(act.status, act.id, act.utmState, act.guid));
    ui->aResendAct->setEnabled(known && SentDocuments::isUnconfirmed(act.utmState, act.guid));
}

void ShowActs::actStateChanged(quint32 idAct)
{
    ui->tvActs->viewport()->update();
    const int current = currentActId();
    if (current > 0 && quint32(current) == idAct)
        offerActions(current);
}

void ShowActs::actsScroll(const QModelIndex &index)
{
    const int row = index.isValid() ? m_proxy->mapToSource(index).row() : -1;
    const QSqlRecord act = row >= 0 ? m_acts->record(row) : QSqlRecord();

    const QString regId = act.value(QStringLiteral("reg_id")).toString();
    ui->lbRegId->setText(regId.isEmpty() ? NoRegId : regId);
    ui->lbActNo->setText(act.value(QStringLiteral("act_num")).toString());
    ui->lbActDate->setText(ListQuery::day(act.value(QStringLiteral("act_date"))));
    offerActions(row >= 0 ? act.value(QStringLiteral("id")).toInt() : -1);

    m_positions->reload(row >= 0 ? act.value(QStringLiteral("id")).toUInt() : 0);
    actPositionsScroll(QModelIndex());
}

int ShowActs::currentPositionId() const
{
    const QModelIndex current = ui->tvActPositions->currentIndex();
    if (!current.isValid())
        return -1;
    return m_positions->record(current.row()).value(QStringLiteral("id")).toInt();
}

void ShowActs::actPositionsScroll(const QModelIndex &index)
{
    const int id = index.isValid()
        ? m_positions->record(index.row()).value(QStringLiteral("id")).toInt()
        : -1;
    ui->aShowMarks->setEnabled(id > 0 && !DbActsController().loadPositionMarks(id).isEmpty());
}

void ShowActs::actsDblClick()
{
    // The stored state, not the listed one: the list may predate a send,
    // or the core's returning the act to a draft.
    const int id = currentActId();
    if (id > 0 && DbActsController().loadAct(id).utmState == UtmStoredItem::UtmDraft)
        emit needEditAct(quint32(id));
}

void ShowActs::on_aDelAct_triggered()
{
    // The form controller judges by the stored row and tells why an act
    // stays, also when the action was triggered from a row read earlier.
    const int id = currentActId();
    if (id > 0)
        emit needDeleteAct(quint32(id));
}

void ShowActs::on_aResendAct_triggered()
{
    // The form controller asks the user and the core, by the stored row.
    const int id = currentActId();
    if (id > 0)
        emit needResendAct(quint32(id));
}

void ShowActs::on_aShowMarks_triggered()
{
    const int id = currentPositionId();
    if (id > 0 && ui->aShowMarks->isEnabled())
        emit needShowFmarks(quint32(id));
}
