// The M130's link layer over a pseudo-terminal: its byte streams are read
// with real pauses between their pieces (a frame cut 20 ms apart against the
// link's 50 ms wait for the rest of it).
// ctest-label: realtime

#include "cashregtransport/m130link.h"

#include "cashregtransport/m130pingrequest.h"
#include "cashregtransport/m130regmessage.h"
#include "fixtures/logcapture.h"
#include "fixtures/m130linkpeer.h"
#include "fixtures/ptypair.h"
#include "interfaces/cashboxsettings.h"
#include "interfaces/rs232interface.h"

#include <QtTest>

namespace {

// fromHex() skips the spaces, which only group the bytes for the reader.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray codes(const QList<quint8> &list)
{
    QByteArray bytes;
    for (const quint8 code : list)
        bytes.append(char(code));
    return bytes;
}

// An M130 line: the program's channel on a pseudo-terminal, the register's
// end on the other side.
struct Line
{
    // The settings are complete before open() gets them. A failure to open is not reported here;
    // each test that uses the line asks isOpen() first.
    Line()
        : peer(pty)
    {
        settings.portName = pty.slavePath();
        settings.baudRate = 57600;
        channel.open(&settings);
    }
    bool isOpen() { return pty.isValid() && channel.isOpen(); }
    // Bytes sent to the program, in its buffer when this returns.
    void sendToProgram(const QByteArray &bytes)
    {
        // With no bytes to come the wait would only run out its 5 seconds, so rows that test
        // silence skip it.
        peer.serial().send(bytes);
        if (!bytes.isEmpty())
            channel.waitForData(5000);
    }

    // The order of the members matters: the peer is built from the pseudo-terminal and the link
    // keeps a pointer to the channel, so each is declared after what it uses and destroyed before
    // it.
    PtyPair pty;
    M130LinkPeer peer;
    CashboxSettings settings;
    RS232Interface channel;
    M130Link link{&channel};
};

// The 7F among the data makes each frame that carries it use the escape 7F 10, so the tests of
// whole frames cover stuffing as well.
const QByteArray qrAnswer = QByteArray::fromHex("0303217F65871200");

} // namespace

class TestM130Link : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void waitsAreTheProtocols();
    void noOpenChannel_data();
    void noOpenChannel();
    void controlFrameAddresses_data();
    void controlFrameAddresses();
    void controlFramesRead_data();
    void controlFramesRead();
    void dataFramesRead_data();
    void dataFramesRead();
    void registerDataAwaited_data();
    void registerDataAwaited();
    void dataFrameSentUntilAcknowledged_data();
    void dataFrameSentUntilAcknowledged();
    void emptyFrameIsNotSent();
    void frameNumbersWrapAfterEight();
    void peerSkipsBytesThatStartNoFrame();
    void peerFindsFramesOutOfTurn_data();
    void peerFindsFramesOutOfTurn();
    void byteStreamsAsTheLinkReadsThem_data();
    void byteStreamsAsTheLinkReadsThem();

private:
    // M130Link::waits is shared by all links of the process. init() keeps its values here and
    // cleanup() puts them back, also after a failed test, so a test may shorten them freely.
    M130Link::Waits m_waits;
};

void TestM130Link::init()
{
    m_waits = M130Link::waits;
    // The frame counter is shared too. Frames built in a test start from number 0 unless the test
    // sets another.
    M130RegMessage::setFrameCounter(0);
}

void TestM130Link::cleanup()
{
    M130Link::waits = m_waits;
    M130RegMessage::setFrameCounter(0);
}

void TestM130Link::waitsAreTheProtocols()
{
    // A fresh object shows the built-in values, whatever the shared M130Link::waits holds at the
    // moment.
    const M130Link::Waits waits;
    QCOMPARE(waits.controlReadMs, 50);
    QCOMPARE(waits.dataReadMs, 100);
    QCOMPARE(waits.beforeSendMs, 20);
    QCOMPARE(waits.answerMs, 600);
    QCOMPARE(waits.afterRestartMs, 5000);
    QCOMPARE(waits.afterRefusalMs, 20000);
}

