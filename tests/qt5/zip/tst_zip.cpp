/*
 * Checks the archives that Zip writes by reading them back in two independent ways, with the
 * system's unzip tool and with UnZip, so that an error shared by the program's own writer and
 * reader would still show. The calls go in the order createArchive(), addFile(), closeArchive(),
 * and the archive is read only after closing. Other tests cover entry names, overwriting, and
 * calls made without an archive or a file.
 */
#include "fixtures/testfiles.h"
#include "zip/unzip.h"
#include "zip/zip.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs the standard unzip tool; returns its exit code and its output.
int runUnzip(const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess unzip;
    unzip.start(QStringLiteral("/usr/bin/unzip"), arguments);
    // A tool that cannot be started, takes over 30 seconds or crashes gives -1, which differs from
    // the 0 that the tests expect; output is then left unchanged.
    if (!unzip.waitForFinished(30000) || unzip.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = unzip.readAllStandardOutput();
    return unzip.exitCode();
}

} // namespace

class TestZip : public QObject
{
    Q_OBJECT

private slots:
    void entriesReadBack_data();
    void entriesReadBack();
    void entryNames_data();
    void entryNames();
    void overwriteOnlyWhenAsked();
    void callsWithoutArchiveOrFile();
};

void TestZip::entriesReadBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("level");

    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("строка журнала %1\n").arg(i).toUtf8();
    QByteArray noise(300000, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated. The loop
    // fills the whole array, which was created uninitialized.
    QRandomGenerator generator(7);
    for (char &byte : noise)
        byte = static_cast<char>(generator.bounded(256));

    // The Cyrillic letters and the space in the name also test how entry names are encoded.
    QTest::newRow("text, deflate 4")
        << "2026-03-07_Тессарин ЕГАИС.log" << text << int(Zip::Deflate4);
    QTest::newRow("noise, deflate 9") << "noise.bin" << noise << int(Zip::Deflate9);
    // left() counts bytes and may cut a two-byte letter in half; this does not matter, as contents
    // are compared as bytes.
    QTest::newRow("stored") << "stored.txt" << text.left(1000) << int(Zip::Store);
    QTest::newRow("empty file") << "empty.log" << QByteArray() << int(Zip::Deflate4);
}

void TestZip::entriesReadBack()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, level);

    QTemporaryDir tmp;
    const QString source = tmp.filePath(name);
    QVERIFY(TestFiles::write(source, content));
    const QString archive = source + QStringLiteral(".zip");

    Zip zip;
    QCOMPARE(zip.createArchive(archive, true), Zip::Ok);
    QCOMPARE(zip.addFile(source, QString(), Zip::CompressionLevel(level),
                         Zip::IgnorePaths | Zip::IgnoreRoot),
             Zip::Ok);
    QCOMPARE(zip.closeArchive(), Zip::Ok);
    QVERIFY(!zip.isOpen());

    QByteArray listing;
    // With -t the tool unpacks the entries and verifies their checksums without writing files.
    QCOMPARE(runUnzip({QStringLiteral("-t"), archive}), 0);
    // Lists bare names, one per line, so an exact match also shows that there is no second entry.
    QCOMPARE(runUnzip({QStringLiteral("-Z1"), archive}, &listing), 0);
    QCOMPARE(QString::fromUtf8(listing), name + QLatin1Char('\n'));
    QByteArray extracted;
    // With -p the tool sends nothing but the file's content to standard output, so it can be
    // compared directly.
    QCOMPARE(runUnzip({QStringLiteral("-p"), archive}, &extracted), 0);
    QCOMPARE(extracted, content);

    UnZip reader;
    QCOMPARE(reader.openArchive(archive), UnZip::Ok);
    QCOMPARE(reader.fileList(), QStringList{name});
    QCOMPARE(reader.extractFile(name, tmp.filePath("out"), UnZip::SkipPaths), UnZip::Ok);
    QCOMPARE(TestFiles::read(tmp.filePath("out/") + name), content);
}

void TestZip::entryNames_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<int>("options");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file name") << "" << int(Zip::IgnorePaths | Zip::IgnoreRoot) << "a.log";
    QTest::newRow("under a root") << "logs/" << int(Zip::RelativePaths) << "logs/a.log";
    QTest::newRow("root ignored") << "logs" << int(Zip::IgnoreRoot) << "a.log";
    // The asterisk stands for the source path, which is not known until the test has made its
    // temporary directory.
    QTest::newRow("absolute path") << "" << int(Zip::AbsolutePaths) << "*";
}

void TestZip::entryNames()
{
    QFETCH(QString, root);
    QFETCH(int, options);
    QFETCH(QString, expected);

    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("a.log"));
    QVERIFY(TestFiles::write(source, "abc"));
    // For example, /tmp/x/a.log is expected as tmp/x/a.log.
    if (expected == QLatin1String("*"))
        expected = source.mid(1); // no leading slash
    const QString archive = tmp.filePath(QStringLiteral("a.zip"));
    Zip zip;
    QCOMPARE(zip.createArchive(archive), Zip::Ok);
    QCOMPARE(zip.addFile(source, root, Zip::Deflate6, Zip::CompressionOptions(options)), Zip::Ok);
    QCOMPARE(zip.closeArchive(), Zip::Ok);

    UnZip reader;
    QCOMPARE(reader.openArchive(archive), UnZip::Ok);
    QCOMPARE(reader.fileList(), QStringList{expected});
}

void TestZip::overwriteOnlyWhenAsked()
{
    QTemporaryDir tmp;
    const QString source = tmp.filePath(QStringLiteral("new.log"));
    QVERIFY(TestFiles::write(source, "новое"));
    const QString archive = tmp.filePath(QStringLiteral("old.zip"));
    // The old file is deliberately no archive: the final unzip -t can pass only if its content was
    // replaced and not kept in front of the new data.
    QVERIFY(TestFiles::write(archive, "не архив"));

    Zip zip;
    QCOMPARE(zip.createArchive(archive, false), Zip::FileExists);
    // A refused call must leave the existing file as it was.
    QCOMPARE(TestFiles::read(archive), QByteArray("не архив"));
    QCOMPARE(zip.createArchive(archive, true), Zip::Ok);
    QCOMPARE(zip.addFile(source, QString(), Zip::Deflate4, Zip::IgnorePaths), Zip::Ok);
    QCOMPARE(zip.closeArchive(), Zip::Ok);
    QCOMPARE(runUnzip({QStringLiteral("-t"), archive}), 0);
}

void TestZip::callsWithoutArchiveOrFile()
{
    QTemporaryDir tmp;
    Zip zip;
    QCOMPARE(zip.addFile(tmp.filePath("x")), Zip::NoOpenArchive);
    QCOMPARE(zip.closeArchive(), Zip::NoOpenArchive);
    // Missing parent folders are not created; the call fails, and the same object can then create
    // an archive elsewhere.
    QCOMPARE(zip.createArchive(tmp.filePath("no/such/folder/a.zip")), Zip::OpenFailed);
    QCOMPARE(zip.createArchive(tmp.filePath("a.zip")), Zip::Ok);
    QCOMPARE(zip.addFile(tmp.filePath("missing.log")), Zip::FileNotFound);
    // A folder is refused in the same way as a missing file.
    QCOMPARE(zip.addFile(tmp.path()), Zip::FileNotFound);
    // The failed additions leave the archive open, and closing it without a single entry still
    // succeeds.
    QCOMPARE(zip.closeArchive(), Zip::Ok);
    QVERIFY(!Zip::formatError(Zip::OpenFailed).isEmpty());
}

QTEST_GUILESS_MAIN(TestZip)
#include "tst_zip.moc"
