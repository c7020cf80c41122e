#include "db/dbwriteturns.h"

#include "db/dbstopyield.h"

#include <QDebug>
#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long a waiting statement sleeps when nothing of the program ends
// meanwhile (the lock may be another program's).
const auto PollInterval = std::chrono::milliseconds(2);
// How long a connection that has just written waits for one of those queued
// to have its turn: one queued for a lock that this thread itself holds on
// another connection would otherwise hold it up for good.
const auto LongestYield = std::chrono::milliseconds(100);

struct Turns
{
    std::mutex mutex;
    std::condition_variable changed;
    // Threads whose statement waits for a lock; changed under the mutex.
    std::atomic<int> waiting{0};
    // Statements ended while some waited, and waits ended.
    quint64 ended = 0;
    quint64 served = 0;
};

// Never destroyed: a thread may still end a statement after exit's
// destructors have run.
Turns &turns()
{
    static Turns *const instance = new Turns;
    return *instance;
}

// The calling thread's place in the queue, and its connections that have
// written in the transaction they hold.
struct ThreadTurn
{
    bool queued = false;
    Clock::time_point queuedSince;
    std::vector<sqlite3 *> wroteOn;

    // The turn's statement ended, ran or not. Called under the mutex.
    void leave(Turns &t)
    {
        queued = false;
        --t.waiting;
        ++t.served;
        t.changed.notify_all();
    }

    ~ThreadTurn()
    {
        if (!queued)
            return;
        Turns &t = turns();
        std::lock_guard<std::mutex> lock(t.mutex);
        leave(t);
    }
};

thread_local ThreadTurn threadTurn;

int waitForTurn(void *context, int count)
{
    const auto timeout = std::chrono::milliseconds(reinterpret_cast<std::intptr_t>(context));
    const Clock::time_point now = Clock::now();
    // This statement's wait so far. Asked before the lock: it looks at
    // nothing of the other threads.
    const auto waited = threadTurn.queued && count != 0
        ? std::chrono::duration_cast<std::chrono::milliseconds>(now - threadTurn.queuedSince)
        : std::chrono::milliseconds(0);
    const DbStopYield::Turn turn = DbStopYield::turnOfWait(waited, timeout);
    const bool givesWay = turn == DbStopYield::Turn::GiveWay;
    Turns &t = turns();
    std::unique_lock<std::mutex> lock(t.mutex);
    if (!threadTurn.queued) {
        threadTurn.queued = true;
        ++t.waiting;
        threadTurn.queuedSince = now;
    } else if (count == 0) {
        // Another lock of the same statement.
        threadTurn.queuedSince = now;
    }
    if (givesWay || turn == DbStopYield::Turn::GiveUp || now - threadTurn.queuedSince >= timeout) {
        threadTurn.leave(t);
        lock.unlock();
        // Some writers fail quietly; the log tells why.
        if (!givesWay)
            qInfo().noquote() << QStringLiteral("База данных занята дольше %1 мс: запрос не "
                                                "выполнен")
                                     .arg(timeout.count());
        return 0;
    }
    const quint64 seen = t.ended;
    t.changed.wait_for(lock, PollInterval, [&] { return t.ended != seen; });
    return 1;
}

} // namespace

bool DbWriteTurns::install(const QSqlDatabase &database, int timeoutMs)
{
    sqlite3 *connection = handle(database);
    if (!connection)
        return false;
    sqlite3_busy_handler(connection, &waitForTurn,
                         reinterpret_cast<void *>(std::intptr_t(timeoutMs)));
    sqlite3_trace_v2(connection, traceMask(), &DbWriteTurns::onTrace, nullptr);
    return true;
}

sqlite3 *DbWriteTurns::handle(const QSqlDatabase &database)
{
    if (!database.isOpen() || !database.driver())
        return nullptr;
    const QVariant value = database.driver()->handle();
    if (!value.isValid() || qstrcmp(value.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(value.constData());
}

bool DbWriteTurns::inTransaction(const QSqlDatabase &database)
{
    sqlite3 *connection = handle(database);
    return connection && !sqlite3_get_autocommit(connection);
}

int DbWriteTurns::waitingThreads()
{
    return turns().waiting.load();
}

unsigned DbWriteTurns::traceMask()
{
    return SQLITE_TRACE_PROFILE;
}

int DbWriteTurns::onTrace(unsigned type, void *, void *statement, void *)
{
    if (type != SQLITE_TRACE_PROFILE)
        return 0;
    auto *ended = static_cast<sqlite3_stmt *>(statement);
    sqlite3 *connection = sqlite3_db_handle(ended);

    // Whether the connection has just let go of a write lock: a statement
    // that writes (or the end of a transaction that did) has ended outside
    // any transaction.
    bool letGo = false;
    std::vector<sqlite3 *> &wrote = threadTurn.wroteOn;
    const auto noted = std::find(wrote.begin(), wrote.end(), connection);
    const bool writes = !sqlite3_stmt_readonly(ended);
    if (sqlite3_get_autocommit(connection)) {
        letGo = writes || noted != wrote.end();
        if (noted != wrote.end())
            wrote.erase(noted);
    } else if (writes && noted == wrote.end()) {
        wrote.push_back(connection);
    }

    Turns &t = turns();
    if (!threadTurn.queued && t.waiting.load() == 0)
        return 0;
    std::unique_lock<std::mutex> lock(t.mutex);
    ++t.ended;
    if (threadTurn.queued) {
        threadTurn.leave(t);
        return 0;
    }
    t.changed.notify_all();
    if (letGo && t.waiting.load() > 0) {
        const quint64 seen = t.served;
        t.changed.wait_for(lock, LongestYield,
                           [&] { return t.served != seen || t.waiting.load() == 0; });
    }
    return 0;
}