void TestM130Link::noOpenChannel_data()
{
    QTest::addColumn<bool>("withChannel");
    QTest::newRow("no channel") << false;
    QTest::newRow("closed channel") << true;
}

void TestM130Link::noOpenChannel()
{
    QFETCH(bool, withChannel);

    RS232Interface closed;
    M130Link link(withChannel ? &closed : nullptr);
    // The leftovers show how the calls treat their output on failure: readControl() leaves the
    // code alone, while both data reads clear the array even when there is no channel to read
    // from.
    quint8 code = 0x55;
    QByteArray out = "left over";
    QCOMPARE(link.sendControl(1, M130RegMessage::Acknowledge), int(M130Link::NoChannel));
    // The address is checked first.
    QCOMPARE(link.sendControl(0, M130RegMessage::Acknowledge), int(M130Link::BadAddress));
    QCOMPARE(link.readControl(1, code), int(M130Link::NoChannel));
    QCOMPARE(code, quint8(0x55));
    QCOMPARE(link.readDataFrame(out, 256), int(M130Link::NoChannel));
    QVERIFY(out.isEmpty());
    out = "left over";
    QCOMPARE(link.waitDataFromKKM(1, 256, out), int(M130Link::NoChannel));
    QVERIFY(out.isEmpty());
    // The frame must not be empty here, since an empty one gives NoChannel even on an open line,
    // as emptyFrameIsNotSent() shows.
    QCOMPARE(link.sendDataFrame(1, M130PingRequest().data()), int(M130Link::NoChannel));
}

// Addresses from 1 to 98 are taken, and 0 and 99 lie just outside. 257 would become 1 if it were
// cut to a byte before the check. In a control frame the address, the code and the check byte add
// up to 0 modulo 256: 01 + CA + 35 = 0x100, and for address 10, 0A + CA + 2C = 0x100.
void TestM130Link::controlFrameAddresses_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("acknowledgment") << 1 << 0xCA << 0 << hex("7F0201CA35");
    QTest::newRow("refusal") << 1 << 0xC6 << 0 << hex("7F0201C639");
    QTest::newRow("address 10 as its own byte") << 10 << 0xCA << 0 << hex("7F020ACA2C");
    QTest::newRow("address 98") << 98 << 0xCA << 0 << hex("7F0262CAD4");
    QTest::newRow("address 0") << 0 << 0xCA << 28 << QByteArray();
    QTest::newRow("address 99") << 99 << 0xCA << 28 << QByteArray();
    QTest::newRow("address -1") << -1 << 0xCA << 28 << QByteArray();
    QTest::newRow("address 257") << 257 << 0xCA << 28 << QByteArray();
}

void TestM130Link::controlFrameAddresses()
{
    QFETCH(int, address);
    QFETCH(int, code);
    QFETCH(int, result);
    QFETCH(QByteArray, written);

    Line line;
    QVERIFY(line.isOpen());
    QCOMPARE(line.link.sendControl(address, quint8(code)), result);
    // A mark behind it shows what went before.
    const QByteArray mark = hex("7F0201CC33");
    // This writes exactly the bytes of the mark. For a refused address the peer must then see the
    // mark alone, which proves that nothing was written without waiting for a silence to run out.
    QCOMPARE(line.link.sendControl(1, M130RegMessage::Restart), 0);
    const QByteArray seen = line.peer.serial().readUntil(mark, 5000);
    QCOMPARE(seen.toHex(' '), (written + mark).toHex(' '));
}

