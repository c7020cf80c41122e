/*
 * Builds the dialog and reads its widgets at the moment a getter is called, so the answers must be
 * fetched while the dialog still exists.
 */
#include "forms/organizationbyinnquerydialog.h"

#include "ui_organizationbyinnquerydialog.h"

OrganizationByInnQueryDialog::OrganizationByInnQueryDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::OrganizationByInnQueryDialog)
{
    ui->setupUi(this);
}

OrganizationByInnQueryDialog::~OrganizationByInnQueryDialog()
{
    delete ui;
}

QString OrganizationByInnQueryDialog::paramName() const
{
    // Depends on the order of the combo box entries: only index 0 gives "СИО".
    return ui->cbParamName->currentIndex() == 0 ? QStringLiteral("СИО") : QStringLiteral("ИНН");
}

QString OrganizationByInnQueryDialog::paramValue() const
{
    return ui->leInn->text();
}

bool OrganizationByInnQueryDialog::queryProducts() const
{
    return ui->cbQueryAp->isChecked();
}
