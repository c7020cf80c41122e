/*
 * Checks the M130's messages as bytes alone, with no line and no register. Requests are built and
 * their whole frames compared with bytes written out by hand; they take their number from a
 * counter shared by the process, so it is set before a request is made and reset around the tests.
 * For the answers, small builders lay known bytes at fixed offsets, a response class reads them,
 * and fieldsOf() turns the result into one line of text to compare. Lengths just above and below
 * the right one show that a malformed answer is refused as a whole.
 */
#include "cashregtransport/m130barcodemessage.h"
#include "cashregtransport/m130barcoderesponse.h"
#include "cashregtransport/m130cancelbillrequest.h"
#include "cashregtransport/m130cancelbillresponse.h"
#include "cashregtransport/m130closequeryrequest.h"
#include "cashregtransport/m130closequeryresponse.h"
#include "cashregtransport/m130indicatemessage.h"
#include "cashregtransport/m130indicateresponse.h"
#include "cashregtransport/m130pingrequest.h"
#include "cashregtransport/m130pingresponse.h"
#include "cashregtransport/m130senddata.h"
#include "cashregtransport/m130waitqrresponse.h"
#include "fixtures/logcapture.h"

#include <QtTest>

#include <memory>

namespace {

// Spaces are skipped and the digits pair up across them, so "7F02018 07F" is 7F 02 01 80 7F.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The data of a register's answer: 0x03, the command, zeros up to length,
// with the given bytes at their offsets.
QByteArray answer(quint8 command, int length, const QList<QPair<int, QByteArray>> &fields = {})
{
    QByteArray data(length, '\0');
    if (length > 0)
        data[0] = 0x03;
    if (length > 1)
        data[1] = char(command);
    for (const auto &field : fields) {
        // Bytes past the length are dropped, so a builder can make an answer that is one byte
        // short from the same list of fields. In closeData(87) the date at 82 loses its sixth
        // byte, which would be at 87.
        for (int i = 0; i < field.second.size() && field.first + i < length; ++i)
            data[field.first + i] = field.second.at(i);
    }
    return data;
}

QString dateText(const QDateTime &value)
{
    // Null is asked first because a null date is not valid either. The tests need the two apart:
    // null for a wrong number of bytes, invalid for digits that make no date.
    if (value.isNull())
        return QStringLiteral("null");
    if (!value.isValid())
        return QStringLiteral("invalid");
    return value.toString(Qt::ISODate);
}

// Every field of a response of the kind, in one line.
QString fieldsOf(const QString &kind, const QByteArray &data)
{
    if (kind == QLatin1String("ping")) {
        const M130PingResponse r(data);
        // Each arg() fills the lowest marker left, so the values must follow the order of the
        // markers. Bools print as 0 or 1.
        return QStringLiteral("error=%1 model=%2 number=%3 shift=%4 date=%5 bill=%6 "
                              "positions=%7 alcohol=%8")
            .arg(r.hasError())
            .arg(r.model())
            .arg(r.crNumber())
            .arg(r.shiftNumber())
            .arg(dateText(r.crDate()))
            .arg(r.shiftBillNumber())
            .arg(r.positionsCount())
            .arg(r.alcPositionsCount());
    }
    if (kind == QLatin1String("barcode")) {
        const M130BarcodeResponse r(data);
        // The text goes in before the section, so a product text that itself held a marker such as
        // %12 would upset the calls after it.
        return QStringLiteral("error=%1 ok=%2 bill=%3 position=%4 operation=%5 alcohol=%6 "
                              "code=%7 quantity=%8 price=%9 sum=%10 text=%11 section=%12")
            .arg(r.hasError())
            .arg(r.ok())
            .arg(r.billNumber())
            .arg(r.position())
            .arg(r.operation())
            .arg(r.alcohol())
            .arg(r.productCode())
            .arg(r.quantity())
            .arg(r.price())
            .arg(r.sum())
            .arg(r.text())
            .arg(r.section());
    }
    if (kind == QLatin1String("close")) {
        const M130CloseQueryResponse r(data);
        return QStringLiteral("error=%1 bill=%2 operation=%3 positions=%4/%5/%6 total=%7 "
                              "discount=%8 extras=%9 cash=%10 card=%11 shift=%12 date=%13 "
                              "number=%14")
            .arg(r.hasError())
            .arg(r.billNumber())
            .arg(r.operationType())
            .arg(r.positionsCount())
            .arg(r.alcPositionsCount())
            .arg(r.nonAlcPositionsCount())
            .arg(r.totalSumm())
            .arg(r.totalDiscount())
            .arg(r.totalExtras())
            .arg(r.paymentByCash())
            .arg(r.paymentByCard())
            .arg(r.shiftNumber())
            .arg(dateText(r.crDate()))
            .arg(r.crNumber());
    }
    if (kind == QLatin1String("waitqr")) {
        // The answer's data has no place for the register's number. It is 0 here unless
        // setCrNumber() is called.
        const M130WaitQrResponse r(data);
        return QStringLiteral("error=%1 bill=%2 block=%3 number=%4")
            .arg(r.hasError())
            .arg(r.billNumber())
            .arg(r.block())
            .arg(r.crNumber());
    }
    if (kind == QLatin1String("indicate"))
        return QStringLiteral("error=%1").arg(M130IndicateResponse(data).hasError());
    if (kind == QLatin1String("cancel"))
        return QStringLiteral("error=%1").arg(M130CancelBillResponse(data).hasError());
    // A kind that matches no name above is read as a general answer, so a misspelt kind shows up
    // as a difference in the text.
    const M130GeneralResponse r(data, 0);
    return QStringLiteral("error=%1 command=%2").arg(r.hasError()).arg(r.frameCommand());
}

// What a refused answer prints. The builders still put values in the data, so zeros here prove
// that nothing is read from an answer of the wrong form.
const char *const noPing = "error=1 model=0 number=0 shift=0 date=null bill=0 positions=0 "
                           "alcohol=0";
const char *const noBarcode = "error=1 ok=0 bill=0 position=0 operation=0 alcohol=0 code=0 "
                              "quantity=0 price=0 sum=0 text= section=0";
const char *const noClose = "error=1 bill=0 operation=0 positions=0/0/0 total=0 discount=0 "
                            "extras=0 cash=0 card=0 shift=0 date=null number=0";

// The number has 18 bytes, from 5 to 22, and ends early at a zero byte. The shift at 23 is BCD
// with the low pair first: 34 12 is 1234. The four bytes at 31 are BCD 123456, of which the
// expected bill number is the low 16 bits: 123456 - 65536 = 57920.
QByteArray pingData(int length, const QByteArray &model, const QByteArray &number)
{
    return answer(M130RegMessage::Ping, length,
                  {{4, model},
                   {5, number},
                   {23, hex("3412")},
                   {25, hex("050324101530")},
                   {31, hex("56341200")},
                   {35, hex("0302")}});
}

// Amounts are BCD with the low pair first: 50 99 01 is 19950 and 90 99 03 is 39990. The bytes 99
// at 13 to 21 and at 70 belong to no field that is compared, so a read that strays into them shows
// as nines. The text at 37 is UTF-8.
QByteArray barcodeData(int length, quint8 result)
{
    return answer(M130RegMessage::Barcode, length,
                  {{2, QByteArray(1, char(result))},
                   {4, hex("45230100")},
                   {8, hex("070101")},
                   {11, hex("3412")},
                   {13, QByteArray(9, char(0x99))},
                   {22, hex("0010000000")},
                   {27, hex("5099010000")},
                   {32, hex("9099030000")},
                   {37, QStringLiteral("Водка 0,5").toUtf8()},
                   {69, hex("1299")}});
}

// Amounts take seven BCD bytes: 50 00 15 is 50 + 0 * 100 + 15 * 10000 = 150050, which is the cash,
// 50050, plus the card, 100000. The 35 bytes 99 from 31 to 65 mark a stretch that no compared
// field may read. The date ends at byte 87, so 88 is the full length.
QByteArray closeData(int length)
{
    return answer(M130RegMessage::CloseQuery, length,
                  {{2, hex("78563412")},
                   {6, hex("01050302")},
                   {10, hex("50001500000000")},
                   {17, hex("50000000000000")},
                   {24, hex("01000000000000")},
                   {31, QByteArray(35, char(0x99))},
                   {66, hex("50000500000000")},
                   {73, hex("00001000000000")},
                   {80, hex("0102")},
                   {82, hex("311223235958")}});
}

} // namespace

