#include "forms/crmode.h"

CrMode::CrMode(ServiceState *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
}

void CrMode::serviceMessage(const ServiceMessage &) { }
