/*
 * Checks how archiveLogs() packs and removes dated log files: a temporary folder is filled, the
 * archiving runs for a fixed date, and what is left is compared with what should be. The simple
 * cases call it in this process after startLog(). The cases about two runs at once, a bound on
 * file size or an archive already standing start this same binary again with startArchiveRun(),
 * and main() sends that child to runArchiveChild(). The folder is new for each test row, but the
 * logger's settings belong to the whole process, so init() sets them again before each row.
 */
#include "fixtures/busylog.h"
#include "fixtures/testfiles.h"
#include "logger/logarchive.h"
#include "logger/logger.h"
#include "zip/unzip.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Part of the names logName() builds, so a space and Cyrillic letters have to survive both in file
// names and in the entry names inside the archives.
const char AppName[] = "Тессарин ЕГАИС";

// The suffix follows the extension: "2026-03-08" with ".proxy" gives "2026-03-08_Тессарин
// ЕГАИС.log.proxy". Callers add ".zip" after that for the name of the archive.
QString logName(const QString &date, const QString &suffix = QString())
{
    return QStringLiteral("%1_%2.log%3").arg(date, QString::fromUtf8(AppName), suffix);
}

// The file has to be open for its time to be set, and ReadWrite opens it without cutting its
// content. False means that either step failed.
bool setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(when, QFileDevice::FileModificationTime);
}

// The name stands in each of the 500 lines, so the text of one log can't pass for that of another.
// The lines differ little and pack well, which archiveReadsBack() needs when it expects the
// archive to be smaller than the log.
QByteArray sampleLog(const QString &name)
{
    QByteArray data;
    for (int i = 0; i < 500; ++i)
        data += QStringLiteral("[10:00:00.000] INFO IN: %1 строка %2\n").arg(name).arg(i).toUtf8();
    return data;
}

// The one entry of an archive as the standard tool reads it, or a null
// array when it finds the archive damaged.
QByteArray unzipped(const QString &archive)
{
    // Two runs of the tool: -t checks the archive, and only when that passes does -p write the
    // entry to standard output. A null array equals an empty one under ==, so callers have to
    // compare the result with content that isn't empty.
    QProcess unzip;
    unzip.start(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-tqq"), archive});
    if (!unzip.waitForFinished(60000) || unzip.exitStatus() != QProcess::NormalExit
        || unzip.exitCode() != 0)
        return QByteArray();
    unzip.start(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-p"), archive});
    if (!unzip.waitForFinished(60000) || unzip.exitCode() != 0)
        return QByteArray();
    return unzip.readAllStandardOutput();
}

// A log is either still plain and whole, or gone and whole in its archive.
bool logIsSafe(const QDir &dir, const QString &name, const QByteArray &content)
{
    // The plain file decides whenever it exists. A log cut short fails the check even if a good
    // archive stands beside it.
    if (QFileInfo::exists(dir.filePath(name)))
        return TestFiles::read(dir.filePath(name)) == content;
    return unzipped(dir.filePath(name + QStringLiteral(".zip"))) == content;
}

// main() looks for this as the first argument, before QtTest gets to see the command line.
const char ChildSwitch[] = "--archive-run";

// One archive run of its own process over a folder: after a pause, under a
// bound of the size of every file it writes (-1: none), as a full disk
// stops a write.
int runArchiveChild(int argc, char **argv)
{
    // Six arguments with the program's own name: program, switch, folder, ISO date, pause in
    // milliseconds, size bound. Exit codes 2 (wrong count) and 3 (bound not set) both make
    // archiveRunEnded() false.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(AppName));
    const QStringList args = app.arguments();
    if (args.size() != 6)
        return 2;
    // With no outputs the child's records go nowhere, yet initLog() still writes its start banner.
    // That is why the expected listings of these folders hold the undated log file too.
    setLogOutputs(0);
    initLog(args.at(2), 30, false, 0);
    const qint64 limit = args.at(5).toLongLong();
    if (limit >= 0) {
        // By default SIGXFSZ ends the process when a write passes the bound. Ignored, it lets the
        // write fail with an error, which the archiving code then has to handle as it would a full
        // disk.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit bound = {};
        // The bound counts for each file by itself, not for their sum. It is set after initLog(),
        // so the start banner is written without it.
        bound.rlim_cur = bound.rlim_max = static_cast<rlim_t>(limit);
        if (::setrlimit(RLIMIT_FSIZE, &bound) != 0)
            return 3;
    }
    QThread::msleep(args.at(4).toULong());
    archiveLogs(QDate::fromString(args.at(3), Qt::ISODate));
    return 0;
}

// Returns as soon as the child is started, so a caller can have two runs going at once. The child
// has to be a process of its own: the size bound and the ignored signal hold for a whole process
// and would otherwise reach the test's own files. Errors of the child show up in the test's
// output.
void startArchiveRun(QProcess &process, const QString &folder, const QDate &today, int delayMs,
                     qint64 sizeLimit = -1)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  {QString::fromLatin1(ChildSwitch), folder, today.toString(Qt::ISODate),
                   QString::number(delayMs), QString::number(sizeLimit)});
}

