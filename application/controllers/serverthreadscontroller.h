#ifndef SERVERTHREADSCONTROLLER_H
#define SERVERTHREADSCONTROLLER_H

#include "worker/abstractworkercontroller.h"

#include <QPointer>

class StompFactory;

// Puts the long-lived services (the maker's API transport, the STOMP worker,
// the cash-register service, the device watcher, the UTM proxy) on threads of
// their own and relays between them and the core, which lives in the main
// thread. It owns the STOMP factory through which the document handler
// reaches the STOMP worker.
class ServerThreadsController : public AbstractWorkerController
{
    Q_OBJECT

public:
    explicit ServerThreadsController(QObject *parent = nullptr);
    // Stops every worker thread and waits for them.
    ~ServerThreadsController() override;

    // Null once the factory is gone.
    QPointer<StompFactory> stompFactory() const { return m_stompFactory; }

signals:
    // The maker's server is asked for its last document ids.
    void queryLastIds();

protected:
    // No worker is made yet: the services join as they come.
    bool doStart() override;

private:
    QPointer<StompFactory> m_stompFactory;
};

#endif // SERVERTHREADSCONTROLLER_H
