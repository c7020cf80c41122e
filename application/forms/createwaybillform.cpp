#include "forms/createwaybillform.h"

CreateWaybillForm::CreateWaybillForm(WaybillItem *waybill, QWidget *parent)
    : QWidget(parent)
{
    if (waybill)
        m_waybill = *waybill;
}

CreateWaybillForm::~CreateWaybillForm()
{
    emit needSaveWaybill(m_waybill, true);
}

void CreateWaybillForm::send()
{
    emit needSendWaybill(m_waybill);
}