// Meant to be called once for each start, as waitForFinished() gives false for a process already
// known to have finished. A crash, a nonzero exit code and five minutes without an end all count
// as failure.
bool archiveRunEnded(QProcess &process)
{
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

} // namespace

// QtTest runs each private slot as a test, once for each row of the slot with the same name and
// "_data", with init() before and cleanup() after each row.
class TestLogArchive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void datedFilesAreZippedThenRemoved_data();
    void datedFilesAreZippedThenRemoved();
    void archiveReadsBack();
    void extraFiltersFollowTheSameRules();
    void cleanUpOfTheWholeTreeByChangeDate();
    void twoRunsAtOnceLoseNothing_data();
    void twoRunsAtOnceLoseNothing();
    void fullDiskKeepsTheLog_data();
    void fullDiskKeepsTheLog();
    void linksLeadNowhereOutside_data();
    void linksLeadNowhereOutside();
    void anEarlierArchiveOfTheDayStays_data();
    void anEarlierArchiveOfTheDayStays();

private:
    void startLog(unsigned int keepDays);

    // Resetting it in init() deletes the folder of the row before, with all it holds.
    QScopedPointer<QTemporaryDir> m_tmp;
    // Only a path after init(). initLog() creates the folder in tests that call startLog(); the
    // others make it themselves before they write logs into it.
    QString m_folder;
    // The message handler in place before the logger installs its own; cleanup() puts it back.
    QtMessageHandler m_testHandler = nullptr;
};

void TestLogArchive::initTestCase()
{
    QCoreApplication::setApplicationName(QString::fromUtf8(AppName));
    // Qt has no call that only reads the current handler, so it is swapped out to learn it and put
    // back at once.
    m_testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(m_testHandler);
}

void TestLogArchive::init()
{
    m_tmp.reset(new QTemporaryDir);
    QVERIFY(m_tmp->isValid());
    m_folder = m_tmp->filePath(QStringLiteral("logs"));
    // These settings outlive a test. Without the reset, the filter of
    // extraFiltersFollowTheSameRules() or the tree clean-up of cleanUpOfTheWholeTreeByChangeDate()
    // would act in the tests after them.
    setLogOutputs(LogToFile);
    setLogArchiveFilters(QStringList());
    setLogCleanSubfolders(false);
}

void TestLogArchive::cleanup()
{
    // Runs after a failed row too. The pool is waited for so that no task still works in a folder
    // which the next init() deletes.
    releaseLog();
    QThreadPool::globalInstance()->waitForDone();
    qInstallMessageHandler(m_testHandler);
}

// A failed check in here leaves only this helper, not the calling test, though QtTest still counts
// the test as failed. Reading the days back shows that the logger took the value over.
void TestLogArchive::startLog(unsigned int keepDays)
{
    // Without daily files no task of the real date runs beside the test.
    QVERIFY(initLog(m_folder, keepDays, false, 0));
    QCOMPARE(logKeepDays(), int(keepDays));
}

