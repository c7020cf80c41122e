#ifndef EDITREPEALDIALOG_H
#define EDITREPEALDIALOG_H

#include "records/waybillitem.h"

#include <QDialog>
#include <QString>

namespace Ui {
class EditRepealDialog;
}

// Confirms a request to repeal the act on a received waybill and takes its
// number; the caller makes and stores the request.
class EditRepealDialog : public QDialog
{
    Q_OBJECT

public:
    // The waybill is read here only.
    EditRepealDialog(const WaybillItem *waybill, int requestNumber, QWidget *parent = nullptr);
    ~EditRepealDialog() override;

    // As typed.
    QString requestNumber() const;

private slots:
    void needAccept();

private:
    Ui::EditRepealDialog *ui;
};

#endif // EDITREPEALDIALOG_H
