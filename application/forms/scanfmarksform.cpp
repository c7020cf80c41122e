#include "forms/scanfmarksform.h"
#include "ui_scanfmarksform.h"

ScanFmarksForm::ScanFmarksForm(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ScanFmarksForm)
{
    ui->setupUi(this);
    // Return is the shortcut of the button's action: it adds the mark
    // instead of pressing "Закончить".
    ui->tbAccept->setDefaultAction(ui->aAddFmark);
    connect(ui->pbFinish, &QPushButton::clicked, this, &QDialog::accept);
    ui->leFmark->setFocus();
}

ScanFmarksForm::~ScanFmarksForm()
{
    delete ui;
}

void ScanFmarksForm::on_aAddFmark_triggered()
{
    const QString mark = ui->leFmark->text();
    if (!mark.isEmpty()) {
        emit addFmark(mark);
        ui->leFmark->clear();
    }
    ui->leFmark->setFocus();
}