class TestM130Messages : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();

    void framesAreByteExact_data();
    void framesAreByteExact();
    void barcodeCodeKeepsItsWidth_data();
    void barcodeCodeKeepsItsWidth();
    void frameOverSixHundredBytesIsNotBuilt_data();
    void frameOverSixHundredBytesIsNotBuilt();
    void responsesReadTheirFields_data();
    void responsesReadTheirFields();
    void responsesFromGeneralResponseReadTheSame();
    void datesFromBcd_data();
    void datesFromBcd();
};

void TestM130Messages::init()
{
    // The counter outlives a test, so without this the numbers in a frame would depend on the
    // tests run before.
    M130RegMessage::setFrameCounter(0);
}

void TestM130Messages::cleanupTestCase()
{
    M130RegMessage::setFrameCounter(0);
}

// A frame is 7F 02, the address, 0x80 plus the number, a check byte, 00, the data, 7F 03 and a
// second check byte. Each check byte brings its sum to 0 modulo 256: 01 + 80 + 7F = 0x100 for the
// head of the first ping, 03 + 05 + F8 = 0x100 for its data.
void TestM130Messages::framesAreByteExact_data()
{
    QTest::addColumn<int>("counter");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("ping") << 0 << "ping" << hex("7F020180 7F 00 0305 7F03 F8");
    // Only the low three bits of the counter go into the frame: 13 & 7 = 5, hence 85, and the
    // head's check byte becomes 7A.
    QTest::newRow("ping, number from the counter's low bits")
        << 13 << "ping" << hex("7F020185 7A 00 0305 7F03 F8");
    // The 10 added after 7F is left out of the sum: 03 + 06 + 7F = 0x88, and 0x78 completes it.
    QTest::newRow("indication 7F, stuffed")
        << 2 << "indicate7F" << hex("7F020182 7D 00 03067F10 7F03 78");
    QTest::newRow("indication 2") << 0 << "indicate2" << hex("7F020180 7F 00 030602 7F03 F5");
    // 03 + 06 + 78 = 0x81 makes the check byte 7F. It stands after the end mark, where no escape
    // is read, so it goes out as it is.
    QTest::newRow("check byte 7F is not stuffed")
        << 0 << "indicate78" << hex("7F020180 7F 00 030678 7F03 7F");
    QTest::newRow("closing allowed")
        << 1 << "closeAllowed" << hex("7F020181 7E 00 03020000000000 7F03 FB");
    QTest::newRow("closing refused")
        << 1 << "closeRefused" << hex("7F020181 7E 00 03020100000000 7F03 FA");
    // The code is BCD with the low pair first, 97 00 65 04 70 60 04, filled with zeros to nine
    // bytes. E8 03 00 00 is a plain binary 1000, low byte first.
    QTest::newRow("barcode") << 0 << "barcode"
                             << hex("7F02018 07F 00 0301 00 01 0000 970065047060040000 E8030000")
            + QByteArray(40, '\0') + hex("7F03 3C");
    QTest::newRow("cancel bill") << 0 << "cancel" << hex("7F020180 7F 00 0307 7F03 F6");
    // The number 0x0102 goes out low byte first, as 02 01, and the block's bytes "AB" close the
    // data.
    QTest::newRow("QR block")
        << 4 << "sendData" << hex("7F020184 7B 00 0303 01 00000000 0201 01 21 05 21 4142 7F03 2B");
    QTest::newRow("acknowledgment") << 0 << "ack" << hex("7F0201CA35");
    QTest::newRow("negative acknowledgment") << 0 << "nak" << hex("7F0201C639");
    QTest::newRow("restart") << 0 << "restart" << hex("7F0201CC33");
}

