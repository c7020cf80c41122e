/*
 * Exercises a framed serial link from both ends: checksums and frames are computed and compared
 * byte for byte, first over a transport that reads and writes plain memory, then over a
 * pseudo-terminal whose master end plays the device. A frame is the four bytes 71 51 00 00,
 * channel and payload length as 16-bit numbers, the payload, and a CRC-32 of the payload, low byte
 * first throughout. Reading and sending share one VcomFrameBuffer, so a frame read leaves its
 * channel there for the next one sent. Log lines go through a hook into a list that is emptied
 * before each test, so tests can check what the link logged.
 */
#include "fixtures/ptypair.h"
#include "m115regtransport/vcom/vcomlink.h"
#include "m115regtransport/vcom/vcommemory.h"

#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <termios.h>
#include <unistd.h>

namespace {

// Guards logLines; collectLog, logged and init take it before touching the list.
std::mutex logLock;
std::vector<std::string> logLines;

void collectLog(const char *text)
{
    std::lock_guard<std::mutex> lock(logLock);
    logLines.emplace_back(text);
}

// Matches a whole line exactly, trailing spaces included, among the lines collected since init
// last ran.
bool logged(const std::string &line)
{
    std::lock_guard<std::mutex> lock(logLock);
    for (const std::string &l : logLines) {
        if (l == line)
            return true;
    }
    return false;
}

QByteArray frameOf(const QByteArray &hex)
{
    return QByteArray::fromHex(hex);
}

// A frame on a channel, built by hand.
QByteArray frame(quint16 channel, const QByteArray &payload, bool badCrc = false)
{
    // The length is given because the literal holds zero bytes: measured as a C string it would
    // end after "qQ".
    QByteArray f("qQ\0\0", 4);
    f.append(char(channel & 0xFF)).append(char(channel >> 8));
    f.append(char(payload.size() & 0xFF)).append(char(payload.size() >> 8));
    f.append(payload);
    // The sum covers the payload alone, not the channel or the length. With badCrc one bit of it
    // is flipped, so the frame stays well formed in everything else.
    quint32 crc = vcomCrc32(payload.constData(), size_t(payload.size()));
    if (badCrc)
        crc ^= 1;
    // Low byte first: 0x42FA4FB9 is appended as B9 4F FA 42.
    for (int i = 0; i < 4; ++i)
        f.append(char(crc >> (8 * i)));
    return f;
}

} // namespace

class TestVcomLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void crc_data();
    void crc();
    void crcInPieces();
    void sentFrameIsByteExact();
    void hexDumpLine();
    void reader_data();
    void reader();
    void badCrcThenNextFrame();
    void guardedEntryPoints();
    void serialReadsWhatArrivesAndTimesOut();
    void serialOpenSetsLineKeepingFlowControl();
    void serialOpenFailures();
};

void TestVcomLink::initTestCase()
{
    vcomSetLogHook(collectLog);
    // Keeps the tests that wait for a timeout short.
    vcomTimings.readTimeoutMs = 100;
}

// Qt Test runs this before each test function and each data row, so a line logged by an earlier
// one cannot satisfy logged().
void TestVcomLink::init()
{
    std::lock_guard<std::mutex> lock(logLock);
    logLines.clear();
}

void TestVcomLink::crc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint32>("crc");
    QTest::newRow("check value") << QByteArray("123456789") << quint32(0xCBF43926);
    QTest::newRow("empty") << QByteArray() << quint32(0);
    // The same two bytes go out in sentFrameIsByteExact, where this sum ends the frame as B9 4F FA
    // 42.
    QTest::newRow("ping packet") << frameOf("C800") << quint32(0x42FA4FB9);
}

void TestVcomLink::crc()
{
    QFETCH(QByteArray, data);
    QFETCH(quint32, crc);
    QCOMPARE(vcomCrc32(data.constData(), size_t(data.size())), crc);
}

// Feeds 1200 bytes in pieces of 490, 490 and 220 and expects the sum of the whole. The register
// starts with all bits set, is carried unchanged from piece to piece and is inverted once, after
// the last.
void TestVcomLink::crcInPieces()
{
    QByteArray whole;
    for (int i = 0; i < 1200; ++i)
        whole.append(char(i * 7));
    quint32 reg = 0xFFFFFFFFu;
    for (int at = 0; at < whole.size(); at += 490)
        reg = vcomCrc32Update(reg, whole.constData() + at, size_t(qMin(490, whole.size() - at)));
    QCOMPARE(~reg, vcomCrc32(whole.constData(), size_t(whole.size())));
    // No bytes leave the register as it was, so a null pointer with a count of zero is accepted
    // and the inverted result is 0, as for the empty row of crc_data.
    QCOMPARE(~vcomCrc32Update(0xFFFFFFFFu, nullptr, 0), quint32(0));
}

