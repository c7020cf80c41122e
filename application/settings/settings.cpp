/*
 * Keeps one process-wide set of settings in memory and moves it to and from the program's ini
 * file. A table row per key tells how file text becomes a value, which type is written back and
 * what the default is; the Key enum indexes the table, the values and the unsaved marks alike.
 * Building a Settings reads the file into the store, getters and setters touch the store alone,
 * and save() puts assigned or absent keys into the file. Reading passes over a key that was
 * assigned and not yet saved, so the file cannot undo it.
 */
#include "settings/settings.h"

#include "common/commonfunctions.h"
#include "settings/inidocument.h"
#include "settings/inivalues.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QSet>
#include <QVector>
#include <QWriteLocker>

#include <bitset>

namespace {

// The settings in the order in which save() writes them; the keys that are
// only read come last.
enum Key {
    // The number of a key is also the index of its row in keyRows() and of its value in
    // Store::values. A new key needs its row at the same position, or the getters after it return
    // the value of a neighbour.
    UtmHost,
    UtmPort,
    CleanDocs,
    CleanAge,
    ConnectionTimeout,
    UtmPollingInterval,
    UtmUpdateStoreInterval,
    Inn,
    Kpp,
    FsrarId,
    BcsDevice,
    CrPort,
    CrBaudrate,
    CrDatabits,
    CrParity,
    CrStopbits,
    CrFlowcontrol,
    CrAutosearch,
    CrCashtype,
    CrEnableSellsByEan,
    CrEnableEansSync,
    CrM115BrokenPipeBehavior,
    CrM115PipeCheckInterval,
    CrPortLogging,
    TerminalId,
    DealerId,
    ProxyEnabled,
    ProxyListenPort,
    ProxyIncomingConnectionTimeout,
    ProxyCachingEnabled,
    ProxyCacheTtl,
    StompInterqueryInterval,
    HttpInterqueryInterval,
    NewsFromDealer,
    StompHost,
    StompPort,
    StompUsername,
    StompPassword,
    ServerCaFile,
    ClientCertFile,
    ClientKeyFile,
    ApiHost,
    ApiPort,
    SaveUtmFiles,
    UsePacketsWhenSendStore,
    StorePacketSize,
    StorePacketsDelay,
    UpdatesHost,
    UpdatesPort,
    StateTimeout,
    FrontendHeartbeatTimeout,
    FrontendDbgPath,
    // Has to stay last: it sizes the set of unsaved marks and bounds the loops over the keys.
    KeyCount
};

// How the text that QSettings hands over becomes the value. The odd ones are
// kept as the file has always been read: "cr/autosearch" = true reads as 0,
// "network/clean_age" keeps its low 16 bits.
// "Port" takes 1 to 65535 and gives the key's default for anything else.
enum class Conversion {
    Text,
    // Follows Qt's rule for text: empty text, "0" and "false" in any case read as false, other
    // text, even "no", as true.
    Flag,
    // Keeps the low byte: 300 reads as 44 (300 - 256).
    IntLow8,
    // Parsed as unsigned, so "-1" fails and reads as 0, where IntLow8 gives 255.
    UIntLow8,
    // Keeps the low 16 bits: 70000 reads as 4464 (70000 - 65536).
    IntLow16,
    // Text that is no number reads as 0, not as the key's default.
    UInt,
    // Parsed as signed, then taken as unsigned: "-1" becomes 4294967295, where UInt gives 0.
    IntAsUInt,
    Int,
    ULongLong,
    Port,
    // A whole number within the row's range (or 0 where 0 switches the
    // thing off); anything else warns and gives the key's default. For the
    // intervals and time-outs that drive a timer or a wait.
    Ranged
};

// The type in which save() writes the value; NotSaved keys are never written.
enum class Written { Text, Bool, Int, UInt, ULongLong, NotSaved };

struct KeyRow
{
    const char *group;
    const char *key;
    Conversion conversion;
    Written written;
    // Serves until the file or a setter gives a value, and replaces text that Port or Ranged
    // refuses. Its type matters too: ranged() converts its result to it, so it should be the type
    // the getter asks for.
    QVariant defaultValue;
    // Conversion::Ranged only.
    qint64 low = 0;
    // Both ends belong to the range. Rows with another conversion leave these fields out and get
    // the initial values given here.
    qint64 high = 0;
    bool zeroSwitchesOff = false;
};

// fromValue keeps the exact integer type in the QVariant; a plain QVariant(value) would promote a
// quint8 or quint16 to int. The helpers below do the same for their own types.
QVariant u8(quint8 value)
{
    return QVariant::fromValue<quint8>(value);
}

QVariant u16(quint16 value)
{
    return QVariant::fromValue<quint16>(value);
}

QVariant u32(quint32 value)
{
    return QVariant::fromValue<quint32>(value);
}

QVariant i32(qint32 value)
{
    return QVariant::fromValue<qint32>(value);
}

QVariant u64(quint64 value)
{
    return QVariant::fromValue<quint64>(value);
}

QVariant text(const char *value)
{
    return QVariant(QString::fromLatin1(value));
}

const qint64 HourMs = 3600000;
// 86400000, which still fits a qint32. That matters for "transport/state_timeout", whose default
// is a qint32 and whose upper limit is this constant.
const qint64 DayMs = 24 * HourMs;

// The one description of all keys, in the order of the Key enum. To change a default, a range or
// the written type, change the row; reading, saving and restoring defaults all work from it.
const QVector<KeyRow> &keyRows()
{
    using C = Conversion;
    using W = Written;
    // Built on first use, which C++ makes thread-safe, and constant from then on, so it is read
    // without a lock.
    static const QVector<KeyRow> rows = {
        {"network", "utm_host", C::Text, W::Text, text("localhost")},
        {"network", "utm_port", C::Text, W::Text, text("8080")},
        {"network", "clean_docs", C::Flag, W::Bool, QVariant(true)},
        {"network", "clean_age", C::IntLow16, W::Int, u16(30)},
        {"network", "connection_timeout", C::Ranged, W::UInt, u32(10000), 100, 600000},
        {"network", "utm_polling_interval", C::Ranged, W::UInt, u32(120000), 100, DayMs},
        {"network", "utm_update_store_interval", C::Ranged, W::UInt, u32(24), 0, 8760},
        {"requisites", "inn", C::Text, W::Text, text("")},
        {"requisites", "kpp", C::Text, W::Text, text("")},
        {"requisites", "fsrar_id", C::Text, W::Text, text("")},
        {"bcs", "device", C::Text, W::Text, text("/dev/bcscanner")},
        {"cr", "port", C::Text, W::Text, text("/dev/ttyS0")},
        {"cr", "baudrate", C::Text, W::Text, text("57600")},
        {"cr", "databits", C::Text, W::Text, text("8")},
        {"cr", "parity", C::Text, W::Text, text("none")},
        {"cr", "stopbits", C::Text, W::Text, text("1")},
        {"cr", "flowcontrol", C::Text, W::Text, text("off")},
        {"cr", "autosearch", C::IntLow8, W::Int, u8(1)},
        {"cr", "cashtype", C::Text, W::Text, text("UNKNOWN")},
        {"cr", "enable_sells_by_ean", C::Flag, W::Bool, QVariant(false)},
        {"cr", "enable_eans_sync", C::Flag, W::Bool, QVariant(false)},
        {"cr", "m115_broken_pipe_behavior", C::UIntLow8, W::Int, u8(2)},
        {"cr", "m115_pipe_check_interval", C::Ranged, W::UInt, u32(20000), 1000, HourMs, true},
        {"cr", "port_logging", C::Flag, W::Bool, QVariant(false)},
        {"registration", "terminal_id", C::ULongLong, W::ULongLong, u64(0)},
        {"registration", "dealer_id", C::ULongLong, W::ULongLong, u64(0)},
        {"proxy", "enabled", C::Flag, W::Bool, QVariant(false)},
        {"proxy", "listen_port", C::Text, W::Text, text("8088")},
        {"proxy", "incoming_connection_timeout", C::Ranged, W::UInt, u32(30000), 100, HourMs},
        {"proxy", "caching_enabled", C::Flag, W::Bool, QVariant(true)},
        {"proxy", "cache_ttl", C::UInt, W::UInt, u32(43200)},
        {"transport", "stomp_interquery_interval", C::Ranged, W::UInt, u32(10), 0, 3600},
        {"transport", "http_interquery_interval", C::Ranged, W::UInt, u32(10), 0, 3600},
        {"transport", "news_from_dealer", C::Text, W::Text, text("2888")},
        {"transport", "stomp_host", C::Text, W::Text, text("")},
        {"transport", "stomp_port", C::IntAsUInt, W::UInt, u32(443)},
        {"transport", "stomp_username", C::Text, W::Text, text("tessarin")},
        {"transport", "stomp_password", C::Text, W::Text, text("vombrelix")},
        {"transport", "server_ca_file", C::Text, W::Text, text("")},
        {"transport", "client_cert_file", C::Text, W::Text, text("")},
        {"transport", "client_key_file", C::Text, W::Text, text("")},
        {"transport", "api_host", C::Text, W::Text, text("")},
        {"transport", "api_port", C::Port, W::Int, u16(443)},
        {"debug", "save_utm_files", C::Flag, W::Bool, QVariant(false)},
        {"debug", "use_packets_when_send_store", C::Flag, W::Bool, QVariant(false)},
        {"debug", "store_packet_size", C::IntAsUInt, W::UInt, u32(1000)},
        {"debug", "store_packets_delay", C::Ranged, W::UInt, u32(5000), 0, 600000},
        {"updates", "host", C::Text, W::Text, text("")},
        {"updates", "port", C::Port, W::Int, u16(443)},
        {"transport", "state_timeout", C::Ranged, W::NotSaved, i32(600000), 1000, DayMs},
        {"frontend", "heartbeat_timeout", C::Ranged, W::NotSaved, i32(60000), 1000, HourMs},
        {"frontend", "dbg_path", C::Text, W::NotSaved, text("")},
    };
    // Compares the counts only and is compiled out of release builds; two rows in the wrong order
    // would pass it.
    Q_ASSERT(rows.size() == KeyCount);
    return rows;
}

// The value, or the default with the warning to log in `complaint`.
QVariant ranged(const KeyRow &row, const QVariant &stored, QString *complaint)
{
    bool ok = false;
    // The whole trimmed text has to be a number: " 20 " reads as 20, while "20s" or empty text
    // leaves ok false and ends at the default.
    const qint64 value = stored.toString().trimmed().toLongLong(&ok);
    // Zero needs its own test because it lies below the range. For "cr/m115_pipe_check_interval"
    // (1000 to 3600000, or 0), 0 and 1000 pass, while 500 gives the default 20000 and a warning.
    if (ok && ((value >= row.low && value <= row.high) || (value == 0 && row.zeroSwitchesOff))) {
        QVariant result(value);
        // The number was parsed as qint64; the Ranged defaults are quint32 or qint32, and the
        // ranges in the table fit both, so nothing is cut off.
        result.convert(row.defaultValue.userType());
        return result;
    }
    *complaint = QStringLiteral("Настройка %1/%2 = \"%3\" вне допустимых значений (%4%5 - %6), "
                                "взято значение по умолчанию %7")
                     .arg(QLatin1String(row.group), QLatin1String(row.key), stored.toString(),
                          row.zeroSwitchesOff ? QStringLiteral("0 или ") : QString())
                     .arg(row.low)
                     .arg(row.high)
                     .arg(row.defaultValue.toString());
    return row.defaultValue;
}

QVariant convertText(const QVariant &stored)
{
    // What QSettings hands over for an unquoted "a,b": the text it stands
    // for.
    if (stored.userType() == QMetaType::QStringList)
        return stored.toStringList().join(QLatin1Char(','));
    return stored.toString();
}

// The value as QSettings hands it over (a note after it already gone),
// converted for the row.
QVariant convert(const KeyRow &row, const QVariant &stored, QString *complaint)
{
    const QVariant &defaultValue = row.defaultValue;
    // Has no default branch, so a compiler can warn when a new Conversion is added without a case
    // here. Only Ranged fills in the complaint; the other conversions settle bad text silently.
    switch (row.conversion) {
    case Conversion::Ranged:
        return ranged(row, stored, complaint);
    case Conversion::Text:
        return convertText(stored);
    case Conversion::Flag:
        return stored.toBool();
    case Conversion::IntLow8:
        return u8(quint8(stored.toInt() & 0xff));
    case Conversion::UIntLow8:
        return u8(quint8(stored.toUInt() & 0xff));
    case Conversion::IntLow16:
        return u16(quint16(stored.toInt() & 0xffff));
    case Conversion::UInt:
        return u32(stored.toUInt());
    case Conversion::IntAsUInt:
        return u32(quint32(stored.toInt()));
    case Conversion::Int:
        return i32(stored.toInt());
    case Conversion::ULongLong:
        return u64(stored.toULongLong());
    case Conversion::Port: {
        bool ok = false;
        const uint port = stored.toUInt(&ok);
        // "0", "70000" and "abc" all end at the row's default, 443 for both keys that use this
        // conversion.
        return ok && port >= 1 && port <= 65535 ? u16(quint16(port)) : defaultValue;
    }
    }
    return QVariant();
}

// Turns a value into the type its row is saved in, so a quint8 goes out as an int. A NotSaved row
// would give an invalid QVariant; both callers skip such rows first.
QVariant written(Written type, const QVariant &value)
{
    switch (type) {
    case Written::Text:
        return value.toString();
    case Written::Bool:
        return value.toBool();
    case Written::Int:
        return value.toInt();
    case Written::UInt:
        return value.toUInt();
    case Written::ULongLong:
        return value.toULongLong();
    case Written::NotSaved:
        break;
    }
    return QVariant();
}

// The row of "group/key"; -1 for a key of no row.
int findKey(const QString &fullKey)
{
    // Built once from the table and then only read, so lookups from several threads need no lock.
    // Names are compared exactly, upper and lower case included.
    static const QHash<QString, int> rows = [] {
        QHash<QString, int> result;
        for (int i = 0; i < keyRows().size(); ++i)
            result.insert(QStringLiteral("%1/%2").arg(QLatin1String(keyRows().at(i).group),
                                                      QLatin1String(keyRows().at(i).key)),
                          i);
        return result;
    }();
    return rows.value(fullKey, -1);
}

int findKey(const QString &group, const QString &key)
{
    return findKey(group + QLatin1Char('/') + key);
}

QVector<QVariant> defaultValues()
{
    QVector<QVariant> values;
    values.reserve(KeyCount);
    for (const KeyRow &row : keyRows())
        values.append(row.defaultValue);
    return values;
}

// The process-wide values. One lock guards them all; the file lock makes
// reading the file into the values, and writing the values into the file,
// one step each, so a view built during a save never applies the content the
// save is replacing.
struct Store
{
    QReadWriteLock lock;
    // Where both locks are needed, this one is taken first and the value lock second; the opposite
    // order could deadlock with load() or save(). Neither lock is recursive, so code that holds
    // the value lock must read the members directly and not through a getter.
    QMutex fileLock;

