/*
 * Makes service failures that log themselves: each factory supplies its service id and goes
 * through the constructor with arguments, which fills the ServiceMessage part as neither prolonged
 * nor modal and then writes the warning.
 */
#include "errors/serviceerror.h"

#include <QDebug>

ServiceError::ServiceError(int serviceId, const QString &message)
    : ServiceMessage(serviceId, message, false, false)
{
    // Comes after the base is built, because the log text reads its date, service id and message.
    writeToLog();
}

void ServiceError::writeToLog() const
{
    const QString header = QStringLiteral("%1: Ошибка в подсистеме: %2")
                               .arg(msgDate.toString(Qt::TextDate), serviceName());
    qWarning() << header << Qt::endl << message;
}

ServiceError ServiceError::crError(const QString &text)
{
    return ServiceError(CashRegisterService, text);
}

ServiceError ServiceError::serverError(const QString &text)
{
    return ServiceError(ServerService, text);
}

ServiceError ServiceError::utmError(const QString &text)
{
    return ServiceError(UtmService, text);
}

ServiceError ServiceError::databaseError(const QString &text)
{
    return ServiceError(DatabaseService, text);
}

ServiceError ServiceError::coreError(const QString &text)
{
    return ServiceError(CoreService, text);
}