void TestLogArchive::datedFilesAreZippedThenRemoved_data()
{
    QTest::addColumn<uint>("keepDays");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("expected");

    // Ages are counted from this date, not from the real one, so the rows give the same result on
    // any day.
    const QDate today(2026, 3, 10);
    // The row pins each edge. Ages 0 and 1 (10 and 9 March) stay plain, 2 to 5 (8 and 5 March) are
    // packed, 6 (4 March) stays plain. With 30 days kept, 9 February is 29 days old and stays,
    // while 8 February is 30 days old and goes, its archive included. Files without a leading date
    // or outside the log name pattern are left alone.
    QTest::newRow("30 days kept") << 30u << today
                                  << QStringList{logName("2026-03-10"),
                                                 logName("2026-03-09"),
                                                 logName("2026-03-08"),
                                                 logName("2026-03-08", ".proxy"),
                                                 logName("2026-03-05", ".port.exchange"),
                                                 logName("2026-03-04"),
                                                 logName("2026-02-09"),
                                                 logName("2026-02-08"),
                                                 logName("2026-02-08") + ".zip",
                                                 logName("2026-03-07") + ".ZIP",
                                                 QString::fromUtf8(AppName) + ".log",
                                                 "2026-03-08_other.txt",
                                                 "garbage_Тессарин ЕГАИС.log"}
                                  << QStringList{logName("2026-03-10"),
                                                 logName("2026-03-09"),
                                                 logName("2026-03-08") + ".zip",
                                                 logName("2026-03-08", ".proxy") + ".zip",
                                                 logName("2026-03-05", ".port.exchange") + ".zip",
                                                 logName("2026-03-04"),
                                                 logName("2026-02-09"),
                                                 logName("2026-03-07") + ".ZIP",
                                                 QString::fromUtf8(AppName) + ".log",
                                                 "2026-03-08_other.txt",
                                                 "garbage_Тессарин ЕГАИС.log"};
    // Removal wins over packing: 7 March is 3 days old, within the ages that are packed, but 3
    // days kept already means it goes.
    QTest::newRow("3 days kept") << 3u << today
                                 << QStringList{logName("2026-03-07"), logName("2026-03-08"),
                                                logName("2026-03-09")}
                                 << QStringList{logName("2026-03-08") + ".zip",
                                                logName("2026-03-09")};
    // Ages have to be real day differences: from 2 January, 31 December is 2 days back and is
    // packed, 27 December is 6 days back and stays plain.
    QTest::newRow("across the new year")
        << 30u << QDate(2027, 1, 2)
        << QStringList{logName("2026-12-27"), logName("2026-12-31", ".bills"),
                       logName("2027-01-01")}
        << QStringList{logName("2026-12-27"), logName("2026-12-31", ".bills") + ".zip",
                       logName("2027-01-01")};
}

void TestLogArchive::datedFilesAreZippedThenRemoved()
{
    QFETCH(uint, keepDays);
    QFETCH(QDate, today);
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);

    startLog(keepDays);
    const QDir dir(m_folder);
    // The start banner made this file. It is removed so that the folder holds exactly the files of
    // the row, and the row that lists the name writes it anew.
    QVERIFY(QFile::remove(dir.filePath(QString::fromUtf8(AppName) + ".log")));
    for (const QString &name : files)
        QVERIFY(TestFiles::write(dir.filePath(name), sampleLog(name)));

    archiveLogs(today);

    QStringList left = dir.entryList(QDir::Files, QDir::Name);
    // Both lists are sorted the same way here, so neither the order in the row nor that of
    // entryList() matters. Only names are compared; archiveReadsBack() looks at the content.
    std::sort(expected.begin(), expected.end());
    std::sort(left.begin(), left.end());
    QCOMPARE(left, expected);
}

