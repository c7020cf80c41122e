/*
 * Checks STOMP frames as values, without a connection: parsing bytes into a frame, reading and
 * changing its headers, encoding its body and writing it back to bytes. Responses and requests go
 * through the same checks of command, headers and body but accept different commands. The tables
 * compare whole header lists, because order, repeats and the spelling of names have to survive.
 * Body text depends on the content encoding held by the frame, so the last tests set an encoding
 * before the body that is to use it.
 */
#include "stomp/qstompframe.h"
#include "stomp/qstomprequestframe.h"
#include "stomp/qstompresponseframe.h"

#include "fixtures/rawbytes.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <QtTest>

namespace {

// "name:value" per header, in list order.
QList<QByteArray> flat(const QStompHeaderList &headers)
{
    // Keeps repeats and the case of names, which a map would lose, and gives a failed comparison
    // readable values.
    QList<QByteArray> out;
    for (const QStompHeader &h : headers)
        out.append(h.first + ':' + h.second);
    return out;
}

} // namespace

// Slots ending in _data fill the table for the slot they are named after; the others stand alone
// and share nothing, as the class has no members.
class TestQStompFrame : public QObject
{
    Q_OBJECT

private slots:
    void parsesResponseFrames_data();
    void parsesResponseFrames();
    void parsesRequestFramesByTheirOwnCommands_data();
    void parsesRequestFramesByTheirOwnCommands();
    void looksHeadersUpWithoutRegardToCase();
    void readsAndWritesTheNamedHeaders();
    void serialises_data();
    void serialises();
    void copiesAreIndependent();
    void bodyTextFollowsTheContentEncoding();
    void unknownContentEncodingKeepsUtf8();
};

// The type is stored as int so that the enum need not be registered as a meta-type. For rows
// marked invalid the headers and body columns are not compared.
void TestQStompFrame::parsesResponseFrames_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<QByteArray>("body");

    const QList<QByteArray> message{"subscription:sub-1", "message-id:7"};
    QTest::newRow("LF, NUL LF tail")
        << rawBytes("MESSAGE\nsubscription:sub-1\nmessage-id:7\n\nhello\0\n") << true
        << int(QStompResponseFrame::Message) << message << QByteArray("hello");
    QTest::newRow("CR LF, NUL CR LF tail")
        << rawBytes("MESSAGE\r\nsubscription:sub-1\r\nmessage-id:7\r\n\r\nhello\0\r\n") << true
        << int(QStompResponseFrame::Message) << message << QByteArray("hello");
    QTest::newRow("NUL without EOL")
        << rawBytes("MESSAGE\nid:1\n\nhi\0") << true << int(QStompResponseFrame::Message)
        << QList<QByteArray>{"id:1"} << QByteArray("hi");
    // Three bytes of "hello!" are taken, giving "hel"; what lies between there and the NUL does
    // not make the frame invalid.
    QTest::newRow("content-length cuts the body")
        << rawBytes("MESSAGE\ncontent-length:3\n\nhello!\0\n") << true
        << int(QStompResponseFrame::Message) << QList<QByteArray>{"content-length:3"}
        << QByteArray("hel");
    QTest::newRow("content-length keeps NULs of the body")
        << rawBytes("MESSAGE\ncontent-length:5\n\na\0b\0c\0\n") << true
        << int(QStompResponseFrame::Message) << QList<QByteArray>{"content-length:5"}
        << rawBytes("a\0b\0c");
    // Blanks go from both sides of the name and of the value, but the value of login keeps its
    // own, since they may be part of the credential.
    QTest::newRow("blanks trimmed, but not of login")
        << rawBytes("CONNECTED\n  Destination :  /queue/a  \nlogin:  me \n\n\0\n") << true
        << int(QStompResponseFrame::Connected)
        << QList<QByteArray>{"Destination:/queue/a", "login:  me "} << QByteArray();
    // Names that differ only in case count as the same header for lookups, yet both entries are
    // kept, each in its spelling.
    QTest::newRow("repeated header kept twice")
        << rawBytes("ERROR\nmessage:first\nMessage:second\n\n\0\n") << true
        << int(QStompResponseFrame::Error) << QList<QByteArray>{"message:first", "Message:second"}
        << QByteArray();
    // A blank line is enough to make a frame: with no body and no NUL after it the frame is still
    // valid.
    QTest::newRow("header block alone")
        << QByteArray("RECEIPT\nreceipt-id:9\n\n") << true << int(QStompResponseFrame::Receipt)
        << QList<QByteArray>{"receipt-id:9"} << QByteArray();
    // The command is read before the headers, so the type is Message although the frame is
    // invalid. Callers must ask isValid() and not judge by the type.
    QTest::newRow("header line without colon")
        << rawBytes("MESSAGE\nsubscription\n\nx\0\n") << false << int(QStompResponseFrame::Message)
        << QList<QByteArray>() << QByteArray();
    QTest::newRow("command in lower case")
        << rawBytes("message\nid:1\n\nx\0\n") << false << int(QStompResponseFrame::Invalid)
        << QList<QByteArray>() << QByteArray();
    QTest::newRow("request command")
        << rawBytes("SEND\ndestination:/a\n\nx\0\n") << false << int(QStompResponseFrame::Invalid)
        << QList<QByteArray>() << QByteArray();
    // The blank line at the start ends the header block before a command was seen, so the MESSAGE
    // after it is not looked for.
    QTest::newRow("starts with a blank line")
        << rawBytes("\n\nMESSAGE\nid:1\nx\0\n") << false << int(QStompResponseFrame::Invalid)
        << QList<QByteArray>() << QByteArray();
    // Without a blank line not even the command is taken, so the type stays Invalid here, unlike
    // in the row with the bad header line.
    QTest::newRow("no blank line")
        << QByteArray("MESSAGE\nid:1\n") << false << int(QStompResponseFrame::Invalid)
        << QList<QByteArray>() << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << int(QStompResponseFrame::Invalid)
                           << QList<QByteArray>() << QByteArray();
}

