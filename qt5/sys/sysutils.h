#ifndef SYSUTILS_H
#define SYSUTILS_H

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

// What the program asks of the operating system: clock and time zone,
// restart and power, screen, printing, facts about the machine, crash
// handlers, and the packed BCD numbers of the cash registers. The system
// itself is reached through CommandRunner, SystemClock, SystemInfo and
// ScreenGrabber, which tests replace.
class SysUtils
{
public:
    // Exit codes of the crash and termination handlers.
    enum ExitCode {
        ExitUnhandledException = 2,
        ExitOutOfMemory = 3,
        ExitTerminate = 4,
        ExitSignalTerm = 0,
        ExitSignalSegv = 5,
        ExitSignalIll = 6,
        ExitSignalFpe = 7,
        ExitSignalAbort = 8,
        ExitSignalOther = 9
    };

    // How long a restart may take before it is forced.
    static const int RebootRetryMs = 300000;

    // Clock and time zones. The country is not consulted.
    static bool chooseTimeZone(qint32 offsetHours, QLocale::Country country, QByteArray &zoneId);
    static bool changeTimeZone(qint32 offsetHours, QLocale::Country country);
    static void setSystemTime(const QDateTime &dateTime, bool isUtc);
    static quint64 uptimeSeconds();
    static QDateTime bootTime();
    static QString dateTimeText(const QDateTime &dateTime);

    // Power, display and printing: started, not waited for.
    static void reboot();
    static void shutdown();
    static void monitorOn();
    static void monitorOff();
    // Saves a PNG picture of the screen in the screenshot folder under a
    // plain file name; ".png" is added when the name lacks it.
    static void screenshot(const QString &fileName);
    static QString screenshotDir();
    static void cleanPrintSpooler();

    // System information.
    static long cpuTemperature();
    static quint64 totalMemory();
    static quint64 availableMemory();
    static bool networkTraffic(quint64 &received, quint64 &sent);
    static bool diskSpace(const QString &path, qint64 &freeBytes, qint64 &totalBytes);
    static QString disksInfo(const QStringList &extraPaths);
    static bool isWritable(const QString &folder);
    static void installCrashHandlers();

    // Packed BCD, most significant byte first.
    static QByteArray toBcd(quint64 value, quint8 digits);
    static quint64 fromBcd(const QByteArray &bytes);
    static void bcdToBinary(quint8 *bytes, quint8 count);
};

#endif // SYSUTILS_H
