/*
 * Checks UnZip on archives built on the spot with QuaZip: where entries land, and what happens
 * with damaged data, a full disk, wrong files and misleading sizes. A test writes its archive to a
 * temporary directory, opens it with openArchive(), calls extractFile(), and compares both the
 * error code and what is then on disk. makeArchive() stores data as it is, so a test can find and
 * change payload bytes; makeDeflatedArchive() packs much data into a small file, and
 * withRecordedSize() then makes its headers disagree with that data.
 */
#include "fixtures/fileaccesslimits.h"
#include "fixtures/testfiles.h"
#include "zip/unzip.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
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
        // The last two zeros select method 0, stored, at level 0. The payload thus appears byte
        // for byte in the archive, which damagedEntryLeavesNoFile() relies on to find it.
        if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first), nullptr, 0, 0, 0))
            return false;
        out.write(entry.second);
        out.close();
    }
    // Closing writes the central directory, so the error code is read only afterwards.
    zip.close();
    return zip.getZipError() == ZIP_OK;
}

// The archive of one entry with another uncompressed size recorded for it,
// in its local header and in the central directory alike.
QByteArray withRecordedSize(QByteArray zip, quint32 size)
{
    // Takes the first match of each signature, which is enough for an archive with a single entry.
    const int local = zip.indexOf(QByteArray("PK\x03\x04", 4));
    const int central = zip.indexOf(QByteArray("PK\x01\x02", 4));
    if (local < 0 || central < 0)
        return QByteArray();
    // The uncompressed size is at offset 22 of a local header and at offset 24 of a central one,
    // which has one more two-byte field ahead of it. The compressed size and the checksum stay as
    // they were.
    qToLittleEndian(size, zip.data() + local + 22);
    qToLittleEndian(size, zip.data() + central + 24);
    return zip;
}

// One entry of data, deflated.
bool makeDeflatedArchive(const QString &path, const QByteArray &data)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    QuaZipFile out(&zip);
    // QuaZip's default method is deflate. The fixed entry name is the one
    // entryUnpacksWithinItsRecordAndTheBound() asks for.
    if (!out.open(QIODevice::WriteOnly, QuaZipNewInfo("setup.bin")))
        return false;
    out.write(data);
    out.close();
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
    void entryUnpacksWithinItsRecordAndTheBound_data();
    void entryUnpacksWithinItsRecordAndTheBound();
};

void TestUnZip::extractsWithOrWithoutPaths_data()
{
    QTest::addColumn<int>("options");
    QTest::addColumn<QString>("expected");
    // The options travel as int, and the test casts them back. The expected path is relative to
    // the output folder.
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
    // The output folder does not exist yet; extractFile() has to create it, along with setup/bin
    // when paths are kept.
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
    // Goes down one folder and up two, so it comes to ../evil.txt, right beside the output folder;
    // a check for a leading ".." alone would miss it.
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
    // The folder must exist for a path such as out/../evil.txt to resolve at all; otherwise the
    // file could be missing for that reason and not because the entry was refused.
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
    // The length stays the same, so the headers still fit and only the checksum can give the
    // change away.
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
        // The entry has 4000 bytes and the limit is 1000, so writing fails partway. The result is
        // carried out of the block and compared once the limit object is gone.
        FileSizeLimit limit(1000);
        QVERIFY(limit.isValid());
        extracted = reader.extractFile(QStringLiteral("installer.exe"), out);
    }
    QCOMPARE(extracted, UnZip::WriteFailed);
    // Hidden files are listed too, so a partly written file under a dot name would also be
    // noticed.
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
    // Either code is accepted for a file that is no archive; what matters is that the reader stays
    // closed and has a message for the code.
    QVERIFY(code == UnZip::InvalidArchive || code == UnZip::OpenFailed);
    QVERIFY(!reader.isOpen());
    QVERIFY(!UnZip::formatError(code).isEmpty());
}

void TestUnZip::entryUnpacksWithinItsRecordAndTheBound_data()
{
    QTest::addColumn<qint64>("recorded"); // -1: as it is
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("error");

    const qint64 size = 1024 * 1024;
    QTest::newRow("within its record and the bound") << qint64(-1) << size << int(UnZip::Ok);
    QTest::newRow("no bound") << qint64(-1) << qint64(-1) << int(UnZip::Ok);
    // The record is 1048576 bytes and the bound 1048575, so a single byte too many is refused.
    QTest::newRow("recorded past the bound") << qint64(-1) << size - 1 << int(UnZip::EntryTooLarge);
    // The bound is 256 MiB and the real data 1 MiB, which would fit; the recorded size alone
    // causes the refusal.
    QTest::newRow("recorded at 2 GiB, past the bound")
        << qint64(0x7fffffff) << 256 * size << int(UnZip::EntryTooLarge);
    // The record says 524288 bytes while 1048576 come out. The bound would allow them, so it is
    // the record that stops the unpacking.
    QTest::newRow("data past its record") << size / 2 << size << int(UnZip::Corrupted);
    // Here the record promises 1049576 bytes, 1000 more than the data holds, and the bound of 2
    // MiB plays no part.
    QTest::newRow("data short of its record") << size + 1000 << 2 * size << int(UnZip::Corrupted);
}

// A megabyte of zeros deflates to a kilobyte: what the archive records for
// its entry, and the caller's bound, decide how much is unpacked; a file is
// left only when the data unpacks to its record within the bound.
void TestUnZip::entryUnpacksWithinItsRecordAndTheBound()
{
    QFETCH(qint64, recorded);
    QFETCH(qint64, maxBytes);
    QFETCH(int, error);
    QTemporaryDir tmp;
    const QString archive = tmp.filePath(QStringLiteral("update.zip"));
    const QByteArray data(1024 * 1024, '\0');
    QVERIFY(makeDeflatedArchive(archive, data));
    // With -1 the archive stays as QuaZip wrote it; the cast to quint32 below is reached only by
    // values from zero up.
    if (recorded >= 0) {
        const QByteArray patched = withRecordedSize(TestFiles::read(archive), quint32(recorded));
        QVERIFY(!patched.isEmpty());
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(patched), qint64(patched.size()));
    }
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));

    UnZip reader;
    QCOMPARE(reader.openArchive(archive), UnZip::Ok);
    QCOMPARE(int(reader.extractFile(QStringLiteral("setup.bin"), out, UnZip::SkipPaths, maxBytes)),
             error);
    if (error == UnZip::Ok)
        QCOMPARE(TestFiles::read(out + QStringLiteral("/setup.bin")), data);
    else
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestUnZip)
#include "tst_unzip.moc"