    // Indexed by Key and filled with the defaults, so getters work before the file has been read.
    QVector<QVariant> values = defaultValues();
    // Keys assigned through a setter since the last successful save.
    std::bitset<KeyCount> unsaved;
    // The warnings on bad values already logged.
    QSet<QString> complaints;
    // The warning of the last save, when it failed.
    QString lastSaveFailure;
    // The warning of the last reading of the file, when it failed.
    QString lastLoadFailure;

    QString orgName;
    QString orgAddress;
    // The initial values from here on are repeated in restoreDefaults(); change them in both
    // places.
    qint16 clientId = -1;
    QString installerPath;
    qint32 stompHeartBeatOutgoing = 120000;
    qint32 stompHeartBeatIncoming = 120000;
    UtmInfo lastUtmInfo;
};

// Created on first use, so a setting can be read even while other static objects are still being
// built.
Store &store()
{
    static Store instance;
    return instance;
}

// T should be the type the key's row holds. The value is copied out under the read lock, so the
// caller keeps it whatever other threads assign later.
template<typename T>
T keyValue(Key key)
{
    Store &s = store();
    QReadLocker locker(&s.lock);
    return s.values.at(key).value<T>();
}

// Changes the value in memory only; the file follows at the next save(). No range is checked here,
// since conversions apply to file text, so callers must keep to the row's range themselves.
void setKeyValue(Key key, const QVariant &value)
{
    Store &s = store();
    QWriteLocker locker(&s.lock);
    s.values[key] = value;
    // Set under the same lock as the value, so that a reading of the file cannot slip in between
    // and overwrite it. The mark is set even when the new value equals the old one.
    s.unsaved.set(key);
}

// Reads a Store member that belongs to no key, chosen by a pointer to member, with the same
// locking as keyValue().
template<typename T>
T plainValue(T Store::*member)
{
    Store &s = store();
    QReadLocker locker(&s.lock);
    return s.*member;
}

// T is deduced from both the member and the value, so their types must match exactly or the call
// does not compile. No unsaved mark is set, because these members are not written to the file.
template<typename T>
void setPlainValue(T Store::*member, const T &value)
{
    Store &s = store();
    QWriteLocker locker(&s.lock);
    s.*member = value;
}

QList<SettingItem> itemsToWrite(const QVector<QVariant> &values)
{
    QList<SettingItem> items;
    const QVector<KeyRow> &rows = keyRows();
    for (int i = 0; i < rows.size(); ++i) {
        const KeyRow &row = rows.at(i);
        if (row.written == Written::NotSaved)
            continue;
        items.append(SettingItem(QLatin1String(row.group), QLatin1String(row.key),
                                 written(row.written, values.at(i))));
    }
    return items;
}

// Has to build the same "group/key" form as the hash in findKey(), since writeSaved() looks up in
// the file the names that load() recognises.
QString fullKey(const KeyRow &row)
{
    return QStringLiteral("%1/%2").arg(QLatin1String(row.group), QLatin1String(row.key));
}

// Gives the file every saved key it lacks, with its value, and the values
// assigned since the last save, each on its key's line; a line that already
// reads as the value stays as it was written, and so does every other line.
void writeSaved(IniDocument &file, const IniValues &current, const QVector<QVariant> &values,
                const std::bitset<KeyCount> &assigned)
{
    const QVector<KeyRow> &rows = keyRows();
    // The index i is the same key in the table, in the values and in the marks.
    for (int i = 0; i < rows.size(); ++i) {
        const KeyRow &row = rows.at(i);
        if (row.written == Written::NotSaved)
            continue;
        const QString key = fullKey(row);
        // A key that the file lacks is written even if nobody assigned it, so after a successful
        // save the file lists the savable keys with their current values, defaults included.
        if (current.contains(key)) {
            QString complaint;
            // Compared as values, not as text: with "clean_docs = 1" in the file and true
            // assigned, "1" converts to true and the line keeps its "1". The complaint is dropped
            // here because reading the file already reports it.
            if (!assigned.test(i) || convert(row, current.value(key), &complaint) == values.at(i))
                continue;
        }
        // The detour through written() decides the text: a bool becomes "true" or "false", a
        // number its decimal digits.
        file.setValue(key, written(row.written, values.at(i)).toString());
    }
}

} // namespace

