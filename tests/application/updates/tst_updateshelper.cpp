/*
 * Checks how one update entry is parsed and judged, how a JSON document of entries becomes a cache
 * file, and how that file is read back and filtered for an installed version. Data passes from a
 * JSON document through saveUpdateInfo to the file on disk, then through loadUpdateInfo into a
 * helper and out through availableUpdates or checkUpdates. Table-driven cases pair a _data slot
 * with a slot of the same name, and each row runs on a new temporary cache directory. The cases
 * share process-wide state, the XDG_CACHE_HOME variable and the static bounds of UpdatesLoader, so
 * a case that changes a bound also puts it back.
 */
#include "fixtures/fakeupdateserver.h"
#include "fixtures/fileaccesslimits.h"
#include "updates/updateinfo.h"
#include "updates/updateshelper.h"
#include "updates/updatesloader.h"
#include "updates/updatesplatform.h"
#include "updates/versionnumber.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The update information: entries, versions, applicability, and the cache
// in the user's private update folder.
class TestUpdatesHelper : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before every row of a data table, so
    // rows cannot see one another's cache files.
    void init();

    void versionGrammar_data();
    void versionGrammar();
    void versionOrder_data();
    void versionOrder();

    void entryValidity_data();
    void entryValidity();
    void entryReading();
    void applicability_data();
    void applicability();

    void documentErrors_data();
    void documentErrors();
    void refusedDocumentKeepsTheCache();
    void largeDocumentCutShortKeepsTheCache();
    void cacheOfNoPlainFileOrPastTheBoundIsNotRead_data();
    void cacheOfNoPlainFileOrPastTheBoundIsNotRead();
    void availableUpdatesInDocumentOrder();
    void cacheFolderIsPrivate();
    void widerOrForeignFolderIsRefused_data();
    void widerOrForeignFolderIsRefused();

private:
    // Owns the directory of the current case. Replacing the pointer in init() deletes the previous
    // directory along with whatever the last case left in it.
    std::unique_ptr<QTemporaryDir> m_cache;
};

namespace {

// The baseline that the cases alter one member at a time, so a changed verdict can be put down to
// that member. Its build time comes from the fixture and is 2030-03-14 10:14:48, which
// entryReading() and the build rows of applicability_data() depend on.
QJsonObject validEntry()
{
    return FakeUpdateServer::entry(QStringLiteral("0.6.5"), QStringLiteral("full"),
                                   QStringLiteral("https://updates.example.org/setup"),
                                   QByteArray("installer"), QStringLiteral("0.6.0"));
}

} // namespace

void TestUpdatesHelper::init()
{
    // A fresh cache location for every case.
    m_cache.reset(new QTemporaryDir);
    QVERIFY(m_cache->isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache->path()));
    // Proves that the variable took effect. When init() fails, Qt Test does not run the case;
    // without this check the cases would create, overwrite and delete files in the real cache of
    // the person running them.
    QVERIFY(UpdatesHelper::updateFolder().startsWith(m_cache->path()));
}

// For a row marked invalid the numbers and the suffix are mere fillers, because versionGrammar()
// returns before it fetches them.
void TestUpdatesHelper::versionGrammar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("patch");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("release") << "1.2.3" << true << 1 << 2 << 3 << "";
    QTest::newRow("rc") << "0.6.5rc2" << true << 0 << 6 << 5 << "rc2";
    QTest::newRow("bare b") << "1.0.0b" << true << 1 << 0 << 0 << "b";
    // Surrounding blanks are dropped and the mark is folded to lower case, so "  0.6.5RC10 " reads
    // as 0, 6, 5 and "rc10".
    QTest::newRow("upper case, blanks") << "  0.6.5RC10 " << true << 0 << 6 << 5 << "rc10";
    QTest::newRow("two parts") << "1.2" << false << 0 << 0 << 0 << "";
    QTest::newRow("four parts") << "1.2.3.4" << false << 0 << 0 << 0 << "";
    QTest::newRow("unknown mark") << "1.2.3x" << false << 0 << 0 << 0 << "";
    QTest::newRow("empty part") << "1..3" << false << 0 << 0 << 0 << "";
    // A mark is accepted only right after the patch number. Here the third part is "rc1" with no
    // digits before it, so the text as a whole is refused.
    QTest::newRow("mark without patch") << "1.2.rc1" << false << 0 << 0 << 0 << "";
    QTest::newRow("empty") << "" << false << 0 << 0 << 0 << "";
}

