#ifndef DBSTOPYIELD_H
#define DBSTOPYIELD_H

#include "db/dbreportgroup.h"

#include <chrono>

// Writes that may be left for the next run, as the documents of the UTM's
// inbox stay there until they are stored. While one is open on a thread, a
// statement of the code it covers that waits for the database's write lock
// (another program's, say) stops waiting as soon as the program's stop
// begins, whatever began it: the system's request (RunEnd) or the user's
// exit, the window's close or the session manager's end (stopBegins),
// instead of holding the stop back for the whole busy time-out. The
// statement fails as busy, and that failure is the work given up, not the
// database's: it is logged, not told, and counted by the tallies that cover
// it, so that its unit is undone. It covers the code that runs where it was
// opened, not the events that a local event loop (or the window given its
// turn) handles meanwhile: their writes are their own.
//
// The user's ways out are events, which the main thread sees only between
// statements. Opened with a Pauses record, a wait of the covered code that
// lasts a pause gives way as well, so that its caller may give the window
// its turn and run the work again; the waits of all its tries together end
// with the busy time-out, as one wait would.
class DbStopYield
{
public:
    // What the tries of one piece of work have waited so far.
    struct Pauses
    {
        std::chrono::milliseconds waited{0};
    };
    // How long a wait lasts before it pauses.
    static constexpr std::chrono::milliseconds PauseAfter{100};

    DbStopYield();
    explicit DbStopYield(Pauses *pauses);
    ~DbStopYield();

    // Whether a wait of the code it covers gave way, to the stop or to a
    // pause.
    bool yielded() const { return m_yielded; }
    // Whether it gave way to a pause only: the work is to be run again.
    bool paused() const { return m_yielded && m_paused; }

    // Whether the innermost one covering the calling code has given way.
    static bool yieldedHere();
    // The same, to a pause only.
    static bool pausedHere();

    // What a waiting statement does next.
    enum class Turn { Wait, GiveWay, GiveUp };
    // Asked by a waiting statement that has waited so long of its busy
    // time-out: whether it waits on, gives way (the one covering it then
    // tells it) or fails as after the time-out.
    static Turn turnOfWait(std::chrono::milliseconds waited, std::chrono::milliseconds timeout);

    // The program's stop has begun on a road of its own (the user's exit,
    // the window's close, the session manager's end), or a new run begins
    // (false): from the one to the other every wait gives way.
    static void stopBegins(bool begun);

private:
    Q_DISABLE_COPY(DbStopYield)

    DbStopYield *m_outer;
    const DbReportGroup::Place m_place;
    Pauses *const m_pauses;
    bool m_yielded = false;
    bool m_paused = false;
};

#endif // DBSTOPYIELD_H
