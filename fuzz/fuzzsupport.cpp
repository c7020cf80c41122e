#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

QString home;

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) { }

void removeHome()
{
    QDir(home).removeRecursively();
}

} // namespace

QString Fuzz::homeDir()
{
    return home;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TZ", "Europe/Moscow", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    tzset();

    // Never the developer's own program folder: the settings reader makes
    // its folders there.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/tessarin-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    home = QString::fromLocal8Bit(pattern);
    setenv("TESSARIN_EGAIS_HOME", pattern.constData(), 1);
    setenv("ALLUSERSPROFILE", (pattern + "/allusers").constData(), 1);
    QDir().mkpath(home + QLatin1String("/allusers"));
    std::atexit(removeHome);

    // Arguments of its own: Qt takes away those it knows from the list.
    static int applicationArgc = 1;
    static char applicationName[] = "fuzz";
    static char *applicationArgv[] = {applicationName, nullptr};
    static QCoreApplication *application = new QCoreApplication(applicationArgc, applicationArgv);
    Q_UNUSED(application)
    qInstallMessageHandler(dropMessage);
    return 0;
}
