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

// The queue's handling of the server's answers comes with its uploads.

void SrvQueue::waybillStateChanged(const DocsStompResponse &response)
{
    Q_UNUSED(response)
}

void SrvQueue::waybillTicketStateChanged(const DocsStompResponse &response)
{
    Q_UNUSED(response)
}

void SrvQueue::actStateChanged(const DocsStompResponse &response)
{
    Q_UNUSED(response)
}

void SrvQueue::actTicketStateChanged(const DocsStompResponse &response)
{
    Q_UNUSED(response)
}

void SrvQueue::billStateChanged(const DocsStompResponse &response)
{
    Q_UNUSED(response)
}

void SrvQueue::storeStateChanged(uchar state, uchar kind)
{
    Q_UNUSED(state)
    Q_UNUSED(kind)
}
