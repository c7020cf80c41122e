/*
 * Tests the process-wide values of Settings against a real ini file in a temporary home folder.
 * Two tables describe the values through getter and setter lambdas, so data-driven tests can walk
 * them by name. A typical test writes an ini, builds a Settings view, which loads the file into
 * the static values, assigns through static setters, saves, and compares the bytes or the values,
 * often with what QSettings reads from the same bytes. Since the values are static and an unsaved
 * assignment wins over the file, a test that wants to see what the file holds calls
 * restoreDefaults() before it builds the next view.
 */
#include "fixtures/fileaccesslimits.h"
#include "fixtures/logcapture.h"
#include "fixtures/qsettingsreading.h"
#include "fixtures/waitfor.h"
#include "settings/inisettingsloadmodule.h"
#include "settings/settings.h"
#include "settings/settingsloader.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>
#include <thread>
#include <type_traits>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every accessor seen through one type per kind, so that a table can hold
// them: texts and flags as they are, numbers widened to 64 bits.
template<typename T>
QVariant toVariant(const T &value)
{
    // Texts and flags have to be sorted out first. A bool does not count as signed, so it would
    // otherwise end up as an unsigned number, and a QString has no conversion to a number at all.
    // The variant types made here are the ones that s(), u() and i() give to the expected values.
    if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, bool>)
        return QVariant(value);
    else if constexpr (std::is_signed_v<T>)
        return QVariant(qlonglong(value));
    else
        return QVariant(qulonglong(value));
}

template<typename T>
T fromVariant(const QVariant &value)
{
    // The cast back to T cuts without a check, so a sample in the tables has to fit the setter's
    // type: u(65535) passes through a quint16 whole, u(65536) would arrive as 0.
    if constexpr (std::is_same_v<T, QString>)
        return value.toString();
    else if constexpr (std::is_same_v<T, bool>)
        return value.toBool();
    else if constexpr (std::is_signed_v<T>)
        return T(value.toLongLong());
    else
        return T(value.toULongLong());
}

// One ini key with its default and the way to read and assign it. The two functions reach static
// members of Settings, so a case can be used whether or not a view exists. A valid sample doubles
// as the mark of a saved key, which savedKeys() relies on.
struct KeyCase
{
    // Group and name joined by a slash, the form that SettingItem::fullKey() gives and that
    // keyCase() looks up.
    QString key;
    QVariant defaultValue;
    // A value other than the default, for the round trip; invalid for the
    // keys that are never written.
    QVariant sample;
    std::function<QVariant()> get;
    std::function<void(const QVariant &)> set;
};

// The assertion pins the accessor's exact return type. toVariant() widens numbers to 64 bits, so
// without it a quint16 turned into a quint32 would go unnoticed; with it the test no longer
// builds. The value is read when the lambda is called, not when the table is built.
#define GETTER(name, Type) \
    [] { \
        static_assert(std::is_same_v<decltype(Settings::name()), Type>, #name); \
        return toVariant(Settings::name()); \
    }
// Type picks the conversion out of the variant before the static setter is called, so it should
// name the type that the matching GETTER asserts.
#define SETTER(name, Type) [](const QVariant &v) { Settings::name(fromVariant<Type>(v)); }
// Takes the value and drops it, which keeps the set member callable for keys that are read from
// the file but not written.
#define NO_SETTER [](const QVariant &) {}

// The texts in the tables include Cyrillic, so the bytes are taken as UTF-8.
QVariant s(const char *text)
{
    return QVariant(QString::fromUtf8(text));
}

// Gives the same variant type as toVariant() does for unsigned numbers, so that expected and read
// values compare like with like.
QVariant u(qulonglong value)
{
    return QVariant(value);
}

// The signed counterpart of u(), needed for the qint32 and qint16 accessors and for a default such
// as -1.
QVariant i(qlonglong value)
{
    return QVariant(value);
}

// The keys of the ini file in the order in which they are written.
const QVector<KeyCase> &keyCases()
{
    // Built on first use and kept for the whole run, which is why keyCase() may hand out
    // references into it. The order is itself under test: collectItemsFollowsTheFixedOrder()
    // compares it with Settings::collectItems(), so a new saved key has to be entered at the place
    // where it is written. The cases at the end have no sample, as they are read but not saved.
    static const QVector<KeyCase> cases = {
        {"network/utm_host", s("localhost"), s("utm.local"), GETTER(utmHost, QString),
         SETTER(setUtmHost, QString)},
        {"network/utm_port", s("8080"), s("9090"), GETTER(utmPort, QString),
         SETTER(setUtmPort, QString)},
        {"network/clean_docs", true, false, GETTER(cleanDocs, bool), SETTER(setCleanDocs, bool)},
        {"network/clean_age", u(30), u(65535), GETTER(cleanAge, quint16),
         SETTER(setCleanAge, quint16)},
        {"network/connection_timeout", u(10000), u(2500), GETTER(connectionTimeout, quint32),
         SETTER(setConnectionTimeout, quint32)},
        {"network/utm_polling_interval", u(120000), u(60000), GETTER(utmPollingInterval, quint32),
         SETTER(setUtmPollingInterval, quint32)},
        {"network/utm_update_store_interval", u(24), u(0), GETTER(utmUpdateStoreInterval, quint32),
         SETTER(setUtmUpdateStoreInterval, quint32)},
        {"requisites/inn", s(""), s("7701234567"), GETTER(inn, QString), SETTER(setInn, QString)},
        {"requisites/kpp", s(""), s("770101001"), GETTER(kpp, QString), SETTER(setKpp, QString)},
        {"requisites/fsrar_id", s(""), s("010000000001"), GETTER(fsrarId, QString),
         SETTER(setFsrarId, QString)},
        {"bcs/device", s("/dev/bcscanner"), s("/dev/ttyACM0"), GETTER(bcsDevice, QString),
         SETTER(setBcsDevice, QString)},
        {"cr/port", s("/dev/ttyS0"), s("/dev/ttyUSB1"), GETTER(crPort, QString),
         SETTER(setCrPort, QString)},
        {"cr/baudrate", s("57600"), s("115200"), GETTER(crBaudrate, QString),
         SETTER(setCrBaudrate, QString)},
        {"cr/databits", s("8"), s("7"), GETTER(crDatabits, QString),
         SETTER(setCrDatabits, QString)},
        {"cr/parity", s("none"), s("even"), GETTER(crParity, QString),
         SETTER(setCrParity, QString)},
        {"cr/stopbits", s("1"), s("2"), GETTER(crStopbits, QString),
         SETTER(setCrStopbits, QString)},
        {"cr/flowcontrol", s("off"), s("hardware"), GETTER(crFlowcontrol, QString),
         SETTER(setCrFlowcontrol, QString)},
        {"cr/autosearch", u(1), u(0), GETTER(crAutosearch, quint8),
         SETTER(setCrAutosearch, quint8)},
        {"cr/cashtype", s("UNKNOWN"), s("M_180"), GETTER(crCashtype, QString),
         SETTER(setCrCashtype, QString)},
        {"cr/enable_sells_by_ean", false, true, GETTER(crEnableSellsByEan, bool),
         SETTER(setCrEnableSellsByEan, bool)},
        {"cr/enable_eans_sync", false, true, GETTER(crEnableEansSync, bool),
         SETTER(setCrEnableEansSync, bool)},
        {"cr/m115_broken_pipe_behavior", u(2), u(255), GETTER(crM115BrokenPipeBehavior, quint8),
         SETTER(setCrM115BrokenPipeBehavior, quint8)},
        {"cr/m115_pipe_check_interval", u(20000), u(3600000),
         GETTER(crM115PipeCheckInterval, quint32), SETTER(setCrM115PipeCheckInterval, quint32)},
        {"cr/port_logging", false, true, GETTER(crPortLogging, bool),
         SETTER(setCrPortLogging, bool)},
        {"registration/terminal_id", u(0), u(18446744073709551615ull), GETTER(terminalId, quint64),
         SETTER(setTerminalId, quint64)},
        {"registration/dealer_id", u(0), u(1234567890123ull), GETTER(dealerId, quint64),
         SETTER(setDealerId, quint64)},
        {"proxy/enabled", false, true, GETTER(proxyEnabled, bool), SETTER(setProxyEnabled, bool)},
        {"proxy/listen_port", s("8088"), s("18088"), GETTER(proxyListenPort, QString),
         SETTER(setProxyListenPort, QString)},
        {"proxy/incoming_connection_timeout", u(30000), u(45000),
         GETTER(proxyIncomingConnectionTimeout, quint32),
         SETTER(setProxyIncomingConnectionTimeout, quint32)},
        {"proxy/caching_enabled", true, false, GETTER(proxyCachingEnabled, bool),
         SETTER(setProxyCachingEnabled, bool)},
        {"proxy/cache_ttl", u(43200), u(3600), GETTER(proxyCacheTtl, quint32),
         SETTER(setProxyCacheTtl, quint32)},
        {"transport/stomp_interquery_interval", u(10), u(0),
         GETTER(stompInterqueryInterval, quint32), SETTER(setStompInterqueryInterval, quint32)},
        {"transport/http_interquery_interval", u(10), u(30),
         GETTER(httpInterqueryInterval, quint32), SETTER(setHttpInterqueryInterval, quint32)},
        {"transport/news_from_dealer", s("2888"), s("Дилер 17"), GETTER(newsFromDealer, QString),
         SETTER(setNewsFromDealer, QString)},
        {"transport/stomp_host", s(""), s("srv.example.org"), GETTER(stompHost, QString),
         SETTER(setStompHost, QString)},
        {"transport/stomp_port", u(443), u(8443), GETTER(stompPort, quint32),
         SETTER(setStompPort, quint32)},
        {"transport/stomp_username", s("tessarin"), s("shop17"), GETTER(stompUsername, QString),
         SETTER(setStompUsername, QString)},
        {"transport/stomp_password", s("vombrelix"), s("s3cret"), GETTER(stompPassword, QString),
         SETTER(setStompPassword, QString)},
        {"transport/server_ca_file", s(""), s("tls/ca.pem"), GETTER(serverCaFile, QString),
         SETTER(setServerCaFile, QString)},
        {"transport/client_cert_file", s(""), s("tls/client.pem"), GETTER(clientCertFile, QString),
         SETTER(setClientCertFile, QString)},
        {"transport/client_key_file", s(""), s("tls/client.key"), GETTER(clientKeyFile, QString),
         SETTER(setClientKeyFile, QString)},
        {"transport/api_host", s(""), s("api.example.org"), GETTER(apiHost, QString),
         SETTER(setApiHost, QString)},
        {"transport/api_port", u(443), u(8443), GETTER(apiPort, quint16),
         SETTER(setApiPort, quint16)},
        {"debug/save_utm_files", false, true, GETTER(saveUtmFiles, bool),
         SETTER(setSaveUtmFiles, bool)},
        {"debug/use_packets_when_send_store", false, true, GETTER(usePacketsWhenSendStore, bool),
         SETTER(setUsePacketsWhenSendStore, bool)},
        {"debug/store_packet_size", u(1000), u(250), GETTER(storePacketSize, quint32),
         SETTER(setStorePacketSize, quint32)},
        {"debug/store_packets_delay", u(5000), u(100), GETTER(storePacketsDelay, quint32),
         SETTER(setStorePacketsDelay, quint32)},
        {"updates/host", s(""), s("updates.example.org"), GETTER(updatesHost, QString),
         SETTER(setUpdatesHost, QString)},
        {"updates/port", u(443), u(8443), GETTER(updatesPort, quint16),
         SETTER(setUpdatesPort, quint16)},
        {"transport/state_timeout", i(600000), QVariant(), GETTER(stateTimeout, qint32), NO_SETTER},
        {"frontend/heartbeat_timeout", i(60000), QVariant(),
         GETTER(frontendHeartbeatTimeout, qint32), NO_SETTER},
        {"frontend/dbg_path", s(""), QVariant(), GETTER(frontendDbgPath, QString), NO_SETTER},
    };
    return cases;
}

// Finds a case by its full key. An unknown key can only be a slip in a test's own table, so it
// ends the program through qFatal(), which does not return; hence there is no return after the
// loop.
const KeyCase &keyCase(const QString &key)
{
    for (const KeyCase &c : keyCases()) {
        if (c.key == key)
            return c;
    }
    qFatal("no case for %s", qPrintable(key));
}

// A key counts as saved when its case has a valid sample. The list is built anew on each call and
// in written order, so a caller may sort or extend its copy without touching the table.
QStringList savedKeys()
{
    QStringList keys;
    for (const KeyCase &c : keyCases()) {
        if (c.sample.isValid())
            keys.append(c.key);
    }
    return keys;
}

// The process-wide values without a key, each with its default and a
// value other than the default.
struct PlainCase
{
    // Labels a row and finds the case again. missingFileGivesDefaults() looks here before it turns
    // to keyCase(), so a name must not equal an ini key.
    QString name;
    QVariant defaultValue;
    QVariant sample;
    std::function<QVariant()> get;
    std::function<void(const QVariant &)> set;
};

const QVector<PlainCase> &plainCases()
{
    // Also built once and shared. These values live in memory alone, and
    // valuesWithoutKeyStayOutOfTheFile() uses the samples to show that a save does not write them
    // and a reload does not reset them.
    static const QVector<PlainCase> cases = {
        {"orgName", s(""), s("ООО \"Ромашка\""), GETTER(orgName, QString),
         SETTER(setOrgName, QString)},
        {"orgAddress", s(""), s("Москва, ул. Ленина, 1"), GETTER(orgAddress, QString),
         SETTER(setOrgAddress, QString)},
        {"clientId", i(-1), i(12), GETTER(clientId, qint16), SETTER(setClientId, qint16)},
        {"installerPath", s(""), s("/tmp/setup.exe"), GETTER(installerPath, QString),
         SETTER(setInstallerPath, QString)},
        {"stompHeartBeatOutgoing", i(120000), i(5000), GETTER(stompHeartBeatOutgoing, qint32),
         SETTER(setStompHeartBeatOutgoing, qint32)},
        {"stompHeartBeatIncoming", i(120000), i(7000), GETTER(stompHeartBeatIncoming, qint32),
         SETTER(setStompHeartBeatIncoming, qint32)},
        {"lastUtmInfo.fsrarId", s(""), s("020000000002"),
         [] {
             // The type of the whole object is asserted, but one of its fields stands for it in
             // the comparison, as the table holds a single plain value per case.
             static_assert(std::is_same_v<decltype(Settings::lastUtmInfo()), UtmInfo>);
             return QVariant(Settings::lastUtmInfo().fsrarId());
         },
         [](const QVariant &v) {
             UtmInfo info;
             info.setRsaId(QStringLiteral("FSRAR-RSA-") + v.toString());
             info.setFsrarId(v.toString());
             Settings::setLastUtmInfo(info);
         }},
    };
    return cases;
}

// Whether `after` holds every line of `before`, in order and byte for byte
// (a last line without its end may have gained one), and besides them only
// lines of saved keys that `before` lacked, section headers and blank
// lines: empty when so, else what stands in the way.
QString addedLines(const QByteArray &before, const QByteArray &after)
{
    // The keys the old file already had. A further line for one of them counts as an unwanted
    // addition even though its name is that of a saved key.
    const QMap<QString, QString> held = qsettingsTexts(before);
    const QList<QByteArray> oldLines = before.split('\n');
    const QList<QByteArray> newLines = after.split('\n');
    // Matches the form of an added line, with nothing around the equals sign. A line kept from the
    // old file, such as "utm_port = 9090", is compared byte for byte before this pattern is tried,
    // so its blanks do no harm.
    const QRegularExpression keyLine(QStringLiteral("^([a-z0-9_]+)=.*$"));
    const QRegularExpression header(QStringLiteral("^\\[([a-z]+)\\]$"));
    // The section that the walk through the new file is in. A key line carries just its own name,
    // so this is needed to form the full key.
    QString section;
    // Position in the new file. It moves forward and never back, which is what makes the order of
    // the lines count.
    int next = 0;
    for (const QByteArray &line : oldLines) {
        // Passes over lines that the new file has in addition until the current old line turns up.
        // Example: old "[network]", "utm_port=9090", "" and new "[network]", "utm_port=9090",
        // "utm_host=localhost", "". The last old piece first meets utm_host, a saved key that was
        // lacking, and then its own match.
        for (;; ++next) {
            // The old line is gone, or it stands before a line already matched, so a changed order
            // is reported as a loss too.
            if (next == newLines.size())
                return QStringLiteral("line lost: ") + QString::fromUtf8(line);
            const QByteArray &candidate = newLines.at(next);
            // The second form is for an old last line without an end. Once something follows it in
            // a file with Windows line ends it gains CR LF, and splitting at the line feed leaves
            // the CR on it.
            if (candidate == line || candidate == line + '\r')
                break;
            const QString text = QString::fromUtf8(candidate).remove(QLatin1Char('\r'));
            // An added header is allowed and moves the section on, so the added keys below it get
            // the right group.
            const QRegularExpressionMatch isHeader = header.match(text);
            if (isHeader.hasMatch()) {
                section = isHeader.captured(1);
                continue;
            }
            const QRegularExpressionMatch isKey = keyLine.match(text);
            const QString name = section + QLatin1Char('/') + isKey.captured(1);
            // An empty line passes. Anything else has to be a key line, its key has to be a saved
            // one, and the old file must not have held that key.
            if (!text.isEmpty()
                && (!isKey.hasMatch() || !savedKeys().contains(name) || held.contains(name)))
                return QStringLiteral("line added: ") + text;
        }
        // A matched line left the loop above before its header test, so an old header has to set
        // the section here. Otherwise keys added below it would be given the group of an earlier
        // section.
        const QRegularExpressionMatch isHeader
            = header.match(QString::fromUtf8(line).remove(QLatin1Char('\r')));
        if (isHeader.hasMatch())
            section = isHeader.captured(1);
        // Steps over the match, so that two equal old lines need two lines in the new file.
        ++next;
    }
    return QString();
}

} // namespace

