/*
 * Runs the settings code on real files in a folder of its own and takes QSettings' reading of the
 * same bytes as the measure. A table of probes ties keys to getters, and expectedSetting turns
 * QSettings' value into the text the getter should give; lostLine compares the file's bytes before
 * and after a save. The settings are reached by static calls and outlive a view, so they are put
 * back to defaults around each test, and again wherever a test plays a new start of the program.
 * The tests with several processes start this same executable again with a switch, and main then
 * runs the child's commands instead of the suite.
 */
#include "fixtures/fileaccesslimits.h"
#include "fixtures/logcapture.h"
#include "fixtures/otheruser.h"
#include "fixtures/qsettingsreading.h"
#include "settings/initconfig.h"
#include "settings/inivalues.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLockFile>
#include <QProcess>
#include <QRect>
#include <QScopedPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

// The settings file tried by roads a shop takes besides the usual ones: its
// lines read as QSettings reads them, and every save leaves either the old
// file or the whole new one, holding every saved key and every line it had.

namespace {

// As the first argument it turns this executable into the child of a test; main looks for it
// before QTest sees the command line.
const char ChildSwitch[] = "--settings-file-child";
// The three bytes of the UTF-8 byte-order mark, put before the content in half of the reading
// variants.
const char Bom[] = "\xef\xbb\xbf";

// The type goes with the text because two values can look alike and still differ: a failure then
// shows QString(8080) against int(8080).
QString describe(const QVariant &value)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(value.typeName()), settingText(value));
}

// How the row of a key turns what QSettings reads into the setting.
enum class Kind { Text, Flag, UInt, IntAsUInt, ULongLong, Port, Ranged };

// One setting under test: its key as "section/name", the conversion its row uses, its default, and
// a call of its getter with the result as text. Keys without a row are still compared through
// view.value, but no getter is checked for them.
struct Probe
{
    const char *key;
    Kind kind;
    QVariant defaultValue;
    // Called at each check rather than once, so it gives the setting as the latest view left it.
    std::function<QString()> get;
    // Both bounds are inclusive and count for Kind::Ranged alone; the other rows leave them at
    // zero.
    qint64 low = 0;
    qint64 high = 0;
};

// The str overloads bring getters of different types to one text type, so that a single
// std::function signature fits all the rows.
QString str(const QString &value)
{
    return value;
}

