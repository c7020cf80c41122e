#ifndef CRMODE_H
#define CRMODE_H

#include "errors/servicemessage.h"
#include "records/servicestate.h"

#include <QWidget>

// The cash-register mode window. Placeholder with the window's interface
// until the window itself arrives.
class CrMode : public QWidget
{
    Q_OBJECT

public:
    CrMode(ServiceState *state, QWidget *parent = nullptr);

signals:
    void barcodeScanned(const QString &code);

public slots:
    void serviceMessage(const ServiceMessage &message);

private:
    ServiceState *m_state;
};

#endif // CRMODE_H