// QtTest runs init() and cleanup() around each row of a data table, not just around each function,
// so every row starts with a new home folder and default values. A slot ending in _data fills the
// table for the slot of the same name without that ending.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void missingFileGivesDefaults_data();
    void missingFileGivesDefaults();
    void fileValueChangesOnlyItsKey();
    void storedTextIsConverted_data();
    void storedTextIsConverted();
    void intervalsKeepToTheirRange_data();
    void intervalsKeepToTheirRange();
    void keysOutsideTheTableAreNotApplied_data();
    void keysOutsideTheTableAreNotApplied();
    void everyKeyTypeSurvivesSaveAndLoad_data();
    void everyKeyTypeSurvivesSaveAndLoad();
    void collectItemsFollowsTheFixedOrder();
    void saveWritesAssignedKeysAndKeepsTheRest();
    void valuesWithoutKeyStayOutOfTheFile();
    void unsavedValueSurvivesViewOfAnotherThread();
    void assignmentsSurviveConcurrentViews();
    void saveClearsUnsavedMarkOnlyForWrittenValues();
    void unwritableFileIsReported_data();
    void unwritableFileIsReported();
    void loadModuleAndLoaderReadAndWriteTheFile();
    void fsrarIdMatchingUtm_data();
    void fsrarIdMatchingUtm();
    void handWrittenLinesSurviveSaves_data();
    void handWrittenLinesSurviveSaves();
    void savedKeysChangeOnlyTheirLines_data();
    void savedKeysChangeOnlyTheirLines();
    void programWrittenValuesReadBackTheSame_data();
    void programWrittenValuesReadBackTheSame();
    void valuesReadAsQSettingsReadsThem_data();
    void valuesReadAsQSettingsReadsThem();
    void saveThatCannotBeWholeIsRefused_data();
    void saveThatCannotBeWholeIsRefused();
    void saveLeavesEverySavedKeyInTheFile_data();
    void saveLeavesEverySavedKeyInTheFile();
    void freshFileHasThePlatformsLineEnds();
    void unreadableFileIsToldOnceWhileItStays_data();
    void unreadableFileIsToldOnceWhileItStays();
    void fileIsReadWithinItsBound_data();
    void fileIsReadWithinItsBound();

private:
    void writeIni(const QByteArray &content);
    QByteArray readIni() const;

    // Owns the temporary home. Resetting it deletes the folder with all that a test left in it.
    QScopedPointer<QTemporaryDir> m_home;
};

void TestSettings::init()
{
    m_home.reset(new QTemporaryDir);
    QVERIFY(m_home->isValid());
    // Settings::iniFilePath() follows this variable, which keeps the tests away from the settings
    // of the machine's user. Setting it for each row also undoes the other path that
    // unwritableFileIsReported() may leave in it.
    qputenv("TESSARIN_EGAIS_HOME", m_home->path().toUtf8());
    qputenv("ALLUSERSPROFILE", m_home->filePath("allusers").toUtf8());
    Settings::restoreDefaults();
}

void TestSettings::cleanup()
{
    // The values are static and outlive the test object's slots. cleanup() runs after a failed
    // test as well, so an assignment left unsaved cannot reach the next one.
    Settings::restoreDefaults();
    m_home.reset();
}

