/*
 * Probes for the register on a timer and emits an event when the result differs from the last one
 * kept.
 */
#include "devwatcher/devwatcher.h"

#include "devwatcher/m115devagent.h"

#include <QDebug>
#include <QTimer>

#include <memory>

DevWatcher::Waits DevWatcher::waits;

DevWatcher::DevWatcher()
    : watchTimer(new QTimer(this))
{
    // The timer is a child of the watcher, so it follows it to another thread.
    connect(watchTimer, &QTimer::timeout, this, &DevWatcher::watch);
}

DevWatcher::~DevWatcher()
{
    qDebug().noquote() << QStringLiteral("деструктор DevWatcher");
    doStop();
}

bool DevWatcher::doStart()
{
    qDebug().noquote() << QStringLiteral("Монитор устройств запущен");
    // The first probe runs at once, not after the first interval.
    watch();
    if (watchTimer) {
        watchTimer->setInterval(waits.watchIntervalMs);
        watchTimer->setSingleShot(false);
        watchTimer->start();
    }
    return true;
}

bool DevWatcher::doStop()
{
    if (watchTimer)
        watchTimer->stop();
    qDebug().noquote() << QStringLiteral("Монитор устройств остановлен");
    return true;
}

void DevWatcher::watch()
{
    // A fresh agent each pass carries no state over; only lastEvent links passes.
    std::unique_ptr<AbstractDevAgent> agent(new M115DevAgent);
    const DevEvent event = agent->probe();
    if (event != lastEvent) {
        qDebug().noquote() << QStringLiteral("Событие %1 от устройства %2")
                                  .arg(event.typeName(), event.kindName());
        emit devEvent(event);
    }
    lastEvent = event;
}
