/*
 * Narrows the stream of STOMP messages to one subscription and hands those to processMessage().
 * subscribe() stores a fresh id and signals the request; messageReceived() passes each message to
 * the virtual handleMessage(), which compares ids. Nothing here waits for a confirmation, so the
 * stored id and destination tell what was asked for.
 */
#include "transport/basestomphandler.h"

#include "stomp/stompworker.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>

BaseStompHandler::BaseStompHandler(QObject *parent)
    : QObject(parent)
{
    // The address makes the names of handlers that live at once distinct.
    setObjectName(QStringLiteral("BaseStompHandler%1").arg(quintptr(this)));
}

BaseStompHandler::~BaseStompHandler() = default;

QByteArray BaseStompHandler::subscriptionId()
{
    return StompWorker::uniqueId(objectName()).toBase64();
}

bool BaseStompHandler::messageToVariant(const QString &message, QVariant &value) const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        // The named stream writes when it is destroyed at the end of this block, so the error and
        // the message's lines form one log entry.
        QDebug warning = qWarning().noquote().nospace();
        warning << QStringLiteral("Ошибка разбора JSON: %1, позиция %2")
                       .arg(error.errorString())
                       .arg(error.offset);
        const QStringList lines = message.split(QLatin1Char('\n'));
        for (const QString &line : lines)
            warning << '\n' << line;
        return false;
    }
    value = document.toVariant();
    return true;
}

QString BaseStompHandler::destination() const
{
    return m_destination;
}

QByteArray BaseStompHandler::currentSubscriptionId() const
{
    return m_subscriptionId;
}

void BaseStompHandler::subscribe(const QString &destination)
{
    // The old id has to be withdrawn before it is overwritten, even when the destination stays the
    // same.
    unsubscribe();
    const QByteArray id = subscriptionId();
    m_subscriptionId = id;
    m_destination = destination;
    // Emitted last, so a directly connected slot already sees the new id and destination.
    emit subscribeToStomp(destination, id);
}

void BaseStompHandler::unsubscribe()
{
    if (!m_subscriptionId.isEmpty())
        emit unsubscribeFromStomp(m_subscriptionId);
    // Cleared only after the signal, which carries the id.
    m_subscriptionId.clear();
    m_destination.clear();
}

void BaseStompHandler::messageReceived(const QString &subscription, const QVariantMap &headers,
                                       const QString &body)
{
    handleMessage(subscription, headers, body);
}

void BaseStompHandler::handleMessage(const QString &subscription, const QVariantMap &headers,
                                     const QString &body)
{
    if (subscription == QString::fromLatin1(m_subscriptionId))
        processMessage(headers, body);
}