// Replaces the whole content, and the file is closed on return, so a view built next reads all of
// it. The checks return from this helper alone: a failure is recorded, but the calling test goes
// on.
void TestSettings::writeIni(const QByteArray &content)
{
    QFile file(Settings::iniFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// A file that cannot be opened gives the same empty array as an empty one. A test that has to tell
// them apart asks QFile::exists() as well.
QByteArray TestSettings::readIni() const
{
    QFile file(Settings::iniFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void TestSettings::missingFileGivesDefaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    // Row names from both tables share one list. Ini keys contain a slash and the plain names do
    // not, so they cannot clash.
    for (const KeyCase &c : keyCases())
        QTest::newRow(qPrintable(c.key)) << c.key << c.defaultValue;
    for (const PlainCase &c : plainCases())
        QTest::newRow(qPrintable(c.name)) << c.name << c.defaultValue;
}

void TestSettings::missingFileGivesDefaults()
{
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    // The view is what performs the load, here from a file that is not there.
    Settings settings;
    // Reading must not create the file: building a view leaves the path empty.
    QVERIFY(!QFile::exists(Settings::iniFilePath()));
    std::function<QVariant()> get;
    for (const PlainCase &c : plainCases()) {
        if (c.name == key)
            get = c.get;
    }
    // An empty std::function tests as false. The key table is asked just for names that
    // plainCases() does not know, because keyCase() would end the program on a plain name.
    if (!get)
        get = keyCase(key).get;
    QCOMPARE(get(), expected);
}

void TestSettings::fileValueChangesOnlyItsKey()
{
    writeIni("[network]\nutm_port=9090\n");
    Settings settings;
    // All keys are looked at, not just the one in the file, so a value that lands in the wrong
    // setting is reported under the key it hit.
    for (const KeyCase &c : keyCases()) {
        const QVariant expected = c.key == "network/utm_port" ? s("9090") : c.defaultValue;
        QVERIFY2(c.get() == expected, qPrintable(c.key));
    }
}

void TestSettings::storedTextIsConverted_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    // Text that is no number gives 0 for this key, not its default of 1. The time-outs below
    // behave differently and fall back to their defaults.
    QTest::newRow("autosearch true is 0")
        << QByteArray("[cr]\nautosearch=true\n") << "cr/autosearch" << u(0);
    QTest::newRow("autosearch 1") << QByteArray("[cr]\nautosearch=1\n") << "cr/autosearch" << u(1);
    // 257 is 256 + 1, so the low 8 bits leave 1.
    QTest::newRow("autosearch low 8 bits")
        << QByteArray("[cr]\nautosearch=257\n") << "cr/autosearch" << u(1);
    QTest::newRow("broken pipe low 8 bits") << QByteArray("[cr]\nm115_broken_pipe_behavior=258\n")
                                            << "cr/m115_broken_pipe_behavior" << u(2);
    // 70000 - 65536 = 4464 is what remains in 16 bits.
    QTest::newRow("clean age low 16 bits")
        << QByteArray("[network]\nclean_age=70000\n") << "network/clean_age" << u(4464);
    // A time-out that is not a number, or negative, is the default.
    QTest::newRow("timeout not a number") << QByteArray("[network]\nconnection_timeout=abc\n")
                                          << "network/connection_timeout" << u(10000);
    QTest::newRow("signed text into u32") << QByteArray("[network]\nconnection_timeout=-1\n")
                                          << "network/connection_timeout" << u(10000);
    // Read as unsigned, so the full range passes.
    QTest::newRow("cache ttl past int range")
        << QByteArray("[proxy]\ncache_ttl=3000000000\n") << "proxy/cache_ttl" << u(3000000000u);
    // The largest value that 64 unsigned bits can hold. A reading by way of a signed number or a
    // double would not bring it back exactly.
    QTest::newRow("terminal id u64")
        << QByteArray("[registration]\nterminal_id=18446744073709551615\n")
        << "registration/terminal_id" << u(18446744073709551615ull);
    QTest::newRow("terminal id not a number")
        << QByteArray("[registration]\nterminal_id=x1\n") << "registration/terminal_id" << u(0);
    QTest::newRow("api port") << QByteArray("[transport]\napi_port=8443\n") << "transport/api_port"
                              << u(8443);
    QTest::newRow("api port 0 is the default")
        << QByteArray("[transport]\napi_port=0\n") << "transport/api_port" << u(443);
    // Here the range is checked before the number is narrowed. Cutting 70000 to 16 bits as
    // clean_age does would give 4464, a usable but wrong port.
    QTest::newRow("api port past 65535 is the default")
        << QByteArray("[transport]\napi_port=70000\n") << "transport/api_port" << u(443);
    QTest::newRow("api port not a number is the default")
        << QByteArray("[transport]\napi_port=https\n") << "transport/api_port" << u(443);
    // clean_docs is true by default, so the false rows show that the text was taken. They cover
    // the word in both cases, 0 and the empty text, which are what QVariant turns into false.
    QTest::newRow("bool false") << QByteArray("[network]\nclean_docs=false\n")
                                << "network/clean_docs" << QVariant(false);
    QTest::newRow("bool FALSE") << QByteArray("[network]\nclean_docs=FALSE\n")
                                << "network/clean_docs" << QVariant(false);
    QTest::newRow("bool 0") << QByteArray("[network]\nclean_docs=0\n") << "network/clean_docs"
                            << QVariant(false);
    QTest::newRow("bool empty") << QByteArray("[network]\nclean_docs=\n") << "network/clean_docs"
                                << QVariant(false);
    // proxy/enabled is false by default. Text other than the false forms counts as true, whatever
    // the word is.
    QTest::newRow("bool other text")
        << QByteArray("[proxy]\nenabled=yes\n") << "proxy/enabled" << QVariant(true);
    QTest::newRow("i32 negative is the default")
        << QByteArray("[transport]\nstate_timeout=-5\n") << "transport/state_timeout" << i(600000);
    // The key is there with nothing after its equals sign, and that empty text replaces the
    // default /dev/ttyS0. A default stands in for a key that is absent, not for one that is empty.
    QTest::newRow("empty text stays empty") << QByteArray("[cr]\nport=\n") << "cr/port" << s("");
    // Without the quotes QSettings would take the comma as a separator and make a list of the
    // value.
    QTest::newRow("quoted text") << QByteArray("[network]\nutm_host=\"a,b\"\n")
                                 << "network/utm_host" << s("a,b");
}

void TestSettings::storedTextIsConverted()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    writeIni(ini);
    Settings settings;
    QCOMPARE(keyCase(key).get(), expected);
}

void TestSettings::intervalsKeepToTheirRange_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("taken"); // else the default, with a warning
    // The accepted range of each key, both ends included, as Settings is expected to apply it.
    // zeroSwitchesOff marks a key that takes 0 although its range starts higher, so for
    // cr/m115_pipe_check_interval 0 and 1000 are taken while 999 is not.
    const struct
    {
        const char *key;
        qint64 low;
        qint64 high;
        bool zeroSwitchesOff;
    } keys[] = {
        {"network/connection_timeout", 100, 600000, false},
        {"network/utm_polling_interval", 100, 86400000, false},
        {"network/utm_update_store_interval", 0, 8760, false},
        {"cr/m115_pipe_check_interval", 1000, 3600000, true},
        {"proxy/incoming_connection_timeout", 100, 3600000, false},
        {"transport/stomp_interquery_interval", 0, 3600, false},
        {"transport/http_interquery_interval", 0, 3600, false},
        {"debug/store_packets_delay", 0, 600000, false},
        {"transport/state_timeout", 1000, 86400000, false},
        {"frontend/heartbeat_timeout", 1000, 3600000, false},
    };
    for (const auto &k : keys) {
        // Adds one row named after the key and the case, which keeps the names unique even where
        // two cases give the same text, as "0" and "lowest" do for a range from 0.
        const auto row = [&](const char *name, const QByteArray &text, bool taken) {
            QTest::addRow("%s, %s", k.key, name) << QString::fromLatin1(k.key) << text << taken;
        };
        row("not a number", "abc", false);
        row("empty", "", false);
        row("0", "0", k.low == 0 || k.zeroSwitchesOff);
        row("negative", "-1", false);
        // One step under the range: 999 for a range from 1000, -1 for a range from 0. The second
        // condition would matter for a range from 1, where the step down lands on the 0 that
        // switches off.
        row("below the range", QByteArray::number(k.low - 1), k.low - 1 == 0 && k.zeroSwitchesOff);
        row("lowest", QByteArray::number(k.low), true);
        row("highest", QByteArray::number(k.high), true);
        row("past the range", QByteArray::number(k.high + 1), false);
        // This is 2 to the power of 32, whose low 32 bits are all 0. A reading that cut it to 32
        // bits first would see 0, which several of these ranges accept.
        row("past 32 bits", "4294967296", false);
    }
}

// An interval or time-out that drives a timer or a wait is taken only from
// its range; anything else is told once, naming the key, and the key's
// default holds.
void TestSettings::intervalsKeepToTheirRange()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, text);
    QFETCH(bool, taken);
    const QStringList parts = key.split(QLatin1Char('/'));
    writeIni("[" + parts.at(0).toLatin1() + "]\n" + parts.at(1).toLatin1() + "=" + text + "\n");
    const KeyCase &c = keyCase(key);
    // Must be in place before the first view, which is the one expected to warn. The second view
    // reads the same value and may not add another warning.
    LogCapture log;
    {
        Settings settings;
        Settings again;
    }
    const QStringList warnings = log.warnings();
    if (taken) {
        // Compared as signed 64-bit numbers, which suits the unsigned intervals and the qint32
        // ones alike.
        QCOMPARE(c.get().toLongLong(), text.toLongLong());
        QCOMPARE(warnings, QStringList());
    } else {
        QCOMPARE(c.get(), c.defaultValue);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(key), qPrintable(warnings.first()));
    }
}

void TestSettings::keysOutsideTheTableAreNotApplied_data()
{
    QTest::addColumn<QByteArray>("ini");
    // A backslash in an ini key separates groups for QSettings, so this line names
    // network/utm_host/extra and not network/utm_host.
    QTest::newRow("three levels") << QByteArray("[network]\nutm_host\\extra=other\n");
    // QSettings treats the section General as the top level without a group, so this is the bare
    // key utm_host.
    QTest::newRow("general section") << QByteArray("[General]\nutm_host=other\n");
    QTest::newRow("other group") << QByteArray("[net]\nutm_host=other\n");
    // This row and the next show that groups and keys are matched with their case, as they are
    // when QSettings reads an ini file on Linux.
    QTest::newRow("group case differs") << QByteArray("[Network]\nutm_host=other\n");
    QTest::newRow("key case differs") << QByteArray("[network]\nUTM_HOST=other\n");
}

void TestSettings::keysOutsideTheTableAreNotApplied()
{
    QFETCH(QByteArray, ini);
    writeIni(ini);
    Settings settings;
    QCOMPARE(Settings::utmHost(), QString("localhost"));
}

