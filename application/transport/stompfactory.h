#ifndef STOMPFACTORY_H
#define STOMPFACTORY_H

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class BaseStompHandler;
class DocsStompHandler;

// Stands between the STOMP handlers (main thread) and the STOMP worker (its
// own thread): the handlers' requests and the worker's messages and state
// pass through its signals, which it emits only to relay them. The threads
// controller links it to the worker with queued connections; the handlers
// are linked to it here. A handler's send made when no worker takes it (the
// worker stopped and gone as the program ends) is named in the log.
class StompFactory : public QObject
{
    Q_OBJECT

public:
    explicit StompFactory(QObject *parent = nullptr);
    ~StompFactory() override;

    // A new document handler with the given parent (which owns it), linked
    // to the factory.
    QPointer<DocsStompHandler> createDocsStompHandler(QObject *parent,
                                                      Qt::ConnectionType type = Qt::AutoConnection);
    // Links a handler made elsewhere, after removing any earlier links
    // between the two; null gives null.
    BaseStompHandler *attachHandler(BaseStompHandler *handler,
                                    Qt::ConnectionType type = Qt::AutoConnection);

signals:
    void subscribeToStomp(const QString &destination, const QByteArray &id);
    void unsubscribeFromStomp(const QByteArray &id);
    void sendMessage(const QString &destination, const QString &body, bool force);
    void sendMessage(const QString &destination, const QVariant &body, bool force);
    void sendMessage(const QString &destination, const QString &msgType, const QVariant &body,
                     bool force);
    void messageReceived(const QString &subscription, const QVariantMap &headers,
                         const QString &body);
    void stompConnected();
    void stompDisconnected();

private slots:
    void relayText(const QString &destination, const QString &body, bool force);
    void relayData(const QString &destination, const QVariant &body, bool force);

private:
    // Logs a send that no worker takes: its destination, its length and the
    // start of its body.
    static void reportUntaken(const QString &destination, const QString &body);
    // The eight links of a handler, in their fixed order.
    void linkHandler(BaseStompHandler *handler, Qt::ConnectionType type);
};

#endif // STOMPFACTORY_H
