#include "logger/logthreadid.h"

#include <sys/syscall.h>
#include <unistd.h>

qint64 logThreadId()
{
    // The kernel's thread id is what top, gdb and /proc show for the thread.
    return static_cast<qint64>(::syscall(SYS_gettid));
}