void TestM130Messages::framesAreByteExact()
{
    QFETCH(int, counter);
    QFETCH(QString, message);
    QFETCH(QByteArray, frame);

    // Before the request is made, because the constructor takes the number.
    M130RegMessage::setFrameCounter(quint8(counter));
    std::unique_ptr<M130GeneralRequest> request;
    if (message == QLatin1String("ping"))
        request = std::make_unique<M130PingRequest>();
    else if (message == QLatin1String("indicate7F"))
        request = std::make_unique<M130IndicateMessage>(0x7F);
    else if (message == QLatin1String("indicate2"))
        request = std::make_unique<M130IndicateMessage>(M130IndicateMessage::AskPdf417);
    else if (message == QLatin1String("indicate78"))
        request = std::make_unique<M130IndicateMessage>(0x78);
    else if (message == QLatin1String("closeAllowed"))
        request = std::make_unique<M130CloseQueryRequest>(true);
    else if (message == QLatin1String("closeRefused"))
        request = std::make_unique<M130CloseQueryRequest>(false);
    else if (message == QLatin1String("barcode"))
        request = std::make_unique<M130BarcodeMessage>(QStringLiteral("4607004650097"), 1);
    else if (message == QLatin1String("cancel"))
        request = std::make_unique<M130CancelBillRequest>();
    else if (message == QLatin1String("sendData"))
        request = std::make_unique<M130SendData>(0x0102, 1, 1, 0x21, 5, 0x21, "AB");

    // No request was made for the three control frames, so they skip this block and are built by
    // controlFrame() below.
    if (request) {
        QCOMPARE(request->data().toHex(' '), frame.toHex(' '));
        // Built once: a later counter does not renumber it.
        M130RegMessage::setFrameCounter(quint8(counter + 1));
        QCOMPARE(request->data().toHex(' '), frame.toHex(' '));
        return;
    }
    // Any name but "ack" and "nak" means restart, so a misspelt message is compared with a restart
    // frame and fails.
    const quint8 code = message == QLatin1String("ack") ? M130RegMessage::Acknowledge
        : message == QLatin1String("nak")               ? M130RegMessage::Refuse
                                                        : M130RegMessage::Restart;
    QCOMPARE(M130RegMessage::controlFrame(M130RegMessage::linkAddress, code).toHex(' '),
             frame.toHex(' '));
}

