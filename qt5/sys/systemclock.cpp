/*
 * Reads the local time and hands out the clock in use, which is a built-in one unless
 * setInstance() has placed another that is still alive.
 */
#include "sys/systemclock.h"

#include <atomic>

namespace {

std::atomic<SystemClock *> currentClock{nullptr};

} // namespace

SystemClock::~SystemClock()
{
    SystemClock *self = this;
    // A clock that was already replaced leaves the pointer alone.
    currentClock.compare_exchange_strong(self, nullptr);
}

QDateTime SystemClock::localTime()
{
    return QDateTime::currentDateTime();
}

SystemClock *SystemClock::instance()
{
    static SystemClock systemClock;
    SystemClock *clock = currentClock.load();
    return clock ? clock : &systemClock;
}

void SystemClock::setInstance(SystemClock *clock)
{
    currentClock.store(clock);
}