void TestQStompFrame::parsesResponseFrames()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, valid);
    QFETCH(int, type);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(QByteArray, body);

    const QStompResponseFrame frame(input);
    QCOMPARE(frame.isValid(), valid);
    QCOMPARE(int(frame.type()), type);
    // A rejected frame promises nothing about its headers or body, so the comparison ends with its
    // validity and type.
    if (!valid)
        return;
    QCOMPARE(flat(frame.header()), headers);
    QCOMPARE(frame.rawBody(), body);
}

// The mirror of the SEND row above: MESSAGE is a server command, so the request class has to
// refuse it.
void TestQStompFrame::parsesRequestFramesByTheirOwnCommands_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("type");

    QTest::newRow("SEND") << rawBytes("SEND\ndestination:/a\n\nx\0\n")
                          << int(QStompRequestFrame::Send);
    QTest::newRow("DISCONNECT") << QByteArray("DISCONNECT\n\n")
                                << int(QStompRequestFrame::Disconnect);
    QTest::newRow("STOMP") << QByteArray("STOMP\nhost:/\n\n") << int(QStompRequestFrame::Stomp);
    QTest::newRow("MESSAGE is no request")
        << rawBytes("MESSAGE\nid:1\n\nx\0\n") << int(QStompRequestFrame::Invalid);
}

void TestQStompFrame::parsesRequestFramesByTheirOwnCommands()
{
    QFETCH(QByteArray, input);
    QFETCH(int, type);

    const QStompRequestFrame frame(input);
    QCOMPARE(int(frame.type()), type);
    QCOMPARE(frame.isValid(), type != QStompRequestFrame::Invalid);
}

