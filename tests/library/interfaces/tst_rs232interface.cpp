/*
 * Drives a serial channel over a pseudo-terminal pair: the channel opens the slave by its path, a
 * SerialPeer plays the device at the other end, and the outcome is read from return values,
 * signals, the log and the terminal's own modes. Log texts go through a process-wide message
 * handler into one list, and the channel's timings are static, so init() resets both before each
 * test. Two tests clear polling before open() and then need a running event loop, since a socket
 * notifier signals their bytes. dataBitsAndParityFlags() opens no port and checks the function
 * that builds the mode flags.
 */
#include "interfaces/rs232interface.h"

#include "fixtures/ptypair.h"
#include "fixtures/serialpeer.h"
#include "interfaces/cashboxsettings.h"
#include "interfaces/termiosport.h"

#include <QMutex>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QtTest>

#include <memory>

#include <sys/ioctl.h>
#include <termios.h>

namespace {

// Guards g_messages, as Qt calls the handler in whichever thread logs.
QMutex g_lock;
QStringList g_messages;

// Keeps the text alone, so tests compare messages without regard to severity or category. Nothing
// is passed on to the handler it replaced.
void recordMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    QMutexLocker lock(&g_lock);
    g_messages.append(text);
}

// Hands over the texts and empties the list under one lock, so a message logged meanwhile lands in
// this result or in the next, not in both. Called with the result ignored, it drops what was
// logged before the action under test.
QStringList takeMessages()
{
    QMutexLocker lock(&g_lock);
    return std::exchange(g_messages, {});
}

// Sets port and speed; the other fields keep their defaults.
CashboxSettings lineTo(const PtyPair &pty)
{
    CashboxSettings settings;
    settings.portName = pty.slavePath();
    settings.baudRate = 57600;
    return settings;
}

// Gives 1 if the terminal is in exclusive mode, 0 if not, and -1 if the request fails. The failure
// value equals neither of the values a test expects, so a refused request is not taken for "not
// exclusive".
int exclusiveFlag(int fd)
{
    int flag = -1;
    if (::ioctl(fd, TIOCGEXCL, &flag) != 0)
        return -1;
    return flag;
}

// A channel opened on a pseudo-terminal, a peer at the other end.
struct OpenLine
{
    // A constructor has no result to report a failed open with, so a test checks isOpen() before
    // it uses the line.
    OpenLine()
        : peer(pty)
        , settings(lineTo(pty))
    {
        channel.open(&settings);
    }
    bool isOpen() { return pty.isValid() && channel.isOpen(); }

    // Members are built in this order and destroyed in reverse. The peer and the settings are both
    // made from pty, so it comes first; the channel comes last, so it goes while the terminal and
    // the settings it was opened with still exist.
    PtyPair pty;
    SerialPeer peer;
    CashboxSettings settings;
    RS232Interface channel;
};

// The event-driven channel's notifier as the test sees it: each activation
// it is given, each time its signal reaches a slot connected after the
// channel's own, and its end.
class NotifierWatch : public QObject
{
public:
    explicit NotifierWatch(QSocketNotifier *notifier)
    {
        // A filter sees the event before the notifier does, so "activation" is logged ahead of the
        // signal it causes. Slots run in the order of their connection, so a watch built after
        // open() logs "delivered" once the channel's slot has returned. If that slot deletes the
        // notifier, the emission breaks off and the entry never comes.
        notifier->installEventFilter(this);
        connect(notifier, &QSocketNotifier::activated, this,
                [this] { log << QStringLiteral("delivered"); });
        // Emitted from the notifier's destructor, so no later entry can come from that notifier.
        connect(notifier, &QObject::destroyed, this,
                [this] { log << QStringLiteral("destroyed"); });
    }

    // An activation not delivered whole: the notifier went while its
    // signal was being emitted.
    bool cutShort() const
    {
        // "activation, delivered, destroyed" gives false; "activation, destroyed" gives true. An
        // activation at the very end gives true as well: value() past the end yields an empty
        // string, where at() would assert.
        for (int i = 0; i < log.size(); ++i) {
            if (log.at(i) == QLatin1String("activation")
                && log.value(i + 1) != QLatin1String("delivered"))
                return true;
        }
        return false;
    }

    QStringList log;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A notifier emits activated for either type, so both count as an activation.
        if (event->type() == QEvent::SockAct || event->type() == QEvent::SockClose)
            log << QStringLiteral("activation");
        // False passes the event on to the notifier; true would swallow it, and the channel would
        // not be told of its bytes.
        return false;
    }
};

} // namespace

