#include "forms/editpersons.h"
#include "ui_editpersons.h"

#include "db/editpersonsmodel.h"
#include "forms/listquery.h"

#include <QSortFilterProxyModel>

EditPersons::EditPersons(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::EditPersons)
{
    ui->setupUi(this);
    ui->tbEdit->setDefaultAction(ui->aEdit);
    ui->tbInsert->setDefaultAction(ui->aInsert);
    ui->tbDelete->setDefaultAction(ui->aDelete);
    initModel();
    connect(ui->leFind, &QLineEdit::textChanged, this, &EditPersons::filterChanged);
}

EditPersons::~EditPersons()
{
    delete ui;
}

void EditPersons::initModel()
{
    m_model = new EditPersonsModel(this);
    m_proxy = ListQuery::searchProxy(m_model, this);
    ui->tvPersons->setModel(m_proxy);
    ui->tvPersons->hideColumn(EditPersonsModel::Id);
    ui->tvPersons->verticalHeader()->hide();
    ui->tvPersons->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->aInsert->setEnabled(false);
    ui->aDelete->setEnabled(false);
}

void EditPersons::filterChanged(const QString &text)
{
    m_proxy->setFilterFixedString(text);
}

void EditPersons::on_aEdit_triggered(bool) { }

void EditPersons::on_aInsert_triggered() { }

void EditPersons::on_aDelete_triggered() { }
