#ifndef BASESTOMPHANDLER_H
#define BASESTOMPHANDLER_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The base of the handlers of STOMP messages. A handler lives in the main
// thread and reaches the STOMP worker (in its own thread) only through the
// StompFactory: it receives every incoming message as headers and body and
// sends by naming a destination and a body. The base keeps one optional
// subscription of its own and passes on the messages of that subscription.
class BaseStompHandler : public QObject
{
    Q_OBJECT

public:
    explicit BaseStompHandler(QObject *parent = nullptr);
    ~BaseStompHandler() override;

    // Whether the handler is usable; the concrete handler answers.
    virtual bool test() = 0;
    // A fresh id, different at every call: Base64 of a unique id made of the
    // object name.
    virtual QByteArray subscriptionId();
    // Parses the text as JSON into value (a map for an object, a list for an
    // array); false, with a warning in the log and value untouched, when it is
    // not JSON.
    virtual bool messageToVariant(const QString &message, QVariant &value) const;

    // The current subscription; both empty while there is none.
    QString destination() const;
    QByteArray currentSubscriptionId() const;

signals:
    void subscribeToStomp(const QString &destination, const QByteArray &id);
    void unsubscribeFromStomp(const QByteArray &id);
    void sendMessage(const QString &destination, const QString &body, bool force);
    void sendMessage(const QString &destination, const QVariant &body, bool force);
    void sendMessage(const QString &destination, const QString &msgType, const QVariant &body,
                     bool force);
    void stompConnected();
    void stompDisconnected();

public slots:
    // Drops the current subscription, if any, and asks for a new one.
    void subscribe(const QString &destination);
    void unsubscribe();
    void messageReceived(const QString &subscription, const QVariantMap &headers,
                         const QString &body);

protected:
    virtual void processMessage(const QVariantMap &headers, const QString &body) = 0;
    // Passes on only the messages of the handler's own subscription (the id
    // compared exactly); a handler that must see every message overrides it.
    virtual void handleMessage(const QString &subscription, const QVariantMap &headers,
                               const QString &body);

private:
    QByteArray m_subscriptionId;
    QString m_destination;
};

#endif // BASESTOMPHANDLER_H
