#ifndef SESSIONEND_H
#define SESSIONEND_H

class TessarinMain;

// The end of the system's session ends the run as the user's close does:
// the window's quitProgram(), so that the event loop returns and the
// program's stop runs (the editors store their records, the workers stop).
// Qt's own session management closes the windows by itself; where the
// session's end comes as a signal to the process instead (SIGTERM, SIGHUP
// on Linux), it is turned into that quit. A second such signal ends the
// process at once.
void quitWhenSessionEnds(TessarinMain *window);

#endif // SESSIONEND_H
