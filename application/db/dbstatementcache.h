#ifndef DBSTATEMENTCACHE_H
#define DBSTATEMENTCACHE_H

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <memory>

// The statements of each connection of the calling thread, prepared once and
// kept for the next controller that runs the same text: preparing took most
// of a short look-up's time. Only texts that carry their values as bound
// placeholders belong here; a text with values written into it would be kept
// once per value.
//
// A kept statement is handed out again only while it is still prepared on
// the same open connection: closing a connection (or moving it to another
// file) ends its statements, and the next use prepares the text anew. A
// change of the schema needs nothing: SQLite prepares a statement again by
// itself when the schema it was made on has changed.
class DbStatementCache
{
public:
    // Drops the kept statements of the thread's connection of that name.
    static void clear(const QString &connectionName);
    // How many statements the thread keeps for the connection.
    static int size(const QString &connectionName);
};

// One use of a kept statement, forward-only, for the scope of a call:
//
//     DbStatement statement(database(), "select id from persons where client_reg_id = :id");
//     QSqlQuery &query = statement.query();
//     query.bindValue(":id", clientRegId);
//     if (!statement.isPrepared() || !query.exec()) ...
//
// Every placeholder is bound again on each use. Leaving the scope resets the
// statement, so that no read stays open on the connection (an open read would
// keep the connection on an old snapshot of the file). A text that is in use
// already (a nested call of the same look-up) gets a statement of its own for
// this use.
class DbStatement
{
public:
    DbStatement(const QSqlDatabase &database, const QString &sql);
    ~DbStatement();

    DbStatement(const DbStatement &) = delete;
    DbStatement &operator=(const DbStatement &) = delete;

    bool isPrepared() const { return m_prepared; }
    QSqlQuery &query() { return *m_query; }

    // A statement as the cache keeps it.
    struct Kept;

private:
    QSqlQuery *m_query = nullptr;
    std::unique_ptr<QSqlQuery> m_own;
    std::shared_ptr<Kept> m_kept;
    bool m_prepared = false;
};

#endif // DBSTATEMENTCACHE_H