// The field holds nine BCD bytes, 18 digits at most. A code that is longer, negative or no number
// becomes nine zeros rather than a shorter field or a part of its digits, so what follows keeps
// its place.
void TestM130Messages::barcodeCodeKeepsItsWidth_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("field");

    QTest::newRow("EAN-13") << "4607004650097" << hex("970065047060040000");
    // The longest code that fits. The pairs run from the right: 78, 56, 34, 12, 90, 78, 56, 34,
    // 12.
    QTest::newRow("18 digits") << "123456789012345678" << hex("785634129078563412");
    QTest::newRow("19 digits") << "1234567890123456789" << QByteArray(9, '\0');
    QTest::newRow("20 digits, past 64 bits") << "99999999999999999999" << QByteArray(9, '\0');
    QTest::newRow("no number") << "46070O4650097" << QByteArray(9, '\0');
    QTest::newRow("negative") << "-5" << QByteArray(9, '\0');
    QTest::newRow("empty") << "" << QByteArray(9, '\0');
}

void TestM130Messages::barcodeCodeKeepsItsWidth()
{
    QFETCH(QString, code);
    QFETCH(QByteArray, field);

    // The size of 68 is 9 bytes of framing (the head's 5, the 00, the end mark and the last check
    // byte), 2 for 03 and the command, and 57 of payload.
    const QByteArray frame = M130BarcodeMessage(code, 2).data();
    // Head, 0x00, 0x03, command: the payload starts at 8; its code at 12.
    // 0x7F in a code would be stuffed; none of these has one.
    QCOMPARE(frame.size(), 9 + 2 + 57);
    QCOMPARE(frame.at(9), char(2));
    QCOMPARE(frame.mid(12, 9).toHex(' '), field.toHex(' '));
    // The quantity of 1000 right behind the code shows that the code took all its nine bytes, also
    // when it was refused.
    QCOMPARE(frame.mid(21, 4).toHex(' '), hex("E8030000").toHex(' '));
}

// The limit holds for the stuffed frame: 9 + 2 + 11 + 578 = 600 still passes. One 7F in the block
// costs a byte more, so 578 bytes with a 7F would need 601, while 577 with one make 600 again.
void TestM130Messages::frameOverSixHundredBytesIsNotBuilt_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("sevenFs");
    QTest::addColumn<int>("frameSize");

    // 0x03, command and eleven bytes of the block's header: 578 bytes of
    // block data make the largest frame.
    QTest::newRow("largest") << 578 << 0 << 600;
    QTest::newRow("one byte more") << 579 << 0 << 0;
    QTest::newRow("stuffing makes it larger") << 578 << 1 << 0;
    QTest::newRow("stuffed and still in") << 577 << 1 << 600;
}

void TestM130Messages::frameOverSixHundredBytesIsNotBuilt()
{
    QFETCH(int, size);
    QFETCH(int, sevenFs);
    QFETCH(int, frameSize);

    QByteArray block(size - sevenFs, 'x');
    block.append(QByteArray(sevenFs, char(0x7F)));
    LogCapture log;
    // The size argument is cut to a byte, 578 to 66, but the length of the frame comes from the
    // block itself. For the sizes used, that byte is 65, 66 or 67 and never 7F, which would be
    // stuffed and spoil the count.
    const M130SendData request(1, 0, 0, 0, quint8(size), 0, block);
    // A frame that is too long leaves data() empty and one warning in the log; there is no other
    // sign of it.
    QCOMPARE(request.data().size(), frameSize);
    QCOMPARE(log.warnings().size(), frameSize == 0 ? 1 : 0);
}

