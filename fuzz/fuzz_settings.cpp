// The settings file: the program's own ini file, which users and installers edit.

#include "fuzzsupport.h"

#include "settings/settings.h"

#include <QFile>
#include <QSettings>

#include <cstdlib>

namespace {

void readEveryValue(const Settings &settings)
{
    settings.workDir();
    settings.logsDir();
    settings.runDir();
    settings.keepLogsDays();
    settings.ignoreLogs();
    settings.versionsDir();
    settings.translationsDir();
    settings.configDir();
    settings.locale();
    Settings::isFsrarIdMatchingUtm();
    Settings::utmHost();
    Settings::utmPort();
    Settings::cleanDocs();
    Settings::cleanAge();
    Settings::connectionTimeout();
    Settings::utmPollingInterval();
    Settings::utmUpdateStoreInterval();
    Settings::inn();
    Settings::kpp();
    Settings::fsrarId();
    Settings::bcsDevice();
    Settings::crPort();
    Settings::crBaudrate();
    Settings::crDatabits();
    Settings::crParity();
    Settings::crStopbits();
    Settings::crFlowcontrol();
    Settings::crAutosearch();
    Settings::crCashtype();
    Settings::crEnableSellsByEan();
    Settings::crEnableEansSync();
    Settings::crM115BrokenPipeBehavior();
    Settings::crM115PipeCheckInterval();
    Settings::crPortLogging();
    Settings::terminalId();
    Settings::dealerId();
    Settings::proxyEnabled();
    Settings::proxyListenPort();
    Settings::proxyIncomingConnectionTimeout();
    Settings::proxyCachingEnabled();
    Settings::proxyCacheTtl();
    Settings::stompInterqueryInterval();
    Settings::httpInterqueryInterval();
    Settings::newsFromDealer();
    Settings::stateTimeout();
    Settings::saveUtmFiles();
    Settings::usePacketsWhenSendStore();
    Settings::storePacketSize();
    Settings::storePacketsDelay();
    Settings::frontendHeartbeatTimeout();
    Settings::frontendDbgPath();
    Settings::orgName();
    Settings::orgAddress();
    Settings::clientId();
    Settings::installerPath();
    Settings::stompHeartBeatOutgoing();
    Settings::stompHeartBeatIncoming();
    Settings::lastUtmInfo();
    Settings::collectItems();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = Settings::iniFilePath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    {
        // A work or log folder named by the file would be made wherever it
        // says, anywhere on this machine: such files are left out.
        QSettings probe(path, QSettings::IniFormat);
        if (probe.contains(QStringLiteral("workDir")) || probe.contains(QStringLiteral("logsDir")))
            return -1;
    }

    Settings::restoreDefaults();
    const Settings settings;
    readEveryValue(settings);
    return 0;
}
