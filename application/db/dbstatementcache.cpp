#include "db/dbstatementcache.h"

#include <QHash>
#include <QSqlDriver>
#include <QSqlResult>
#include <QVariant>

#include <unordered_map>

struct DbStatement::Kept
{
    std::unique_ptr<QSqlQuery> query;
    bool busy = false;
};

namespace {

using KeptStatement = DbStatement::Kept;

// Kept statements beyond this many per connection are dropped (those not in
// use): only fixed texts are kept, and the program has fewer of them.
const size_t MaxKeptStatements = 512;

struct StatementTextHash
{
    size_t operator()(const QString &text) const { return qHash(text); }
};

using KeptStatements
    = std::unordered_map<QString, std::shared_ptr<KeptStatement>, StatementTextHash>;

// The thread's statements by connection name. Whether it is alive is kept
// apart in a plain flag, so that a connection removed while the thread's
// objects are being destroyed does not reach a cache destroyed before it.
struct ThreadStatements
{
    ThreadStatements();
    ~ThreadStatements();

    std::unordered_map<QString, KeptStatements, StatementTextHash> byConnection;
};

thread_local bool threadStatementsAlive = false;
thread_local ThreadStatements threadStatements;

ThreadStatements::ThreadStatements()
{
    threadStatementsAlive = true;
}

ThreadStatements::~ThreadStatements()
{
    threadStatementsAlive = false;
}

// Whether the statement is still prepared on the connection: Qt's driver ends
// every statement of a connection it closes, and a connection removed and
// made again has another driver.
bool keptStillPrepared(const QSqlQuery &query, const QSqlDatabase &database)
{
    if (!database.isOpen() || query.driver() != database.driver() || !query.result())
        return false;
    const QVariant handle = query.result()->handle();
    return handle.isValid() && handle.constData()
        && *static_cast<void *const *>(handle.constData()) != nullptr;
}

} // namespace

void DbStatementCache::clear(const QString &connectionName)
{
    if (threadStatementsAlive)
        threadStatements.byConnection.erase(connectionName);
}

int DbStatementCache::size(const QString &connectionName)
{
    if (!threadStatementsAlive)
        return 0;
    const auto found = threadStatements.byConnection.find(connectionName);
    return found == threadStatements.byConnection.end() ? 0 : int(found->second.size());
}

DbStatement::DbStatement(const QSqlDatabase &database, const QString &sql)
{
    KeptStatements &statements = threadStatements.byConnection[database.connectionName()];
    std::shared_ptr<KeptStatement> &kept = statements[sql];
    if (kept && !kept->busy && keptStillPrepared(*kept->query, database)) {
        m_kept = kept;
        m_query = kept->query.get();
        m_prepared = true;
        kept->busy = true;
        return;
    }

    auto query = std::make_unique<QSqlQuery>(database);
    query->setForwardOnly(true);
    m_prepared = query->prepare(sql);
    if (!m_prepared || (kept && kept->busy)) {
        // Not kept: a failed text may work once the schema is mended, and a
        // text in use keeps its statement.
        if (!kept)
            statements.erase(sql);
        m_own = std::move(query);
        m_query = m_own.get();
        return;
    }
    if (statements.size() > MaxKeptStatements) {
        for (auto it = statements.begin(); it != statements.end();)
            it = it->second && !it->second->busy && it->first != sql ? statements.erase(it)
                                                                     : std::next(it);
    }
    std::shared_ptr<KeptStatement> &slot = statements[sql];
    slot = std::make_shared<KeptStatement>();
    slot->query = std::move(query);
    slot->busy = true;
    m_kept = slot;
    m_query = slot->query.get();
}

DbStatement::~DbStatement()
{
    m_query->finish();
    if (m_kept)
        m_kept->busy = false;
}