void TestUpdatesHelper::versionGrammar()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    VersionNumber number;
    // The verdict is compared for good and bad texts alike; the parsed parts are looked at only
    // after a success.
    QCOMPARE(parseVersion(text, number), valid);
    if (!valid)
        return;
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, patch);
    QFETCH(QString, suffix);
    QCOMPARE(number.major, major);
    QCOMPARE(number.minor, minor);
    QCOMPARE(number.patch, patch);
    QCOMPARE(number.suffix, suffix);
}

void TestUpdatesHelper::versionOrder_data()
{
    QTest::addColumn<QString>("older");
    QTest::addColumn<QString>("newer");

    // Each pair in both directions, and each version against itself.
    const QStringList chain{"1.0.0a",    "1.0.0a1", "1.0.0b", "1.0.0rc1", "1.0.0rc2", "1.0.0rc9",
                            "1.0.0rc10", "1.0.0",   "1.0.1a", "1.0.10",   "1.2.0",    "2.0.0"};
    // Twelve versions give eleven neighbouring pairs. Pairs further apart are not compared, so a
    // new version must be inserted at its exact place in the chain. The step from rc9 to rc10
    // catches a comparison by text, in which "10" would sort before "9", and 1.0.0rc10 before
    // 1.0.0 shows that a marked version precedes its release.
    for (int i = 0; i + 1 < chain.size(); ++i)
        QTest::newRow(qPrintable(chain.at(i) + " < " + chain.at(i + 1)))
            << chain.at(i) << chain.at(i + 1);
    QTest::newRow("0.6.5rc9 < 0.6.5rc10") << "0.6.5rc9"
                                          << "0.6.5rc10";
}

void TestUpdatesHelper::versionOrder()
{
    QFETCH(QString, older);
    QFETCH(QString, newer);
    VersionNumber a;
    VersionNumber b;
    QVERIFY(parseVersion(older, a));
    QVERIFY(parseVersion(newer, b));
    // The exact values -1, 1 and 0 are required, not just the sign, so an implementation returning
    // a plain difference such as -2 would fail here.
    QCOMPARE(compareVersions(a, b), -1);
    QCOMPARE(compareVersions(b, a), 1);
    QCOMPARE(compareVersions(a, a), 0);
}

