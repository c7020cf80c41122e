#include "db/dbsavepoint.h"

#include <QAtomicInteger>
#include <QSqlError>
#include <QSqlQuery>

namespace {
QAtomicInteger<quint32> savepointCounter;
}

DbSavepoint::DbSavepoint(const QSqlDatabase &database)
    : m_database(database)
    , m_name(QString("tessarin_sp_%1").arg(savepointCounter.fetchAndAddOrdered(1) + 1))
{
    m_open = run(QString("savepoint %1").arg(m_name));
}

DbSavepoint::~DbSavepoint()
{
    if (m_open)
        rollback();
}

bool DbSavepoint::release()
{
    if (!m_open)
        return false;
    if (run(QString("release %1").arg(m_name))) {
        m_open = false;
        return true;
    }
    // A commit that could not be written leaves the transaction open.
    const QString error = m_errorText;
    rollback();
    m_errorText = error;
    return false;
}

void DbSavepoint::rollback()
{
    if (!m_open)
        return;
    m_open = false;
    // Both fail when SQLite has already undone the whole transaction itself
    // (a constraint resolved by ROLLBACK, a full disk): nothing is left to undo.
    run(QString("rollback to %1").arg(m_name));
    run(QString("release %1").arg(m_name));
}

bool DbSavepoint::run(const QString &statement)
{
    QSqlQuery query(m_database);
    if (query.exec(statement))
        return true;
    m_errorText = query.lastError().text();
    return false;
}
