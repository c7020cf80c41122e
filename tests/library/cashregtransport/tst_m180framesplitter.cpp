// The M180 receive buffer: whole frames out in order, whatever the reads cut.

#include "cashregtransport/crgeneralresponse.h"
#include "cashregtransport/crpingrequest.h"
#include "cashregtransport/m180framesplitter.h"

#include <QtTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A ping answer, a position report, a close request of length 0 and a QR
// block request as the register sends them.
const QByteArray Ping = hex("11 22 99 88 03 00 01 02 03 06");
const QByteArray Printed = hex("21 43 65 87 00 00");
const QByteArray WaitQr = hex("BB AA 00 99 0A 00 01 00 00 00 02 00 00 00 05 00 08");
const QByteArray BadSum = hex("11 22 33 44 02 00 10 20 31");

QList<QByteArray> splitReads(const QList<QByteArray> &reads, QByteArray *left = nullptr,
                             M180FrameSplitter::Direction direction
                             = M180FrameSplitter::FromRegister,
                             QByteArray *skipped = nullptr)
{
    M180FrameSplitter splitter(direction);
    QList<QByteArray> frames;
    for (const QByteArray &read : reads) {
        splitter.append(read);
        frames += splitter.takeFrames();
        if (skipped)
            *skipped += splitter.takeSkipped();
    }
    if (left)
        *left = splitter.partial();
    return frames;
}

// The register's frame of that type around the payload, the sum byte last;
// a frame of length 0 without one.
QByteArray registerFrame(quint32 type, const QByteArray &payload)
{
    QByteArray frame;
    for (int i = 0; i < 4; ++i)
        frame += char((type >> (8 * i)) & 0xFF);
    frame += char(payload.size() & 0xFF);
    frame += char(payload.size() >> 8);
    if (payload.isEmpty())
        return frame;
    quint8 sum = 0;
    for (char c : payload)
        sum = quint8(sum + quint8(c));
    return frame + payload + char(sum);
}

// The cutting the splitter did before it knew the register's frames: by the
// length field alone, 6 bytes for a frame of length 0.
QList<QByteArray> cutByLength(const QList<QByteArray> &reads)
{
    QByteArray buffer;
    QList<QByteArray> frames;
    for (const QByteArray &read : reads) {
        buffer += read;
        while (buffer.size() >= 6) {
            const int length = quint8(buffer.at(4)) | quint8(buffer.at(5)) << 8;
            const int size = 6 + length + (length > 0 ? 1 : 0);
            if (buffer.size() < size)
                break;
            frames << buffer.left(size);
            buffer.remove(0, size);
        }
    }
    return frames;
}

// Every type code the register sends.
const QList<quint32> RegisterTypes{0x88992211, 0x44332211, 0x12345678, 0x55667788,
                                   0x9900AABB, 0x66772211, 0x65332211, 0xFEDCBA98,
                                   0x76543210, 0x33557799, 0x87654321};

} // namespace

class TestM180FrameSplitter : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void unsoundFrameKeepsTheOthersInStep();
    void frameOfOneTypeLeavesTheOthers();
    void staleTailIsDropped();
    void requestsCarryTheirSum();
    void soundStreamsCutAsBefore_data();
    void soundStreamsCutAsBefore();
    void bytesThatStartNoFrame_data();
    void bytesThatStartNoFrame();
};

void TestM180FrameSplitter::reads_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QByteArray>("left");

    const QByteArray all = Ping + Printed + WaitQr;
    QTest::newRow("two frames in one read")
        << QList<QByteArray>{Ping + WaitQr} << QList<QByteArray>{Ping, WaitQr} << QByteArray();
    QTest::newRow("one frame over three reads")
        << QList<QByteArray>{WaitQr.left(3), WaitQr.mid(3, 5), WaitQr.mid(8)}
        << QList<QByteArray>{WaitQr} << QByteArray();
    QTest::newRow("a frame of length 0 has no sum byte")
        << QList<QByteArray>{Printed + Ping} << QList<QByteArray>{Printed, Ping} << QByteArray();
    QTest::newRow("a byte at a time") <<
        [&] {
            QList<QByteArray> bytes;
            for (char byte : all)
                bytes.append(QByteArray(1, byte));
            return bytes;
        }() << QList<QByteArray>{Ping, Printed, WaitQr}
                                      << QByteArray();
    QTest::newRow("a frame and the start of the next")
        << QList<QByteArray>{Ping + WaitQr.left(9)} << QList<QByteArray>{Ping} << WaitQr.left(9);
    QTest::newRow("a head without its sum")
        << QList<QByteArray>{Ping.left(Ping.size() - 1)} << QList<QByteArray>() << Ping.left(9);
    QTest::newRow("the largest length the register sends waits for its bytes")
        << QList<QByteArray>{hex("11 22 99 88 FF 00 01")} << QList<QByteArray>()
        << hex("11 22 99 88 FF 00 01");
    QTest::newRow("an empty frame's sum byte") << QList<QByteArray>{Printed + hex("00") + Ping}
                                               << QList<QByteArray>{Printed, Ping} << QByteArray();
    QTest::newRow("an empty frame's sum byte in the next read")
        << QList<QByteArray>{Printed, hex("00") + WaitQr} << QList<QByteArray>{Printed, WaitQr}
        << QByteArray();
}