void TestSettings::everyKeyTypeSurvivesSaveAndLoad_data()
{
    QTest::addColumn<QString>("key");
    for (const QString &key : savedKeys())
        QTest::newRow(qPrintable(key)) << key;
}

void TestSettings::everyKeyTypeSurvivesSaveAndLoad()
{
    QFETCH(QString, key);
    const KeyCase &c = keyCase(key);
    {
        // The value is assigned and saved in a block of its own, so this view is gone before the
        // file is read again.
        Settings settings;
        c.set(c.sample);
        QCOMPARE(c.get(), c.sample);
        QVERIFY(settings.save());
    }
    // Without this the static value would still be the sample and the load below would prove
    // nothing. The comparison with the default right after makes sure it was really put back.
    Settings::restoreDefaults();
    QCOMPARE(c.get(), c.defaultValue);
    Settings settings;
    QCOMPARE(c.get(), c.sample);
}

void TestSettings::collectItemsFollowsTheFixedOrder()
{
    const QList<SettingItem> items = Settings::collectItems();
    QStringList keys;
    for (const SettingItem &item : items)
        keys.append(item.fullKey());
    // Compares names and order in one go, so a key left out, added or moved fails here.
    QCOMPARE(keys, savedKeys());

    // The types in which the values are written: the small unsigned ones
    // widened to a signed integer.
    const QHash<QString, int> types = {
        {"network/utm_host", QMetaType::QString},
        {"network/clean_docs", QMetaType::Bool},
        {"network/clean_age", QMetaType::Int},
        {"network/connection_timeout", QMetaType::UInt},
        {"cr/autosearch", QMetaType::Int},
        {"cr/m115_broken_pipe_behavior", QMetaType::Int},
        {"cr/m115_pipe_check_interval", QMetaType::UInt},
        {"registration/terminal_id", QMetaType::ULongLong},
    };
    for (const SettingItem &item : items) {
        if (types.contains(item.fullKey()))
            QVERIFY2(item.value().userType() == types.value(item.fullKey()),
                     qPrintable(item.fullKey()));
    }
    // No view was built and nothing assigned, so the items carry the defaults that init()
    // restored, which is 1 for this key.
    QCOMPARE(items.at(keys.indexOf("cr/autosearch")).value().toInt(), 1);
}

void TestSettings::saveWritesAssignedKeysAndKeepsTheRest()
{
    // The first line stands above any section and so has no group. state_timeout and dbg_path are
    // keys that Settings reads but does not write, and the entry under [custom] is unknown to it.
    // All of them have to come through the save.
    writeIni("locale=ru_RU\n"
             "[transport]\nstate_timeout=1000\n"
             "[frontend]\ndbg_path=/tmp/dbg\n"
             "[custom]\nentry=kept\n"
             "[network]\nutm_port=9090\n");
    Settings settings;
    Settings::setUtmHost(QStringLiteral("utm.local"));
    Settings::setCleanDocs(false);
    Settings::setTerminalId(0);
    QVERIFY(settings.save());

    const QMap<QString, QString> file = qsettingsTexts(readIni());
    QStringList expectedKeys = savedKeys();
    expectedKeys << "custom/entry"
                 << "frontend/dbg_path"
                 << "locale"
                 << "transport/state_timeout";
    // QMap returns its keys sorted, so the expected list has to be sorted too before the two can
    // be compared.
    expectedKeys.sort();
    QCOMPARE(file.keys(), expectedKeys);
    QCOMPARE(file.value("network/utm_host"), QString("utm.local"));
    QCOMPARE(file.value("network/utm_port"), QString("9090"));
    QCOMPARE(file.value("transport/state_timeout"), QString("1000"));
    QCOMPARE(file.value("frontend/dbg_path"), QString("/tmp/dbg"));
    QCOMPARE(file.value("custom/entry"), QString("kept"));
    QCOMPARE(file.value("locale"), QString("ru_RU"));

    const QByteArray text = readIni();
    // The line feed belongs to the search text: the added lines take the line ends that the file
    // already has, and clean_docs=false has to be a whole line.
    QVERIFY(text.contains("clean_docs=false\n"));
    // 0 is this key's default as well. The key has to be in the file all the same.
    QVERIFY(text.contains("terminal_id=0\n"));

    Settings::restoreDefaults();
    Settings reread;
    // This key has no setter in the table of cases and 600000 as its default, so 1000 can come
    // from nowhere but the file.
    QCOMPARE(Settings::stateTimeout(), 1000);
    QCOMPARE(Settings::frontendDbgPath(), QString("/tmp/dbg"));
    QCOMPARE(Settings::utmHost(), QString("utm.local"));
    QCOMPARE(Settings::cleanDocs(), false);
}

void TestSettings::valuesWithoutKeyStayOutOfTheFile()
{
    Settings settings;
    for (const PlainCase &c : plainCases())
        c.set(c.sample);
    QVERIFY(settings.save());
    const QByteArray text = readIni();
    QVERIFY(!text.contains("ООО"));
    QVERIFY(!text.contains("setup.exe"));
    QVERIFY(!text.contains("020000000002"));
    // Only the saved keys are written.
    QStringList keys = savedKeys();
    keys.sort();
    // Compares the complete set of keys, so a value that got into the file under some other name
    // or spelling shows as well.
    QCOMPARE(qsettingsTexts(text).keys(), keys);

    // A reload leaves them alone.
    Settings reread;
    for (const PlainCase &c : plainCases())
        QVERIFY2(c.get() == c.sample, qPrintable(c.name));
}

void TestSettings::unsavedValueSurvivesViewOfAnotherThread()
{
    writeIni("[network]\nutm_host=from-file\n");
    Settings writer;
    QCOMPARE(Settings::utmHost(), QString("from-file"));
    // From here on memory and file disagree, and the value is marked as unsaved. The reloads that
    // follow must not bring back from-file.
    Settings::setUtmHost(QStringLiteral("assigned"));

    QString seenByThread;
    // Building a view in another thread reloads the file into the same static values that this
    // thread uses, so the assignment is at risk on both sides.
    QScopedPointer<QThread> thread(QThread::create([&seenByThread] {
        Settings reader;
        seenByThread = Settings::utmHost();
    }));
    thread->start();
    // The thread writes to a local of this function by reference, so it has to be finished before
    // that text is read or the function returns.
    QVERIFY(thread->wait(10000));
    QCOMPARE(seenByThread, QString("assigned"));
    QCOMPARE(Settings::utmHost(), QString("assigned"));

    // The module reloads before it writes; the assignment must still be written.
    IniSettingsLoadModule module;
    QVERIFY(module.save());
    // Read through a separate QSettings, which looks at the file. Settings::utmHost() would return
    // the assigned value whether or not it was written.
    QCOMPARE(QSettings(Settings::iniFilePath(), QSettings::IniFormat)
                 .value("network/utm_host")
                 .toString(),
             QString("assigned"));

    // Once saved, the file rules again.
    writeIni("[network]\nutm_host=edited-outside\n");
    Settings after;
    QCOMPARE(Settings::utmHost(), QString("edited-outside"));
}

void TestSettings::assignmentsSurviveConcurrentViews()
{
    writeIni("[network]\nutm_host=from-file\n");
    // Tells the readers to stop. The release store at the end pairs with the acquire load in their
    // loop.
    QAtomicInt stop(0);
    QAtomicInt views(0);
    QList<QThread *> readers;
    for (int n = 0; n < 4; ++n) {
        readers.append(QThread::create([&stop, &views] {
            while (!stop.loadAcquire()) {
                // Each turn loads the file into the shared values while the main thread assigns
                // and saves, which is the race under test.
                Settings reader;
                // Reading every kind of value while others assign.
                Settings::utmHost().size();
                Settings::terminalId();
                Settings::lastUtmInfo().fsrarId().size();
                views.fetchAndAddRelaxed(1);
            }
        }));
        readers.last()->start();
    }

    // Failures are collected and checked after the readers have ended. A QVERIFY inside the loop
    // would return from the function while the threads still use stop and views, which are its
    // locals.
    QStringList lost;
    for (int round = 0; round < 200; ++round) {
        const QString host = QStringLiteral("host-%1").arg(round);
        Settings writer;
        Settings::setUtmHost(host);
        Settings::setTerminalId(quint64(round));
        UtmInfo info;
        info.setFsrarId(QString::number(round));
        Settings::setLastUtmInfo(info);
        // Let the readers reload while the value is assigned and unsaved.
        QThread::yieldCurrentThread();
        if (Settings::utmHost() != host || Settings::terminalId() != quint64(round))
            lost.append(host);
        // Saving on even rounds alone lets the readers meet saved and unsaved values. The last
        // round, 199, is odd, so host-199 is left in memory without having been written, which the
        // end of the test builds on.
        if (round % 2 == 0) {
            if (!writer.save())
                lost.append(QStringLiteral("save %1").arg(round));
        }
        // Asked on odd rounds as well, where no save was made and the assignment has to outlast
        // the reloads by itself.
        if (Settings::utmHost() != host)
            lost.append(host + QStringLiteral(" after save"));
    }
    stop.storeRelease(1);
    for (QThread *thread : readers) {
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(", ")));
    // If no view was ever built, the loop above ran without any competition and shows nothing.
    QVERIFY(views.loadRelaxed() > 0);

    // The last round was not saved; a save now writes it.
    QCOMPARE(Settings::utmHost(), QString("host-199"));
    QVERIFY(Settings().save());
    // Drops the value in memory, so host-199 and 199 can only come from the file that the save
    // just wrote.
    Settings::restoreDefaults();
    Settings reread;
    QCOMPARE(Settings::utmHost(), QString("host-199"));
    QCOMPARE(Settings::terminalId(), quint64(199));
}

void TestSettings::saveClearsUnsavedMarkOnlyForWrittenValues()
{
    Settings settings;
    // Assigned and then saved, so the value is no longer ahead of the file and the next reload may
    // replace it.
    Settings::setUtmPort(QStringLiteral("1111"));
    QVERIFY(settings.save());
    // An outside edit of a saved key is read by the next view...
    writeIni("[network]\nutm_port=2222\nutm_host=edited\n");
    Settings reread;
    QCOMPARE(Settings::utmPort(), QString("2222"));
    // ...but not over an assignment made after it.
    Settings::setUtmHost(QStringLiteral("mine"));
    writeIni("[network]\nutm_port=3333\nutm_host=edited again\n");
    Settings again;
    // One and the same reload takes the port from the file and leaves the host alone, so the
    // unsaved mark belongs to the single key and not to the settings as a whole.
    QCOMPARE(Settings::utmPort(), QString("3333"));
    QCOMPARE(Settings::utmHost(), QString("mine"));
}