void TestVcomLink::sentFrameIsByteExact()
{
    uint8_t out[64] = {};
    // No input; what is sent lands in out, and outputLength tells how much of it is filled.
    VcomMemoryPort port = {nullptr, 0, 0, out, sizeof out, 0};
    T_VCOM_Trasport transport;
    vcomMemoryTransportInit(&transport, &port);
    QCOMPARE(vcomTransportOpen(&transport), 0);
    VcomFrameBuffer buffer;
    vcomFrameBufferInit(&buffer, &transport, 0, VCOM_MAX_FRAME);
    const uint8_t ping[] = {0xC8, 0x00};
    QCOMPARE(vcomSendFrame(&buffer, ping, 2, nullptr, 0), 0);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), int(port.outputLength)),
             frameOf("7151000000000200C800B94FFA42"));

    // Data already standing in the buffer goes out as it is.
    port.outputLength = 0;
    // The channel is taken from the buffer at sending time, so changing it here is enough for the
    // next frame.
    buffer.channel = 20;
    // The 2 is the length of the code sent ahead of the data; the payload on the wire is 2D 01 AB
    // CD.
    uint8_t *data = vcomFrameData(&buffer, 2);
    data[0] = 0xAB;
    data[1] = 0xCD;
    const uint8_t code[] = {0x2D, 0x01};
    QCOMPARE(vcomSendFrame(&buffer, code, 2, data, 2), 0);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), int(port.outputLength)),
             frame(20, frameOf("2D01ABCD")));
    vcomTransportClose(&transport);
}

void TestVcomLink::hexDumpLine()
{
    const uint8_t bytes[] = {0x71, 0x51};
    vcomHexDump("W", "<<", bytes, 2);
    // The count, a tab, the direction mark, then two hex digits and a space per byte, the last one
    // included.
    QVERIFY(logged("W:2\t<<71 51 "));
}

void TestVcomLink::reader_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("consumed"); // -1: all of it

    const QByteArray ping = frame(7, frameOf("C800"));
    QTest::newRow("frame") << ping << 0 << 7 << frameOf("C800") << -1;
    QTest::newRow("noise before it")
        << frameOf("0013FF5100") + ping << 0 << 7 << frameOf("C800") << -1;
    // The x breaks off the match, and the search starts afresh with the q of the ping.
    QTest::newRow("q then not Q") << QByteArray("qx") + ping << 0 << 7 << frameOf("C800") << -1;
    // The byte after a lone q is not looked at again as a start.
    QTest::newRow("q then qQ") << QByteArray("q") + frame(1, frameOf("C800"))
            + frame(2, frameOf("CA00"))
                               << 0 << 2 << frameOf("CA00") << -1;
    // The CRC of no bytes is 0, so the frame ends in four zero bytes after its length of 0.
    QTest::newRow("empty payload")
        << frameOf("715100000500000000000000") << 0 << 5 << QByteArray() << -1;
    QByteArray full(512, 'x');
    QTest::newRow("payload of 512") << frame(3, full) << 0 << 3 << full << -1;
    // The length bytes 01 02 mean 0x0201, or 513, one more than the largest payload taken. The
    // frame is refused on its 8 header bytes and the rest stays unread.
    QTest::newRow("length over 512")
        << frameOf("7151000003000102") + QByteArray(600, 'x') << 714 << 3 << QByteArray() << 8;
    // A wrong sum shows after the last byte, so the frame is consumed whole.
    QTest::newRow("bad crc") << frame(4, frameOf("C800"), true) << 714 << 4 << QByteArray() << -1;
    // Nine of 14 bytes: the header and one byte of payload, then the wait for more ends in 331.
    QTest::newRow("cut short") << ping.left(9) << 331 << 0 << QByteArray() << -1;
    QTest::newRow("nothing") << QByteArray() << 331 << 0 << QByteArray() << -1;
}

