// The VCOM wrapper against the register simulator on a pseudo-terminal: the
// exact frames of what it sends, the link upkeep, and the relay of the
// register's own connections to the fake UTM.

#include "db/dbbillscontroller.h"
#include "db/dbconnector.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/fakeutm.h"
#include "fixtures/logcapture.h"
#include "fixtures/ptypair.h"
#include "fixtures/vcomregistersim.h"
#include "fixtures/vcomrelaystream.h"
#include "fixtures/vcomwaits.h"
#include "fixtures/waitfor.h"
#include "m115regtransport/vcomrelaysocket.h"
#include "m115regtransport/vcomwrapper.h"
#include "proxylib/proxyconfig.h"

#include <QTextCodec>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <sqlite3.h>

using Sim = VcomRegisterSim;
using Bytes = Sim::Bytes;

namespace {

constexpr int WaitMs = 5000; // for what must come; reached only on failure

Bytes bytes(const QByteArray &b)
{
    return Bytes(b.begin(), b.end());
}

QByteArray qbytes(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

QByteArray hex(const Bytes &b)
{
    return qbytes(b).toHex(' ').toUpper();
}

// The register's open-socket request.
Bytes urlParam(const QByteArray &host, quint32 hostOrderAddress, quint16 port, int size = 263)
{
    Bytes p(263, 0);
    for (int i = 0; i < qMin(host.size(), 257); ++i)
        p[size_t(i)] = uint8_t(host.at(i));
    for (int i = 0; i < 4; ++i)
        p[size_t(257 + i)] = uint8_t(hostOrderAddress >> (24 - 8 * i)); // network order
    p[261] = uint8_t(port & 0xFF);
    p[262] = uint8_t(port >> 8);
    p.resize(size_t(size));
    return p;
}

const QByteArray Cheque = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Cheque kassa=\"K1\" "
                          "number=\"5\"><Bottle price=\"99.00\" ean=\"4607004650097\"/></Cheque>";
const QByteArray Receipt = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A><url>https://check."
                           "egais.ru?id=77</url><sign>AB12</sign></A>";

QByteArray chequeRequest(const QByteArray &path)
{
    const QByteArray body = "--bnd\r\nContent-Disposition: form-data; name=\"xml_file\"; "
                            "filename=\"c.xml\"\r\n\r\n"
        + Cheque + "\r\n--bnd--\r\n";
    // Long enough to take two DATA packets of the register.
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX-Pad: " + QByteArray(600, 'p')
        + "\r\nContent-Type: multipart/form-data; boundary=bnd\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The register's streams on point 30.
int sendStream(Sim &sim, uint16_t cmd, const Bytes &data)
{
    return sendRelayStream(sim, cmd, data, WaitMs);
}

bool readStream(Sim &sim, Bytes *data)
{
    return readRelayStream(sim, data, WaitMs);
}

// A host-name look-up that lasts until the test lets it end, as one does
// against a silent name server.
std::atomic<int> slowLookUps{0};
std::atomic<bool> lookUpsReleased{false};
QList<VcomRelaySocket::Address> slowLookUp(const QString &host, quint16 port)
{
    ++slowLookUps;
    QDeadlineTimer deadline(30000);
    while (!lookUpsReleased && !deadline.hasExpired())
        QThread::msleep(2);
    return VcomRelaySocket::systemResolve(host, port);
}

// A link: the simulator on the master, the wrapper on the slave.
struct Link
{
    PtyPair pty;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<VcomWrapper> wrapper;
    QList<ServiceError> errors;
    QList<QPair<QByteArray, QByteArray>> bills;
    QObject receiver; // in the test's thread: the relay's signals come queued

    Link()
    {
        sim.reset(new Sim(pty.takeMaster()));
        wrapper.reset(new VcomWrapper(pty.slavePath()));
        QObject::connect(wrapper.get(), &VcomWrapper::crError, &receiver,
                         [this](const ServiceError &e) { errors.append(e); });
        QObject::connect(wrapper.get(), &VcomWrapper::billFromCr, &receiver,
                         [this](const QByteArray &request, const QByteArray &response) {
                             bills.append({request, response});
                         });
    }
    QStringList errorTexts() const
    {
        QStringList texts;
        for (const ServiceError &e : errors)
            texts << e.message;
        return texts;
    }
};

} // namespace

class tst_M115Wrapper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sendEanExactFrames();
    void longTextCutTo131Bytes();
    void goodsFormOfMark();
    void failedPipeCheckReconnectsFiveTimes();
    void pingStatusLoggedAndPingedAgain_data();
    void pingStatusLoggedAndPingedAgain();
    void intervalZeroStartsNoTimer();
    void relayCarriesSessionsBothWays_data();
    void relayCarriesSessionsBothWays();
    void keepAliveConnectionCarriesExchanges_data();
    void keepAliveConnectionCarriesExchanges();
    void chequeOfEveryRoadEmittedOnce_data();
    void chequeOfEveryRoadEmittedOnce();
    void shortUrlParamResetsSession();
    void otherDestinationRefused_data();
    void otherDestinationRefused();
    void stopEndsRelayWaitingOnSilentUtm_data();
    void stopEndsRelayWaitingOnSilentUtm();
    void chequeAnswerReachesTheRegisterAtTheStop_data();
    void chequeAnswerReachesTheRegisterAtTheStop();
    void chequeNotRecordedDoesNotGo();
    void chequeOnAConnectionTheUtmClosedIsNoSale();
    void chequeNotKnownToBeNoRepeatPassesTold();
    void slowLookUpEndsWithChannel_data();
    void slowLookUpEndsWithChannel();
    void urlParamLayout();

private:
    // The cheques the relay passes are kept on record there.
    std::unique_ptr<DbTestDatabase> db;
    FakeUtm *utm = nullptr;
};

void tst_M115Wrapper::initTestCase()
{
    qRegisterMetaType<ServiceError>();
    lowerVcomWaits();
}

void tst_M115Wrapper::init()
{
    db.reset(new DbTestDatabase(1));
    QVERIFY(db->isValid());
    utm = new FakeUtm;
    QVERIFY(utm->start());
    utm->setRoute("POST", "/xml",
                  [](const FakeUtm::Request &) { return FakeUtm::Response::xml(Receipt); });
    utm->setRoute("POST", "/opt/in/Cheque",
                  [](const FakeUtm::Request &) { return FakeUtm::Response::xml(Receipt); });
    VcomWrapper::Values v;
    v.pipeCheckIntervalMs = 0;
    v.utmHost = QStringLiteral("localhost");
    v.utmPort = QString::number(utm->port());
    VcomWrapper::setValues(v);
}

void tst_M115Wrapper::cleanup()
{
    lowerVcomWaits();
    ProxyConfig::set(ProxyConfig());
    delete utm;
    utm = nullptr;
    QCOMPARE(vcomThreadsRunning(), 0);
    db.reset();
}

void tst_M115Wrapper::sendEanExactFrames()
{
    Link link;
    QVERIFY(link.wrapper->init());
    const size_t from = link.sim->logSize();
    link.wrapper->sendEan(QStringLiteral("4607004650097"));
    QVERIFY(link.sim->waitMessages(1, WaitMs));
    const std::vector<Sim::Frame> data = link.sim->framesFromProgram(VCOM_DATA, from);
    const std::vector<Sim::Frame> end = link.sim->framesFromProgram(VCOM_END, from);
    QCOMPARE(data.size(), size_t(1));
    QCOMPARE(end.size(), size_t(1));
    QCOMPARE(hex(Sim::frame(data[0].channel, data[0].payload)),
             QByteArray("71 51 00 00 14 00 14 00 2D 01 07 00 00 00 00 00 0A 00 10 01 28 F1 D4 80 "
                        "B7 8A 86 01 D6 7B 5C E9"));
    QCOMPARE(hex(Sim::frame(end[0].channel, end[0].payload)),
             QByteArray("71 51 00 00 14 00 0C 00 2E 01 07 00 0A 00 00 00 D6 BC 55 75 6B DB 9F 10"));
    // The point was pinged first.
    QVERIFY(!link.sim->framesFromProgram(VCOM_PING, from).empty());
}

void tst_M115Wrapper::longTextCutTo131Bytes()
{
    Link link;
    QVERIFY(link.wrapper->init());
    const QString text = QString(QStringLiteral("Ж")).repeated(150) + QString(50, QLatin1Char('a'));
    link.wrapper->showMessageOnCr(text);
    QVERIFY(link.sim->waitMessages(1, WaitMs));
    const Sim::Message m = link.sim->messages()[0];
    QCOMPARE(int(m.channel), 1);
    QCOMPARE(int(m.cmd), 9);
    // Tag 2, length 131 (a two-byte varint), then the bytes.
    const QByteArray expected = QByteArray("\x12\x83\x01", 3)
        + QTextCodec::codecForName("CP1251")->fromUnicode(text).left(131);
    QCOMPARE(qbytes(m.bytes), expected);
}

void tst_M115Wrapper::goodsFormOfMark()
{
    Link link;
    QVERIFY(link.wrapper->init());
    const QString mark(68, QLatin1Char('M'));
    link.wrapper->sendPdf(mark, true, QStringLiteral("Вода"), 500);
    QVERIFY(link.sim->waitMessages(1, WaitMs));
    const Sim::Message m = link.sim->messages()[0];
    QCOMPARE(int(m.channel), 20);
    QCOMPARE(int(m.cmd), 7);
    const QByteArray expected = QByteArray("\x10\x03\x18\x04\x32\x44", 6) + mark.toLatin1()
        + QByteArray("\x50\xF4\x03\x7A\x04", 5)
        + QTextCodec::codecForName("CP1251")->fromUnicode(QStringLiteral("Вода"));
    QCOMPARE(qbytes(m.bytes).toHex(), expected.toHex());
}

void tst_M115Wrapper::failedPipeCheckReconnectsFiveTimes()
{
    VcomWrapper::Values v = VcomWrapper::values();
    v.pipeCheckIntervalMs = 50;
    VcomWrapper::setValues(v);
    Link link;
    QVERIFY(link.wrapper->init());
    // The checks and the hand-shakes that follow wait out a silent register.
    const ShortVcomWaits silence;
    link.sim->setSilent(true);
    QVERIFY(waitFor([&] { return link.errors.size() >= 6; }, 30000));
    QStringList expected;
    for (int i = 0; i < 5; ++i)
        expected << QStringLiteral("Handshake error");
    expected << QStringLiteral("Ошибка связи с ККМ. Не могу восстановить соединение");
    QCOMPARE(link.errorTexts(), expected);
    // The next check waits its ten minutes.
    QVERIFY(!link.wrapper->findChild<QTimer *>()->isActive());
}

void tst_M115Wrapper::pingStatusLoggedAndPingedAgain_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("1 no such point") << 1 << QStringLiteral("Ошибка регистрации канала.");
    QTest::newRow("4 point busy") << 4 << QStringLiteral("ККМ не готова.");
    QTest::newRow("7 unknown") << 7 << QStringLiteral("Неизвестный результат теста канала 7");
    QTest::newRow("255 unknown") << 255 << QStringLiteral("Неизвестный результат теста канала 255");
}

