/*
 * Runs the channel server over a pseudo-terminal against a simulated register and checks what
 * travels on the line as well as what the calls return. Most tests build a Link, connect it, then
 * start a session from a client point or by a packet the simulator sends to point 30 or 40, whose
 * work the test supplies as a lambda. That work runs on a thread of the channel, so results come
 * back through atomics and the test waits for them with a bounded poll. A log position taken
 * before an action keeps earlier frames out of a later check. Work has to be set before the packet
 * that starts it is sent.
 */
#include "fixtures/ptypair.h"
#include "fixtures/vcomregistersim.h"
#include "m115regtransport/vcom/vcomchannel.h"
#include "m115regtransport/vcom/vcommessages.h"

#include <QtTest>

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

using Bytes = VcomRegisterSim::Bytes;
using Sim = VcomRegisterSim;

namespace {

// Lowered waits: a test never sits out the real pauses.
constexpr int PointTimeoutMs = 500;
// Also the yardstick of busyStatuses, which measures the gap before each resend against it;
// initTestCase puts it into vcomTimings.
constexpr int RetryPauseMs = 40;
constexpr int WaitMs = 5000; // for what must come; reached only on failure

// Makes a repeatable pattern, each byte 31 more than the one before, modulo 256: bytesOf(3) gives
// 1, 32, 63 and seed 5 gives 5, 36, 67. The pattern repeats after 256 bytes, so a packet misplaced
// by 490 bytes still shows up as a difference.
Bytes bytesOf(int count, int seed = 1)
{
    Bytes b(size_t(count), 0);
    for (int i = 0; i < count; ++i)
        b[size_t(i)] = uint8_t(i * 31 + seed);
    return b;
}

// Hex text makes a failed QCOMPARE print the differing bytes in readable form.
QByteArray hexOf(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size())).toHex();
}

// A point of the program's server side; the test gives what its session
// does. The work is handed over under a lock: the frame that starts the
// session travels through the terminal, which the sanitizer cannot follow.
struct ServerPoint
{
    T_VCOM_RegEvn_Handle point;
    std::mutex lock;
    // May stay empty: run() then does nothing with the session and reports 0.
    std::function<int(VcomSession *)> work;
    // Counts finished runs, not started ones, because run() raises it last.
    std::atomic<int> runs{0};
    std::atomic<int> lastResult{-1};

    void setWork(std::function<int(VcomSession *)> w)
    {
        std::lock_guard<std::mutex> l(lock);
        work = std::move(w);
    }
    // The point's callback; userData is the ServerPoint given to vcomPointInit, so that object
    // must stay at its address for as long as the point exists.
    static int run(VcomSession *session, void *userData)
    {
        auto *self = static_cast<ServerPoint *>(userData);
        // The work is copied under the lock and called after it is released. A session may sit at
        // a Gate for seconds, and setWork() would be blocked all that time if the lock were held.
        std::function<int(VcomSession *)> w;
        {
            std::lock_guard<std::mutex> l(self->lock);
            w = self->work;
        }
        const int rc = w ? w(session) : 0;
        // The result is stored before the counter is raised, so a test that has seen the new count
        // through waitRuns() reads the result of that run and not the initial -1.
        self->lastResult = rc;
        self->runs++;
        return rc;
    }
};

// A gate a session thread waits at until the test opens it.
struct Gate
{
    std::mutex lock;
    std::condition_variable changed;
    // Never goes back to false: once released, a gate lets every later wait() through at once.
    bool open = false;

    void release()
    {
        std::lock_guard<std::mutex> l(lock);
        open = true;
        changed.notify_all();
    }
    // Returns false if the gate is still closed after WaitMs, so a test that fails before
    // release() cannot hang the session thread for good. The predicate also covers a release that
    // came before the wait, and spurious wakeups.
    bool wait()
    {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, std::chrono::milliseconds(WaitMs), [this] { return open; });
    }
};

// One link: a pseudo-terminal, the register simulator on its master and the
// program's channel server on its slave.
struct Link
{
    // Members are destroyed in reverse order after the destructor's body has run, so the terminal
    // outlives the simulator that took over its master, and both outlive the stop of the server.
    PtyPair pty;
    std::unique_ptr<Sim> sim;
    T_VCOM_Trasport transport;
    VcomServer server = {};
    T_VCOM_RegEvn_Handle client1;
    T_VCOM_RegEvn_Handle client20;
    ServerPoint point30;
    ServerPoint point40;
    // Kept for the tests, as a constructor cannot return it; connect() refuses to go on unless it
    // is 0.
    int initResult = -1;