void TestVcomLink::reader()
{
    QFETCH(QByteArray, input);
    QFETCH(int, result);
    QFETCH(int, channel);
    QFETCH(QByteArray, payload);
    QFETCH(int, consumed);

    // The port points into input, which has to stay unchanged while frames are read from it.
    VcomMemoryPort port = {reinterpret_cast<const uint8_t *>(input.constData()),
                           size_t(input.size()),
                           0,
                           nullptr,
                           0,
                           0};
    T_VCOM_Trasport transport;
    vcomMemoryTransportInit(&transport, &port);
    VcomFrameBuffer buffer;
    vcomFrameBufferInit(&buffer, &transport, 0, VCOM_MAX_FRAME);
    QCOMPARE(vcomReadFrame(&buffer), result);
    QCOMPARE(port.inputPos, consumed < 0 ? size_t(input.size()) : size_t(consumed));
    // The channel is known once the header is read, so it is compared for refused frames too. For
    // 331 the column holds a mere filler.
    if (result == 0 || result == 714)
        QCOMPARE(int(buffer.channel), channel);
    if (result == 0)
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.frame), buffer.payloadLength),
                 payload);
}

// A frame refused for its sum leaves the input at the start of the one behind it, so the next read
// succeeds without a new search through old bytes.
void TestVcomLink::badCrcThenNextFrame()
{
    const QByteArray input = frame(4, frameOf("C800"), true) + frame(6, frameOf("C90100"));
    VcomMemoryPort port = {reinterpret_cast<const uint8_t *>(input.constData()),
                           size_t(input.size()),
                           0,
                           nullptr,
                           0,
                           0};
    T_VCOM_Trasport transport;
    vcomMemoryTransportInit(&transport, &port);
    VcomFrameBuffer buffer;
    vcomFrameBufferInit(&buffer, &transport, 0, VCOM_MAX_FRAME);
    QCOMPARE(vcomReadFrame(&buffer), 714);
    QCOMPARE(vcomReadFrame(&buffer), 0);
    QCOMPARE(int(buffer.channel), 6);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.frame), buffer.payloadLength),
             frameOf("C90100"));
}

void TestVcomLink::guardedEntryPoints()
{
    uint8_t byte = 0;
    QCOMPARE(vcomTransportOpen(nullptr), 335);
    QCOMPARE(vcomTransportRead(nullptr, &byte, 1, 10), 335);
    QCOMPARE(vcomTransportWrite(nullptr, &byte, 1), 335);
    QCOMPARE(vcomTransportClose(nullptr), 335);

    // The memory transport has no clear and no control operation.
    VcomMemoryPort port = {};
    T_VCOM_Trasport transport;
    vcomMemoryTransportInit(&transport, &port);
    QCOMPARE(vcomTransportClear(&transport), 335);
    QCOMPARE(vcomTransportControl(&transport, 1, 2), 335);
    // A transport without a table of operations is answered like a null transport.
    transport.ops = nullptr;
    QCOMPARE(vcomTransportOpen(&transport), 335);

    // The serial transport's control does nothing; reading a closed port fails.
    vcomTransportInit(&transport, "ttyS99", 9600);
    QCOMPARE(vcomTransportControl(&transport, 1, 2), 0);
    QCOMPARE(vcomTransportRead(&transport, &byte, 1, 10), 330);
    QCOMPARE(vcomTransportWrite(&transport, &byte, 1), 330);
}

void TestVcomLink::serialReadsWhatArrivesAndTimesOut()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    T_VCOM_Trasport transport;
    vcomTransportInit(&transport, qPrintable(pty.slavePath()), 9600);
    QCOMPARE(vcomTransportOpen(&transport), 0);
    // The 9600 given to vcomTransportInit does not hold: once opened, the transport stands at
    // 115200.
    QCOMPARE(transport.speed, 115200);

    const QByteArray input = QByteArray("noise") + frame(30, frameOf("C800"));
    QCOMPARE(::write(pty.masterFd(), input.constData(), size_t(input.size())),
             ssize_t(input.size()));
    VcomFrameBuffer buffer;
    vcomFrameBufferInit(&buffer, &transport, 0, VCOM_MAX_FRAME);
    QCOMPARE(vcomReadFrame(&buffer), 0);
    QCOMPARE(int(buffer.channel), 30);
    // While looking for the start the link reads byte by byte, so the q is logged as a read of 1.
    QVERIFY(logged("R:1\t>>71 "));

    // Nothing more comes, or only part of a frame.
    QCOMPARE(vcomReadFrame(&buffer), 331);
    QCOMPARE(::write(pty.masterFd(), "qQ\0\0", 4), ssize_t(4));
    QCOMPARE(vcomReadFrame(&buffer), 331);

    // What is written leaves whole.
    const uint8_t ping[] = {0xC8, 0x00};
    // The frame read above left channel 30 in the buffer; without this the ping would go out on
    // channel 30 and differ from the expected bytes.
    buffer.channel = 0;
    QCOMPARE(vcomSendFrame(&buffer, ping, 2, nullptr, 0), 0);
    char out[32] = {};
    // 8 bytes of header, 2 of payload and 4 of CRC.
    QCOMPARE(::read(pty.masterFd(), out, sizeof out), ssize_t(14));
    QCOMPARE(QByteArray(out, 14), frameOf("7151000000000200C800B94FFA42"));
    QVERIFY(logged("W:14\t<<71 51 00 00 00 00 02 00 C8 00 B9 4F FA 42 "));

    QCOMPARE(vcomTransportClose(&transport), 0);
    // With fd back at -1, a later read fails with 330 just as on a port never opened.
    QCOMPARE(transport.fd, -1);
    QCOMPARE(vcomTransportRead(&transport, buffer.frame, 1, 10), 330);
}

