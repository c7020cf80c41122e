#include "transport/stompfactory.h"

#include "transport/basestomphandler.h"
#include "transport/docsstomphandler.h"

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

void StompFactory::linkHandler(BaseStompHandler *handler, Qt::ConnectionType type)
{
    using TextSend = void (BaseStompHandler::*)(const QString &, const QString &, bool);
    using DataSend = void (BaseStompHandler::*)(const QString &, const QVariant &, bool);
    using TypedSend
        = void (BaseStompHandler::*)(const QString &, const QString &, const QVariant &, bool);
    using TextRelay = void (StompFactory::*)(const QString &, const QString &, bool);
    using DataRelay = void (StompFactory::*)(const QString &, const QVariant &, bool);
    using TypedRelay
        = void (StompFactory::*)(const QString &, const QString &, const QVariant &, bool);

    connect(handler, TextSend(&BaseStompHandler::sendMessage), this,
            TextRelay(&StompFactory::sendMessage), type);
    connect(handler, DataSend(&BaseStompHandler::sendMessage), this,
            DataRelay(&StompFactory::sendMessage), type);
    connect(handler, TypedSend(&BaseStompHandler::sendMessage), this,
            TypedRelay(&StompFactory::sendMessage), type);
    connect(handler, &BaseStompHandler::subscribeToStomp, this, &StompFactory::subscribeToStomp,
            type);
    connect(handler, &BaseStompHandler::unsubscribeFromStomp, this,
            &StompFactory::unsubscribeFromStomp, type);
    connect(this, &StompFactory::messageReceived, handler, &BaseStompHandler::messageReceived,
            type);
    connect(this, &StompFactory::stompConnected, handler, &BaseStompHandler::stompConnected, type);
    connect(this, &StompFactory::stompDisconnected, handler, &BaseStompHandler::stompDisconnected,
            type);
}