    // Only prepares the link: no handshake is awaited here and no point listens yet, so a test can
    // still change the simulator's hello. The server and the points are given addresses of
    // members, so a Link must not be copied or moved.
    Link()
    {
        sim.reset(new Sim(pty.takeMaster()));
        vcomTransportInit(&transport, pty.slavePath().toLocal8Bit().constData(), 115200);
        initResult = vcomServerInit(&server, &transport);
        // The client points have no callback, as their sessions are driven by the test's own
        // thread. Points 30 and 40 get ServerPoint::run with their own ServerPoint as user data.
        vcomPointInit(&client1, 1, nullptr, nullptr, PointTimeoutMs, 4096);
        vcomPointInit(&client20, 20, nullptr, nullptr, PointTimeoutMs, 4096);
        vcomPointInit(&point30.point, 30, ServerPoint::run, &point30, PointTimeoutMs, 4096);
        vcomPointInit(&point40.point, 40, ServerPoint::run, &point40, PointTimeoutMs, 4096);
    }
    ~Link()
    {
        // A test may have started the server more than once or stopped it already. Each successful
        // deinit takes back one start; the loop ends when the count is zero or when deinit reports
        // that there is nothing to stop. The points are removed only after that, while no session
        // uses them.
        while (vcomServerDeinit(&server) == 0 && server.count > 0) { }
        for (T_VCOM_RegEvn_Handle *p : {&client1, &client20, &point30.point, &point40.point})
            vcomPointRemove(p);
    }
    // The server points start to listen only once the handshake has succeeded. A test that needs a
    // listening point earlier, such as frameBeforeHandshake, calls vcomPointListen itself.
    bool connect()
    {
        if (initResult != 0 || vcomConnect(&server, WaitMs) != 0)
            return false;
        vcomPointListen(&point30.point, &server);
        vcomPointListen(&point40.point, &server);
        return true;
    }
    // Sends one message on a client point as the wrapper does.
    int sendMessage(T_VCOM_RegEvn_Handle *point, uint16_t cmd, const Bytes &message,
                    int mode = VCOM_ACK_EACH)
    {
        // If the point cannot be opened there is no session to close, so the error goes straight
        // back: 710 after the server has stopped, for example.
        int rc = vcomPointOpen(point, &server);
        if (rc)
            return rc;
        VcomSession *s = vcomPointSession(point);
        rc = vcomSessionStart(s, VCOM_DIR_SEND, cmd, nullptr, nullptr, mode);
        if (rc == 0 && !message.empty())
            rc = vcomSessionWrite(s, message.data(), uint32_t(message.size()));
        // The close gets the result so far and gives back the final one, so an error of the start
        // or the write is handed on, and a failure of the close itself is seen too. It runs even
        // after an error, before the point is closed.
        rc = vcomSessionClose(s, rc);
        vcomPointClose(point);
        return rc;
    }
    // The number is a total since the Link was built, not a count of new runs. It returns false on
    // a timeout instead of failing, so the caller has to check it.
    bool waitRuns(ServerPoint &p, int runs)
    {
        QElapsedTimer timer;
        timer.start();
        while (p.runs < runs && timer.elapsed() < WaitMs)
            QTest::qSleep(2);
        return p.runs >= runs;
    }
};

// A server session that reads a stream of up to 100 bytes and notes the
// read's result.
std::function<int(VcomSession *)> readingWork(int mode, std::atomic<int> *readResult)
{
    // The read's result is noted before the close, so that a test can compare it with the
    // session's final result in lastResult. The buffer is larger than the 10 or 20 bytes the tests
    // send, which keeps the read waiting for more after the first packet.
    return [mode, readResult](VcomSession *s) {
        int direction = 0;
        uint16_t cmd = 0;
        int rc = vcomSessionStart(s, VCOM_DIR_RECEIVE, 0, &direction, &cmd, mode);
        Bytes read(100);
        uint32_t n = 0;
        if (rc == 0)
            rc = vcomSessionRead(s, read.data(), uint32_t(read.size()), &n);
        *readResult = rc;
        return vcomSessionClose(s, rc);
    };
}

// Gives the data bytes per frame in the order of the log, without headers, so a test can check how
// a message was cut into packets.
std::vector<uint32_t> dataLengths(const std::vector<Sim::Frame> &frames)
{
    std::vector<uint32_t> lengths;
    for (const Sim::Frame &f : frames)
        lengths.push_back(uint32_t(f.data().size()));
    return lengths;
}

} // namespace

// Each test builds its own Link and so starts with a fresh server, terminal and log. The one thing
// shared between tests is the global vcomTimings, set in initTestCase; a test that changes it has
// to put it back.
class TestVcomChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void handshake_data();
    void handshake();
    void helloIsByteExact();
    void silentRegister();
    void initTwiceDeinitOnce();
    void frameBeforeHandshake();
    void answersToFrames_data();
    void answersToFrames();
    void secondOpenWhileDataMoves();
    void streamsBothWays();
    void registerStreamReadInOneRead();
    void smallFrameLimit();
    void badEndCrcResetsSession();
    void busyStatuses_data();
    void busyStatuses();
    void readerGivesUpAfterStatuses();
    void pingAndPipeCheck();
    void deinitEndsWaitingSessions_data();
    void deinitEndsWaitingSessions();
    void frozenLineSessionEndsWithStop_data();
    void frozenLineSessionEndsWithStop();
};

void TestVcomChannel::initTestCase()
{
    // Set once, before any server exists, and valid for all tests that follow.
    vcomTimings.retryPauseMs = RetryPauseMs;
    vcomTimings.pointClosePauseMs = 5;
    vcomTimings.controlTimeoutMs = 300;
    vcomTimings.readTimeoutMs = 500;
}

// QtTest calls this after each test function and each data row, when the Link of that test is
// already gone. A thread left behind is thus reported against the row that left it.
void TestVcomChannel::cleanup()
{
    // Every thread of the channel has ended with its server.
    QCOMPARE(vcomThreadsRunning(), 0);
}

