#ifndef CREATEDIFFDIALOG_H
#define CREATEDIFFDIALOG_H

#include "records/actitem.h"
#include "records/waybillitem.h"

#include <QDialog>

// The dialog of a confirmation, rejection or differences act on a received
// waybill; it edits the given act in place. Placeholder with the dialog's
// interface until the dialog itself arrives.
class CreateDiffDialog : public QDialog
{
    Q_OBJECT

public:
    CreateDiffDialog(WaybillItem *waybill, ActItem *act, QWidget *parent = nullptr);

private:
    ActItem *m_act;
};

#endif // CREATEDIFFDIALOG_H