void tst_M115Wrapper::pingStatusLoggedAndPingedAgain()
{
    QFETCH(int, status);
    QFETCH(QString, logLine);

    Link link;
    QVERIFY(link.wrapper->init());
    link.sim->setBusy(1, uint8_t(status), VCOM_PING);
    const size_t from = link.sim->logSize();
    LogCapture log;
    link.wrapper->sendEan(QStringLiteral("4607004650097"));
    QVERIFY(link.sim->waitMessages(1, WaitMs));
    // The second ping was answered; the link was not made anew.
    QCOMPARE(link.sim->framesFromProgram(VCOM_PING, from).size(), size_t(2));
    QVERIFY(link.sim->framesFromProgram(VCOM_HELLO, from).empty());
    QVERIFY2(log.messages().contains(logLine), qPrintable(log.messages().join('\n')));
    QVERIFY(link.errors.isEmpty());
}

void tst_M115Wrapper::intervalZeroStartsNoTimer()
{
    Link link;
    QVERIFY(link.wrapper->init());
    QVERIFY(!link.wrapper->findChild<QTimer *>()->isActive());
    VcomWrapper::Values v = VcomWrapper::values();
    v.pipeCheckIntervalMs = 20000;
    VcomWrapper::setValues(v);
    QVERIFY(link.wrapper->init());
    QVERIFY(link.wrapper->findChild<QTimer *>()->isActive());
    QCOMPARE(link.wrapper->findChild<QTimer *>()->interval(), 20000);
}