// A code of -1 means that the caller's variable stays as it was. The results differ by cause: 3
// for a wrong byte or address, 31 for a wrong check byte, 32 when fewer than five bytes come.
void TestM130Link::controlFramesRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("code");

    QTest::newRow("acknowledgment") << hex("7F0201CA35") << 1 << 0 << 0xCA;
    // EA is CA with bit 5 set. readControl() hands it over unmasked, so it is for the caller to
    // treat the two alike.
    QTest::newRow("bit 5 kept") << hex("7F0201EA15") << 1 << 0 << 0xEA;
    // The head of a data frame has the form of a control frame, with 0x80 plus the frame number as
    // its code: 0x83 is number 3.
    QTest::newRow("data head") << hex("7F0201837C") << 1 << 0 << 0x83;
    QTest::newRow("address 98") << hex("7F0262CAD4") << 98 << 0 << 0xCA;
    // The check byte is right here, 02 + CA + 34 = 0x100, so the address alone causes the refusal.
    QTest::newRow("another address") << hex("7F0202CA34") << 1 << 3 << -1;
    QTest::newRow("bad check") << hex("7F0201CA36") << 1 << 31 << -1;
    QTest::newRow("not 7F") << hex("7E0201CA35") << 1 << 3 << -1;
    QTest::newRow("not 02") << hex("7F0301CA35") << 1 << 3 << -1;
    QTest::newRow("four bytes") << hex("7F0201CA") << 1 << 32 << -1;
    QTest::newRow("nothing") << QByteArray() << 1 << 32 << -1;
}

void TestM130Link::controlFramesRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, address);
    QFETCH(int, result);
    QFETCH(int, code);

    Line line;
    QVERIFY(line.isOpen());
    line.sendToProgram(bytes);
    // 0x55 is none of the codes in the table, so an untouched variable can be told from one that
    // was written.
    quint8 read = 0x55;
    QCOMPARE(line.link.readControl(address, read), result);
    QCOMPARE(int(read), code < 0 ? 0x55 : code);
}

// readDataFrame() starts after the five bytes of the head. The data ends at 7F 03, and the check
// byte after it makes the sum of the unstuffed data 0 modulo 256: 03 + 06 + 7F + 00 + 78 = 0x100,
// without the 10 of the escape.
void TestM130Link::dataFramesRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("data");

    // What follows the head: the byte that is skipped, then the data.
    QTest::newRow("stuffed 7F") << hex("00 0306 7F10 00 7F03 78") << 256 << 0 << hex("03067F00");
    QTest::newRow("the skipped byte is any byte")
        << hex("55 0305 7F03 F8") << 256 << 0 << hex("0305");
    QTest::newRow("check byte 7F") << hex("00 030678 7F03 7F") << 256 << 0 << hex("030678");
    // Only a wrong check byte empties the output. After a bad escape, a timeout or too much data,
    // the bytes read so far stay in it, so callers have to go by the result and not by the size.
    QTest::newRow("bad check") << hex("00 0305 7F03 F9") << 256 << 31 << QByteArray();
    // After 7F only 10, for a data byte 7F, and 03, for the end, have a meaning in these frames;
    // 05 ends the read at once.
    QTest::newRow("bad escape") << hex("00 03 7F05 7F03 F8") << 256 << 3 << hex("03");
    QTest::newRow("no end mark") << hex("00 0305") << 256 << 32 << hex("0305");
    QTest::newRow("no check byte") << hex("00 0305 7F03") << 256 << 32 << hex("0305");
    QTest::newRow("nothing") << QByteArray() << 256 << 32 << QByteArray();
    QTest::newRow("only the skipped byte") << hex("00") << 256 << 32 << QByteArray();
    QTest::newRow("257 bytes") << hex("00") + QByteArray(257, '\x01') << 256 << 33
                               << QByteArray(256, '\x01');
    // The maximum is checked before each byte, the end mark's too.
    QTest::newRow("255 bytes and the end mark") << hex("00") + QByteArray(255, '\x01')
            + hex("7F0301") << 256 << 0 << QByteArray(255, '\x01');
    // Both this frame and the one before have a right check byte, 255 + 1 and 256 + 0, so the
    // length alone decides. With 256 bytes read the limit is met before the end mark is looked at,
    // and the longest data that passes is 255 bytes.
    QTest::newRow("256 bytes and the end mark") << hex("00") + QByteArray(256, '\x01')
            + hex("7F0300") << 256 << 33 << QByteArray(256, '\x01');
    QTest::newRow("the maximum is the caller's")
        << hex("00 030500 7F03 F8") << 2 << 33 << hex("0305");
}

void TestM130Link::dataFramesRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, maxLength);
    QFETCH(int, result);
    QFETCH(QByteArray, data);

    Line line;
    QVERIFY(line.isOpen());
    line.sendToProgram(bytes);
    QByteArray out = "left over";
    QCOMPARE(line.link.readDataFrame(out, maxLength), result);
    QCOMPARE(out.toHex(' '), data.toHex(' '));
}