// A slot whose name ends in _data fills the table for the slot named without it, which then runs
// once per row, with init() before each run.
class TestRS232Interface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void closedChannelDoesNothing();
    void exchangeGivesNothingOnSilence();
    void exchangeReadsTheAnswerBegunInTimeAndLeavesLaterBytes();
    void waitForDataWithoutTime();
    void largeWriteArrivesWhole();
    void writeToAFullLineEnds();
    void secondOpenFailsUntilTheFirstCloses();
    void missingPortReportsItsName_data();
    void missingPortReportsItsName();
    void closeLogsEachTime();
    void lineSettingsReachTheTerminal_data();
    void lineSettingsReachTheTerminal();
    void dataBitsAndParityFlags_data();
    void dataBitsAndParityFlags();
    void eventDrivenChannelSignalsItsBytes();
    void clearInputDropsWaitingBytes();
    void farEndClosed_data();
    void farEndClosed();
    void eventDrivenChannelClosedWhileItSignals_data();
    void eventDrivenChannelClosedWhileItSignals();

private:
    // The handler found at the start, put back when the last test is over.
    QtMessageHandler m_previous = nullptr;
};

void TestRS232Interface::initTestCase()
{
    m_previous = qInstallMessageHandler(recordMessage);
}

void TestRS232Interface::init()
{
    // writeToAFullLineEnds() shortens these static waits. Resetting them here, not at that test's
    // end, also covers a test that returned early on a failed check.
    RS232Interface::timings = RS232Interface::Timings();
    takeMessages();
}

void TestRS232Interface::cleanupTestCase()
{
    qInstallMessageHandler(m_previous);
}

void TestRS232Interface::closedChannelDoesNothing()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorText()));
    SerialPeer peer(pty);
    RS232Interface channel;
    QCOMPARE(channel.exchange("\x7f\x02", 1000, 100), QByteArray());
    QCOMPARE(channel.writeData("abc"), qint64(0));
    QVERIFY(!channel.waitForData(0));
    QVERIFY(channel.readAll().isEmpty());
    QVERIFY(channel.portName().isEmpty());

    // The same after an open and a close.
    CashboxSettings settings = lineTo(pty);
    channel.open(&settings);
    QVERIFY(channel.isOpen());
    channel.close();
    QCOMPARE(channel.exchange("\x7f\x02", 1000, 100), QByteArray());
    QCOMPARE(channel.portName(), pty.slavePath());
    // Asks for one byte and wants none: neither exchange on the closed channel may have put its
    // request on the line.
    QCOMPARE(peer.read(1, 200), QByteArray());
}

void TestRS232Interface::exchangeGivesNothingOnSilence()
{
    OpenLine line;
    QVERIFY(line.isOpen());
    SerialPeer &peer = line.peer;
    RS232Interface &channel = line.channel;

    const QByteArray request = QByteArray::fromHex("7f0201");
    // An empty answer alone does not tell silence from a request that never left, so the peer's
    // side is checked next.
    QCOMPARE(channel.exchange(request, 300, 0), QByteArray());
    QCOMPARE(peer.read(request.size(), 2000), request);
}

void TestRS232Interface::exchangeReadsTheAnswerBegunInTimeAndLeavesLaterBytes()
{
    OpenLine line;
    QVERIFY(line.isOpen());
    SerialPeer &peer = line.peer;
    RS232Interface &channel = line.channel;

    const QByteArray request = QByteArray::fromHex("11229988");
    QByteArray seen;
    peer.run([&](SerialPeer &p) {
        seen = p.read(request.size(), 5000);
        p.pause(100);
        p.send("AB");
        // Well after the exchange's pause has run out.
        p.pause(700);
        p.send("CD");
    });
    // "AB" starts 100 after the request, well within the 2000 allowed for an answer to begin. The
    // 700 of quiet that follows outlasts the pause of 200 that ends an answer, so "CD" is left for
    // readAll().
    QCOMPARE(channel.exchange(request, 2000, 200), QByteArray("AB"));
    QVERIFY(channel.waitForData(5000));
    // The script fills seen while the exchange runs, so it has to be over before seen is compared
    // below.
    QVERIFY(peer.wait());
    QCOMPARE(channel.readAll(), QByteArray("CD"));
    QCOMPARE(seen, request);
}