void TestUpdatesHelper::entryValidity_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QJsonValue>("value"); // Undefined: the member removed
    QTest::addColumn<bool>("valid");

    // An undefined value serves as the order to remove the member, which keeps "absent" apart from
    // "present but empty" in the table.
    const QJsonValue removed(QJsonValue::Undefined);
    // An empty member name leaves the baseline untouched. This row shows that the baseline itself
    // is valid, without which the refusals below would prove nothing.
    QTest::newRow("as given") << "" << QJsonValue() << true;
    QTest::newRow("no description") << "description" << removed << true;
    QTest::newRow("empty description") << "description" << QJsonValue("") << true;
    QTest::newRow("no version") << "version" << removed << false;
    QTest::newRow("version a number") << "version" << QJsonValue(1) << false;
    // Validity asks for a version text but not for a parsable one. Such an entry is accepted here
    // and turned down later by isApplicable(), as the row "unparsable entry version" of
    // applicability_data() shows.
    QTest::newRow("unparsable version stays valid") << "version" << QJsonValue("1.2") << true;
    QTest::newRow("empty minimumVersion") << "minimumVersion" << QJsonValue("") << false;
    QTest::newRow("bad build") << "build" << QJsonValue("14.03.2018") << false;
    QTest::newRow("resourceType zip") << "resourceType" << QJsonValue("zip") << false;
    // The type is matched without regard to case, while "zip" alone in the row above is not a
    // known type.
    QTest::newRow("resourceType Full-Zip") << "resourceType" << QJsonValue("Full-Zip") << true;
    QTest::newRow("no changelog") << "changelog" << removed << false;
    QTest::newRow("no file") << "file" << removed << false;
    QTest::newRow("file over http")
        << "file" << QJsonValue("http://updates.example.org/setup") << false;
    QTest::newRow("file without host") << "file" << QJsonValue("https:///setup") << false;
    QTest::newRow("no sha1") << "sha1" << removed << false;
    QTest::newRow("sha1 without digits") << "sha1" << QJsonValue("xyz") << false;
    QTest::newRow("fileSize 0") << "fileSize" << QJsonValue(0) << false;
    QTest::newRow("fileSize negative") << "fileSize" << QJsonValue(-5) << false;
    QTest::newRow("fileSize a string") << "fileSize" << QJsonValue("100") << false;
    QTest::newRow("no fileSize") << "fileSize" << removed << false;
    // 2147483648 is one more than a signed 32-bit integer can hold and must be refused rather than
    // wrap to a negative size; 2147483647 in the next row is the largest size accepted. JSON
    // numbers are doubles, which hold both values exactly.
    QTest::newRow("fileSize 2^31") << "fileSize" << QJsonValue(2147483648.0) << false;
    QTest::newRow("fileSize 2^31-1") << "fileSize" << QJsonValue(2147483647.0) << true;
}

// Applies one change to the valid entry, then asks two judges, UpdateInfo::isValid() and
// UpdatesHelper::addUpdate(). They must agree, since the helper is to take in valid entries and no
// others.
void TestUpdatesHelper::entryValidity()
{
    QFETCH(QString, member);
    QFETCH(QJsonValue, value);
    QFETCH(bool, valid);
    QJsonObject entry = validEntry();
    if (!member.isEmpty()) {
        if (value.isUndefined())
            entry.remove(member);
        else
            entry.insert(member, value);
    }
    QCOMPARE(UpdateInfo(entry).isValid(), valid);

    // A new helper for each row starts with no entries, so its count afterwards is 1 for an
    // accepted entry and 0 for a refused one.
    UpdatesHelper helper;
    QCOMPARE(helper.addUpdate(entry), valid);
    QCOMPARE(helper.updatesCount(), valid ? 1 : 0);
}

