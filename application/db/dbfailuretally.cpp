#include "db/dbfailuretally.h"

#include "db/dbreportgroup.h"

namespace {

thread_local DbFailureTally *innermostTally = nullptr;

} // namespace

DbFailureTally::DbFailureTally()
    : m_outer(innermostTally)
    , m_group(DbReportGroup::innermost())
    , m_loopLevel(DbReportGroup::loopLevel())
{
    innermostTally = this;
}

DbFailureTally::~DbFailureTally()
{
    innermostTally = m_outer;
}

void DbFailureTally::countFailure()
{
    const DbReportGroup *group = DbReportGroup::innermost();
    const int level = DbReportGroup::loopLevel();
    for (DbFailureTally *tally = innermostTally; tally; tally = tally->m_outer) {
        if (tally->m_group == group && tally->m_loopLevel == level)
            ++tally->m_count;
    }
}
