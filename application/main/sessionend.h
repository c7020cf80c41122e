#ifndef SESSIONEND_H
#define SESSIONEND_H

class TessarinMain;

// The end of the system's session ends the run as the user's close does:
// the window's quitProgram(), so that the event loop returns and the
// program's stop runs (the editors store their records, the workers stop).
// On Windows Qt's session management closes the windows by itself. On
// Linux the session's end comes as signals to its processes: SIGTERM and
// then SIGHUP when a session ends, SIGTERM at a shutdown or a reboot
// (SIGKILL follows later). Each is turned into that quit once; the same
// signal again ends the process at once.
void quitWhenSessionEnds(TessarinMain *window);

#endif // SESSIONEND_H
