#include "sys/systemclock.h"

#include "sys/commandrunner.h"

#include <QDebug>

#include <cerrno>
#include <cstring>
#include <time.h>

namespace {

const QString Timedatectl = QStringLiteral("/usr/bin/timedatectl");
const int TimedatectlTimeoutMs = 30000;

} // namespace

bool SystemClock::setUtcTime(const QDateTime &utc)
{
    if (!utc.isValid())
        return false;
    const qint64 msecs = utc.toMSecsSinceEpoch();
    timespec value{};
    value.tv_sec = static_cast<time_t>(msecs / 1000);
    value.tv_nsec = static_cast<long>(msecs % 1000) * 1000000L;
    if (clock_settime(CLOCK_REALTIME, &value) != 0) {
        const int error = errno;
        qWarning() << "The system clock was not set:" << std::strerror(error);
        return false;
    }
    return true;
}

bool SystemClock::setFixedOffsetZone(int offsetHours)
{
    // The fixed zones of the time-zone database run from UTC-12 to UTC+14
    // and carry the POSIX sign: Etc/GMT-3 is three hours ahead of UTC.
    if (offsetHours < -12 || offsetHours > 14) {
        qWarning() << "No fixed time zone for the offset" << offsetHours;
        return false;
    }
    const QString zone = offsetHours == 0
        ? QStringLiteral("Etc/UTC")
        : QStringLiteral("Etc/GMT%1%2").arg(offsetHours > 0 ? '-' : '+').arg(qAbs(offsetHours));
    // Nobody may be there to answer a password question: fail instead.
    return CommandRunner::instance()->run(
               Timedatectl,
               {QStringLiteral("--no-ask-password"), QStringLiteral("set-timezone"), zone},
               TimedatectlTimeoutMs)
        == 0;
}

quint64 SystemClock::uptimeMilliseconds()
{
    // CLOCK_BOOTTIME goes on while the machine sleeps, as the uptime should.
    timespec value{};
    if (clock_gettime(CLOCK_BOOTTIME, &value) != 0)
        return 0;
    return static_cast<quint64>(value.tv_sec) * 1000u
        + static_cast<quint64>(value.tv_nsec / 1000000L);
}