void TestVcomChannel::handshake_data()
{
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("version1");
    QTest::addColumn<int>("version2");
    QTest::addColumn<int>("maxFrame");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("expectedMaxFrame");

    // An accepted hello gives result 0 and state 3, a refused one 713 and state 4. The last column
    // is the frame limit in force afterwards: the register's own if it is accepted, and still 512
    // after a refusal.
    QTest::newRow("our hello, STATUS 0")
        << int(Sim::HelloStatus0) << 100 << 100 << 512 << 0 << 3 << 512;
    QTest::newRow("their hello taken") << int(Sim::HelloOwn) << 100 << 100 << 512 << 0 << 3 << 512;
    QTest::newRow("their smaller limit")
        << int(Sim::HelloOwn) << 100 << 100 << 256 << 0 << 3 << 256;
    // A full DATA frame spends 22 bytes on framing and header, so 23 is the smallest limit that
    // can move data, one byte per packet. The last row's 22 would leave 23 - 22 - 1 = 0 and is
    // refused.
    QTest::newRow("one data byte") << int(Sim::HelloOwn) << 100 << 100 << 23 << 0 << 3 << 23;
    QTest::newRow("version 99") << int(Sim::HelloOwn) << 99 << 100 << 512 << 713 << 4 << 512;
    QTest::newRow("version 101") << int(Sim::HelloOwn) << 101 << 100 << 512 << 713 << 4 << 512;
    QTest::newRow("second version 101")
        << int(Sim::HelloOwn) << 100 << 101 << 512 << 713 << 4 << 512;
    // One above the 512 this side offers: a larger limit is refused, not cut down to 512.
    QTest::newRow("limit over ours") << int(Sim::HelloOwn) << 100 << 100 << 513 << 713 << 4 << 512;
    QTest::newRow("limit of 10") << int(Sim::HelloOwn) << 100 << 100 << 10 << 713 << 4 << 512;
    QTest::newRow("no room for data") << int(Sim::HelloOwn) << 100 << 100 << 22 << 713 << 4 << 512;
}

void TestVcomChannel::handshake()
{
    QFETCH(int, reply);
    QFETCH(int, version1);
    QFETCH(int, version2);
    QFETCH(int, maxFrame);
    QFETCH(int, result);
    QFETCH(int, state);
    QFETCH(int, expectedMaxFrame);

    Link link;
    QCOMPARE(link.initResult, 0);
    Sim::Params params;
    params.version1 = uint16_t(version1);
    params.version2 = uint16_t(version2);
    params.maxFrame = uint16_t(maxFrame);
    // Has to come before vcomConnect, since the reply and its parameters are used during the
    // handshake.
    link.sim->setHelloReply(Sim::HelloReply(reply), params);
    QCOMPARE(vcomConnect(&link.server, WaitMs), result);
    QCOMPARE(vcomServerState(&link.server), state);
    QCOMPARE(int(vcomServerParams(&link.server).maxFrame), expectedMaxFrame);
    if (reply == Sim::HelloOwn) {
        // The register's hello is answered: accepted with 0, refused with 5.
        Sim::Frame answer;
        QVERIFY(link.sim->waitFrame(0, VCOM_STATUS, 1, WaitMs, &answer));
        QCOMPARE(answer.status(), result == 0 ? 0 : 5);
    }
}

// Rebuilds the whole packet from the logged channel and payload and compares it with fixed bytes,
// so a change in field order, width or checksum shows up even if both ends of the test would still
// understand each other.
void TestVcomChannel::helloIsByteExact()
{
    Link link;
    QVERIFY(link.connect());
    const auto hellos = link.sim->framesFromProgram(VCOM_HELLO);
    QCOMPARE(hellos.size(), size_t(1));
    QVERIFY(hellos[0].crcOk);
    QCOMPARE(hexOf(Sim::frame(hellos[0].channel, hellos[0].payload)),
             QByteArray("71510000000012006400640064000000000"
                        "2e803000000000000e61d52bc"));
}

void TestVcomChannel::silentRegister()
{
    Link link;
    link.sim->setSilent(true);
    // The short wait of 300 ms is used up on purpose. The failed connect leaves the server in the
    // hello-sent state, not in the refused state 4 of the handshake rows, and a pipe check fails
    // the same way.
    QCOMPARE(vcomConnect(&link.server, 300), 713);
    QCOMPARE(vcomServerState(&link.server), int(VCOM_STATE_HELLO_SENT));
    QCOMPARE(vcomPipeCheck(&link.server, 300), 713);
}

void TestVcomChannel::initTwiceDeinitOnce()
{
    Link link;
    QVERIFY(link.connect());
    // A second init of a running server only adds a user. The first deinit takes that user away
    // and leaves the link up, which the message sent below proves; the second one really stops the
    // server.
    QCOMPARE(vcomServerInit(&link.server, &link.transport), 0);
    QCOMPARE(vcomServerDeinit(&link.server), 0);
    QCOMPARE(vcomServerState(&link.server), int(VCOM_STATE_CONNECTED));
    QCOMPARE(link.sendMessage(&link.client20, 7, bytesOf(10)), 0);

    // Taken just before the last deinit, so that the STATUS found below is the one sent by the
    // stop and not one from the handshake.
    const size_t before = link.sim->logSize();
    QCOMPARE(vcomServerDeinit(&link.server), 0);
    QCOMPARE(vcomServerState(&link.server), int(VCOM_STATE_IDLE));
    QCOMPARE(vcomThreadsRunning(), 0);
    // The register is told that the link is dropped.
    Sim::Frame reset;
    QVERIFY(link.sim->waitFrame(0, VCOM_STATUS, before, WaitMs, &reset));
    QCOMPARE(reset.status(), 5);
    // With no start left to take back, deinit, opening a point and connecting all report 710
    // instead of touching a stopped server.
    QCOMPARE(vcomServerDeinit(&link.server), 710);
    QCOMPARE(vcomPointOpen(&link.client20, &link.server), 710);
    QCOMPARE(vcomConnect(&link.server, 10), 710);
}