void TestSettings::unwritableFileIsReported_data()
{
    QTest::addColumn<bool>("iniIsFolder");
    QTest::newRow("ini path is a folder") << true;
    QTest::newRow("program folder is a file") << false;
}

void TestSettings::unwritableFileIsReported()
{
    QFETCH(bool, iniIsFolder);
    // Root ignores permission bits, so the file is made unwritable by what
    // stands at its path.
    if (iniIsFolder) {
        // A folder at the file's own path can be neither read nor written as a file, whoever runs
        // the test.
        QVERIFY(QDir().mkpath(Settings::iniFilePath()));
    } else {
        // The home is set to a plain file, so the ini path lies below something that is not a
        // folder and cannot be created.
        const QString blocker = m_home->filePath("program");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv("TESSARIN_EGAIS_HOME", blocker.toUtf8());
    }
    const QRegularExpression readWarning("Не удалось прочитать файл настроек");
    const QRegularExpression writeWarning(
        "Не удалось записать файл настроек .*tessarin_egais\\.ini");
    // Just the folder at the ini path causes a read warning. In the other case no ini file exists,
    // which is the normal state of a new installation and is not reported.
    if (iniIsFolder)
        QTest::ignoreMessage(QtWarningMsg, readWarning);
    Settings settings;
    Settings::setUtmHost(QStringLiteral("assigned"));

    // Announced right before the save: the message has to be registered before it is logged, and
    // the test fails if it does not come.
    QTest::ignoreMessage(QtWarningMsg, writeWarning);
    QVERIFY(!settings.save());

    // The same failure again is not told again (the core saves after every
    // UTM session).
    {
        // Two other ways to save are tried, the module and the loader, so the failure has to be
        // remembered for the whole process and not in one object. The filter leaves aside any read
        // warnings.
        LogCapture log;
        QVERIFY(!IniSettingsLoadModule().save());
        SettingsLoader loader;
        QVERIFY(!loader.save());
        QCOMPARE(log.warnings().filter(writeWarning), QStringList());
    }

    // The assignment was not written, so it is still unsaved and kept.
    QCOMPARE(Settings::utmHost(), QString("assigned"));

    // Once a save went through, a failure is told again.
    if (iniIsFolder)
        QVERIFY(QDir().rmdir(Settings::iniFilePath()));
    else
        qputenv("TESSARIN_EGAIS_HOME", m_home->path().toUtf8());
    // Succeeds because the obstacle was just removed, and by that ends the silence about write
    // failures.
    QVERIFY(Settings().save());
    if (iniIsFolder)
        QVERIFY(QFile::remove(Settings::iniFilePath()) && QDir().mkpath(Settings::iniFilePath()));
    else
        qputenv("TESSARIN_EGAIS_HOME", m_home->filePath("program").toUtf8());
    Settings::setUtmHost(QStringLiteral("again"));
    // The path could be read in the meantime, so the failure to read it is news again and warns
    // once more.
    if (iniIsFolder)
        QTest::ignoreMessage(QtWarningMsg, readWarning);
    QTest::ignoreMessage(QtWarningMsg, writeWarning);
    QVERIFY(!Settings().save());
}

void TestSettings::loadModuleAndLoaderReadAndWriteTheFile()
{
    // Two values differ from their defaults, so the load can be seen; the many keys that are not
    // here show what a save adds.
    writeIni("[network]\nutm_port=9090\n[cr]\nport=/dev/ttyUSB0\n");
    SettingsLoader loader;
    QVERIFY(loader.load());
    QCOMPARE(Settings::utmPort(), QString("9090"));
    QCOMPARE(Settings::crPort(), QString("/dev/ttyUSB0"));

    // Nothing assigned: the values the file held stay, the keys it lacked
    // come with their defaults; then nothing more changes.
    QVERIFY(loader.save());
    QMap<QString, QString> file = qsettingsTexts(readIni());
    QCOMPARE(file.value("network/utm_port"), QString("9090"));
    QCOMPARE(file.value("cr/port"), QString("/dev/ttyUSB0"));
    QCOMPARE(file.value("network/utm_host"), QString("localhost"));
    QCOMPARE(file.value("cr/autosearch"), QString("1"));
    // Kept byte for byte, to show below that a save with nothing to change leaves the file as it
    // is.
    const QByteArray whole = readIni();
    // Added keys of a section go below the keys it already has, so the old beginning of the file
    // stays intact.
    QVERIFY(whole.startsWith("[network]\nutm_port=9090\n"));
    QVERIFY(whole.contains("[cr]\nport=/dev/ttyUSB0\n"));
    QVERIFY(loader.save());
    QCOMPARE(readIni(), whole);
    Settings::setCrAutosearch(0);
    QVERIFY(loader.save());
    file = qsettingsTexts(readIni());
    QCOMPARE(file.value("network/utm_port"), QString("9090"));
    QCOMPARE(file.value("cr/port"), QString("/dev/ttyUSB0"));
    QCOMPARE(file.value("cr/autosearch"), QString("0"));

    // All assignments were saved by now, so nothing stands against the new port when the module
    // loads.
    writeIni("[network]\nutm_port=7070\n");
    IniSettingsLoadModule module;
    QVERIFY(module.load());
    QCOMPARE(Settings::utmPort(), QString("7070"));
}

void TestSettings::fsrarIdMatchingUtm_data()
{
    QTest::addColumn<bool>("utmRead");
    QTest::addColumn<QString>("utmFsrarId");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("matching");

    // With nothing read, the last UtmInfo still has its default id, which is empty. An empty
    // setting equals it, so this pair counts as a match.
    QTest::newRow("nothing read, empty setting") << false << QString() << QString() << true;
    QTest::newRow("nothing read, setting given") << false << QString() << "010000000001" << false;
    QTest::newRow("equal") << true << "010000000001"
                           << "010000000001" << true;
    QTest::newRow("last digit differs") << true << "010000000001"
                                        << "010000000002" << false;
    // The comparison is exact: a letter in another case or a blank at the end makes the two
    // differ, and nothing is trimmed first.
    QTest::newRow("case differs") << true << "01000000000a"
                                  << "01000000000A" << false;
    QTest::newRow("trailing blank") << true << "010000000001"
                                    << "010000000001 " << false;
    QTest::newRow("utm read, empty setting") << true << "010000000001" << QString() << false;
}

void TestSettings::fsrarIdMatchingUtm()
{
    QFETCH(bool, utmRead);
    QFETCH(QString, utmFsrarId);
    QFETCH(QString, setting);
    QFETCH(bool, matching);
    Settings settings;
    // Skipped for the rows where no UTM was read, so those compare the setting with the default
    // UtmInfo.
    if (utmRead) {
        UtmInfo info;
        info.setFsrarId(utmFsrarId);
        Settings::setLastUtmInfo(info);
    }
    Settings::setFsrarId(setting);
    QCOMPARE(Settings::isFsrarIdMatchingUtm(), matching);
}

void TestSettings::handWrittenLinesSurviveSaves_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("line"); // the value as it stands in the file
    // False where QSettings reads the lines after it as part of the value:
    // no save can then leave the file reading as it did.
    QTest::addColumn<bool>("saveable");

    const QString password = QStringLiteral("transport/stomp_password");
    const QString caFile = QStringLiteral("transport/server_ca_file");
    // As a person types them.
    QTest::newRow("comma and semicolon") << password << QByteArray("p,ss;word") << true;
    // QSettings ends an unquoted value at the semicolon, so this one reads as pa. The rest of the
    // line has to stay in the file even though no setting holds it.
    QTest::newRow("semicolon") << password << QByteArray("pa;ss") << true;
    QTest::newRow("comma in a path") << caFile << QByteArray("/etc/ssl/ca,maker.pem") << true;
    QTest::newRow("Windows path") << caFile << QByteArray("C:\\tessarin\\certs\\ca.pem") << true;
    // Backslash with n, t or f is an escape for QSettings, so what it reads here is not the path
    // that was typed. The test asks that the bytes stay and that Settings reads the same text as
    // QSettings.
    QTest::newRow("Windows path of escape letters")
        << caFile << QByteArray("C:\\new\\track\\file.pem") << true;
    QTest::newRow("network path") << caFile << QByteArray("\\\\server\\certs\\ca.pem") << true;
    // The comma makes a list, which reads as "shop,17". Writing the read value back would lose the
    // blank, so the line itself has to be kept.
    QTest::newRow("comma and blank")
        << "transport/stomp_username" << QByteArray("shop, 17") << true;
    QTest::newRow("UTF-8 text") << "transport/news_from_dealer" << QByteArray("Дилер 17") << true;
    QTest::newRow("quoted by hand") << password << QByteArray("\"my pass\"") << true;
    QTest::newRow("at sign") << password << QByteArray("@secret") << true;
    QTest::newRow("blanks around") << password << QByteArray("  p,ss  ") << true;
    QTest::newRow("hex-like escape in a path") << caFile << QByteArray("C:\\x64\\ca.pem") << true;
    QTest::newRow("note after the value")
        << "transport/stomp_username" << QByteArray("shop17 ; логин") << true;
    // The quote is never closed, so QSettings goes on reading into the lines below, and a change
    // or addition there would alter this value.
    QTest::newRow("double quote inside") << password << QByteArray("pa\"ss") << false;
    // A backslash at the end of a line joins the next line to the value, with the same effect as
    // the open quote above.
    QTest::newRow("folder with a last backslash")
        << caFile << QByteArray("C:\\tessarin\\certs\\") << false;
    // As QSettings writes them (the program's files of before).
    QTest::newRow("QSettings quotes") << password << QByteArray("\"p,ss;word\"") << true;
    QTest::newRow("QSettings backslashes")
        << caFile << QByteArray("C:\\\\tessarin\\\\ca.pem") << true;
    QTest::newRow("QSettings codes")
        << "transport/news_from_dealer" << QByteArray("\\x414\\x438\\x43b\\x435\\x440 17") << true;
    QTest::newRow("QSettings at sign") << password << QByteArray("@@secret") << true;
}