void TestLogArchive::archiveReadsBack()
{
    startLog(30);
    const QDir dir(m_folder);
    // Three days old on the date given below, so it falls among the logs to be packed.
    const QString name = logName("2026-03-07", ".stomp");
    const QByteArray content = sampleLog(name);
    QVERIFY(TestFiles::write(dir.filePath(name), content));

    archiveLogs(QDate(2026, 3, 10));

    const QString archive = dir.filePath(name + ".zip");
    QVERIFY(QFileInfo::exists(archive));
    QVERIFY(!QFileInfo::exists(dir.filePath(name)));
    // Shows that the entry is compressed and not just stored.
    QVERIFY(QFileInfo(archive).size() < content.size());

    // The standard tool accepts it and names the one entry like the file.
    QProcess unzip;
    unzip.start(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-t"), archive});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.exitStatus(), QProcess::NormalExit);
    QVERIFY2(unzip.exitCode() == 0, unzip.readAll().constData());
    unzip.start(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-p"), archive});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.exitCode(), 0);
    QCOMPARE(unzip.readAllStandardOutput(), content);

    // And so does our own reader.
    UnZip reader;
    QCOMPARE(reader.openArchive(archive), UnZip::Ok);
    // The name has to come back exactly, Cyrillic letters included, or the extraction by name
    // below would find nothing.
    QCOMPARE(reader.fileList(), QStringList{name});
    // Nothing has made this folder, so extractFile() has to create it.
    const QString out = m_tmp->filePath(QStringLiteral("out"));
    QCOMPARE(reader.extractFile(name, out, UnZip::SkipPaths), UnZip::Ok);
    QCOMPARE(TestFiles::read(out + QLatin1Char('/') + name), content);
}

void TestLogArchive::extraFiltersFollowTheSameRules()
{
    startLog(30);
    // The filter is given after the start and still counts, since archiveLogs() runs later. On 10
    // March the file of 8 March is 2 days old and is packed, that of 1 January is 68 days old and
    // is removed, and "x.dump" has no date and stays.
    setLogArchiveFilters({QStringLiteral("*.dump")});
    const QDir dir(m_folder);
    for (const char *name : {"2026-03-08_crash.dump", "2026-01-01_crash.dump", "x.dump"})
        QVERIFY(TestFiles::write(dir.filePath(QString::fromUtf8(name)), "dump"));

    archiveLogs(QDate(2026, 3, 10));

    // The pattern finds both plain and packed dumps and leaves the logger's own file out of the
    // list.
    QStringList left = dir.entryList({QStringLiteral("*.dump*")}, QDir::Files, QDir::Name);
    QCOMPARE(left, (QStringList{"2026-03-08_crash.dump.zip", "x.dump"}));
}

void TestLogArchive::cleanUpOfTheWholeTreeByChangeDate()
{
    startLog(30);
    setLogCleanSubfolders(true);
    const QDate today(2026, 3, 10);
    const QDir dir(m_folder);
    QVERIFY(dir.mkpath(QStringLiteral("utm/in/deep")));
    // With 30 days kept, a file changed 30 days ago goes and one changed 29 days ago stays. The
    // names here carry no date, so only the change time can decide, and noon keeps it well away
    // from the edge between two days.
    const QDateTime old(today.addDays(-30), QTime(12, 0));
    const QDateTime recent(today.addDays(-29), QTime(12, 0));
    const QStringList oldFiles{"utm/in/a.xml", "utm/in/deep/b", "notes.txt"};
    const QStringList recentFiles{"utm/in/c.xml", "utm/keep.txt"};
    for (const QString &name : oldFiles) {
        // The write stamps the file with the present time, so the wanted time has to be set after
        // it.
        QVERIFY(TestFiles::write(dir.filePath(name), "x"));
        QVERIFY(setModified(dir.filePath(name), old));
    }
    for (const QString &name : recentFiles) {
        QVERIFY(TestFiles::write(dir.filePath(name), "x"));
        QVERIFY(setModified(dir.filePath(name), recent));
    }
    // A link out of the tree is not followed: what lies there is not ours.
    const QString outside = m_tmp->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(TestFiles::write(outside + "/precious", "x"));
    QVERIFY(setModified(outside + "/precious", old));
    QVERIFY(QFile::link(outside, dir.filePath(QStringLiteral("utm/link"))));

    archiveLogs(today);

    for (const QString &name : oldFiles)
        QVERIFY2(!QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    for (const QString &name : recentFiles)
        QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    // The only file in this folder was removed, yet the emptied folder itself stays.
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("utm/in/deep"))).isDir());
    // This file is as old as those removed above, so it would be gone had the link been followed.
    QVERIFY(QFileInfo::exists(outside + "/precious"));
}

