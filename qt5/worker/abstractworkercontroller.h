#ifndef ABSTRACTWORKERCONTROLLER_H
#define ABSTRACTWORKERCONTROLLER_H

#include <QList>
#include <QObject>
#include <QPointer>

class AbstractWorker;
class AbstractWorkerThread;

// Owns a set of worker threads: wraps workers into threads, tells them all
// to stop and waits for them (or kills them), and forgets threads that are
// gone. A subclass creates its workers in doStart(), wraps each with
// addWorker() and starts the threads; it must stop them (stop()) before it
// is destroyed, or join them (joinThreads()) in its destructor.
class AbstractWorkerController : public QObject
{
    Q_OBJECT

public:
    // How long stop() waits for the threads to end by default. A stop step
    // may wait on a device or a server for some seconds; a thread that takes
    // longer is given up rather than hanging the program's exit.
    static const int DefaultStopTimeoutMs = 15000;
    // The poll step of stop().
    static const int StopPollMs = 10;

    explicit AbstractWorkerController(QObject *parent = nullptr);
    ~AbstractWorkerController() override;

    // Whether a stop in this process gave up on a thread that still runs:
    // then the process must end without destroying its globals under it.
    static bool threadsAbandoned();

    int stopTimeout() const { return m_stopTimeoutMs; }
    void setStopTimeout(int milliseconds) { m_stopTimeoutMs = milliseconds; }

protected:
    // Creates the workers, wraps each with addWorker() and starts the
    // threads; returns whether it succeeded.
    virtual bool doStart() = 0;
    // Tells every thread to quit and waits until every thread has finished,
    // and what each handed over as it ended has arrived, or until the stop
    // time-out has passed: a thread still running then is logged and left
    // to end with the process. Always true.
    virtual bool waitForThreads();
    // Terminates the threads one by one until none is left. Always true.
    virtual bool terminateThreads();
    // Tells every thread to quit and waits for each to end, within the stop
    // time-out, without running the event loop: for a controller destroyed
    // without its stop(), where nothing may be delivered any more. A thread
    // still running then is left to end with the process.
    void joinThreads();
    // Wraps a worker into a new thread, a child of this controller, and
    // lists it; the caller starts the thread. Null for a null worker.
    virtual AbstractWorkerThread *addWorker(AbstractWorker *worker);
    // Runs in this controller's thread when a worker has started.
    virtual void onWorkerStarted();
    // Forgets the threads whose objects are gone.
    virtual void pruneThreads();

    // The threads made by addWorker(); an entry reads as null once its
    // thread object is deleted.
    QList<QPointer<AbstractWorkerThread>> m_threads;

signals:
    void started();
    void stopped();
    // Makes the event loop of every thread return.
    void stopWorker();

public slots:
    // doStart(), then started() on success; on failure stopWorker(), so the
    // threads made so far quit.
    void start();
    // Tells the threads to stop and returns at once.
    void beginStopping();
    // Stops the threads and waits for them, then emits stopped().
    void stop();
    // Terminates the threads, then emits stopped().
    void killThreads();

protected slots:
    void workerStarted();
    void workerStopped();

private:
    void abandonThreads();

    int m_stopTimeoutMs = DefaultStopTimeoutMs;
};

#endif // ABSTRACTWORKERCONTROLLER_H