void TestM180FrameSplitter::reads()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QByteArray, left);
    QByteArray partial;
    QCOMPARE(splitReads(reads, &partial), frames);
    QCOMPARE(partial.toHex(' '), left.toHex(' '));
}

void TestM180FrameSplitter::unsoundFrameKeepsTheOthersInStep()
{
    M180FrameSplitter splitter;
    splitter.append(Ping + BadSum.left(4));
    splitter.append(BadSum.mid(4) + WaitQr);
    const QList<QByteArray> frames = splitter.takeFrames();
    QCOMPARE(frames, (QList<QByteArray>{Ping, BadSum, WaitQr}));
    QVERIFY(splitter.isEmpty());

    QVERIFY(!CrGeneralResponse(frames.at(0), 0).hasError());
    QVERIFY(CrGeneralResponse(frames.at(1), 0).hasError());
    QVERIFY(!CrGeneralResponse(frames.at(2), 0).hasError());
    QCOMPARE(CrGeneralResponse(frames.at(2), 0).frameType(), 0x9900AABBu);
}

void TestM180FrameSplitter::frameOfOneTypeLeavesTheOthers()
{
    M180FrameSplitter splitter;
    splitter.append(WaitQr + Printed + Ping + WaitQr + Ping.left(4));
    QCOMPARE(splitter.takeFrame(0x88992211u), Ping);
    // Not whole yet: the second ping's head has not come.
    QVERIFY(splitter.takeFrame(0x88992211u).isEmpty());
    QVERIFY(splitter.takeFrame(0x12345678u).isEmpty());
    QCOMPARE(splitter.takeFrames(), (QList<QByteArray>{WaitQr, Printed, WaitQr}));
    splitter.append(Ping.mid(4));
    QCOMPARE(splitter.takeFrame(0x88992211u), Ping);
    QVERIFY(splitter.isEmpty());
    QVERIFY(!splitter.hasFrame());
    QVERIFY(splitter.takeFrame().isEmpty());
}

void TestM180FrameSplitter::staleTailIsDropped()
{
    M180FrameSplitter splitter;
    splitter.append(Ping + WaitQr.left(7));
    QVERIFY(splitter.hasPartial());
    QCOMPARE(splitter.dropPartial(), WaitQr.left(7));
    QVERIFY(!splitter.hasPartial());
    QCOMPARE(splitter.size(), Ping.size());
    QCOMPARE(splitter.takeFrame(), Ping);

    // The next frame starts clean.
    splitter.append(Printed);
    QCOMPARE(splitter.takeFrames(), QList<QByteArray>{Printed});
    splitter.append(WaitQr.left(3));
    splitter.clear();
    QVERIFY(splitter.isEmpty());
    QCOMPARE(M180FrameSplitter::frameSize(Ping + Printed, Ping.size()), Printed.size());
    QCOMPARE(M180FrameSplitter::frameSize(Ping, -1), 0);
}

void TestM180FrameSplitter::requestsCarryTheirSum()
{
    // What a register simulator reads: the computer's frames, the empty
    // ping with its sum byte.
    const QByteArray ping = CrPingRequest().data();
    const QByteArray indication = hex("66 77 22 11 05 00 00 00 00 00 02 02");
    QByteArray left;
    QCOMPARE(splitReads({ping + indication + ping.left(6)}, &left, M180FrameSplitter::ToRegister),
             (QList<QByteArray>{ping, indication}));
    QCOMPARE(left, ping.left(6));
}

