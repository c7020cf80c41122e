#include "db/dbreportgroup.h"

#include <QThread>

namespace {

thread_local DbReportGroup *innermost = nullptr;

int loopLevel()
{
    return QThread::currentThread()->loopLevel();
}

} // namespace

DbReportGroup::DbReportGroup()
    : m_outer(innermost)
    , m_loopLevel(loopLevel())
{
    innermost = this;
}

DbReportGroup::~DbReportGroup()
{
    innermost = m_outer;
    // Opened deeper in the event loops than the outer group: another unit of
    // work that came while the outer one waited (a UTM session during the
    // user's question). What it told is not the outer work's to keep quiet.
    if (!m_outer || m_outer->m_loopLevel != m_loopLevel)
        return;
    for (const QString &text : qAsConst(m_told)) {
        if (!m_outer->m_told.contains(text))
            m_outer->m_told << text;
    }
}

bool DbReportGroup::isFirst(const QString &text)
{
    // Deeper in the event loops than the group: an event handled while the
    // group's work waits, not that work.
    if (!innermost || innermost->m_loopLevel != loopLevel())
        return true;
    if (innermost->m_told.contains(text))
        return false;
    innermost->m_told << text;
    return true;
}
