#include "main/sessionend.h"

#include "common/dialogseam.h"
#include "main/tessarinmain.h"
#include "sys/runend.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The pair the handler wakes the event loop through: the handler writes,
// the notifier reads.
int g_wakeFd = -1;
int g_readFd = -1;
// Lives with the application object; the window while there is one.
QPointer<QSocketNotifier> g_notifier;
QPointer<TessarinMain> g_window;

// Only async-signal-safe calls here: one byte written, errno kept for the
// code the signal interrupted. The handler is reset to the default by the
// system as it runs (SA_RESETHAND). The mark follows the byte, so that
// whoever sees it finds the byte there for the event loop.
extern "C" void onSessionEnd(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    const ssize_t written = ::write(g_wakeFd, &byte, 1);
    static_cast<void>(written);
    RunEnd::mark();
    errno = savedErrno;
}

} // namespace

void catchSessionEnd()
{
    if (g_wakeFd >= 0)
        return;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        qWarning() << "Сигналы завершения сеанса не будут обработаны";
        return;
    }
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    g_readFd = fds[0];
    g_wakeFd = fds[1];

    struct sigaction action
    {
    };
    action.sa_handler = onSessionEnd;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGTERM, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}

void quitWhenSessionEnds(TessarinMain *window)
{
    g_window = window;
    QCoreApplication *app = QCoreApplication::instance();
    if (g_readFd < 0 || !app || g_notifier)
        return;
    const int readFd = g_readFd;
    g_notifier = new QSocketNotifier(readFd, QSocketNotifier::Read, app);
    QObject::connect(g_notifier, &QSocketNotifier::activated, app, [readFd] {
        char byte = 0;
        const ssize_t read = ::read(readFd, &byte, 1);
        static_cast<void>(read);
        g_notifier->setEnabled(false);
        qInfo() << "Сеанс системы завершается: программа закрывается";
        if (g_window) {
            g_window->endSession();
            return;
        }
        // A refusal of the start, or what follows the window: its box
        // closes without a user, and the run ends as it would then.
        DialogSeam::setUnattended(true);
        QCoreApplication::exit(0);
    });
}
