/*
 * Packs data with compress() or with the system's gzip program and unpacks it with gzuncompress(),
 * which accepts both the zlib and the gzip format. Input that is cut short, damaged or larger than
 * the limit when unpacked has to give an empty result and a warning, never the part decoded so
 * far. The warnings are part of what is tested: each is announced to QtTest before the call or
 * collected by a LogCapture.
 */
#include "fixtures/logcapture.h"
#include "gz/gzipstreamwrapper.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

class TestGzipStreamWrapper : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void decodesGzipCommandOutput_data();
    void decodesGzipCommandOutput();
    void readsOnlyFirstMember();
    void truncatedStreamFails_data();
    void truncatedStreamFails();
    void corruptStreamFails();
    void shortInput();
    void decodedSizeIsLimited_data();
    void decodedSizeIsLimited();
};

namespace {

// The size is also the seed, so a given size has the same bytes on every run. Such data hardly
// shrinks, which keeps the packed stream about as long as the data.
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char &c : data)
        c = static_cast<char>(generator.bounded(256));
    return data;
}

// Each line ends in the length so far, so no two are alike, yet the text packs well. The cut goes
// by bytes and may split a UTF-8 character.
QByteArray textBytes(int size)
{
    QByteArray data;
    while (data.size() < size)
        data += "Накладная WayBill_v3 № " + QByteArray::number(data.size()) + "\n";
    return data.left(size);
}

// The data packed by the system's own gzip program.
QByteArray gzipCommand(const QByteArray &data)
{
    QProcess gzip;
    // -c writes to standard output, and -n leaves name and time out, so the header is the bare ten
    // bytes that the truncation rows count on.
    gzip.start(QStringLiteral("/bin/gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
    if (!gzip.waitForStarted(10000))
        return QByteArray();
    gzip.write(data);
    // gzip reads until its input ends; with the channel left open it would go on waiting until the
    // timeout below.
    gzip.closeWriteChannel();
    // An empty array stands for failure. It cannot be mistaken for a result, as even empty data
    // packs to a header and a trailer.
    if (!gzip.waitForFinished(30000) || gzip.exitCode() != 0)
        return QByteArray();
    return gzip.readAllStandardOutput();
}

} // namespace

void TestGzipStreamWrapper::roundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("text") << textBytes(5000);
    QTest::newRow("one byte") << QByteArray("x");
    // With this size and 4096 the data can end just where a buffer is full, the case in which a
    // loop may stop early or run once too often.
    QTest::newRow("exactly 1024") << textBytes(1024);
    QTest::newRow("exactly 4096 random") << randomBytes(4096);
    QTest::newRow("large random") << randomBytes(300000);
}

void TestGzipStreamWrapper::roundTrip()
{
    QFETCH(QByteArray, data);
    const QByteArray packed = GzipStreamWrapper::compress(data);
    QVERIFY(!packed.isEmpty());
    // The zlib format: a CMF byte of deflate with a 32 KiB window.
    QCOMPARE(static_cast<unsigned char>(packed.at(0)), 0x78);
    QCOMPARE(GzipStreamWrapper::gzuncompress(packed), data);
}

void TestGzipStreamWrapper::decodesGzipCommandOutput_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("text") << textBytes(20000);
    QTest::newRow("multiple of the chunk") << textBytes(3 * 1024);
    QTest::newRow("random") << randomBytes(70000);
}

void TestGzipStreamWrapper::decodesGzipCommandOutput()
{
    QFETCH(QByteArray, data);
    const QByteArray packed = gzipCommand(data);
    // Fails here when gzip could not be run, before an empty input reaches the decoder.
    QVERIFY(packed.startsWith("\x1f\x8b"));
    QCOMPARE(GzipStreamWrapper::gzuncompress(packed), data);
}

void TestGzipStreamWrapper::readsOnlyFirstMember()
{
    const QByteArray first = textBytes(3000);
    // Joined members form a valid gzip file. Decoding stops at the end of the first one, and the
    // bytes after it are not an error.
    const QByteArray packed = gzipCommand(first) + gzipCommand("second member");
    QCOMPARE(GzipStreamWrapper::gzuncompress(packed), first);
}

