#ifndef DBWRITETURNS_H
#define DBWRITETURNS_H

#include <QSqlDatabase>

struct sqlite3;

// The program's connections take turns at the database file's write lock.
// SQLite lets one connection write at a time; one that finds the lock taken
// would only look again now and then, and a thread writing unit after unit
// (a download saving what it fetched) takes the lock back within
// microseconds of letting it go: a write of another thread could miss every
// gap and fail as "database is locked" after the whole timeout. Here a
// connection that finds the lock taken is queued and woken as soon as any
// statement of the program ends, and a connection that has just let go of
// the lock after writing waits until one of those queued has had its turn.
// A connection still fails when it has waited the whole timeout (a lock held
// by another program, or held that long), or sooner where a DbStopYield
// gives way to the stop of the run or to a pause.
class DbWriteTurns
{
public:
    // Makes an open connection take its turn, giving up after timeoutMs of
    // waiting; false when it is not an SQLite connection.
    static bool install(const QSqlDatabase &database, int timeoutMs);

    // The SQLite handle of an open connection, or null.
    static sqlite3 *handle(const QSqlDatabase &database);
    // Whether a transaction is open on the connection.
    static bool inTransaction(const QSqlDatabase &database);
    // How many threads have a statement waiting for a lock now.
    static int waitingThreads();

    // SQLite's trace hook of the connections, for a tracer of its own that
    // takes the hook over (passing on the events of traceMask()).
    static unsigned traceMask();
    static int onTrace(unsigned type, void *context, void *statement, void *detail);
};

#endif // DBWRITETURNS_H
