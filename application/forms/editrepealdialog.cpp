/*
 * Asks for the number of a repeal request and accepts the dialog once that number passes the
 * checks. The send button leads to needAccept, which warns and leaves the dialog open on a
 * problem; after acceptance the number is read with requestNumber.
 */
#include "forms/editrepealdialog.h"
#include "ui_editrepealdialog.h"

#include "common/dialogseam.h"
#include "records/actitem.h"
#include "requests/documentbounds.h"

EditRepealDialog::EditRepealDialog(const WaybillItem *waybill, int requestNumber, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::EditRepealDialog)
{
    ui->setupUi(this);
    // The waybill is read here and its pointer is not kept, but it must not be null. Both values
    // go in one arg call, so a "%2" inside the number is not replaced.
    ui->lbWaybillData->setText(
        QStringLiteral("Отзыв акта на накладную № %1 от %2")
            .arg(waybill->number, waybill->date.toString(QStringLiteral("dd.MM.yyyy"))));
    setWindowTitle(QStringLiteral("Отзыв акта"));
    ui->leActNum->setText(QString::number(requestNumber));
    connect(ui->pbSend, &QPushButton::clicked, this, &EditRepealDialog::needAccept);
}

EditRepealDialog::~EditRepealDialog()
{
    delete ui;
}

QString EditRepealDialog::requestNumber() const
{
    return ui->leActNum->text();
}

void EditRepealDialog::needAccept()
{
    if (ui->leActNum->text().isEmpty()) {
        DialogSeam::warning(QString(), QStringLiteral("Введите номер запроса"), DialogSeam::Ok,
                            DialogSeam::NoButton, this);
        return;
    }
    // A temporary act with just type and number, made to run the document checks on the typed
    // text.
    ActItem request;
    request.type = ActItem::RepealRequest;
    request.actNumber = requestNumber();
    const QStringList problems = DocumentBounds::actProblems(request);
    if (!problems.isEmpty()) {
        DialogSeam::warning(QString(), problems.join(QLatin1Char('\n')), DialogSeam::Ok,
                            DialogSeam::NoButton, this);
        return;
    }
    accept();
}
