#include "db/dbreportgroup.h"

#include <QCoreApplication>
#include <QThread>

namespace {

thread_local DbReportGroup *innermostGroup = nullptr;

int loopLevel()
{
    return QThread::currentThread()->loopLevel();
}

} // namespace

DbReportGroup::DbReportGroup()
    : m_outer(innermostGroup)
    , m_place{this, loopLevel()}
{
    innermostGroup = this;
}

DbReportGroup::~DbReportGroup()
{
    // What it told is not the outer work's to keep quiet: a group opened
    // within another is another unit of work that came while the outer one
    // waited, in a deeper event loop (the user's question) or at its own
    // level (the events handled while a progress message shows, between the
    // tickets a synchronisation stores), never a part of it.
    innermostGroup = m_outer;
}

bool DbReportGroup::isFirst(const QString &text)
{
    // Deeper in the event loops than the group: an event handled while the
    // group's work waits, not that work.
    if (!innermostGroup || !(innermostGroup->m_place == here()))
        return true;
    if (innermostGroup->m_told.contains(text))
        return false;
    innermostGroup->m_told << text;
    return true;
}

void DbReportGroup::handleEventsApart()
{
    DbReportGroup apart;
    QCoreApplication::processEvents();
}

DbReportGroup::Place DbReportGroup::here()
{
    return Place{innermostGroup, loopLevel()};
}
