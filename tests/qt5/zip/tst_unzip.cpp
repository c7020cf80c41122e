#include "fixtures/fileaccesslimits.h"
#include "fixtures/testfiles.h"
#include "zip/unzip.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace {

// Builds an archive with the given entries as they are, stored uncompressed.
bool makeArchive(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto &entry : entries) {
        QuaZipFile out(&zip);
        if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first), nullptr, 0, 0, 0))
            return false;
        out.write(entry.second);
        out.close();
    }
    zip.close();
    return zip.getZipError() == ZIP_OK;
}

} // namespace

class TestUnZip : public QObject
{
    Q_OBJECT

private slots:
    void extractsWithOrWithoutPaths_data();
    void extractsWithOrWithoutPaths();
    void refusesPathsLeavingTheFolder_data();
    void refusesPathsLeavingTheFolder();
    void damagedEntryLeavesNoFile();
    void fullDiskLeavesNoFile();
    void badArchivesAndCalls();
};

void TestUnZip::extractsWithOrWithoutPaths_data()
{
    QTest::addColumn<int>("options");
    QTest::addColumn<QString>("expected");
    QTest::newRow("paths kept") << int(UnZip::ExtractPaths) << "setup/bin/installer.exe";
    QTest::newRow("paths dropped") << int(UnZip::SkipPaths) << "installer.exe";
}

void TestUnZip::extractsWithOrWithoutPaths()
{
    QFETCH(int, options);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    const QString archive = tmp.filePath(QStringLiteral("update.zip"));
    QVERIFY(makeArchive(archive,
                        {{"setup/", QByteArray()}, {"setup/bin/installer.exe", "MZ installer"}}));

    UnZip reader;
    QCOMPARE(reader.openArchive(archive), UnZip::Ok);
    QCOMPARE(reader.fileList(), (QStringList{"setup/", "setup/bin/installer.exe"}));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QCOMPARE(reader.extractFile(QStringLiteral("setup/bin/installer.exe"), out,
                                UnZip::ExtractionOptions(options)),
             UnZip::Ok);
    QCOMPARE(TestFiles::read(out + QLatin1Char('/') + expected), QByteArray("MZ installer"));
    QCOMPARE(reader.extractFile(QStringLiteral("nothing"), out), UnZip::FileNotFound);
}

void TestUnZip::refusesPathsLeavingTheFolder_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("parent") << "../evil.txt";
    QTest::newRow("deeper parent") << "a/../../evil.txt";
    QTest::newRow("absolute") << "/tmp/evil.txt";
}

void TestUnZip::refusesPathsLeavingTheFolder()
{
    QFETCH(QString, entry);
    QTemporaryDir tmp;
    const QString archive = tmp.filePath(QStringLiteral("evil.zip"));
    QVERIFY(makeArchive(archive, {{entry, "payload"}}));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));

    UnZip reader;
    QCOMPARE(reader.openArchive(archive), UnZip::Ok);
    QCOMPARE(reader.extractFile(entry, out, UnZip::ExtractPaths), UnZip::InvalidArchive);
    QVERIFY(!QFileInfo::exists(tmp.filePath(QStringLiteral("evil.txt"))));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/evil.txt")));
    // Without paths the same entry is just a file in the folder.
    QCOMPARE(reader.extractFile(entry, out, UnZip::SkipPaths), UnZip::Ok);
    QCOMPARE(TestFiles::read(out + QStringLiteral("/evil.txt")), QByteArray("payload"));
}

void TestUnZip::damagedEntryLeavesNoFile()
{
    QTemporaryDir tmp;
    const QString archive = tmp.filePath(QStringLiteral("damaged.zip"));
    const QByteArray payload(4000, 'A');
    QVERIFY(makeArchive(archive, {{"data.bin", payload}}));
    QByteArray bytes = TestFiles::read(archive);
    const int at = bytes.indexOf(payload);
    QVERIFY(at > 0);
    bytes[at + 100] = 'B';
    QFile file(archive);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    UnZip reader;
    QCOMPARE(reader.openArchive(archive), UnZip::Ok);
    const QString out = tmp.filePath(QStringLiteral("out"));
    QCOMPARE(reader.extractFile(QStringLiteral("data.bin"), out), UnZip::Corrupted);
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/data.bin")));
}

// A disk that fills up while the entry is written: no file, and the
// extraction says so (an installer cut short is never taken for whole).
void TestUnZip::fullDiskLeavesNoFile()
{
    QTemporaryDir tmp;
    const QString archive = tmp.filePath(QStringLiteral("update.zip"));
    QVERIFY(makeArchive(archive, {{"installer.exe", QByteArray(4000, 'M')}}));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));

    UnZip reader;
    QCOMPARE(reader.openArchive(archive), UnZip::Ok);
    UnZip::ErrorCode extracted = UnZip::Ok;
    {
        FileSizeLimit limit(1000);
        QVERIFY(limit.isValid());
        extracted = reader.extractFile(QStringLiteral("installer.exe"), out);
    }
    QCOMPARE(extracted, UnZip::WriteFailed);
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestUnZip::badArchivesAndCalls()
{
    QTemporaryDir tmp;
    UnZip reader;
    QCOMPARE(reader.extractFile(QStringLiteral("a"), tmp.path()), UnZip::NoOpenArchive);
    QVERIFY(reader.fileList().isEmpty());
    QCOMPARE(reader.openArchive(tmp.filePath(QStringLiteral("missing.zip"))), UnZip::FileNotFound);
    QFile notZip(tmp.filePath(QStringLiteral("text.zip")));
    QVERIFY(notZip.open(QIODevice::WriteOnly));
    notZip.write("это не архив, а просто текст");
    notZip.close();
    const UnZip::ErrorCode code = reader.openArchive(notZip.fileName());
    QVERIFY(code == UnZip::InvalidArchive || code == UnZip::OpenFailed);
    QVERIFY(!reader.isOpen());
    QVERIFY(!UnZip::formatError(code).isEmpty());
}

QTEST_GUILESS_MAIN(TestUnZip)
#include "tst_unzip.moc"