// Each construction reads the file again, so an edit made to it by hand reaches the getters once
// the next Settings is built. Before the first one, they return the defaults.
Settings::Settings()
    : InitConfig(iniFilePath())
{
    load();
}

Settings::~Settings() = default;

QString Settings::iniFilePath()
{
    return programDir() + QLatin1String("/tessarin_egais.ini");
}

bool Settings::isIniFileTooLarge()
{
    // QFileInfo gives size 0 for a file that does not exist, so a missing file does not count as
    // too large.
    return QFileInfo(iniFilePath()).size() > MaxIniFileBytes;
}

namespace {

// Every view reads the file, and one is built for every UTM request: a
// failure that stays the same is logged once, until a reading goes through.
void noteLoadFailure(const QString &failure)
{
    Store &s = store();
    {
        // The usual case, nothing failed before or now, ends here with a read lock, so frequent
        // views do not hold up other readers.
        QReadLocker locker(&s.lock);
        if (failure == s.lastLoadFailure)
            return;
    }
    bool told = false;
    {
        QWriteLocker locker(&s.lock);
        // Checked again under the write lock: another thread may have noted the same failure after
        // the read lock was released, and then it has logged it too.
        told = failure == s.lastLoadFailure;
        s.lastLoadFailure = failure;
    }
    if (!told && !failure.isEmpty())
        qWarning().noquote() << failure;
}

} // namespace

