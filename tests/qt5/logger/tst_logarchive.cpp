#include "logger/logarchive.h"
#include "logger/logger.h"
#include "zip/unzip.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

namespace {

const char AppName[] = "Тессарин ЕГАИС";

QString logName(const QString &date, const QString &suffix = QString())
{
    return QStringLiteral("%1_%2.log%3").arg(date, QString::fromUtf8(AppName), suffix);
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(when, QFileDevice::FileModificationTime);
}

QByteArray sampleLog(const QString &name)
{
    QByteArray data;
    for (int i = 0; i < 500; ++i)
        data += QStringLiteral("[10:00:00.000] INFO IN: %1 строка %2\n").arg(name).arg(i).toUtf8();
    return data;
}

} // namespace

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

private:
    void startLog(unsigned int keepDays);

    QScopedPointer<QTemporaryDir> m_tmp;
    QString m_folder;
    QtMessageHandler m_testHandler = nullptr;
};

void TestLogArchive::initTestCase()
{
    QCoreApplication::setApplicationName(QString::fromUtf8(AppName));
    m_testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(m_testHandler);
}

void TestLogArchive::init()
{
    m_tmp.reset(new QTemporaryDir);
    QVERIFY(m_tmp->isValid());
    m_folder = m_tmp->filePath(QStringLiteral("logs"));
    setLogOutputs(LogToFile);
    setLogArchiveFilters(QStringList());
    setLogCleanSubfolders(false);
}

void TestLogArchive::cleanup()
{
    releaseLog();
    QThreadPool::globalInstance()->waitForDone();
    qInstallMessageHandler(m_testHandler);
}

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

    const QDate today(2026, 3, 10);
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
    QTest::newRow("3 days kept") << 3u << today
                                 << QStringList{logName("2026-03-07"), logName("2026-03-08"),
                                                logName("2026-03-09")}
                                 << QStringList{logName("2026-03-08") + ".zip",
                                                logName("2026-03-09")};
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
    QVERIFY(QFile::remove(dir.filePath(QString::fromUtf8(AppName) + ".log")));
    for (const QString &name : files)
        QVERIFY(writeFile(dir.filePath(name), sampleLog(name)));

    archiveLogs(today);

    QStringList left = dir.entryList(QDir::Files, QDir::Name);
    std::sort(expected.begin(), expected.end());
    std::sort(left.begin(), left.end());
    QCOMPARE(left, expected);
}

void TestLogArchive::archiveReadsBack()
{
    startLog(30);
    const QDir dir(m_folder);
    const QString name = logName("2026-03-07", ".stomp");
    const QByteArray content = sampleLog(name);
    QVERIFY(writeFile(dir.filePath(name), content));

    archiveLogs(QDate(2026, 3, 10));

    const QString archive = dir.filePath(name + ".zip");
    QVERIFY(QFileInfo::exists(archive));
    QVERIFY(!QFileInfo::exists(dir.filePath(name)));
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
    QCOMPARE(reader.fileList(), QStringList{name});
    const QString out = m_tmp->filePath(QStringLiteral("out"));
    QCOMPARE(reader.extractFile(name, out, UnZip::SkipPaths), UnZip::Ok);
    QCOMPARE(readFile(out + QLatin1Char('/') + name), content);
}

void TestLogArchive::extraFiltersFollowTheSameRules()
{
    startLog(30);
    setLogArchiveFilters({QStringLiteral("*.dump")});
    const QDir dir(m_folder);
    for (const char *name : {"2026-03-08_crash.dump", "2026-01-01_crash.dump", "x.dump"})
        QVERIFY(writeFile(dir.filePath(QString::fromUtf8(name)), "dump"));

    archiveLogs(QDate(2026, 3, 10));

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
    const QDateTime old(today.addDays(-30), QTime(12, 0));
    const QDateTime recent(today.addDays(-29), QTime(12, 0));
    const QStringList oldFiles{"utm/in/a.xml", "utm/in/deep/b", "notes.txt"};
    const QStringList recentFiles{"utm/in/c.xml", "utm/keep.txt"};
    for (const QString &name : oldFiles) {
        QVERIFY(writeFile(dir.filePath(name), "x"));
        QVERIFY(setModified(dir.filePath(name), old));
    }
    for (const QString &name : recentFiles) {
        QVERIFY(writeFile(dir.filePath(name), "x"));
        QVERIFY(setModified(dir.filePath(name), recent));
    }
    // A link out of the tree is not followed: what lies there is not ours.
    const QString outside = m_tmp->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeFile(outside + "/precious", "x"));
    QVERIFY(setModified(outside + "/precious", old));
    QVERIFY(QFile::link(outside, dir.filePath(QStringLiteral("utm/link"))));

    archiveLogs(today);

    for (const QString &name : oldFiles)
        QVERIFY2(!QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    for (const QString &name : recentFiles)
        QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("utm/in/deep"))).isDir());
    QVERIFY(QFileInfo::exists(outside + "/precious"));
}

QTEST_GUILESS_MAIN(TestLogArchive)
#include "tst_logarchive.moc"
