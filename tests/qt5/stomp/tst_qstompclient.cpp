/*
 * Checks a STOMP client on two levels: messages handed straight to receiveMessage() without a
 * socket, and full exchanges with a scripted WebSocket server over TLS. The first level pins how a
 * stream is cut into frames, beats and leftovers; the second pins certificate checks, the exact
 * bytes sent and the way a connection ends. Most tests are table driven: a _data slot fills rows
 * and the slot of the same name runs once per row. The certificates come from one authority that
 * initTestCase() creates, so it has to succeed before a test with a server can run. In those tests
 * the script is set before the client connects, and signal spies mark when an exchange has got far
 * enough to compare.
 */
#include "stomp/qstompclient.h"

#include "fixtures/fakemakerserver.h"
#include "fixtures/logcapture.h"
#include "fixtures/rawbytes.h"
#include "fixtures/testca.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextCodec>
#include <QWebSocket>
#include <QtTest>

#include <functional>

// A row of a test table can carry a call on the client, so one test body serves many builder
// methods.
typedef std::function<void(QStompClient &)> ClientCall;
// QTest::addColumn() and QFETCH need the type known to the meta-type system. The macro specialises
// a Qt template and so has to stand at global scope, before the unnamed namespace opens.
Q_DECLARE_METATYPE(ClientCall)
Q_DECLARE_METATYPE(FakeMakerServer::Step)

namespace {

// How long a test waits for something that happens at once over loopback.
struct Waits
{
    // An upper limit and no delay: a wait returns as soon as its signal arrives, so a high value
    // costs time only when a test fails.
    static constexpr int socketMs = 10000;
};

// 44 bytes: 8 for the command line, 15 and 13 for the two headers, 1 for the blank line, 5 of
// body, then NUL and LF. The rows below cut it by these offsets, so a change to its text moves
// their cuts. The NUL inside the literal is why it goes through rawBytes(): a plain conversion
// from a char pointer would stop there.
const QByteArray frameA = rawBytes("MESSAGE\nsubscription:s\nmessage-id:1\n\nfirst\0\n");
const QByteArray frameB = rawBytes("MESSAGE\nsubscription:s\nmessage-id:2\n\nsecond\0\n");

// Reduces frames to their undecoded bodies, in order, so that a single comparison checks number,
// order and content of what was received.
QList<QByteArray> bodiesOf(const QList<QStompResponseFrame> &frames)
{
    QList<QByteArray> bodies;
    for (const QStompResponseFrame &frame : frames)
        bodies.append(frame.rawBody());
    return bodies;
}

typedef FakeMakerServer::Step Step;

} // namespace

// QtTest runs the private slots in the order they are declared, initTestCase() before the others;
// if that one fails, the rest are not run.
class TestQStompClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void receiveStepCutsFrames_data();
    void receiveStepCutsFrames();
    void unendedFrameIsHeldWithinItsBound_data();
    void unendedFrameIsHeldWithinItsBound();
    void stateWithoutSocket();

    void tlsIsVerified_data();
    void tlsIsVerified();
    void buildersSendExactFrames_data();
    void buildersSendExactFrames();
    void receivesWhatTheServerSends_data();
    void receivesWhatTheServerSends();
    void closesWithNormalClosure();
    void worksOnACallersSocket();

private:
    // Returns null when the connection does not come up, since QVERIFY returns without a value and
    // cannot be used in a function that has a result. The caller has to check the pointer. The
    // parent owns the client in either case.
    QStompClient *connectedClient(FakeMakerServer &server, QObject *parent);

    // Shared by the tests with a server: it supplies the server's certificates and also the
    // client's TLS configuration, so both ends agree on whom to trust.
    TestCa m_ca;
};

void TestQStompClient::initTestCase()
{
    // The frames' text in the debug log would bury the test's own output.
    QLoggingCategory::setFilterRules(QStringLiteral("stomp.debug=false"));
    // Without the certificates no TLS test can work, so a failure here stops the whole run with
    // the reason in the output.
    QVERIFY2(m_ca.create(), qPrintable(m_ca.errorString()));
}

