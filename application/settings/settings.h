#ifndef SETTINGS_H
#define SETTINGS_H

#include "records/utminfo.h"
#include "settings/inidocument.h"
#include "settings/initconfig.h"
#include "settings/settingitem.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// The program's settings: one set of process-wide values, each with a
// default, kept in "tessarin_egais.ini" in the program folder.
//
// A Settings object is a light view. Building one re-reads the file into the
// process-wide values; the values themselves belong to no view. A reader
// builds a view on the stack and reads what it needs; a writer assigns values
// and calls save() on a view:
//
//     Settings settings;
//     const QString host = Settings::utmHost();
//
//     Settings settings;
//     Settings::setUtmHost(host);
//     if (!settings.save())
//         ...;
//
// Every value is reached through a static getter and setter of this class,
// behind one lock shared by all values, so any thread may build views, read
// and assign. Getters return copies. Names: the key in lowerCamel
// ("network/utm_host" -> utmHost() / setUtmHost()); the keys of the groups
// "bcs", "cr", "proxy" and "frontend" carry their group in front
// ("cr/port" -> crPort(), "proxy/enabled" -> proxyEnabled(),
// "frontend/dbg_path" -> frontendDbgPath()). The three keys that save() does
// not write ("transport/state_timeout", "frontend/heartbeat_timeout",
// "frontend/dbg_path") have getters only.
//
// A value assigned through a setter and not yet saved is not overwritten by
// the reload of another view (in any thread); a successful save() writes it
// and from then on the file rules again.
//
// The file is a person's as well. Its format is QSettings': every value reads
// as QSettings reads it (a note after ";" is a note, quotes and backslash
// escapes are taken off; see IniValues). A save adds the saved keys the file
// lacks and changes the lines of the keys assigned since the last save;
// every other line stays as it was written.
class Settings : public InitConfig
{
public:
    // The values and unsaved marks of the settings at one moment. A writer
    // takes one before it assigns; when its save is refused it puts back
    // the keys it assigned, which then follow the file again as before.
    struct Snapshot
    {
        QVector<QVariant> values;
        QVector<bool> unsaved;
    };

    // Reads the ini file into the process-wide values.
    Settings();
    ~Settings() override;

    // Writes every saved key that the file lacks, and the keys assigned
    // since the last save, from their current values, each on its own line
    // (a line that already reads as the value is left as it is); nothing
    // else of the file changes. The file is replaced whole or not at all:
    // false when it could not be read or written whole, and the file is
    // then as it was and the unsaved values stay as assigned. The reason
    // (what to mend: a line, the folder, the size bound) goes to `reason`
    // every time, and to the log once while it stays the same.
    bool save(QString *reason = nullptr);

    static Snapshot snapshot();
    // Puts back the values and unsaved marks that the snapshot holds for
    // these keys ("network/utm_host"); other keys are left alone.
    static void restore(const Snapshot &snapshot, const QStringList &keys);

    // Whether the FSRAR ID that the UTM last reported equals
    // "requisites/fsrar_id" (exact, case-sensitive).
    static bool isFsrarIdMatchingUtm();

    // Assigns the items whose group and key name a setting, converted to the
    // setting's type; other items, and settings assigned and not yet saved,
    // are left alone.
    static void applyItems(const QList<SettingItem> &items);
    // The items of every key that save() may write, with the current values,
    // in their fixed order.
    static QList<SettingItem> collectItems();

    // "<program folder>/tessarin_egais.ini".
    static QString iniFilePath();
    // A larger settings file is not read (the program does not start).
    static const qint64 MaxIniFileBytes = IniDocument::MaxFileBytes;
    static bool isIniFileTooLarge();

    // Puts every process-wide value back to its default and forgets values
    // that were assigned and not saved. For tests, which share the values of
    // one process between cases.
    static void restoreDefaults();

    // network
    static QString utmHost();
    static void setUtmHost(const QString &value);
    static QString utmPort();
    static void setUtmPort(const QString &value);
    static bool cleanDocs();
    static void setCleanDocs(bool value);
    // Days after which documents are removed from the UTM.
    static quint16 cleanAge();
    static void setCleanAge(quint16 value);
    // Milliseconds.
    static quint32 connectionTimeout();
    static void setConnectionTimeout(quint32 value);
    // Milliseconds.
    static quint32 utmPollingInterval();
    static void setUtmPollingInterval(quint32 value);
    // Hours; 0 switches the periodic stock query off.
    static quint32 utmUpdateStoreInterval();
    static void setUtmUpdateStoreInterval(quint32 value);

    // requisites
    static QString inn();
    static void setInn(const QString &value);
    static QString kpp();
    static void setKpp(const QString &value);
    static QString fsrarId();
    static void setFsrarId(const QString &value);

    // bcs
    static QString bcsDevice();
    static void setBcsDevice(const QString &value);

