#ifndef DOCSSTOMPWORKER_H
#define DOCSSTOMPWORKER_H

#include "stomp/stompworker.h"

// The STOMP worker of the document channel: the maker's message server from
// the settings, and the workstation's own queue.
class DocsStompWorker : public StompWorker
{
    Q_OBJECT

public:
    DocsStompWorker();

    static const char *const WebSocketPath;

protected:
    QByteArray host() const override;
    // "/queue/mirpa<terminal id>", built once for the whole run of the
    // process: a terminal id changed later is taken up at the next start of
    // the program.
    QList<QByteArray> destinations() override;
    void setConnected(bool connected) override;
    QString url() const override;
};

#endif // DOCSSTOMPWORKER_H
