#ifndef ABSTRACTDBCONTROLLER_H
#define ABSTRACTDBCONTROLLER_H

#include "errors/serviceerror.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QVariant>

#include <functional>

class DbConnector;
class DbFailureTally;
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
    // for the unit to end. A text already shown within the unit of work
    // (DbReportGroup: a UTM session, a user's action) is only logged.
    void setError(const QString &message);
    ServiceError lastError() const;
    QString tableName() const;

    // The text columns are NOT NULL: a null text of a record is bound as the
    // empty one.
    static QString notNull(const QString &text);

protected:
    // Runs the steps as one unit of work (DbSavepoint, nested in a unit
    // already open) and keeps their work only when they succeeded and no
    // controller reported a failure of theirs (a DbFailureTally: counted
    // when reported, even while the report itself waits for the unit to
    // end), so that a failure another controller reported and went on from
    // still undoes the whole document. A unit that cannot be opened is
    // reported with the driver's text, one that cannot be committed with
    // `commitFailure`.
    bool runAsUnit(const std::function<bool()> &steps,
                   const QString &commitFailure = QStringLiteral("Cannot commit transaction"));
    // Inside runAsUnit's steps: whether a controller has reported a failure
    // since the unit began. Steps stop at once then, before a later statement
    // could outlive a transaction that SQLite may have undone already.
    bool failedInUnit() const;
    // Runs an insert of a document as one unit (runAsUnit): its id, or -1
    // with nothing kept.
    qint64 insertAsUnit(const std::function<qint64()> &insert);

    // Runs a prepared look-up: the id in the first column of its first row,
    // or -1 when there is none. A failed statement is reported, sets *failed
    // when given, and gives -1.
    int lookupId(QSqlQuery &query, bool prepared, bool *failed = nullptr);
    // The larger of the table's largest id (this base's getMaxId) and the
    // lower bound that the settings table keeps for the table's ids, compared
    // as unsigned 32-bit numbers: a new row takes it plus one.
    quint32 maxIdOrBound(quint32 bound);
    // Runs a statement of internal values only; a failure is reported.
    bool execReported(const QString &sql);
    // Runs a select of internal values only whose first column is a row id:
    // the ids in the order of its rows. False, reported, when it fails.
    bool loadIds(const QString &sql, QList<int> &ids);
    // Sets one column of the table's row of that id, the value bound; a
    // failure is reported unless `reported` is false.
    bool setColumn(qint64 id, const QString &column, const QVariant &value, bool reported = true);

    // The handle of the connector's connection, for the statements.
    QSqlDatabase database() const;
    DbConnector *connector() const;

private:
    QPointer<DbConnector> m_connector;
    QString m_tableName;
    ServiceError m_lastError;
    // The failures of the unit its runAsUnit runs; null outside one.
    const DbFailureTally *m_unitFailures = nullptr;
};

#endif // ABSTRACTDBCONTROLLER_H