void tst_M115Wrapper::relayCarriesSessionsBothWays_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("cheque");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("addressZero");

    QTest::newRow("cheque to /xml, address 0 takes localhost")
        << QByteArray("/xml") << true << QByteArray() << true;
    QTest::newRow("/opt/in gives no cheque")
        << QByteArray("/opt/in/Cheque") << false << QByteArray() << true;
    QTest::newRow("register names 127.0.0.1")
        << QByteArray("/xml") << true << QByteArray("127.0.0.1") << false;
    QTest::newRow("register names localhost")
        << QByteArray("/xml") << true << QByteArray("localhost") << false;
    // The port of the settings, the host the register names.
    QTest::newRow("register names localhost, address and port 0")
        << QByteArray("/xml") << true << QByteArray("localhost") << true;
}

void tst_M115Wrapper::relayCarriesSessionsBothWays()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, cheque);
    QFETCH(QByteArray, host);
    QFETCH(bool, addressZero);

    Link link;
    QVERIFY(link.wrapper->init());
    const quint16 port = addressZero ? 0 : utm->port();
    const quint32 address = addressZero || !host.isEmpty() ? 0 : 0x7F000001;
    // 1. Open: answered by CLOSE before the END.
    QCOMPARE(sendStream(*link.sim, 0, urlParam(host, address, port)), 1);
    // 2. The request.
    const QByteArray request = chequeRequest(path);
    QCOMPARE(sendStream(*link.sim, 1, bytes(request)), 0);
    QVERIFY(utm->waitForRequests(1, WaitMs));
    // 3. The UTM's answer, read by the register.
    Bytes answer;
    QVERIFY(readStream(*link.sim, &answer));
    // 4. Close.
    const size_t before = link.sim->logSize();
    QVERIFY(sendStream(*link.sim, 2, Bytes{1, 2, 3, 4}) >= 0);
    QVERIFY(link.sim->waitFrame(30, VCOM_CLOSE, before, WaitMs));

    QCOMPARE(utm->requestCount(), 1);
    QCOMPARE(utm->lastRequest().raw, request);
    QVERIFY(qbytes(answer).startsWith("HTTP/1.1 200"));
    QVERIFY(qbytes(answer).endsWith(Receipt));
    if (cheque) {
        QVERIFY(waitFor([&] { return !link.bills.isEmpty(); }));
        QCOMPARE(link.bills.size(), 1);
        QCOMPARE(link.bills.first().first, Cheque);
        QCOMPARE(link.bills.first().second, Receipt);
    } else {
        QTest::qWait(100);
        QVERIFY(link.bills.isEmpty());
    }
    QVERIFY(link.errors.isEmpty());
}

void tst_M115Wrapper::keepAliveConnectionCarriesExchanges_data()
{
    QTest::addColumn<QList<QByteArray>>("paths");
    QTest::addColumn<int>("pieceBytes"); // 0: each answer whole

    const QList<QByteArray> two = {"/info", "/xml"};
    const QList<QByteArray> three = {"/xml", "/info", "/xml"};
    QTest::newRow("GET then cheque, answers whole") << two << 0;
    QTest::newRow("GET then cheque, answers in pieces") << two << 60;
    QTest::newRow("cheque, GET, cheque, answers whole") << three << 0;
    QTest::newRow("cheque, GET, cheque, answers in pieces") << three << 45;
}

