#include "common/dialogseam.h"

#include <QAtomicPointer>
#include <QCoreApplication>
#include <QDebug>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QThread>

#include <utility>

namespace {

// What stands for the user's answer where no window shows: the box's escape
// button and a rejected dialog, as if the user had closed them; once the
// program ends without its user, the box's answer that keeps the user's work
// where it names one.
int answerWithoutWindow(const DialogSeam::MessageRequest &request, bool unattended)
{
    const DialogSeam::StandardButton answer
        = unattended && request.unattendedAnswer != DialogSeam::NoButton
        ? request.unattendedAnswer
        : DialogSeam::escapeButton(request.buttons);
    qWarning().noquote() << (unattended ? "Окно сообщения закрыто без пользователя:"
                                        : "Окно сообщения не показано:")
                         << request.title << request.text << "ответ" << static_cast<int>(answer);
    return answer;
}

int rejectWithoutWindow(QObject *dialog, bool unattended)
{
    qWarning().noquote() << (unattended ? "Диалог закрыт без пользователя:" : "Диалог не показан:")
                         << (dialog ? dialog->metaObject()->className() : "null");
    return DialogSeam::Rejected;
}

// Answers every request without a window, as if the user had closed it.
class HeadlessDialogSeam : public DialogSeam
{
public:
    void showError(qint16 code, const QString &message, const QString &fileName,
                   qint16 line) override
    {
        qWarning().noquote() << "Окно ошибки не показано:" << code << message << fileName << line;
    }

    int showMessage(const MessageRequest &request) override
    {
        return answerWithoutWindow(request, false);
    }

    int execDialog(QObject *dialog) override { return rejectWithoutWindow(dialog, false); }
};

HeadlessDialogSeam *headless()
{
    static HeadlessDialogSeam seam;
    return &seam;
}

QAtomicPointer<DialogSeam> g_installed;

// GUI thread only.
int g_openCount = 0;
bool g_unattended = false;
QList<QPair<QPointer<QObject>, std::function<void()>>> g_whenNoneOpen;

// Counts a dialog of the GUI thread for as long as it is open.
class OpenDialog
{
public:
    OpenDialog() { ++g_openCount; }
    ~OpenDialog()
    {
        if (--g_openCount > 0)
            return;
        const auto waiting = std::exchange(g_whenNoneOpen, {});
        // Queued, so that what the answer decides is done first; asked again
        // then, since that may have opened another dialog.
        for (const auto &entry : waiting) {
            if (QObject *context = entry.first.data()) {
                const std::function<void()> action = entry.second;
                QMetaObject::invokeMethod(
                    context, [context, action] { DialogSeam::whenNoneOpen(context, action); },
                    Qt::QueuedConnection);
            }
        }
    }
    OpenDialog(const OpenDialog &) = delete;
    OpenDialog &operator=(const OpenDialog &) = delete;
};

// Shows a window through the installed seam, counted as open; once the
// program ends without its user, what stands for the user's answer instead.
template<typename Show, typename Unattended>
int shownOrUnattended(Show show, Unattended unattended)
{
    if (g_unattended)
        return unattended();
    int answer = 0;
    {
        const OpenDialog open;
        answer = show();
    }
    // The program ended while the window was open: what the user would
    // have answered is not known.
    return g_unattended ? unattended() : answer;
}

DialogSeam::MessageRequest makeRequest(DialogSeam::Icon icon, const QString &title,
                                       const QString &text, DialogSeam::StandardButtons buttons,
                                       DialogSeam::StandardButton defaultButton, QObject *parent)
{
    DialogSeam::MessageRequest request;
    request.icon = icon;
    request.title = title;
    request.text = text;
    request.buttons = buttons;
    request.defaultButton = defaultButton;
    request.parent = parent;
    return request;
}

} // namespace

DialogSeam::~DialogSeam() = default;

DialogSeam *DialogSeam::current()
{
    DialogSeam *seam = g_installed.loadAcquire();
    return seam ? seam : headless();
}

DialogSeam *DialogSeam::install(DialogSeam *seam)
{
    return g_installed.fetchAndStoreOrdered(seam);
}

bool DialogSeam::isGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void DialogSeam::setUnattended(bool unattended)
{
    g_unattended = unattended;
}

bool DialogSeam::isUnattended()
{
    return g_unattended;
}

void DialogSeam::error(qint16 code, const QString &message, const QString &fileName, qint16 line)
{
    if (!isGuiThread() || g_unattended) {
        headless()->showError(code, message, fileName, line);
        return;
    }
    const OpenDialog open;
    current()->showError(code, message, fileName, line);
}

int DialogSeam::message(const MessageRequest &request)
{
    if (!isGuiThread())
        return headless()->showMessage(request);
    return shownOrUnattended([&request] { return current()->showMessage(request); },
                             [&request] { return answerWithoutWindow(request, true); });
}

void DialogSeam::notice(const QString &title, const QString &text)
{
    MessageRequest request = makeRequest(Information, title, text, Ok, NoButton, nullptr);
    request.waits = false;
    message(request);
}

int DialogSeam::information(const QString &title, const QString &text, StandardButtons buttons,
                            StandardButton defaultButton, QObject *parent)
{
    return message(makeRequest(Information, title, text, buttons, defaultButton, parent));
}

int DialogSeam::question(const QString &title, const QString &text, StandardButtons buttons,
                         StandardButton defaultButton, QObject *parent)
{
    return message(makeRequest(Question, title, text, buttons, defaultButton, parent));
}

int DialogSeam::warning(const QString &title, const QString &text, StandardButtons buttons,
                        StandardButton defaultButton, QObject *parent)
{
    return message(makeRequest(Warning, title, text, buttons, defaultButton, parent));
}

int DialogSeam::critical(const QString &title, const QString &text, StandardButtons buttons,
                         StandardButton defaultButton, QObject *parent)
{
    return message(makeRequest(Critical, title, text, buttons, defaultButton, parent));
}

int DialogSeam::exec(QObject *dialog)
{
    if (!isGuiThread())
        return headless()->execDialog(dialog);
    return shownOrUnattended([dialog] { return current()->execDialog(dialog); },
                             [dialog] { return rejectWithoutWindow(dialog, true); });
}

void DialogSeam::whenNoneOpen(QObject *context, const std::function<void()> &action)
{
    if (!context)
        return;
    if (g_openCount == 0) {
        action();
        return;
    }
    g_whenNoneOpen.append(qMakePair(QPointer<QObject>(context), action));
}

DialogSeam::StandardButton DialogSeam::escapeButton(StandardButtons buttons)
{
    // A box without buttons gets an OK button.
    if (buttons == NoButton)
        return Ok;
    const int bits = static_cast<int>(buttons);
    if ((bits & (bits - 1)) == 0)
        return static_cast<StandardButton>(bits);
    for (StandardButton b : {Cancel, Close, Abort, No, NoToAll}) {
        if (buttons.testFlag(b))
            return b;
    }
    return NoButton;
}
