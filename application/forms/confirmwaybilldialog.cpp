/*
 * Asks for the number, date and note of an act that answers a waybill. The constructor fills in
 * the suggested number and today's date, and the send button leads to needAccept(), which closes
 * the dialog only when the entries pass the checks. The caller reads the getters afterwards;
 * nothing is stored or sent here.
 */
#include "forms/confirmwaybilldialog.h"
#include "ui_confirmwaybilldialog.h"

#include "common/dialogseam.h"
#include "records/actitem.h"
#include "requests/documentbounds.h"

// The waybill must not be null, as its date is read at once. A kind other than 1 or 2 leaves the
// title and the label as the form defines them.
ConfirmWaybillDialog::ConfirmWaybillDialog(const WaybillItem *waybill, int kind, int actNumber,
                                           QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ConfirmWaybillDialog)
    , m_kind(kind)
{
    ui->setupUi(this);
    const QString date = waybill->date.toString(QStringLiteral("dd.MM.yyyy"));
    if (kind == 1) {
        ui->lbWaybillData->setText(
            QStringLiteral("Подтверждение накладной № %1 от %2").arg(waybill->number, date));
        setWindowTitle(QStringLiteral("Подтверждение накладной"));
    } else if (kind == 2) {
        ui->lbWaybillData->setText(
            QStringLiteral("Отказ от накладной № %1 от %2").arg(waybill->number, date));
        setWindowTitle(QStringLiteral("Отказ от накладной"));
    }
    ui->deActDate->setDate(QDate::currentDate());
    ui->leActNo->setText(QString::number(actNumber));
    // Connected to needAccept() and not to accept(), so the button cannot skip the checks.
    connect(ui->pbSend, &QPushButton::clicked, this, &ConfirmWaybillDialog::needAccept);
}

ConfirmWaybillDialog::~ConfirmWaybillDialog()
{
    delete ui;
}

QString ConfirmWaybillDialog::actNumber() const
{
    return ui->leActNo->text();
}

QDate ConfirmWaybillDialog::actDate() const
{
    return ui->deActDate->date();
}

QString ConfirmWaybillDialog::note() const
{
    return ui->leNote->text();
}

// Each failed check returns with the dialog still open, so the user can correct the entry and try
// again.
void ConfirmWaybillDialog::needAccept()
{
    if (ui->leActNo->text().isEmpty()) {
        DialogSeam::warning(QString(), QStringLiteral("Введите номер акта"), DialogSeam::Ok,
                            DialogSeam::NoButton, this);
        return;
    }
    // This act exists only to run the shared bounds check and is dropped afterwards.
    ActItem act;
    act.type = m_kind;
    act.actNumber = actNumber();
    act.actDate = actDate();
    act.description = note();
    const QStringList problems = DocumentBounds::actProblems(act);
    if (!problems.isEmpty()) {
        DialogSeam::warning(QString(), problems.join(QLatin1Char('\n')), DialogSeam::Ok,
                            DialogSeam::NoButton, this);
        return;
    }
    accept();
}