// Feeds members in unusual but accepted spellings and checks the normal form that the getters
// return: lower-case versions, a digest as raw bytes and a whole number of bytes for the size.
void TestUpdatesHelper::entryReading()
{
    QJsonObject entry = validEntry();
    entry.insert("version", "0.6.5RC1");
    entry.insert("minimumVersion", "ANY");
    entry.insert("resourceType", "Full-Zip");
    // Twenty bytes written as hex pairs with colons between them. The colons and the upper case
    // must both disappear for the result to equal the 20 raw bytes compared below.
    entry.insert("sha1", "DA:39:A3:EE:5E:6B:4B:0D:32:55:BF:EF:95:60:18:90:AF:D8:07:09");
    // The fraction is cut off, not rounded: 1234.9 has to come out as 1234.
    entry.insert("fileSize", 1234.9);
    const UpdateInfo update(entry);
    QCOMPARE(update.version(), QStringLiteral("0.6.5rc1"));
    QCOMPARE(update.minimumVersion(), QStringLiteral("any"));
    QCOMPARE(update.resourceType(), UpdateInfo::FullZip);
    QCOMPARE(update.build(), QDateTime(QDate(2030, 3, 14), QTime(10, 14, 48)));
    QCOMPARE(update.description(), QStringLiteral("Исправления"));
    QCOMPARE(update.sha1(), QByteArray::fromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    QCOMPARE(update.fileSize(), 1234);
    QCOMPARE(UpdateInfo::fromJson(entry), update);
    // A copy that differs in nothing but its digest must compare unequal. The loader tests rely on
    // this comparison to tell whether the reported record is the requested one.
    UpdateInfo other = update;
    other.setSha1(QByteArray(20, '\0'));
    QVERIFY(other != update);

    QCOMPARE(UpdateInfo().resourceType(), UpdateInfo::Invalid);
    QCOMPARE(UpdateInfo::resourceTypeKey(UpdateInfo::FullZip), QStringLiteral("full-zip"));
    QCOMPARE(UpdateInfo::resourceTypeName(UpdateInfo::FullZip), QStringLiteral("Full zip"));
    // 9 is outside the named types. Both lookups must fall back to "Invalid" for such a value
    // instead of failing on it.
    QCOMPARE(UpdateInfo::resourceTypeKey(UpdateInfo::ResourceType(9)), QStringLiteral("Invalid"));
    QCOMPARE(UpdateInfo::resourceTypeName(UpdateInfo::ResourceType(9)), QStringLiteral("Invalid"));
}

// The rows spell out the rule in pieces. A higher version applies whatever the build, an equal
// version applies only when its build is later than the installed one, and incremental and
// full-zip entries also need the installed version to reach their minimum. Text that cannot be
// parsed and a missing installed build make the answer no.
void TestUpdatesHelper::applicability_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("installedBuild");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("minimum");
    QTest::addColumn<bool>("applies");

    // The entry's own build is 10:14:48, so these three times lie one second before it, exactly on
    // it and one second after it. That pins the comparison as strict, since an equal build is no
    // update.
    const QString earlier = "2030-03-14T10:14:47";
    const QString same = "2030-03-14T10:14:48";
    const QString later = "2030-03-14T10:14:49";
    QTest::newRow("same version, earlier build") << "0.6.4" << earlier << "0.6.4"
                                                 << "full"
                                                 << "any" << true;
    QTest::newRow("same version, same build") << "0.6.4" << same << "0.6.4"
                                              << "full"
                                              << "any" << false;
    QTest::newRow("same version, later build") << "0.6.4" << later << "0.6.4"
                                               << "full"
                                               << "any" << false;
    QTest::newRow("installed newer") << "0.6.5" << earlier << "0.6.4"
                                     << "full"
                                     << "any" << false;
    QTest::newRow("rc before its release") << "0.6.5" << earlier << "0.6.5rc1"
                                           << "full"
                                           << "any" << false;
    // The installed build is a second later than the entry's, yet the update applies: the version
    // is higher, so the builds do not decide.
    QTest::newRow("release after its rc") << "0.6.5rc1" << later << "0.6.5"
                                          << "full"
                                          << "any" << true;
    QTest::newRow("rc10 after rc9") << "0.6.5rc9" << later << "0.6.5rc10"
                                    << "full"
                                    << "any" << true;
    QTest::newRow("rc9 not after rc10") << "0.6.5rc10" << earlier << "0.6.5rc9"
                                        << "full"
                                        << "any" << false;
    QTest::newRow("incremental at minimum") << "0.6.0" << later << "0.6.5"
                                            << "incremental"
                                            << "0.6.0" << true;
    QTest::newRow("incremental above minimum") << "0.6.3" << later << "0.6.5"
                                               << "incremental"
                                               << "0.6.0" << true;
    QTest::newRow("incremental below minimum") << "0.5.9" << later << "0.6.5"
                                               << "incremental"
                                               << "0.6.0" << false;
    QTest::newRow("full-zip below minimum") << "0.5.9" << later << "0.6.5"
                                            << "full-zip"
                                            << "0.6.0" << false;
    // "Any" lifts the minimum altogether, in whatever case it is written, so even 0.1.0 may take
    // this incremental update.
    QTest::newRow("incremental, Any") << "0.1.0" << later << "0.6.5"
                                      << "incremental"
                                      << "Any" << true;
    QTest::newRow("incremental, bad minimum") << "0.6.3" << later << "0.6.5"
                                              << "incremental"
                                              << "zero" << false;
    // The minimum does not restrict a full installer: 0.5.9 is below 0.6.0 and still gets the
    // update, while incremental and full-zip entries with the same numbers are refused above.
    QTest::newRow("full below minimum") << "0.5.9" << later << "0.6.5"
                                        << "full"
                                        << "0.6.0" << true;
    QTest::newRow("unparsable entry version") << "0.6.4" << later << "1.2"
                                              << "full"
                                              << "any" << false;
    QTest::newRow("unparsable installed version") << "0.6" << later << "0.6.5"
                                                  << "full"
                                                  << "any" << false;
    QTest::newRow("no installed version") << "" << later << "0.6.5"
                                          << "full"
                                          << "any" << false;
    // An empty text gives an invalid QDateTime. The update is then withheld even though 0.6.5 is
    // higher than the installed 0.6.4.
    QTest::newRow("no installed build") << "0.6.4"
                                        << ""
                                        << "0.6.5"
                                        << "full"
                                        << "any" << false;
}