    // cr
    static QString crPort();
    static void setCrPort(const QString &value);
    static QString crBaudrate();
    static void setCrBaudrate(const QString &value);
    static QString crDatabits();
    static void setCrDatabits(const QString &value);
    static QString crParity();
    static void setCrParity(const QString &value);
    static QString crStopbits();
    static void setCrStopbits(const QString &value);
    static QString crFlowcontrol();
    static void setCrFlowcontrol(const QString &value);
    static quint8 crAutosearch();
    static void setCrAutosearch(quint8 value);
    static QString crCashtype();
    static void setCrCashtype(const QString &value);
    static bool crEnableSellsByEan();
    static void setCrEnableSellsByEan(bool value);
    static bool crEnableEansSync();
    static void setCrEnableEansSync(bool value);
    static quint8 crM115BrokenPipeBehavior();
    static void setCrM115BrokenPipeBehavior(quint8 value);
    static quint32 crM115PipeCheckInterval();
    static void setCrM115PipeCheckInterval(quint32 value);
    static bool crPortLogging();
    static void setCrPortLogging(bool value);

    // registration
    static quint64 terminalId();
    static void setTerminalId(quint64 value);
    static quint64 dealerId();
    static void setDealerId(quint64 value);

    // proxy
    static bool proxyEnabled();
    static void setProxyEnabled(bool value);
    static QString proxyListenPort();
    static void setProxyListenPort(const QString &value);
    static quint32 proxyIncomingConnectionTimeout();
    static void setProxyIncomingConnectionTimeout(quint32 value);
    static bool proxyCachingEnabled();
    static void setProxyCachingEnabled(bool value);
    static quint32 proxyCacheTtl();
    static void setProxyCacheTtl(quint32 value);

    // transport
    // Seconds; 0 switches the check off.
    static quint32 stompInterqueryInterval();
    static void setStompInterqueryInterval(quint32 value);
    // Seconds; 0 switches the check off.
    static quint32 httpInterqueryInterval();
    static void setHttpInterqueryInterval(quint32 value);
    static QString newsFromDealer();
    static void setNewsFromDealer(const QString &value);
    // The maker's message server; no connection is made while the host is
    // empty.
    static QString stompHost();
    static void setStompHost(const QString &value);
    static quint32 stompPort();
    static void setStompPort(quint32 value);
    static QString stompUsername();
    static void setStompUsername(const QString &value);
    static QString stompPassword();
    static void setStompPassword(const QString &value);
    // TLS files for the maker's server, relative to the program folder unless
    // absolute; empty for none. The CA is trusted besides the system's ones;
    // certificate and key identify the workstation.
    static QString serverCaFile();
    static void setServerCaFile(const QString &value);
    static QString clientCertFile();
    static void setClientCertFile(const QString &value);
    static QString clientKeyFile();
    static void setClientKeyFile(const QString &value);
    // The maker's API server; empty until set, and no call is made then.
    static QString apiHost();
    static void setApiHost(const QString &value);
    // 1 to 65535.
    static quint16 apiPort();
    static void setApiPort(quint16 value);
    // Milliseconds; read from the file, never written.
    static qint32 stateTimeout();

    // debug
    static bool saveUtmFiles();
    static void setSaveUtmFiles(bool value);
    static bool usePacketsWhenSendStore();
    static void setUsePacketsWhenSendStore(bool value);
    static quint32 storePacketSize();
    static void setStorePacketSize(quint32 value);
    static quint32 storePacketsDelay();
    static void setStorePacketsDelay(quint32 value);

    // updates
    // The maker's update server, reached over HTTPS; empty until set, and
    // no update check is made then.
    static QString updatesHost();
    static void setUpdatesHost(const QString &value);
    // 1 to 65535.
    static quint16 updatesPort();
    static void setUpdatesPort(quint16 value);

    // frontend: read from the file, never written.
    static qint32 frontendHeartbeatTimeout();
    static QString frontendDbgPath();

    // Values without a key: never in the file, defaults at every start.
    static QString orgName();
    static void setOrgName(const QString &value);
    static QString orgAddress();
    static void setOrgAddress(const QString &value);
    // Id of the organisation's row in the clients table; -1 for none.
    static qint16 clientId();
    static void setClientId(qint16 value);
    // A downloaded installer to start when the program ends for an update.
    static QString installerPath();
    static void setInstallerPath(const QString &value);
    // The heart-beat header of the STOMP connect frame, in milliseconds.
    static qint32 stompHeartBeatOutgoing();
    static void setStompHeartBeatOutgoing(qint32 value);
    static qint32 stompHeartBeatIncoming();
    static void setStompHeartBeatIncoming(qint32 value);
    // What the UTM last said about itself.
    static UtmInfo lastUtmInfo();
    static void setLastUtmInfo(const UtmInfo &value);

private:
    void load();
};

#endif // SETTINGS_H