void TestQStompFrame::looksHeadersUpWithoutRegardToCase()
{
    // Two names, each added twice in different case, so that the calls below show whether they act
    // on the first match or on all of them.
    QStompRequestFrame frame(QStompRequestFrame::Subscribe);
    frame.addHeader("Ack", "client");
    frame.addHeader("x-Tag", "1");
    frame.addHeader("ACK", "auto");
    frame.addHeader("X-TAG", "2");

    // Each name is listed once, in the spelling that was added first. The extra parentheses keep
    // the macro from splitting the list at its comma.
    QCOMPARE(frame.headerKeys(), (QList<QByteArray>{"Ack", "x-Tag"}));
    QVERIFY(frame.headerHasKey("ack"));
    QCOMPARE(frame.headerValue("x-tag"), QByteArray("1"));
    QCOMPARE(frame.headerValues("x-tag"), (QList<QByteArray>{"1", "2"}));
    // Null, not merely empty, so a caller can tell a missing header from one without a value.
    QVERIFY(frame.headerValue("missing").isNull());

    // Two ack headers: the first one counts, and only it is changed.
    QCOMPARE(frame.ackType(), QStompRequestFrame::AckClient);
    frame.setAckType(QStompRequestFrame::AckAuto);
    QCOMPARE(frame.headerValues("ack"), (QList<QByteArray>{"auto", "auto"}));
    QCOMPARE(frame.header().at(0).first, QByteArray("Ack"));

    // Replaces the value of the first match in place, leaving its spelling and position: x-Tag
    // goes from 1 to 3 while X-TAG keeps 2.
    frame.setHeaderValue("X-tag", "3");
    QCOMPARE(flat(frame.header()),
             (QList<QByteArray>{"Ack:auto", "x-Tag:3", "ACK:auto", "X-TAG:2"}));
    // Takes out only the first match, so the second becomes the one that lookups find;
    // removeAllHeaders() below leaves none.
    frame.removeHeader("x-tag");
    QCOMPARE(frame.headerValues("x-tag"), (QList<QByteArray>{"2"}));
    frame.removeAllHeaders("ack");
    QCOMPARE(flat(frame.header()), (QList<QByteArray>{"X-TAG:2"}));
    // With no match to replace, setting a value appends a new header at the end.
    frame.setHeaderValue("id", "s-1");
    QCOMPARE(flat(frame.header()), (QList<QByteArray>{"X-TAG:2", "id:s-1"}));
}

void TestQStompFrame::readsAndWritesTheNamedHeaders()
{
    QStompResponseFrame response(QStompResponseFrame::Message);
    QVERIFY(!response.hasContentType());
    QVERIFY(response.contentType().isNull());
    // The getter cuts off the parameters from the semicolon on. The value after it has none and
    // comes back untouched, blanks included.
    response.setContentType("application/json; charset=utf-8");
    QCOMPARE(response.contentType(), QByteArray("application/json"));
    response.setContentType(" text/plain ");
    QCOMPARE(response.contentType(), QByteArray(" text/plain "));
    // An empty value reads as null, just like a missing header, so hasContentType() is the way to
    // tell the two apart.
    response.setContentType("");
    QVERIFY(response.hasContentType());
    QVERIFY(response.contentType().isNull());

    // A value that is no number reads as 0 and raises no error. Setting a length afterwards
    // replaces the text, so one header is left with 12.
    response.setHeaderValue("content-length", "twelve");
    QCOMPARE(response.contentLength(), 0u);
    response.setContentLength(12);
    QCOMPARE(response.contentLength(), 12u);
    QCOMPARE(response.headerValue("content-length"), QByteArray("12"));

    response.setSubscription("sub");
    response.setMessageId("m-1");
    response.setDestination("/queue/a");
    response.setReceiptId("r-1");
    response.setMessage("bad");
    QVERIFY(response.hasSubscription() && response.hasMessageId() && response.hasDestination()
            && response.hasReceiptId() && response.hasMessage());
    // The values all differ, so joining them in one comparison also shows if two setters wrote to
    // the same header.
    QCOMPARE(response.subscription() + response.messageId() + response.destination()
                 + response.receiptId() + response.message(),
             QByteArray("subm-1/queue/ar-1bad"));

    QStompRequestFrame request(QStompRequestFrame::Send);
    QVERIFY(!request.hasAck());
    // A frame without an ack header reports auto, so hasAck() is needed to know whether one was
    // set.
    QCOMPARE(request.ackType(), QStompRequestFrame::AckAuto);
    // A value outside the enum is written as auto, which keeps an unknown word off the wire.
    request.setAckType(QStompRequestFrame::AckType(7));
    QCOMPARE(request.headerValue("ack"), QByteArray("auto"));
    request.setTransaction("tx");
    request.setReceipt("rc");
    request.setId("id-1");
    QVERIFY(request.hasTransaction() && request.hasReceipt() && request.hasId());
    QCOMPARE(request.transaction() + request.receipt() + request.id(), QByteArray("txrcid-1"));
}

