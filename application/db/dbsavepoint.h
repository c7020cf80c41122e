#ifndef DBSAVEPOINT_H
#define DBSAVEPOINT_H

#include <QSqlDatabase>
#include <QString>

#include <functional>

// One unit of work on a connection, kept whole or undone whole: a document
// with its lines and marks is never left half-written. The outermost unit is
// a transaction that takes the write lock as it begins (waiting its turn
// beside the program's other connections); a unit opened inside another one
// (or inside a transaction the caller holds) is an SQLite savepoint, so that
// units nest: it joins the open transaction instead of failing or ending it,
// undoing the inner unit leaves the outer one open and intact, and only the
// outermost commit writes. Leaving the scope without commit() rolls back.
class DbSavepoint
{
public:
    explicit DbSavepoint(const QSqlDatabase &database);
    ~DbSavepoint();

    DbSavepoint(const DbSavepoint &) = delete;
    DbSavepoint &operator=(const DbSavepoint &) = delete;

    // Whether the savepoint was opened and is neither committed nor undone.
    bool isActive() const { return m_active; }
    // Releases the savepoint (commits when it is the outermost). A failed
    // release undoes the work: the result is then false. It fails also when
    // SQLite has already undone the whole transaction itself (a constraint
    // resolved by ROLLBACK, a full disk), so such a unit is never taken for
    // kept.
    bool commit();
    // Undoes everything written since the savepoint was opened, and ends the
    // unit.
    void rollback();

    // The driver's text of the last failure (opening or committing).
    QString errorText() const { return m_errorText; }

    // While a unit is open on the calling thread, a failure report waits for
    // the outermost unit to end: a modal report runs the event loop, and
    // whatever the loop wrote meanwhile would join the open transaction and
    // be undone with it. True when the report was kept for later.
    static bool deferReport(const std::function<void()> &report);

private:
    bool run(const QString &statement);
    void close();

    QSqlDatabase m_database;
    QString m_name;
    bool m_outermost = false;
    bool m_active = false;
    QString m_errorText;
};

#endif // DBSAVEPOINT_H