void TestVcomChannel::frameBeforeHandshake()
{
    Link link;
    QCOMPARE(link.initResult, 0);
    // vcomConnect is never called here: the server sends its hello without it, and the simulator
    // leaves that hello unanswered until the test sends the STATUS by hand.
    link.sim->setHelloReply(Sim::HelloNone);
    vcomPointListen(&link.point30.point, &link.server);
    link.sim->sendPacket(30, Sim::data(1, 0, bytesOf(5)));
    Sim::Frame hello;
    QVERIFY(link.sim->waitFrame(
        [](const Sim::Frame &f) { return f.code() == VCOM_HELLO || f.channel == 30; }, 0, WaitMs,
        &hello));
    QCOMPARE(int(hello.channel), 0);
    QCOMPARE(int(hello.code()), int(VCOM_HELLO));
    QCOMPARE(vcomServerState(&link.server), int(VCOM_STATE_HELLO_SENT));
    // The register answers the hello: the link is up.
    link.sim->sendPacket(0, Sim::status(0));
    QTRY_COMPARE_WITH_TIMEOUT(vcomServerState(&link.server), int(VCOM_STATE_CONNECTED), WaitMs);
    // The DATA that came too early started no session, and coming up did not make the server
    // deliver it afterwards.
    QCOMPARE(link.point30.runs.load(), 0);
}

// Each row sends one packet that must not start a session and names the status expected back on
// the same channel: 1 for an unknown point, 2 for a client point that is not open, 5 for data from
// the middle of a stream, 6 for a damaged or too short packet, 0 for a ping of an idle point.
void TestVcomChannel::answersToFrames_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("badCrc");
    QTest::addColumn<int>("status");

    auto q = [](const Bytes &b) {
        return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
    };
    QTest::newRow("DATA at offset 1000 without a session")
        << 30 << q(Sim::data(1, 1000, bytesOf(8))) << false << 5;
    QTest::newRow("no such point") << 77 << q(Sim::data(1, 0, bytesOf(8))) << false << 1;
    QTest::newRow("client point not open") << 20 << q(Sim::data(1, 0, bytesOf(8))) << false << 2;
    QTest::newRow("ping of an idle point") << 30 << q(Sim::ping()) << false << 0;
    QTest::newRow("bad crc") << 30 << q(Sim::data(1, 0, bytesOf(8))) << true << 6;
    Bytes claimsMore = Sim::data(1, 0, bytesOf(10));
    // Byte 8 belongs to the length in the DATA header: the packet now claims 100 bytes but carries
    // 10. Its CRC is made when it is sent, so only the length check can refuse it.
    claimsMore[8] = 100;
    QTest::newRow("DATA claiming more than it carries") << 30 << q(claimsMore) << false << 6;
    QTest::newRow("END too short") << 30 << q(Bytes{0x2E, 0x01, 0x01, 0x00}) << false << 6;
    QTest::newRow("ACK too short") << 40 << q(Bytes{0x2F, 0x01, 0x01}) << false << 6;
    QTest::newRow("one byte") << 30 << q(Bytes{0x2D}) << false << 6;
    QTest::newRow("hello too short") << 0 << q(Bytes{0x64, 0x00, 0x64, 0x00}) << false << 6;
}

void TestVcomChannel::answersToFrames()
{
    QFETCH(int, channel);
    QFETCH(QByteArray, payload);
    QFETCH(bool, badCrc);
    QFETCH(int, status);

    Link link;
    QVERIFY(link.connect());
    const size_t before = link.sim->logSize();
    // Spoils the next packet only, so it has to be armed directly before the send.
    if (badCrc)
        link.sim->corruptNextCrc();
    link.sim->sendPacket(uint16_t(channel), Bytes(payload.begin(), payload.end()));
    Sim::Frame answer;
    QVERIFY(link.sim->waitFrame(uint16_t(channel), VCOM_STATUS, before, WaitMs, &answer));
    QCOMPARE(answer.status(), status);
    // However bad the packet, it must not reach the callback or bring the link down.
    QCOMPARE(link.point30.runs.load(), 0);
    QCOMPARE(vcomServerState(&link.server), int(VCOM_STATE_CONNECTED));
}