// For a bool this overload wins over the template below, which would print 1 or 0 where the
// expected text says true or false.
QString str(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Taken for the number types. T is passed on as it is, so a 64-bit unsigned setting keeps its
// whole range on the way to text.
template<typename T>
QString str(T value)
{
    return QString::number(value);
}

// A lambda without captures, possible because the getters are static: no view has to be at hand
// when a row is built.
#define GET(name) [] { return str(Settings::name()); }

// The list is built at the first call and kept for the life of the process, so the reference stays
// valid and later calls cost nothing.
const QVector<Probe> &probes()
{
    using K = Kind;
    // The defaults here are written out by hand, not asked of the program, so a default changed in
    // the settings code alone fails the tests until its row is changed too.
    static const QVector<Probe> list = {
        {"network/utm_host", K::Text, "localhost", GET(utmHost)},
        {"network/utm_port", K::Text, "8080", GET(utmPort)},
        {"network/clean_docs", K::Flag, true, GET(cleanDocs)},
        {"network/connection_timeout", K::Ranged, 10000, GET(connectionTimeout), 100, 600000},
        {"requisites/inn", K::Text, "", GET(inn)},
        {"requisites/kpp", K::Text, "", GET(kpp)},
        {"requisites/fsrar_id", K::Text, "", GET(fsrarId)},
        {"bcs/device", K::Text, "/dev/bcscanner", GET(bcsDevice)},
        {"cr/port", K::Text, "/dev/ttyS0", GET(crPort)},
        {"cr/baudrate", K::Text, "57600", GET(crBaudrate)},
        {"cr/databits", K::Text, "8", GET(crDatabits)},
        {"cr/parity", K::Text, "none", GET(crParity)},
        {"cr/stopbits", K::Text, "1", GET(crStopbits)},
        {"cr/flowcontrol", K::Text, "off", GET(crFlowcontrol)},
        {"cr/cashtype", K::Text, "UNKNOWN", GET(crCashtype)},
        {"cr/enable_sells_by_ean", K::Flag, false, GET(crEnableSellsByEan)},
        {"cr/enable_eans_sync", K::Flag, false, GET(crEnableEansSync)},
        {"cr/port_logging", K::Flag, false, GET(crPortLogging)},
        {"registration/terminal_id", K::ULongLong, 0, GET(terminalId)},
        {"registration/dealer_id", K::ULongLong, 0, GET(dealerId)},
        {"proxy/enabled", K::Flag, false, GET(proxyEnabled)},
        {"proxy/listen_port", K::Text, "8088", GET(proxyListenPort)},
        {"proxy/caching_enabled", K::Flag, true, GET(proxyCachingEnabled)},
        {"proxy/cache_ttl", K::UInt, 43200, GET(proxyCacheTtl)},
        {"transport/stomp_interquery_interval", K::Ranged, 10, GET(stompInterqueryInterval), 0,
         3600},
        {"transport/news_from_dealer", K::Text, "2888", GET(newsFromDealer)},
        {"transport/stomp_host", K::Text, "", GET(stompHost)},
        {"transport/stomp_port", K::IntAsUInt, 443, GET(stompPort)},
        {"transport/stomp_username", K::Text, "tessarin", GET(stompUsername)},
        {"transport/stomp_password", K::Text, "vombrelix", GET(stompPassword)},
        {"transport/server_ca_file", K::Text, "", GET(serverCaFile)},
        {"transport/client_cert_file", K::Text, "", GET(clientCertFile)},
        {"transport/client_key_file", K::Text, "", GET(clientKeyFile)},
        {"transport/api_host", K::Text, "", GET(apiHost)},
        {"transport/api_port", K::Port, 443, GET(apiPort)},
        {"debug/save_utm_files", K::Flag, false, GET(saveUtmFiles)},
        {"debug/use_packets_when_send_store", K::Flag, false, GET(usePacketsWhenSendStore)},
        {"debug/store_packet_size", K::IntAsUInt, 1000, GET(storePacketSize)},
        {"updates/host", K::Text, "", GET(updatesHost)},
        {"updates/port", K::Port, 443, GET(updatesPort)},
        {"frontend/dbg_path", K::Text, "", GET(frontendDbgPath)},
    };
    return list;
}

// The setting that QSettings' reading of the key gives, as the key's row
// takes it; the default where QSettings has no such key.
QString expectedSetting(const Probe &probe, const QMap<QString, QVariant> &file)
{
    const QString key = QLatin1String(probe.key);
    // A flag's default goes through the same str(bool) as its getter, so both sides spell it
    // alike.
    const QString fallback = probe.kind == Kind::Flag ? str(probe.defaultValue.toBool())
                                                      : probe.defaultValue.toString();
    // The default is taken here for an absent key alone. A key that is there with an empty value
    // goes on to the switch, where just the Port and Ranged rows can still turn it down.
    if (!file.contains(key))
        return fallback;
    const QVariant stored = file.value(key);
    switch (probe.kind) {
    case Kind::Text:
        return settingText(stored);
    // By QVariant's rule an empty text, "0" and "false" are false and other texts are true. So
    // "clean_docs=" is expected to be false, although the default of that key is true.
    case Kind::Flag:
        return str(stored.toBool());
    // Text that is no number gives 0 here, not the default: a cache_ttl of 2.5 is expected to read
    // as 0.
    case Kind::UInt:
        return str(stored.toUInt());
    // Read as a signed number and then cast, so -1 becomes 4294967295, while 61614 stays 61614.
    // Text that is no number gives 0.
    case Kind::IntAsUInt:
        return str(quint32(stored.toInt()));
    // Takes the full unsigned range: 18446744073709551615, the largest 64-bit value, comes through
    // unchanged.
    case Kind::ULongLong:
        return str(stored.toULongLong());
    // A number outside 1 to 65535 falls back to the default: 70000 parses well, yet updates/port
    // is expected to be 443.
    case Kind::Port: {
        bool ok = false;
        const uint port = stored.toUInt(&ok);
        return ok && port >= 1 && port <= 65535 ? str(port) : fallback;
    }
    // The flag ok tells a written 0 from text that is no number, as both give the value 0: an
    // interval of 0 is within its bounds and stays, but a word gives the default. A list of two
    // items has no single text, so "5000, 6000" gives the default 10000 as well.
    case Kind::Ranged: {
        bool ok = false;
        const qint64 value = stored.toString().trimmed().toLongLong(&ok);
        return ok && value >= probe.low && value <= probe.high ? str(value) : fallback;
    }
    }
    // Not reached for a value of the enum; it gives the function a return on every path.
    return QString();
}

// A value of its own for each save of a writer: of many lengths, so that a
// file cut short cannot pass for a whole one.
QString valueFor(const QString &tag, int index)
{
    // The filler grows by 40 letters a step and starts again after seven. With the tag inn, index
    // 0 gives inn-0, index 3 gives inn-, then 120 letters x, then 3, and index 7 is short again
    // but ends in 7, so two indexes never give the same value.
    return QStringLiteral("%1-%2%3")
        .arg(tag, QString((index % 7) * 40, QLatin1Char('x')))
        .arg(index);
}

// Another program on the same file: "save <inn|cr> <count> <tag>" saves the
// key count times, one line "saved N" or "refused N" each; "hold <path>"
// takes the lock file at the path, says "locked" and keeps it until a line
// comes on its input.
int runChild(int argc, char **argv)
{
    // arguments() needs an application object, and the child makes its own because main branches
    // here before it builds one. mid(2) drops the program's name and the switch.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(2);
    if (args.size() == 4 && args.at(0) == QLatin1String("save")) {
        const int count = args.at(2).toInt();
        for (int i = 0; i < count; ++i) {
            // A new view each turn takes the file in as it now stands, along with what another
            // program has saved since the last turn.
            Settings view;
            const QString value = valueFor(args.at(3), i);
            if (args.at(1) == QLatin1String("inn"))
                Settings::setInn(value);
            else
                Settings::setCrPort(value);
            const bool saved = view.save();
            std::printf("%s %d\n", saved ? "saved" : "refused", i);
            // Output to a pipe is held in a buffer until it is full. Without the flush the parent
            // could not count the saves while the child runs, and a kill would lose the lines
            // still waiting.
            std::fflush(stdout);
        }
        return 0;
    }
    if (args.size() == 2 && args.at(0) == QLatin1String("hold")) {
        // The lock lives as long as this object: returning removes the lock file, while a kill
        // skips the destructor and leaves it lying there, which is what one of the tests wants.
        QLockFile lock(args.at(1));
        // No waiting: if the lock is taken already the child ends with 2, and the parent never
        // gets its "locked" line.
        if (!lock.tryLock(0))
            return 2;
        std::printf("locked\n");
        std::fflush(stdout);
        char line[16];
        // Blocks until the parent writes a line. If the input is closed instead, the child ends
        // with 3, so it does not hang on after its parent has gone.
        if (!std::fgets(line, sizeof line, stdin))
            return 3;
        return 0;
    }
    return 1;
}

// A file's lines, split after each line end.
QList<QByteArray> linesOf(const QByteArray &content)
{
    // The ends "\n", "\r\n" and a lone "\r" all count, and each stays with its line, so the pieces
    // joined give the content back. "a\r\nb\rc" splits into "a\r\n", "b\r" and "c".
    QList<QByteArray> lines;
    int start = 0;
    for (int i = 0; i < content.size(); ++i) {
        // A "\r" needs a look at the byte after it, so that the pair "\r\n" is not cut in two.
        // Past the end a zero byte is assumed, which lets a final "\r" close its line.
        const char next = i + 1 < content.size() ? content.at(i + 1) : '\0';
        if (content.at(i) == '\n' || (content.at(i) == '\r' && next != '\n')) {
            lines.append(content.mid(start, i + 1 - start));
            start = i + 1;
        }
    }
    // What is left is a last line without an end. Content that closes with a line end, or is
    // empty, leaves nothing to add.
    if (start < content.size())
        lines.append(content.mid(start));
    return lines;
}

// Empty when `after` holds every line of `before` in order, byte for byte (a
// last line without its end may have gained one); else the first line lost.
QString lostLine(const QByteArray &before, const QByteArray &after,
                 const QList<QByteArray> &changed = {})
{
    // One cursor moves forward through the new lines and never back. Lines added in between are
    // passed over, while a line that moved ahead of an earlier one counts as lost.
    const QList<QByteArray> newLines = linesOf(after);
    int next = 0;
    for (const QByteArray &line : linesOf(before)) {
        // A line the test itself means to change is not looked for; the caller checks its new
        // value in another way.
        if (changed.contains(line))
            continue;
        // A last line without its end may have gained one.
        const bool open = !line.endsWith('\n') && !line.endsWith('\r');
        // The allowance of two bytes is for "\r\n". The open line "state_timeout=1000" has 18
        // bytes, so "state_timeout=1000\r\n" with 20 matches, but "state_timeout=10000\r\n" with
        // 21 does not.
        while (next < newLines.size() && newLines.at(next) != line
               && !(open && newLines.at(next).startsWith(line)
                    && newLines.at(next).size() <= line.size() + 2))
            ++next;
        if (next == newLines.size())
            return QString::fromUtf8(line);
        // Steps past the match, so a line that stood twice in the old content has to stand twice
        // in the new one.
        ++next;
    }
    return QString();
}

// The hand-written file the writers share: notes, Windows line ends.
const QByteArray HandWritten = "; Магазин 17, касса 2\r\n"
                               "[network]\r\n"
                               "utm_host = 10.0.0.5 ; УТМ магазина\r\n"
                               "\r\n"
                               "[requisites]\r\n"
                               "; ИНН ставит бухгалтер\r\n"
                               "inn=start ; ИНН\r\n"
                               "[custom]\r\n"
                               "entry=kept\r\n"
                               "[transport]\r\n"
                               "stomp_password=\"pa;ss\" ; пароль\r\n"
                               "state_timeout=1000";

} // namespace

// QTest runs each slot once for every row of the slot with the same name and _data, with init
// before and cleanup after each row. The helpers below find the settings file by
// Settings::iniFilePath(), so they follow the environment variables the test has set.
class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void linesReadAsQSettingsReadsThem_data();
    void linesReadAsQSettingsReadsThem();
    void fileRewrittenAtTheSameTimeAndSizeReadsNew_data();
    void fileRewrittenAtTheSameTimeAndSizeReadsNew();
    void saveKeepsTheFileWithinTheReadBound_data();
    void saveKeepsTheFileWithinTheReadBound();
    void initConfigValueReadsAsItWasSet_data();
    void initConfigValueReadsAsItWasSet();
    void cacheFolderLeftAloneWhileTheTemporaryServes();
    void concurrentSavesInThreadsKeepEveryLine();
    void savesOfTwoProcessesKeepEachOthersKeys();
    void killedSaveLeavesAWholeFile();
    void fullDiskAtTheWriteRefusesTheSave();
    void userCannotReplaceWhatItMayNotWrite_data();
    void userCannotReplaceWhatItMayNotWrite();
    void symlinkedFileStaysWhole_data();
    void symlinkedFileStaysWhole();
    void lockFileOfAnotherProcess_data();
    void lockFileOfAnotherProcess();

private:
    void writeIni(const QByteArray &content);
    QByteArray readIni() const;
    // Hands the test's own folder to the fixture's function of the same name. The leading :: is
    // needed, since inside the class this member hides that function.
    QMap<QString, QVariant> qsettingsValues(const QByteArray &content) const
    {
        return ::qsettingsValues(content, m_home->path());
    }
    QStringList strayFiles() const;

    // Made anew by init and deleted by cleanup, so no settings file, lock or copy passes from one
    // row to the next.
    QScopedPointer<QTemporaryDir> m_home;
    // The two variables as they were before the test. A null array means that the variable was not
    // set, which is not the same as set to an empty text.
    QByteArray m_tmpdir;
    QByteArray m_cacheHome;
};

