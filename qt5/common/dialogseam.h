#ifndef DIALOGSEAM_H
#define DIALOGSEAM_H

#include <QFlags>
#include <QString>

#include <functional>

class QObject;

// Every modal dialog of the program goes through this seam: the GUI installs
// its widget implementation at start-up, tests install one that records and
// answers, and without either a request is logged and answered as if the
// user had closed the box. Code without widgets reaches the user only here.
class DialogSeam
{
public:
    // The same values as the icons of a Qt message box.
    enum Icon { NoIcon = 0, Information = 1, Warning = 2, Critical = 3, Question = 4 };

    // The same values as the standard buttons of a Qt message box.
    enum StandardButton {
        NoButton = 0x00000000,
        Ok = 0x00000400,
        Save = 0x00000800,
        SaveAll = 0x00001000,
        Open = 0x00002000,
        Yes = 0x00004000,
        YesToAll = 0x00008000,
        No = 0x00010000,
        NoToAll = 0x00020000,
        Abort = 0x00040000,
        Retry = 0x00080000,
        Ignore = 0x00100000,
        Close = 0x00200000,
        Cancel = 0x00400000,
        Discard = 0x00800000,
        Help = 0x01000000,
        Apply = 0x02000000,
        Reset = 0x04000000,
        RestoreDefaults = 0x08000000
    };
    Q_DECLARE_FLAGS(StandardButtons, StandardButton)

    // The result code of a dialog that was not accepted.
    static const int Rejected = 0;

    struct MessageRequest
    {
        Icon icon = NoIcon;
        QString title;
        QString text;
        StandardButtons buttons = Ok;
        StandardButton defaultButton = NoButton;
        // The window the box belongs to; none for a top-level box.
        QObject *parent = nullptr;
        // The answer given when the program ends without its user while
        // the box is open or about to open (setUnattended); NoButton gives
        // the escape button, as if the box were closed. A question whose
        // refusal would lose the user's work names what keeps it.
        StandardButton unattendedAnswer = NoButton;
        // False: the box is shown and left to the user, nothing waits for
        // it (the answer is NoButton).
        bool waits = true;
    };

    virtual ~DialogSeam();

    // The error dialog of a programming or resource failure: the code, the
    // message, the source file name and line. Returns when it is closed.
    virtual void showError(qint16 code, const QString &message, const QString &fileName,
                           qint16 line)
        = 0;
    // A message box; returns the button chosen, a StandardButton value.
    virtual int showMessage(const MessageRequest &request) = 0;
    // Runs a dialog of the program modally; returns its result code.
    virtual int execDialog(QObject *dialog) = 0;

    // The installed seam, or the headless one.
    static DialogSeam *current();
    // Installs a seam (not owned; null puts the headless one back) and
    // returns the one installed before.
    static DialogSeam *install(DialogSeam *seam);

    // What the program calls. Outside the GUI thread nothing is shown: the
    // request is logged and answered as if the box had been closed.
    static void error(qint16 code, const QString &message, const QString &fileName, qint16 line);
    static int message(const MessageRequest &request);
    // An information box that nothing waits for: what the user is told
    // while the program goes on.
    static void notice(const QString &title, const QString &text);
    static int information(const QString &title, const QString &text, StandardButtons buttons = Ok,
                           StandardButton defaultButton = NoButton, QObject *parent = nullptr);
    static int question(const QString &title, const QString &text,
                        StandardButtons buttons = StandardButtons(Yes | No),
                        StandardButton defaultButton = NoButton, QObject *parent = nullptr);
    static int warning(const QString &title, const QString &text, StandardButtons buttons = Ok,
                       StandardButton defaultButton = NoButton, QObject *parent = nullptr);
    static int critical(const QString &title, const QString &text, StandardButtons buttons = Ok,
                        StandardButton defaultButton = NoButton, QObject *parent = nullptr);
    static int exec(QObject *dialog);

    // The answer of a box that the user closed without choosing: its only
    // button, else its cancelling or refusing button, else no button.
    static StandardButton escapeButton(StandardButtons buttons);

    // Whether the caller runs in the thread of the application object.
    static bool isGuiThread();

    // The program ends without its user (the system ends the session):
    // from now on no window opens, each request being logged and answered
    // at once, a box with its unattended answer, a dialog rejected; a
    // dialog open now answers so once its event loop has returned (the end
    // of the run quits every loop). Until called with false. GUI thread.
    static void setUnattended(bool unattended);
    static bool isUnattended();

    // Runs the action now when no dialog of the GUI thread is open (each
    // waits in an event loop of its own for its answer); else once the last
    // open one has been answered and what the answer decides is done, in
    // the context's thread. Dropped with the context. For what would end
    // the open dialogs' loops (the program's exit).
    static void whenNoneOpen(QObject *context, const std::function<void()> &action);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(DialogSeam::StandardButtons)

#endif // DIALOGSEAM_H
