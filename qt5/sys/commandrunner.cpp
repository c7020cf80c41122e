/*
 * Runs outside programs through QProcess, either detached or waited for, once their path has
 * passed a common check. Callers get the runner from instance(), which prefers the one placed by
 * setInstance() and falls back to a built-in one. Failures are logged here and come back as false
 * or -1, so a caller needs no log line of its own.
 */
#include "sys/commandrunner.h"

#include "common/commonfunctions.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>

#include <atomic>

namespace {

std::atomic<CommandRunner *> currentRunner{nullptr};

bool isRunnable(const QString &program)
{
    const QFileInfo info(program);
    if (!info.isAbsolute()) {
        qWarning() << "Program refused, its path is not absolute:" << program;
        return false;
    }
    if (!info.isFile() || !info.isExecutable()) {
        qWarning() << "Program not found:" << program;
        return false;
    }
    return true;
}

QString workingFolder()
{
    const QString folder = programDir();
    // An empty result makes the program inherit the working directory of this process.
    return QFileInfo(folder).isDir() ? folder : QString();
}

} // namespace

CommandRunner::~CommandRunner()
{
    CommandRunner *self = this;
    // Clears the pointer only while it still names this object, so destroying a runner that was
    // already replaced leaves its successor in use. A failed exchange writes to its first
    // argument, hence the local copy of this.
    currentRunner.compare_exchange_strong(self, nullptr);
}

bool CommandRunner::startDetached(const QString &program, const QStringList &arguments)
{
    if (!isRunnable(program))
        return false;
    if (!QProcess::startDetached(program, arguments, workingFolder())) {
        qWarning() << "Program did not start:" << program << arguments.join(QLatin1Char(' '));
        return false;
    }
    return true;
}

int CommandRunner::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    if (!isRunnable(program))
        return -1;
    QProcess process;
    // Error output joins standard output, so that the single readAll() below can log both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(workingFolder());
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs)) {
        qWarning() << "Program did not start:" << program << arguments.join(QLatin1Char(' '))
                   << process.errorString();
        return -1;
    }
    if (!process.waitForFinished(timeoutMs)) {
        qWarning() << "Program ran out of time:" << program << arguments.join(QLatin1Char(' '));
        process.kill();
        // Gives the killed program up to a second to end before the QProcess is destroyed on
        // return.
        process.waitForFinished(1000);
        return -1;
    }
    // Comes before the look at the exit code, which has no meaning after a crash.
    if (process.exitStatus() != QProcess::NormalExit) {
        qWarning() << "Program crashed:" << program << arguments.join(QLatin1Char(' '));
        return -1;
    }
    if (process.exitCode() != 0) {
        qWarning() << "Program failed:" << program << arguments.join(QLatin1Char(' '))
                   << "exit code" << process.exitCode() << process.readAll().left(2000).trimmed();
    }
    // A non-zero code is logged but still handed back, so the caller can tell a program that
    // reported failure from one that gave no result.
    return process.exitCode();
}

CommandRunner *CommandRunner::instance()
{
    // Never stored in currentRunner, where null has to go on meaning that no replacement is set.
    static CommandRunner processRunner;
    CommandRunner *runner = currentRunner.load();
    return runner ? runner : &processRunner;
}

void CommandRunner::setInstance(CommandRunner *runner)
{
    currentRunner.store(runner);
}
