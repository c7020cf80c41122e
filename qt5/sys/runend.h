#ifndef RUNEND_H
#define RUNEND_H

// The system's request to end the run (SIGTERM, SIGHUP at the end of the
// session), marked by the signal's handler the moment it comes. The stop
// itself begins only when the event loop next runs; code that holds the main
// thread without one, such as a database write waiting for another program's
// lock, looks here so as not to hold the stop back meanwhile. Once marked, it
// stays so for the rest of the process.
class RunEnd
{
public:
    // Async-signal-safe.
    static void mark();
    static bool isMarked();
};

#endif // RUNEND_H
