/*
 * Runs the statements of one table and gives the table controllers a shared way to fail. A failed
 * statement goes to setError, which counts it first and then decides whether the user is told now,
 * later or not at all. runAsUnit wraps a set of steps in a savepoint and reads that count, so a
 * failure reported within the steps rolls the work back even when the steps themselves return
 * true.
 */
#include "db/abstractdbcontroller.h"

#include "db/dbconnector.h"
#include "db/dbfailuretally.h"
#include "db/dbreportgroup.h"
#include "db/dbsavepoint.h"
#include "db/dbstatementcache.h"
#include "db/dbstopyield.h"
#include "errors/commonerror.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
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
    DbStatement statement(database(), QString("select max(id) as max_id from %1").arg(m_tableName));
    QSqlQuery &query = statement.query();
    // On an empty table max(id) still gives one row, holding NULL, which toUInt turns into 0.
    if (statement.isPrepared() && query.exec() && query.next())
        return query.value(0).toUInt();
    return 0;
}

quint32 AbstractDbController::maxIdOrBound(quint32 bound)
{
    // The base's getMaxId is named outright so that an override cannot change the result. With a
    // largest id of 7 and a bound of 12 this gives 12, and the next row takes 13.
    return qMax(AbstractDbController::getMaxId(), bound);
}

void AbstractDbController::setError(const QString &message)
{
    // Counted at once, even when the report waits for the unit to end: the
    // unit's own steps must see the failure before their next statement.
    DbFailureTally::countFailure();
    // A write left for the next run, as the end of the run asked: no failure
    // of the database, and nothing the user is to be told of.
    // A pause is no failure either: the work runs again.
    if (DbStopYield::pausedHere())
        return;
    if (DbStopYield::yieldedHere()) {
        qInfo().noquote() << QStringLiteral("Запись в базу данных оставлена: программа "
                                            "завершает работу (%1)")
                                 .arg(message);
        return;
    }
    const QString text = QString("Ошибка базы данных: %1").arg(message);
    // The last error is logged when made, shown or not.
    m_lastError = ServiceError::databaseError(message);
    if (!DbReportGroup::isFirst(text))
        return;
    // The text is captured by value because a deferred report runs after this call has returned.
    const auto report = [text] { CommonError::raise(0, text, __FILE__, __LINE__); };
    if (!DbSavepoint::deferReport(report))
        report();
}

bool AbstractDbController::runAsUnit(const std::function<bool()> &steps,
                                     const QString &commitFailure)
{
    DbSavepoint unit(database());
    if (!unit.isActive()) {
        setError(unit.errorText());
        return false;
    }
    DbFailureTally failures;
    const DbFailureTally *outer = m_unitFailures;
    // Steps may call runAsUnit on the same controller again: the outer tally is kept aside and put
    // back, so the pointer is not left on a local tally that has gone.
    m_unitFailures = &failures;
    const bool done = steps() && !failures.any();
    m_unitFailures = outer;
    if (!done) {
        unit.rollback();
        return false;
    }
    if (unit.commit())
        return true;
    qWarning() << unit.errorText();
    setError(commitFailure);
    return false;
}

bool AbstractDbController::failedInUnit() const
{
    return m_unitFailures && m_unitFailures->any();
}

qint64 AbstractDbController::insertAsUnit(const std::function<qint64()> &insert)
{
    qint64 id = -1;
    // A positive id alone is not enough: if insert gives 12 but the commit fails, the caller gets
    // -1 and not 12.
    if (!runAsUnit([&] {
            id = insert();
            return id > 0;
        }))
        return -1;
    return id;
}

int AbstractDbController::lookupId(QSqlQuery &query, bool prepared, bool *failed)
{
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        if (failed)
            *failed = true;
        return -1;
    }
    // A row whose id is NULL counts as no row. Neither case is an error, so *failed stays as the
    // caller set it.
    if (!query.next() || query.value(0).isNull())
        return -1;
    return query.value(0).toInt();
}

bool AbstractDbController::setColumn(qint64 id, const QString &column, const QVariant &value,
                                     bool reported)
{
    // Table and column names cannot be bound, so they go into the text and must be internal names.
    // True means that the statement ran, even if no row has the id.
    DbStatement statement(
        database(), QString("update %1 set %2 = :value where id = :id").arg(m_tableName, column));
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":value", value);
    query.bindValue(":id", id);
    if (prepared && query.exec())
        return true;
    if (reported)
        setError(query.lastError().text());
    return false;
}

bool AbstractDbController::execReported(const QString &sql)
{
    QSqlQuery query(database());
    if (query.exec(sql))
        return true;
    setError(query.lastError().text());
    return false;
}

bool AbstractDbController::loadIds(const QString &sql, QList<int> &ids)
{
    // Cleared first, so a failed select leaves an empty list rather than the caller's old ids.
    ids.clear();
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        setError(query.lastError().text());
        return false;
    }
    while (query.next())
        ids << query.value(0).toInt();
    return true;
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
