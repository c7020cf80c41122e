/*
 * Narrows the organisation list through a proxy as the user types, and turns the chosen row into
 * an id and a label. A choice runs from the view's current index through the proxy to a record of
 * the model. Both results are set before accept(), so the caller finds them ready; until then they
 * hold 0 and an empty label.
 */
#include "forms/findpersondialog.h"
#include "ui_findpersondialog.h"

#include "db/dbpersonscontroller.h"
#include "forms/columnwidths.h"
#include "forms/findpersontablemodel.h"
#include "forms/listquery.h"
#include "records/personitem.h"

#include <QSortFilterProxyModel>
#include <QSqlRecord>

FindPersonDialog::FindPersonDialog(QWidget *parent, bool clearEnabled)
    : QDialog(parent)
    , ui(new Ui::FindPersonDialog)
{
    ui->setupUi(this);

    m_model = new FindPersonTableModel(this);
    m_proxy = ListQuery::searchProxy(m_model, this);

    // The model goes in before the columns are touched: the view has no columns to hide or size
    // without it.
    ui->tvPersons->setModel(m_proxy);
    ui->tvPersons->hideColumn(FindPersonTableModel::Id);
    ui->tvPersons->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->tvPersons->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    const QList<QPair<int, int>> widths = {{FindPersonTableModel::ClientRegId, 80},
                                           {FindPersonTableModel::Name, 200},
                                           {FindPersonTableModel::Inn, 70},
                                           {FindPersonTableModel::Kpp, 70},
                                           {FindPersonTableModel::Address, 200}};
    ColumnWidths(ui->tvPersons).set(widths);

    connect(ui->leFind, &QLineEdit::textChanged, this, &FindPersonDialog::filterChanged);
    connect(ui->pbOk, &QPushButton::clicked, this, &FindPersonDialog::okClicked);
    connect(ui->tvPersons, &QTableView::doubleClicked, this, &FindPersonDialog::okClicked);
    connect(ui->pbClear, &QPushButton::clicked, this, &FindPersonDialog::clearClicked);
    ui->pbClear->setEnabled(clearEnabled);
}

FindPersonDialog::~FindPersonDialog()
{
    delete ui;
}

void FindPersonDialog::filterChanged(const QString &filterText)
{
    // The text is matched literally, so a dot or an asterisk typed by the user is no pattern.
    m_proxy->setFilterFixedString(filterText);
}

void FindPersonDialog::okClicked()
{
    // The view's index belongs to the proxy: under a filter its row 0 may be row 7 of the model.
    // With no current row the mapped index is invalid.
    const QModelIndex source = m_proxy->mapToSource(ui->tvPersons->currentIndex());
    if (!source.isValid())
        return;
    const QSqlRecord row = m_model->record(source.row());
    m_personId = row.value(QStringLiteral("id")).toInt();
    // Both values go into one arg() call, so a name that itself contains "%2" is not substituted
    // again.
    m_personName
        = QStringLiteral("%1 (%2)").arg(row.value(QStringLiteral("name")).toString(),
                                        row.value(QStringLiteral("client_reg_id")).toString());
    accept();
}

void FindPersonDialog::clearClicked()
{
    m_personId = 0;
    m_personName = QString();
    accept();
}

void FindPersonDialog::insertItem()
{
    DbPersonsController().insertPerson(PersonItem());
}

void FindPersonDialog::editItem() { }

void FindPersonDialog::deleteItem() { }
