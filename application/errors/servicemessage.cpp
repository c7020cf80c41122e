/*
 * Builds dated messages of the services and renders them as a service name or a variant map. The
 * factories differ in the service id and the flags they hand to the one full constructor, which
 * stamps the current time. The name is worked out from the id on request, so it follows a later
 * change of serviceId.
 */
#include "errors/servicemessage.h"

// The id stays NoService and the flags stay false through the member initialisers, so such a
// message gives the name of an unknown service.
ServiceMessage::ServiceMessage()
    : msgDate(QDateTime::currentDateTime())
{
}

ServiceMessage::ServiceMessage(int serviceId, const QString &message, bool isProlonged,
                               bool isModal)
    : serviceId(serviceId)
    , msgDate(QDateTime::currentDateTime())
    , message(message)
    , isProlonged(isProlonged)
    , isModal(isModal)
{
}

QString ServiceMessage::serviceNameOf(int serviceId)
{
    // As unsigned, a negative id becomes a large number and falls to the default branch: -1 turns
    // into 4294967295. The ids 5 and 6 (NoService) end there too.
    switch (static_cast<unsigned int>(serviceId)) {
    case CashRegisterService:
        return QStringLiteral("Транспорт ККМ");
    case ServerService:
        return QStringLiteral("Транспорт сервера Нолво");
    case UtmService:
        return QStringLiteral("Транспорт УТМ");
    case DatabaseService:
        return QStringLiteral("База данных");
    case CoreService:
        return QStringLiteral("Ядро");
    default:
        return QStringLiteral("Неизвестный сервис");
    }
}

QString ServiceMessage::serviceName() const
{
    return serviceNameOf(serviceId);
}

QString serviceName(const ServiceMessage &message)
{
    return message.serviceName();
}

QVariantMap ServiceMessage::toVariantMap() const
{
    // The flags go in as the numbers 1 and 0, not as booleans, and the date as ISO text. isNotice
    // is not passed on, so in the map a notice looks like any other modal message.
    QVariantMap map;
    map.insert(QStringLiteral("serviceId"), serviceId);
    map.insert(QStringLiteral("serviceName"), serviceName());
    map.insert(QStringLiteral("msgDate"), msgDate.toString(Qt::ISODate));
    map.insert(QStringLiteral("message"), message);
    map.insert(QStringLiteral("isProlonged"), isProlonged ? 1 : 0);
    map.insert(QStringLiteral("isModal"), isModal ? 1 : 0);
    return map;
}

ServiceMessage ServiceMessage::crMessage(const QString &text, bool isProlonged)
{
    return ServiceMessage(CashRegisterService, text, isProlonged, false);
}

ServiceMessage ServiceMessage::serverMessage(const QString &text, bool isProlonged)
{
    return ServiceMessage(ServerService, text, isProlonged, false);
}

ServiceMessage ServiceMessage::utmMessage(const QString &text, bool isProlonged)
{
    return ServiceMessage(UtmService, text, isProlonged, false);
}

ServiceMessage ServiceMessage::databaseMessage(const QString &text, bool isProlonged)
{
    return ServiceMessage(DatabaseService, text, isProlonged, false);
}

ServiceMessage ServiceMessage::coreMessage(const QString &text, bool isProlonged)
{
    return ServiceMessage(CoreService, text, isProlonged, false);
}

// The modal factories take no isProlonged argument: a message made by them is a box and does not
// mark a lasting state.
ServiceMessage ServiceMessage::crModalMessage(const QString &text)
{
    return ServiceMessage(CashRegisterService, text, false, true);
}

ServiceMessage ServiceMessage::serverModalMessage(const QString &text)
{
    return ServiceMessage(ServerService, text, false, true);
}

ServiceMessage ServiceMessage::utmModalMessage(const QString &text)
{
    return ServiceMessage(UtmService, text, false, true);
}

ServiceMessage ServiceMessage::databaseModalMessage(const QString &text)
{
    return ServiceMessage(DatabaseService, text, false, true);
}

ServiceMessage ServiceMessage::coreModalMessage(const QString &text)
{
    return ServiceMessage(CoreService, text, false, true);
}

ServiceMessage ServiceMessage::coreNotice(const QString &text)
{
    // The constructor has no parameter for isNotice, so it is set afterwards. isModal is true here
    // because isNotice has a meaning only together with it.
    ServiceMessage message(CoreService, text, false, true);
    message.isNotice = true;
    return message;
}
