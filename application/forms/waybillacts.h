#ifndef WAYBILLACTS_H
#define WAYBILLACTS_H

#include <QWidget>

// The acts of one waybill. Placeholder with the window's interface until
// the window itself arrives.
class WaybillActs : public QWidget
{
    Q_OBJECT

public:
    WaybillActs(int waybillId, QWidget *parent = nullptr);
};

#endif // WAYBILLACTS_H
