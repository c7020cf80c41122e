/*
 * Shows the stock list through a proxy that sorts and filters it, and turns the user's requests
 * into signals. storeLoaded() rereads the date and the rows, then runs storeScroll(), which
 * decides from the current row which mark actions are enabled. The action slots read the current
 * row again when triggered and emit only when it has a form B id.
 */
#include "forms/storeform.h"
#include "ui_storeform.h"

#include "db/dbstorecontroller.h"
#include "forms/columnwidths.h"
#include "forms/listquery.h"
#include "forms/storetablemodel.h"

#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QSqlRecord>

StoreForm::StoreForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::StoreForm)
{
    // Also connects the on_..._triggered slots to the actions by name, so renaming either side
    // breaks the link.
    ui->setupUi(this);
    connect(ui->pbQueryStore, &QPushButton::clicked, this, &StoreForm::needQueryStore);

    m_model = new StoreTableModel(this);
    m_proxy = ListQuery::searchProxy(m_model, this);

    ui->tvStore->setModel(m_proxy);
    ui->tvStore->setSortingEnabled(true);
    ui->tvStore->verticalHeader()->hide();
    ui->tvStore->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->tvStore->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    ui->tvStore->hideColumn(StoreTableModel::ProductId);
    ColumnWidths(ui->tvStore).setFrom(0, StoreTableModel::columnWidths());

    // Must follow setModel(): that call gives the view a new selection model, and a connection to
    // the earlier one would miss the row changes.
    connect(ui->tvStore->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &StoreForm::storeScroll);
    connect(ui->leFind, &QLineEdit::textChanged, this, &StoreForm::filterTextChanged);

    ui->tbShowMarks->setDefaultAction(ui->aShowMarks);
    ui->tbQueryMarks->setDefaultAction(ui->aQueryMarks);
    ui->aShowMarks->setEnabled(false);
    ui->aQueryMarks->setEnabled(false);

    storeLoaded();
}

StoreForm::~StoreForm()
{
    delete ui;
}

void StoreForm::storeLoaded()
{
    const QDateTime date = DbStoreController().restsDate(StoreItem::Stock);
    ui->lbStoreDate->setText(date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))
                                            : QString());
    if (m_model)
        m_model->reload(-1);
    // A reload drops the current row without telling the view's selection.
    storeScroll(ui->tvStore->currentIndex());
}

void StoreForm::on_aShowMarks_triggered()
{
    const QString formB = currentFormB();
    if (!formB.isEmpty())
        emit needShowMarks(formB);
}

void StoreForm::on_aQueryMarks_triggered()
{
    const QString formB = currentFormB();
    if (!formB.isEmpty())
        emit needQueryStoreFmarks(formB);
}

void StoreForm::storeScroll(const QModelIndex &current)
{
    // View rows are proxy rows: after sorting or filtering, row 0 on screen may be row 12 of the
    // model. An invalid index maps to row -1, and the empty record then yields an empty id and a
    // count of 0, which disables both actions.
    const int row = m_model ? m_proxy->mapToSource(current).row() : -1;
    const QSqlRecord record = row >= 0 ? m_model->record(row) : QSqlRecord();
    ui->aQueryMarks->setEnabled(
        !record.value(QStringLiteral("form_b_reg_id")).toString().isEmpty());
    ui->aShowMarks->setEnabled(record.value(QStringLiteral("fmarks_cnt")).toInt() != 0);
}

void StoreForm::filterTextChanged(const QString &text)
{
    m_proxy->setFilterFixedString(text);
}

QString StoreForm::currentFormB() const
{
    if (!m_model)
        return QString();
    const int row = m_proxy->mapToSource(ui->tvStore->currentIndex()).row();
    if (row < 0)
        return QString();
    return m_model->record(row).value(QStringLiteral("form_b_reg_id")).toString();
}
