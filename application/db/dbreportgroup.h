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

    // The innermost group of the calling thread (null outside any) and the
    // event-loop level the calling code runs at: together they tell the
    // work of one unit from the events handled within it (DbFailureTally).
    static const DbReportGroup *innermost();
    static int loopLevel();

private:
    Q_DISABLE_COPY(DbReportGroup)

    DbReportGroup *m_outer;
    int m_loopLevel;
    QStringList m_told;
};

#endif // DBREPORTGROUP_H