// Reads the file and hands its known keys to applyItems(). On a failure the values in memory stay
// as they are, and the caller learns of it only through the log.
void Settings::load()
{
    const QString path = QDir::toNativeSeparators(iniPath());
    const qint64 size = QFileInfo(iniPath()).size();
    if (size > MaxIniFileBytes) {
        noteLoadFailure(QStringLiteral("Файл настроек %1 слишком велик (%2 байт, читается не более "
                                       "%3), не прочитан")
                            .arg(path)
                            .arg(size)
                            .arg(MaxIniFileBytes));
        return;
    }
    // Held until the function returns, through applyItems(), so that a save cannot replace the
    // file between reading it and applying it.
    QMutexLocker fileLocker(&store().fileLock);
    // A missing file just leaves the defaults.
    IniValues file;
    QString error;
    if (!IniValues::readFile(iniPath(), &file, &error)) {
        noteLoadFailure(
            QStringLiteral("Не удалось прочитать файл настроек %1: %2").arg(path, error));
        return;
    }
    // An empty failure marks a good reading: if the same failure comes back later, it is logged
    // again.
    noteLoadFailure(QString());
    QList<SettingItem> items;
    for (const QString &key : file.keys()) {
        // Only the settings' keys ("group/key"): a file may hold many others.
        const int row = findKey(key);
        // A setting that is absent from the file produces no item, so it keeps the value it has in
        // memory and does not fall back to its default.
        if (row >= 0)
            items.append(SettingItem(QLatin1String(keyRows().at(row).group),
                                     QLatin1String(keyRows().at(row).key), file.value(key)));
    }
    applyItems(items);
}

