#ifndef DBSAVEPOINT_H
#define DBSAVEPOINT_H

#include <QSqlDatabase>
#include <QString>

// A unit of work on one connection that is kept whole or undone whole: an
// SQLite savepoint. Savepoints nest, so an operation that stores a document
// can run inside another one's unit: undoing the inner unit leaves the outer
// one open and intact, and only the outermost release commits. A unit that is
// neither released nor rolled back is rolled back when the object goes.
class DbSavepoint
{
public:
    explicit DbSavepoint(const QSqlDatabase &database);
    ~DbSavepoint();

    DbSavepoint(const DbSavepoint &) = delete;
    DbSavepoint &operator=(const DbSavepoint &) = delete;

    // Whether the unit was opened and is not yet ended.
    bool isOpen() const { return m_open; }

    // Keeps the work (commits it when this is the outermost unit). When that
    // fails the work is undone and the result is false.
    bool release();
    // Undoes the work done since the unit was opened, and ends the unit.
    void rollback();

    // The driver's text of the last statement of the unit that failed.
    QString errorText() const { return m_errorText; }

private:
    bool run(const QString &statement);

    QSqlDatabase m_database;
    QString m_name;
    bool m_open = false;
    QString m_errorText;
};

#endif // DBSAVEPOINT_H