// The rows hold bytes already serialised, not frames, so a frame can be changed and used again for
// the next row. The closing NUL LF is not part of toByteArray().
void TestQStompFrame::serialises_data()
{
    QTest::addColumn<QByteArray>("serialised");
    QTest::addColumn<QByteArray>("expected");

    // No body was set, so no content-length is written.
    QStompRequestFrame subscribe(QStompRequestFrame::Subscribe);
    subscribe.setDestination("/queue/mirpa1");
    subscribe.setId("1");
    subscribe.setAckType(QStompRequestFrame::AckClient);
    QTest::newRow("SUBSCRIBE, headers in order set")
        << subscribe.toByteArray()
        << QByteArray("SUBSCRIBE\ndestination:/queue/mirpa1\nid:1\nack:client\n\n");

    QStompRequestFrame connect(QStompRequestFrame::Connect);
    connect.addHeader("login", " a:b ");
    // Setting a body, even a null string, writes a content-length, here 0. That is what sets this
    // frame apart from one whose body was never touched.
    connect.setBody(QString());
    QTest::newRow("empty body announced, values as they are")
        << connect.toByteArray() << QByteArray("CONNECT\nlogin: a:b \ncontent-length:0\n\n");

    QStompResponseFrame message(QStompResponseFrame::Message);
    // The length comes from the byte array's size: a, NUL and b make 3, where a count up to the
    // NUL would give 1.
    message.setRawBody(rawBytes("a\0b"));
    QTest::newRow("response with raw body")
        << message.toByteArray() << rawBytes("MESSAGE\ncontent-length:3\n\na\0b");

    QStompRequestFrame invalid;
    QTest::newRow("made without arguments") << invalid.toByteArray() << QByteArray();
    // The flag alone is not enough: as long as the type is Invalid the result stays empty. The row
    // after it shows the reverse, a good type with the flag cleared.
    invalid.setValid(true);
    QTest::newRow("type Invalid, valid set by hand") << invalid.toByteArray() << QByteArray();
    QStompRequestFrame unset(QStompRequestFrame::Send);
    unset.setValid(false);
    QTest::newRow("valid flag cleared") << unset.toByteArray() << QByteArray();

    // Made without arguments, this frame is written without a call to setValid(). The type has no
    // command to print, so the output begins with the headers.
    QStompResponseFrame unknown;
    unknown.setType(QStompResponseFrame::ResponseType(9));
    unknown.setMessageId("1");
    QTest::newRow("type outside the table: no command line")
        << unknown.toByteArray() << QByteArray("message-id:1\n\n");

    // The base class knows no commands, so its output is just the headers and the blank line, once
    // it has been marked valid.
    QStompFrame bare;
    bare.setValid(true);
    bare.addHeader("k", "v");
    QTest::newRow("bare frame") << bare.toByteArray() << QByteArray("k:v\n\n");
}

