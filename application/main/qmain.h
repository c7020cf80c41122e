#ifndef QMAIN_H
#define QMAIN_H

// The program's entry: prepares the process, makes sure this is the only
// running instance, runs the main window and returns the exit code (126 when
// another instance runs).
int qMain(int argc, char **argv);

class TessarinMain;

// What follows the event loop, which returned result, while the window is
// whole: the window's stop; the run's result, which is the update code only
// when the user's own exit ended the run (0 when the system ended the
// session, before the stop or during it).
int stopRun(TessarinMain &window, int result);

// The exit code of a run whose event loop returned result. The update code
// starts the downloaded installer and ends the run with 0, without starting
// it when the system has asked the run to end since (SIGTERM, SIGHUP); any
// other result is the exit code itself.
int finishRun(int result);

// finishRun(), then, when a worker thread outlived its bounded stop, ends
// the process at once with that code (the log written out), so that nothing
// is destroyed under the running thread. Otherwise returns the code.
int leaveRun(int result);

// Starts the installer whose path the update dialog stored, detached, in its
// own folder, with "/DIR=<program folder>". A failed start is logged and told
// to the user; returns whether it started.
bool startUpdateInstaller();

#endif // QMAIN_H