void tst_M115Wrapper::keepAliveConnectionCarriesExchanges()
{
    QFETCH(QList<QByteArray>, paths);
    QFETCH(int, pieceBytes);

    const QByteArray info = "<?xml version=\"1.0\"?><Info version=\"4.2.0\"/>";
    utm->setRoute("GET", "/info",
                  [info](const FakeUtm::Request &) { return FakeUtm::Response::xml(info); });
    utm->setKeepAlive(true);
    if (pieceBytes > 0)
        utm->addFault(FakeUtm::Fault::inPieces(pieceBytes, 20));

    Link link;
    QVERIFY(link.wrapper->init());
    QCOMPARE(sendStream(*link.sim, 0, urlParam("", 0, 0)), 1);
    int cheques = 0;
    for (int i = 0; i < paths.size(); ++i) {
        const bool cheque = paths.at(i) == "/xml";
        const QByteArray request = cheque
            ? chequeRequest("/xml")
            : "GET " + paths.at(i) + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";
        QCOMPARE(sendStream(*link.sim, 1, bytes(request)), 0);
        QVERIFY(utm->waitForRequests(i + 1, WaitMs));
        QCOMPARE(utm->requests().at(i).raw, request);
        Bytes answer;
        QVERIFY(readStream(*link.sim, &answer));
        // The whole answer, and only it.
        const QByteArray body = cheque ? Receipt : info;
        const QByteArray got = qbytes(answer);
        QVERIFY2(got.startsWith("HTTP/1.1 200") && got.endsWith(body), got.constData());
        QCOMPARE(got.count("HTTP/1.1"), 1);
        if (cheque) {
            // The cheque comes as its exchange ends, not with the connection.
            ++cheques;
            QVERIFY(waitFor([&] { return link.bills.size() == cheques; }));
        }
    }
    const size_t before = link.sim->logSize();
    QVERIFY(sendStream(*link.sim, 2, Bytes{1, 2, 3, 4}) >= 0);
    QVERIFY(link.sim->waitFrame(30, VCOM_CLOSE, before, WaitMs));
    link.wrapper.reset();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(link.bills.size(), cheques);
    for (const auto &bill : qAsConst(link.bills)) {
        QCOMPARE(bill.first, Cheque);
        QCOMPARE(bill.second, Receipt);
    }
    QVERIFY(link.errors.isEmpty());
}

void tst_M115Wrapper::chequeOfEveryRoadEmittedOnce_data()
{
    QTest::addColumn<QString>("road");

    // The register closes its connection with the UTM's answer unread: the
    // UTM holds the cheque all the same.
    QTest::newRow("closed before the answer is read") << QStringLiteral("close");
    // The UTM closed a keep-alive GET unanswered; the register opens anew
    // and posts its cheque.
    QTest::newRow("reopened after an unanswered GET") << QStringLiteral("reopen");
    // The UTM answers late, within its patience in the proxy.
    QTest::newRow("answer after a long wait") << QStringLiteral("late");
    // The same wait bounds the relay: past it the UTM has failed.
    QTest::newRow("answer past the proxy's patience") << QStringLiteral("past");
}

void tst_M115Wrapper::chequeOfEveryRoadEmittedOnce()
{
    QFETCH(QString, road);

    ProxyConfig config;
    config.limits.utmSilenceMs = road == QLatin1String("past") ? 500 : 8000;
    ProxyConfig::set(config);
    if (road == QLatin1String("close"))
        utm->addFault(FakeUtm::Fault::delay(500, "/xml"));
    if (road == QLatin1String("late") || road == QLatin1String("past"))
        utm->addFault(FakeUtm::Fault::delay(1500, "/xml"));
    if (road == QLatin1String("reopen")) {
        utm->setKeepAlive(true);
        utm->addFault(FakeUtm::Fault::of(FakeUtm::Fault::CloseWithoutAnswer, "/info", 1));
    }

    Link link;
    QVERIFY(link.wrapper->init());
    QCOMPARE(sendStream(*link.sim, 0, urlParam("", 0, 0)), 1);
    if (road == QLatin1String("reopen")) {
        QCOMPARE(sendStream(*link.sim, 1, bytes("GET /info HTTP/1.1\r\nHost: u\r\n\r\n")), 0);
        QVERIFY(utm->waitForRequests(1, WaitMs));
        Bytes nothing;
        QVERIFY(readStream(*link.sim, &nothing));
        QVERIFY(nothing.empty());
        QCOMPARE(sendStream(*link.sim, 0, urlParam("", 0, 0)), 1);
    }
    const int before = utm->requestCount();
    QCOMPARE(sendStream(*link.sim, 1, bytes(chequeRequest("/xml"))), 0);
    QVERIFY(utm->waitForRequests(before + 1, WaitMs));
    if (road == QLatin1String("past")) {
        Bytes answer;
        readStream(*link.sim, &answer);
        QVERIFY(waitFor([&] { return !link.errors.isEmpty(); }));
        // Given up unanswered, the cheque may still be signed: the program
        // hears of it with no answer, once.
        QVERIFY(waitFor([&] { return !link.bills.isEmpty(); }));
        // Past the time the UTM would have answered.
        QTest::qWait(1500);
        QCOMPARE(link.bills.size(), 1);
        QCOMPARE(link.bills.first().first, Cheque);
        QVERIFY(link.bills.first().second.isEmpty());
        return;
    }
    if (road != QLatin1String("close")) {
        Bytes answer;
        QVERIFY(readStream(*link.sim, &answer));
        QVERIFY(qbytes(answer).endsWith(Receipt));
    }
    const size_t closing = link.sim->logSize();
    QVERIFY(sendStream(*link.sim, 2, Bytes{1, 2, 3, 4}) >= 0);
    QVERIFY(link.sim->waitFrame(30, VCOM_CLOSE, closing, WaitMs));

    QVERIFY(waitFor([&] { return !link.bills.isEmpty(); }));
    QTest::qWait(300);
    QCOMPARE(link.bills.size(), 1);
    QCOMPARE(link.bills.first().first, Cheque);
    QCOMPARE(link.bills.first().second, Receipt);
    QCOMPARE(link.errorTexts(), QStringList());
    link.wrapper.reset();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(link.bills.size(), 1);
}

