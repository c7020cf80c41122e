#ifndef COMMONERROR_H
#define COMMONERROR_H

#include <QString>

#include <functional>

class QObject;

// Reports a programming or resource failure: a warning with the caller's
// source file and line in the log, then the modal error dialog.
class CommonError
{
public:
    // In the GUI thread it returns when the dialog has been closed, or at
    // once while a Deferral holds the dialogs there. In any other thread no
    // window opens there: the dialog is handed to the GUI thread and the call
    // returns after logging. One box for one failure, whatever road raised
    // it: a text whose dialog is open, or waits for a deferral to end, opens
    // no other (the box's loop goes on handling events, a register's cheques
    // among them, which may meet the same failure again); it is only logged.
    static void raise(qint16 code, const QString &message, const QString &file, qint16 line);

    // Opens a box or dialog that no one waits on (a question a timer or the
    // network brought): at once while no deferral lives and nothing waits,
    // otherwise held as the error dialogs are, in order with them. Not run
    // once the context has gone. GUI thread only.
    static void openWhenFree(QObject *context, const std::function<void()> &open);

    // The program's loop has ended and its stop runs: what is held from now
    // on, what still waits for its turn, and an error handed over from
    // another thread that arrives from now on, never opens (the log has each
    // error as it was raised): no box of the run opens after the user has
    // closed the window, nor holds the stop's wait for the workers. A box
    // raised in the GUI thread outside any deferral still opens (the stop's
    // own questions and errors). Until runOpens(), for a run that begins anew in the same
    // process. GUI thread only.
    static void runEnded();
    static void runOpens();

    // While one lives in the GUI thread, no error dialog opens there: each
    // one raised meanwhile (there, or handed over from another thread) is
    // logged at once and waits, and the waiting ones open in order once the
    // last deferral has ended, from the event loop: the work that was held
    // has returned to its caller by then, which has taken its outcome
    // before a box's loop can run other work. For work that others wait on
    // while it runs, such as an exchange with the UTM that a register's
    // cheque waits for: a dialog's own event loop would keep the work, and
    // them, waiting for the user. GUI thread only.
    class Deferral
    {
    public:
        Deferral();
        ~Deferral();

    private:
        Deferral(const Deferral &) = delete;
        Deferral &operator=(const Deferral &) = delete;

        // Made outside the GUI thread, it holds nothing.
        const bool m_holds;
    };
};

#endif // COMMONERROR_H
