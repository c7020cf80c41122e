/*
 * Builds the form's layout and frees it, with no behaviour beyond that.
 */
#include "forms/editaddresses.h"
#include "ui_editaddresses.h"

EditAddresses::EditAddresses(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::EditAddresses)
{
    ui->setupUi(this);
}

EditAddresses::~EditAddresses()
{
    delete ui;
}