void tst_M115Wrapper::shortUrlParamResetsSession()
{
    Link link;
    QVERIFY(link.wrapper->init());
    const size_t before = link.sim->logSize();
    sendStream(*link.sim, 0, urlParam("", 0, 0, 262));
    Sim::Frame reset;
    QVERIFY(link.sim->waitFrame(
        [](const Sim::Frame &f) { return f.channel == 30 && f.code() == VCOM_STATUS; }, before,
        WaitMs, &reset));
    QCOMPARE(reset.status(), 5);
    QVERIFY(waitFor([&] { return !link.errors.isEmpty(); }));
    QCOMPARE(link.errorTexts(), QStringList{QStringLiteral("Ошибка работы с сокетом -1")});
    QCOMPARE(utm->requestCount(), 0);
}

void tst_M115Wrapper::otherDestinationRefused_data()
{
    QTest::addColumn<Bytes>("param");

    QTest::newRow("another host's address") << urlParam("", 0xC6336407, 8080); // 198.51.100.7
    QTest::newRow("this machine, another port") << urlParam("127.0.0.1", 0, 22);
    QTest::newRow("another host by name") << urlParam("example.invalid", 0, 8080);
    QByteArray unterminated(257, 'a');
    QTest::newRow("host name without its zero") << urlParam(unterminated, 0, 8080);
}

void tst_M115Wrapper::otherDestinationRefused()
{
    QFETCH(Bytes, param);

    Link link;
    QVERIFY(link.wrapper->init());
    sendStream(*link.sim, 0, param);
    QVERIFY(waitFor([&] { return link.errors.size() >= 2; }));
    QCOMPARE(link.errorTexts().first(), QStringLiteral("Ошибка открытия сокета"));
    QCOMPARE(utm->requestCount(), 0);
}

void tst_M115Wrapper::stopEndsRelayWaitingOnSilentUtm_data()
{
    // How the relay is told to go: the wrapper deleted (the service's stop,
    // an unplugged register, the program's exit), the channel reconnected
    // (a failed pipe check) or re-initialised (the user's resume).
    QTest::addColumn<QString>("road");
    // Where the register is when it happens: reading the answer, reading it
    // on a line that stopped taking bytes, closed with the answer unread, or
    // about to open its reading stream.
    QTest::addColumn<QString>("registerAt");
    // The UTM answers inside the bound, stays silent for a minute, or sends
    // its answer a byte a millisecond for far longer than the bound.
    QTest::addColumn<QString>("utmSends");

    QTest::newRow("silent UTM, wrapper deleted while the register reads") << "delete"
                                                                          << "reading"
                                                                          << "silent";
    QTest::newRow("silent UTM, wrapper deleted after the register closed") << "delete"
                                                                           << "closed"
                                                                           << "silent";
    QTest::newRow("silent UTM, channel reconnected while the register reads") << "reconnect"
                                                                              << "reading"
                                                                              << "silent";
    QTest::newRow("streaming UTM, wrapper deleted while the register reads") << "delete"
                                                                             << "reading"
                                                                             << "streaming";
    QTest::newRow("streaming UTM, wrapper deleted after the register closed") << "delete"
                                                                              << "closed"
                                                                              << "streaming";
    QTest::newRow("streaming UTM, channel reconnected while the register reads") << "reconnect"
                                                                                 << "reading"
                                                                                 << "streaming";
    QTest::newRow("wrapper deleted while the register reads") << "delete"
                                                              << "reading"
                                                              << "in time";
    QTest::newRow("wrapper deleted while the line to the register is frozen") << "delete"
                                                                              << "frozen"
                                                                              << "in time";
    QTest::newRow("wrapper deleted after the register closed") << "delete"
                                                               << "closed"
                                                               << "in time";
    QTest::newRow("wrapper deleted before the register reads") << "delete"
                                                               << "waiting"
                                                               << "in time";
    // An answer the UTM ends by closing the connection (no length), whole
    // before the bound: what came before the bound is read to its end.
    QTest::newRow("answer ended by the UTM's close, wrapper deleted before the register reads")
        << "delete"
        << "waiting"
        << "in time, ended by its close";
    // A UTM that never ends its answer: past the bound the stop reads no
    // more than a moment of it.
    QTest::newRow("endless UTM, wrapper deleted before the register reads") << "delete"
                                                                            << "waiting"
                                                                            << "endless";
    QTest::newRow("channel reconnected while the register reads") << "reconnect"
                                                                  << "reading"
                                                                  << "in time";
    QTest::newRow("channel reconnected while the line to the register is frozen") << "reconnect"
                                                                                  << "frozen"
                                                                                  << "in time";
    QTest::newRow("channel reconnected before the register reads") << "reconnect"
                                                                   << "waiting"
                                                                   << "in time";
    QTest::newRow("channel re-initialised after the register closed") << "resume"
                                                                      << "closed"
                                                                      << "in time";
}

