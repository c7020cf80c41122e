#ifndef DBREPORTGROUP_H
#define DBREPORTGROUP_H

#include <QString>
#include <QStringList>

// One unit of work whose database failures reach the user once per text: a
// UTM session, a user's action. A database that turns unwritable fails every
// statement of a session the same way; the log keeps every failure. Groups
// nest, per thread: one opened inside another (the user saving while the
// session waits for the UTM) begins empty, so that its own failures are
// told, and hands what it told to the outer one when it ends. Outside any
// group every failure is told.
class DbReportGroup
{
public:
    DbReportGroup();
    ~DbReportGroup();

    // Whether a failure with this text is to be told: outside any group
    // always, inside only the first of its text in the innermost group.
    static bool isFirst(const QString &text);

private:
    Q_DISABLE_COPY(DbReportGroup)

    DbReportGroup *m_outer;
    QStringList m_told;
};

#endif // DBREPORTGROUP_H
