#ifndef TESSARINCORE_P_H
#define TESSARINCORE_P_H

// What more than one of TessarinCore's source files needs; not for others.

#include <QDateTime>

// Whole seconds from a stored stamp to now; stamps are stored without
// milliseconds, so now is taken the same way. A stamp in the future counts
// as long ago (unsigned).
inline quint32 secondsSince(const QDateTime &stamp)
{
    QDateTime now = QDateTime::currentDateTime();
    now = now.addMSecs(-now.time().msec());
    return quint32(stamp.secsTo(now));
}

#endif // TESSARINCORE_P_H