void tst_M115Wrapper::stopEndsRelayWaitingOnSilentUtm()
{
    QFETCH(QString, road);
    QFETCH(QString, registerAt);
    QFETCH(QString, utmSends);

    const bool inTime = utmSends.startsWith(QLatin1String("in time"));
    const bool frozen = registerAt == QLatin1String("frozen");
    // The bound is the channel's stop wait after the relay is told to go. On
    // a frozen line each write waits for the line longer than that.
    struct Restore
    {
        VcomTimings saved = vcomTimings;
        ProxyConfig config = ProxyConfig::current();
        ~Restore()
        {
            vcomTimings = saved;
            ProxyConfig::set(config);
        }
    } restore;
    vcomTimings.stopWaitMs = inTime && !frozen ? 5000 : 1000;
    // A cheque at the stop has the same bound.
    ProxyConfig config = ProxyConfig::current();
    config.chequeStopWaitMs = vcomTimings.stopWaitMs;
    ProxyConfig::set(config);
    if (frozen)
        vcomTimings.writeTimeoutMs = 1500;
    if (utmSends == QLatin1String("streaming")) {
        const QByteArray slow = "<A>" + QByteArray(20000, 'z') + "</A>";
        utm->setRoute("POST", "/xml",
                      [slow](const FakeUtm::Request &) { return FakeUtm::Response::xml(slow); });
        utm->addFault(FakeUtm::Fault::inPieces(1, 1, "/xml"));
    } else if (utmSends == QLatin1String("endless")) {
        FakeUtm::Fault endless = FakeUtm::Fault::of(FakeUtm::Fault::Endless, "/xml");
        endless.body = "z";
        utm->addFault(endless);
    } else if (utmSends == QLatin1String("in time, ended by its close")) {
        utm->setRoute("POST", "/xml", [](const FakeUtm::Request &) {
            FakeUtm::Response answer = FakeUtm::Response::xml(Receipt);
            answer.withoutLength = true;
            return answer;
        });
    } else {
        utm->addFault(FakeUtm::Fault::delay(inTime ? 300 : 60000, "/xml"));
    }
    LogCapture log;
    auto link = std::make_unique<Link>();
    QVERIFY(link->wrapper->init());
    QCOMPARE(sendStream(*link->sim, 0, urlParam("", 0, 0)), 1);
    QCOMPARE(sendStream(*link->sim, 1, bytes(chequeRequest("/xml"))), 0);
    QVERIFY(utm->waitForRequests(1, WaitMs));
    Sim *sim = link->sim.get();
    const int slave = link->pty.slaveFd();
    std::thread reader;
    if (registerAt == QLatin1String("reading") || frozen) {
        reader = std::thread([sim] {
            Bytes answer;
            sim->readStream(30, 1, &answer, 3000);
        });
        QTest::qWait(frozen ? 50 : 200);
    } else if (registerAt == QLatin1String("closed")) {
        const size_t closing = sim->logSize();
        QVERIFY(sendStream(*sim, 2, Bytes{1, 2, 3, 4}) >= 0);
        QVERIFY(sim->waitFrame(30, VCOM_CLOSE, closing, WaitMs));
    }
    if (frozen) {
        // The line stops before the UTM's answer comes: the relay's write of
        // it waits for the line when the stop comes.
        QCOMPARE(::tcflow(slave, TCOOFF), 0);
        QTest::qWait(600);
    }
    QElapsedTimer stop;
    stop.start();
    qint64 tookMs = 0;
    int running = 0;
    bool done = true;
    if (road == QLatin1String("delete")) {
        link->wrapper.reset();
        tookMs = stop.elapsed();
        running = vcomThreadsRunning();
    } else if (road == QLatin1String("reconnect")) {
        // The register takes bytes again once the old channel's stop is
        // over, before the new channel greets it.
        std::thread resume;
        if (frozen) {
            resume = std::thread([slave] {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(vcomTimings.stopWaitMs + 300));
                ::tcflow(slave, TCOON);
            });
        }
        done = link->wrapper->reconnect();
        if (resume.joinable())
            resume.join();
    } else {
        link->wrapper->crPipeResume();
    }
    if (frozen)
        ::tcflow(slave, TCOON);
    if (reader.joinable())
        reader.join();
    QVERIFY(done);
    // Every session thread came out: none was left blocked on the socket or
    // on the line, to go on with the freed wrapper.
    QCOMPARE(running, 0);
    // Within the bound, however the UTM sends: a generous margin on it.
    QVERIFY2(tookMs < vcomTimings.stopWaitMs + 4000,
             qPrintable(QStringLiteral("the stop took %1 ms").arg(tookMs)));

    const QString owed
        = QStringLiteral("Связь с ККМ остановлена до ответа УТМ, запросов без ответа: 1");
    if (inTime)
        QVERIFY(waitFor([&] { return !link->bills.isEmpty(); }));
    else
        QVERIFY(waitFor([&] { return log.warnings().contains(owed) && !link->bills.isEmpty(); }));
    // The wrapper's end, when it comes later, emits nothing more.
    link->wrapper.reset();
    QCoreApplication::sendPostedEvents();
    if (inTime) {
        QCOMPARE(link->bills.size(), 1);
        QCOMPARE(link->bills.first().first, Cheque);
        QCOMPARE(link->bills.first().second, Receipt);
        QVERIFY(!log.warnings().contains(owed));
    } else {
        // The cheque goes to the core without an answer, to be told.
        QCOMPARE(link->bills.size(), 1);
        QCOMPARE(link->bills.first().first, Cheque);
        QVERIFY(link->bills.first().second.isEmpty());
        QCOMPARE(log.warnings().count(owed), 1);
        // What the UTM may have taken is in the log.
        QVERIFY2(!log.warnings().filter(QString::fromUtf8(Cheque)).isEmpty(),
                 qPrintable(log.warnings().join('\n')));
    }
}

