#include "db/abstractdbcontroller.h"

#include "db/dbconnector.h"
#include "db/dbsavepoint.h"
#include "errors/commonerror.h"

#include <QSqlQuery>
#include <QVariant>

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
    const QString text = QString("Ошибка базы данных: %1").arg(message);
    const auto report = [text] { CommonError::raise(0, text, __FILE__, __LINE__); };
    if (!DbSavepoint::deferReport(report))
        report();
    m_lastError = ServiceError::databaseError(message);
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
