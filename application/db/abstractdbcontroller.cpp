#include "db/abstractdbcontroller.h"

#include "db/dbconnector.h"
#include "errors/commonerror.h"

#include <QSqlQuery>
#include <QVariant>

namespace {
thread_local quint32 threadReportedFailures = 0;
}

AbstractDbController::AbstractDbController(const QString &tableName, QObject *parent)
    : QObject(parent)
    , m_connector(new DbConnector(this))
    , m_tableName(tableName)
{
}

quint32 AbstractDbController::getMaxId()
{
    if (m_tableName.isEmpty())
        return 0;
    QSqlQuery query(database());
    if (query.exec(QString("select max(id) as max_id from %1").arg(m_tableName)) && query.next())
        return query.value("max_id").toUInt();
    return 0;
}

void AbstractDbController::setError(const QString &message)
{
    ++threadReportedFailures;
    CommonError::raise(0, QString("Ошибка базы данных: %1").arg(message), __FILE__, __LINE__);
    m_lastError = ServiceError::databaseError(message);
}

quint32 AbstractDbController::reportedFailures()
{
    return threadReportedFailures;
}

ServiceError AbstractDbController::lastError() const
{
    return m_lastError;
}

QString AbstractDbController::tableName() const
{
    return m_tableName;
}

QSqlDatabase AbstractDbController::database() const
{
    return m_connector ? m_connector->database() : QSqlDatabase();
}

DbConnector *AbstractDbController::connector() const
{
    return m_connector;
}

QString AbstractDbController::notNull(const QString &text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}