void tst_M115Wrapper::chequeAnswerReachesTheRegisterAtTheStop_data()
{
    QTest::addColumn<bool>("inTime");
    // Whether the register opens its read of the answer only as the stop
    // begins, not before.
    QTest::addColumn<bool>("readsLate");
    QTest::addColumn<int>("stopWaitMs");
    QTest::addColumn<int>("chequeStopWaitMs");
    // The stop ends as the answer comes: a bound far past the UTM's delay
    // costs nothing, and only the late answer's bound is to run out.
    QTest::newRow("the UTM answers within the bound of a cheque") << true << false << 1000 << 30000;
    QTest::newRow("the UTM answers past the bound of a cheque") << false << false << 1000 << 3000;
    QTest::newRow("the register reads as the stop begins, the channel's stop wait the longer")
        << true << true << 40000 << 30000;
}

// The wrapper goes (the program's stop, an unplugged register, a device
// event) while its register waits for the UTM's answer to a cheque. An
// answer within the bound a cheque has at the stop reaches the register
// and the core; past it, the cheque goes to the core without an answer,
// to be told.
void tst_M115Wrapper::chequeAnswerReachesTheRegisterAtTheStop()
{
    QFETCH(bool, inTime);
    QFETCH(bool, readsLate);
    QFETCH(int, stopWaitMs);
    QFETCH(int, chequeStopWaitMs);
    struct Restore
    {
        VcomTimings saved = vcomTimings;
        ProxyConfig config = ProxyConfig::current();
        ~Restore()
        {
            vcomTimings = saved;
            ProxyConfig::set(config);
        }
    } restore;
    vcomTimings.stopWaitMs = stopWaitMs;
    ProxyConfig config = ProxyConfig::current();
    config.chequeStopWaitMs = chequeStopWaitMs;
    ProxyConfig::set(config);
    utm->addFault(FakeUtm::Fault::delay(inTime ? 1500 : 60000, "/xml"));
    LogCapture log;
    auto link = std::make_unique<Link>();
    QVERIFY(link->wrapper->init());
    QCOMPARE(sendStream(*link->sim, 0, urlParam("", 0, 0)), 1);
    QCOMPARE(sendStream(*link->sim, 1, bytes(chequeRequest("/xml"))), 0);
    QVERIFY(utm->waitForRequests(1, WaitMs));
    Sim *sim = link->sim.get();
    Bytes answer;
    std::atomic<bool> read(false);
    std::atomic<bool> stopping(false);
    std::thread reader([sim, &answer, &read, &stopping, readsLate] {
        while (readsLate && !stopping)
            std::this_thread::yield();
        read = sim->readStream(30, 1, &answer, 10000);
    });
    // The register is reading when the stop comes (the wrapper has taken its
    // read: it writes to the register), or begins to as it comes.
    if (!readsLate) {
        QVERIFY(waitFor(
            [&] { return log.messages().contains(QStringLiteral("Поток на запись")); }, 60000));
    }
    stopping = true;
    link->wrapper.reset();
    reader.join();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(link->bills.size(), 1);
    QCOMPARE(link->bills.first().first, Cheque);
    if (inTime) {
        QVERIFY(read);
        QVERIFY2(qbytes(answer).contains(Receipt), qPrintable(hex(answer)));
        QCOMPARE(link->bills.first().second, Receipt);
    } else {
        QVERIFY(link->bills.first().second.isEmpty());
    }
    QCOMPARE(vcomThreadsRunning(), 0);
}

// Another program holds the database while the register posts its cheque:
// off the record it does not go to the UTM, the register hears the failure
// and the cashier is told.
void tst_M115Wrapper::chequeNotRecordedDoesNotGo()
{
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(DbConnector::databasePath().toUtf8().constData(), &other), SQLITE_OK);
    const auto closeOther = qScopeGuard([&] { sqlite3_close(other); });
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    qRegisterMetaType<ServiceMessage>();
    Link link;
    QStringList told;
    QObject::connect(link.wrapper.get(), &VcomWrapper::crMessage, &link.receiver,
                     [&](const ServiceMessage &message) { told << message.message; });
    QVERIFY(link.wrapper->init());
    QCOMPARE(sendStream(*link.sim, 0, urlParam("", 0, 0)), 1);
    sendStream(*link.sim, 1, bytes(chequeRequest("/xml")));
    QVERIFY(waitFor([&] { return !told.isEmpty() || utm->requestCount() > 0; }, 30000));
    QCOMPARE(utm->requestCount(), 0);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("не отправлен в УТМ")), qPrintable(told.first()));
    // The register's session ends in failure.
    QVERIFY(waitFor([&] { return !link.errors.isEmpty(); }));
    link.wrapper.reset();
    QCoreApplication::sendPostedEvents();
    QVERIFY(link.bills.isEmpty());
}

