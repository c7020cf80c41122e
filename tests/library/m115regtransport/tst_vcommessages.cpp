/*
 * Checks the conversion between message records and protobuf bytes, which is chosen by a service
 * number and a message id. Encoding hands its output piece by piece to a writer function; here
 * that writer gathers the pieces in a Collector passed off as a session. The sent forms are
 * compared with fixed bytes or given to the protoc program, whose reading of them must match an
 * expected text, so the encoder is not judged by its own decoder. The remaining tests cover the
 * directory of known messages, the limits of fixed string rooms, and the errors that come back
 * from encoding and decoding.
 */
#include "m115regtransport/vcom/vcommessages.h"

#include <QtTest>

#include <cstring>
#include <string>

namespace {

// Stands in for the session writer: collects what would go into DATA packets.
struct Collector
{
    QByteArray bytes;
    // With the default of -1 the writer never fails; 1 means the first write is taken and the
    // second refused.
    int failAfter = -1; // writes taken before the writer fails
    int calls = 0;
};

// The session pointer must be a Collector in disguise, as encode passes it; it is cast back here
// and never used as a session.
int collect(VcomSession *session, const void *data, uint32_t count)
{
    auto *c = reinterpret_cast<Collector *>(session);
    // The count is compared before it is raised, so a refused write adds neither to calls nor to
    // bytes.
    if (c->failAfter >= 0 && c->calls >= c->failAfter)
        return VCOM_ERR_ENDED;
    ++c->calls;
    c->bytes.append(static_cast<const char *>(data), int(count));
    return 0;
}

// Returns whatever reached the writer, even if encoding failed part way; a caller that cares has
// to pass rc.
QByteArray encode(uint16_t service, uint16_t id, const void *record, int *rc = nullptr)
{
    Collector c;
    const int result
        = vcomEncodeMessage(service, id, record, collect, reinterpret_cast<VcomSession *>(&c));
    if (rc)
        *rc = result;
    return c.bytes;
}

// protoc's own reading of the bytes, as text.
QString protocDecode(const QString &file, const QString &type, const QByteArray &bytes)
{
    QProcess protoc;
    protoc.start(QStringLiteral("/usr/bin/protoc"),
                 {QStringLiteral("--decode=%1").arg(type), QStringLiteral("-I"),
                  QStringLiteral(VCOM_PROTO_DIR), file});
    // The message is returned as if it were the decoded text, so the comparison fails and shows
    // the reason.
    if (!protoc.waitForStarted())
        return QStringLiteral("protoc did not start");
    protoc.write(bytes);
    // protoc reads its standard input to the end, so without closing the channel it would go on
    // waiting for more.
    protoc.closeWriteChannel();
    protoc.waitForFinished();
    // Error output is appended so that it appears in a failed comparison. simplified() turns the
    // line breaks and indents of protoc into single spaces, which is why the expected texts are
    // one line.
    return QString::fromUtf8(protoc.readAllStandardOutput() + protoc.readAllStandardError())
        .simplified();
}

} // namespace

class TestVcomMessages : public QObject
{
    Q_OBJECT

private slots:
    void goodsMessageIsByteExact();
    void sentFormsDecodeWithProtoc_data();
    void sentFormsDecodeWithProtoc();
    void stringRoomKeepsItsZero();
    void directory_data();
    void directory();
    void writerErrorIsReturned();
    void receivedFormDecodes();
};

void TestVcomMessages::goodsMessageIsByteExact()
{
    Service20Goods goods = Service20Goods_init_zero;
    goods.has_f2 = true;
    goods.f2 = 1;
    goods.has_ean = true;
    goods.ean = 4607004650097ull;
    int rc = -1;
    // 10 is field 2 as a varint, with the value 01; 28 is field 5, the ean, and the other seven
    // bytes are its number in groups of seven bits, lowest first. Fields whose has_ flag is not
    // set leave no bytes.
    QCOMPARE(encode(20, 7, &goods, &rc).toHex(' ').toUpper(),
             QByteArray("10 01 28 F1 D4 80 B7 8A 86 01"));
    QCOMPARE(rc, 0);
}

