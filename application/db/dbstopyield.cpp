/*
 * Decides whether a statement waiting for a lock waits on, gives way or fails. Open scopes form a
 * stack per thread, linked through m_outer, and only the innermost is asked. turnOfWait marks that
 * scope when it gives way, and yieldedHere and pausedHere read the mark.
 */
#include "db/dbstopyield.h"

#include "sys/runend.h"

#include <atomic>

namespace {

thread_local DbStopYield *innermostYield = nullptr;

// Set in the main thread, read by waiting statements of any thread.
std::atomic<bool> g_stopBegun{false};

} // namespace

constexpr std::chrono::milliseconds DbStopYield::PauseAfter;

DbStopYield::DbStopYield()
    : DbStopYield(nullptr)
{
}

DbStopYield::DbStopYield(Pauses *pauses)
    : m_outer(innermostYield)
    , m_place(DbReportGroup::here())
    , m_pauses(pauses)
{
    innermostYield = this;
}

DbStopYield::~DbStopYield()
{
    // Right only if scopes end in reverse order of opening.
    innermostYield = m_outer;
}

bool DbStopYield::yieldedHere()
{
    const DbStopYield *scope = innermostYield;
    return scope && scope->m_yielded && scope->m_place == DbReportGroup::here();
}

bool DbStopYield::pausedHere()
{
    return yieldedHere() && innermostYield->m_paused;
}

DbStopYield::Turn DbStopYield::turnOfWait(std::chrono::milliseconds waited,
                                          std::chrono::milliseconds timeout)
{
    DbStopYield *scope = innermostYield;
    if (!scope || !(scope->m_place == DbReportGroup::here()))
        return Turn::Wait;
    // Tested before the pauses, so a stop needs no minimum wait and overrides an earlier pause.
    if (RunEnd::isMarked() || g_stopBegun.load()) {
        scope->m_yielded = true;
        scope->m_paused = false;
        return Turn::GiveWay;
    }
    if (!scope->m_pauses)
        return Turn::Wait;
    // With 4900 ms from earlier tries and a 5000 ms time-out, 100 ms more gives up.
    if (scope->m_pauses->waited + waited >= timeout)
        return Turn::GiveUp;
    if (waited < PauseAfter)
        return Turn::Wait;
    scope->m_pauses->waited += waited;
    scope->m_yielded = true;
    scope->m_paused = true;
    return Turn::GiveWay;
}

void DbStopYield::stopBegins(bool begun)
{
    g_stopBegun.store(begun);
}
