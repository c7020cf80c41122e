#ifndef ABSTRACTWORKER_H
#define ABSTRACTWORKER_H

#include <QObject>

// The base of every long-lived service. A subclass gives its start and stop
// steps; the worker usually runs in a thread of its own (AbstractWorkerThread),
// which calls them there, and talks to the rest of the program only through
// queued signals. A worker may also live in the main thread and be started
// and stopped there directly.
class AbstractWorker : public QObject
{
    Q_OBJECT

public:
    // No parent: a worker is moved into a thread of its own.
    AbstractWorker();

protected:
    // The subclass's start and stop steps; each returns whether it succeeded.
    virtual bool doStart() = 0;
    virtual bool doStop() = 0;

signals:
    void started();
    void stopped();

public slots:
    // Each emits its signal only when the step succeeded.
    void start();
    void stop();
    // Stops and starts again; only a start that fails after a successful
    // stop is reported, as stopped().
    void restart();
};

#endif // ABSTRACTWORKER_H