void TestVcomMessages::sentFormsDecodeWithProtoc_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");

    // Encodes at once, while the row is being added, so the records can be locals of this
    // function. The result code is dropped: a failed encoding shows as missing bytes when the row
    // is run.
    auto add = [](const char *name, int service, int id, const void *record, const char *file,
                  const char *type, const char *text) {
        QTest::newRow(name) << service << id << encode(uint16_t(service), uint16_t(id), record)
                            << QString(file) << QString(type) << QString(text);
    };
    const char *s1 = "vcomservice1.proto";
    const char *s20 = "vcomservice20.proto";

    Service1Msg8Out m18 = Service1Msg8Out_init_zero;
    m18.f1 = 5;
    // An optional field is sent if its has_ flag is set, whatever its value; f1 has no flag and is
    // set directly.
    m18.has_f3 = true;
    std::strcpy(m18.f3, "abc");
    add("1/8", 1, 8, &m18, s1, "Service1Msg8Out", "f1: 5 f3: \"abc\"");

    Service1Msg9Out m19 = Service1Msg9Out_init_zero;
    std::strcpy(m19.text, "Hello");
    add("1/9", 1, 9, &m19, s1, "Service1Msg9Out", "text: \"Hello\"");

    Service20Msg2Out m2 = {7, 8};
    add("20/2", 20, 2, &m2, s20, "Service20Msg2Out", "f1: 7 f2: 8");

    Service20Msg3Out m3 = Service20Msg3Out_init_zero;
    // A repeated field is a fixed array with a count, and the count decides how many elements are
    // sent.
    m3.f1_count = 2;
    m3.f1[0] = 1;
    // Too large for 32 bits, so a value cut short on the way would show.
    m3.f1[1] = 99999999999ull;
    m3.has_f2 = true;
    std::strcpy(m3.f2, "mark");
    add("20/3", 20, 3, &m3, s20, "Service20Msg3Out", "f1: 1 f1: 99999999999 f2: \"mark\"");

    static const char longText[]
        = "a text of any length, longer than any room of the other messages, "
          "..............................................................."
          "...............................................................";
    Service20Msg4Out m4 = Service20Msg4Out_init_zero;
    m4.f1 = 1;
    m4.f2 = 2;
    m4.has_f3 = true;
    m4.f3 = {3, 4, 5};
    // This field has no room in the record. A callback writes it from the text that arg points to,
    // so the text must live until encoding is done; arg is not const, hence the cast.
    m4.f6.funcs.encode = vcomEncodeText;
    m4.f6.arg = const_cast<char *>(longText);
    m4.f11_count = 1;
    m4.f11[0] = 6;
    add("20/4", 20, 4, &m4, s20, "Service20Msg4Out",
        qPrintable(QStringLiteral("f1: 1 f2: 2 f3 { f1: 3 f2: 4 f3: 5 } f6: \"%1\" f11: 6")
                       .arg(longText)));

    // Ids 5 and 6 share one form, so the same record serves both rows.
    Service20CodeOut m5 = {4607004650097ull};
    add("20/5", 20, 5, &m5, s20, "Service20CodeOut", "f1: 4607004650097");
    add("20/6", 20, 6, &m5, s20, "Service20CodeOut", "f1: 4607004650097");

    Service20Goods goods = Service20Goods_init_zero;
    goods.has_f2 = true;
    goods.f2 = 3;
    goods.has_f3 = true;
    goods.f3 = 4;
    goods.has_code = true;
    std::strcpy(goods.code, "22N0000");
    goods.has_volume = true;
    goods.volume = 500;
    goods.has_text = true;
    std::strcpy(goods.text, "Vodka");
    add("20/7", 20, 7, &goods, s20, "Service20Goods",
        "f2: 3 f3: 4 code: \"22N0000\" volume: 500 text: \"Vodka\"");

    Service20Msg8Out m8 = {true, 9};
    add("20/8", 20, 8, &m8, s20, "Service20Msg8Out", "f1: 9");

    Service20MarkOut m9 = Service20MarkOut_init_zero;
    m9.has_f3 = true;
    m9.f3 = 12;
    m9.has_f4 = true;
    std::strcpy(m9.f4, "x");
    add("20/9", 20, 9, &m9, s20, "Service20MarkOut", "f3: 12 f4: \"x\"");
    add("20/10", 20, 10, &m9, s20, "Service20MarkOut", "f3: 12 f4: \"x\"");

    Service20Msg20 m20 = Service20Msg20_init_zero;
    m20.f1 = 1;
    m20.f2 = 2;
    m20.has_f4 = true;
    // The third value is the has_ flag of the nested f3, and 3 is its number. The nested f5 of
    // Service20Msg21 below has no such flag.
    m20.f4 = {1, 2, true, 3};
    add("20/20", 20, 20, &m20, s20, "Service20Msg20", "f1: 1 f2: 2 f4 { f1: 1 f2: 2 f3: 3 }");

    Service20Msg21 m21 = Service20Msg21_init_zero;
    m21.f1 = 1;
    m21.f2 = 2;
    m21.has_f5 = true;
    m21.f5 = {7, 8, 9};
    m21.has_f8 = true;
    m21.f8 = 10;
    add("20/21", 20, 21, &m21, s20, "Service20Msg21",
        "f1: 1 f2: 2 f5 { f1: 7 f2: 8 f3: 9 } f8: 10");
}

void TestVcomMessages::sentFormsDecodeWithProtoc()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QString, file);
    QFETCH(QString, type);
    QFETCH(QString, text);
    // No bytes would mean that nothing was encoded for this service and id, so this is ruled out
    // before protoc is asked.
    QVERIFY(!encoded.isEmpty());
    QCOMPARE(protocDecode(file, type, encoded), text);
}

