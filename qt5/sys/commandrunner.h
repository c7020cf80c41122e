#ifndef COMMANDRUNNER_H
#define COMMANDRUNNER_H

#include <QString>
#include <QStringList>

// Starts the outside programs that act on the workstation (restart, power,
// clock, printing). A program is named by its absolute path and gets an
// argument list; no shell sees it. Tests put a recording runner in place.
class CommandRunner
{
public:
    CommandRunner() = default;
    virtual ~CommandRunner();

    // Starts the program without waiting for it; false when the program is
    // missing or does not start.
    virtual bool startDetached(const QString &program, const QStringList &arguments);

    // Runs the program to its end, waiting at most timeoutMs; its exit code,
    // or -1 when it is missing, does not start, crashes or runs out of time.
    virtual int run(const QString &program, const QStringList &arguments, int timeoutMs);

    // The runner in use; setInstance(nullptr) restores the one that starts
    // real processes. The caller keeps the ownership.
    static CommandRunner *instance();
    static void setInstance(CommandRunner *runner);

private:
    Q_DISABLE_COPY(CommandRunner)
};

#endif // COMMANDRUNNER_H
