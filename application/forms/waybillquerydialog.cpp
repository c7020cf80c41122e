/*
 * Builds the generated form, owns it until destruction, and hands back the text of its line edit
 * untouched.
 */
#include "forms/waybillquerydialog.h"

#include "ui_waybillquerydialog.h"

WaybillQueryDialog::WaybillQueryDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::WaybillQueryDialog)
{
    ui->setupUi(this);
}

WaybillQueryDialog::~WaybillQueryDialog()
{
    delete ui;
}

QString WaybillQueryDialog::wbRegId() const
{
    return ui->leWbregId->text();
}
