#ifndef DBFAILURETALLY_H
#define DBFAILURETALLY_H

#include "db/dbreportgroup.h"

#include <QtGlobal>

// Counts the database failures that the work it covers reports, from its
// making to its end: the code that runs at the event-loop level where it was
// made, within the DbReportGroup innermost then. What the events handled
// meanwhile report, in a deeper event loop (a UTM request waiting) or apart
// at the same level (the window given its turn), is the work of another
// unit, and another unit's failure must not make this one's document look
// failed. Tallies nest: a failure counts in every one that covers it.
class DbFailureTally
{
public:
    DbFailureTally();
    ~DbFailureTally();

    quint32 count() const { return m_count; }
    bool any() const { return m_count > 0; }

    // Counts a failure reported on the calling thread in the tallies that
    // cover the calling code.
    static void countFailure();

private:
    Q_DISABLE_COPY(DbFailureTally)

    DbFailureTally *m_outer;
    const DbReportGroup::Place m_place;
    quint32 m_count = 0;
};

#endif // DBFAILURETALLY_H