// Copies values and marks, edits the file from the copy, then clears the marks of what was
// written. On failure it returns false, fills the reason if one was asked for, and leaves the
// marks, so the next save tries those keys again.
bool Settings::save(QString *reason)
{
    Store &s = store();
    QMutexLocker fileLocker(&s.fileLock);
    QVector<QVariant> values;
    std::bitset<KeyCount> assigned;
    {
        // The lock is held just for the copy: getters and setters in other threads do not wait
        // while the disk is written.
        QReadLocker locker(&s.lock);
        values = s.values;
        assigned = s.unsaved;
    }
    // The file's other lines are read to be kept: a file that cannot be read
    // is not written over.
    QString error;
    bool saved = false;
    if (isIniFileTooLarge())
        error = QStringLiteral("файл больше %1 байт, программа его не читает").arg(MaxIniFileBytes);
    else
        saved = IniDocument::edit(
            iniPath(),
            [&](IniDocument &file, const IniValues &current) {
                writeSaved(file, current, values, assigned);
            },
            &error);
    if (!saved) {
        // The caller gets the bare error, while the log line below adds the path of the file.
        if (reason)
            *reason = error;
        // The core saves after every UTM session: a failure that stays the
        // same is told once, until a save goes through.
        const QString failure = QStringLiteral("Не удалось записать файл настроек %1: %2")
                                    .arg(QDir::toNativeSeparators(iniPath()), error);
        bool told = false;
        {
            QWriteLocker locker(&s.lock);
            told = failure == s.lastSaveFailure;
            s.lastSaveFailure = failure;
        }
        if (!told)
            qWarning().noquote() << failure;
        return false;
    }
    // A value assigned again while the file was written stays unsaved.
    QWriteLocker locker(&s.lock);
    s.lastSaveFailure.clear();
    for (int i = 0; i < KeyCount; ++i) {
        // If clean_age was 30 in the copy and became 60 during the write, the values differ and
        // the mark stays, so the next save writes 60. Without this test the next reading would
        // bring back 30.
        if (assigned.test(i) && s.values.at(i) == values.at(i))
            s.unsaved.reset(i);
    }
    return true;
}

// Values and marks are taken under one lock, so they belong to the same moment. Members without a
// key are not part of a snapshot.
Settings::Snapshot Settings::snapshot()
{
    Store &s = store();
    QReadLocker locker(&s.lock);
    Snapshot snapshot;
    snapshot.values = s.values;
    for (int i = 0; i < KeyCount; ++i)
        snapshot.unsaved.append(s.unsaved.test(i));
    return snapshot;
}

// Puts back the named keys ("group/key") and leaves the others as they are now. It changes memory
// only and does not write the file.
void Settings::restore(const Snapshot &snapshot, const QStringList &keys)
{
    Store &s = store();
    QWriteLocker locker(&s.lock);
    for (const QString &name : keys) {
        // Without a slash the index is -1, and left() and mid() both return the whole name: "inn"
        // is looked up as "inn/inn", which no row has, and is skipped.
        const int slash = name.indexOf(QLatin1Char('/'));
        const int key = findKey(name.left(slash), name.mid(slash + 1));
        // The size checks let an empty snapshot through without reading past its end; nothing is
        // restored then.
        if (key < 0 || key >= snapshot.values.size() || key >= snapshot.unsaved.size())
            continue;
        s.values[key] = snapshot.values.at(key);
        // The mark returns with the value: a key that was unsaved at the snapshot is protected
        // from the file again, and one that was not follows the file at the next reading.
        s.unsaved.set(key, snapshot.unsaved.at(key));
    }
}

bool Settings::isFsrarIdMatchingUtm()
{
    Store &s = store();
    // Both sides are read under one lock. Two getter calls would lock separately, and an
    // assignment in between could pair an old identifier with new UTM data.
    QReadLocker locker(&s.lock);
    return s.lastUtmInfo.fsrarId() == s.values.at(FsrarId).toString();
}

