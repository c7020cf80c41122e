#ifndef DBSTOPYIELD_H
#define DBSTOPYIELD_H

#include "db/dbreportgroup.h"

// Writes that may be left for the next run, as the documents of the UTM's
// inbox stay there until they are stored. While one is open on a thread, a
// statement of the code it covers that waits for the database's write lock
// (another program's, say) stops waiting as soon as the system asks the run
// to end (RunEnd), instead of holding the stop back for the whole busy
// time-out. The statement fails as busy, and that failure is the work given
// up, not the database's: it is logged, not told, and counted by the tallies
// that cover it, so that its unit is undone. It covers the code that runs
// where it was opened, not the events that a local event loop (or the window
// given its turn) handles meanwhile: their writes are their own.
class DbStopYield
{
public:
    DbStopYield();
    ~DbStopYield();

    // Whether a wait of the code it covers gave way to the end of the run.
    bool yielded() const { return m_yielded; }

    // Whether the innermost one covering the calling code has given way.
    static bool yieldedHere();
    // Asked by a waiting statement: whether its wait ends now, which the one
    // covering it then tells.
    static bool giveWayNow();

private:
    Q_DISABLE_COPY(DbStopYield)

    DbStopYield *m_outer;
    const DbReportGroup::Place m_place;
    bool m_yielded = false;
};

#endif // DBSTOPYIELD_H
