#ifndef SESSIONEND_H
#define SESSIONEND_H

class TessarinMain;

// The end of the system's session ends the run without its user: the
// window's endSession(), so that the stop begins at once, whatever is open,
// and runs once the event loop has returned. A session manager (Windows,
// X11) asks with Qt's session-end request, which the window takes itself and
// answers with the whole stop. On Linux the end also comes as signals to the
// session's processes: SIGTERM and then SIGHUP when a session ends, SIGTERM
// at a shutdown or a reboot (SIGKILL follows later). Each is taken once; the
// same signal again ends the process at once.

// Takes the signals from now on: the first thing of the run, before
// anything a stop must end. One that comes before the application object
// waits for it.
void catchSessionEnd();
// Hands what catchSessionEnd() takes, from now on and what came before, to
// the window; with none (called first once the application object exists,
// and the window gone), no box or dialog waits for a user any more and the
// event loop that runs is left, so that the run goes on to its end.
void quitWhenSessionEnds(TessarinMain *window);

#endif // SESSIONEND_H
