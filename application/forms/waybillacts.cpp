#include "forms/waybillacts.h"

WaybillActs::WaybillActs(int waybillId, QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Накладная %1").arg(waybillId));
}
