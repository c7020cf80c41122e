#ifndef EDITREPEALDIALOG_H
#define EDITREPEALDIALOG_H

#include "records/waybillitem.h"

#include <QDialog>

class QLineEdit;

// The dialog of a request to repeal the act of a waybill. Placeholder with
// the dialog's interface until the dialog itself arrives.
class EditRepealDialog : public QDialog
{
    Q_OBJECT

public:
    EditRepealDialog(WaybillItem *waybill, int number, QWidget *parent = nullptr);

    // The request number as typed.
    QString requestNumber() const;

private:
    QLineEdit *m_number;
};

#endif // EDITREPEALDIALOG_H
