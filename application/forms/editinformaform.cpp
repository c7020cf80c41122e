/*
 * Copies form A data into the dialog's fields and reads it back. The caller fills the fields with
 * setInformA before showing the dialog and takes the result from informAItem; the item passed in
 * is not changed.
 */
#include "forms/editinformaform.h"
#include "ui_editinformaform.h"

EditInformAForm::EditInformAForm(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::EditInformAForm)
{
    ui->setupUi(this);
}

EditInformAForm::~EditInformAForm()
{
    delete ui;
}

void EditInformAForm::setInformA(const InformAItem &informA)
{
    ui->leAQty->setText(QString::number(informA.quantity()));
    if (informA.bottlingDate().isValid())
        ui->deABottlingDate->setDate(informA.bottlingDate());
    ui->leATtnNo->setText(informA.ttnNumber());
    if (informA.ttnDate().isValid())
        ui->deATtnDate->setDate(informA.ttnDate());
    ui->leAEgaisFixNo->setText(informA.egaisFixNumber());
    if (informA.egaisFixDate().isValid())
        ui->deAEgaisFixDate->setDate(informA.egaisFixDate());
}

InformAItem EditInformAForm::informAItem() const
{
    // Starts from an empty item, so it carries just the six values set below. A quantity above
    // 4294967295 does not fit and gives 0 too.
    InformAItem informA;
    // toUInt gives 0 for "12,5", "abc" and a negative number alike.
    informA.setQuantity(ui->leAQty->text().toUInt(nullptr, 10));
    informA.setBottlingDate(ui->deABottlingDate->date());
    informA.setTtnNumber(ui->leATtnNo->text());
    informA.setTtnDate(ui->deATtnDate->date());
    informA.setEgaisFixNumber(ui->leAEgaisFixNo->text());
    informA.setEgaisFixDate(ui->deAEgaisFixDate->date());
    return informA;
}
