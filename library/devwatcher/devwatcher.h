#ifndef DEVWATCHER_H
#define DEVWATCHER_H

#include "devwatcher/devevent.h"
#include "worker/abstractworker.h"

#include <QPointer>

class QTimer;

// Watches the serial ports for the M115/185 register and emits devEvent
// whenever what it sees changes: at start (the first watch always reports),
// then every watchIntervalMs.
class DevWatcher : public AbstractWorker
{
    Q_OBJECT

public:
    struct Waits
    {
        int watchIntervalMs = 5000;
    };
    // Read at each start; tests lower them.
    static Waits waits;

    DevWatcher();
    ~DevWatcher() override;

signals:
    void devEvent(DevEvent event);

protected:
    bool doStart() override;
    bool doStop() override;

private slots:
    void watch();

private:
    QPointer<QTimer> watchTimer;
    // Survives a stop and a restart: a restart reports only a change.
    DevEvent lastEvent;
};

#endif // DEVWATCHER_H
