#ifndef ABSTRACTWORKERTHREAD_H
#define ABSTRACTWORKERTHREAD_H

#include <QPointer>
#include <QThread>

class AbstractWorker;

// A thread that carries one worker: it takes the worker over, runs its start
// step, its event loop and its stop step, and disposes of it in this thread.
// The thread is named after the worker with "-AWT" appended.
class AbstractWorkerThread : public QThread
{
    Q_OBJECT

public:
    AbstractWorkerThread(AbstractWorker *worker, QObject *parent = nullptr);
    ~AbstractWorkerThread() override;

protected:
    void run() override;

private slots:
    void threadStarted();
    void threadFinished();

private:
    // Not a child: the worker lives in this thread, the thread object in the
    // thread that made it.
    QPointer<AbstractWorker> m_worker;
};

#endif // ABSTRACTWORKERTHREAD_H
