/*
 * Gives one worker a thread for its whole life. The constructor moves the worker into the thread,
 * and run() starts it, serves its events until the loop is told to quit, then stops it and
 * schedules its deletion.
 */
#include "worker/abstractworkerthread.h"

#include "worker/abstractworker.h"

AbstractWorkerThread::AbstractWorkerThread(AbstractWorker *worker, QObject *parent)
    : QThread(parent)
    , m_worker(worker)
{
    if (worker) {
        const QString name = worker->objectName().isEmpty()
            ? QString::fromLatin1(worker->metaObject()->className())
            : worker->objectName();
        setObjectName(name + QStringLiteral("-AWT"));
        worker->moveToThread(this);
    }
    connect(this, &QThread::started, this, &AbstractWorkerThread::threadStarted);
    connect(this, &QThread::finished, this, &AbstractWorkerThread::threadFinished);
}

AbstractWorkerThread::~AbstractWorkerThread()
{
    m_worker.clear();
}

void AbstractWorkerThread::run()
{
    if (!m_worker)
        return;
    // Both steps run here, in the worker's own thread, around its event loop.
    m_worker->start();
    // Entered even when the start step failed, since start() returns no result; the thread then
    // still waits for quit().
    exec();
    if (m_worker) {
        m_worker->stop();
        // Deleted in this thread while it finishes.
        m_worker->deleteLater();
    }
    m_worker.clear();
}

void AbstractWorkerThread::threadStarted() { }

void AbstractWorkerThread::threadFinished() { }