// Each row lists messages in order of arrival, then what must result: the bodies of the frames
// cut, the bytes left in the buffer, the number of beats and the number of frameReceived signals.
void TestQStompClient::receiveStepCutsFrames_data()
{
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<QList<QByteArray>>("bodies");
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("beats");
    QTest::addColumn<int>("frameSignals");

    // The body is 5 bytes, a NUL b NUL c, and starts at offset 26. Cutting at the first NUL would
    // give "a", so the rows that use it pass only if content-length decides.
    const QByteArray cut = rawBytes("MESSAGE\ncontent-length:5\n\na\0b\0c\0\n");
    const QList<QByteArray> ab{"first", "second"};

    QTest::newRow("whole") << QList<QByteArray>{frameA} << QList<QByteArray>{"first"}
                           << QByteArray() << 0 << 1;
    // frameReceived is emitted once for a message that completes frames, not once per frame: two
    // bodies here, but one signal. A receiver therefore has to fetch until nothing is left.
    QTest::newRow("two in one message")
        << QList<QByteArray>{frameA + frameB} << ab << QByteArray() << 0 << 1;
    // The cut after 12 bytes falls inside a header name, "subs" and "cription", so the client must
    // join the parts before it reads headers.
    QTest::newRow("split in the headers") << QList<QByteArray>{frameA.left(12), frameA.mid(12)}
                                          << QList<QByteArray>{"first"} << QByteArray() << 0 << 1;
    // The three rows from here move the cut towards the end: the last piece is "t" NUL LF, then
    // NUL LF, then LF alone. Such short pieces must still complete the frame and not be mistaken
    // for beats while they hold anything but EOLs.
    QTest::newRow("last piece of 3 bytes") << QList<QByteArray>{frameA.chopped(3), frameA.right(3)}
                                           << QList<QByteArray>{"first"} << QByteArray() << 0 << 1;
    QTest::newRow("last piece of 2 bytes") << QList<QByteArray>{frameA.chopped(2), frameA.right(2)}
                                           << QList<QByteArray>{"first"} << QByteArray() << 0 << 1;
    // The NUL ends the frame; the LF after it, alone, is a beat.
    QTest::newRow("last piece of 1 byte") << QList<QByteArray>{frameA.chopped(1), frameA.right(1)}
                                          << QList<QByteArray>{"first"} << QByteArray() << 1 << 1;
    QTest::newRow("length-cut with NULs, then a further frame")
        << QList<QByteArray>{cut + frameB} << QList<QByteArray>{rawBytes("a\0b\0c"), "second"}
        << QByteArray() << 0 << 1;
    // The first 28 bytes end just after the NUL that follows "a". With 2 of 5 body bytes present
    // the client has to wait; the other 3 come with the second message.
    QTest::newRow("length-cut waits past a NUL of its body")
        << QList<QByteArray>{cut.left(28), cut.mid(28)} << QList<QByteArray>{rawBytes("a\0b\0c")}
        << QByteArray() << 0 << 1;
    // EOLs between frames that share a message with them are skipped and do not count as beats, so
    // the beat column stays 0.
    QTest::newRow("EOLs after NULs")
        << QList<QByteArray>{frameA + "\n\r\n\n" + frameB + "\r\n"} << ab << QByteArray() << 0 << 1;
    QTest::newRow("CR LF frame") << QList<QByteArray>{rawBytes(
        "RECEIPT\r\nreceipt-id:7\r\n\r\n\0\r\n")}
                                 << QList<QByteArray>{QByteArray()} << QByteArray() << 0 << 1;
    QTest::newRow("garbage before a frame is dropped through its NUL LF")
        << QList<QByteArray>{rawBytes("garbage\0\n") + frameA} << QList<QByteArray>{"first"}
        << QByteArray() << 0 << 1;
    // Text with no frame in it is dropped at once, unlike the 2 bytes of the short message row
    // below, which are kept because they may be the start of a command.
    QTest::newRow("garbage without NUL empties the buffer")
        << QList<QByteArray>{"no frame here\nat all"} << QList<QByteArray>() << QByteArray() << 0
        << 0;
    // The header line without a colon makes the first frame invalid. It is taken out of the stream
    // up to its NUL LF, so the frame behind it in the same message is still found.
    QTest::newRow("unparsable frame dropped, the next kept")
        << QList<QByteArray>{rawBytes("MESSAGE\nno colon\n\nx\0\n") + frameB}
        << QList<QByteArray>{"second"} << QByteArray() << 0 << 1;
    QTest::newRow("short message buffered")
        << QList<QByteArray>{"ab"} << QList<QByteArray>() << QByteArray("ab") << 0 << 0;
    // A message of 1 to 3 EOLs is a beat wherever it comes, also between the
    // parts of a frame: the frame is cut from the parts around it.
    QTest::newRow("beat between the parts of a frame")
        << QList<QByteArray>{frameA.left(12), "\n", frameA.mid(12)} << QList<QByteArray>{"first"}
        << QByteArray() << 1 << 1;
    // The parts are "MESSAGE" with its LF, "subscripti", "on:s" and the rest from the LF on. The
    // beats of 2, 2 and 3 bytes between them would break the header block if they were added to
    // the buffer.
    QTest::newRow("beats of each length between the parts of a frame")
        << QList<QByteArray>{frameA.left(8),    "\r\n",   frameA.mid(8, 10), "\n\n",
                             frameA.mid(18, 4), "\n\r\n", frameA.mid(22)}
        << QList<QByteArray>{"first"} << QByteArray() << 3 << 1;
    QTest::newRow("beat after the blank line of a frame")
        << QList<QByteArray>{"MESSAGE\nid:1\n\n", "\n", rawBytes("x\0\n")} << QList<QByteArray>{"x"}
        << QByteArray() << 1 << 1;
    // The blank line that ends the headers, sent alone, is taken for a beat
    // too: what is left is no frame, and is dropped at its NUL.
    QTest::newRow("LF alone inside a frame is a beat")
        << QList<QByteArray>{"MESSAGE\nid:1\n", "\n", rawBytes("x\0\n")} << QList<QByteArray>()
        << QByteArray() << 1 << 0;
    // Not EOLs alone: the end of a frame whose body ends with an LF.
    QTest::newRow("last piece of LF NUL LF")
        << QList<QByteArray>{"MESSAGE\nid:1\n\nab", rawBytes("\n\0\n")} << QList<QByteArray>{"ab\n"}
        << QByteArray() << 0 << 1;
    // One EOL more than a beat may have. The first LF ends the id header, the second is the blank
    // line, and the other two open the body, which becomes LF LF x.
    QTest::newRow("four EOLs inside a frame are part of it")
        << QList<QByteArray>{"MESSAGE\nid:1", "\n\n\n\n", rawBytes("x\0\n")}
        << QList<QByteArray>{"\n\nx"} << QByteArray() << 0 << 1;
    // A message counts as one beat however many EOLs it holds: three messages with 1, 2 and 2
    // bytes give 3 beats, not 5.
    QTest::newRow("beats") << QList<QByteArray>{"\n", "\r\n", "\n\n"} << QList<QByteArray>()
                           << QByteArray() << 3 << 0;
    // A CR LF beat may come as two messages, its CR in one and its LF in the
    // next: one beat, and nothing of it reaches the frames around it.
    QTest::newRow("CR LF beat in two messages before a frame")
        << QList<QByteArray>{"\r", "\n", frameA} << QList<QByteArray>{"first"} << QByteArray() << 1
        << 1;
    QTest::newRow("CR LF beat in two messages between the parts of a frame")
        << QList<QByteArray>{frameA.left(12), "\r", "\n", frameA.mid(12)}
        << QList<QByteArray>{"first"} << QByteArray() << 1 << 1;
    QTest::newRow("beat ending in CR, its LF in the next message")
        << QList<QByteArray>{"\n\r", "\n", frameA} << QList<QByteArray>{"first"} << QByteArray()
        << 1 << 1;
    // The leading LF completes the beat begun by the CR and has to be taken off before the frame
    // is read from the rest of that message.
    QTest::newRow("the LF of a beat at the head of a frame's message")
        << QList<QByteArray>{"\r", "\n" + frameA} << QList<QByteArray>{"first"} << QByteArray() << 1
        << 1;
    // A CR whose LF never comes is no beat, and is not buffered.
    QTest::newRow("lone CR before a frame")
        << QList<QByteArray>{"\r", frameA} << QList<QByteArray>{"first"} << QByteArray() << 0 << 1;
    QTest::newRow("lone CR inside a frame")
        << QList<QByteArray>{frameA.left(12), "\r", frameA.mid(12)} << QList<QByteArray>{"first"}
        << QByteArray() << 0 << 1;
    QTest::newRow("a frame between beats") << QList<QByteArray>{"\n", frameA, "\n"}
                                           << QList<QByteArray>{"first"} << QByteArray() << 2 << 1;
    // Cut at its NUL LF; the frame then reads the header as a length of 0.
    QTest::newRow("length not a number")
        << QList<QByteArray>{rawBytes("MESSAGE\ncontent-length:x\n\nbody\0\n") + frameB}
        << QList<QByteArray>{QByteArray(), "second"} << QByteArray() << 0 << 1;
    // The 20 bytes end right before the colon of the first header. They stay in the buffer
    // unchanged and no signal announces them.
    QTest::newRow("incomplete frame stays buffered")
        << QList<QByteArray>{frameA.left(20)} << QList<QByteArray>() << frameA.left(20) << 0 << 0;
}