void TestLogArchive::twoRunsAtOnceLoseNothing_data()
{
    // Only the second run pauses, so that it meets the first one at different points of its work.
    QTest::addColumn<int>("delayMs");
    QTest::newRow("together") << 0;
    QTest::newRow("50 ms apart") << 50;
    QTest::newRow("200 ms apart") << 200;
    QTest::newRow("400 ms apart") << 400;
    QTest::newRow("900 ms apart") << 900;
}

void TestLogArchive::twoRunsAtOnceLoseNothing()
{
    // Two starts of the program (a double-click) archive the folder at once.
    QFETCH(int, delayMs);
    const QDate today(2026, 3, 10);
    QVERIFY(QDir().mkpath(m_folder));
    const QDir dir(m_folder);
    QMap<QString, QByteArray> logs;
    // Ages 5 to 2 on 10 March, so each of the twelve logs is due for packing. At 1500 KiB apiece
    // they keep a run busy long enough for the other to meet it.
    for (const char *date : {"2026-03-05", "2026-03-06", "2026-03-07", "2026-03-08"}) {
        for (const char *suffix : {"", ".proxy", ".stomp"}) {
            const QString name = logName(date, suffix);
            // The text is kept in the map because the plain files are gone by the time it is
            // compared.
            logs.insert(name, busyLog(qHash(name), 1500 * 1024));
            QVERIFY(TestFiles::write(dir.filePath(name), logs.value(name)));
        }
    }

    QProcess first;
    QProcess second;
    // Both are started before either is waited for; waiting in between would run them one after
    // the other.
    startArchiveRun(first, m_folder, today, 0);
    startArchiveRun(second, m_folder, today, delayMs);
    QVERIFY(archiveRunEnded(first));
    QVERIFY(archiveRunEnded(second));

    QStringList expected{QString::fromUtf8(AppName) + ".log"};
    for (auto it = logs.cbegin(); it != logs.cend(); ++it) {
        QVERIFY2(logIsSafe(dir, it.key(), it.value()), qPrintable(it.key()));
        expected << it.key() + QStringLiteral(".zip");
    }
    // Both runs packed every log, and left nothing half made.
    std::sort(expected.begin(), expected.end());
    // Hidden and System bring dot files and broken links into the list, so a leftover under such a
    // name fails the comparison as well.
    QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
}

void TestLogArchive::fullDiskKeepsTheLog_data()
{
    // How many bytes the bound lies below the size of the whole archive. A negative value is a
    // divisor instead: -2 allows half of it.
    QTest::addColumn<int>("shortBy");
    QTest::newRow("the archive fits") << 0;
    QTest::newRow("1 byte short") << 1;
    QTest::newRow("2 bytes short") << 2;
    QTest::newRow("12 bytes short") << 12;
    // A zip without a comment ends in a 22 byte end record. The rows before this one cut into that
    // record, this one drops it whole, and 40 reaches into the directory entry ahead of it.
    QTest::newRow("the end record's size short") << 22;
    QTest::newRow("40 bytes short") << 40;
    QTest::newRow("half the archive") << -2;
}