void TestUpdatesHelper::applicability()
{
    QFETCH(QString, installed);
    QFETCH(QString, installedBuild);
    QFETCH(QString, version);
    QFETCH(QString, type);
    QFETCH(QString, minimum);
    QFETCH(bool, applies);
    QJsonObject entry = validEntry();
    entry.insert("version", version);
    entry.insert("resourceType", type);
    entry.insert("minimumVersion", minimum);
    const UpdateInfo update(entry);
    // Establishes that the altered entry is still valid, so that a negative answer below comes
    // from the version, type, minimum or build and not from a malformed entry.
    QVERIFY(update.isValid());
    QCOMPARE(update.isApplicable(installed, QDateTime::fromString(installedBuild, Qt::ISODate)),
             applies);
}

void TestUpdatesHelper::documentErrors_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("error");

    const QString none = "Нет обновлений для вашей операционной системы";
    // An entry without its digest is invalid by entryValidity_data(). A document holding nothing
    // but such entries has to be reported exactly like one with no entries.
    QJsonObject invalid = validEntry();
    invalid.remove("sha1");
    // The text breaks off inside the array, so it fails in the JSON parser. That failure has its
    // own message, whereas well-formed documents that offer nothing share the other one.
    QTest::newRow("not JSON") << QByteArray("{\"Q_OS_LINUX\": [") << "Неверный формат данных: [";
    QTest::newRow("no platform member") << QByteArray("{\"other\": []}") << none;
    QTest::newRow("not an array") << QByteArray("{\"Q_OS_LINUX\": {}}") << none;
    QTest::newRow("empty array") << QByteArray("{\"Q_OS_LINUX\": []}") << none;
    QTest::newRow("only invalid entries")
        << FakeUpdateServer::document({invalid, QJsonObject()}) << none;
    QTest::newRow("entries that are no objects")
        << QByteArray("{\"Q_OS_LINUX\": [1, \"x\"]}") << none;
    // A Linux build is never offered a Windows installer.
    QTest::newRow("Windows only") << FakeUpdateServer::document({validEntry()},
                                                                QStringLiteral("Q_OS_WIN32"))
                                  << none;
}

// Each document must be refused when saved and must leave no cache file behind. The load that
// follows therefore finds nothing and has to replace the earlier error with its own.
void TestUpdatesHelper::documentErrors()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, error);
    UpdatesHelper helper;
    QVERIFY(!helper.saveUpdateInfo(document));
    // Only the beginning is compared, because the message for malformed JSON goes on after the
    // fixed part.
    QVERIFY2(helper.lastError().startsWith(error), qPrintable(helper.lastError()));
    QVERIFY(!QFileInfo::exists(UpdatesHelper::cacheFilePath()));

    QVERIFY(!helper.loadUpdateInfo());
    QCOMPARE(helper.lastError(), QStringLiteral("Нет информации об обновлениях"));
}