void TestQStompClient::receiveStepCutsFrames()
{
    QFETCH(QList<QByteArray>, messages);
    QFETCH(QList<QByteArray>, bodies);
    QFETCH(QByteArray, buffer);
    QFETCH(int, beats);
    QFETCH(int, frameSignals);

    // No socket is set: receiveMessage() does the cutting by itself, which lets a row choose the
    // message borders exactly.
    QStompClient client;
    QSignalSpy received(&client, &QStompClient::frameReceived);
    QSignalSpy beat(&client, &QStompClient::heartBeatRecieved);
    QSignalSpy bytes(&client, &QStompClient::bytesRecieved);
    for (const QByteArray &message : messages)
        client.receiveMessage(message);

    // Fetching takes the frames out of the client, so the count checked at the end of this test
    // must be 0 even for rows with several frames.
    QCOMPARE(bodiesOf(client.fetchAllFrames()), bodies);
    QCOMPARE(client.receiveBuffer(), buffer);
    QCOMPARE(beat.count(), beats);
    QCOMPARE(received.count(), frameSignals);
    // bytesRecieved reports the size of each message as it came, beats and dropped garbage
    // included, so the counts follow the input and not the frames.
    QCOMPARE(bytes.count(), messages.size());
    for (int i = 0; i < messages.size(); ++i)
        QCOMPARE(bytes.at(i).at(0).toInt(), messages.at(i).size());
    QCOMPARE(client.framesAvailable(), 0);
}

