#ifndef DBREPORTGROUP_H
#define DBREPORTGROUP_H

#include <QString>
#include <QStringList>

// One unit of work whose database failures reach the user once per text: a
// UTM session, a user's action. A database that turns unwritable fails every
// statement of a session the same way; the log keeps every failure. A group
// covers the work it encloses, not the events that a local event loop within
// it (a UTM request waiting, a modal window) handles meanwhile: the user's
// action there is told of its own failures. Groups nest, per thread: one
// opened inside another is a unit of its own, handled while the outer one
// waits (in a deeper event loop, or at the outer one's level when the window
// is given its turn); it begins empty and hands nothing outward. Outside any
// group every failure is told. Work that gives the window its turn at its own
// level does it with handleEventsApart, so that what is handled then, a
// group of its own or not, is never taken for a part of it.
class DbReportGroup
{
public:
    DbReportGroup();
    ~DbReportGroup();

    // Whether a failure with this text is to be told: always, unless the
    // innermost group covers the calling code and has told that text.
    static bool isFirst(const QString &text);
    // Handles the waiting events (QCoreApplication::processEvents) as work
    // apart from any group open around the call.
    static void handleEventsApart();

    // Where code runs: the innermost group of its thread (null outside any)
    // and its event-loop level. Code that runs where a unit of work began is
    // that unit's own; code elsewhere is an event handled while it waits, in
    // a deeper event loop or apart in a group of its own (isFirst,
    // DbFailureTally).
    struct Place
    {
        const DbReportGroup *group;
        int loopLevel;

        bool operator==(const Place &other) const
        {
            return group == other.group && loopLevel == other.loopLevel;
        }
    };
    // Where the calling code runs.
    static Place here();

private:
    Q_DISABLE_COPY(DbReportGroup)

    DbReportGroup *m_outer;
    // Where its work runs.
    const Place m_place;
    QStringList m_told;
};

#endif // DBREPORTGROUP_H
