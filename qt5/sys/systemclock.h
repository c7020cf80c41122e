#ifndef SYSTEMCLOCK_H
#define SYSTEMCLOCK_H

#include <QDateTime>

// The system clock and time zone of the workstation. Changing them needs the
// rights of the system's administrator; tests put a recording clock in place.
class SystemClock
{
public:
    SystemClock() = default;
    virtual ~SystemClock();

    // Sets the system clock to a UTC time; false when the system refuses.
    virtual bool setUtcTime(const QDateTime &utc);

    // Makes the system time zone a fixed offset of whole hours from UTC,
    // without daylight saving; false when the system refuses or knows no
    // such zone.
    virtual bool setFixedOffsetZone(int offsetHours);

    // Milliseconds since the system started, the time it slept included.
    virtual quint64 uptimeMilliseconds();

    // The local date and time now.
    virtual QDateTime localTime();

    // The clock in use; setInstance(nullptr) restores the system's own. The
    // caller keeps the ownership.
    static SystemClock *instance();
    static void setInstance(SystemClock *clock);

private:
    Q_DISABLE_COPY(SystemClock)
};

#endif // SYSTEMCLOCK_H