void TestQStompFrame::serialises()
{
    QFETCH(QByteArray, serialised);
    QFETCH(QByteArray, expected);
    QCOMPARE(serialised, expected);
}

void TestQStompFrame::copiesAreIndependent()
{
    // The byte 0xCF is one Cyrillic letter in windows-1251 and no complete character in UTF-8, so
    // reading the body correctly later proves that the frame kept its codec.
    QStompResponseFrame original(
        rawBytes("MESSAGE\nid:1\ncontent-encoding:windows-1251\n\n\xcf\0\n"));
    QVERIFY(original.isValid());
    QStompResponseFrame copy(original);
    // Header, body and type are changed one after the other on the copy, since data shared by
    // mistake in just one of them would show in the original.
    copy.setHeaderValue("id", "2");
    copy.setBody(QStringLiteral("x"));
    copy.setType(QStompResponseFrame::Error);
    QCOMPARE(original.headerValue("id"), QByteArray("1"));
    QCOMPARE(original.body(), QStringLiteral("П"));
    QCOMPARE(original.type(), QStompResponseFrame::Message);

    QStompResponseFrame assigned;
    // A separate statement on purpose: written as an initialisation, it would call the copy
    // constructor again and leave the assignment operator untested.
    assigned = original;
    QCOMPARE(assigned.body(), QStringLiteral("П"));
    QCOMPARE(assigned.header(), original.header());
    QVERIFY(assigned.isValid());
}

void TestQStompFrame::bodyTextFollowsTheContentEncoding()
{
    QStompRequestFrame frame(QStompRequestFrame::Send);
    frame.setBody(QStringLiteral("Привет"));
    QCOMPARE(frame.rawBody(), QStringLiteral("Привет").toUtf8());
    // Six letters at 2 bytes each in UTF-8, the encoding used when none was set.
    QCOMPARE(frame.contentLength(), 12u);

    frame.setContentEncoding(QTextCodec::codecForName("IBM866"));
    QCOMPARE(frame.contentEncoding(), QByteArray("IBM866"));
    // Set again after the codec, so that it is encoded with it: IBM866 has one byte per letter,
    // and the content-length goes from 12 to 6.
    frame.setBody(QStringLiteral("Привет"));
    QCOMPARE(frame.rawBody(), QByteArray("\x8f\xe0\xa8\xa2\xa5\xe2"));
    QCOMPARE(frame.contentLength(), 6u);
    QCOMPARE(frame.body(), QStringLiteral("Привет"));
}

void TestQStompFrame::unknownContentEncodingKeepsUtf8()
{
    const QRegularExpression warning(QStringLiteral("Unknown content-encoding"));
    // Must be announced before the frame is made, as the warning comes from parsing. An
    // announcement covers one message, so it is repeated before the second case.
    QTest::ignoreMessage(QtWarningMsg, warning);
    // An unknown name does not make the frame invalid: the two bytes D0 9F are read as UTF-8 and
    // give one letter.
    const QStompResponseFrame parsed(
        rawBytes("MESSAGE\ncontent-encoding:no-such-codec\n\n\xd0\x9f\0\n"));
    QVERIFY(parsed.isValid());
    QCOMPARE(parsed.body(), QStringLiteral("П"));

    QTest::ignoreMessage(QtWarningMsg, warning);
    QStompRequestFrame frame(QStompRequestFrame::Send);
    frame.setContentEncoding(QByteArray("no-such-codec"));
    // The header keeps the name it was given, even though the body is then written as UTF-8.
    QCOMPARE(frame.contentEncoding(), QByteArray("no-such-codec"));
    frame.setBody(QStringLiteral("П"));
    QCOMPARE(frame.rawBody(), QByteArray("\xd0\x9f"));
}

// Builds a main function without a GUI, which is enough because these tests use no windows.
QTEST_GUILESS_MAIN(TestQStompFrame)
#include "tst_qstompframe.moc"