void TestM130Messages::responsesReadTheirFields_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("fields");

    const QByteArray number = "0012345678901234";
    // Model byte 1 reads as model 2, and the leading zeros of the number vanish because it becomes
    // an integer.
    QTest::newRow("ping") << "ping" << pingData(44, hex("01"), number)
                          << "error=0 model=2 number=12345678901234 shift=1234 "
                             "date=2024-03-05T10:15:30 bill=57920 positions=3 alcohol=2";
    QTest::newRow("ping, an M115/185") << "ping" << pingData(44, hex("02"), number)
                                       << "error=0 model=3 number=12345678901234 shift=1234 "
                                          "date=2024-03-05T10:15:30 bill=57920 positions=3 "
                                          "alcohol=2";
    // A model or a number that cannot be read becomes 0 without making the answer an error. Only
    // the length, the first byte and the command do that.
    QTest::newRow("ping, unknown model, no number")
        << "ping" << pingData(44, hex("07"), "12X4")
        << "error=0 model=0 number=0 shift=1234 date=2024-03-05T10:15:30 bill=57920 "
           "positions=3 alcohol=2";
    // The length of 7 is given because a plain string would end at the zero byte. The 999 behind
    // it must not get into the number.
    QTest::newRow("ping, number ends at a zero byte")
        << "ping"
        << pingData(44, hex("01"),
                    QByteArray("123\0"
                               "999",
                               7))
        << "error=0 model=2 number=123 shift=1234 date=2024-03-05T10:15:30 bill=57920 "
           "positions=3 alcohol=2";
    // The length has to be exactly 44, so one byte too many is refused just as one too few.
    QTest::newRow("ping of 43 bytes") << "ping" << pingData(43, hex("01"), number) << noPing;
    QTest::newRow("ping of 45 bytes") << "ping" << pingData(45, hex("01"), number) << noPing;
    QByteArray otherCommand = pingData(44, hex("01"), number);
    otherCommand[1] = M130RegMessage::Barcode;
    QTest::newRow("ping with another command") << "ping" << otherCommand << noPing;
    QByteArray otherStart = pingData(44, hex("01"), number);
    otherStart[0] = 0x02;
    QTest::newRow("ping not starting 03") << "ping" << otherStart << noPing;

    QTest::newRow("barcode") << "barcode" << barcodeData(71, 0)
                             << "error=0 ok=1 bill=12345 position=7 operation=1 alcohol=1 "
                                "code=1234 quantity=1000 price=19950 sum=39990 "
                                "text=Водка 0,5 section=12";
    // The result byte 5 turns ok off but is no error: hasError() speaks of the form of the answer,
    // ok() of what the register decided, and the other fields are still read.
    QTest::newRow("barcode refused") << "barcode" << barcodeData(71, 5)
                                     << "error=0 ok=0 bill=12345 position=7 operation=1 "
                                        "alcohol=1 code=1234 quantity=1000 price=19950 "
                                        "sum=39990 text=Водка 0,5 section=12";
    QTest::newRow("barcode of 70 bytes") << "barcode" << barcodeData(70, 0) << noBarcode;
    QTest::newRow("barcode of 72 bytes") << "barcode" << barcodeData(72, 0) << noBarcode;

    QTest::newRow("close query") << "close" << closeData(88)
                                 << "error=0 bill=12345678 operation=1 positions=5/3/2 "
                                    "total=150050 discount=50 extras=1 cash=50050 card=100000 "
                                    "shift=201 date=2023-12-31T23:59:58 number=0";
    QTest::newRow("close query of 87 bytes") << "close" << closeData(87) << noClose;
    QTest::newRow("close query of 89 bytes") << "close" << closeData(89) << noClose;

    // Both fields are BCD with the low pair first: 21 43 65 87 is bill 87654321, and 12 00 is
    // block 12.
    QTest::newRow("QR block wanted")
        << "waitqr" << hex("0303 21436587 1200") << "error=0 bill=87654321 block=12 number=0";
    QTest::newRow("QR block wanted, 7 bytes")
        << "waitqr" << hex("0303 21436587 12") << "error=1 bill=0 block=0 number=0";
    QTest::newRow("QR block wanted, 9 bytes")
        << "waitqr" << hex("0303 21436587 120000") << "error=1 bill=0 block=0 number=0";

    // Four bytes exactly: 03, the command, 00 for success, and a last byte that need not be zero.
    QTest::newRow("indication answer") << "indicate" << hex("03060005") << "error=0";
    QTest::newRow("indication answer, not 00") << "indicate" << hex("03060105") << "error=1";
    QTest::newRow("indication answer, 3 bytes") << "indicate" << hex("030600") << "error=1";
    QTest::newRow("indication answer, 5 bytes") << "indicate" << hex("0306000500") << "error=1";
    QTest::newRow("indication answer of cancellation")
        << "indicate" << hex("03070005") << "error=1";
    QTest::newRow("cancellation answer") << "cancel" << hex("030700FF") << "error=0";
    QTest::newRow("cancellation answer, not 00") << "cancel" << hex("030701FF") << "error=1";

    // A general answer needs three bytes and a leading 03. The command is read even from an
    // erroneous one, as soon as there are two bytes.
    QTest::newRow("any command") << "general" << hex("030500") << "error=0 command=5";
    // The command is taken as a signed byte: F0 is 240 - 256 = -16. Codes from 0x80 up cannot be
    // compared with their unsigned values.
    QTest::newRow("command sign-extended") << "general" << hex("03F000") << "error=0 command=-16";
    QTest::newRow("two bytes") << "general" << hex("0305") << "error=1 command=5";
    QTest::newRow("not starting 03") << "general" << hex("020500") << "error=1 command=5";
    QTest::newRow("nothing") << "general" << QByteArray() << "error=1 command=0";
}

