#ifndef CREATEDIFFDIALOG_H
#define CREATEDIFFDIALOG_H

#include "records/actitem.h"
#include "records/waybillitem.h"

#include <QDialog>

class QDateEdit;
class QLineEdit;

// The dialog of a confirmation, rejection or differences act on a received
// waybill; sending fills the given act. Placeholder with the dialog's
// interface until the dialog itself arrives.
class CreateDiffDialog : public QDialog
{
    Q_OBJECT

public:
    CreateDiffDialog(WaybillItem *waybill, ActItem *act, QWidget *parent = nullptr);

private slots:
    void needAccept();

private:
    ActItem *m_act;
    QLineEdit *m_number;
    QDateEdit *m_date;
};

#endif // CREATEDIFFDIALOG_H
