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
                             = M180FrameSplitter::FromRegister)
{
    M180FrameSplitter splitter(direction);
    QList<QByteArray> frames;
    for (const QByteArray &read : reads) {
        splitter.append(read);
        frames += splitter.takeFrames();
    }
    if (left)
        *left = splitter.partial();
    return frames;
}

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
    QTest::newRow("the largest length waits for its bytes")
        << QList<QByteArray>{hex("11 22 99 88 FF FF 01")} << QList<QByteArray>()
        << hex("11 22 99 88 FF FF 01");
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

QTEST_GUILESS_MAIN(TestM180FrameSplitter)
#include "tst_m180framesplitter.moc"
