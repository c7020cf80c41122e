#ifndef COMMONERROR_H
#define COMMONERROR_H

#include <QString>

// Reports a programming or resource failure: a warning with the caller's
// source file and line in the log, then the modal error dialog.
class CommonError
{
public:
    // In the GUI thread it returns when the dialog has been closed. In any
    // other thread no window opens there: the dialog is handed to the GUI
    // thread and the call returns after logging. One box for one failure,
    // whatever road raised it: a text whose dialog is open opens no other
    // (the box's loop goes on handling events, a register's cheques among
    // them, which may meet the same failure again); it is only logged.
    static void raise(qint16 code, const QString &message, const QString &file, qint16 line);
};

#endif // COMMONERROR_H