// The script is what the register sends, and replies are the codes the link must answer with: CA
// takes a frame, C6 asks for it again. A bad check byte is the one error that is answered; a bad
// escape or an over-long frame ends the wait without a reply.
void TestM130Link::registerDataAwaited_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("counter");
    QTest::addColumn<QString>("warning");

    const QByteArray none;
    QTest::newRow("good frame") << QStringList{"good"} << 0 << hex("CA") << qrAnswer << 5 << "";
    QTest::newRow("bad check, then good")
        << QStringList{"badCheck", "good"} << 0 << hex("C6CA") << qrAnswer << 5 << "";
    QTest::newRow("four bad checks, then good")
        << QStringList{"badCheck", "badCheck", "badCheck", "badCheck", "good"} << 0
        << hex("C6C6C6C6CA") << qrAnswer << 5 << "";
    // The fifth bad frame is still refused, but the wait then gives up with 30. A good fifth
    // frame, as in the row before, is in time.
    QTest::newRow("five bad checks")
        << QStringList{"badCheck", "badCheck", "badCheck", "badCheck", "badCheck"} << 30
        << hex("C6C6C6C6C6") << none << 5 << "";
    QTest::newRow("bad escape") << QStringList{"badEscape"} << 3 << none << none << 5 << "";
    QTest::newRow("over-long") << QStringList{"overLong"} << 33 << none << none << 5 << "";
    QTest::newRow("rejected") << QStringList{"C3"} << 30 << none << none << 5 << "Rejected";
    QTest::newRow("no data") << QStringList{"C9"} << 30 << none << none << 5 << "";
    // A restart is the one answer here that changes the counter, which goes from 5 to 0.
    QTest::newRow("restart") << QStringList{"CC"} << 3 << none << none << 0 << "";
    QTest::newRow("acknowledgment out of place")
        << QStringList{"CA"} << 3 << none << none << 5 << "";
    QTest::newRow("silence") << QStringList{} << 32 << none << none << 5 << "";
}

void TestM130Link::registerDataAwaited()
{
    QFETCH(QStringList, script);
    QFETCH(int, result);
    QFETCH(QByteArray, replies);
    QFETCH(QByteArray, data);
    QFETCH(int, counter);
    QFETCH(QString, warning);

    Line line;
    QVERIFY(line.isOpen());
    // Not zero, so that the reset by a restart can be seen.
    M130RegMessage::setFrameCounter(5);
    // The peer plays its script while the link waits below, and the script is captured by
    // reference, so it has to outlive the peer's work. A reply is read only after frames that get
    // one.
    line.peer.run([&script](M130LinkPeer &peer) {
        for (const QString &step : script) {
            if (step == QLatin1String("good"))
                peer.sendDataAndReadReply(qrAnswer);
            else if (step == QLatin1String("badCheck"))
                peer.sendDataAndReadReply(qrAnswer, M130LinkPeer::BadCheck);
            else if (step == QLatin1String("badEscape"))
                peer.sendData(qrAnswer, M130LinkPeer::BadEscape);
            else if (step == QLatin1String("overLong"))
                peer.sendData(qrAnswer, M130LinkPeer::OverLong);
            else
                peer.sendControl(quint8(step.toUInt(nullptr, 16)));
        }
    });
    LogCapture log;
    // Whatever the caller held is gone, whatever the result.
    QByteArray out = "left over";
    QCOMPARE(line.link.waitDataFromKKM(1, M130Link::maxDataLength, out), result);
    // The peer has to be done before its replies and problems are read.
    QVERIFY(line.peer.wait());
    QCOMPARE(out.toHex(' '), data.toHex(' '));
    // The next check counts raw bytes: a reply is a control frame of five bytes, so C6 C6 C6 C6 CA
    // must have come as 25 bytes in all.
    QCOMPARE(codes(line.peer.replies()).toHex(' '), replies.toHex(' '));
    // Each frame answered once, and nothing else written.
    QCOMPARE(line.peer.serial().received().size(), replies.size() * 5);
    QCOMPARE(int(M130RegMessage::frameCounter()), counter);
    QCOMPARE(log.warnings().contains(QStringLiteral("Rejected")), !warning.isEmpty());
    QVERIFY2(line.peer.problems().isEmpty(), qPrintable(line.peer.problems().join('\n')));
}

