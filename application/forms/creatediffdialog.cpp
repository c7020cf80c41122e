#include "forms/creatediffdialog.h"

CreateDiffDialog::CreateDiffDialog(WaybillItem *waybill, ActItem *act, QWidget *parent)
    : QDialog(parent)
    , m_act(act)
{
    if (waybill && act)
        setWindowTitle(QStringLiteral("Создание акта %1").arg(act->type));
}