// A text may fill its room up to the last byte, which must stay zero: 131 characters in a room of
// 132.
void TestVcomMessages::stringRoomKeepsItsZero()
{
    Service1Msg9Out message = Service1Msg9Out_init_zero;
    QCOMPARE(sizeof message.text, size_t(132));
    std::memset(message.text, 'A', 131);
    message.text[131] = 0;
    const QByteArray encoded = encode(1, 9, &message);
    // One byte of tag, two of length and the text; a length above 127 no longer fits in one varint
    // byte.
    QCOMPARE(encoded.size(), 1 + 2 + 131);
    QCOMPARE(protocDecode(QStringLiteral("vcomservice1.proto"), QStringLiteral("Service1Msg9Out"),
                          encoded),
             QStringLiteral("text: \"%1\"").arg(QString(131, QLatin1Char('A'))));

    // Without its terminating zero the text does not fit and is not sent.
    message.text[131] = 'A';
    // Starts at 0 so that the error has to come from the call.
    int rc = 0;
    encode(1, 9, &message, &rc);
    QCOMPARE(rc, int(VCOM_ERR_ENCODING));
}

void TestVcomMessages::directory_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<int>("id");
    // What vcomFindMessage returns: 0 for a known pair, 262 for an unknown id or service. In the
    // rows with 262 the received column is not compared.
    QTest::addColumn<int>("found");
    QTest::addColumn<bool>("received");
    QTest::addColumn<bool>("sent");
    QTest::newRow("1/1") << 1 << 1 << 0 << true << false;
    QTest::newRow("1/9") << 1 << 9 << 0 << false << true;
    QTest::newRow("20/7") << 20 << 7 << 0 << true << true;
    QTest::newRow("20/21") << 20 << 21 << 0 << true << true;
    QTest::newRow("1/3") << 1 << 3 << 262 << false << false;
    QTest::newRow("20/11") << 20 << 11 << 262 << false << false;
    QTest::newRow("service 2") << 2 << 1 << 262 << false << false;
}

void TestVcomMessages::directory()
{
    QFETCH(int, service);
    QFETCH(int, id);
    QFETCH(int, found);
    QFETCH(bool, received);
    QFETCH(bool, sent);
    const VcomMessageEntry *entry = nullptr;
    QCOMPARE(vcomFindMessage(uint16_t(service), uint16_t(id), &entry), found);
    // The entry is looked at after a successful search alone; otherwise it may still be null.
    if (found == 0) {
        QCOMPARE(entry->received != nullptr, received);
        QCOMPARE(entry->sent != nullptr, sent);
    }
    // Nothing to send: nothing written, and no failure.
    if (!sent) {
        // Any record will do, as it is not encoded. This covers a known message without a sent
        // form, such as 1/1, as well as unknown ones: encoding answers 0 for both, although the
        // search answers 262 for the latter.
        Service20Goods any = Service20Goods_init_zero;
        int rc = -1;
        QVERIFY(encode(uint16_t(service), uint16_t(id), &any, &rc).isEmpty());
        QCOMPARE(rc, 0);
    }
}

void TestVcomMessages::writerErrorIsReturned()
{
    Service20Goods goods = Service20Goods_init_zero;
    goods.has_code = true;
    std::strcpy(goods.code, "0123456789");
    Collector c;
    // One string field takes more than one write, so the second is refused in mid-message. The
    // writer's own error must come back, not VCOM_ERR_ENCODING.
    c.failAfter = 1;
    QCOMPARE(vcomEncodeMessage(20, 7, &goods, collect, reinterpret_cast<VcomSession *>(&c)),
             int(VCOM_ERR_ENDED));
}

void TestVcomMessages::receivedFormDecodes()
{
    // f1 = 5, f2 = 2, then f3 twice, as 3 and as 4.
    const QByteArray bytes = QByteArray::fromHex("0805100218031804");
    // Message 20/7 has different forms by direction: a Service20Query is received, a
    // Service20Goods is sent.
    Service20Query query = Service20Query_init_zero;
    QCOMPARE(vcomDecodeMessage(20, 7, bytes.constData(), size_t(bytes.size()), &query), 0);
    QCOMPARE(query.f1, 5u);
    QVERIFY(query.has_f2);
    QCOMPARE(query.f2, 2u);
    QCOMPARE(query.f3, 4u); // the last of a repeated optional wins
    // 1/9 is known but has no received form; unlike encoding, decoding reports that as 262.
    QCOMPARE(vcomDecodeMessage(1, 9, bytes.constData(), size_t(bytes.size()), &query), 262);
    // The tag of f1 with no value behind it, which is a decoding error and not an unknown message.
    const QByteArray broken = QByteArray::fromHex("08");
    QCOMPARE(vcomDecodeMessage(20, 7, broken.constData(), size_t(broken.size()), &query), 263);
}

// Creates a QCoreApplication without any GUI, which suits a test that runs protoc through
// QProcess.
QTEST_GUILESS_MAIN(TestVcomMessages)
#include "tst_vcommessages.moc"
