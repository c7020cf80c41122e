#ifndef ABSTRACTDBCONTROLLER_H
#define ABSTRACTDBCONTROLLER_H

#include "errors/serviceerror.h"

#include <QObject>
#include <QPointer>
#include <QSqlDatabase>

class DbConnector;
class QSqlQuery;

// Base of every table controller: a short-lived object, made on the stack in
// the thread that uses it, that runs the statements of one table (or family
// of tables) on the calling thread's connection and reports failures.
class AbstractDbController : public QObject
{
    Q_OBJECT

public:
    AbstractDbController(const QString &tableName, QObject *parent = nullptr);

    // The largest id of the table; 0 for an empty table, an empty table name
    // or a failed statement.
    virtual quint32 getMaxId();

    // Reports a database failure: "Ошибка базы данных: %1" to the user (from
    // the GUI thread only; elsewhere it is logged and signalled), and keeps it
    // as the last error. Inside a unit of work (DbSavepoint) the report waits
    // for the unit to end.
    void setError(const QString &message);
    ServiceError lastError() const;
    QString tableName() const;

protected:
    // The handle of the connector's connection, for the statements.
    QSqlDatabase database() const;
    DbConnector *connector() const;
    // The text columns are NOT NULL: a null text of a record is bound as the
    // empty one.
    static QString notNull(const QString &text);

private:
    QPointer<DbConnector> m_connector;
    QString m_tableName;
    ServiceError m_lastError;
};

#endif // ABSTRACTDBCONTROLLER_H