void TestM130Link::byteStreamsAsTheLinkReadsThem_data()
{
    // The register's bytes, written apart by gapMs, and what two waits for
    // its data give: the result codes, and the data read.
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<QString>("expected"); // empty: listed only

    const QByteArray frame = M130RegMessage::dataFrame(0, qrAnswer);
    const QByteArray second = M130RegMessage::dataFrame(1, qrAnswer);
    const QByteArray noise("\x5a");
    // The second wait finds nothing and gives 32 with no data, hence the space at the end of the
    // text.
    const QString one = QStringLiteral("0 %1 | 32 ").arg(QString::fromLatin1(qrAnswer.toHex()));
    const QString two = QStringLiteral("0 %1 | 0 %1").arg(QString::fromLatin1(qrAnswer.toHex()));
    QTest::newRow("a frame") << QList<QByteArray>{frame} << 0 << one;
    QTest::newRow("two frames") << QList<QByteArray>{frame + second} << 0 << two;
    QTest::newRow("data of 255 bytes")
        << QList<QByteArray>{M130RegMessage::dataFrame(0, QByteArray(255, '\x03'))} << 0
        << QStringLiteral("0 %1 | 32 ").arg(QString::fromLatin1(QByteArray(255, '\x03').toHex()));
    QTest::newRow("data of 256 bytes")
        << QList<QByteArray>{M130RegMessage::dataFrame(0, QByteArray(256, '\x03'))} << 0
        << QString();
    QTest::newRow("noise before a frame") << QList<QByteArray>{noise + frame} << 0 << QString();
    QTest::newRow("noise between frames")
        << QList<QByteArray>{frame + noise + second} << 0 << QString();
    // Position 7 is after the head of five bytes, the skipped byte and the first data byte, so the
    // noise falls between the 03 and the command.
    QByteArray inside = frame;
    inside.insert(7, noise);
    QTest::newRow("noise inside a frame") << QList<QByteArray>{inside + second} << 0 << QString();
    // The frame has 18 bytes: 5 of head, the skipped one, 8 of data with one escape added, the end
    // mark and the check byte. The 17 cuts leave no piece empty. Cut 10 parts the 7F from its 10,
    // and cut 16 splits the end mark.
    for (int at = 1; at < frame.size(); ++at) {
        // The two gaps lie on either side of the 50 ms wait. Only the rows with the shorter one
        // have an expected text.
        for (int gap : {20, 150}) {
            QTest::addRow("a frame cut at %d, %d ms apart", at, gap)
                << QList<QByteArray>{frame.left(at), frame.mid(at)} << gap
                << (gap < 50 ? one : QString());
        }
    }
}

void TestM130Link::byteStreamsAsTheLinkReadsThem()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(int, gapMs);
    QFETCH(QString, expected);
    Line line;
    QVERIFY(line.isOpen());
    // Set here so that the 20 ms gaps stay below the wait even if the default changes; cleanup()
    // undoes it.
    M130Link::waits.controlReadMs = 50;
    line.peer.run([writes, gapMs](M130LinkPeer &peer) {
        for (int i = 0; i < writes.size(); ++i) {
            if (i > 0)
                QThread::msleep(ulong(gapMs));
            peer.serial().send(writes.at(i));
        }
    });
    QStringList got;
    {
        // The link's own warnings stay out of the listing.
        LogCapture log;
        // The second call shows what the first left in the buffer: another frame, a remainder, or
        // nothing.
        for (int call = 0; call < 2; ++call) {
            QByteArray out;
            const int result = line.link.waitDataFromKKM(1, M130Link::maxDataLength, out);
            got << QStringLiteral("%1 %2").arg(result).arg(QString::fromLatin1(out.toHex()));
        }
    }
    QVERIFY(line.peer.wait());
    const QString text = got.join(QStringLiteral(" | "));
    // Each row prints its result, also those that compare nothing. The cut keeps 255 bytes of
    // data, 510 hex digits, out of the log.
    qInfo().noquote() << text.left(120);
    if (!expected.isEmpty())
        QCOMPARE(text, expected);
}

