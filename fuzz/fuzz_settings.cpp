// The settings file: the program's own ini file, which users and installers edit.

#include "fuzzsupport.h"

#include "settings/inidocument.h"
#include "settings/settings.h"

#include <QFile>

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

// What a save does to the file's lines: each key given reads back as the
// value given, the rest of the file as it was.
void changeLines(const QByteArray &bytes)
{
    IniDocument document(bytes);
    const QList<QPair<QString, QString>> before = document.entries();
    const QList<QPair<QString, QString>> values = {
        {QStringLiteral("network/utm_host"), QStringLiteral("C:\\tessarin,\"x\";y")},
        {QStringLiteral("locale"), QStringLiteral(" ru_RU ")},
        {QStringLiteral("fuzz/new key"), QStringLiteral("@Дилер 17")},
        {QStringLiteral("General/k"), QStringLiteral("not the general section")},
    };
    for (const auto &value : values)
        document.setValue(value.first, value.second);
    const IniDocument reread(document.content());
    for (const auto &value : values) {
        if (IniDocument::valueText(reread.rawValue(value.first)) != value.second)
            std::abort();
    }
    // Keys in plain ASCII: the others may read otherwise once the line that
    // made the file no UTF-8 has changed.
    for (const auto &entry : before) {
        bool kept = true;
        for (const QChar ch : entry.first)
            kept = kept && ch.unicode() < 0x80;
        for (const auto &value : values)
            kept = kept && value.first != entry.first;
        if (kept && reread.rawValue(entry.first).isNull())
            std::abort();
    }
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
    // A work or log folder named by the file would be made wherever it says,
    // anywhere on this machine: such files are left out. Read as the views
    // read it.
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const IniDocument document(bytes);
    if (!document.rawValue(QStringLiteral("workDir")).isNull()
        || !document.rawValue(QStringLiteral("logsDir")).isNull())
        return -1;

    Settings::restoreDefaults();
    {
        const Settings settings;
        readEveryValue(settings);
    }
    changeLines(bytes);
    // A save changes the assigned key's line alone.
    {
        Settings settings;
        Settings::setStompPassword(QStringLiteral("p,ss;word"));
        if (!settings.save())
            std::abort();
    }
    return 0;
}