// Converts the items by their rows and stores them under one write lock, so readers see either
// none or all of them changed. Unknown keys are ignored.
void Settings::applyItems(const QList<SettingItem> &items)
{
    const QVector<KeyRow> &rows = keyRows();
    Store &s = store();
    QStringList complaints;
    {
        QWriteLocker locker(&s.lock);
        for (const SettingItem &item : items) {
            const int key = findKey(item.group(), item.key());
            // An assigned value outranks the file until it has been saved; otherwise building a
            // view between a setter and save() would lose the assignment.
            if (key < 0 || s.unsaved.test(key))
                continue;
            QString complaint;
            s.values[key] = convert(rows.at(key), item.value(), &complaint);
            // Every view reads the file again: each bad value is told once.
            if (!complaint.isEmpty() && !s.complaints.contains(complaint)) {
                // The complaint contains the bad text itself, so a different bad value for the
                // same key is reported anew.
                s.complaints.insert(complaint);
                complaints << complaint;
            }
        }
    }
    // Outside the lock: a log handler may read the settings.
    for (const QString &complaint : complaints)
        qWarning().noquote() << complaint;
}

// Lists the current values in table order, each in its written type and without the NotSaved keys.
// It neither reads the file nor changes any mark.
QList<SettingItem> Settings::collectItems()
{
    Store &s = store();
    QReadLocker locker(&s.lock);
    return itemsToWrite(s.values);
}

// Resets memory and leaves the file alone, so the next Settings built reads the file's values back
// in. With the remembered warnings cleared as well, old failures and bad values are logged afresh.
void Settings::restoreDefaults()
{
    Store &s = store();
    QWriteLocker locker(&s.lock);
    s.values = defaultValues();
    // Assignments not yet saved are given up here; with their marks gone, the file may set those
    // keys again.
    s.unsaved.reset();
    s.complaints.clear();
    s.lastSaveFailure.clear();
    s.lastLoadFailure.clear();
    s.orgName.clear();
    s.orgAddress.clear();
    s.clientId = -1;
    s.installerPath.clear();
    s.stompHeartBeatOutgoing = 120000;
    s.stompHeartBeatIncoming = 120000;
    s.lastUtmInfo = UtmInfo();
}

// network

QString Settings::utmHost()
{
    return keyValue<QString>(UtmHost);
}

void Settings::setUtmHost(const QString &value)
{
    setKeyValue(UtmHost, value);
}

// Kept as text and not checked as a port; whatever the file holds reaches the caller.
QString Settings::utmPort()
{
    return keyValue<QString>(UtmPort);
}

void Settings::setUtmPort(const QString &value)
{
    setKeyValue(UtmPort, value);
}

bool Settings::cleanDocs()
{
    return keyValue<bool>(CleanDocs);
}

void Settings::setCleanDocs(bool value)
{
    setKeyValue(CleanDocs, value);
}

// The file's number is cut to 16 bits and not checked against a range, so 65536 reads as 0.
quint16 Settings::cleanAge()
{
    return keyValue<quint16>(CleanAge);
}

void Settings::setCleanAge(quint16 value)
{
    setKeyValue(CleanAge, u16(value));
}

// File text from 100 to 600000 is accepted; anything else gives 10000.
quint32 Settings::connectionTimeout()
{
    return keyValue<quint32>(ConnectionTimeout);
}

void Settings::setConnectionTimeout(quint32 value)
{
    setKeyValue(ConnectionTimeout, u32(value));
}

quint32 Settings::utmPollingInterval()
{
    return keyValue<quint32>(UtmPollingInterval);
}

void Settings::setUtmPollingInterval(quint32 value)
{
    setKeyValue(UtmPollingInterval, u32(value));
}

// Unlike the polling interval, this one may be 0, as its range starts there and ends at 8760.
quint32 Settings::utmUpdateStoreInterval()
{
    return keyValue<quint32>(UtmUpdateStoreInterval);
}

void Settings::setUtmUpdateStoreInterval(quint32 value)
{
    setKeyValue(UtmUpdateStoreInterval, u32(value));
}

// requisites

QString Settings::inn()
{
    return keyValue<QString>(Inn);
}

void Settings::setInn(const QString &value)
{
    setKeyValue(Inn, value);
}

QString Settings::kpp()
{
    return keyValue<QString>(Kpp);
}

void Settings::setKpp(const QString &value)
{
    setKeyValue(Kpp, value);
}

QString Settings::fsrarId()
{
    return keyValue<QString>(FsrarId);
}

void Settings::setFsrarId(const QString &value)
{
    setKeyValue(FsrarId, value);
}

// bcs

QString Settings::bcsDevice()
{
    return keyValue<QString>(BcsDevice);
}

void Settings::setBcsDevice(const QString &value)
{
    setKeyValue(BcsDevice, value);
}

// cr

QString Settings::crPort()
{
    return keyValue<QString>(CrPort);
}

void Settings::setCrPort(const QString &value)
{
    setKeyValue(CrPort, value);
}

QString Settings::crBaudrate()
{
    return keyValue<QString>(CrBaudrate);
}

void Settings::setCrBaudrate(const QString &value)
{
    setKeyValue(CrBaudrate, value);
}

QString Settings::crDatabits()
{
    return keyValue<QString>(CrDatabits);
}

void Settings::setCrDatabits(const QString &value)
{
    setKeyValue(CrDatabits, value);
}

QString Settings::crParity()
{
    return keyValue<QString>(CrParity);
}