// A settings file edited by hand: its lines stay as they are through the
// program's saves (of another key, and the core's after each UTM home-page
// read), which only add the keys it lacks, and each value reads as QSettings
// reads it. A file whose lines would read otherwise after any change is
// left as it is, and the save says so.
void TestSettings::handWrittenLinesSurviveSaves()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, line);
    QFETCH(bool, saveable);
    // The file as a Linux editor and as Notepad leave it.
    for (const QByteArray &newline : {QByteArray("\n"), QByteArray("\r\n")}) {
        // The second turn, with Windows line ends, must not start from the values that the first
        // one assigned.
        Settings::restoreDefaults();
        const QStringList parts = key.split(QLatin1Char('/'));
        // Surrounds the tested line with what a save could damage: notes, blanks around an equals
        // sign, an empty line. The network section comes last, so the line that the save changes
        // lies below the tested one, and the empty last element ends the file with a line end.
        const QByteArray ini
            = QByteArrayList({"; Настройки магазина", "[" + parts.at(0).toUtf8() + "]",
                              "; от сервера производителя", parts.at(1).toUtf8() + "=" + line,
                              "stomp_host = srv.example.org", "", "[network]", "utm_host=10.0.0.5",
                              ""})
                  .join(newline);
        writeIni(ini);
        // Worked out from the same bytes by the QSettings fixture, so the rows need not spell out
        // what an odd line reads as.
        const QString expected = qsettingsText(ini, key);
        {
            Settings settings;
            Settings::setUtmHost(QStringLiteral("10.0.0.7"));
            if (!saveable) {
                QTest::ignoreMessage(QtWarningMsg,
                                     QRegularExpression("Не удалось записать файл настроек"));
                QVERIFY(!settings.save());
                // A refused save must leave every byte in place, and the value read from the odd
                // line has to be available still.
                QCOMPARE(readIni(), ini);
                QCOMPARE(keyCase(key).get().toString(), expected);
                continue;
            }
            QVERIFY(settings.save());
        }
        // The old file with one line changed, the only difference that the assignment itself
        // should make. addedLines() then accounts for the keys that the file lacked.
        QByteArray expectedIni = ini;
        expectedIni.replace("utm_host=10.0.0.5", "utm_host=10.0.0.7");
        const QByteArray saved = readIni();
        const QString added = addedLines(expectedIni, saved);
        QVERIFY2(added.isEmpty(), qPrintable(added));
        {
            Settings settings;
            // The last UtmInfo has no key in the file. After the save above the file holds all
            // saved keys, so this save finds nothing to change and the bytes must stay the same.
            UtmInfo info;
            info.setFsrarId(QStringLiteral("030000000001"));
            Settings::setLastUtmInfo(info);
            QVERIFY(settings.save());
        }
        QCOMPARE(readIni(), saved);

        // Removes the assigned host and the loaded values, so the three comparisons below speak
        // for the saved file.
        Settings::restoreDefaults();
        Settings settings;
        QCOMPARE(keyCase(key).get().toString(), expected);
        QCOMPARE(Settings::stompHost(), QStringLiteral("srv.example.org"));
        QCOMPARE(Settings::utmHost(), QStringLiteral("10.0.0.7"));
    }
}

void TestSettings::savedKeysChangeOnlyTheirLines_data()
{
    QTest::addColumn<QByteArray>("before");
    // Holds the old lines and those of the three assigned keys. The other saved keys that a save
    // brings in are left to addedLines(), so this column does not grow with the table of keys.
    QTest::addColumn<QByteArray>("after");

    // The port changes in place, the INN joins its section after the
    // section's last key, the terminal id comes in a section of its own.
    QTest::newRow("lines") << QByteArray("[network]\n"
                                         "utm_port = 8080\n"
                                         "; UTM of the shop\n"
                                         "utm_host=10.0.0.5\n"
                                         "\n"
                                         "[requisites]\n"
                                         "kpp=770101001\n"
                                         "; no INN yet\n")
                           << QByteArray("[network]\n"
                                         "utm_port = 9090\n"
                                         "; UTM of the shop\n"
                                         "utm_host=10.0.0.5\n"
                                         "\n"
                                         "[requisites]\n"
                                         "kpp=770101001\n"
                                         "inn=7701234567\n"
                                         "; no INN yet\n"
                                         "\n"
                                         "[registration]\n"
                                         "terminal_id=42\n");
    // The file starts with a UTF-8 byte-order mark, which has to stay at the front. Its last line,
    // kpp=1, has no end, so it gains CR LF before inn is put below it, and the new lines follow
    // the Windows line ends of the rest.
    QTest::newRow("Windows line ends, no last line end")
        << QByteArray("\xef\xbb\xbf[network]\r\nutm_port=8080\r\n\r\n[requisites]\r\nkpp=1")
        << QByteArray("\xef\xbb\xbf[network]\r\nutm_port=9090\r\n\r\n[requisites]\r\nkpp=1\r\n"
                      "inn=7701234567\r\n\r\n[registration]\r\nterminal_id=42\r\n");
    // QSettings reads the last of the two lines: that one changes.
    QTest::newRow("key written twice")
        << QByteArray("[network]\nutm_port=1\n[requisites]\n[network]\nutm_port=2\n")
        << QByteArray("[network]\nutm_port=1\n[requisites]\ninn=7701234567\n[network]\n"
                      "utm_port=9090\n\n[registration]\nterminal_id=42\n");
    QTest::newRow("no file") << QByteArray()
                             << QByteArray("[network]\nutm_port=9090\n\n[requisites]\n"
                                           "inn=7701234567\n\n[registration]\nterminal_id=42\n");
}

void TestSettings::savedKeysChangeOnlyTheirLines()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    // A null array stands for no file at all. An empty one that is not null would create an empty
    // ini, which is another case.
    if (!before.isNull())
        writeIni(before);
    Settings settings;
    Settings::setUtmPort(QStringLiteral("9090"));
    Settings::setInn(QStringLiteral("7701234567"));
    Settings::setTerminalId(42);
    QVERIFY(settings.save());
    // Besides these lines, only the saved keys that the file lacked.
    const QByteArray saved = readIni();
    const QString added = addedLines(after, saved);
    QVERIFY2(added.isEmpty(), qPrintable(added));

    // QSettings reads what was written, and a second save changes nothing.
    const QMap<QString, QString> file = qsettingsTexts(saved);
    QCOMPARE(file.value("network/utm_port"), QStringLiteral("9090"));
    QCOMPARE(file.value("requisites/inn"), QStringLiteral("7701234567"));
    QCOMPARE(file.value("registration/terminal_id"), QStringLiteral("42"));
    // A new view with nothing assigned finds the file complete and has no reason to touch it.
    QVERIFY(Settings().save());
    QCOMPARE(readIni(), saved);
}

void TestSettings::programWrittenValuesReadBackTheSame_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("comma") << "a,b";
    QTest::newRow("comma and semicolon") << "p,ss;word";
    QTest::newRow("equals sign") << "x=y";
    // Blanks at the ends of an unquoted value are lost when it is read, so this value survives
    // only if the writer protects them.
    QTest::newRow("blanks at the ends") << "  padded ";
    QTest::newRow("backslashes") << "C:\\tessarin\\certs\\ca.pem";
    QTest::newRow("escape letters") << "C:\\new\\track";
    QTest::newRow("double quotes") << "say \"hi\"";
    QTest::newRow("quoted") << "\"quoted\"";
    QTest::newRow("Cyrillic") << "Дилер 17";
    // A character code such as \x44c has no fixed length in an ini file. The digits and letters
    // that follow here are all valid hex digits and would be read as part of the code of the last
    // Cyrillic letter if the writer did not keep them apart.
    QTest::newRow("Cyrillic before digits") << "пароль1234abc";
    QTest::newRow("at sign") << "@secret";
    QTest::newRow("two at signs") << "@@secret";
    // QSettings uses a leading @ for encoded types, and this very text is its form of an invalid
    // QVariant. The value has to come back as plain text.
    QTest::newRow("at sign word") << "@Invalid()";
    QTest::newRow("empty") << "";
}

// What the program writes, and what QSettings wrote for it before, reads
// back as the same value; QSettings reads the program's lines too.
void TestSettings::programWrittenValuesReadBackTheSame()
{
    QFETCH(QString, value);
    {
        Settings settings;
        Settings::setStompPassword(value);
        QVERIFY(settings.save());
    }
    // Checks the written line with the QSettings reading, independently of how Settings itself
    // reads the file.
    QCOMPARE(qsettingsText(readIni(), "transport/stomp_password"), value);
    Settings::restoreDefaults();
    {
        Settings settings;
        QCOMPARE(Settings::stompPassword(), value);
    }

    // The file is made anew by QSettings alone, so the line under test has its quoting and not the
    // one the program chose.
    QFile::remove(Settings::iniFilePath());
    {
        // QSettings writes at the latest when it is destroyed, so it sits in a block that ends
        // before the view is built.
        QSettings file(Settings::iniFilePath(), QSettings::IniFormat);
        file.setValue("transport/stomp_password", value);
    }
    Settings::restoreDefaults();
    {
        Settings settings;
        QCOMPARE(Settings::stompPassword(), value);
    }

    // A password typed by hand, changed by the program: its line takes the
    // new value, the hand-written lines around it stay.
    const QByteArray handWritten = "[transport]\r\n"
                                   "stomp_password = \"p,ss;word\" ; пароль\r\n"
                                   "server_ca_file=C:\\\\tessarin\\\\certs\\\\ca.pem\r\n";
    // The old password contains a comma and a semicolon inside its quotes, and a note follows
    // them, so the program has to find where the value ends before it can replace it.
    writeIni(handWritten);
    Settings::restoreDefaults();
    {
        Settings settings;
        QCOMPARE(Settings::stompPassword(), QStringLiteral("p,ss;word"));
        Settings::setStompPassword(value);
        QVERIFY(settings.save());
    }
    // Split at line feeds alone, so the carriage return stays on each piece and the comparisons
    // prove that the Windows line ends were kept.
    const QList<QByteArray> lines = readIni().split('\n');
    QCOMPARE(lines.at(0), QByteArray("[transport]\r"));
    // The name, the blanks around the equals sign and the line end are pinned. The text between is
    // not, as its quoting depends on the value; it is checked by reading it back further down.
    QVERIFY2(lines.at(1).startsWith("stomp_password = ") && lines.at(1).endsWith('\r'),
             lines.at(1).constData());
    // The neighbouring line keeps its doubled backslashes. Reading it and writing it again in
    // another form would show here.
    QCOMPARE(lines.at(2), QByteArray("server_ca_file=C:\\\\tessarin\\\\certs\\\\ca.pem\r"));
    Settings::restoreDefaults();
    Settings settings;
    QCOMPARE(Settings::stompPassword(), value);
    QCOMPARE(Settings::serverCaFile(), QStringLiteral("C:\\tessarin\\certs\\ca.pem"));
}