void TestRS232Interface::waitForDataWithoutTime()
{
    OpenLine line;
    QVERIFY(line.isOpen());
    SerialPeer &peer = line.peer;
    RS232Interface &channel = line.channel;

    // With no time to wait the channel still looks once: false on an empty line, true once a byte
    // is in.
    QVERIFY(!channel.waitForData(0));
    QVERIFY(peer.send("x"));
    // One step of sleep, then a look: the byte is there by then.
    QVERIFY(channel.waitForData(0));
    // The count is an upper limit: asked for 10, read() gives the one byte there is.
    QCOMPARE(channel.read(10), QByteArray("x"));
}

void TestRS232Interface::largeWriteArrivesWhole()
{
    OpenLine line;
    QVERIFY(line.isOpen());
    SerialPeer &peer = line.peer;
    RS232Interface &channel = line.channel;

    // A pseudo-terminal takes about 12 KB a call.
    QByteArray data(64 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated. Drawing from
    // all 256 values lets a byte the terminal changed or swallowed show up in the comparison.
    QRandomGenerator rng(26);
    for (char &c : data)
        c = char(rng.bounded(256));
    // At about 12 KB a call, 65536 bytes need some six calls, so writeData() has to go on after a
    // partial write to return the full count.
    QCOMPARE(channel.writeData(data), qint64(data.size()));
    QCOMPARE(peer.read(data.size(), 10000), data);
}

void TestRS232Interface::writeToAFullLineEnds()
{
    // Nobody reads the master: the line fills and stays full.
    PtyPair pty;
    QVERIFY(pty.isValid());
    // With the master unread, neither the write nor the close can finish by emptying the line.
    // Both have to end by time, and these limits keep the test short.
    RS232Interface::timings.writeStallMs = 200;
    RS232Interface::timings.drainMs = 200;
    RS232Interface channel;
    CashboxSettings settings = lineTo(pty);
    channel.open(&settings);

    const QByteArray data(1024 * 1024, 'z');
    const qint64 written = channel.writeData(data);
    // Some bytes fit before the line filled, but not the whole megabyte: the count has to be a
    // partial one, neither 0 nor 1048576.
    QVERIFY2(written > 0 && written < data.size(), qPrintable(QString::number(written)));
    channel.close();
    QVERIFY(!channel.isOpen());
}

void TestRS232Interface::secondOpenFailsUntilTheFirstCloses()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    CashboxSettings settings = lineTo(pty);
    RS232Interface first;
    first.open(&settings);
    QVERIFY(first.isOpen());
    // Exclusive mode belongs to the terminal, not to the descriptor that set it, so the rig's own
    // slave descriptor shows what the channel did.
    QCOMPARE(exclusiveFlag(pty.slaveFd()), 1);

    RS232Interface second;
    QSignalSpy errors(&second, &AbstractInterface::onInterfaceError);
    second.open(&settings);
    QVERIFY(!second.isOpen());
    // No event loop runs between open() and this count, so the error has to be signalled during
    // the call.
    QCOMPARE(errors.count(), 1);

    first.close();
    // Exclusive mode must not outlive the close while the rig holds the
    // terminal, or a plain user's reopen fails.
    QCOMPARE(exclusiveFlag(pty.slaveFd()), 0);
    second.open(&settings);
    QVERIFY(second.isOpen());
    // The first channel reopens once the second has let go.
    second.close();
    first.open(&settings);
    QVERIFY(first.isOpen());
}

void TestRS232Interface::missingPortReportsItsName_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("plain name, under /dev") << "ttyNoSuchPort26";
    QTest::newRow("path") << "/nonexistent/ttyS0";
    // This one exists and can be opened, so it fails only when it is handled as a terminal.
    QTest::newRow("not a terminal") << "/dev/null";
}

void TestRS232Interface::missingPortReportsItsName()
{
    QFETCH(QString, port);
    RS232Interface channel;
    QSignalSpy errors(&channel, &AbstractInterface::onInterfaceError);
    CashboxSettings settings;
    settings.portName = port;
    channel.open(&settings);
    QVERIFY(!channel.isOpen());
    QCOMPARE(errors.count(), 1);
    const QString text = errors.at(0).at(0).toString();
    // The text begins with the name as the settings give it, so a plain name is reported without
    // the /dev it was looked up under.
    QVERIFY2(text.startsWith(port + QStringLiteral(": cannot open port (")), qPrintable(text));
    // The part after the name that was just checked has 20 characters, so at least three more must
    // follow: an empty reason and its closing bracket would not pass.
    QVERIFY2(text.size() > port.size() + 22, qPrintable(text));
}