// The environment is pointed at the new folder before Settings is first used, so that nothing is
// looked up in the tester's own folders. If the folder cannot be made, QTest leaves out the test
// function.
void TestSettingsFile::init()
{
    m_tmpdir = qgetenv("TMPDIR");
    m_cacheHome = qgetenv("XDG_CACHE_HOME");
    m_home.reset(new QTemporaryDir);
    QVERIFY(m_home->isValid());
    qputenv("TESSARIN_EGAIS_HOME", m_home->path().toUtf8());
    qputenv("ALLUSERSPROFILE", m_home->filePath("allusers").toUtf8());
    // The user's cache folder, where a copy goes when the temporary folder
    // cannot take it: the test's own.
    qputenv("XDG_CACHE_HOME", m_home->filePath("cache").toUtf8());
    // Values left by the row before would otherwise pass for values read from the new file.
    Settings::restoreDefaults();
}

void TestSettingsFile::cleanup()
{
    // The test is for null, not for empty: a variable that was set to an empty text is put back as
    // such, and one that was not set is removed again.
    if (m_tmpdir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_tmpdir);
    if (m_cacheHome.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", m_cacheHome);
    Settings::restoreDefaults();
    // Dropping the object deletes the folder with all that the test made in it.
    m_home.reset();
}

// Writes into the file where it stands, without a replacement, and has closed it on return. A
// check that fails in here ends just this helper: the test is marked as failed but runs on.
void TestSettingsFile::writeIni(const QByteArray &content)
{
    QFile file(Settings::iniFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// A file that cannot be opened gives empty content, which then fails the comparison with the
// expected bytes.
QByteArray TestSettingsFile::readIni() const
{
    QFile file(Settings::iniFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Files a save left in the program folder besides the settings file.
QStringList TestSettingsFile::strayFiles() const
{
    // Hidden and system entries are asked for as well, or a temporary file with a leading dot
    // would go unseen. A lock file left behind counts too, so an empty result also means that the
    // lock is gone.
    QStringList names = QDir(QFileInfo(Settings::iniFilePath()).path())
                            .entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeAll(QStringLiteral("tessarin_egais.ini"));
    return names;
}

void TestSettingsFile::linesReadAsQSettingsReadsThem_data()
{
    QTest::addColumn<QByteArray>("ini"); // lines joined with "\n"

    // Outside quotes a semicolon ends the value with or without a space before it, so "8080;порт"
    // reads as 8080, while the quoted "pa;ss" stays whole. The rows also touch the edges of their
    // kinds: the largest 64-bit terminal_id, an interval at its lower bound 0, and a port of 70000
    // that gives way to 443.
    QTest::newRow("notes after values of every kind")
        << QByteArray("; Настройки магазина 17\n"
                      "[network]\n"
                      "utm_host=10.0.0.5 ; УТМ магазина\n"
                      "utm_port=8080;порт\n"
                      "clean_docs=false ; не чистить\n"
                      "connection_timeout=5000 ; мс\n"
                      "[cr]\n"
                      "port=/dev/ttyUSB0 ; касса\n"
                      "baudrate=115200\t; скорость\n"
                      "databits=7;\n"
                      "enable_sells_by_ean=true;да\n"
                      "[proxy]\n"
                      "enabled = 1 ; прокси\n"
                      "listen_port = 8089 ; для касс\n"
                      "cache_ttl=3600 ; секунд\n"
                      "[transport]\n"
                      "api_port=8443 ; API\n"
                      "stomp_port=61614 ;\n"
                      "stomp_interquery_interval=0 ; выкл\n"
                      "stomp_password=\"pa;ss\" ; пароль\n"
                      "[registration]\n"
                      "terminal_id=18446744073709551615 ; номер\n"
                      "[updates]\n"
                      "port=70000 ; вне\n");
    // Quotes keep what would otherwise be trimmed, cut or split: the spaces in " 8080 " and the
    // semicolon and comma in "a;b,c". Backslashes are doubled twice, for C++ and for the file:
    // four here are two in the file and one in the value.
    QTest::newRow("quotes") << QByteArray("[network]\n"
                                          "utm_host=\"10.0.0.5\"\n"
                                          "utm_port=\" 8080 \"\n"
                                          "[transport]\n"
                                          "stomp_username=shop\" 17 \"x\n"
                                          "stomp_password=\"a;b,c\"d ; note\n"
                                          "server_ca_file=\"C:\\\\certs\\\\ca.pem\"\n"
                                          "client_cert_file=\"\"\n"
                                          "client_key_file=\"\\\\\\\\nas\\\\certs\\\\key.pem\"\n"
                                          "api_host=\"\"\"\"\n"
                                          "news_from_dealer=\"Дилер, 17\"\n"
                                          "stomp_host=\"half\" open\n");
    // A hex escape has no fixed length and takes every hex digit after it: \x42C is the one
    // character U+042C, not B and C. Octal \101\102\103 is ABC. Percent escapes belong to keys and
    // sections, so the value %41%42 stays as written.
    QTest::newRow("escapes") << QByteArray("[transport]\n"
                                           "stomp_password=p\\\"w\n"
                                           "stomp_username=a\\tb\\nc\\rd\n"
                                           "server_ca_file=C:\\certs\\ca.pem\n"
                                           "client_cert_file=\\x41\\x42C\n"
                                           "client_key_file=\\101\\102\\103\n"
                                           "api_host=\\0x\n"
                                           "news_from_dealer=\\a\\b\\f\\v\\?\\'\\z\n"
                                           "stomp_host=tail\\\\\n"
                                           "[network]\n"
                                           "utm_host=\\x430\\x43b\n"
                                           "utm_port=\\x38080\n"
                                           "connection_timeout=\\x35000\n"
                                           "[updates]\n"
                                           "host=%41%42\n");
    // Some literals are split in two because a C++ hex escape would also swallow the letters and
    // digits after it: "\x01b" in one piece would be the single byte 0x1b.
    QTest::newRow("control characters") << QByteArray("[transport]\n"
                                                      "stomp_password=a\x01"
                                                      "b\n"
                                                      "stomp_username=x\x7fy\n"
                                                      "api_host=a\tb\n"
                                                      "news_from_dealer=\x1b[1mbold\n"
                                                      "stomp_host=a\x0b"
                                                      "b\x0c\n"
                                                      "[network]\n"
                                                      "utm_host=\x07"
                                                      "10.0.0.5\n");
    // The zero byte is added as a single char, since a QByteArray made from a literal would stop
    // at it and lose the rest of the file.
    QTest::newRow("NUL byte") << QByteArray("[network]\nutm_host=10.0") + '\0'
            + QByteArray(".0.5\nutm_port=9090\n");
    // The last key has Cyrillic letters and no getter of its own, so it is compared through
    // view.value alone.
    QTest::newRow("Cyrillic in UTF-8") << QByteArray("; Настройки\n"
                                                     "[transport]\n"
                                                     "news_from_dealer=Дилер 17\n"
                                                     "stomp_username=магазин\n"
                                                     "[network]\n"
                                                     "utm_host=сервер.рф\n"
                                                     "примечание=да\n");
    // These bytes are not valid UTF-8. What matters is that the program makes of them what
    // QSettings makes of them, whatever that is.
    QTest::newRow("Cyrillic in Windows-1251")
        << QByteArray("; \xcd\xe0\xf1\xf2\xf0\xee\xe9\xea\xe8\n"
                      "[transport]\n"
                      "news_from_dealer=\xc4\xe8\xeb\xe5\xf0 17\n"
                      "[network]\n"
                      "utm_host=\xf1\xe5\xf0\xe2\xe5\xf0\n");
    // A comma outside quotes makes the value a list, and a list of two is no number:
    // "cache_ttl=5,6" is expected to be 0, "connection_timeout=5000, 6000" the default 10000, and
    // "clean_docs=false, true" false.
    QTest::newRow("lists") << QByteArray("[network]\n"
                                         "utm_host=a, b ,c\n"
                                         "utm_port=8080,\n"
                                         "clean_docs=false, true\n"
                                         "connection_timeout=5000, 6000\n"
                                         "[cr]\n"
                                         "port=,\n"
                                         "baudrate=1,,2\n"
                                         "parity=\"a,b\", c\n"
                                         "stopbits= , \n"
                                         "[transport]\n"
                                         "stomp_port=443, 444\n"
                                         "[proxy]\n"
                                         "cache_ttl=5,6\n");
    // In QSettings' text form a leading @ marks a value of another type, and @@ stands for a plain
    // @, so "@@secret" is the text @secret. Some of the marks here are broken on purpose of the
    // row, such as the @ByteArray( that is never closed.
    QTest::newRow("at values by hand")
        << QByteArray("[network]\n"
                      "utm_host=@ByteArray(10.0.0.5)\n"
                      "utm_port=@Invalid()\n"
                      "clean_docs=@Invalid()\n"
                      "[transport]\n"
                      "stomp_password=@@secret\n"
                      "stomp_username=@\n"
                      "api_host=@Foo(bar)\n"
                      "news_from_dealer=@ByteArray(\n"
                      "stomp_host=@ByteArray(a,b)\n"
                      "api_port=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1\\xbb)\n"
                      "server_ca_file=@Rect(1 2 3 4)\n");
    {
        // As QSettings itself writes values of other types.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("written.ini"));
        {
            // Sits in a block of its own: the destructor writes the values out, so the file is
            // complete before it is opened below.
            QSettings written(path, QSettings::IniFormat);
            written.setValue("network/utm_host", QByteArray("10.0.0.5\xff\x01", 10));
            written.setValue("network/utm_port", 8080);
            written.setValue("network/connection_timeout", QVariant::fromValue<qint64>(7000));
            written.setValue("transport/stomp_port", QRect(1, 2, 3, 4));
            written.setValue("transport/news_from_dealer", QStringList({"a", "b,c", " d"}));
            written.setValue("transport/server_ca_file",
                             QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
            written.setValue("transport/client_cert_file", QVariant());
            written.setValue("transport/api_port", QVariantList({8443}));
            written.setValue("transport/stomp_password", QStringLiteral("@secret"));
            written.setValue("cr/port", QSize(1, 2));
            written.setValue("proxy/enabled", true);
            written.setValue("proxy/cache_ttl", 2.5);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow("values QSettings wrote") << "; от производителя\n" + file.readAll();
    }
    // A section that comes again goes on where it stopped, and the later of two equal keys counts:
    // utm_host is second, utm_port is 3 and the port is /dev/ttyS3.
    QTest::newRow("repeated sections and keys") << QByteArray("[network]\n"
                                                              "utm_host=first\n"
                                                              "utm_port=1\n"
                                                              "[cr]\n"
                                                              "port=/dev/ttyS1\n"
                                                              "[network]\n"
                                                              "utm_host=second\n"
                                                              "[cr]\n"
                                                              "port=/dev/ttyS2\n"
                                                              "port=/dev/ttyS3 ; последний\n"
                                                              "[network]\n"
                                                              "utm_port=3\n");
    QTest::newRow("General sections") << QByteArray("locale=ru_RU\n"
                                                    "network\\utm_host=from-general\n"
                                                    "[network]\n"
                                                    "utm_port=9090\n"
                                                    "[General]\n"
                                                    "keepLogsDays=7\n"
                                                    "network\\utm_port=general-port\n"
                                                    "[%General]\n"
                                                    "utm_host=percent-general\n"
                                                    "[general]\n"
                                                    "locale=en_US\n"
                                                    "ignoreLogs=network.debug / stomp.info\n");
    // %77 is w and %5F is an underscore, so the first two lines give network/utm_host. The %20
    // leaves a space at the end of the name, which makes it another key than utm_port.
    QTest::newRow("keys with escapes") << QByteArray("[net%77ork]\n"
                                                     "utm%5Fhost=escaped\n"
                                                     "utm_port%20=spaced\n"
                                                     "[cr]\n"
                                                     "%70ort=/dev/ttyUSB7\n"
                                                     "baud%72ate=9600\n"
                                                     "[%6Eetwork]\n"
                                                     "utm_port=7777\n"
                                                     "[transport]\n"
                                                     "stomp%5Fpassword = pw\n"
                                                     "a\\b=sub\n"
                                                     "%U0441%U0442=ст\n");
    // A quote that is still open carries the value over the line end, so the first utm_port line
    // is part of utm_host and no key. A backslash at the line end joins the lines: the port is
    // /dev/ttyUSB0 and the baudrate 9600. The last quote never closes and takes inn with it.
    QTest::newRow("lines read across line ends")
        << QByteArray("[network]\n"
                      "utm_host=\"10.0.0.5\n"
                      "utm_port=9090\"\n"
                      "[cr]\n"
                      "port=/dev/tty\\\n"
                      "USB0\n"
                      "baudrate=96\\\n"
                      "00 ; note\n"
                      "[transport]\n"
                      "stomp_password=\"open quote to the end\n"
                      "[requisites]\n"
                      "inn=7701234567\n");
    // The last byte of the file begins an escape that has nothing after it, not even a line end.
    QTest::newRow("backslash at the end of the file")
        << QByteArray("[transport]\nserver_ca_file=C:\\certs\\");
    // The row does not say how such lines ought to read; it asks for the same keys and values that
    // QSettings finds in them.
    QTest::newRow("sections and keys out of shape") << QByteArray("[ network ] ; УТМ\n"
                                                                  " utm_host = 10.0.0.5 \n"
                                                                  "=orphan\n"
                                                                  "no equals sign\n"
                                                                  "[cr ; касса]\n"
                                                                  "port=/dev/ttyUSB1\n"
                                                                  "[Network]\n"
                                                                  "UTM_HOST=upper\n"
                                                                  "[requisites\n"
                                                                  "inn=1\n"
                                                                  "[bcs]x\n"
                                                                  "device=/dev/scanner\n");
    // These keys are there, so their emptiness counts. The flag clean_docs becomes false against
    // its default, while connection_timeout and api_port do not parse and give 10000 and 443.
    QTest::newRow("empty values") << QByteArray("[network]\n"
                                                "utm_host=\n"
                                                "utm_port= \n"
                                                "clean_docs=\n"
                                                "connection_timeout=\n"
                                                "[transport]\n"
                                                "stomp_password=\"\"\n"
                                                "api_port=\n");
}

// Every line of a shop's file gives the program, through its views and
// through InitConfig::value, what QSettings reads from it: whatever the
// line ends, with or without a byte-order mark.
void TestSettingsFile::linesReadAsQSettingsReadsThem()
{
    QFETCH(QByteArray, ini);
    // Two openings and three line ends make six files out of each row.
    for (const QByteArray &bom : {QByteArray(), QByteArray(Bom)}) {
        for (const QByteArray &newline : {QByteArray("\n"), QByteArray("\r\n"), QByteArray("\r")}) {
            // replace() changes the array it is called on, so it works on a copy; the next variant
            // needs the "\n" of the row again.
            const QByteArray content = bom + QByteArray(ini).replace("\n", newline);
            const QString variant = QStringLiteral("%1, %2").arg(
                bom.isEmpty() ? "no mark" : "mark", QString::fromLatin1(newline.toHex()));
            writeIni(content);
            const QMap<QString, QVariant> file = qsettingsValues(content);
            // Without this a key the program fails to read could still show the right value, left
            // by the variant before.
            Settings::restoreDefaults();
            LogCapture log;
            const Settings view;
            for (const Probe &probe : probes()) {
                const QString read = probe.get();
                const QString expected = expectedSetting(probe, file);
                QVERIFY2(read == expected,
                         qPrintable(QStringLiteral("%1 (%2): read \"%3\", "
                                                   "QSettings \"%4\"")
                                        .arg(QLatin1String(probe.key), variant, read, expected)));
            }
            // Goes over all the keys QSettings found, also those without a getter, and compares
            // the values themselves and not just their texts.
            for (auto it = file.cbegin(); it != file.cend(); ++it) {
                const QVariant read = view.value(it.key());
                QVERIFY2(
                    IniValues::isSame(read, it.value()),
                    qPrintable(QStringLiteral("value(%1) (%2): %3, QSettings %4")
                                   .arg(it.key(), variant, describe(read), describe(it.value()))));
            }
            QCOMPARE(view.value(QStringLiteral("no/such_key"), QStringLiteral("default")),
                     QVariant(QStringLiteral("default")));
        }
    }
}

void TestSettingsFile::fileRewrittenAtTheSameTimeAndSizeReadsNew_data()
{
    QTest::addColumn<QString>("tmpdir"); // under the test's folder; empty for the usual one
    QTest::addColumn<bool>("lockTmpdir");

    QTest::newRow("temporary folder usable") << QString() << false;
    // This folder is never created, so no temporary file can be made there.
    QTest::newRow("no temporary folder") << "missing/tmp" << false;
    QTest::newRow("temporary folder not writable") << "locked-tmp" << true;
}

// A file written again within the same millisecond to the same size (or
// with its time put back: a copy from a backup, a clock set back) reads as
// it now is, whether or not a temporary copy can be made.
void TestSettingsFile::fileRewrittenAtTheSameTimeAndSizeReadsNew()
{
    QFETCH(QString, tmpdir);
    QFETCH(bool, lockTmpdir);
    // Contents of this row alone: none read before by the process.
    const QByteArray row = QByteArray::number(qHash(QByteArray(QTest::currentDataTag())));
    // The two contents differ in the host and in the last digit of fsrar_id but have the same
    // length, so the size gives no hint of the change.
    const QByteArray first = "[network]\nutm_host=aaaa.shop\n[requisites]\nfsrar_id=" + row + "1\n";
    const QByteArray second
        = "[network]\nutm_host=bbbb.shop\n[requisites]\nfsrar_id=" + row + "2\n";
    QCOMPARE(first.size(), second.size());
    const QMap<QString, QVariant> secondRead = qsettingsValues(second);
    if (!tmpdir.isEmpty()) {
        const QString path = m_home->filePath(tmpdir);
        if (lockTmpdir) {
            QVERIFY(QDir().mkpath(path));
            // Read and enter without write: the folder is there but takes no new file.
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        qputenv("TMPDIR", path.toUtf8());
    }
    // Root passes permission bits by, and the locked folder would not be locked for it. The guard
    // gives that up for as long as it lives; where it cannot, the row is skipped.
    PermissionBitsHold bits;
    if (!bits.isValid())
        QSKIP("root cannot give up passing permission bits by here");
    LogCapture log;

    writeIni(first);
    const QString ini = Settings::iniFilePath();
    {
        Settings view;
        QCOMPARE(Settings::utmHost(), QStringLiteral("aaaa.shop"));
    }
    const QDateTime stamp = QFileInfo(ini).lastModified();
    writeIni(second);
    {
        QFile file(ini);
        // ReadWrite keeps the content, where WriteOnly alone would empty the file. The file has to
        // be open for its time to be set.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    // Makes sure that the time really went back. If it had not, the new time alone could give the
    // change away and the test would prove nothing.
    QCOMPARE(QFileInfo(ini).lastModified(), stamp);

    Settings view;
    QCOMPARE(Settings::utmHost(), secondRead.value("network/utm_host").toString());
    QCOMPARE(Settings::fsrarId(), secondRead.value("requisites/fsrar_id").toString());
    QCOMPARE(view.value(QStringLiteral("network/utm_host")).toString(),
             secondRead.value("network/utm_host").toString());

    // A save there is whole, or refused with the file as it was.
    Settings::setInn(QStringLiteral("7701234567"));
    // Drops what the reads have logged, so a warning found below comes from the save.
    log.clear();
    // Both outcomes are accepted here, as a save may be unable to work without a temporary folder,
    // but each has its own conditions below.
    const bool saved = view.save();
    const QByteArray after = readIni();
    if (saved) {
        const QMap<QString, QVariant> reread = qsettingsValues(after);
        QCOMPARE(reread.value("requisites/inn").toString(), QStringLiteral("7701234567"));
        QCOMPARE(reread.value("network/utm_host").toString(), QStringLiteral("bbbb.shop"));
        // No line is excused: the old content has no inn line, so the new key can only be added to
        // it.
        QCOMPARE(lostLine(second, after), QString());
    } else {
        QCOMPARE(after, second);
        QVERIFY(!log.warnings().filter("Не удалось записать файл настроек").isEmpty());
    }
}

void TestSettingsFile::saveKeepsTheFileWithinTheReadBound_data()
{
    QTest::addColumn<bool>("fileHasEveryKey");
    QTest::addColumn<qint64>("size");

    // At exactly the largest size allowed, there is no room for even one added line.
    QTest::newRow("at the bound, keys lacking, nothing assigned")
        << false << qint64(Settings::MaxIniFileBytes);
    // Two bytes are free, but the host grows from 8 to 28 characters, so plain writing would end
    // 18 bytes past the bound.
    QTest::newRow("just under the bound, a longer host assigned")
        << true << qint64(Settings::MaxIniFileBytes - 2);
}

// A file the program reads stays one it reads after the program's own save
// (the core saves after each read of the UTM's home page): past the bound
// the program would not start with it.
void TestSettingsFile::saveKeepsTheFileWithinTheReadBound()
{
    QFETCH(bool, fileHasEveryKey);
    QFETCH(qint64, size);
    QByteArray content = "; Магазин 17\n[network]\nutm_host=10.0.0.5\n";
    if (fileHasEveryKey) {
        writeIni(content);
        // A first save writes out the keys the short file lacks. The large file built from the
        // result then changes by the assigned host alone.
        QVERIFY(Settings().save());
        content = readIni();
        Settings::restoreDefaults();
    }
    // A long note of the shop's, line by line.
    QByteArray notes;
    // Each note line has 100 bytes: two in front, 97 letters and the line end. The loop stops with
    // at most 200 bytes to go, which leaves enough for one last line of a fitted length.
    while (content.size() + notes.size() + 200 < size)
        notes += "; " + QByteArray(97, 'x') + '\n';
    // The 3 stands for the two bytes in front and the line end, so the line fills the gap exactly:
    // with 150 bytes to go it gets 147 letters.
    notes += "; " + QByteArray(int(size - content.size() - notes.size() - 3), 'y') + '\n';
    content = notes + content;
    QCOMPARE(qint64(content.size()), size);
    writeIni(content);
    // A file of exactly the largest size still counts as readable, so the test starts from a file
    // the program takes.
    QVERIFY(!Settings::isIniFileTooLarge());

    bool saved = false;
    {
        Settings view;
        QCOMPARE(Settings::utmHost(), QStringLiteral("10.0.0.5"));
        if (fileHasEveryKey)
            Settings::setUtmHost(QStringLiteral("utm-server-of-the-shop.local"));
        LogCapture log;
        saved = view.save();
    }
    const QByteArray after = readIni();
    // Refusing is a right answer too, as long as not one byte of the file has changed.
    if (!saved) {
        QCOMPARE(after, content);
        return;
    }
    // The next start reads the file it left.
    QVERIFY2(!Settings::isIniFileTooLarge(),
             qPrintable(QStringLiteral("saved, and the file grew from %1 to %2 bytes: the "
                                       "program no longer starts with it")
                            .arg(size)
                            .arg(after.size())));
    // Plays the next start of the program: the host must come from the file, not from the
    // assignment above.
    Settings::restoreDefaults();
    LogCapture log;
    Settings view;
    QCOMPARE(Settings::utmHost(), qsettingsValues(after).value("network/utm_host").toString());
}

void TestSettingsFile::initConfigValueReadsAsItWasSet_data()
{
    QTest::addColumn<QVariant>("value");

    QTest::newRow("text") << QVariant(QStringLiteral("ru_RU"));
    QTest::newRow("number") << QVariant(7);
    QTest::newRow("flag") << QVariant(true);
    // In the file a list of one item looks the same as the item alone and comes back as plain
    // text, so its type cannot be compared; the test compares texts.
    QTest::newRow("list of one") << QVariant(QStringList({"network.debug"}));
    QTest::newRow("list") << QVariant(QStringList({"network.debug", "stomp.info"}));
    QTest::newRow("empty list") << QVariant(QStringList());
    QTest::newRow("list of one empty text") << QVariant(QStringList({QString()}));
    QTest::newRow("list of one with a comma") << QVariant(QStringList({"network.debug,x"}));
    QTest::newRow("list with an item at @") << QVariant(QStringList({"@Invalid()", "a"}));
    QTest::newRow("variant list") << QVariant(QVariantList({"network.debug", "stomp.info"}));
}

// A value given to InitConfig::setValue reads back, as a text, as it does
// through QSettings: a list as its items joined with ",".
void TestSettingsFile::initConfigValueReadsAsItWasSet()
{
    QFETCH(QVariant, value);
    // A key without a section. The hand-written file has no such keys, so a place for it must be
    // found without touching the lines there.
    const QString key = QStringLiteral("ignoreLogs");
    const QString referencePath = m_home->filePath("reference.ini");
    {
        // The end of the block destroys the object and so writes the file that is read next.
        QSettings reference(referencePath, QSettings::IniFormat);
        reference.setValue(key, value);
    }
    // Read from the file's bytes at a fresh path: QSettings in this process
    // would otherwise give back the value it was handed.
    QFile referenceFile(referencePath);
    QVERIFY(referenceFile.open(QIODevice::ReadOnly));
    const QVariant expected = qsettingsValues(referenceFile.readAll()).value(key);

    writeIni(HandWritten);
    InitConfig config(Settings::iniFilePath());
    LogCapture log;
    config.setValue(key, value);
    QVERIFY2(log.warnings().isEmpty(), qPrintable(log.warnings().join('\n')));
    QCOMPARE(settingText(config.value(key)), settingText(expected));
    // No line is excused here either: setting a new key must leave all the hand-written lines as
    // they were.
    QCOMPARE(lostLine(HandWritten, readIni()), QString());
}

// The copy read goes to the cache folder only when the temporary folder
// cannot take it: while that serves, nothing is made in the user's home.
void TestSettingsFile::cacheFolderLeftAloneWhileTheTemporaryServes()
{
    // A path that does not exist yet, apart from the cache folder init has named, so its mere
    // presence later shows that something was put there.
    const QString cache = m_home->filePath("user-cache");
    const QByteArray before = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cache.toUtf8());
    // The current time makes the content one that the process has not read before, so the view
    // really has to read it and no earlier reading can serve.
    writeIni("[network]\nutm_host=cache-probe-"
             + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + "\n");
    {
        Settings view;
    }
    // The answer is kept and checked last, because a failing QVERIFY returns at once and would
    // skip the lines that put the variable back.
    const bool made = QFileInfo::exists(cache);
    if (before.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", before);
    QVERIFY2(!made, qPrintable(cache + QLatin1String(" made though the temporary folder served")));
}

// Saves of several threads at once (the register search's, the form's, the
// locale's) and views built meanwhile: each save is whole, keeps every line
// the file had and the others' keys.
void TestSettingsFile::concurrentSavesInThreadsKeepEveryLine()
{
    writeIni(HandWritten);
    const int rounds = 40;
    // The threads only count, and the checks come after they have ended, since QTest's macros are
    // meant for the test's own thread. The counters are atomic as two writers share one.
    QAtomicInt refused;
    QAtomicInt wrongReads;
    // One for each writer. A writer takes itself off when its rounds are done, and the reading
    // thread stops at zero, so views are being built as long as saves go on.
    QAtomicInt writersLeft(3);
    QList<QThread *> threads;
    // The lambdas hold references to the counters above, so the threads must be waited for before
    // this function gives those up.
    threads << QThread::create([&] {
        for (int i = 0; i < rounds; ++i) {
            Settings view;
            Settings::setInn(valueFor(QStringLiteral("inn"), i));
            if (!view.save())
                refused.fetchAndAddRelaxed(1);
        }
        writersLeft.fetchAndAddRelaxed(-1);
    });
    threads << QThread::create([&] {
        for (int i = 0; i < rounds; ++i) {
            Settings view;
            Settings::setCrPort(valueFor(QStringLiteral("/dev/ttyUSB"), i));
            Settings::setCrBaudrate(QString::number(9600 + i));
            if (!view.save())
                refused.fetchAndAddRelaxed(1);
        }
        writersLeft.fetchAndAddRelaxed(-1);
    });
    // The locale goes by way of InitConfig, the other road that writes to this file, so the two
    // kinds of save meet here as well.
    threads << QThread::create([&] {
        for (int i = 0; i < rounds; ++i) {
            InitConfig config(Settings::iniFilePath());
            config.setLocale(QLocale(i % 2 ? QLocale::English : QLocale::Russian,
                                     i % 2 ? QLocale::UnitedStates : QLocale::Russia));
        }
        writersLeft.fetchAndAddRelaxed(-1);
    });
    threads << QThread::create([&] {
        while (writersLeft.loadRelaxed() > 0) {
            Settings view;
            // None of the writers touches these three keys. A file caught half written or empty
            // would give a default or nothing in their place.
            if (Settings::utmHost() != QLatin1String("10.0.0.5")
                || Settings::stompPassword() != QLatin1String("pa;ss")
                || view.value(QStringLiteral("custom/entry")).toString() != QLatin1String("kept"))
                wrongReads.fetchAndAddRelaxed(1);
        }
    });
    LogCapture log;
    for (QThread *thread : qAsConst(threads))
        thread->start();
    for (QThread *thread : qAsConst(threads)) {
        QVERIFY(thread->wait());
        // QThread::create leaves the thread to the caller, and it may be deleted only after it has
        // finished.
        delete thread;
    }
    QCOMPARE(refused.loadRelaxed(), 0);
    QCOMPARE(wrongReads.loadRelaxed(), 0);
    QVERIFY2(log.warnings().isEmpty(), qPrintable(log.warnings().join('\n')));

    const QByteArray after = readIni();
    const QMap<QString, QVariant> file = qsettingsValues(after);
    // Each key has a single writer, so the value of its last round must stand: for round 39 that
    // is inn-, 160 letters x and 39, as 39 leaves 4 when divided by 7.
    QCOMPARE(file.value("requisites/inn").toString(), valueFor("inn", rounds - 1));
    QCOMPARE(file.value("cr/port").toString(), valueFor("/dev/ttyUSB", rounds - 1));
    QCOMPARE(file.value("cr/baudrate").toString(), QString::number(9600 + rounds - 1));
    // The last round has the odd number 39, which sets English.
    QCOMPARE(file.value("locale").toString(), QStringLiteral("en_US"));
    // This line closed the file without a line end, so keys added behind it would spoil it first.
    QCOMPARE(file.value("transport/state_timeout").toString(), QStringLiteral("1000"));
    QCOMPARE(lostLine(HandWritten, after, {"inn=start ; ИНН\r\n"}), QString());
}

// Two programs saving the same file at once, each its own key: neither's
// save takes back the other's key, and no line is lost.
void TestSettingsFile::savesOfTwoProcessesKeepEachOthersKeys()
{
    writeIni(HandWritten);
    const int rounds = 40;
    QProcess inn;
    QProcess port;
    for (QProcess *child : {&inn, &port}) {
        // The child's error messages go straight to the test's output, and its standard output
        // carries just the answer lines that are counted below.
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Both children are started before either is waited for, so that their saves overlap.
        child->start(QCoreApplication::applicationFilePath(),
                     {ChildSwitch, "save", child == &inn ? "inn" : "cr", QString::number(rounds),
                      child == &inn ? "inn" : "/dev/ttyUSB"});
    }
    for (QProcess *child : {&inn, &port}) {
        QVERIFY(child->waitForFinished(120000));
        QCOMPARE(child->exitCode(), 0);
        const QString output = QString::fromLatin1(child->readAllStandardOutput());
        QVERIFY2(!output.contains(QLatin1String("refused")), qPrintable(output));
        // The word "refused" does not contain "saved", so the count is that of the saves that went
        // through: one a round.
        QCOMPARE(output.count(QLatin1String("saved")), rounds);
    }
    const QByteArray after = readIni();
    const QMap<QString, QVariant> file = qsettingsValues(after);
    QCOMPARE(file.value("requisites/inn").toString(), valueFor("inn", rounds - 1));
    QCOMPARE(file.value("cr/port").toString(), valueFor("/dev/ttyUSB", rounds - 1));
    QCOMPARE(lostLine(HandWritten, after, {"inn=start ; ИНН\r\n"}), QString());
    // With both programs ended in order, neither a lock file nor a temporary file may be left.
    QCOMPARE(strayFiles(), QStringList());
}

// A program killed at any point of its saves leaves the old file or the new
// one, whole; the next program's first save goes through.
void TestSettingsFile::killedSaveLeavesAWholeFile()
{
    // A large file, so that a kill often lands within a write.
    QByteArray notes;
    for (int i = 0; i < 6000; ++i)
        notes += "; строка заметок магазина номер " + QByteArray::number(i) + '\n';
    writeIni(notes + HandWritten);
    // Writes out the keys the file lacks first. From then on a save of the child changes nothing
    // but the inn value, which lets the check compare byte for byte.
    QVERIFY(Settings().save());
    const QByteArray base = readIni();
    const QByteArray innLine = "inn=start ; ИНН\r\n";
    QVERIFY(base.contains(innLine));
    // Accepts the base, or the base with one other inn value in it. The value is read from the
    // content and put into the base; a cut or mixed file then differs somewhere, and the prefix
    // "inn-" makes sure that it came from valueFor.
    const auto wholeFile = [&](const QByteArray &content) {
        if (content == base)
            return true;
        const QString inn = qsettingsValues(content).value("requisites/inn").toString();
        QByteArray expected = base;
        // The value changes, its note stays.
        expected.replace(innLine, "inn=" + inn.toLatin1() + " ; ИНН\r\n");
        return content == expected && inn.startsWith(QLatin1String("inn-"));
    };
    int stray = 0;
    for (int round = 0; round < 12; ++round) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The count is far more than the child gets to, so it is still saving when the kill comes.
        child.start(QCoreApplication::applicationFilePath(),
                    {ChildSwitch, "save", "inn", "1000000", "inn"});
        // Killed after a few saves, wherever the next one stands.
        const int wanted = 1 + round % 4;
        QByteArray output;
        // Refusals count as well, or a child that is refused throughout would keep the loop
        // waiting for nothing; the check after the kill then reports them.
        while (output.count("saved") + output.count("refused") < wanted) {
            QVERIFY(child.waitForReadyRead(60000));
            output += child.readAllStandardOutput();
        }
        child.kill();
        QVERIFY(child.waitForFinished(60000));
        // Fetches the lines written between the last read and the kill. From the second round on,
        // a refusal among them could mean that what the killed child before left behind stands in
        // the way.
        output += child.readAllStandardOutput();
        QVERIFY2(!output.contains("refused"), output.constData());
        const QByteArray content = readIni();
        QVERIFY2(wholeFile(content),
                 qPrintable(QStringLiteral("round %1: %2 bytes that are neither the old file nor "
                                           "a new one")
                                .arg(round)
                                .arg(content.size())));
        // Only noted, not checked: a program killed in the middle of a save has no chance to clear
        // away its files.
        stray = strayFiles().size();
    }
    qInfo("files left beside the settings file after the kills: %d", stray);
}

// A disk that fills up while the new file is written: the save is refused
// and the file stays as it was (the new content's reading is known already,
// so the write itself is what fails).
void TestSettingsFile::fullDiskAtTheWriteRefusesTheSave()
{
    writeIni(HandWritten);
    {
        // This first save goes through and shows how long the new content is; half of that is the
        // limit set below.
        Settings view;
        Settings::setInn(QStringLiteral("7701234567"));
        QVERIFY(view.save());
    }
    const QByteArray saved = readIni();
    // Puts the old file back and forgets the settings, so the second save has the same work to do
    // as the first.
    writeIni(HandWritten);
    Settings::restoreDefaults();
    Settings view;
    Settings::setInn(QStringLiteral("7701234567"));
    // Starts as true, the value that fails, so just a real refusal passes.
    bool result = true;
    LogCapture log;
    {
        // The limit holds for this block alone. At half the new content's size the write starts
        // and cannot finish, and the comparisons afterwards work without a limit.
        FileSizeLimit limit(saved.size() / 2);
        QVERIFY(limit.isValid());
        result = view.save();
    }
    QVERIFY(!result);
    QCOMPARE(readIni(), HandWritten);
    QVERIFY(!log.warnings().filter("Не удалось записать файл настроек").isEmpty());
    QCOMPARE(strayFiles(), QStringList());
}

void TestSettingsFile::userCannotReplaceWhatItMayNotWrite_data()
{
    QTest::addColumn<bool>("fileWritable");
    QTest::addColumn<bool>("folderWritable");
    // The temporary folder of whoever runs the test: none, or one of its
    // own with these permissions, which the shop's user cannot write.
    QTest::addColumn<int>("testerTmpdirMode"); // -1 for TMPDIR unset

    // Three temporary folders by three kinds of permission make nine rows; the folder must not
    // change the outcome.
    const struct
    {
        const char *name;
        int mode;
    } tmpdirs[] = {{"TMPDIR unset", -1}, {"TMPDIR 0700", 0700}, {"TMPDIR 0755", 0755}};
    for (const auto &tmpdir : tmpdirs) {
        // The folder's permissions would let a new file be renamed over this one, so a refusal has
        // to come from the file's own permissions.
        QTest::addRow("read-only file, %s", tmpdir.name) << false << true << tmpdir.mode;
        QTest::addRow("folder the user cannot write, %s", tmpdir.name)
            << true << false << tmpdir.mode;
        QTest::addRow("both writable, %s", tmpdir.name) << true << true << tmpdir.mode;
    }
}

// A shop's user, not root: a read-only file and a folder it cannot write
// are left as they are, and the save says so.
void TestSettingsFile::userCannotReplaceWhatItMayNotWrite()
{
    QFETCH(bool, fileWritable);
    QFETCH(bool, folderWritable);
    QFETCH(int, testerTmpdirMode);
    // Only root may start a program under another user's id, so the whole test is skipped for
    // others.
    if (::geteuid() != 0)
        QSKIP("needs root to run the program as another user");
    const QString program = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (program.isEmpty())
        QSKIP("no setpriv here");
    if (testerTmpdirMode < 0) {
        qunsetenv("TMPDIR");
    } else {
        const QString tmpdir = m_home->filePath("tester-tmp");
        QVERIFY(QDir().mkpath(tmpdir));
        // Set apart from the making of the folder, as mkpath's permissions pass through the umask.
        QCOMPARE(::chmod(QFile::encodeName(tmpdir).constData(), mode_t(testerTmpdirMode)), 0);
        qputenv("TMPDIR", QFile::encodeName(tmpdir));
    }
    // The shop's folders, where the shop's user can reach them whatever the
    // tester's temporary folder.
    QTemporaryDir shop(sharedTempPath() + QLatin1String("/tessarin-settings-XXXXXX"));
    // A QTemporaryDir is open to its owner alone. Another user could not even enter the test's
    // usual folder, hence this one, which is opened up below.
    QVERIFY(shop.isValid());
    const QString folder = shop.filePath("program");
    QVERIFY(QDir().mkpath(folder));
    // From here on the helpers and the child use the shop's folder in place of the one init has
    // set.
    qputenv("TESSARIN_EGAIS_HOME", folder.toUtf8());
    qputenv("ALLUSERSPROFILE", shop.filePath("allusers").toUtf8());
    writeIni(HandWritten);
    // Read and enter for everyone, 0555. With the write bits added, the folders have 0777 and the
    // file 0666; without them, 0555 and 0444.
    const auto all = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther
        | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    const auto write = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    // The shop folder loses its write bits before more is made in it, which works because this
    // process is root.
    QVERIFY(QFile::setPermissions(shop.path(), all));
    QVERIFY(QDir().mkpath(shop.filePath("allusers")));
    QVERIFY(QFile::setPermissions(shop.filePath("allusers"), all | write));
    QVERIFY(QFile::setPermissions(folder, folderWritable ? all | write : all));
    const auto readAll = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QVERIFY(
        QFile::setPermissions(Settings::iniFilePath(), fileWritable ? readAll | write : readAll));

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setProcessEnvironment(
        otherUserEnvironment(65534, {"TESSARIN_EGAIS_HOME", "ALLUSERSPROFILE"}));
    // The group and the extra groups are given up along with the user; root's groups could
    // otherwise still open a way to the files.
    child.start(program,
                {"--reuid=65534", "--regid=65534", "--clear-groups",
                 QCoreApplication::applicationFilePath(), ChildSwitch, "save", "inn", "1", "inn"});
    QVERIFY(child.waitForFinished(60000));
    // The child ends with 0 after a refused save too, so this says that it ran; whether it saved
    // is in its output.
    QCOMPARE(child.exitCode(), 0);
    const QByteArray output = child.readAllStandardOutput();
    const QByteArray after = readIni();
    if (fileWritable && folderWritable) {
        // The child saves once, with index 0, so the value is inn-0.
        QCOMPARE(output, QByteArray("saved 0\n"));
        QCOMPARE(qsettingsValues(after).value("requisites/inn").toString(), valueFor("inn", 0));
        QCOMPARE(lostLine(HandWritten, after, {"inn=start ; ИНН\r\n"}), QString());
    } else {
        QCOMPARE(output, QByteArray("refused 0\n"));
        QCOMPARE(after, HandWritten);
        QCOMPARE(strayFiles(), QStringList());
    }
}

void TestSettingsFile::symlinkedFileStaysWhole_data()
{
    QTest::addColumn<bool>("targetFolderLocked");

    QTest::newRow("file elsewhere") << false;
    QTest::newRow("file in a folder the user cannot write") << true;
}

// The settings file a link to a file elsewhere: a save writes there whole
// and keeps the link, or is refused with both as they were.
void TestSettingsFile::symlinkedFileStaysWhole()
{
    QFETCH(bool, targetFolderLocked);
    const QString folder = m_home->filePath("shared");
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QLatin1String("/shop.ini");
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(HandWritten), qint64(HandWritten.size()));
    }
    // The program folder is new and has no settings file yet, so the link can take its name.
    QVERIFY(QFile::link(target, Settings::iniFilePath()));
    // The view is built and the value assigned before the folder is locked, so the save is the
    // first to meet the lock.
    Settings view;
    QCOMPARE(Settings::utmHost(), QStringLiteral("10.0.0.5"));
    Settings::setInn(QStringLiteral("7701234567"));
    if (targetFolderLocked)
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    bool saved = false;
    LogCapture log;
    {
        // Gives up root's rights for the save alone; the block's end brings them back.
        PermissionBitsHold bits;
        if (!bits.isValid())
            QSKIP("root cannot give up passing permission bits by here");
        saved = view.save();
    }
    // The write right comes back before the checks, so that a failure among them does not leave a
    // folder that cannot be cleared away.
    QVERIFY(QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::WriteOwner));
    // A save that renamed its new file onto this path would have put a plain file in the link's
    // place and left the target old.
    QVERIFY(QFileInfo(Settings::iniFilePath()).isSymLink());
    // Nothing else may stay beside the target either, neither a lock nor a temporary file.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"shop.ini"}));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    // The outcome is fixed for both rows: a locked folder refuses, an open one saves.
    QCOMPARE(saved, !targetFolderLocked);
    if (saved) {
        QCOMPARE(qsettingsValues(after).value("requisites/inn").toString(),
                 QStringLiteral("7701234567"));
        QCOMPARE(lostLine(HandWritten, after, {"inn=start ; ИНН\r\n"}), QString());
    } else {
        QCOMPARE(after, HandWritten);
    }
}

void TestSettingsFile::lockFileOfAnotherProcess_data()
{
    QTest::addColumn<bool>("killed");
    QTest::addColumn<int>("ageSeconds"); // the lock file's age, put back
    // Killed between making the lock file and writing its name in it.
    QTest::addColumn<bool>("leftEmpty");

    QTest::newRow("left by a killed program") << true << 0 << false;
    QTest::newRow("left empty by a killed program") << true << 0 << true;
    QTest::newRow("held by a live program") << false << 0 << false;
    // 120 seconds is more than the 30 after which QLockFile by default takes a lock for stale, so
    // judging by age alone would break into a lock that is still in use.
    QTest::newRow("held by a live program for long") << false << 120 << false;
}

// A lock file left by a program that died does not stop a save; one that a
// running program holds does, however old it is, and the file stays as it
// was.
void TestSettingsFile::lockFileOfAnotherProcess()
{
    QFETCH(bool, killed);
    QFETCH(int, ageSeconds);
    QFETCH(bool, leftEmpty);
    writeIni(HandWritten);
    // The child and the empty file use the name on which the save is expected to look for its
    // lock.
    const QString lockPath = Settings::iniFilePath() + QLatin1String(".lock");
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (leftEmpty) {
        QFile lock(lockPath);
        // NewOnly fails if the file is there already, so the empty lock file is surely the test's
        // own.
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    } else {
        child.start(QCoreApplication::applicationFilePath(), {ChildSwitch, "hold", lockPath});
        // The "locked" line comes after the lock is taken, so the save below cannot get there
        // first.
        QVERIFY(child.waitForReadyRead(60000));
        QCOMPARE(child.readAllStandardOutput(), QByteArray("locked\n"));
    }
    if (killed && !leftEmpty) {
        // A kill runs no destructor, so the lock file stays and names a process that no longer
        // exists.
        child.kill();
        QVERIFY(child.waitForFinished(60000));
    }
    QVERIFY(QFileInfo::exists(lockPath));
    if (ageSeconds > 0) {
        QFile lock(lockPath);
        // ReadWrite again keeps the content: the file must go on naming its living owner while its
        // time is moved back.
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                 QFileDevice::FileModificationTime));
    }
    Settings view;
    Settings::setInn(QStringLiteral("7701234567"));
    bool saved = false;
    {
        LogCapture log;
        saved = view.save();
    }
    const QByteArray after = readIni();
    if (killed) {
        QVERIFY(saved);
        QCOMPARE(qsettingsValues(after).value("requisites/inn").toString(),
                 QStringLiteral("7701234567"));
        return;
    }
    // No file would look wrong after such a save, so the answer itself has to be checked.
    QVERIFY2(!saved, "saved while another program held the file's lock");
    QCOMPARE(after, HandWritten);
    // Any line will do: the child's read returns, and its lock is given up on the way out.
    child.write("go\n");
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    // The same view and the same assigned value go through once the lock is free, so the refusal
    // has not spoilt them for a later save.
    QVERIFY(view.save());
}

// The child's branch comes before the application object, as runChild makes its own and a process
// may have just one. At least one argument after the switch is needed; otherwise QTest gets the
// command line.
int main(int argc, char *argv[])
{
    if (argc > 2 && qstrcmp(argv[1], ChildSwitch) == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestSettingsFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsfile.moc"