void TestSettings::valuesReadAsQSettingsReadsThem_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("line"); // the value as it stands in the file
    // Where set, the value read, beside QSettings' reading.
    QTest::addColumn<QVariant>("expected");

    const QString password = QStringLiteral("transport/stomp_password");
    const QString caFile = QStringLiteral("transport/server_ca_file");
    // A note after the value, on every kind of row.
    QTest::newRow("UTM port, note")
        << "network/utm_port" << QByteArray("8080 ; порт УТМ") << s("8080");
    QTest::newRow("UTM host, note")
        << "network/utm_host" << QByteArray("10.0.0.5 ; УТМ магазина") << s("10.0.0.5");
    QTest::newRow("register port, note")
        << "cr/port" << QByteArray("/dev/ttyUSB0 ; касса") << s("/dev/ttyUSB0");
    QTest::newRow("baud rate, note")
        << "cr/baudrate" << QByteArray("115200 ; скорость") << s("115200");
    QTest::newRow("data bits, note") << "cr/databits" << QByteArray("7;") << s("7");
    QTest::newRow("stop bits, note") << "cr/stopbits" << QByteArray("2 ; стоп") << s("2");
    QTest::newRow("proxy port, note")
        << "proxy/listen_port" << QByteArray("8089 ; для касс") << s("8089");
    QTest::newRow("number, note") << "network/connection_timeout" << QByteArray("5000 ; мс")
                                  << u(5000);
    QTest::newRow("flag, note") << "network/clean_docs" << QByteArray("false ; не чистить")
                                << QVariant(false);
    // The semicolon inside the quotes belongs to the value, the one after them starts the note.
    QTest::newRow("quoted password, note")
        << password << QByteArray("\"pa;ss\" ; пароль") << s("pa;ss");
    // Quotes and escapes, as QSettings takes them.
    QTest::newRow("quoted Windows path")
        << caFile << QByteArray("\"C:\\\\certs\\\\ca.pem\"") << s("C:\\certs\\ca.pem");
    // There are two layers of escaping. Eight backslashes in the literal are four in the file, and
    // those read as the two that open a network path.
    QTest::newRow("quoted network path")
        << caFile << QByteArray("\"\\\\\\\\nas\\\\certs\\\\ca.pem\"")
        << s("\\\\nas\\certs\\ca.pem");
    QTest::newRow("quoted double quote") << password << QByteArray("\"p\\\"w\"") << s("p\"w");
    // The hex digits may be capitals too: 43B is the same letter as the 43b that QSettings writes
    // in the codes row below.
    QTest::newRow("code of a letter") << password << QByteArray("\\x43B") << s("л");
    QTest::newRow("tab") << password << QByteArray("a\\tb") << s("a\tb");
    QTest::newRow("line feed and carriage return")
        << password << QByteArray("a\\nb\\rc") << s("a\nb\rc");
    // No text is given for this row. Single backslashes form escapes whose result is QSettings'
    // affair, so the test asks just that both readings agree.
    QTest::newRow("single backslashes") << caFile << QByteArray("C:\\certs\\ca.pem") << QVariant();
    QTest::newRow("list with a blank")
        << "transport/stomp_username" << QByteArray("shop, 17") << s("shop,17");
    // What comes out depends on the encoding that QSettings assumes for the file's bytes, so this
    // row also asks only for the same reading.
    QTest::newRow("UTF-8 text") << "transport/news_from_dealer" << QByteArray("Дилер 17")
                                << QVariant();
    QTest::newRow("empty") << password << QByteArray("") << s("");
    // Read the same before: quotes, backslashes, codes and "@" as QSettings
    // wrote them, and text that means itself.
    QTest::newRow("QSettings quotes") << password << QByteArray("\"p,ss;word\"") << s("p,ss;word");
    QTest::newRow("QSettings backslashes")
        << caFile << QByteArray("C:\\\\tessarin\\\\ca.pem") << s("C:\\tessarin\\ca.pem");
    QTest::newRow("QSettings codes")
        << "transport/news_from_dealer" << QByteArray("\\x414\\x438\\x43b\\x435\\x440 17")
        << s("Дилер 17");
    QTest::newRow("QSettings at sign") << password << QByteArray("@@secret") << s("@secret");
    QTest::newRow("quoted by hand") << password << QByteArray("\"my pass\"") << s("my pass");
    QTest::newRow("at sign") << password << QByteArray("@secret") << s("@secret");
    QTest::newRow("blanks around") << password << QByteArray("  p,ss  ") << s("p,ss");
    QTest::newRow("plain path") << caFile << QByteArray("/etc/ssl/ca.pem") << s("/etc/ssl/ca.pem");
}

// Each line of the file reads as QSettings reads it, whatever stands around
// it: notes, a byte-order mark, Windows line ends.
void TestSettings::valuesReadAsQSettingsReadsThem()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, line);
    QFETCH(QVariant, expected);
    const QStringList parts = key.split(QLatin1Char('/'));
    for (const QByteArray &bom : {QByteArray(), QByteArray("\xef\xbb\xbf")}) {
        for (const QByteArray &newline : {QByteArray("\n"), QByteArray("\r\n")}) {
            // Text stands before and after the tested line, so a reading that starts late or runs
            // on past the line end gives a different value.
            const QByteArray ini = bom
                + QByteArrayList({"; Настройки магазина", "[" + parts.at(0).toUtf8() + "]",
                                  "; от сервера производителя", parts.at(1).toUtf8() + "=" + line,
                                  "", "[zz]", "after=1", ""})
                      .join(newline);
            writeIni(ini);
            // Four files are tried for each row. Without this a value from the file before could
            // pass for one read from this file.
            Settings::restoreDefaults();
            Settings settings;
            const QString read = keyCase(key).get().toString();
            QCOMPARE(read, qsettingsText(ini, key));
            // An invalid variant marks a row without a fixed text; the comparison with QSettings
            // above has already been made for it.
            if (expected.isValid())
                QCOMPARE(read, expected.toString());
            // A view's own reading of a key, too.
            QCOMPARE(settingText(settings.value(key)), qsettingsText(ini, key));
        }
    }
}

void TestSettings::saveThatCannotBeWholeIsRefused_data()
{
    QTest::addColumn<bool>("folderLocked");
    QTest::addColumn<qint64>("sizeLimit"); // 0 for none

    // Writing straight into the file would work here, but it could break off half-way. The save is
    // expected to refuse rather than take that way.
    QTest::newRow("program folder not writable, the file writable") << true << qint64(0);
    QTest::newRow("program folder not writable, disk full") << true << qint64(64);
    // The old content alone is over 100 bytes, so a limit of 64 is met before the new file can be
    // complete.
    QTest::newRow("disk full") << false << qint64(64);
}

// A save either puts the whole new file in place or leaves the old one as
// it was, and says which.
void TestSettings::saveThatCannotBeWholeIsRefused()
{
    QFETCH(bool, folderLocked);
    QFETCH(qint64, sizeLimit);
    const QByteArray before = "; Магазин 17\r\n[network]\r\nutm_host = 10.0.0.5\r\n"
                              "utm_port=8080\r\n[requisites]\r\nfsrar_id=030000000001\r\n";
    writeIni(before);
    const QString folder = QFileInfo(Settings::iniFilePath()).path();
    // Built before the limits are set, so the file is read normally and the save is the only step
    // that meets them.
    Settings settings;
    Settings::setUtmHost(QStringLiteral("10.0.0.7"));
    Settings::setInn(QStringLiteral("7701234567"));
    bool saved = false;
    {
        // The limits end with this block. The checks below and the second save need ordinary
        // access again.
        FileAccessLimits limits(folderLocked ? folder : QString(), sizeLimit);
        // Reached where the limits cannot be put on the user who runs the test; without them the
        // save would go through and the row would mean nothing.
        if (!limits.isValid())
            QSKIP("no folder or size limit for root here");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Не удалось записать файл настроек"));
        saved = settings.save();
    }
    QVERIFY(!saved);
    QCOMPARE(readIni(), before);
    // Hidden files are listed too, so a temporary file left behind by the refused save would be
    // found.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({QStringLiteral("tessarin_egais.ini")}));
    // The assignments wait for a save that can be made.
    QCOMPARE(Settings::utmHost(), QStringLiteral("10.0.0.7"));
    // The same view saves again with nothing assigned anew, so the two values must have stayed
    // marked as unsaved through the refusal.
    QVERIFY(settings.save());
    QCOMPARE(qsettingsText(readIni(), "network/utm_host"), QStringLiteral("10.0.0.7"));
    QCOMPARE(qsettingsText(readIni(), "requisites/fsrar_id"), QStringLiteral("030000000001"));
}

void TestSettings::saveLeavesEverySavedKeyInTheFile_data()
{
    QTest::addColumn<QByteArray>("before"); // null for no file

    QTest::newRow("fresh program folder") << QByteArray();
    // The last line has no line end and belongs to a key that is read but not saved. Further keys
    // of its section have to go below it, so the save must end that line first.
    QTest::newRow("hand-written file lacking keys") << QByteArray("; Магазин 17\r\n"
                                                                  "[network]\r\n"
                                                                  "utm_host = 10.0.0.5 ; УТМ\r\n"
                                                                  "\r\n"
                                                                  "[custom]\r\n"
                                                                  "entry=kept\r\n"
                                                                  "[transport]\r\n"
                                                                  "stomp_password=\"pa;ss\"\r\n"
                                                                  "state_timeout=1000");
}

// A save, even one with nothing assigned (the core's after each read of the
// UTM's home page), leaves every saved key in the file: the ones it lacked
// with their values, every line it had as it stood.
void TestSettings::saveLeavesEverySavedKeyInTheFile()
{
    QFETCH(QByteArray, before);
    if (!before.isNull())
        writeIni(before);
    // Without a file this map is empty, and each saved key is then expected with its default.
    const QMap<QString, QString> read = qsettingsTexts(before);
    {
        Settings settings;
        QVERIFY(settings.save());
    }
    QVERIFY(QFile::exists(Settings::iniFilePath()));
    const QByteArray after = readIni();
    const QMap<QString, QString> reread = qsettingsTexts(after);
    // A value that the file had is expected unchanged; a key that it lacked is expected with the
    // default in the text form that settingText() gives.
    for (const QString &key : savedKeys()) {
        QVERIFY2(reread.contains(key), qPrintable(key));
        const QString expected
            = read.contains(key) ? read.value(key) : settingText(keyCase(key).defaultValue);
        QVERIFY2(reread.value(key) == expected, qPrintable(key + " = " + reread.value(key)));
    }
    // Covers the keys that savedKeys() does not list, here custom/entry and
    // transport/state_timeout.
    for (auto it = read.cbegin(); it != read.cend(); ++it)
        QCOMPARE(reread.value(it.key()), it.value());
    // Flags are written as the words true and false and not as 1 and 0.
    QVERIFY(after.contains("clean_docs=true"));
    QVERIFY(after.contains("enable_sells_by_ean=false"));

    // The lines the file had, in their order and byte for byte.
    const QList<QByteArray> oldLines = before.split('\n');
    const QList<QByteArray> newLines = after.split('\n');
    // Walks forward through the new file as addedLines() does, but lets any line stand between two
    // old ones, since the loops above have already compared the values.
    int next = 0;
    for (const QByteArray &line : oldLines) {
        while (next < newLines.size() && newLines.at(next) != line
               && newLines.at(next) != line + '\r')
            ++next;
        QVERIFY2(next < newLines.size(), line.constData());
        ++next;
    }

    // A file that holds every key is not written again.
    QVERIFY(Settings().save());
    QCOMPARE(readIni(), after);
}