// The heads differ in what the client is waiting for when the bound is reached: a NUL, a length
// not yet met, or the end of the headers. Two message sizes show that the bound does not depend on
// how coarsely the data arrives.
void TestQStompClient::unendedFrameIsHeldWithinItsBound_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("messageBytes");

    QTest::newRow("without content-length, in messages of 64 KiB")
        << QByteArray("MESSAGE\nsubscription:s\nmessage-id:1\n\n") << 64 * 1024;
    QTest::newRow("without content-length, in messages of 1 MiB")
        << QByteArray("MESSAGE\nsubscription:s\nmessage-id:1\n\n") << 1024 * 1024;
    // The announced length is twice the bound, so waiting for it to be met would mean holding more
    // than is allowed.
    QTest::newRow("with a content-length past the bound")
        << (QByteArray("MESSAGE\nsubscription:s\ncontent-length:")
            + QByteArray::number(2 * QStompClient::MaxFrameBytes) + "\n\n")
        << 64 * 1024;
    QTest::newRow("headers that do not end")
        << QByteArray("MESSAGE\nsubscription:s\nmessage-id:") << 64 * 1024;
}

// A frame that does not end within the bound is dropped as it passes it,
// and what follows up to its NUL with it: the buffer never holds more, and
// the next frame is read as usual.
void TestQStompClient::unendedFrameIsHeldWithinItsBound()
{
    QFETCH(QByteArray, head);
    QFETCH(int, messageBytes);
    QStompClient client;
    LogCapture log;
    // The filler has neither NUL nor EOL, so it cannot end the frame, end its headers or pass for
    // a beat.
    const QByteArray piece(messageBytes, 'x');
    client.receiveMessage(head);
    // The largest size seen after a message. Looking only at the end would miss a buffer that had
    // grown too far and was then emptied.
    int held = client.receiveBuffer().size();
    qint64 sent = head.size();
    // Runs more than two messages past the bound, so that pieces arriving after the drop are
    // covered too and must not start to pile up again.
    while (sent <= QStompClient::MaxFrameBytes + 2 * messageBytes) {
        client.receiveMessage(piece);
        sent += piece.size();
        held = qMax(held, client.receiveBuffer().size());
    }
    // The four x and the NUL still belong to the dropped frame. The frame right behind them in the
    // same message must come through, which shows that discarding stops at that NUL.
    client.receiveMessage(rawBytes("xxxx\0\n") + frameB);
    QCOMPARE(bodiesOf(client.fetchAllFrames()), QList<QByteArray>{"second"});
    QVERIFY2(held <= QStompClient::MaxFrameBytes,
             qPrintable(QStringLiteral("%1 bytes held").arg(held)));
    QCOMPARE(client.receiveBuffer(), QByteArray());
    // One warning names the bound for the whole dropped frame; a warning for each discarded
    // message would raise the count.
    QCOMPARE(log.warnings().filter(QString::number(QStompClient::MaxFrameBytes)).size(), 1);
}

