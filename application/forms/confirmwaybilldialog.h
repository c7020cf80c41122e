#ifndef CONFIRMWAYBILLDIALOG_H
#define CONFIRMWAYBILLDIALOG_H

#include "records/waybillitem.h"

#include <QDate>
#include <QDialog>
#include <QString>

namespace Ui {
class ConfirmWaybillDialog;
}

// The header of an act accepting (kind 1) or rejecting (kind 2) a received
// waybill: number, date and comment. Its owner reads them once the dialog
// is accepted and builds the act.
class ConfirmWaybillDialog : public QDialog
{
    Q_OBJECT

public:
    // The waybill is read here only.
    ConfirmWaybillDialog(const WaybillItem *waybill, int kind, int actNumber,
                         QWidget *parent = nullptr);
    ~ConfirmWaybillDialog() override;

    QString actNumber() const;
    QDate actDate() const;
    QString note() const;
    int kind() const { return m_kind; }

private slots:
    void needAccept();

private:
    Ui::ConfirmWaybillDialog *ui;
    int m_kind;
};

#endif // CONFIRMWAYBILLDIALOG_H
