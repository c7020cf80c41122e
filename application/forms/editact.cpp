#include "forms/editact.h"

EditAct::EditAct(const ActItem &act, QWidget *parent)
    : QWidget(parent)
    , m_act(act)
{
}

EditAct::~EditAct()
{
    emit needSaveAct(m_act, false);
}

void EditAct::send()
{
    emit needSendAct(m_act);
}
