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
        const StandardButton answer = escapeButton(request.buttons);
        qWarning().noquote() << "Окно сообщения не показано:" << request.title << request.text
                             << "ответ" << static_cast<int>(answer);
        return answer;
    }

    int execDialog(QObject *dialog) override
    {
        qWarning().noquote() << "Диалог не показан:"
                             << (dialog ? dialog->metaObject()->className() : "null");
        return Rejected;
    }
};

HeadlessDialogSeam *headless()
{
    static HeadlessDialogSeam seam;
    return &seam;
}

QAtomicPointer<DialogSeam> g_installed;

// GUI thread only.
int g_openCount = 0;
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

void DialogSeam::error(qint16 code, const QString &message, const QString &fileName, qint16 line)
{
    if (!isGuiThread()) {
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
    const OpenDialog open;
    return current()->showMessage(request);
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
    const OpenDialog open;
    return current()->execDialog(dialog);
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
