#ifndef PROXYCONFIG_H
#define PROXYCONFIG_H

#include "proxylib/proxylimits.h"

#include <QString>

// The process-wide values of the UTM proxy. The core replaces them from the
// settings before the proxy's thread starts; the defaults stand until then.
struct ProxyConfig
{
    QString listenPort = QStringLiteral("8088");
    // Where every request goes, whatever it names itself.
    QString utmHost = QStringLiteral("127.0.0.1");
    QString utmPort = QStringLiteral("8080");
    // A client connection lives this long from its creation.
    int connectionLifeMs = 30000;
    // The response cache's values (nothing reads them).
    bool cachingEnabled = true;
    uint cacheTtlS = 43200;
    QString cacheFolder = QStringLiteral("/var/tessarin_egais/proxycache");
    // A cheque under way at the stop is waited for this long from the
    // moment it went to the UTM, as the core waits for its own cheque (the
    // UTM connection time-out of the settings), even past
    // ProxyLimits::stopWaitMs: the UTM may sign it.
    int chequeStopWaitMs = 10000;
    // Not read from the settings.
    ProxyLimits limits;

    // A copy of the values in force.
    static ProxyConfig current();
    static void set(const ProxyConfig &config);
};

#endif // PROXYCONFIG_H
