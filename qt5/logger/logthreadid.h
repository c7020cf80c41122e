#ifndef LOGTHREADID_H
#define LOGTHREADID_H

#include <QtGlobal>

// The system's numeric id of the calling thread, as log entries show it.
qint64 logThreadId();

#endif // LOGTHREADID_H
