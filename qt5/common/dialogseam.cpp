#include "common/dialogseam.h"

#include <QAtomicPointer>
#include <QCoreApplication>
#include <QDebug>
#include <QThread>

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
    current()->showError(code, message, fileName, line);
}

int DialogSeam::message(const MessageRequest &request)
{
    if (!isGuiThread())
        return headless()->showMessage(request);
    return current()->showMessage(request);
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
    return current()->execDialog(dialog);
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
