#include "main/qmain.h"

#include "common/commonfunctions.h"
#include "common/dialogseam.h"
#include "core/sharedtypes.h"
#include "logger/logger.h"
#include "main/sessionend.h"
#include "main/tessarinmain.h"
#include "main/widgetdialogseam.h"
#include "settings/settings.h"
#include "sys/runend.h"
#include "transport/tlssetup.h"
#include "version/versioninfo.h"
#include "worker/abstractworkercontroller.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSharedMemory>
#include <QSocketNotifier>
#include <QSystemSemaphore>
#include <QTextCodec>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace {

const char SemaphoreKey[] = "TE_SYSTEM_SEMAPHORE";
const char SharedMemoryKey[] = "TE_SHARED_MEM";
const int AlreadyRunningExitCode = 126;
const int BadSettingsExitCode = 1;
const unsigned int LogKeepDays = 30;

QString programName()
{
    return QString::fromUtf8(TessarinMain::ProgramName);
}

// Whether a test drives this run: the tests start the program itself, with
// no user to answer its dialogs or to close its window. Only a test build
// reads the variable.
bool testDriven()
{
#ifdef TESSARIN_TEST_HOOKS
    return qEnvironmentVariableIsSet("TESSARIN_TEST_DRIVEN");
#else
    return false;
#endif
}