// A client without a socket has to answer its getters with fixed values, ignore what it is told to
// send, and still cut and queue frames.
void TestQStompClient::stateWithoutSocket()
{
    QStompClient client;
    QCOMPARE(client.socketErrorString(), QStringLiteral("No socket"));
    QCOMPARE(client.socketState(), QAbstractSocket::UnconnectedState);
    QCOMPARE(client.socketErrorCode(), QAbstractSocket::UnknownSocketError);
    QVERIFY(!client.socket());
    QVERIFY(!client.fetchFrame().isValid());
    QCOMPARE(client.contentEncoding(), QByteArray("UTF-8"));

    QSignalSpy sent(&client, &QStompClient::bytesSended);
    client.send("/queue/a", QStringLiteral("{}"));
    client.sendHeartBeat();
    client.disconnectFromHost();
    // Nothing left the client, so nothing may be reported as sent, although send() was called with
    // a valid frame.
    QCOMPARE(sent.count(), 0);

    client.receiveMessage(frameA + frameB);
    QCOMPARE(client.framesAvailable(), 2);
    // Frames come out oldest first, one per call: the body identifies the first and the message id
    // the second.
    QCOMPARE(client.fetchFrame().rawBody(), QByteArray("first"));
    QCOMPARE(client.fetchFrame().messageId(), QByteArray("2"));
}

// The second column is a part of the TLS error text expected in the log; empty means that the
// connection must succeed.
void TestQStompClient::tlsIsVerified_data()
{
    QTest::addColumn<int>("serverCase");
    QTest::addColumn<QString>("logged");

    QTest::newRow("valid") << int(TestCa::Valid) << QString();
    QTest::newRow("expired") << int(TestCa::Expired) << QStringLiteral("expired");
    QTest::newRow("other name") << int(TestCa::OtherName) << QStringLiteral("host name");
    QTest::newRow("unknown CA") << int(TestCa::UnknownCa) << QStringLiteral("issuer");
    QTest::newRow("self-signed") << int(TestCa::SelfSigned)
                                 << QStringLiteral("is self-signed, and untrusted");
    QTest::newRow("chain to an untrusted root")
        << int(TestCa::UntrustedChain)
        << QStringLiteral("root certificate of the certificate chain is self-signed");
}

void TestQStompClient::tlsIsVerified()
{
    QFETCH(int, serverCase);
    QFETCH(QString, logged);

    FakeMakerServer server(m_ca);
    QVERIFY(server.start());
    // Has to be chosen before the client connects, because the certificate is presented during the
    // handshake.
    server.setTlsCase(TestCa::ServerCase(serverCase));
    QStompClient client;
    QSignalSpy connected(&client, &QStompClient::socketConnected);
    QSignalSpy failed(&client, &QStompClient::socketError);
    QSignalSpy disconnected(&client, &QStompClient::socketDisconnected);
    if (!logged.isEmpty()) {
        // QtTest fails the test if a message announced this way never comes, so this also checks
        // that the reason is logged. The pattern wants a number, a blank and a quoted text that
        // contains the reason.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\d+ \".*%1").arg(logged)));
    }
    client.connectToHost(server.stompUrl(), m_ca.clientConfiguration());

    if (logged.isEmpty()) {
        QVERIFY(connected.wait(Waits::socketMs));
        QVERIFY(server.waitForScript());
        // Trust is checked both ways: the server must have received the certificate from the
        // client's configuration.
        QCOMPARE(server.clientCertificate(), m_ca.clientCertificate());
        QCOMPARE(server.requestPath(), QStringLiteral("/terminal-server/api/websocket/websocket"));
        QVERIFY(server.requestedProtocol().isEmpty());
        return;
    }
    // The macro polls the spy while events are processed, so it also passes if the signal came
    // before the wait began.
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), Waits::socketMs);
    QCOMPARE(failed.first().at(0).value<QAbstractSocket::SocketError>(),
             QAbstractSocket::SslHandshakeFailedError);
    QTRY_COMPARE_WITH_TIMEOUT(client.socketState(), QAbstractSocket::UnconnectedState,
                              Waits::socketMs);
    QVERIFY(connected.isEmpty());
    // A refused certificate ends the attempt within TLS, so the server must not have counted a
    // connection.
    QCOMPARE(server.connectionCount(), 0);
}

