#include "controllers/srvqueue.h"

SrvQueue::SrvQueue() = default;

bool SrvQueue::doStart()
{
    return true;
}

bool SrvQueue::doStop()
{
    return true;
}