void TestRS232Interface::closeLogsEachTime()
{
    RS232Interface channel;
    channel.close();
    QCOMPARE(takeMessages(), QStringList{QStringLiteral("Port already deleted")});

    PtyPair pty;
    QVERIFY(pty.isValid());
    CashboxSettings settings = lineTo(pty);
    channel.open(&settings);
    // Drops what open() logged, so that the list below holds the two closes alone.
    takeMessages();
    channel.close();
    channel.close();
    const QString closing = QStringLiteral("Closing port %1").arg(pty.slavePath());
    // Two calls, three lines: the closing line comes once per call, and the second call adds that
    // the port was closed already.
    QCOMPARE(takeMessages(),
             (QStringList{closing, closing, QStringLiteral("Port already closed")}));
}

void TestRS232Interface::lineSettingsReachTheTerminal_data()
{
    QTest::addColumn<QString>("baudText");
    QTest::addColumn<QString>("stopText");
    QTest::addColumn<QString>("flowText");
    // Holds the termios constant, which need not equal the number: B57600 is a code, so a row
    // carries the speed in both forms.
    QTest::addColumn<uint>("speed");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<bool>("rtsCts");
    QTest::addColumn<bool>("xonXoff");
    QTest::newRow("9600 8N1") << "9600"
                              << "1"
                              << "none" << uint(B9600) << false << false << false;
    QTest::newRow("57600, two stop bits") << "57600"
                                          << "2"
                                          << "none" << uint(B57600) << true << false << false;
    QTest::newRow("115200, hardware flow") << "115200"
                                           << "1"
                                           << "hardware" << uint(B115200) << false << true << false;
    QTest::newRow("19200, xon/xoff") << "19200"
                                     << "2"
                                     << "xonxoff" << uint(B19200) << true << false << true;
}

void TestRS232Interface::lineSettingsReachTheTerminal()
{
    QFETCH(QString, baudText);
    QFETCH(QString, stopText);
    QFETCH(QString, flowText);
    QFETCH(uint, speed);
    QFETCH(bool, twoStopBits);
    QFETCH(bool, rtsCts);
    QFETCH(bool, xonXoff);

    PtyPair pty;
    QVERIFY(pty.isValid());
    CashboxSettings settings;
    settings.portName = pty.slavePath();
    settings.setBaudRate(baudText);
    settings.setStopBits(stopText);
    settings.setFlowControl(flowText);
    RS232Interface channel;
    channel.open(&settings);
    QVERIFY(channel.isOpen());

    termios tio;
    // Modes belong to the terminal as a whole, so the rig's descriptor reads back what the channel
    // set through its own.
    QCOMPARE(::tcgetattr(pty.slaveFd(), &tio), 0);
    QCOMPARE(uint(::cfgetospeed(&tio)), speed);
    QCOMPARE(uint(::cfgetispeed(&tio)), speed);
    QCOMPARE(bool(tio.c_cflag & CSTOPB), twoStopBits);
    QCOMPARE(bool(tio.c_cflag & CRTSCTS), rtsCts);
    // IXON lets an incoming XOFF pause the output, IXOFF sends one to pause the far end. Flow
    // control in both directions needs the two together.
    QCOMPARE(bool(tio.c_iflag & IXON), xonXoff);
    QCOMPARE(bool(tio.c_iflag & IXOFF), xonXoff);
    // Raw: no echo, no line editing, no translation of bytes.
    QCOMPARE(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), tcflag_t(0));
    // Frames are binary: ICRNL would turn a 0x0D in one into 0x0A, and ISTRIP would turn 0xC0 into
    // 0x40.
    QCOMPARE(tio.c_iflag & (ICRNL | INLCR | ISTRIP), tcflag_t(0));
    QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
}

void TestRS232Interface::dataBitsAndParityFlags_data()
{
    // A pseudo-terminal forces 8 bits without parity, so these are checked
    // on the modes the port builds.
    QTest::addColumn<QString>("bitsText");
    QTest::addColumn<QString>("parityText");
    QTest::addColumn<uint>("size");
    QTest::addColumn<bool>("parityOn");
    QTest::addColumn<bool>("odd");
    QTest::newRow("8 none") << "8"
                            << "none" << uint(CS8) << false << false;
    QTest::newRow("7 even") << "7"
                            << "even" << uint(CS7) << true << false;
    QTest::newRow("6 odd") << "6"
                           << "odd" << uint(CS6) << true << true;
    QTest::newRow("5 none") << "5"
                            << "none" << uint(CS5) << false << false;
    QTest::newRow("9 falls back to 8") << "9"
                                       << "none" << uint(CS8) << false << false;
}

