#ifndef SRVQUEUE_H
#define SRVQUEUE_H

#include "worker/abstractworker.h"

// Keeps the maker's server up to date with the documents of the workstation
// and paces the loading of the documents the server lists. A worker that
// stays in the main thread, beside the core, which starts it while the STOMP
// channel is connected.
class SrvQueue : public AbstractWorker
{
    Q_OBJECT

public:
    SrvQueue();

protected:
    bool doStart() override;
    bool doStop() override;
};

#endif // SRVQUEUE_H