void TestGzipStreamWrapper::truncatedStreamFails_data()
{
    QTest::addColumn<QByteArray>("packed");
    const QByteArray gz = gzipCommand(textBytes(20000));
    const QByteArray zlib = GzipStreamWrapper::compress(randomBytes(20000));
    // The trailer is eight bytes, checksum and length. All the data is there, but the stream has
    // not ended and nothing confirms it.
    QTest::newRow("gzip without its trailer") << gz.left(gz.size() - 8);
    QTest::newRow("gzip cut in the middle") << gz.left(gz.size() / 2);
    QTest::newRow("gzip header only") << gz.left(10);
    // zlib closes with a checksum of four bytes.
    QTest::newRow("zlib without its checksum") << zlib.left(zlib.size() - 4);
    QTest::newRow("zlib cut in the middle") << zlib.left(zlib.size() / 2);
}

void TestGzipStreamWrapper::truncatedStreamFails()
{
    QFETCH(QByteArray, packed);
    // This must come before the call, and QtTest fails the row if the message does not arrive, so
    // the wording is tested too.
    QTest::ignoreMessage(QtWarningMsg,
                         "gzuncompress: Input data ends before the end of the stream");
    QVERIFY(GzipStreamWrapper::gzuncompress(packed).isEmpty());
}

void TestGzipStreamWrapper::corruptStreamFails()
{
    const QByteArray data = textBytes(20000);
    // The trailer holds the checksum at size - 8 to size - 5 and then the length, so size - 6 is
    // within the checksum. XOR with a value other than zero always changes the byte.
    QByteArray packed = gzipCommand(data);
    // A wrong checksum in the trailer: every byte decodes, the stream does not.
    packed[packed.size() - 6] = static_cast<char>(packed.at(packed.size() - 6) ^ 0x55);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("gzuncompress: Input data is corrupt"));
    QVERIFY(GzipStreamWrapper::gzuncompress(packed).isEmpty());

    QByteArray broken = GzipStreamWrapper::compress(data);
    // The middle lies in the packed data itself, far from header and checksum.
    broken[broken.size() / 2] = static_cast<char>(broken.at(broken.size() / 2) ^ 0xff);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("gzuncompress: Input data is corrupt"));
    QVERIFY(GzipStreamWrapper::gzuncompress(broken).isEmpty());
}

void TestGzipStreamWrapper::shortInput()
{
    // Input too short to look at has a warning of its own, apart from the one for corrupt data.
    QTest::ignoreMessage(QtWarningMsg, "gzuncompress: Input data is truncated");
    QVERIFY(GzipStreamWrapper::gzuncompress("\x1f\x8b\x08\x00").isEmpty());
    // Five bytes are looked at: garbage fails on its header.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("gzuncompress: Input data is corrupt"));
    QVERIFY(GzipStreamWrapper::gzuncompress("hello").isEmpty());
}

void TestGzipStreamWrapper::decodedSizeIsLimited_data()
{
    QTest::addColumn<QByteArray>("packed");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("expected");

    // 2 MB of zeros pack into a few kilobytes.
    const QByteArray zeros(2 * 1024 * 1024, '\0');
    const QByteArray text = textBytes(3000);
    // 2097152 bytes against a limit of 65536: decoding must stop on the way, however small the
    // packed input is.
    QTest::newRow("gzip bomb past the limit") << gzipCommand(zeros) << 64 * 1024 << QByteArray();
    QTest::newRow("zlib bomb past the limit")
        << GzipStreamWrapper::compress(zeros) << 64 * 1024 << QByteArray();
    // The limit is inclusive: 3000 bytes fail with 2999 and pass with 3000.
    QTest::newRow("one byte past the limit") << gzipCommand(text) << 2999 << QByteArray();
    QTest::newRow("exactly the limit") << gzipCommand(text) << 3000 << text;
    QTest::newRow("a chunk past the limit") << gzipCommand(textBytes(2048)) << 1024 << QByteArray();
    QTest::newRow("default limit")
        << gzipCommand(zeros) << int(GzipStreamWrapper::DefaultMaxSize) << zeros;
}

void TestGzipStreamWrapper::decodedSizeIsLimited()
{
    QFETCH(QByteArray, packed);
    QFETCH(int, limit);
    QFETCH(QByteArray, expected);
    // Without this, a gzip that did not run would give an empty result and look like a refusal.
    QVERIFY(!packed.isEmpty());

    // Has to exist before the call, or the warning would not be collected.
    LogCapture log;
    QCOMPARE(GzipStreamWrapper::gzuncompress(packed, limit), expected);
    const QStringList warnings = log.warnings();
    // An empty expectation stands for a refusal: one warning that names the limit. Data within the
    // limit must unpack without any.
    if (expected.isEmpty()) {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.at(0).contains(QString::number(limit)), qPrintable(warnings.at(0)));
    } else {
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }
}

QTEST_GUILESS_MAIN(TestGzipStreamWrapper)
#include "tst_gzipstreamwrapper.moc"