void Settings::setCrParity(const QString &value)
{
    setKeyValue(CrParity, value);
}

QString Settings::crStopbits()
{
    return keyValue<QString>(CrStopbits);
}

void Settings::setCrStopbits(const QString &value)
{
    setKeyValue(CrStopbits, value);
}

QString Settings::crFlowcontrol()
{
    return keyValue<QString>(CrFlowcontrol);
}

void Settings::setCrFlowcontrol(const QString &value)
{
    setKeyValue(CrFlowcontrol, value);
}

// A number although it looks like a switch: "1" reads as 1, but "true" is no number and reads as
// 0.
quint8 Settings::crAutosearch()
{
    return keyValue<quint8>(CrAutosearch);
}

void Settings::setCrAutosearch(quint8 value)
{
    setKeyValue(CrAutosearch, u8(value));
}

QString Settings::crCashtype()
{
    return keyValue<QString>(CrCashtype);
}

void Settings::setCrCashtype(const QString &value)
{
    setKeyValue(CrCashtype, value);
}

bool Settings::crEnableSellsByEan()
{
    return keyValue<bool>(CrEnableSellsByEan);
}

void Settings::setCrEnableSellsByEan(bool value)
{
    setKeyValue(CrEnableSellsByEan, value);
}

bool Settings::crEnableEansSync()
{
    return keyValue<bool>(CrEnableEansSync);
}

void Settings::setCrEnableEansSync(bool value)
{
    setKeyValue(CrEnableEansSync, value);
}

quint8 Settings::crM115BrokenPipeBehavior()
{
    return keyValue<quint8>(CrM115BrokenPipeBehavior);
}

void Settings::setCrM115BrokenPipeBehavior(quint8 value)
{
    setKeyValue(CrM115BrokenPipeBehavior, u8(value));
}

// Callers must handle 0, which the file may use to switch the check off; other file values are at
// least 1000.
quint32 Settings::crM115PipeCheckInterval()
{
    return keyValue<quint32>(CrM115PipeCheckInterval);
}

void Settings::setCrM115PipeCheckInterval(quint32 value)
{
    setKeyValue(CrM115PipeCheckInterval, u32(value));
}

bool Settings::crPortLogging()
{
    return keyValue<bool>(CrPortLogging);
}

void Settings::setCrPortLogging(bool value)
{
    setKeyValue(CrPortLogging, value);
}

// registration

quint64 Settings::terminalId()
{
    return keyValue<quint64>(TerminalId);
}

void Settings::setTerminalId(quint64 value)
{
    setKeyValue(TerminalId, u64(value));
}

quint64 Settings::dealerId()
{
    return keyValue<quint64>(DealerId);
}

void Settings::setDealerId(quint64 value)
{
    setKeyValue(DealerId, u64(value));
}

// proxy

bool Settings::proxyEnabled()
{
    return keyValue<bool>(ProxyEnabled);
}

void Settings::setProxyEnabled(bool value)
{
    setKeyValue(ProxyEnabled, value);
}

// Text like the UTM port, so the 1 to 65535 check of the API and updates ports does not apply.
QString Settings::proxyListenPort()
{
    return keyValue<QString>(ProxyListenPort);
}

void Settings::setProxyListenPort(const QString &value)
{
    setKeyValue(ProxyListenPort, value);
}

quint32 Settings::proxyIncomingConnectionTimeout()
{
    return keyValue<quint32>(ProxyIncomingConnectionTimeout);
}

void Settings::setProxyIncomingConnectionTimeout(quint32 value)
{
    setKeyValue(ProxyIncomingConnectionTimeout, u32(value));
}

bool Settings::proxyCachingEnabled()
{
    return keyValue<bool>(ProxyCachingEnabled);
}

void Settings::setProxyCachingEnabled(bool value)
{
    setKeyValue(ProxyCachingEnabled, value);
}

// Has no range: 0 is passed on, and unreadable text gives 0 instead of the default 43200.
quint32 Settings::proxyCacheTtl()
{
    return keyValue<quint32>(ProxyCacheTtl);
}

void Settings::setProxyCacheTtl(quint32 value)
{
    setKeyValue(ProxyCacheTtl, u32(value));
}

// transport

quint32 Settings::stompInterqueryInterval()
{
    return keyValue<quint32>(StompInterqueryInterval);
}

void Settings::setStompInterqueryInterval(quint32 value)
{
    setKeyValue(StompInterqueryInterval, u32(value));
}

quint32 Settings::httpInterqueryInterval()
{
    return keyValue<quint32>(HttpInterqueryInterval);
}

void Settings::setHttpInterqueryInterval(quint32 value)
{
    setKeyValue(HttpInterqueryInterval, u32(value));
}

QString Settings::newsFromDealer()
{
    return keyValue<QString>(NewsFromDealer);
}

void Settings::setNewsFromDealer(const QString &value)
{
    setKeyValue(NewsFromDealer, value);
}

QString Settings::stompHost()
{
    return keyValue<QString>(StompHost);
}

void Settings::setStompHost(const QString &value)
{
    setKeyValue(StompHost, value);
}

// Wider than a port and not limited to 65535, unlike apiPort(); only a missing key gives 443.
quint32 Settings::stompPort()
{
    return keyValue<quint32>(StompPort);
}

