#include "db/dbstopyield.h"

#include "sys/runend.h"

namespace {

thread_local DbStopYield *innermostYield = nullptr;

} // namespace

DbStopYield::DbStopYield()
    : m_outer(innermostYield)
    , m_place(DbReportGroup::here())
{
    innermostYield = this;
}

DbStopYield::~DbStopYield()
{
    innermostYield = m_outer;
}

bool DbStopYield::yieldedHere()
{
    const DbStopYield *scope = innermostYield;
    return scope && scope->m_yielded && scope->m_place == DbReportGroup::here();
}

bool DbStopYield::giveWayNow()
{
    DbStopYield *scope = innermostYield;
    if (!scope || !RunEnd::isMarked() || !(scope->m_place == DbReportGroup::here()))
        return false;
    scope->m_yielded = true;
    return true;
}
