/*
 * Offers clock, time zone, screenshot, hardware and disk functions in one place, along with
 * conversions to and from binary-coded decimal. Most of the system work goes to the SystemClock,
 * SystemInfo or ScreenGrabber that instance() returns at the moment of the call, so a replacement
 * set there takes effect here at once. What this code adds are checks of the input, log lines and
 * the layout of texts. The decimal conversions work on their arguments alone.
 */
#include "sys/sysutils.h"

#include "common/commonfunctions.h"
#include "sys/screengrabber.h"
#include "sys/systemclock.h"
#include "sys/systeminfo.h"

#include <QDebug>
#include <QDir>
#include <QTimeZone>

#include <algorithm>

namespace {

// Picks the unit by strict comparison and cuts the remainder: exactly 1024 bytes stays "1024
// bytes" and 1536 gives "1 KB". Gigabytes start only above five, so exactly 5 GiB reads "5120 MB".
QString sizeText(qint64 bytes)
{
    const qint64 KiB = 1024;
    const qint64 MiB = KiB * 1024;
    const qint64 GiB = MiB * 1024;
    if (bytes > 5 * GiB)
        return QStringLiteral("%1 GB").arg(bytes / GiB);
    if (bytes > MiB)
        return QStringLiteral("%1 MB").arg(bytes / MiB);
    if (bytes > KiB)
        return QStringLiteral("%1 KB").arg(bytes / KiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// A name of a file straight inside the screenshot folder: no folder part, no
// way up.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QLatin1String("..")) && name != QLatin1String(".");
}

} // namespace

bool SysUtils::chooseTimeZone(qint32 offsetHours, QLocale::Country country, QByteArray &zoneId)
{
    Q_UNUSED(country)
    zoneId.clear();
    // Qt expects the offset in seconds east of UTC, so 3 hours are passed as 10800.
    const QList<QByteArray> ids = QTimeZone::availableTimeZoneIds(offsetHours * 3600);
    if (ids.isEmpty()) {
        qCritical().nospace() << "INVALID_OFFCET " << offsetHours;
        return false;
    }
    // Builds the form of Qt's own fixed-offset ids, with a sign and two digits: 3 gives
    // "UTC+03:00" and -5 gives "UTC-05:00".
    const QString id = QStringLiteral("UTC%1%2:00")
                           .arg(offsetHours < 0 ? '-' : '+')
                           .arg(qAbs(offsetHours), 2, 10, QLatin1Char('0'));
    qDebug() << id;
    // The id is accepted only if Qt lists it for this offset; otherwise zoneId stays empty, as
    // cleared at the start.
    if (!ids.contains(id.toLocal8Bit()))
        return false;
    zoneId = id.toLocal8Bit();
    return true;
}

bool SysUtils::changeTimeZone(qint32 offsetHours, QLocale::Country country)
{
    Q_UNUSED(country)
    const QTimeZone current = QTimeZone::systemTimeZone();
    // The present zone is needed only for the log, yet if it cannot be loaded the change is not
    // tried.
    if (!current.isValid()) {
        qCritical() << "TIMEZONE LOADING ERROR";
        return false;
    }
    qDebug() << current.id() << current.displayName(QTimeZone::StandardTime);
    if (!SystemClock::instance()->setFixedOffsetZone(offsetHours)) {
        qCritical() << "TIMEZONE SAVING ERROR";
        return false;
    }
    return true;
}

// With isUtc, a value of 10:00 at UTC+3 sets the clock to 10:00 UTC; without it the same value is
// converted first and sets 07:00 UTC. An invalid value leaves the clock alone.
void SysUtils::setSystemTime(const QDateTime &dateTime, bool isUtc)
{
    if (!dateTime.isValid())
        return;
    // A UTC time is taken by its fields, whatever zone the value carries;
    // the clock is set to whole seconds.
    const QDateTime utc = isUtc ? QDateTime(dateTime.date(), dateTime.time(), Qt::UTC)
                                : dateTime.toTimeSpec(Qt::UTC);
    const QDateTime target(
        utc.date(), QTime(utc.time().hour(), utc.time().minute(), utc.time().second()), Qt::UTC);
    // Logged before the change, so the last two times still show the old clock.
    qWarning() << dateTime.toString(Qt::ISODate) << target.toString(Qt::ISODate)
               << QDateTime::currentDateTimeUtc().toString(Qt::ISODate)
               << QDateTime::currentDateTime().toString(Qt::ISODate);
    SystemClock::instance()->setUtcTime(target);
}

quint64 SysUtils::uptimeSeconds()
{
    return SystemClock::instance()->uptimeMilliseconds() / 1000u;
}

QDateTime SysUtils::bootTime()
{
    // The cast comes before the minus, since negating the unsigned uptime would wrap. Only the
    // uptime comes from the replaceable clock. The result is worked out anew from the present
    // time, so it shifts when the system clock is set and may differ slightly between calls.
    return QDateTime::currentDateTimeUtc().addSecs(-static_cast<qint64>(uptimeSeconds()));
}

QString SysUtils::dateTimeText(const QDateTime &dateTime)
{
    // Through RFC 2822 and back: whole seconds, the value's own offset.
    const QDateTime normal
        = QDateTime::fromString(dateTime.toString(Qt::RFC2822Date), Qt::RFC2822Date);
    const int offset = normal.offsetFromUtc();
    // The sign is printed on its own, so hours and minutes come from the absolute value: -12600
    // seconds gives 3 and 30, shown as "-03:30".
    const int absolute = qAbs(offset);
    return QStringLiteral("%1 %2%3:%4")
        .arg(QLocale::system().toString(normal, QLocale::ShortFormat))
        .arg(offset < 0 ? '-' : '+')
        .arg(absolute / 3600, 2, 10, QLatin1Char('0'))
        .arg((absolute / 60) % 60, 2, 10, QLatin1Char('0'));
}

QString SysUtils::screenshotDir()
{
    return programDir() + QLatin1String("/screenshots");
}

void SysUtils::screenshot(const QString &fileName)
{
    // Must come first, because the name is joined to the folder as it stands: "../a" would lead
    // out of it.
    if (!isPlainFileName(fileName)) {
        qWarning() << "Screenshot refused, not a plain file name:" << fileName;
        return;
    }
    QString name = fileName;
    if (!name.contains(QLatin1String(".png")))
        name += QLatin1String(".png");
    const QString folder = screenshotDir();
    if (!ensurePath(folder, PermCreatedFolder)) {
        qWarning() << "Screenshot folder cannot be made:" << folder;
        return;
    }
    const QString path = QDir::toNativeSeparators(folder + QLatin1Char('/') + name);
    qWarning() << "SCREENSHOT" << path;
    const QImage image = ScreenGrabber::instance()->grabScreen();
    if (image.isNull()) {
        qWarning() << "Screenshot not taken:" << path;
        return;
    }
    // The format is named here, so it does not depend on the file's extension.
    if (!image.save(path, "PNG"))
        qWarning() << "Screenshot not saved:" << path;
}

long SysUtils::cpuTemperature()
{
    return SystemInfo::instance()->cpuTemperature();
}

quint64 SysUtils::totalMemory()
{
    return SystemInfo::instance()->totalMemory();
}

quint64 SysUtils::availableMemory()
{
    return SystemInfo::instance()->availableMemory();
}

bool SysUtils::networkTraffic(quint64 &received, quint64 &sent)
{
    return SystemInfo::instance()->networkTraffic(received, sent);
}

bool SysUtils::diskSpace(const QString &path, qint64 &freeBytes, qint64 &totalBytes)
{
    return SystemInfo::instance()->diskSpace(path, freeBytes, totalBytes);
}

// An entry reads like "/  12 GB/100 GB". Paths whose space cannot be read are left out, and a path
// that is both a drive and an extra one appears twice.
QString SysUtils::disksInfo(const QStringList &extraPaths)
{
    QStringList entries;
    const QStringList paths = SystemInfo::instance()->drives() + extraPaths;
    for (const QString &path : paths) {
        qint64 freeBytes = -1;
        qint64 totalBytes = -1;
        if (!diskSpace(path, freeBytes, totalBytes))
            continue;
        entries.append(QDir::toNativeSeparators(path) + QLatin1String("  ") + sizeText(freeBytes)
                       + QLatin1Char('/') + sizeText(totalBytes));
    }
    return entries.join(QLatin1String("; "));
}

bool SysUtils::isWritable(const QString &folder)
{
    // The test for an empty name is needed, as QDir takes an empty path for the current directory,
    // which would then pass.
    if (folder.isEmpty() || !QDir(folder).exists())
        return false;
    // A volume whose state cannot be read counts as writable.
    return !SystemInfo::instance()->isReadOnlyVolume(folder);
}

// Packs two decimal digits into each byte, highest pair first. 1234 is taken apart as 34 and then
// 12, and after the reversal gives the bytes 0x12 0x34.
QByteArray SysUtils::toBcd(quint64 value, quint8 digits)
{
    QByteArray pairs;
    for (; value > 0; value /= 100) {
        const quint64 pair = value % 100;
        pairs.append(static_cast<char>((pair / 10) * 16 + pair % 10));
    }
    std::reverse(pairs.begin(), pairs.end());
    // digits sets a least width and never cuts: 1234 with 6 digits gets one zero byte in front,
    // while 123456 with 4 keeps its three bytes. A value of 0 skips the loop and consists of
    // padding alone.
    const int padding = digits / 2 - pairs.size();
    if (padding > 0)
        pairs.prepend(QByteArray(padding, '\0'));
    return pairs;
}

// Reads the highest pair first, as toBcd() writes it: 0x12 0x34 gives 12, then 12 * 100 + 34 =
// 1234. Nine bytes always fit the result; from ten on it can wrap.
quint64 SysUtils::fromBcd(const QByteArray &bytes)
{
    quint64 result = 0;
    for (const char c : bytes) {
        // char may be signed, and a byte such as 0x85 would then enter the arithmetic as a
        // negative number.
        const quint8 b = static_cast<quint8>(c);
        result = result * 100u + (b / 16u) * 10u + b % 16u;
    }
    return result;
}

// Converts each byte in place and on its own, so 0x59 becomes 59 and the bytes are not joined into
// one number. The caller must provide at least count bytes; a null pointer is ignored.
void SysUtils::bcdToBinary(quint8 *bytes, quint8 count)
{
    if (!bytes)
        return;
    for (quint8 i = 0; i < count; ++i)
        bytes[i] = static_cast<quint8>((bytes[i] / 16) * 10 + bytes[i] % 16);
}