void TestUpdatesHelper::refusedDocumentKeepsTheCache()
{
    // The hand-written documents of documentErrors_data() name this key. They test what their row
    // names say only while it is the key of the running platform.
    QCOMPARE(UpdatesPlatform::platformKey(), QStringLiteral("Q_OS_LINUX"));
    const QByteArray good = FakeUpdateServer::document({validEntry()});
    UpdatesHelper helper;
    QVERIFY(helper.saveUpdateInfo(good));
    QVERIFY(helper.lastError().isEmpty());

    QJsonObject invalid = validEntry();
    invalid.insert("fileSize", 0);
    QVERIFY(!helper.saveUpdateInfo(FakeUpdateServer::document({invalid})));
    QVERIFY(!helper.saveUpdateInfo("not json"));
    QCOMPARE(FakeUpdateServer::readFile(UpdatesHelper::cacheFilePath()), good);
    // A document that a full disk cuts short is not put in the cache's place.
    {
        // The limit is the exact size of the one-entry document. The two-entry document written
        // below is longer, so its write has to fail partway. The block confines the lifetime of
        // the limit, which is gone before the cache is read back.
        FileSizeLimit limit(good.size());
        QVERIFY(limit.isValid());
        // Must come before the call that logs. Qt Test also fails the case when an announced
        // message does not appear, so this line doubles as proof that the write really failed.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("Не удалось записать информацию об обновлениях"));
        helper.saveUpdateInfo(FakeUpdateServer::document({validEntry(), validEntry()}));
    }
    QCOMPARE(FakeUpdateServer::readFile(UpdatesHelper::cacheFilePath()), good);

    // A second helper starts empty, so what it reports was read from disk and is not left over in
    // the memory of the helper that saved it.
    UpdatesHelper reader;
    QVERIFY(reader.loadUpdateInfo());
    QCOMPARE(reader.updatesCount(), 1);
    QCOMPARE(reader.updates().first(), UpdateInfo(validEntry()));
}

// A document larger than the file's buffer (written straight through) that
// a full disk cuts short is not put in the cache's place either.
void TestUpdatesHelper::largeDocumentCutShortKeepsTheCache()
{
    const QByteArray good = FakeUpdateServer::document({validEntry()});
    UpdatesHelper helper;
    QVERIFY(helper.saveUpdateInfo(good));
    QList<QJsonObject> entries;
    for (int i = 0; i < 200; ++i)
        entries.append(validEntry());
    const QByteArray large = FakeUpdateServer::document(entries);
    // Guards the purpose of the case: with 200 entries this holds while an entry averages at least
    // 328 bytes. If the fixture's entries shrank, the document might fit a file buffer and the
    // case would quietly test the same path as the previous one.
    QVERIFY(large.size() > 64 * 1024);
    {
        // 4096 bytes end the write of a document of more than 65536 bytes near its start.
        FileSizeLimit limit(4096);
        QVERIFY(limit.isValid());
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("Не удалось записать информацию об обновлениях"));
        helper.saveUpdateInfo(large);
    }
    QCOMPARE(FakeUpdateServer::readFile(UpdatesHelper::cacheFilePath()).size(), good.size());
    // Loading shows more than the size compared above: the surviving file is still a document that
    // the helper accepts.
    UpdatesHelper reader;
    QVERIFY2(reader.loadUpdateInfo(), qPrintable(reader.lastError()));
}

// The padding counts bytes beyond the bound and is unused for the FIFO row. With a bound of 65536
// and a padding of 1, the file is 65537 bytes long, the smallest size that must be refused.
void TestUpdatesHelper::cacheOfNoPlainFileOrPastTheBoundIsNotRead_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::addColumn<int>("padding");
    QTest::newRow("a FIFO (no program writes to it)") << true << 0;
    QTest::newRow("a document a byte past the bound") << false << 1;
    QTest::newRow("a document far past the bound") << false << 64 * 1024 * 1024;
}