// Each answer meets one try, and there are six tries at most. The counter starts at 3 and moves on
// only with an acknowledgment, so 4 means taken and 3 means not taken. After a restart it is 0,
// and the acknowledgment that follows makes it 1.
void TestM130Link::dataFrameSentUntilAcknowledged_data()
{
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("counter");

    using P = M130LinkPeer;
    QTest::newRow("acknowledged") << QList<int>{P::Acknowledge} << 0 << 4;
    QTest::newRow("acknowledged with bit 5") << QList<int>{P::AcknowledgeBit5} << 0 << 4;
    QTest::newRow("refused, then acknowledged") << QList<int>{P::Refuse, P::Acknowledge} << 0 << 4;
    QTest::newRow("restart, then acknowledged") << QList<int>{P::Restart, P::Acknowledge} << 0 << 1;
    QTest::newRow("rejected, then acknowledged")
        << QList<int>{P::Reject, P::NoData, P::Acknowledge} << 0 << 4;
    QTest::newRow("silence, then acknowledged") << QList<int>{P::Silence, P::Acknowledge} << 0 << 4;
    QTest::newRow("six refusals") << QList<int>{P::Refuse, P::Refuse, P::Refuse,
                                                P::Refuse, P::Refuse, P::Refuse}
                                  << 29 << 3;
    QTest::newRow("five restarts and a refusal")
        << QList<int>{P::Restart, P::Restart, P::Restart, P::Restart, P::Restart, P::Refuse} << 29
        << 0;
    // The last try decides the result: silence there gives 32, where a sixth refusal gives 29.
    QTest::newRow("refusals, then silence")
        << QList<int>{P::Refuse, P::Refuse, P::Refuse, P::Refuse, P::Refuse, P::Silence} << 32 << 3;
}

void TestM130Link::dataFrameSentUntilAcknowledged()
{
    QFETCH(QList<int>, answers);
    QFETCH(int, result);
    QFETCH(int, counter);

    // The default waits are 5000 and 20000 ms, far too long for rows with several restarts or
    // refusals.
    M130Link::waits.afterRestartMs = 1;
    M130Link::waits.afterRefusalMs = 1;
    Line line;
    QVERIFY(line.isOpen());
    // Has to come before the request is built, because a frame takes its number in the
    // constructor.
    M130RegMessage::setFrameCounter(3);
    const QByteArray frame = M130PingRequest().data();
    QList<M130LinkPeer::Answer> script;
    for (const int a : answers)
        script.append(M130LinkPeer::Answer(a));
    line.peer.run([&script](M130LinkPeer &peer) { peer.answerData(script); });

    // The link sends the finished bytes again and does not renumber them, not even after a restart
    // has set the counter to 0. The checks below compare each try with this frame.
    QCOMPARE(line.link.sendDataFrame(1, frame), result);
    QVERIFY(line.peer.wait());
    QVERIFY2(line.peer.problems().isEmpty(), qPrintable(line.peer.problems().join('\n')));
    QCOMPARE(int(M130RegMessage::frameCounter()), counter);
    // Every try wrote the frame as it was built, with its number.
    const QList<M130LinkPeer::Frame> sent = line.peer.programFrames();
    QCOMPARE(sent.size(), answers.size());
    for (const M130LinkPeer::Frame &f : sent)
        QCOMPARE(f.bytes.toHex(' '), frame.toHex(' '));
    QCOMPARE(line.peer.serial().received().size(), frame.size() * answers.size());
}

void TestM130Link::emptyFrameIsNotSent()
{
    Line line;
    QVERIFY(line.isOpen());
    // The channel is open, yet the result is NoChannel. The acknowledgment sent next must be the
    // first five bytes the peer reads, which shows that the empty frame put nothing on the line.
    QCOMPARE(line.link.sendDataFrame(1, QByteArray()), int(M130Link::NoChannel));
    QCOMPARE(line.link.sendControl(1, M130RegMessage::Acknowledge), 0);
    QCOMPARE(line.peer.serial().read(5, 5000).toHex(' '), hex("7F0201CA35").toHex(' '));
}