void TestRS232Interface::dataBitsAndParityFlags()
{
    QFETCH(QString, bitsText);
    QFETCH(QString, parityText);
    QFETCH(uint, size);
    QFETCH(bool, parityOn);
    QFETCH(bool, odd);
    CashboxSettings settings;
    settings.setDataBits(bitsText);
    settings.setParity(parityText);
    // The values go in by position, so their order has to follow the members of TermiosLine.
    const TermiosLine line{settings.baudRate, settings.dataBits, settings.parity, settings.stopBits,
                           settings.flowControl};
    TermiosModes modes;
    QCOMPARE(termiosPortModes(&line, &modes), 0);
    // CSIZE covers more than one bit, so the masked value is compared whole; a test of a single
    // bit could not tell CS7 from CS8.
    QCOMPARE(modes.controlFlags & CSIZE, size);
    QCOMPARE(bool(modes.controlFlags & PARENB), parityOn);
    QCOMPARE(bool(modes.controlFlags & PARODD), odd);
    // PARENB adds the parity bit to the line, but received bytes are checked against it only with
    // INPCK, so the two go together.
    QCOMPARE(bool(modes.inputFlags & INPCK), parityOn);
    // Without CREAD nothing is received. CLOCAL makes the terminal ignore the modem lines, so a
    // device that raises no carrier can still be used.
    QVERIFY(modes.controlFlags & CREAD);
    QVERIFY(modes.controlFlags & CLOCAL);
}

void TestRS232Interface::eventDrivenChannelSignalsItsBytes()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialPeer peer(pty);
    RS232Interface channel;
    // Has to come before open(), which makes the notifier for a channel that does not poll.
    channel.polling = false;
    QSignalSpy reads(&channel, &AbstractInterface::onDataRead);
    CashboxSettings settings = lineTo(pty);
    channel.open(&settings);
    QVERIFY(channel.isOpen());

    const QByteArray sent = QByteArray::fromHex("7f0331c0");
    QVERIFY(peer.send(sent));
    QByteArray got;
    // The four bytes may come in one signal or in several, so the pieces are joined until the
    // length is met. wait() runs the event loop and gives false after 5 seconds without a signal,
    // which ends the loop and leaves the comparison to fail. Clearing the spy keeps a piece from
    // being added twice.
    while (got.size() < sent.size() && reads.wait(5000)) {
        for (const QList<QVariant> &args : std::as_const(reads))
            got += args.at(0).toByteArray();
        reads.clear();
    }
    QCOMPARE(got, sent);
}

void TestRS232Interface::clearInputDropsWaitingBytes()
{
    OpenLine line;
    QVERIFY(line.isOpen());
    SerialPeer &peer = line.peer;
    RS232Interface &channel = line.channel;

    QVERIFY(peer.send("stale answer"));
    // The stale bytes must have arrived before the clear; otherwise they could come in after it
    // and be read as part of the fresh answer.
    QVERIFY(channel.waitForData(5000));
    channel.clearInput();
    QVERIFY(!channel.waitForData(100));
    QVERIFY(peer.send("fresh"));
    QVERIFY(channel.waitForData(5000));
    QCOMPARE(channel.readAll(), QByteArray("fresh"));
}

void TestRS232Interface::farEndClosed_data()
{
    // What the channel does first after the line went: the poll's wait and
    // read, or a frame written to the register.
    QTest::addColumn<QString>("first");
    QTest::newRow("wait for data") << "wait";
    QTest::newRow("read") << "read";
    QTest::newRow("read some") << "read some";
    QTest::newRow("write") << "write";
    QTest::newRow("exchange") << "exchange";
}

