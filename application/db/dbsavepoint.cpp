#include "db/dbsavepoint.h"

#include "db/dbwriteturns.h"

#include <QAtomicInteger>
#include <QList>
#include <QSqlError>
#include <QSqlQuery>

namespace {

QAtomicInteger<quint32> savepointCounter;

// The units open on this thread and the reports waiting for them to end.
thread_local int openUnits = 0;
thread_local QList<std::function<void()>> pendingReports;

} // namespace

DbSavepoint::DbSavepoint(const QSqlDatabase &database)
    : m_database(database)
    , m_name(QString("tessarin_sp_%1").arg(savepointCounter.fetchAndAddOrdered(1) + 1))
{
    // The outermost unit takes the write lock as it opens, waiting its turn:
    // a unit that has read first could not wait for the lock later (another
    // connection's write since its read would make its view stale) and would
    // fail at once.
    m_outermost = !DbWriteTurns::inTransaction(m_database);
    m_active = run(m_outermost ? QString("begin immediate") : QString("savepoint %1").arg(m_name));
    if (m_active)
        ++openUnits;
}

DbSavepoint::~DbSavepoint()
{
    if (m_active)
        rollback();
}

bool DbSavepoint::run(const QString &statement)
{
    QSqlQuery query(m_database);
    if (query.exec(statement))
        return true;
    m_errorText = query.lastError().text();
    return false;
}

bool DbSavepoint::commit()
{
    if (!m_active)
        return false;
    if (run(m_outermost ? QString("commit") : QString("release %1").arg(m_name))) {
        close();
        return true;
    }
    // A release that could not commit leaves the transaction open.
    const QString error = m_errorText;
    rollback();
    m_errorText = error;
    return false;
}

void DbSavepoint::rollback()
{
    if (!m_active)
        return;
    // When SQLite has already undone the whole transaction itself, the
    // savepoint went with it: both fail harmlessly, nothing is left to undo.
    QSqlQuery query(m_database);
    if (m_outermost)
        query.exec("rollback");
    else if (query.exec(QString("rollback to %1").arg(m_name)))
        query.exec(QString("release %1").arg(m_name));
    query.finish();
    close();
}

void DbSavepoint::close()
{
    m_active = false;
    if (--openUnits > 0)
        return;
    const QList<std::function<void()>> reports = pendingReports;
    pendingReports.clear();
    for (const std::function<void()> &report : reports)
        report();
}

bool DbSavepoint::deferReport(const std::function<void()> &report)
{
    if (openUnits <= 0)
        return false;
    pendingReports.append(report);
    return true;
}
