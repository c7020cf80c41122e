#include "forms/showacts.h"
#include "ui_showacts.h"

#include "db/dbactscontroller.h"
#include "forms/actpositionstablemodel.h"
#include "forms/actstablemodel.h"
#include "forms/columnwidths.h"
#include "forms/listquery.h"
#include "records/serversynceditem.h"
#include "records/utmstoreditem.h"

#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QSqlRecord>

namespace {

const QString AllTypes = QStringLiteral("<Все>");
const QString NoRegId = QStringLiteral("[нет]");

// Only an act that exists here alone may go: a draft never handed to the
// maker's server nor accepted by the UTM. Acts sent from the editors keep
// server state 100 after the UTM has them.
bool isDeletable(const QSqlRecord &act)
{
    if (act.value(QStringLiteral("srv_state")).toInt() != ServerSyncedItem::Draft)
        return false;
    const int utmState = act.value(QStringLiteral("utm_state")).toInt();
    return utmState == UtmStoredItem::UtmDraft || utmState == UtmStoredItem::NotSent
        || utmState == UtmStoredItem::SendFailed;
}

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

void ShowActs::actsScroll(const QModelIndex &index)
{
    const int row = index.isValid() ? m_proxy->mapToSource(index).row() : -1;
    const QSqlRecord act = row >= 0 ? m_acts->record(row) : QSqlRecord();

    const QString regId = act.value(QStringLiteral("reg_id")).toString();
    ui->lbRegId->setText(regId.isEmpty() ? NoRegId : regId);
    ui->lbActNo->setText(act.value(QStringLiteral("act_num")).toString());
    ui->lbActDate->setText(ListQuery::day(act.value(QStringLiteral("act_date"))));
    ui->aDelAct->setEnabled(row >= 0 && isDeletable(act));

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

void ShowActs::on_aDelAct_triggered()
{
    // A trigger that bypasses the disabled action is held by the same gate.
    const int row = currentActRow();
    const QSqlRecord act = row >= 0 ? m_acts->record(row) : QSqlRecord();
    const int id = act.value(QStringLiteral("id")).toInt();
    if (id > 0 && isDeletable(act))
        emit needDeleteAct(quint32(id));
}

void ShowActs::on_aShowMarks_triggered()
{
    const int id = currentPositionId();
    if (id > 0 && ui->aShowMarks->isEnabled())
        emit needShowFmarks(quint32(id));
}