void TestRS232Interface::farEndClosed()
{
    QFETCH(QString, first);
    PtyPair pty;
    QVERIFY(pty.isValid());
    // Held by pointer so that the far end can go in mid-test, while pty lives on and still gives
    // the slave's path.
    std::unique_ptr<SerialPeer> peer(new SerialPeer(pty));
    RS232Interface channel;
    CashboxSettings settings = lineTo(pty);
    channel.open(&settings);
    QVERIFY(channel.isOpen());
    // Attached after the open, with the log emptied too, so that what is counted below comes from
    // the loss of the line alone.
    QSignalSpy errors(&channel, &AbstractInterface::onInterfaceError);
    takeMessages();

    // A USB adapter pulled out: the device's end of the line goes.
    peer.reset();
    // One call per row: the first to meet the dead line has to close the channel and report it,
    // and a second would find the channel closed already.
    if (first == "wait")
        QVERIFY(!channel.waitForData(200));
    else if (first == "read")
        QVERIFY(channel.readAll().isEmpty());
    else if (first == "read some")
        QVERIFY(channel.read(10).isEmpty());
    else if (first == "write")
        QVERIFY(channel.writeData("abc") <= 0);
    else
        QVERIFY(channel.exchange("abc", 200, 10).isEmpty());
    QVERIFY(!channel.isOpen());
    QCOMPARE(errors.count(), 1);
    const QString text = errors.at(0).at(0).toString();
    QVERIFY2(text.startsWith(pty.slavePath() + QStringLiteral(": ")), qPrintable(text));

    // A channel that is not open does nothing, and tells nothing more.
    QVERIFY(!channel.waitForData(0));
    QVERIFY(channel.readAll().isEmpty());
    QCOMPARE(channel.writeData("abc"), qint64(0));
    QVERIFY(channel.exchange("abc", 200, 10).isEmpty());
    QCOMPARE(errors.count(), 1);
    // filter() keeps the messages that contain the error's text. One entry equal to that text
    // means the loss was logged once, with nothing added.
    const QStringList told = takeMessages().filter(text);
    QCOMPARE(told, QStringList{text});
    QCOMPARE(channel.portName(), pty.slavePath());
}

void TestRS232Interface::eventDrivenChannelClosedWhileItSignals_data()
{
    // Who closes the channel while its bytes are being signalled: the
    // register's end of the line going, or the channel's owner on the bytes.
    QTest::addColumn<bool>("farEnd");
    QTest::newRow("far end closed") << true;
    QTest::newRow("closed by its owner on its bytes") << false;
}

void TestRS232Interface::eventDrivenChannelClosedWhileItSignals()
{
    QFETCH(bool, farEnd);
    PtyPair pty;
    QVERIFY(pty.isValid());
    std::unique_ptr<SerialPeer> peer(new SerialPeer(pty));
    RS232Interface channel;
    channel.polling = false;
    QSignalSpy errors(&channel, &AbstractInterface::onInterfaceError);
    QSignalSpy reads(&channel, &AbstractInterface::onDataRead);
    // Both objects live in this thread, so close() is called directly, inside the emission of
    // onDataRead, which itself runs inside the notifier's signal. Deleting the notifier at that
    // point would destroy an object that is still emitting. The spy was connected first, so it has
    // recorded the bytes by then.
    if (!farEnd)
        connect(&channel, &AbstractInterface::onDataRead, &channel, &RS232Interface::close);
    CashboxSettings settings = lineTo(pty);
    channel.open(&settings);
    QVERIFY(channel.isOpen());
    // The notifier is a child of the channel and exists only once the port is open.
    QSocketNotifier *notifier = channel.findChild<QSocketNotifier *>();
    QVERIFY(notifier);
    const NotifierWatch watch(notifier);

    QVERIFY(peer->send("last words"));
    if (farEnd) {
        // The bytes and the hang-up are both there before the event loop runs again, so the
        // channel may meet the end of the line while it handles the bytes.
        peer.reset();
        QTRY_COMPARE(errors.count(), 1);
    } else {
        QTRY_COMPARE(reads.count(), 1);
        QCOMPARE(errors.count(), 0);
    }
    QVERIFY(!channel.isOpen());
    // The notifier goes, once no activation of it is being delivered.
    QTRY_VERIFY2(watch.log.contains(QStringLiteral("destroyed")), qPrintable(watch.log.join(' ')));
    QVERIFY2(!watch.cutShort(), qPrintable(watch.log.join(' ')));
    QCOMPARE(watch.log.last(), QStringLiteral("destroyed"));
    QVERIFY(!channel.findChild<QSocketNotifier *>());
}

// A core application is enough: its event loop drives the notifiers and the waits of the spies,
// and no display is needed.
QTEST_GUILESS_MAIN(TestRS232Interface)
#include "tst_rs232interface.moc"