// A driving test ends the run as a user's close would: by closing the
// program's standard input.
void quitWhenInputCloses(TessarinMain *owner)
{
    auto *input = new QFile(owner);
    if (!input->open(0, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    auto *notifier = new QSocketNotifier(input->handle(), QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [owner, input, notifier] {
        char byte = 0;
        if (input->read(&byte, 1) > 0)
            return;
        notifier->setEnabled(false);
        owner->quitProgram();
    });
}

// Installs a dialog seam for the run; the headless one is back afterwards.
class DialogSeamScope
{
public:
    explicit DialogSeamScope(DialogSeam *seam) { DialogSeam::install(seam); }
    ~DialogSeamScope() { DialogSeam::install(nullptr); }
    DialogSeamScope(const DialogSeamScope &) = delete;
    DialogSeamScope &operator=(const DialogSeamScope &) = delete;
};

// An accepted update's installer starts only when the user's own exit ended
// the run. The system ending the session, before the stop, while it ran (the
// editors' questions, the wait for the workers) or after it (the signal's
// mark, while the window and the core are destroyed), would cut the
// installer off midway. The update stays offered; the next start asks again.
int keepUpdateFromSessionEnd(int result, bool sessionEnded)
{
    if (result != TessarinMain::UpdateExitCode || !(sessionEnded || RunEnd::isMarked()))
        return result;
    qInfo() << "Установка обновления не запущена: сеанс системы завершается, обновление "
               "будет предложено при следующем запуске";
    return 0;
}

} // namespace

int qMain(int argc, char **argv)
{
    // Before anything a stop must end.
    catchSessionEnd();
    registerSharedTypes();

    QApplication app(argc, argv);
    // The window stops the program itself at the session manager's request;
    // closing the windows after it, Qt would cancel the session's end on a
    // box that refuses to close.
    QGuiApplication::setFallbackSessionManagementEnabled(false);
    WidgetDialogSeam widgetSeam;
    DialogSeamScope seamScope(testDriven() ? nullptr : &widgetSeam);
    // Until the window takes them, the end of the session closes a box of
    // the start's refusals.
    quitWhenSessionEnds(nullptr);

    // The semaphore makes the check and the creation of the guard one step
    // for instances that start at the same moment.
    QSystemSemaphore semaphore(QString::fromLatin1(SemaphoreKey), 1, QSystemSemaphore::Open);
    semaphore.acquire();
    {
        // On Linux a segment outlives an instance that was killed or crashed;
        // attaching and destroying it frees such a left-over when no running
        // instance holds it, and does nothing to one that is held.
        QSharedMemory leftOver(QString::fromLatin1(SharedMemoryKey));
        leftOver.attach(QSharedMemory::ReadWrite);
    }
    // Held for the whole run: its existence marks the running instance.
    QSharedMemory guard(QString::fromLatin1(SharedMemoryKey));
    const bool alreadyRunning = guard.attach(QSharedMemory::ReadWrite);
    if (!alreadyRunning)
        guard.create(1, QSharedMemory::ReadWrite);
    semaphore.release();

    QCoreApplication::setApplicationVersion(programVersion());
    QCoreApplication::setApplicationName(programName());
    // Qt knows no codec named "System" outside Windows; there the name
    // stands for the locale's codec.
    QTextCodec::setCodecForLocale(codecByName("System"));

    // Lives until the process ends.
    auto *translator = new QTranslator;
    if (translator->load(QStringLiteral(":/tr/qtbase_ru.qm")))
        QCoreApplication::installTranslator(translator);

    setLogOutputs(LogToFile | LogToStdErr);
    setLogKeepFilesOpen(false);
    initLog(QStringLiteral("%1/logs").arg(programDir()), LogKeepDays, true, 0);
    // After initLog, which switches the debug records off.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));

    if (alreadyRunning) {
        qWarning() << QStringLiteral("%1 уже запущен.").arg(programName());
        DialogSeam::warning(programName(), QStringLiteral("%1 уже запущен").arg(programName()),
                            DialogSeam::Ok, DialogSeam::NoButton);
        return AlreadyRunningExitCode;
    }

    // A settings file no one wrote by hand: reading it would hold the start
    // for long, and running on the defaults would overwrite it.
    if (Settings::isIniFileTooLarge()) {
        const QString text = QStringLiteral("Файл настроек %1 слишком велик (более %2 байт). "
                                            "Программа не запущена, файл не изменён.")
                                 .arg(QDir::toNativeSeparators(Settings::iniFilePath()))
                                 .arg(Settings::MaxIniFileBytes);
        qCritical().noquote() << text;
        DialogSeam::critical(programName(), text, DialogSeam::Ok, DialogSeam::NoButton);
        return BadSettingsExitCode;
    }

    // Before the core: every connection to the maker's server takes the
    // default TLS configuration as it finds it.
    TlsSetup::apply();

    int result = 0;
    {
        // The window goes before anything that follows the event loop, and
        // with it the core. Whatever ended the loop (the window closed,
        // "Выход", an accepted update, a failed start, the end of the
        // session), the stop runs first, while everything is whole: the
        // editors store their records, the workers stop, and the window's
        // destruction afterwards runs no event loop. At the session
        // manager's request it has run already.
        TessarinMain window;
        window.show();
        if (testDriven())
            quitWhenInputCloses(&window);
        quitWhenSessionEnds(&window);
        result = stopRun(window, app.exec());
    }
    return leaveRun(result);
}

int stopRun(TessarinMain &window, int result)
{
    window.stop();
    return keepUpdateFromSessionEnd(result, window.sessionEnded());
}

int finishRun(int result)
{
    result = keepUpdateFromSessionEnd(result, false);
    if (result != TessarinMain::UpdateExitCode)
        return result;
    startUpdateInstaller();
    return 0;
}

int leaveRun(int result)
{
    result = finishRun(result);
    if (AbstractWorkerController::threadsAbandoned()) {
        // A worker thread the stop gave up on still runs: destroying the
        // application and the globals under it could crash it. The installer
        // and a register's restart were handed over already.
        qWarning().noquote()
            << QStringLiteral("Завершение с неостановленными потоками, код %1").arg(result);
        releaseLog();
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}

bool startUpdateInstaller()
{
    // Building the view reloads the settings file; the path itself is kept
    // in memory only.
    Settings settings;
    const QString path = Settings::installerPath();
    const QFileInfo installer(path);
    // The path goes as it is, never through a shell or in quotes: quotes
    // would become part of the file name outside Windows.
    const QString program = installer.absoluteFilePath();
    const QStringList arguments{
        QStringLiteral("/DIR=%1").arg(QDir::toNativeSeparators(programDir()))};
    if (!path.isEmpty() && QProcess::startDetached(program, arguments, installer.absolutePath())) {
        qInfo() << "Запущена установка обновления" << program << arguments;
        return true;
    }
    qWarning() << "Не удалось запустить установку обновления" << path;
    DialogSeam::warning(programName(),
                        QStringLiteral("Не удалось запустить установку обновления:\r\n%1")
                            .arg(QDir::toNativeSeparators(path)));
    return false;
}