void TestLogArchive::fullDiskKeepsTheLog()
{
    QFETCH(int, shortBy);
    const QDate today(2026, 3, 10);
    const QString name = logName("2026-03-08");
    const QByteArray content = busyLog(qHash(name), 200 * 1024);

    // The size the archive of this log takes, from a run with room enough.
    const QString spacious = m_tmp->filePath(QStringLiteral("spacious"));
    QVERIFY(QDir().mkpath(spacious));
    QVERIFY(TestFiles::write(spacious + QLatin1Char('/') + name, content));
    // Runs without a bound. The size it finds holds for the second run because name and content of
    // the log are the same.
    QProcess probe;
    startArchiveRun(probe, spacious, today, 0);
    QVERIFY(archiveRunEnded(probe));
    const qint64 whole = QFileInfo(spacious + QLatin1Char('/') + name + ".zip").size();
    // A missing archive would have size 0 and be caught here, and the subtraction of up to 40
    // below stays positive.
    QVERIFY(whole > 100);

    QVERIFY(QDir().mkpath(m_folder));
    const QDir dir(m_folder);
    QVERIFY(TestFiles::write(dir.filePath(name), content));
    QProcess run;
    // With an archive of 10000 bytes, 0 gives a bound of 10000, 1 gives 9999 and -2 gives 5000.
    startArchiveRun(run, m_folder, today, 0, shortBy < 0 ? whole / -shortBy : whole - shortBy);
    // The child has to end normally with code 0 even when the archive could not be written.
    QVERIFY(archiveRunEnded(run));

    const QString banner = QString::fromUtf8(AppName) + ".log";
    const QStringList left = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    if (shortBy == 0) {
        QCOMPARE(left, (QStringList{name + ".zip", banner}));
        QCOMPARE(unzipped(dir.filePath(name + ".zip")), content);
    } else {
        // The log stays whole, and no broken archive is left beside it.
        QCOMPARE(left, (QStringList{name, banner}));
        QCOMPARE(TestFiles::read(dir.filePath(name)), content);
    }
}

void TestLogArchive::linksLeadNowhereOutside_data()
{
    // The link always points at the same outside path; "dangling" means that nothing exists there,
    // "namedAsArchive" that the link takes the archive name of a log which is due.
    QTest::addColumn<QString>("linkName");
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<bool>("namedAsArchive");

    const QString log = logName("2026-03-08");
    QTest::newRow("a dated archive") << log + ".zip" << false << true;
    QTest::newRow("a dated archive, to nothing") << log + ".zip" << true << true;
    QTest::newRow("a dated log to pack") << log << false << false;
    QTest::newRow("a dated category log to pack")
        << logName("2026-03-06", ".proxy") << false << false;
    QTest::newRow("a dated log past the days kept") << logName("2026-02-01") << false << false;
}

void TestLogArchive::linksLeadNowhereOutside()
{
    QFETCH(QString, linkName);
    QFETCH(bool, dangling);
    QFETCH(bool, namedAsArchive);

    startLog(30);
    const QDir dir(m_folder);
    const QString outside = m_tmp->filePath(QStringLiteral("outside.txt"));
    const QByteArray precious("чужой файл\n");
    if (!dangling)
        QVERIFY(TestFiles::write(outside, precious));
    // The first argument is what the link points to, the second is where the link is made.
    QVERIFY(QFile::link(outside, dir.filePath(linkName)));
    // The day's own log, when the link takes its archive's name.
    const QString log = logName("2026-03-08");
    const QByteArray content = sampleLog(log);
    // In the other rows the link itself may bear this log's name, and a write here would go
    // through it into the outside file.
    if (namedAsArchive)
        QVERIFY(TestFiles::write(dir.filePath(log), content));

    archiveLogs(QDate(2026, 3, 10));

    // Writing through a dangling link would create its target, so the target must still be
    // missing.
    if (dangling)
        QVERIFY(!QFileInfo::exists(outside));
    else
        QCOMPARE(TestFiles::read(outside), precious);
    if (namedAsArchive) {
        // The log is packed all the same, into an archive of the folder's own.
        QVERIFY(!QFileInfo(dir.filePath(linkName)).isSymLink());
        QVERIFY(logIsSafe(dir, log, content));
    } else {
        // What lies outside is never packed into the folder.
        QVERIFY(!QFileInfo::exists(dir.filePath(linkName + ".zip")));
    }
}

