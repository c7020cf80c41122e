/*
 * Wires STOMP handlers to the factory's signals in both directions. Text and QVariant sends pass
 * through a relay slot, which forwards them while something is connected to the matching
 * sendMessage overload and logs them otherwise; the other traffic is connected straight through.
 * Both ways of adding a handler end in linkHandler, which does not look for existing links, so a
 * handler that may already be linked has to go through attachHandler.
 */
#include "transport/stompfactory.h"

#include "transport/basestomphandler.h"
#include "transport/docsstomphandler.h"

#include "logger/logcategories.h"

#include <QJsonDocument>
#include <QMetaMethod>

namespace {

using TextRelay = void (StompFactory::*)(const QString &, const QString &, bool);
using DataRelay = void (StompFactory::*)(const QString &, const QVariant &, bool);

// The start of a body that the log keeps.
const int LoggedBodyChars = 500;

} // namespace

StompFactory::StompFactory(QObject *parent)
    : QObject(parent)
{
}

StompFactory::~StompFactory() = default;

QPointer<DocsStompHandler> StompFactory::createDocsStompHandler(QObject *parent,
                                                                Qt::ConnectionType type)
{
    auto *handler = new DocsStompHandler(parent);
    linkHandler(handler, type);
    // The QPointer turns null when the parent deletes the handler. With a null parent nothing here
    // deletes it.
    return handler;
}

BaseStompHandler *StompFactory::attachHandler(BaseStompHandler *handler, Qt::ConnectionType type)
{
    if (!handler)
        return nullptr;
    // Every earlier link, both ways: a second attach must not double the
    // connection state signals either.
    disconnect(handler, nullptr, this, nullptr);
    disconnect(this, nullptr, handler, nullptr);
    linkHandler(handler, type);
    return handler;
}

void StompFactory::relayText(const QString &destination, const QString &body, bool force)
{
    // The cast picks one overload: a receiver connected only to the QVariant form does not count
    // for text, and the other way round.
    if (!isSignalConnected(QMetaMethod::fromSignal(TextRelay(&StompFactory::sendMessage)))) {
        reportUntaken(destination, body);
        return;
    }
    emit sendMessage(destination, body, force);
}

void StompFactory::relayData(const QString &destination, const QVariant &body, bool force)
{
    if (!isSignalConnected(QMetaMethod::fromSignal(DataRelay(&StompFactory::sendMessage)))) {
        // Only maps, hashes and lists become JSON here; a body of another type, such as a plain
        // number, is logged as empty with length 0.
        reportUntaken(
            destination,
            QString::fromUtf8(QJsonDocument::fromVariant(body).toJson(QJsonDocument::Compact)));
        return;
    }
    emit sendMessage(destination, body, force);
}

void StompFactory::reportUntaken(const QString &destination, const QString &body)
{
    // The body goes in last, so a "%1" inside it is not taken for a placeholder. The length is
    // that of the whole body: one of 1200 characters is logged as 1200 with its first 500.
    qCWarning(lcStomp).noquote()
        << QStringLiteral(
               "Сообщение для %1 (%2 символов) не отправлено: канал STOMP остановлен: %3")
               .arg(destination)
               .arg(body.size())
               .arg(body.left(LoggedBodyChars));
}

void StompFactory::linkHandler(BaseStompHandler *handler, Qt::ConnectionType type)
{
    using TextSend = void (BaseStompHandler::*)(const QString &, const QString &, bool);
    using DataSend = void (BaseStompHandler::*)(const QString &, const QVariant &, bool);
    using TypedSend
        = void (BaseStompHandler::*)(const QString &, const QString &, const QVariant &, bool);
    using TypedRelay
        = void (StompFactory::*)(const QString &, const QString &, const QVariant &, bool);

    connect(handler, TextSend(&BaseStompHandler::sendMessage), this, &StompFactory::relayText,
            type);
    connect(handler, DataSend(&BaseStompHandler::sendMessage), this, &StompFactory::relayData,
            type);
    connect(handler, TypedSend(&BaseStompHandler::sendMessage), this,
            TypedRelay(&StompFactory::sendMessage), type);
    connect(handler, &BaseStompHandler::subscribeToStomp, this, &StompFactory::subscribeToStomp,
            type);
    connect(handler, &BaseStompHandler::unsubscribeFromStomp, this,
            &StompFactory::unsubscribeFromStomp, type);
    // Each linked handler gets every incoming message, whatever its subscription.
    connect(this, &StompFactory::messageReceived, handler, &BaseStompHandler::messageReceived,
            type);
    connect(this, &StompFactory::stompConnected, handler, &BaseStompHandler::stompConnected, type);
    connect(this, &StompFactory::stompDisconnected, handler, &BaseStompHandler::stompDisconnected,
            type);
}