QStompClient *TestQStompClient::connectedClient(FakeMakerServer &server, QObject *parent)
{
    auto *client = new QStompClient(parent);
    QSignalSpy connected(client, &QStompClient::socketConnected);
    client->connectToHost(server.stompUrl(), m_ca.clientConfiguration());
    // The signal is delivered by the event loop that wait() runs, and the spy exists before the
    // connection is started, so it cannot be missed.
    if (!connected.wait(Waits::socketMs))
        return nullptr;
    return client;
}

// Frames are written here without their closing NUL LF, which the test adds. Header order is part
// of the expectation: headers passed by the caller come first, then those the builder sets.
void TestQStompClient::buildersSendExactFrames_data()
{
    QTest::addColumn<ClientCall>("call");
    QTest::addColumn<QByteArray>("frame");

    // The id in this list clashes with the one subscribe() sets. The argument wins but takes the
    // place of the old header, so id stands before destination in that row and after it in the row
    // without extra headers.
    const QStompHeaderList extra{{"x-a", "1"}, {"id", "old"}};
    // The blanks around the passcode must arrive as given. The next row shows that login and
    // passcode are left out entirely when no credentials are passed.
    QTest::newRow("login")
        << ClientCall([](QStompClient &c) { c.login("/", 1000, 2000, "user", " pass "); })
        << QByteArray("CONNECT\nlogin:user\npasscode: pass \naccept-version:1.2\nhost:/\n"
                      "heart-beat:1000,2000\ncontent-length:0\n\n");
    QTest::newRow("login without credentials")
        << ClientCall([](QStompClient &c) { c.login("vh", 0, 0); })
        << QByteArray("CONNECT\naccept-version:1.2\nhost:vh\nheart-beat:0,0\ncontent-length:0\n\n");
    QTest::newRow("logout") << ClientCall([](QStompClient &c) { c.logout(); })
                            << QByteArray("DISCONNECT\ncontent-length:0\n\n");
    // The length counts encoded bytes, not characters: the body has 9 characters, but the Cyrillic
    // letter takes 2 bytes in UTF-8, which gives 10.
    QTest::newRow("send") << ClientCall([](QStompClient &c) {
        c.send("/app/egais_state", QStringLiteral("{\"a\":\"б\"}"), "tx-1", {{"msgType", "state"}});
    })
                          << QByteArray("SEND\nmsgType:state\ncontent-encoding:UTF-8\ndestination:/"
                                        "app/egais_state\n"
                                        "content-length:10\ntransaction:tx-1\n\n{\"a\":\"б\"}");
    // The receipt goes after the frame's own headers.
    QTest::newRow("send with a receipt")
        << ClientCall([](QStompClient &c) {
               c.send("/app/egais_command_reply", QStringLiteral("{}"), QByteArray(),
                      {{"msgType", "reply"}}, "7");
           })
        << QByteArray("SEND\nmsgType:reply\ncontent-encoding:UTF-8\n"
                      "destination:/app/egais_command_reply\ncontent-length:2\nreceipt:7\n\n{}");
    // The destination argument replaces the value of the caller's header instead of adding a
    // second one, so the server sees /queue/b once.
    QTest::newRow("send with its own destination header") << ClientCall([](QStompClient &c) {
        c.send("/queue/b", QString(), QByteArray(), {{"destination", "/queue/a"}});
    }) << QByteArray("SEND\ndestination:/queue/b\ncontent-encoding:UTF-8\ncontent-length:0\n\n");
    QTest::newRow("subscribe")
        << ClientCall(
               [extra](QStompClient &c) { c.subscribe("/queue/mirpa1", false, "s-1", extra); })
        << QByteArray("SUBSCRIBE\nx-a:1\nid:s-1\ndestination:/queue/mirpa1\nack:client\n"
                      "content-length:0\n\n");
    QTest::newRow("subscribe auto")
        << ClientCall([](QStompClient &c) { c.subscribe("/queue/q", true, "s-2"); })
        << QByteArray("SUBSCRIBE\ndestination:/queue/q\nid:s-2\nack:auto\ncontent-length:0\n\n");
    QTest::newRow("unsubscribe") << ClientCall([](QStompClient &c) { c.unsubscribe("s-1"); })
                                 << QByteArray("UNSUBSCRIBE\nid:s-1\ncontent-length:0\n\n");
    QTest::newRow("ack") << ClientCall([](QStompClient &c) { c.ack("m-1", "tx"); })
                         << QByteArray("ACK\nid:m-1\ntransaction:tx\ncontent-length:0\n\n");
    QTest::newRow("nack") << ClientCall([](QStompClient &c) { c.nack("m-2"); })
                          << QByteArray("NACK\nid:m-2\ncontent-length:0\n\n");
    QTest::newRow("begin") << ClientCall([](QStompClient &c) { c.begin("tx"); })
                           << QByteArray("BEGIN\ntransaction:tx\ncontent-length:0\n\n");
    QTest::newRow("commit") << ClientCall([](QStompClient &c) { c.commit("tx"); })
                            << QByteArray("COMMIT\ntransaction:tx\ncontent-length:0\n\n");
    QTest::newRow("abort") << ClientCall([](QStompClient &c) { c.abort("tx"); })
                           << QByteArray("ABORT\ntransaction:tx\ncontent-length:0\n\n");
    // The encoding set on the client reaches the header of the frames it builds later. The text is
    // ASCII and so has the same 2 bytes in either codec.
    QTest::newRow("send in another codec") << ClientCall([](QStompClient &c) {
        c.setContentEncoding(QByteArray("IBM866"));
        c.send("/queue/a", QStringLiteral("ab"));
    }) << QByteArray("SEND\ncontent-encoding:IBM866\ndestination:/queue/a\ncontent-length:2\n\nab");
}

