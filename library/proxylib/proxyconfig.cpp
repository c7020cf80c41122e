#include "proxylib/proxyconfig.h"

#include <QMutex>

namespace {

// Written from the main thread, read from the proxy's.
QMutex configLock;
ProxyConfig &config()
{
    static ProxyConfig value;
    return value;
}

} // namespace

ProxyConfig ProxyConfig::current()
{
    QMutexLocker lock(&configLock);
    return config();
}

void ProxyConfig::set(const ProxyConfig &value)
{
    QMutexLocker lock(&configLock);
    config() = value;
}
