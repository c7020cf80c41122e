#include "sys/sysutils.h"

#include "sys/commandrunner.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <csignal>
#include <cstddef>
#include <exception>
#include <new>
#include <unistd.h>

namespace {

const QString Systemctl = QStringLiteral("/usr/bin/systemctl");
// The X server's own power switch of the monitor.
const QString Xset = QStringLiteral("/usr/bin/xset");
// CUPS: cancels the queued jobs of every printer.
const QString Cancel = QStringLiteral("/usr/bin/cancel");

// The orderly restart stops every service first; forced, it only ends the
// processes and unmounts the disks.
void forceReboot()
{
    qWarning() << "FORCE_REBOOTING";
    QCoreApplication::processEvents();
    CommandRunner::instance()->startDetached(Systemctl,
                                             {QStringLiteral("reboot"), QStringLiteral("--force")});
}

// Signal handlers may call only async-signal-safe functions: write and _exit.
template<std::size_t N>
void writeMessage(const char (&text)[N])
{
    const ssize_t written = ::write(STDERR_FILENO, text, N - 1);
    static_cast<void>(written);
}

extern "C" void onSignal(int signalNumber)
{
    int code = SysUtils::ExitSignalOther;
    switch (signalNumber) {
    case SIGINT:
    case SIGTERM:
        code = SysUtils::ExitSignalTerm;
        break;
    case SIGILL:
        code = SysUtils::ExitSignalIll;
        break;
    case SIGFPE:
        code = SysUtils::ExitSignalFpe;
        break;
    case SIGSEGV:
        code = SysUtils::ExitSignalSegv;
        break;
    case SIGABRT:
        code = SysUtils::ExitSignalAbort;
        break;
    default:
        break;
    }
    if (signalNumber != SIGTERM && signalNumber != SIGINT)
        writeMessage("The program crashed on a signal and ends.\n");
    _exit(code);
}

void onOutOfMemory()
{
    writeMessage("The program ran out of memory and ends.\n");
    _exit(SysUtils::ExitOutOfMemory);
}

void onTerminate()
{
    writeMessage("The program ended on an unhandled exception.\n");
    _exit(SysUtils::ExitTerminate);
}

// A stack of its own for the handlers, so that a stack overflow still ends
// with the handler's code.
char alternateStack[64 * 1024];

} // namespace

void SysUtils::reboot()
{
    qWarning() << "START_REBOOTING";
    if (!CommandRunner::instance()->startDetached(Systemctl, {QStringLiteral("reboot")}))
        forceReboot();
    // Still running minutes later: the orderly restart is stuck.
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    timer->setInterval(RebootRetryMs);
    QObject::connect(timer, &QTimer::timeout, [timer]() {
        forceReboot();
        timer->deleteLater();
    });
    timer->start();
}

void SysUtils::shutdown()
{
    if (!CommandRunner::instance()->startDetached(Systemctl, {QStringLiteral("poweroff")})) {
        CommandRunner::instance()->startDetached(
            Systemctl, {QStringLiteral("poweroff"), QStringLiteral("--force")});
    }
}

void SysUtils::monitorOn()
{
    CommandRunner::instance()->startDetached(
        Xset, {QStringLiteral("dpms"), QStringLiteral("force"), QStringLiteral("on")});
}

void SysUtils::monitorOff()
{
    CommandRunner::instance()->startDetached(
        Xset, {QStringLiteral("dpms"), QStringLiteral("force"), QStringLiteral("off")});
}

void SysUtils::cleanPrintSpooler()
{
    if (!CommandRunner::instance()->startDetached(Cancel, {QStringLiteral("-a")}))
        qWarning() << "The print queue was not cleaned";
}

void SysUtils::installCrashHandlers()
{
    std::set_new_handler(onOutOfMemory);
    std::set_terminate(onTerminate);

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGTERM, SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS})
        sigaction(signalNumber, &action, nullptr);
}