void TestM130Link::frameNumbersWrapAfterEight()
{
    Line line;
    QVERIFY(line.isOpen());
    QList<M130LinkPeer::Answer> acknowledge;
    for (int i = 0; i < 9; ++i)
        acknowledge.append(M130LinkPeer::Acknowledge);
    line.peer.run([&acknowledge](M130LinkPeer &peer) { peer.answerData(acknowledge); });
    for (int i = 0; i < 9; ++i) {
        // Built anew in each round, since the number is fixed when the request is made. The ninth,
        // with i = 8, has 0x80 + 8 % 8 = 0x80 again, while the counter itself runs on to 9.
        const M130PingRequest ping;
        QCOMPARE(int(quint8(ping.data().at(3))), 0x80 + i % 8);
        QCOMPARE(line.link.sendDataFrame(1, ping.data()), 0);
    }
    QVERIFY(line.peer.wait());
    QCOMPARE(int(M130RegMessage::frameCounter()), 9);
    QVERIFY2(line.peer.problems().isEmpty(), qPrintable(line.peer.problems().join('\n')));
}

void TestM130Link::peerSkipsBytesThatStartNoFrame()
{
    Line line;
    QVERIFY(line.isOpen());
    // Another model's probe, a lone 7F and a 7F 7F before the frame.
    line.channel.write(hex("A5 010000 7F 00 7F7F02"));
    // The head is split between the two writes, after its 02, so the peer has to keep the start of
    // a frame until the rest comes. Code 83 then gives frame number 3.
    line.channel.write(hex("0183") + hex("7C00 0305 7F03 F8"));
    const M130LinkPeer::Frame frame = line.peer.readFrame();
    QCOMPARE(int(frame.kind), int(M130LinkPeer::Frame::Data));
    QCOMPARE(frame.number(), 3);
    QCOMPARE(frame.data.toHex(' '), hex("0305").toHex(' '));
    // Skipped are A5 01 00 00, then 7F 00, then the first of the two 7F. The second one starts the
    // frame.
    QCOMPARE(line.peer.skippedBytes(), 7);
    QVERIFY2(line.peer.problems().isEmpty(), qPrintable(line.peer.problems().join('\n')));
}

void TestM130Link::peerFindsFramesOutOfTurn_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("secondNumber");
    QTest::addColumn<bool>("inTurn");

    QTest::newRow("next number after an acknowledgment")
        << int(M130LinkPeer::Acknowledge) << 1 << true;
    QTest::newRow("same number after an acknowledgment")
        << int(M130LinkPeer::Acknowledge) << 0 << false;
    // After a refusal or a restart the peer expects the same frame again. A frame with other data
    // counts as a problem whichever number it has, 1 or 0.
    QTest::newRow("rebuilt after a refusal") << int(M130LinkPeer::Refuse) << 1 << false;
    QTest::newRow("rebuilt after a restart") << int(M130LinkPeer::Restart) << 0 << false;
}

void TestM130Link::peerFindsFramesOutOfTurn()
{
    QFETCH(int, answer);
    QFETCH(int, secondNumber);
    QFETCH(bool, inTurn);

    // A program that numbers its frames wrongly, written by hand.
    Line line;
    QVERIFY(line.isOpen());
    // Written to the channel directly, so neither the link nor the frame counter has a say in the
    // numbers.
    line.channel.write(M130RegMessage::dataFrame(0, hex("0305")));
    QCOMPARE(int(line.peer.readFrame().kind), int(M130LinkPeer::Frame::Data));
    line.peer.answer(M130LinkPeer::Answer(answer));
    // The data is 0306 and not 0305, so the second frame is new in content even where it repeats
    // the number.
    line.channel.write(M130RegMessage::dataFrame(quint8(secondNumber), hex("0306")));
    QCOMPARE(int(line.peer.readFrame().kind), int(M130LinkPeer::Frame::Data));
    QCOMPARE(line.peer.problems().isEmpty(), inTurn);
}

QTEST_GUILESS_MAIN(TestM130Link)
#include "tst_m130link.moc"