void TestM180FrameSplitter::soundStreamsCutAsBefore_data()
{
    QTest::addColumn<QByteArray>("stream");

    // Each type at the bounds of its length, the payload's bytes varied;
    // empty frames without their sum byte, as the register may send them.
    QByteArray everyType;
    QByteArray emptyOnes;
    int seed = 1;
    for (quint32 type : RegisterTypes) {
        for (int length : {0, 1, 20, 72, 255}) {
            QByteArray payload;
            // Kept below 2^16, which leaves its low byte's sequence as it is.
            for (int i = 0; i < length; ++i) {
                seed = (seed * 75 + 74) & 0xFFFF;
                payload += char(seed & 0xFF);
            }
            everyType += registerFrame(type, payload);
        }
        emptyOnes += registerFrame(type, QByteArray());
    }
    QTest::newRow("every type at its length bounds") << everyType;
    QTest::newRow("empty frames back to back") << emptyOnes;
    QTest::newRow("a cheque") << Ping + WaitQr + Printed + registerFrame(0x66772211, {})
            + registerFrame(0x44332211, QByteArray(62, '\x7f')) + Ping;
}

void TestM180FrameSplitter::soundStreamsCutAsBefore()
{
    QFETCH(QByteArray, stream);
    const QList<QByteArray> before = cutByLength({stream});
    QVERIFY(!before.isEmpty());

    // Whole, cut in two at every offset, a byte at a time.
    QList<QList<QByteArray>> readings{{stream}};
    for (int at = 1; at < stream.size(); ++at)
        readings << QList<QByteArray>{stream.left(at), stream.mid(at)};
    QList<QByteArray> bytes;
    for (char byte : stream)
        bytes << QByteArray(1, byte);
    readings << bytes;

    for (const QList<QByteArray> &reads : qAsConst(readings)) {
        QByteArray left;
        QByteArray skipped;
        const QList<QByteArray> frames
            = splitReads(reads, &left, M180FrameSplitter::FromRegister, &skipped);
        QCOMPARE(cutByLength(reads), before);
        QCOMPARE(frames, before);
        QVERIFY(left.isEmpty());
        QVERIFY(skipped.isEmpty());
    }
}

void TestM180FrameSplitter::bytesThatStartNoFrame_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QByteArray>("skipped");
    QTest::addColumn<QByteArray>("left");

    const QByteArray noise = hex("5A");
    QTest::newRow("a noise byte before a frame")
        << QList<QByteArray>{noise + Ping} << QList<QByteArray>{Ping} << noise << QByteArray();
    QTest::newRow("a noise byte between frames")
        << QList<QByteArray>{Ping + noise, WaitQr} << QList<QByteArray>{Ping, WaitQr} << noise
        << QByteArray();
    QTest::newRow("a noise byte after an empty frame")
        << QList<QByteArray>{Printed + noise + Ping} << QList<QByteArray>{Printed, Ping} << noise
        << QByteArray();
    // The byte after the empty frame's sum byte is the line's.
    QTest::newRow("two zero bytes after an empty frame")
        << QList<QByteArray>{Printed + hex("00 00") + Ping} << QList<QByteArray>{Printed, Ping}
        << hex("00") << QByteArray();
    QTest::newRow("a zero byte after a frame with a payload")
        << QList<QByteArray>{Ping + hex("00") + Ping} << QList<QByteArray>{Ping, Ping} << hex("00")
        << QByteArray();
    QTest::newRow("a type the register does not send")
        << QList<QByteArray>{hex("11 22 99 89 00 00") + Ping} << QList<QByteArray>{Ping}
        << hex("11 22 99 89 00 00") << QByteArray();
    QTest::newRow("a length beyond any the register sends")
        << QList<QByteArray>{hex("11 22 99 88 00 01") + Ping} << QList<QByteArray>{Ping}
        << hex("11 22 99 88 00 01") << QByteArray();
    QTest::newRow("the largest length of all")
        << QList<QByteArray>{hex("11 22 99 88 FF FF 01")} << QList<QByteArray>()
        << hex("11 22 99 88 FF FF 01") << QByteArray();
    // A stray byte in front of a head that is still coming: the head waits.
    QTest::newRow("noise, then a head still coming")
        << QList<QByteArray>{noise + WaitQr.left(3)} << QList<QByteArray>() << noise
        << WaitQr.left(3);
    QTest::newRow("a start that becomes no head")
        << QList<QByteArray>{WaitQr.left(3), hex("5A") + Ping} << QList<QByteArray>{Ping}
        << WaitQr.left(3) + noise << QByteArray();
}

void TestM180FrameSplitter::bytesThatStartNoFrame()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QByteArray, skipped);
    QFETCH(QByteArray, left);
    QByteArray partial;
    QByteArray dropped;
    QCOMPARE(splitReads(reads, &partial, M180FrameSplitter::FromRegister, &dropped), frames);
    QCOMPARE(dropped.toHex(' '), skipped.toHex(' '));
    QCOMPARE(partial.toHex(' '), left.toHex(' '));
}

QTEST_GUILESS_MAIN(TestM180FrameSplitter)
#include "tst_m180framesplitter.moc"