// A file the program makes has the line ends QSettings, which made it
// before, writes on this platform (CR LF on Windows, where an older Notepad
// shows a file of bare line feeds as one line).
void TestSettings::freshFileHasThePlatformsLineEnds()
{
    // Made by QSettings on the machine that runs the test, so the expected line end is found out
    // and not fixed to one platform.
    QByteArray reference;
    {
        const QString path = m_home->filePath("reference/made.ini");
        {
            // The file appears when this object is destroyed, so the block has to end before the
            // file is opened for reading.
            QSettings made(path, QSettings::IniFormat);
            made.setValue("network/utm_host", "localhost");
            made.setValue("requisites/inn", "7701234567");
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        reference = file.readAll();
    }
    const QByteArray lineEnd = reference.contains("\r\n") ? "\r\n" : "\n";
    QVERIFY(!QFile::exists(Settings::iniFilePath()));
    {
        Settings settings;
        Settings::setInn(QStringLiteral("7701234567"));
        QVERIFY(settings.save());
    }
    const QByteArray made = readIni();
    QVERIFY(made.endsWith(lineEnd));
    // Every line feed has to be part of a full line end. With CR LF, "a\r\nb\n" would count 2 line
    // feeds but 1 line end and fail.
    QCOMPARE(made.count('\n'), made.count(lineEnd));
    // Rules out a carriage return that stands alone: as many as there are lines with CR LF, none
    // with bare line feeds.
    QCOMPARE(made.count('\r'), lineEnd == "\r\n" ? made.count('\n') : 0);
}

void TestSettings::unreadableFileIsToldOnceWhileItStays_data()
{
    QTest::addColumn<bool>("tooLarge");
    QTest::newRow("a folder at the file's path") << false;
    QTest::newRow("file past the size bound") << true;
}

// Every UTM request builds a view, and each view reads the file: a file the
// program cannot read is told once while it stays so, and again once it was
// read in between.
void TestSettings::unreadableFileIsToldOnceWhileItStays()
{
    QFETCH(bool, tooLarge);
    const QByteArray good = "[network]\nutm_host=10.0.0.5\n";
    // Expects a plain file at the ini path, and mend() expects what this leaves, so the two have
    // to be called in turn. The checks inside return from the lambda alone.
    const auto spoil = [&] {
        if (!tooLarge) {
            QVERIFY(QFile::remove(Settings::iniFilePath()));
            QVERIFY(QDir().mkpath(Settings::iniFilePath()));
            return;
        }
        // A note as long as the bound, put behind good lines, takes the file past the bound while
        // its beginning would still read as a proper setting.
        writeIni(good + "; " + QByteArray(int(Settings::MaxIniFileBytes), 'x') + '\n');
    };
    const auto mend = [&] {
        // The folder has to be removed before a file can take its place. The file that is too
        // large is simply overwritten.
        if (!tooLarge)
            QVERIFY(QDir().rmdir(Settings::iniFilePath()));
        writeIni(good);
    };
    writeIni(good);
    spoil();
    // Starts after the file was spoiled, so all the warnings it holds come from the views below.
    LogCapture log;
    // The declaration is the whole loop body, so a view is built and destroyed on each turn,
    // twenty readings in all for one warning.
    for (int view = 0; view < 20; ++view)
        Settings settings;
    QVERIFY2(log.warnings().size() == 1, qPrintable(log.warnings().join('\n')));
    QVERIFY2(log.warnings().first().contains(Settings::iniFilePath()),
             qPrintable(log.warnings().first()));

    mend();
    // Empties the log, so that the second count covers the time after the file was read properly.
    log.clear();
    {
        // This one good reading is what makes the next failure worth a warning again.
        Settings settings;
        QCOMPARE(Settings::utmHost(), QStringLiteral("10.0.0.5"));
    }
    spoil();
    for (int view = 0; view < 20; ++view)
        Settings settings;
    QVERIFY2(log.warnings().size() == 1, qPrintable(log.warnings().join('\n')));
}

namespace {

// The rows carry these as int, a type that QtTest columns take without any registration.
enum FileShape { PlainFile, GrownAfterARead, LinkToADevice, LinkToAFifo };

// The bytes the calling thread has read so far, as the system counts them.
qint64 bytesReadByThisThread()
{
    // The system keeps this count for the thread that asks, so it has to be read in the same
    // thread whose reading is measured. rchar adds up what read calls returned, whether it came
    // from the disk or from the cache. -1 says that no count is to be had.
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        // The label is six characters long, and the number follows it after a blank.
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// A settings file of exactly size bytes that moves the work folder and
// names the UTM's host, padded with a note.
QByteArray boundedIni(const QString &workDir, qint64 size)
{
    // The semicolon at the end opens a note that the padding continues. For content of 60 bytes
    // and a size of 100 that makes 39 letters and a line feed, 100 in all. The size must leave
    // room for the content.
    QByteArray content = "workDir=" + workDir.toUtf8() + "\n[network]\nutm_host=10.0.0.5\n;";
    return content + QByteArray(int(size - content.size() - 1), 'x') + '\n';
}

} // namespace

void TestSettings::fileIsReadWithinItsBound_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("read");

    const qint64 bound = Settings::MaxIniFileBytes;
    // This row and the next mark the exact edge: a file as long as the bound is read whole, one
    // byte more and nothing of it counts.
    QTest::newRow("at the bound") << int(PlainFile) << bound << true;
    QTest::newRow("a byte past the bound") << int(PlainFile) << bound + 1 << false;
    QTest::newRow("8 MiB") << int(PlainFile) << 8 * bound << false;
    QTest::newRow("grown past the bound after a view read it")
        << int(GrownAfterARead) << 4 * bound << false;
    // The size is not used for the links, as neither target has a length to speak of.
    QTest::newRow("a link to a device") << int(LinkToADevice) << qint64(0) << false;
    QTest::newRow("a link to a FIFO") << int(LinkToAFifo) << qint64(0) << false;
}

// Every view reads the file (one is built for every UTM request): each of
// its readings takes no more than the bound and a byte, of a plain file
// only, and a file past the bound moves no folder and gives no value.
void TestSettings::fileIsReadWithinItsBound()
{
    QFETCH(int, shape);
    QFETCH(qint64, size);
    QFETCH(bool, read);
    // The folder that the file names as workDir. It comes into being only if a view acts on the
    // file, so its absence shows that the content was not used.
    const QString moved = m_home->filePath("moved");
    const QString ini = Settings::iniFilePath();
    switch (shape) {
    case PlainFile:
        writeIni(boundedIni(moved, size));
        break;
    case GrownAfterARead: {
        // First a file of just the allowed length, read by a view of its own, so that an earlier
        // good reading exists before the file grows.
        writeIni(boundedIni(moved, Settings::MaxIniFileBytes));
        {
            Settings view;
            QCOMPARE(Settings::utmHost(), QStringLiteral("10.0.0.5"));
        }
        // The first view made this folder and took the host. Both are undone, so anything found
        // later comes from the reading of the grown file.
        QVERIFY(QDir(moved).removeRecursively());
        Settings::restoreDefaults();
        // Another program goes on writing to it.
        QFile file(ini);
        QVERIFY(file.open(QIODevice::Append));
        // file.size() is the length before the append, so the file ends up at the size of the row.
        // The semicolons form one long note.
        QVERIFY(file.write(QByteArray(int(size - file.size()), ';')) > 0);
        break;
    }
    case LinkToADevice:
        // The device delivers zero bytes without end, so reading it up to the end of the file
        // would never finish.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), ini));
        break;
    case LinkToAFifo: {
        const QString fifo = m_home->filePath("fifo");
        // Opening a FIFO for reading waits for a writer, and none comes in this test, so a plain
        // open would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(QFile::link(fifo, ini));
        break;
    }
    }

    struct Outcome
    {
        QString host;
        QString workDir;
        bool saved = false;
        qint64 bytesRead = -1;
        // Set last by the thread. The other members may be read by the test once this is no longer
        // 0.
        QAtomicInt done;
    };
    // Shared between the test and the thread. If the test gives up waiting and returns, the thread
    // still holds its own reference and writes to valid memory.
    const auto outcome = std::make_shared<Outcome>();
    LogCapture log;
    // In a thread of its own, as the workers build theirs: a reading that
    // does not end must not hold the test.
    std::thread viewer([outcome, read] {
        // Taken before the view is built, so the difference covers its construction, its use and
        // its end.
        const qint64 before = bytesReadByThisThread();
        {
            Settings view;
            outcome->host = Settings::utmHost();
            outcome->workDir = view.workDir();
            // Where the file is not to be read, a save is tried too: it must not succeed over
            // content that the view did not take in.
            if (!read)
                outcome->saved = view.save();
        }
        outcome->bytesRead = bytesReadByThisThread() - before;
        // The release store publishes the plain members written above it to the thread that sees
        // the value through the acquire load in waitFor().
        outcome->done.storeRelease(1);
    });
    const bool ended = waitFor([&] { return outcome->done.loadAcquire() != 0; }, 30000);
    if (!ended) {
        // Destroying a std::thread that can still be joined ends the program, so it is let go
        // before QFAIL returns from the function.
        viewer.detach();
        QFAIL("the view's reading of the file did not end");
    }
    viewer.join();

    if (read) {
        QCOMPARE(outcome->host, QStringLiteral("10.0.0.5"));
        QCOMPARE(outcome->workDir, moved);
        QVERIFY(QFileInfo(moved).isDir());
        return;
    }
    // The default host and the default work folder show that nothing of the file was applied, not
    // even its first lines, which lie well within the bound.
    QCOMPARE(outcome->host, QStringLiteral("localhost"));
    QCOMPARE(outcome->workDir, InitConfig::defaultWorkDir());
    QVERIFY2(!QFileInfo::exists(moved), "a folder made from a file that is not read");
    QVERIFY(!outcome->saved);
    // The view's folders, its values and workDir(): three readings.
    const qint64 slack = 64 * 1024;
    QVERIFY2(outcome->bytesRead <= 3 * (Settings::MaxIniFileBytes + 1) + slack,
             qPrintable(QStringLiteral("%1 bytes read").arg(outcome->bytesRead)));
    // Any warning that names the file will do. The path is searched for with the platform's own
    // separators, as the message shows it.
    QVERIFY2(!log.warnings().filter(QDir::toNativeSeparators(ini)).isEmpty(),
             qPrintable(log.warnings().join('\n')));
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
