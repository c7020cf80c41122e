/*
 * Reads temperature, memory and network counters from the text files the Linux kernel offers under
 * /proc and /sys. Paths start at m_root, so a folder with copies of these files can stand in for
 * the running system. The files are read afresh on each call and nothing is cached between calls.
 * Lines or files that do not hold the expected numbers are passed over, and the caller gets what
 * the rest yields.
 */
#include "sys/systeminfo.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace {

// The interface type of a loopback device (ARPHRD_LOOPBACK).
const int LoopbackType = 772;

// A file that cannot be opened gives the same empty array as an empty one. Callers notice it when
// the conversion to a number fails or the array is empty.
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Files under /proc and /sys report no size: read what comes.
    return file.read(1 << 20);
}

// The "Name:  value kB" lines of /proc/meminfo, in bytes.
QHash<QByteArray, quint64> memInfo(const QString &root)
{
    QHash<QByteArray, quint64> values;
    const QList<QByteArray> lines = readSmallFile(root + "/proc/meminfo").split('\n');
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        // Drops lines without a colon or without a name before it, among them the empty piece that
        // split() leaves after the last line break.
        if (colon <= 0)
            continue;
        // simplified() folds the padding, so "   16384 kB" gives exactly the fields "16384" and
        // "kB".
        const QList<QByteArray> fields = line.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        const quint64 value = fields.value(0).toULongLong(&ok);
        if (!ok)
            continue;
        // Lines without a unit, such as HugePages_Total, are plain counts and stay as they are;
        // value(1) is then an empty array. With the unit, 16384 becomes 16777216 bytes.
        const bool kilobytes = fields.value(1) == "kB";
        values.insert(line.left(colon).trimmed(), kilobytes ? value * 1024u : value);
    }
    return values;
}

// The type file decides when it holds a number; the name "lo" counts only when it does not, for
// instance in a fixture folder without that file.
bool isLoopback(const QString &root, const QString &name)
{
    bool ok = false;
    const int type = readSmallFile(root + "/sys/class/net/" + name + "/type").trimmed().toInt(&ok);
    if (ok)
        return type == LoopbackType;
    return name == QLatin1String("lo");
}

// A temperature file of the kernel, in thousandths of a degree.
bool readMilliDegrees(const QString &path, long &degrees)
{
    bool ok = false;
    const qlonglong value = readSmallFile(path).trimmed().toLongLong(&ok);
    if (!ok)
        return false;
    // Divides as floating point and rounds to the nearest degree: 45600 gives 46, where
    // whole-number division would give 45. The output is written only on success.
    degrees = static_cast<long>(qRound64(value / 1000.0));
    return true;
}

} // namespace

long SystemInfo::cpuTemperature()
{
    // The sensors of the kernel: thermal zones and hardware monitors. One
    // named after the processor wins; else the first thermal zone.
    static const QRegularExpression cpuSensor(
        QStringLiteral("x86_pkg_temp|coretemp|k10temp|zenpower|cpu|soc"),
        QRegularExpression::CaseInsensitiveOption);
    struct Sensor
    {
        QString name;
        QString file;
    };
    // Order matters, as both passes below take the first sensor that can be read: zones come
    // before monitors, each group sorted by name. The sort is by text, so thermal_zone10 stands
    // before thermal_zone2.
    QList<Sensor> sensors;
    const QDir thermal(m_root + "/sys/class/thermal");
    const QStringList zones = thermal.entryList({QStringLiteral("thermal_zone*")},
                                                QDir::Dirs | QDir::System, QDir::Name);
    for (const QString &zone : zones) {
        const QString folder = thermal.filePath(zone);
        sensors.append(
            {QString::fromUtf8(readSmallFile(folder + "/type").trimmed()), folder + "/temp"});
    }
    const QDir hwmon(m_root + "/sys/class/hwmon");
    const QStringList monitors
        = hwmon.entryList({QStringLiteral("hwmon*")}, QDir::Dirs | QDir::System, QDir::Name);
    for (const QString &monitor : monitors) {
        const QString folder = hwmon.filePath(monitor);
        sensors.append({QString::fromUtf8(readSmallFile(folder + "/name").trimmed()),
                        folder + "/temp1_input"});
    }

    long degrees = 0;
    for (const Sensor &sensor : qAsConst(sensors)) {
        // A matching name is not enough: if its file gives no number, the search goes on to the
        // next match.
        if (cpuSensor.match(sensor.name).hasMatch() && readMilliDegrees(sensor.file, degrees))
            return degrees;
    }
    for (const Sensor &sensor : qAsConst(sensors)) {
        // Only the thermal zones end in "/temp", the monitors in "/temp1_input". A monitor with a
        // name that did not match, perhaps of a disk, is thus never reported as the processor.
        if (sensor.file.endsWith(QLatin1String("/temp")) && readMilliDegrees(sensor.file, degrees))
            return degrees;
    }
    return 0;
}

quint64 SystemInfo::totalMemory()
{
    // A missing entry reads as 0, the default of the value type, which is the agreed sign for
    // unknown.
    return memInfo(m_root).value("MemTotal");
}

quint64 SystemInfo::availableMemory()
{
    // Read once and kept, so that the three numbers added below come from the same moment.
    const QHash<QByteArray, quint64> values = memInfo(m_root);
    if (values.contains("MemAvailable"))
        return values.value("MemAvailable");
    // Kernels before 3.14 have no estimate of their own.
    return values.value("MemFree") + values.value("Buffers") + values.value("Cached");
}

bool SystemInfo::networkTraffic(quint64 &received, quint64 &sent)
{
    // /proc/net/dev: two heading lines, then "name: rx-bytes ... (8 receive
    // fields) tx-bytes ...".
    const QByteArray table = readSmallFile(m_root + "/proc/net/dev");
    if (table.isEmpty())
        return false;
    quint64 in = 0;
    quint64 out = 0;
    const QList<QByteArray> lines = table.split('\n');
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QString name = QString::fromUtf8(line.left(colon).trimmed());
        const QList<QByteArray> fields = line.mid(colon + 1).simplified().split(' ');
        // The ninth field, index 8, is the first one after the eight receive fields and holds the
        // bytes sent, so a shorter line cannot be used.
        if (fields.size() < 9 || isLoopback(m_root, name))
            continue;
        bool okIn = false;
        bool okOut = false;
        const quint64 rx = fields.at(0).toULongLong(&okIn);
        const quint64 tx = fields.at(8).toULongLong(&okOut);
        // An interface counts with both numbers or not at all.
        if (!okIn || !okOut)
            continue;
        in += rx;
        out += tx;
    }
    // A table that lists nothing but the loopback is still a success, with both totals at 0.
    received = in;
    sent = out;
    return true;
}