void TestVcomChannel::secondOpenWhileDataMoves()
{
    Link link;
    QVERIFY(link.connect());
    Gate gate;
    std::atomic<int> writeResult{-1};
    // An OPEN from the register asks this side to send, so the start reports VCOM_DIR_SEND and the
    // session writes. The gate then keeps the session alive after its write, so that the second
    // OPEN is sure to meet a running session.
    link.point30.setWork([&](VcomSession *s) {
        int direction = 0;
        uint16_t cmd = 0;
        int rc = vcomSessionStart(s, VCOM_DIR_RECEIVE, 0, &direction, &cmd, VCOM_ACK_ON_READ);
        if (rc == 0 && direction == VCOM_DIR_SEND)
            rc = vcomSessionWrite(s, bytesOf(10).data(), 10);
        writeResult = rc;
        gate.wait();
        return vcomSessionClose(s, rc);
    });
    const size_t before = link.sim->logSize();
    link.sim->sendPacket(30, Sim::open(1));
    QVERIFY(link.sim->waitFrame(
        [](const Sim::Frame &f) {
            return f.fromProgram && f.channel == 30 && f.code() == VCOM_DATA;
        },
        before, WaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(writeResult.load(), 0, WaitMs);

    // A new log position, so that only an answer to the second OPEN counts.
    const size_t second = link.sim->logSize();
    link.sim->sendPacket(30, Sim::open(1));
    Sim::Frame answer;
    QVERIFY(link.sim->waitFrame(30, VCOM_STATUS, second, WaitMs, &answer));
    QCOMPARE(answer.status(), 2);
    gate.release();
    QVERIFY(link.waitRuns(link.point30, 1));
    QCOMPARE(link.point30.lastResult.load(), 0);
    QVERIFY(link.sim->waitMessages(1, WaitMs));
    // The refused OPEN did no harm to the first session: its ten bytes arrive whole.
    QCOMPARE(link.sim->messages()[0].bytes, bytesOf(10));
}

void TestVcomChannel::streamsBothWays()
{
    Link link;
    QVERIFY(link.connect());

    // This side sends on a client point: packets of 490, each acknowledged.
    const Bytes message = bytesOf(1200);
    QCOMPARE(link.sendMessage(&link.client20, 7, message), 0);
    QVERIFY(link.sim->waitMessages(1, WaitMs));
    QCOMPARE(int(link.sim->messages()[0].channel), 20);
    QCOMPARE(int(link.sim->messages()[0].cmd), 7);
    QCOMPARE(link.sim->messages()[0].bytes, message);
    QCOMPARE(dataLengths(link.sim->framesFromProgram(VCOM_DATA)),
             (std::vector<uint32_t>{490, 490, 220}));

    // This side reads on a client point: OPEN, then the register's stream.
    const Bytes stream = bytesOf(700, 5);
    link.sim->setStream(1, 3, stream);
    QCOMPARE(vcomPointOpen(&link.client1, &link.server), 0);
    VcomSession *s = vcomPointSession(&link.client1);
    QCOMPARE(vcomSessionStart(s, VCOM_DIR_RECEIVE, 3, nullptr, nullptr, VCOM_ACK_EACH), 0);
    Bytes read(4096);
    uint32_t count = 0;
    // The buffer is larger than the stream, so the read goes on over the packet border at 490 and
    // returns at the end of the stream with 700 bytes. A further read gives 718, and the session
    // can still be closed with 0.
    QCOMPARE(vcomSessionRead(s, read.data(), uint32_t(read.size()), &count), 0);
    QCOMPARE(count, uint32_t(700));
    read.resize(count);
    QCOMPARE(read, stream);
    QCOMPARE(vcomSessionRead(s, read.data(), 10, &count), 718);
    QCOMPARE(vcomSessionClose(s, 0), 0);
    QCOMPARE(vcomPointClose(&link.client1), 0);

    // The register reads from a point of this side (mode 2: every write at once).
    const Bytes answer = bytesOf(1000, 9);
    link.point40.setWork([&](VcomSession *session) {
        int direction = 0;
        uint16_t cmd = 0;
        int rc = vcomSessionStart(session, VCOM_DIR_RECEIVE, 0, &direction, &cmd, VCOM_ACK_ON_READ);
        if (rc == 0 && (direction != VCOM_DIR_SEND || cmd != 1))
            rc = -1;
        // Writes of 300, 300, 300 and 100 bytes; std::min keeps the last one inside the answer.
        // The register has to put the pieces together again in order.
        for (size_t at = 0; rc == 0 && at < answer.size(); at += 300)
            rc = vcomSessionWrite(session, answer.data() + at,
                                  uint32_t(std::min<size_t>(300, answer.size() - at)));
        return vcomSessionClose(session, rc);
    });
    Bytes got;
    QVERIFY(link.sim->readStream(40, 1, &got, WaitMs));
    QCOMPARE(got, answer);
    QVERIFY(link.waitRuns(link.point40, 1));
    QCOMPARE(link.point40.lastResult.load(), 0);
}

void TestVcomChannel::registerStreamReadInOneRead()
{
    Link link;
    QVERIFY(link.connect());
    // Filled by the session thread without a lock, so the test looks at it only after waitRuns()
    // has shown that the session is over.
    Bytes read(4096);
    std::atomic<uint32_t> count{0};
    std::atomic<int> readResult{-1};
    link.point30.setWork([&](VcomSession *s) {
        int direction = 0;
        uint16_t cmd = 0;
        int rc = vcomSessionStart(s, VCOM_DIR_RECEIVE, 0, &direction, &cmd, VCOM_ACK_ON_READ);
        uint32_t n = 0;
        if (rc == 0)
            rc = vcomSessionRead(s, read.data(), uint32_t(read.size()), &n);
        count = n;
        readResult = rc;
        return vcomSessionClose(s, rc);
    });
    const Bytes stream = bytesOf(1200, 3);
    QCOMPARE(link.sim->sendStream(30, 1, stream, WaitMs), 0);
    QVERIFY(link.waitRuns(link.point30, 1));
    QCOMPARE(readResult.load(), 0);
    QCOMPARE(count.load(), uint32_t(1200));
    read.resize(1200);
    QCOMPARE(read, stream);
    // Each packet acknowledged (when the next was wanted), then END and CLOSE.
    std::vector<uint32_t> acks;
    for (const Sim::Frame &f : link.sim->framesFromProgram(VCOM_ACK))
        acks.push_back(f.offset());
    // An ACK carries the offset at which its packet began, so 1200 bytes in packets of 490 are
    // acknowledged at 0, 490 and 980.
    QCOMPARE(acks, (std::vector<uint32_t>{0, 490, 980}));
    QCOMPARE(link.sim->framesFromProgram(VCOM_CLOSE).size(), size_t(1));
}

void TestVcomChannel::smallFrameLimit()
{
    Link link;
    Sim::Params params;
    params.maxFrame = 256;
    link.sim->setHelloReply(Sim::HelloOwn, params);
    QVERIFY(link.connect());
    const Bytes message = bytesOf(1000);
    QCOMPARE(link.sendMessage(&link.client20, 7, message), 0);
    QVERIFY(link.sim->waitMessages(1, WaitMs));
    QCOMPARE(link.sim->messages()[0].bytes, message);
    // The smaller limit taken from the register's hello leaves 256 - 22 = 234 bytes per packet:
    // four full ones make 936, and 64 remain.
    QCOMPARE(dataLengths(link.sim->framesFromProgram(VCOM_DATA)),
             (std::vector<uint32_t>{234, 234, 234, 234, 64}));
    for (const Sim::Frame &f : link.sim->log()) {
        if (f.fromProgram)
            QVERIFY(f.payload.size() + 12 <= 256);
    }
}

void TestVcomChannel::badEndCrcResetsSession()
{
    Link link;
    QVERIFY(link.connect());
    std::atomic<int> readResult{-1};
    link.point30.setWork(readingWork(VCOM_ACK_EACH, &readResult));
    const Bytes data = bytesOf(20);
    const size_t before = link.sim->logSize();
    link.sim->sendPacket(30, Sim::data(1, 0, data));
    // Waiting for the ACK makes sure that the session runs and has taken the data before the END
    // arrives.
    QVERIFY(link.sim->waitFrame(30, VCOM_ACK, before, WaitMs));
    // The offset of 20 matches the data sent and one bit of the checksum is turned, so the
    // checksum alone can be the reason for the refusal.
    link.sim->sendPacket(30, Sim::end(1, 20, Sim::crc(data) ^ 1));
    Sim::Frame reset;
    QVERIFY(link.sim->waitFrame(30, VCOM_STATUS, before, WaitMs, &reset));
    QCOMPARE(reset.status(), 5);
    QVERIFY(link.waitRuns(link.point30, 1));
    QCOMPARE(readResult.load(), 716);
    QCOMPARE(link.point30.lastResult.load(), 716);
    // The session ends with the reset, STATUS 5, in place of the CLOSE that a stream read in full
    // gets.
    QVERIFY(link.sim->framesFromProgram(VCOM_CLOSE).empty());
}

void TestVcomChannel::busyStatuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("pauses");
    QTest::addColumn<bool>("reset");
    // Statuses 2 and 3 mean trying again after a pause, and end in 717 when the tries are used up.
    // Status 6 is answered by sending again at once, and ends in 714.
    QTest::newRow("busy on DATA") << 2 << int(VCOM_DATA) << 717 << true << false;
    QTest::newRow("cannot start on DATA") << 3 << int(VCOM_DATA) << 717 << true << false;
    QTest::newRow("damaged on DATA") << 6 << int(VCOM_DATA) << 714 << false << false;
    QTest::newRow("busy on END") << 2 << int(VCOM_END) << 717 << true << true;
}

void TestVcomChannel::busyStatuses()
{
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(int, result);
    QFETCH(bool, pauses);
    QFETCH(bool, reset);

    Link link;
    QVERIFY(link.connect());
    const size_t before = link.sim->logSize();
    // Four refusals are as many as the sender makes tries, so none is left that could succeed.
    link.sim->setBusy(4, uint8_t(status), uint16_t(code));
    QCOMPARE(link.sendMessage(&link.client20, 7, bytesOf(50)), result);

    // Four sendings, each answered by the status, with a pause after each
    // busy answer.
    const auto log = link.sim->log();
    std::vector<int64_t> sent;
    std::vector<int64_t> refused;
    // The log holds both directions. Tries are the program's frames with the refused code,
    // refusals the register's frames with the chosen status, both on channel 20 only.
    for (size_t i = before; i < log.size(); ++i) {
        if (log[i].channel != 20)
            continue;
        if (log[i].fromProgram && log[i].code() == code)
            sent.push_back(log[i].atMs);
        if (!log[i].fromProgram && log[i].status() == status)
            refused.push_back(log[i].atMs);
    }
    QCOMPARE(sent.size(), size_t(4));
    QCOMPARE(refused.size(), size_t(4));
    // Each resend is compared with the refusal before it, so the first sending has no pause to
    // check. One millisecond is allowed for rounding of the times: after a refusal at 100 the next
    // try may come at 139 but not at 138.
    for (size_t i = 1; pauses && i < sent.size(); ++i)
        QVERIFY2(sent[i] - refused[i - 1] >= RetryPauseMs - 1, "resent without the pause");
    // A refused END ends the session with a reset; a refused DATA needs none,
    // the register having answered with a status already. The reset may
    // reach the register's log a moment after the send returned.
    if (reset)
        QTRY_VERIFY_WITH_TIMEOUT(!link.sim->framesFromProgram(VCOM_STATUS, before).empty(),
                                 WaitMs);
    const auto statuses = link.sim->framesFromProgram(VCOM_STATUS, before);
    QCOMPARE(statuses.size(), size_t(reset ? 1 : 0));
    if (reset)
        QCOMPARE(statuses[0].status(), 5);
}

void TestVcomChannel::readerGivesUpAfterStatuses()
{
    Link link;
    QVERIFY(link.connect());
    std::atomic<int> readResult{-1};
    link.point30.setWork(readingWork(VCOM_ACK_ON_READ, &readResult));
    const size_t before = link.sim->logSize();
    link.sim->sendPacket(30, Sim::data(1, 0, bytesOf(10)));
    // The ACK of the packet read, then the same ACK again after each of the
    // first three statuses; the fourth status ends the read.
    size_t from = before;
    for (int i = 0; i < 4; ++i) {
        QVERIFY(link.sim->waitFrame(30, VCOM_ACK, from, WaitMs));
        // Moved past the ACK just seen and before the status is sent, so the next round can only
        // be satisfied by a new ACK.
        from = link.sim->logSize();
        link.sim->sendPacket(30, Sim::status(2));
    }
    QVERIFY(link.waitRuns(link.point30, 1));
    QCOMPARE(readResult.load(), 717);
    QCOMPARE(link.sim->framesFromProgram(VCOM_ACK, before).size(), size_t(4));
}

void TestVcomChannel::pingAndPipeCheck()
{
    Link link;
    QVERIFY(link.connect());
    QCOMPARE(vcomPointOpen(&link.client20, &link.server), 0);
    // A client point holds one session at a time: a second open gives 712 and leaves the first
    // usable, as the ping shows. Closing is different, and may be repeated with result 0.
    QCOMPARE(vcomPointOpen(&link.client20, &link.server), 712);
    QCOMPARE(vcomPing(vcomPointSession(&link.client20)), 0);
    QCOMPARE(vcomPointClose(&link.client20), 0);
    QCOMPARE(vcomPointClose(&link.client20), 0);
    QCOMPARE(vcomPointClose(&link.point30.point), 0);

    // A ping to a point with a running session: "point busy".
    Gate gate;
    // This work never starts the session it is given; it only occupies the point until the gate
    // opens.
    link.point30.setWork([&](VcomSession *) { return gate.wait() ? 0 : -1; });
    const size_t before = link.sim->logSize();
    link.sim->sendPacket(30, Sim::open(1));
    // Sent any earlier, the ping could find the point still idle and be answered with 0 instead of
    // 4.
    QTRY_VERIFY_WITH_TIMEOUT(vcomPointSession(&link.point30.point) != nullptr, WaitMs);
    link.sim->sendPacket(30, Sim::ping());
    Sim::Frame answer;
    QVERIFY(link.sim->waitFrame(30, VCOM_STATUS, before, WaitMs, &answer));
    QCOMPARE(answer.status(), 4);
    // A point cannot be closed while its callback runs. The same call gave 0 above, when the point
    // was idle.
    QCOMPARE(vcomPointClose(&link.point30.point), 710);
    gate.release();
    QVERIFY(link.waitRuns(link.point30, 1));

    // The pipe check: PING on channel 0, STATUS 0.
    QTRY_VERIFY_WITH_TIMEOUT(vcomPointSession(&link.server.controlPoint) == nullptr, WaitMs);
    QCOMPARE(vcomPipeCheck(&link.server, WaitMs), 0);
    QVERIFY(!link.sim->framesFromProgram(VCOM_PING, before).empty());
}

void TestVcomChannel::deinitEndsWaitingSessions_data()
{
    QTest::addColumn<bool>("reading");
    QTest::newRow("session reading") << true;
    QTest::newRow("session waiting for an ACK") << false;
}

void TestVcomChannel::deinitEndsWaitingSessions()
{
    QFETCH(bool, reading);
    // Declared outside the block of the Link, because the session thread uses both until the
    // server is stopped.
    std::atomic<int> result{-1};
    Gate started;
    {
        Link link;
        QVERIFY(link.connect());
        link.point30.setWork([&](VcomSession *s) {
            int direction = 0;
            uint16_t cmd = 0;
            int rc = vcomSessionStart(s, VCOM_DIR_RECEIVE, 0, &direction, &cmd, VCOM_ACK_ON_READ);
            started.release();
            Bytes buffer(4096);
            uint32_t n = 0;
            if (rc == 0 && direction == VCOM_DIR_RECEIVE)
                rc = vcomSessionRead(s, buffer.data(), uint32_t(buffer.size()), &n);
            else if (rc == 0)
                rc = vcomSessionWrite(s, buffer.data(), 100);
            result = rc;
            return vcomSessionClose(s, rc);
        });
        // Only after the handshake, which needs the register's answers. From here on nothing is
        // acknowledged or ended, so the session is left waiting.
        link.sim->setSilent(true);
        link.sim->sendPacket(30, reading ? Sim::data(1, 0, bytesOf(10)) : Sim::open(1));
        QVERIFY(started.wait());
        // The frame on the line shows how far the session has come: the ACK means that it has read
        // the ten bytes and wants more, the DATA that it now waits for an acknowledgement that
        // will not come.
        QVERIFY(link.sim->waitFrame(30, reading ? VCOM_ACK : VCOM_DATA, 0, WaitMs));
        QCOMPARE(vcomServerDeinit(&link.server), 0);
        QCOMPARE(vcomThreadsRunning(), 0);
        // Read right after the deinit, without any wait: the stop must have woken the session and
        // seen it through to its end before it returned.
        QCOMPARE(result.load(), int(VCOM_ERR_NO_PACKET));
        QCOMPARE(link.transport.fd, -1);
    }
}

void TestVcomChannel::frozenLineSessionEndsWithStop_data()
{
    // What follows the stop: the owner of the channel and its points goes
    // (the wrapper deleted), or the channel starts again in the same memory
    // (a reconnection).
    QTest::addColumn<bool>("restart");

    QTest::newRow("owner gone") << false;
    QTest::newRow("started again in place") << true;
}

void TestVcomChannel::frozenLineSessionEndsWithStop()
{
    QFETCH(bool, restart);

    // The register stops taking bytes while a session writes to it: the
    // session's write waits for the line, each write far longer than the
    // stop waits.
    struct Restore
    {
        VcomTimings saved = vcomTimings;
        ~Restore() { vcomTimings = saved; }
    } restore;
    // The order of the two times is the point of the test: a single write may hold for 1500 ms,
    // while the stop waits 300 ms, so waiting alone cannot end the session.
    vcomTimings.writeTimeoutMs = 1500;
    vcomTimings.stopWaitMs = 300;
    auto link = std::make_unique<Link>();
    QVERIFY(link->connect());
    link->point30.setWork([](VcomSession *s) {
        int direction = 0;
        uint16_t cmd = 0;
        int rc = vcomSessionStart(s, VCOM_DIR_RECEIVE, 0, &direction, &cmd, VCOM_ACK_ON_READ);
        const Bytes piece = bytesOf(100);
        // Writes without end; only an error, here caused by the stop, leads out of the loop and
        // lets the run be counted.
        while (rc == 0)
            rc = vcomSessionWrite(s, piece.data(), uint32_t(piece.size()));
        return vcomSessionClose(s, rc);
    });
    link->sim->sendPacket(30, Sim::open(1));
    QVERIFY(link->sim->waitFrame(30, VCOM_DATA, 0, WaitMs));
    const int slave = link->pty.slaveFd();
    // Suspends output on the terminal itself, not just on this descriptor, so the server's own
    // writes to the slave are held too.
    QCOMPARE(::tcflow(slave, TCOOFF), 0);
    // The session's next write is held by the line.
    QTest::qSleep(200);

    QCOMPARE(vcomServerDeinit(&link->server), 0);
    // No session of the stopped channel runs on: none can reach its server,
    // its points or what its callback was given.
    const int running = vcomThreadsRunning();
    const int runs = link->point30.runs;
    if (restart) {
        // The stop closed the transport and left its descriptor at -1, so it is set up anew before
        // the server is started in the same memory.
        vcomTransportInit(&link->transport, link->pty.slavePath().toLocal8Bit().constData(),
                          115200);
        QCOMPARE(vcomServerInit(&link->server, &link->transport), 0);
    }
    // The line has to flow again before the handshake below, or the hello could not get out.
    QCOMPARE(::tcflow(slave, TCOON), 0);
    // (A session left running would end here, before its owner goes.)
    const bool ended = link->waitRuns(link->point30, 1);
    if (restart) {
        // The channel started again works, and counts only its own sessions.
        QVERIFY(link->connect());
        QCOMPARE(link->sendMessage(&link->client20, 7, bytesOf(10)), 0);
        QVERIFY(link->sim->waitMessages(1, WaitMs));
        // The count is changed by the channel's threads, so it is read under the mutex they share.
        const auto sessions = [&link] {
            vcomMutexLock(vcomMutexShared());
            const int n = link->server.sessionThreads;
            vcomMutexUnlock(vcomMutexShared());
            return n;
        };
        QElapsedTimer timer;
        timer.start();
        while (sessions() != 0 && timer.elapsed() < WaitMs)
            QTest::qSleep(2);
        // Compared with exactly zero: a session of the stopped run that took itself off the new
        // count would leave it below zero and fail here as well.
        QCOMPARE(sessions(), 0);
    }
    link.reset();
    QVERIFY(ended);
    QCOMPARE(running, 0);
    QCOMPARE(runs, 1);
}

// Runs the tests without an application object; they wait by polling and on condition variables,
// not through signals.
QTEST_APPLESS_MAIN(TestVcomChannel)
#include "tst_vcomchannel.moc"