// The cache is read no further than the update information's bound, and
// only from a plain file: whatever else lies under its name does not hold
// the reading.
void TestUpdatesHelper::cacheOfNoPlainFileOrPastTheBoundIsNotRead()
{
    QFETCH(bool, fifo);
    QFETCH(int, padding);
    const int bound = 64 * 1024;
    const int usual = UpdatesLoader::bounds().documentBytes;
    // bounds() gives access to a setting shared by the whole process. Lowering it to 64 KiB keeps
    // the smallest refused file small; the former value is kept aside for the end of the case.
    UpdatesLoader::bounds().documentBytes = bound;
    QString folderError;
    // The folder has to be one that the helper accepts. Otherwise loadUpdateInfo() would turn down
    // the folder itself, and the case would pass without ever reaching the file under test.
    QVERIFY2(UpdatesHelper::preparePrivateFolder(&folderError), qPrintable(folderError));
    const QString path = UpdatesHelper::cacheFilePath();
    QFile::remove(path);
    if (fifo) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        // JSON all the same: blanks after the document.
        QByteArray document = FakeUpdateServer::document({validEntry()});
        // Fills the file up to exactly bound + padding bytes. As the content still parses, size is
        // the one reason left for refusing it.
        document += QByteArray(bound + padding - document.size(), ' ');
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(document), qint64(document.size()));
        file.close();
    }

    // A guard against a hang alone: should the reading wait on the FIFO, it
    // lets it go by opening it for writing, and says so.
    std::mutex lock;
    std::condition_variable changed;
    // Read and written under the mutex, unlike the atomic flag below it, because the condition
    // variable's predicate depends on it.
    bool finished = false;
    std::atomic<bool> released{false};
    std::thread guard([&] {
        std::unique_lock<std::mutex> locker(lock);
        // With a predicate the wait ends at once if the reading was over before this thread got
        // here, so an early notification is not lost. The result is false only after 30 seconds
        // without an end.
        if (changed.wait_for(locker, std::chrono::seconds(30), [&] { return finished; }))
            return;
        released = true;
        // If a reader is stuck opening the FIFO, this open succeeds and frees it, and the close
        // then gives it an end of file. If nobody is reading, the non-blocking flag makes the open
        // fail at once instead of hanging the guard too.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    UpdatesHelper reader;
    const bool loaded = reader.loadUpdateInfo();
    {
        // Setting the flag under the mutex keeps the change from slipping in between the guard's
        // check of the predicate and its going to sleep.
        std::lock_guard<std::mutex> locker(lock);
        finished = true;
    }
    changed.notify_all();
    // The join and the restoring of the bound come before the checks below. A failed check returns
    // from the function, and destroying a thread that was not joined terminates the program.
    guard.join();
    UpdatesLoader::bounds().documentBytes = usual;
    QFile::remove(path);

    QVERIFY2(!released, "the reading waited on the FIFO until it was opened for writing");
    QVERIFY(!loaded);
    QVERIFY(!reader.lastError().isEmpty());
    QVERIFY(reader.availableUpdates(QStringLiteral("0.0.1"), QDateTime()).isEmpty());
}

// Follows three entries through the cache and filters them for several installed versions,
// checking the order of the results, the two different "nothing found" messages and the clearing
// of the error after a success.
void TestUpdatesHelper::availableUpdatesInDocumentOrder()
{
    const QDateTime build = QDateTime::fromString("2030-01-01T00:00:00", Qt::ISODate);
    UpdatesHelper empty;
    // With no entries at all the message says that no updates are available. It differs from the
    // message further down for a helper that has entries of which none applies.
    QVERIFY(empty.availableUpdates("0.6.4", build).isEmpty());
    QCOMPARE(empty.lastError(), QStringLiteral("Нет доступных обновлений"));

    QJsonObject first = validEntry();
    QJsonObject old = validEntry();
    // 0.6.3 is older than the installed 0.6.4 and stands between the two newer entries, so the
    // result must skip it and keep 0.6.5 ahead of 0.6.6.
    old.insert("version", "0.6.3");
    QJsonObject second = validEntry();
    second.insert("version", "0.6.6");
    UpdatesHelper helper;
    QVERIFY(helper.saveUpdateInfo(FakeUpdateServer::document({first, old, second})));
    QVERIFY(helper.loadUpdateInfo());
    QCOMPARE(helper.updatesCount(), 3);
    const QList<UpdateInfo> updates = helper.availableUpdates("0.6.4", build);
    QCOMPARE(updates.size(), 2);
    QCOMPARE(updates.at(0).version(), QStringLiteral("0.6.5"));
    QCOMPARE(updates.at(1).version(), QStringLiteral("0.6.6"));
    QVERIFY(helper.lastError().isEmpty());

    QVERIFY(helper.availableUpdates("0.7.0", build).isEmpty());
    QCOMPARE(helper.lastError(),
             QStringLiteral("У вас уже установлена самая свежая версия Тессарин-ЕГАИС"));

    // 0.6.5 itself is no update of an 0.6.5 built after it.
    const QDateTime later = QDateTime::fromString("2031-01-01T00:00:00", Qt::ISODate);
    QVERIFY(helper.checkUpdates("0.6.5", later));
    // checkUpdates() leaves just the applicable entries in the helper. Of the three, 0.6.3 is
    // older, 0.6.5 equals the installed version with a build of 2030 against one of 2031, and
    // 0.6.6 remains.
    QCOMPARE(helper.updatesCount(), 1);
    QCOMPARE(helper.updates().first().version(), QStringLiteral("0.6.6"));
    QVERIFY(!helper.checkUpdates("0.7.0", build));
}

void TestUpdatesHelper::cacheFolderIsPrivate()
{
    UpdatesHelper helper;
    QVERIFY(helper.saveUpdateInfo(FakeUpdateServer::document({validEntry()})));
    const QFileInfo folder(UpdatesHelper::updateFolder());
    QVERIFY(folder.isDir());
    // Qt's permission flags are hexadecimal digits, not octal: 0x0070 covers the group and 0x0007
    // all others. The mask therefore demands that neither has any access, and leaves the owner's
    // rights unchecked.
    QCOMPARE(folder.permissions() & 0x0077, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(UpdatesHelper::cacheFilePath()).permissions() & 0x0077,
             QFileDevice::Permissions());
}

void TestUpdatesHelper::widerOrForeignFolderIsRefused_data()
{
    QTest::addColumn<bool>("foreign");
    QTest::newRow("group and others may enter") << false;
    QTest::newRow("another owner") << true;
}

void TestUpdatesHelper::widerOrForeignFolderIsRefused()
{
    QFETCH(bool, foreign);
    const QString folder = UpdatesHelper::updateFolder();
    // Creates the folder before the helper is used, so that the helper meets an existing folder
    // with the wrong rights or owner instead of making a proper one.
    QVERIFY(QDir().mkpath(folder));
    if (foreign) {
        if (::geteuid() != 0)
            QSKIP("only root can give the folder to another user");
        // The rights are made private first, so the foreign owner is the single thing wrong with
        // the folder in this row.
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    } else {
        // These flags amount to mode 0755. Others could not write into the folder, but being able
        // to enter and list it is already enough for a refusal.
        QVERIFY(QFile::setPermissions(folder,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                          | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther));
    }

    const QString refused = QStringLiteral("Неверный путь для сохранения обновлений: ") + folder;
    UpdatesHelper helper;
    QVERIFY(!helper.saveUpdateInfo(FakeUpdateServer::document({validEntry()})));
    QCOMPARE(helper.lastError(), refused);
    QVERIFY(!QFileInfo::exists(UpdatesHelper::cacheFilePath()));

    // A cache that someone else could have put there is not read either.
    QFile planted(UpdatesHelper::cacheFilePath());
    // The test plants a well-formed document itself. A refusal to load it can then be due only to
    // the state of the folder, and it must carry the same message as the refusal to save.
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.write(FakeUpdateServer::document({validEntry()}));
    planted.close();
    QVERIFY(!helper.loadUpdateInfo());
    QCOMPARE(helper.lastError(), refused);
}

// The test class is declared in a source file rather than a header, so its generated meta-object
// code is included right after this line; the slots are found and run through it.
QTEST_MAIN(TestUpdatesHelper)
#include "tst_updateshelper.moc"