void TestVcomLink::serialOpenSetsLineKeepingFlowControl()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    termios before;
    QCOMPARE(::tcgetattr(pty.slaveFd(), &before), 0);
    // Each flag starts as the opposite of what opening should leave, or as what it should keep:
    // parity and the second stop bit must go, both kinds of flow control must stay.
    before.c_cflag |= CRTSCTS | PARENB | CSTOPB;
    before.c_iflag |= IXON;
    ::cfsetspeed(&before, B9600);
    QCOMPARE(::tcsetattr(pty.slaveFd(), TCSANOW, &before), 0);

    T_VCOM_Trasport transport;
    vcomTransportInit(&transport, qPrintable(pty.slavePath()), 115200);
    QCOMPARE(vcomTransportOpen(&transport), 0);
    termios after;
    // The settings belong to the terminal and not to a descriptor, so the fixture's own slave
    // descriptor shows what the transport set through its own.
    QCOMPARE(::tcgetattr(pty.slaveFd(), &after), 0);
    QCOMPARE(::cfgetospeed(&after), speed_t(B115200));
    QCOMPARE(after.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(after.c_cflag & (PARENB | CSTOPB), tcflag_t(0));
    QCOMPARE(after.c_cflag & CRTSCTS, tcflag_t(CRTSCTS));
    QCOMPARE(after.c_iflag & IXON, tcflag_t(IXON));
    // In canonical mode the terminal would hold input back until a line end, which a frame need
    // not contain.
    QCOMPARE(after.c_lflag & ICANON, tcflag_t(0));
    vcomTransportClose(&transport);
}

void TestVcomLink::serialOpenFailures()
{
    T_VCOM_Trasport missing;
    vcomTransportInit(&missing, "/dev/no-such-vcom-port", 115200);
    QCOMPARE(vcomTransportOpen(&missing), 330);
    QVERIFY(logged("Opening port /dev/no-such-vcom-port"));
    // The number is errno, here ENOENT.
    QVERIFY(logged("Error opening port 2"));
    vcomTransportClose(&missing);

    // A file that opens but is no terminal fails at configuring.
    QTemporaryFile notATerminal;
    QVERIFY(notATerminal.open());
    T_VCOM_Trasport plain;
    vcomTransportInit(&plain, qPrintable(notATerminal.fileName()), 115200);
    QCOMPARE(vcomTransportOpen(&plain), 330);
    // The file had been opened by then; after the failed configuring no descriptor is left in the
    // transport.
    QCOMPARE(plain.fd, -1);
    QVERIFY(logged("Error configuring port " + std::to_string(ENOTTY)));
    // The two messages tell which step failed, so ENOTTY must not show up under opening.
    QVERIFY(!logged("Error opening port " + std::to_string(ENOTTY)));
    vcomTransportClose(&plain);

    // A port in use is not opened a second time.
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    T_VCOM_Trasport first;
    T_VCOM_Trasport second;
    vcomTransportInit(&first, qPrintable(pty.slavePath()), 115200);
    vcomTransportInit(&second, qPrintable(pty.slavePath()), 115200);
    QCOMPARE(vcomTransportOpen(&first), 0);
    // The refusal depends on first still being open; the same transport opens below once first is
    // closed.
    QCOMPARE(vcomTransportOpen(&second), 330);
    QCOMPARE(second.fd, -1);
    vcomTransportClose(&second);
    vcomTransportClose(&first);
    // Once closed, it opens again.
    QCOMPARE(vcomTransportOpen(&second), 0);
    vcomTransportClose(&second);
}

QTEST_APPLESS_MAIN(TestVcomLink)
#include "tst_vcomlink.moc"
