/*
 * Supplies the base worker with what its session needs: doStart connects to url(), the login names
 * host(), and destinations() is subscribed to after each CONNECTED frame.
 */
#include "stomp/docsstompworker.h"

#include "settings/settings.h"

#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

const char *const DocsStompWorker::WebSocketPath = "/terminal-server/api/websocket/websocket";

DocsStompWorker::DocsStompWorker()
{
    setObjectName(QStringLiteral("DocsStompWorker"));
}

QByteArray DocsStompWorker::host() const
{
    return QUrl::toAce(endpoint().host);
}

QList<QByteArray> DocsStompWorker::destinations()
{
    // The list is shared by all instances, so the lock keeps two threads from filling it at once;
    // callers get their own copy.
    static QMutex mutex;
    static QList<QByteArray> queues;
    QMutexLocker locker(&mutex);
    if (queues.isEmpty()) {
        Settings settings;
        queues.append(QStringLiteral("/queue/mirpa%1").arg(Settings::terminalId()).toLatin1());
    }
    return queues;
}

void DocsStompWorker::setConnected(bool connected)
{
    setConnectedFlag(connected);
}

QString DocsStompWorker::url() const
{
    return QStringLiteral("wss://%1:%2%3")
        .arg(QString::fromLatin1(host()))
        .arg(endpoint().port)
        .arg(QLatin1String(WebSocketPath));
}