void Settings::setStompPort(quint32 value)
{
    setKeyValue(StompPort, u32(value));
}

QString Settings::stompUsername()
{
    return keyValue<QString>(StompUsername);
}

void Settings::setStompUsername(const QString &value)
{
    setKeyValue(StompUsername, value);
}

QString Settings::stompPassword()
{
    return keyValue<QString>(StompPassword);
}

void Settings::setStompPassword(const QString &value)
{
    setKeyValue(StompPassword, value);
}

QString Settings::serverCaFile()
{
    return keyValue<QString>(ServerCaFile);
}

void Settings::setServerCaFile(const QString &value)
{
    setKeyValue(ServerCaFile, value);
}

QString Settings::clientCertFile()
{
    return keyValue<QString>(ClientCertFile);
}

void Settings::setClientCertFile(const QString &value)
{
    setKeyValue(ClientCertFile, value);
}

QString Settings::clientKeyFile()
{
    return keyValue<QString>(ClientKeyFile);
}

void Settings::setClientKeyFile(const QString &value)
{
    setKeyValue(ClientKeyFile, value);
}

QString Settings::apiHost()
{
    return keyValue<QString>(ApiHost);
}

void Settings::setApiHost(const QString &value)
{
    setKeyValue(ApiHost, value);
}

quint16 Settings::apiPort()
{
    return keyValue<quint16>(ApiPort);
}

// The setter accepts 0, but after a save the next reading turns a 0 in the file into 443.
void Settings::setApiPort(quint16 value)
{
    setKeyValue(ApiPort, u16(value));
}

QString Settings::updatesHost()
{
    return keyValue<QString>(UpdatesHost);
}

void Settings::setUpdatesHost(const QString &value)
{
    setKeyValue(UpdatesHost, value);
}

quint16 Settings::updatesPort()
{
    return keyValue<quint16>(UpdatesPort);
}

void Settings::setUpdatesPort(quint16 value)
{
    setKeyValue(UpdatesPort, u16(value));
}

// Has no setter here because its key is only read: it changes by editing the file, and save() does
// not add the key when it is absent.
qint32 Settings::stateTimeout()
{
    return keyValue<qint32>(StateTimeout);
}

// debug

bool Settings::saveUtmFiles()
{
    return keyValue<bool>(SaveUtmFiles);
}

void Settings::setSaveUtmFiles(bool value)
{
    setKeyValue(SaveUtmFiles, value);
}

bool Settings::usePacketsWhenSendStore()
{
    return keyValue<bool>(UsePacketsWhenSendStore);
}

void Settings::setUsePacketsWhenSendStore(bool value)
{
    setKeyValue(UsePacketsWhenSendStore, value);
}

// No range is applied, and text that is no number arrives as 0, so callers have to cope with a
// packet size of 0.
quint32 Settings::storePacketSize()
{
    return keyValue<quint32>(StorePacketSize);
}

void Settings::setStorePacketSize(quint32 value)
{
    setKeyValue(StorePacketSize, u32(value));
}

// Here 0 is a valid value, as the range runs from 0 to 600000.
quint32 Settings::storePacketsDelay()
{
    return keyValue<quint32>(StorePacketsDelay);
}

void Settings::setStorePacketsDelay(quint32 value)
{
    setKeyValue(StorePacketsDelay, u32(value));
}

// frontend

qint32 Settings::frontendHeartbeatTimeout()
{
    return keyValue<qint32>(FrontendHeartbeatTimeout);
}

QString Settings::frontendDbgPath()
{
    return keyValue<QString>(FrontendDbgPath);
}

// Values without a key

QString Settings::orgName()
{
    return plainValue(&Store::orgName);
}

void Settings::setOrgName(const QString &value)
{
    setPlainValue(&Store::orgName, value);
}

QString Settings::orgAddress()
{
    return plainValue(&Store::orgAddress);
}

void Settings::setOrgAddress(const QString &value)
{
    setPlainValue(&Store::orgAddress, value);
}

// Is -1 until a value is assigned, and again after restoreDefaults().
qint16 Settings::clientId()
{
    return plainValue(&Store::clientId);
}

void Settings::setClientId(qint16 value)
{
    setPlainValue(&Store::clientId, value);
}

QString Settings::installerPath()
{
    return plainValue(&Store::installerPath);
}

void Settings::setInstallerPath(const QString &value)
{
    setPlainValue(&Store::installerPath, value);
}

qint32 Settings::stompHeartBeatOutgoing()
{
    return plainValue(&Store::stompHeartBeatOutgoing);
}

void Settings::setStompHeartBeatOutgoing(qint32 value)
{
    setPlainValue(&Store::stompHeartBeatOutgoing, value);
}

qint32 Settings::stompHeartBeatIncoming()
{
    return plainValue(&Store::stompHeartBeatIncoming);
}

void Settings::setStompHeartBeatIncoming(qint32 value)
{
    setPlainValue(&Store::stompHeartBeatIncoming, value);
}

// Returns a copy made under the lock; changing it has no effect until it is passed to
// setLastUtmInfo().
UtmInfo Settings::lastUtmInfo()
{
    return plainValue(&Store::lastUtmInfo);
}

// Replaces the whole object in one step; isFsrarIdMatchingUtm() compares against it from then on.
void Settings::setLastUtmInfo(const UtmInfo &value)
{
    setPlainValue(&Store::lastUtmInfo, value);
}