void TestLogArchive::anEarlierArchiveOfTheDayStays_data()
{
    QTest::addColumn<QString>("standing");
    // The clock set back by days (by hand, or to the server's time) makes the
    // logger write a day's log again after that day was packed already.
    QTest::newRow("the day's earlier log, packed") << QStringLiteral("earlier");
    // Left by a run that failed half way, beside the log it kept.
    QTest::newRow("a damaged archive") << QStringLiteral("damaged");
    QTest::newRow("an empty archive") << QStringLiteral("empty");
    // A run beside this one that packed the same log first.
    QTest::newRow("this log, packed") << QStringLiteral("same");
}

void TestLogArchive::anEarlierArchiveOfTheDayStays()
{
    QFETCH(QString, standing);
    const QDate today(2026, 3, 10);
    const QString name = logName("2026-03-08");
    // Differs from the new log in each line, because sampleLog() repeats the name it is given.
    const QByteArray earlier = sampleLog(name + QStringLiteral(" до перевода часов"));
    const QByteArray content = sampleLog(name);

    // The archive already standing under the day's archive name.
    const QString before = m_tmp->filePath(QStringLiteral("before"));
    QVERIFY(QDir().mkpath(before));
    // A real run in a folder of its own makes the archive, so its entry bears the same name as the
    // log it will stand beside.
    QVERIFY(
        TestFiles::write(before + QLatin1Char('/') + name, standing == "same" ? content : earlier));
    QProcess probe;
    startArchiveRun(probe, before, today, 0);
    QVERIFY(archiveRunEnded(probe));
    QByteArray archive = TestFiles::read(before + QLatin1Char('/') + name + ".zip");
    QVERIFY(archive.size() > 100);
    // Ten bytes less cut into the end record, so the tool rejects the file. The empty one is an
    // end record alone, 4 bytes of signature and 18 zero bytes: well formed, but without an entry.
    if (standing == "damaged")
        archive.chop(10);
    else if (standing == "empty")
        archive = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');

    QVERIFY(QDir().mkpath(m_folder));
    const QDir dir(m_folder);
    QVERIFY(TestFiles::write(dir.filePath(name + ".zip"), archive));
    QVERIFY(TestFiles::write(dir.filePath(name), content));
    QProcess run;
    startArchiveRun(run, m_folder, today, 0);
    QVERIFY(archiveRunEnded(run));

    if (standing == "earlier") {
        // Neither day's text is lost: the earlier archive stays whole, and
        // the new log stays plain beside it.
        QCOMPARE(unzipped(dir.filePath(name + ".zip")), earlier);
        QCOMPARE(TestFiles::read(dir.filePath(name)), content);
    } else {
        // An archive that holds nothing whole, or this very log, is
        // replaced, and the log goes once its own archive stands.
        QVERIFY(!QFileInfo::exists(dir.filePath(name)));
        QCOMPARE(unzipped(dir.filePath(name + ".zip")), content);
    }
    const QString banner = QString::fromUtf8(AppName) + ".log";
    const QStringList left = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // Archive, plain log and the logger's own file make three; once the log is packed, two are
    // left. Anything more is a leftover, and the message lists the names.
    QVERIFY2(left.size() == (standing == "earlier" ? 3 : 2), qPrintable(left.join(", ")));
}

int main(int argc, char *argv[])
{
    // Has to come first: QtTest would take the switch for one of its own options, and the child
    // creates its own QCoreApplication, of which a process may have only one.
    if (argc > 1 && qstrcmp(argv[1], ChildSwitch) == 0)
        return runArchiveChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestLogArchive test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_logarchive.moc"
