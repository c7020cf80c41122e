#include "controllers/serverthreadscontroller.h"

#include "transport/stompfactory.h"

ServerThreadsController::ServerThreadsController(QObject *parent)
    : AbstractWorkerController(parent)
    , m_stompFactory(new StompFactory(this))
{
}

ServerThreadsController::~ServerThreadsController()
{
    stop();
}

bool ServerThreadsController::doStart()
{
    return true;
}
