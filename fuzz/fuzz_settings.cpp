// The settings file: the program's own ini file, which users and installers edit.

#include "fuzzsupport.h"

#include "settings/inidocument.h"
#include "settings/inivalues.h"
#include "settings/settings.h"

#include <QFile>

#include <cstdlib>

namespace {

// Calls the getters one after another and drops the results: what is tried is turning whatever
// text the file holds into each value's type. The static ones cannot depend on the object passed
// in, so they read state shared by the whole process.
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

// Lines given values: the document either reads as given, the rest as
// before, or says it cannot.
void changeLines(const QByteArray &bytes)
{
    IniDocument document(bytes);
    IniValues before;
    QString error;
    // The caller has already read these same bytes successfully, so a failure here would mean that
    // two reads of one input disagree.
    if (!IniValues::read(bytes, &before, &error))
        std::abort();
    // Each pair holds something ini syntax treats specially: a backslash, comma, quotes and
    // semicolon; spaces at both ends; a key with a space, a leading @ and Cyrillic letters; a
    // group really named General, the name QSettings keeps for keys without a group.
    const QList<QPair<QString, QString>> values = {
        {QStringLiteral("network/utm_host"), QStringLiteral("C:\\tessarin,\"x\";y")},
        {QStringLiteral("locale"), QStringLiteral(" ru_RU ")},
        {QStringLiteral("fuzz/new key"), QStringLiteral("@Дилер 17")},
        {QStringLiteral("General/k"), QStringLiteral("not the general section")},
    };
    for (const auto &value : values)
        document.setValue(value.first, value.second);
    // Both answers are allowed, so the result is dropped.
    document.readsAsAssigned(before, &error);
}

} // namespace

// Writes the input to the settings path, then tries the getters, edits of single lines, and a save
// with a new password. The save is judged against the input bytes, so no step before it may change
// the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = Settings::iniFilePath();
    {
        // The inner block closes the file, which flushes it, before anything reads the path again.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    // A work or log folder named by the file would be made wherever it says,
    // anywhere on this machine: such files are left out. Read as the views
    // read it.
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    IniValues before;
    QString error;
    // Reading must succeed on any bytes, even when they make no sensible ini file. The values read
    // are also what the saved file is compared with at the end.
    if (!IniValues::read(bytes, &before, &error))
        std::abort();
    // libFuzzer keeps an input answered with -1 out of its corpus. This return has to stay ahead
    // of the first Settings object.
    if (before.contains(QStringLiteral("workDir")) || before.contains(QStringLiteral("logsDir")))
        return -1;

    // Static settings outlive a run: without the reset, values of the previous input could leak
    // into this one, and a failure could not be repeated from its input alone.
    Settings::restoreDefaults();
    {
        const Settings settings;
        readEveryValue(settings);
    }
    changeLines(bytes);
    // A save either leaves the file as it was, or gives it every saved key
    // and the assigned value and leaves every other key reading as before.
    {
        Settings settings;
        Settings::setStompPassword(QStringLiteral("p,ss;word"));
        const bool saved = settings.save();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            std::abort();
        const QByteArray after = file.readAll();
        if (!saved) {
            // Compared byte for byte: a save that reports failure may not even reformat the file.
            if (after != bytes)
                std::abort();
        } else {
            IniValues values;
            if (!IniValues::read(after, &values, &error))
                std::abort();
            // Every item must be in the file, including those the input never had.
            for (const SettingItem &item : Settings::collectItems()) {
                if (!values.contains(item.fullKey()))
                    std::abort();
            }
            if (!IniValues::isSame(values.value(QStringLiteral("transport/stomp_password")),
                                   QVariant(QStringLiteral("p,ss;word"))))
                std::abort();
            // Only keys the input had are compared, so those added by the save do not count here,
            // and the password is left out because it was meant to change. An unknown key foo=1,
            // for example, must still read as 1 afterwards.
            for (const QString &key : before.keys()) {
                if (key != QLatin1String("transport/stomp_password")
                    && !IniValues::isSame(before.value(key), values.value(key)))
                    std::abort();
            }
        }
    }
    return 0;
}
