#include "worker/abstractworkercontroller.h"

#include "worker/abstractworker.h"
#include "worker/abstractworkerthread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>

#include <atomic>

namespace {

const unsigned long TerminatePauseMs = 100;

std::atomic<bool> abandoned{false};

} // namespace

AbstractWorkerController::AbstractWorkerController(QObject *parent)
    : QObject(parent)
{
}

AbstractWorkerController::~AbstractWorkerController() = default;

bool AbstractWorkerController::threadsAbandoned()
{
    return abandoned.load();
}

void AbstractWorkerController::start()
{
    if (doStart())
        emit started();
    else
        emit stopWorker();
}

void AbstractWorkerController::beginStopping()
{
    emit stopWorker();
}

void AbstractWorkerController::stop()
{
    waitForThreads();
    emit stopped();
}

void AbstractWorkerController::killThreads()
{
    terminateThreads();
    emit stopped();
}

void AbstractWorkerController::workerStarted()
{
    onWorkerStarted();
}

void AbstractWorkerController::workerStopped()
{
    pruneThreads();
}

bool AbstractWorkerController::waitForThreads()
{
    emit stopWorker();
    // A thread that has finished has stopped, its object gone or not: the
    // object goes once the loop that took the end gets back to its deferred
    // deletions, which a wait begun deeper (a stop asked for again while
    // this one waits) never lets it do.
    const auto running = [this] {
        pruneThreads();
        for (const QPointer<AbstractWorkerThread> &thread : qAsConst(m_threads)) {
            if (thread && !thread->isFinished())
                return true;
        }
        return false;
    };
    QElapsedTimer clock;
    clock.start();
    while (running()) {
        if (clock.elapsed() >= m_stopTimeoutMs) {
            abandonThreads();
            break;
        }
        QThread::msleep(StopPollMs);
        // Delivers what the threads hand over as they end, their finished(),
        // the deletion of their objects and so the pruning of the list.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // What a thread handed over before it finished arrives before the wait
    // ends.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // A thread that had finished before the wait first looked still has its
    // object's deletion posted, for a loop this wait may never get back to:
    // the object goes now (its posted events with it), so that no ended
    // thread is left listed when the stop returns.
    const QList<QPointer<AbstractWorkerThread>> threads = m_threads;
    for (const QPointer<AbstractWorkerThread> &thread : threads) {
        if (thread && thread->isFinished())
            delete thread.data();
    }
    pruneThreads();
    return true;
}

void AbstractWorkerController::joinThreads()
{
    emit stopWorker();
    QElapsedTimer clock;
    clock.start();
    int i = 0;
    while (i < m_threads.size()) {
        AbstractWorkerThread *thread = m_threads.at(i);
        const qint64 left = qMax<qint64>(0, m_stopTimeoutMs - clock.elapsed());
        // An ended thread's object stays, a child of this controller.
        if (!thread || thread->wait(ulong(left)))
            m_threads.removeAt(i);
        else
            ++i;
    }
    abandonThreads();
}

bool AbstractWorkerController::terminateThreads()
{
    while (!m_threads.isEmpty()) {
        int i = 0;
        while (i < m_threads.size()) {
            if (AbstractWorkerThread *thread = m_threads.at(i))
                thread->terminate();
            QThread::msleep(TerminatePauseMs);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            // The events may have pruned the list already.
            if (i >= m_threads.size())
                break;
            if (m_threads.at(i).isNull())
                m_threads.removeAt(i);
            else
                ++i;
        }
    }
    return true;
}

AbstractWorkerThread *AbstractWorkerController::addWorker(AbstractWorker *worker)
{
    if (!worker)
        return nullptr;
    auto *thread = new AbstractWorkerThread(worker, this);
    m_threads.append(thread);
    connect(this, &AbstractWorkerController::stopWorker, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(worker, &AbstractWorker::started, this, &AbstractWorkerController::workerStarted,
            Qt::QueuedConnection);
    connect(thread, &QObject::destroyed, this, &AbstractWorkerController::workerStopped);
    return thread;
}

void AbstractWorkerController::onWorkerStarted() { }

void AbstractWorkerController::pruneThreads()
{
    int i = 0;
    while (i < m_threads.size()) {
        if (m_threads.at(i).isNull())
            m_threads.removeAt(i);
        else
            ++i;
    }
}

void AbstractWorkerController::abandonThreads()
{
    for (const QPointer<AbstractWorkerThread> &thread : qAsConst(m_threads)) {
        if (!thread)
            continue;
        qWarning().noquote() << QStringLiteral("Поток %1 не остановился за %2 мс, выход без него")
                                    .arg(thread->objectName())
                                    .arg(m_stopTimeoutMs);
        // Qt aborts the program when a running thread object is deleted, so
        // the thread leaves the object tree and ends with the process; should
        // it still finish, it deletes itself as usual.
        thread->setParent(nullptr);
        abandoned.store(true);
    }
    m_threads.clear();
}