void TestQStompClient::buildersSendExactFrames()
{
    QFETCH(ClientCall, call);
    QFETCH(QByteArray, frame);

    FakeMakerServer server(m_ca);
    QVERIFY(server.start());
    // The size is passed because a QByteArray made from the literal alone would stop at the NUL
    // and be empty. The second step expects the heart-beat as a separate message after the frame.
    server.setScript({Step::expect(frame + QByteArray("\0\n", 2)), Step::expect("\n")});
    QObject owner;
    QStompClient *client = connectedClient(server, &owner);
    QVERIFY(client);
    QSignalSpy sent(client, &QStompClient::bytesSended);

    call(*client);
    client->sendHeartBeat();
    QVERIFY(server.waitForScript());
    QCOMPARE(server.mismatches(), QStringList());
    // One signal for two messages: the heart-beat is not reported, and the size reported for the
    // frame leaves out its NUL LF.
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.first().at(0).toInt(), frame.size());
}

void TestQStompClient::receivesWhatTheServerSends_data()
{
    QTest::addColumn<QList<Step>>("script");
    QTest::addColumn<QList<QByteArray>>("bodies");
    QTest::addColumn<int>("beats");

    // The body contains a NUL. In the batched row it stands between two other frames, so it
    // arrives whole only if the client cuts by length.
    const QByteArray length = FakeMakerServer::message(FakeMakerServer::frame(
        "MESSAGE", {{"subscription", "s"}, {"msgType", "cmd"}}, rawBytes("{\"a\":\"\0\"}")));
    QTest::newRow("whole") << QList<Step>{Step::send(frameA)} << QList<QByteArray>{"first"} << 0;
    QTest::newRow("batched") << QList<Step>{Step::send(frameA + length + frameB)}
                             << QList<QByteArray>{"first", rawBytes("{\"a\":\"\0\"}"), "second"}
                             << 0;
    // The last cut leaves NUL LF as a piece of its own, the smallest end a frame can have here
    // without being split into NUL and LF.
    QTest::newRow("split") << FakeMakerServer::split(frameA, {5, 20, frameA.size() - 2})
                           << QList<QByteArray>{"first"} << 0;
    QTest::newRow("binary") << QList<Step>{Step::sendBinary(frameB)} << QList<QByteArray>{"second"}
                            << 0;
    QTest::newRow("beats") << QList<Step>{Step::beat(), Step::send(frameA), Step::beat()}
                           << QList<QByteArray>{"first"} << 2;
    // The server's beats keep their own rhythm, whatever it sends between.
    const QByteArray verdict = FakeMakerServer::message(
        FakeMakerServer::frame("MESSAGE", {{"subscription", "s"}, {"msgType", "egaisDocStatus"}},
                               R"({"id":801,"localId":5,"result":0,"status":1})"));
    QList<Step> aroundBeats = FakeMakerServer::split(verdict, {30, 70});
    // The later position is filled first, so that the earlier insertion does not shift it. The
    // order sent is piece, CR LF, piece, beat, piece.
    aroundBeats.insert(2, Step::beat());
    aroundBeats.insert(1, Step::send("\r\n"));
    QTest::newRow("verdict split around beats")
        << aroundBeats << QList<QByteArray>{R"({"id":801,"localId":5,"result":0,"status":1})"} << 2;
    QList<Step> aroundSplitBeat = FakeMakerServer::split(verdict, {30});
    // Both steps go in at index 1, so the one inserted last comes first: CR is sent before LF.
    aroundSplitBeat.insert(1, Step::send("\n"));
    aroundSplitBeat.insert(1, Step::send("\r"));
    QTest::newRow("verdict split around a CR LF beat in two messages")
        << aroundSplitBeat << QList<QByteArray>{R"({"id":801,"localId":5,"result":0,"status":1})"}
        << 1;
    QTest::newRow("CR LF beat in two messages before a verdict")
        << QList<Step>{Step::send("\r"), Step::send("\n"), Step::send(verdict)}
        << QList<QByteArray>{R"({"id":801,"localId":5,"result":0,"status":1})"} << 1;
    QTest::newRow("ERROR") << QList<Step>{Step::send(FakeMakerServer::errorFrame("Bad CONNECT"))}
                           << QList<QByteArray>{"Bad CONNECT"} << 0;
}