// The UTM ends its answer by closing the connection; the register posts its
// next cheque on the same connection, without opening another: nothing of it
// reaches the UTM, so no sale can come of it. It is not handed on as a
// cheque the UTM may hold (that would be told as possibly signed), its mark
// goes, and the register hears the failure.
void tst_M115Wrapper::chequeOnAConnectionTheUtmClosedIsNoSale()
{
    const QByteArray info = "<?xml version=\"1.0\"?><Info version=\"4.2.0\"/>";
    utm->setRoute("GET", "/info", [info](const FakeUtm::Request &) {
        FakeUtm::Response response = FakeUtm::Response::xml(info);
        response.withoutLength = true;
        return response;
    });
    Link link;
    QVERIFY(link.wrapper->init());
    QCOMPARE(sendStream(*link.sim, 0, urlParam("", 0, 0)), 1);
    QCOMPARE(sendStream(*link.sim, 1, bytes("GET /info HTTP/1.1\r\nHost: u\r\n\r\n")), 0);
    QVERIFY(utm->waitForRequests(1, WaitMs));
    Bytes answer;
    QVERIFY(readStream(*link.sim, &answer));
    QVERIFY2(qbytes(answer).endsWith(info), hex(answer).constData());

    sendStream(*link.sim, 1, bytes(chequeRequest("/xml")));
    // The register hears the failure, or the cheque is handed on (looked at
    // below, once the wrapper has ended and handed on all it would).
    QVERIFY(waitFor([&] { return !link.errors.isEmpty() || !link.bills.isEmpty(); }));
    link.wrapper.reset();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(utm->requestCount(), 1);
    QVERIFY2(link.bills.isEmpty(),
             qPrintable(QStringLiteral("handed on as unanswered: %1").arg(link.bills.size())));
    QString failure;
    const BillItem cheque = BillItem::fromExchange(Cheque, QByteArray());
    QVERIFY(!DbBillsController().findUnconfirmedBill(cheque.identity(), failure));
    QVERIFY(failure.isNull());
    QVERIFY(!link.errors.isEmpty());
}

// The stored cheques cannot be read (a damaged table) when the register
// posts its cheque: whether it repeats one the UTM has is not known. The
// register's bytes pass through all the same, and the cashier is told.
void tst_M115Wrapper::chequeNotKnownToBeNoRepeatPassesTold()
{
    QVERIFY(
        DbSql::exec(QStringLiteral("alter table bill_positions rename to bill_positions_damaged")));
    qRegisterMetaType<ServiceMessage>();
    Link link;
    QStringList told;
    QObject::connect(link.wrapper.get(), &VcomWrapper::crMessage, &link.receiver,
                     [&](const ServiceMessage &message) { told << message.message; });
    QVERIFY(link.wrapper->init());
    QCOMPARE(sendStream(*link.sim, 0, urlParam("", 0, 0)), 1);
    QCOMPARE(sendStream(*link.sim, 1, bytes(chequeRequest("/xml"))), 0);
    QVERIFY(utm->waitForRequests(1, WaitMs));
    Bytes answer;
    QVERIFY(readStream(*link.sim, &answer));
    QVERIFY(qbytes(answer).endsWith(Receipt));
    QVERIFY(waitFor([&] { return !told.isEmpty(); }));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("не удалось проверить")),
             qPrintable(told.first()));
    const size_t closing = link.sim->logSize();
    QVERIFY(sendStream(*link.sim, 2, Bytes{1, 2, 3, 4}) >= 0);
    QVERIFY(link.sim->waitFrame(30, VCOM_CLOSE, closing, WaitMs));
    link.wrapper.reset();
    QCoreApplication::sendPostedEvents();
}

void tst_M115Wrapper::slowLookUpEndsWithChannel_data()
{
    QTest::addColumn<bool>("reconnect");

    QTest::newRow("wrapper destroyed") << false;
    QTest::newRow("reconnected") << true;
}

void tst_M115Wrapper::slowLookUpEndsWithChannel()
{
    QFETCH(bool, reconnect);

    slowLookUps = 0;
    lookUpsReleased = false;
    VcomRelaySocket::setResolver(&slowLookUp);
    auto link = std::make_unique<Link>();
    QVERIFY(link->wrapper->init());
    // The register asks for the UTM of the settings, named "localhost".
    Sim *sim = link->sim.get();
    std::thread opener([sim] { sendRelayStream(*sim, 0, urlParam("", 0, 0), 3000); });
    const bool lookingUp = waitFor([] { return slowLookUps > 0; });
    bool stopped = false;
    if (lookingUp && reconnect) {
        // The port is free again: the new channel opens it.
        stopped = link->wrapper->reconnect();
    } else if (lookingUp) {
        link->wrapper.reset();
        // Nothing of the relay is left to run on the freed wrapper.
        stopped = vcomThreadsRunning() == 0;
    }
    lookUpsReleased = true;
    opener.join();
    VcomRelaySocket::setResolver(nullptr);
    QVERIFY(lookingUp);
    QVERIFY(stopped);
    if (reconnect) {
        QCOMPARE(link->errorTexts(), QStringList());
        link->wrapper.reset();
    }
    QCOMPARE(vcomThreadsRunning(), 0);
}

void tst_M115Wrapper::urlParamLayout()
{
    const Bytes raw = urlParam("utm", 0x0A000002, 8080);
    const T_URL_Param p = T_URL_Param::fromBytes(reinterpret_cast<const char *>(raw.data()));
    QVERIFY(p.hostTerminated);
    QCOMPARE(p.host, QByteArray("utm"));
    QCOMPARE(ntohl(p.address), quint32(0x0A000002));
    QCOMPARE(p.port, quint16(8080));
}

QTEST_GUILESS_MAIN(tst_M115Wrapper)
#include "tst_m115wrapper.moc"
