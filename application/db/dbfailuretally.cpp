/*
 * Keeps each thread's live tallies in a linked list and counts a failure in those made at the
 * current place.
 */
#include "db/dbfailuretally.h"

namespace {

thread_local DbFailureTally *innermostTally = nullptr;

} // namespace

DbFailureTally::DbFailureTally()
    : m_outer(innermostTally)
    , m_place(DbReportGroup::here())
{
    innermostTally = this;
}

DbFailureTally::~DbFailureTally()
{
    // Relies on tallies ending in the reverse order of their making.
    innermostTally = m_outer;
}

void DbFailureTally::countFailure()
{
    const DbReportGroup::Place here = DbReportGroup::here();
    for (DbFailureTally *tally = innermostTally; tally; tally = tally->m_outer) {
        if (tally->m_place == here)
            ++tally->m_count;
    }
}