void TestQStompClient::receivesWhatTheServerSends()
{
    QFETCH(QList<Step>, script);
    QFETCH(QList<QByteArray>, bodies);
    QFETCH(int, beats);

    FakeMakerServer server(m_ca);
    QVERIFY(server.start());
    // The server closes after its last step, so the disconnect tells the client side that
    // everything sent before it has arrived.
    server.setScript(script << Step::close(1000));
    QStompClient client;
    QSignalSpy beat(&client, &QStompClient::heartBeatRecieved);
    QSignalSpy disconnected(&client, &QStompClient::socketDisconnected);
    client.connectToHost(server.stompUrl(), m_ca.clientConfiguration());

    QVERIFY(disconnected.wait(Waits::socketMs));
    QCOMPARE(bodiesOf(client.fetchAllFrames()), bodies);
    QCOMPARE(beat.count(), beats);
    // Neither a beat nor the end of a frame may leave bytes behind that would be put in front of
    // later data.
    QCOMPARE(client.receiveBuffer(), QByteArray());
    QVERIFY(server.waitForClientClose());
    QCOMPARE(server.closeCode(), 1000);
}

void TestQStompClient::closesWithNormalClosure()
{
    FakeMakerServer server(m_ca);
    QVERIFY(server.start());
    QObject owner;
    QStompClient *client = connectedClient(server, &owner);
    QVERIFY(client);
    QSignalSpy disconnected(client, &QStompClient::socketDisconnected);
    // 1000 is the WebSocket code for a normal closure, and the server must read it from the
    // client's own close frame.
    client->disconnectFromHost();
    QVERIFY(server.waitForClientClose());
    QCOMPARE(server.closeCode(), 1000);
    // The disconnect may already have been recorded while the server was waited for. wait() looks
    // only for a further signal and would then run into its time limit, hence the count first.
    QVERIFY(disconnected.count() == 1 || disconnected.wait(Waits::socketMs));
    QCOMPARE(client->socketState(), QAbstractSocket::UnconnectedState);
}

void TestQStompClient::worksOnACallersSocket()
{
    FakeMakerServer server(m_ca);
    QVERIFY(server.start());
    // The server sends its frame only after it has read DISCONNECT, so receiving it proves that
    // logout() went out on this socket.
    server.setScript(
        {Step::expect(rawBytes("DISCONNECT\ncontent-length:0\n\n\0\n")), Step::send(frameA)});
    QWebSocket socket;
    socket.setSslConfiguration(m_ca.clientConfiguration());
    {
        QStompClient client;
        // Set before the socket is opened, so that the client is there to pass on the connected
        // signal.
        client.setSocket(&socket);
        QCOMPARE(client.socket(), &socket);
        QSignalSpy connected(&client, &QStompClient::socketConnected);
        QSignalSpy received(&client, &QStompClient::frameReceived);
        socket.open(server.stompUrl());
        QVERIFY(connected.wait(Waits::socketMs));
        // Sends the DISCONNECT frame but leaves the socket open, which the last check of this test
        // relies on.
        client.logout();
        QVERIFY(received.wait(Waits::socketMs));
        QCOMPARE(client.fetchFrame().rawBody(), QByteArray("first"));
        QCOMPARE(server.mismatches(), QStringList());
    }
    // The socket is the caller's: it outlives the client.
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
}

// A main function with an event loop but without a GUI, so the test runs where there is no
// display.
QTEST_GUILESS_MAIN(TestQStompClient)
#include "tst_qstompclient.moc"