void TestM130Messages::responsesReadTheirFields()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, data);
    QFETCH(QString, fields);

    QCOMPARE(fieldsOf(kind, data), fields);
}

// A specific response can also be made from a general one already read. It must check the data for
// its own command and length again, since the general one accepts other commands.
void TestM130Messages::responsesFromGeneralResponseReadTheSame()
{
    const M130GeneralResponse barcode(barcodeData(71, 0), 0);
    const M130BarcodeResponse fromBarcode(barcode);
    QVERIFY(!fromBarcode.hasError());
    QCOMPARE(fromBarcode.billNumber(), 12345u);
    QCOMPARE(fromBarcode.text(), QStringLiteral("Водка 0,5"));

    const M130CloseQueryResponse fromClose{M130GeneralResponse(closeData(88), 0)};
    QVERIFY(!fromClose.hasError());
    QCOMPARE(fromClose.paymentByCard(), qint64(100000));

    M130WaitQrResponse fromWait{M130GeneralResponse(hex("0303214365871200"), 0)};
    QVERIFY(!fromWait.hasError());
    QCOMPARE(fromWait.block(), quint16(12));
    // The caller supplies the register's number, as the answer does not carry it.
    fromWait.setCrNumber(12345678901234);
    QCOMPARE(fromWait.crNumber(), quint64(12345678901234));

    // A general answer of another command makes an erroneous specific one.
    const M130CloseQueryResponse wrong{M130GeneralResponse(barcodeData(71, 0), 0)};
    QVERIFY(wrong.hasError());
    QCOMPARE(wrong.billNumber(), 0u);
}

// The bytes are day, month, year, hour, minute and second, with 2000 added to the year. Each is
// the high four bits times ten plus the low four, with no check that these are digits: 1A is 10 +
// 10 = 20.
void TestM130Messages::datesFromBcd_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("date");

    QTest::newRow("year 24") << hex("050324101530") << "2024-03-05T10:15:30";
    QTest::newRow("year 00") << hex("010100000000") << "2000-01-01T00:00:00";
    QTest::newRow("four bits over 9 at face value") << hex("1A0124000000") << "2024-01-20T00:00:00";
    QTest::newRow("five bytes") << hex("0503241015") << "null";
    QTest::newRow("seven bytes") << hex("05032410153000") << "null";
    QTest::newRow("month 13") << hex("011324000000") << "invalid";
    QTest::newRow("hour 25") << hex("010124250000") << "invalid";
}

void TestM130Messages::datesFromBcd()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, date);

    // The response is empty on purpose: dateFromBcd() works on the bytes it is given and needs no
    // answer that was read well.
    M130GeneralResponse response(QByteArray(), 0);
    const QDateTime value = response.dateFromBcd(bytes);
    QCOMPARE(dateText(value), date);
    if (value.isValid())
        QCOMPARE(value.timeSpec(), Qt::LocalTime);
}

QTEST_GUILESS_MAIN(TestM130Messages)
#include "tst_m130messages.moc"
