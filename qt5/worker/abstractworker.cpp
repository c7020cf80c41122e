/*
 * Runs the subclass's steps in whichever thread executes the slot, and turns their results into
 * signals.
 */
#include "worker/abstractworker.h"

AbstractWorker::AbstractWorker()
    : QObject(nullptr)
{
}

void AbstractWorker::start()
{
    if (doStart())
        emit started();
}

void AbstractWorker::stop()
{
    if (doStop())
        emit stopped();
}

void AbstractWorker::restart()
{
    if (!doStop())
        return;
    if (doStart())
        return;
    emit stopped();
}
