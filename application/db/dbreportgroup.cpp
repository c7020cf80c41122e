#include "db/dbreportgroup.h"

namespace {
thread_local DbReportGroup *innermost = nullptr;
} // namespace

DbReportGroup::DbReportGroup()
    : m_outer(innermost)
{
    innermost = this;
}

DbReportGroup::~DbReportGroup()
{
    innermost = m_outer;
    if (!m_outer)
        return;
    for (const QString &text : qAsConst(m_told)) {
        if (!m_outer->m_told.contains(text))
            m_outer->m_told << text;
    }
}

bool DbReportGroup::isFirst(const QString &text)
{
    if (!innermost)
        return true;
    if (innermost->m_told.contains(text))
        return false;
    innermost->m_told << text;
    return true;
}
