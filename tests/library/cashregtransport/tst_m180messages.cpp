// The M180 frames byte for byte: what the computer sends, and how the
// register's frames are checked and read, sound or not.

#include "cashregtransport/crbarcodemessage.h"
#include "cashregtransport/crbarcoderesponse.h"
#include "cashregtransport/crboxcontrolresponse.h"
#include "cashregtransport/crcancelbillrequest.h"
#include "cashregtransport/crcancelbillresponse.h"
#include "cashregtransport/crclosequeryrequest.h"
#include "cashregtransport/crclosequeryresponse.h"
#include "cashregtransport/crforceclosebillrequest.h"
#include "cashregtransport/crforceclosebillresponse.h"
#include "cashregtransport/crindicatemessage.h"
#include "cashregtransport/crindicateresponse.h"
#include "cashregtransport/crpingrequest.h"
#include "cashregtransport/crpingresponse.h"
#include "cashregtransport/crprintlinerequest.h"
#include "cashregtransport/crsenddata.h"
#include "cashregtransport/crstatequeryrequest.h"
#include "cashregtransport/crstatequeryresponse.h"
#include "cashregtransport/crwaitpdfresponse.h"
#include "cashregtransport/crwaitqrresponse.h"

#include <QtEndian>
#include <QtTest>

namespace {

// Turns a byte listing into bytes: the blanks go first, so "88 99 22" gives the three bytes 0x88,
// 0x99, 0x22 and an expected frame can be laid out in groups that follow its fields.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Padding of a given length; a count of 0 gives an empty array, so it can be added to a field that
// is already full.
QByteArray zeros(int count)
{
    return QByteArray(count, '\0');
}

// The width of the field comes from the argument's type, so callers cast each value:
// le(quint16(20)) is 14 00, while le(quint32(20)) is 14 00 00 00. A plain int would take the size
// of an int.
template<typename T>
QByteArray le(T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, sizeof bytes);
}

// A received frame built by hand: head, payload and the payload's sum, made
// wrong on request.
QByteArray frame(quint32 type, const QByteArray &payload, int sumError = 0)
{
    // The sum covers the payload alone, without the type and the length. Starting it at sumError
    // makes the last byte wrong by that much and leaves the rest of the frame as it was.
    int sum = sumError;
    // The cast to quint8 counts a byte such as 0xFF as 255 where char is signed.
    for (char byte : payload)
        sum += quint8(byte);
    // The frame is four bytes of type, two of length, the payload and the low byte of the sum:
    // twenty bytes of 0x11 add up to 340, which is 0x154, so the last byte is 0x54. An empty
    // payload still gets its sum byte here, a zero.
    return le(type) + le(quint16(payload.size())) + payload + char(quint8(sum));
}

// Six bytes in the order the register sends them, day first. The year is one byte counted from
// 2000, so 24 stands for 2024, and callers may pass values that make no date, such as hour 24.
QByteArray dateBytes(int day, int month, int year, int hour, int minute, int second)
{
    // The casts are needed because a braced list refuses to narrow an int; a year of 150 keeps its
    // bit pattern even where char is signed.
    const char bytes[]
        = {char(day), char(month), char(year), char(hour), char(minute), char(second)};
    return QByteArray(bytes, sizeof bytes);
}

// A position report of 62 bytes. The three arguments fill the bytes at offsets 9 to 11, which the
// rows vary; all else is fixed, and barcodeResponse() compares it value by value, so a change here
// needs the same change there.
QByteArray barcodePayload(quint8 result, quint8 operation, quint8 alcohol)
{
    // The order and widths are the layout under test. The price is negative to show that it is
    // read as signed. The text field takes 24 bytes, 11 of text, the zero and 12 of filler, which
    // puts the section at offset 60.
    return le(quint32(0x0A0B0C0D)) // register
        + le(quint32(123456)) // cheque
        + char(7) // position
        + char(result) + char(operation) + char(alcohol) + le(quint32(4000000001u))
        + hex("0102030405060708") // not kept
        + le(quint32(1500)) + le(qint32(-45050))
        + le(quint32(67575))
        // Latin-1 up to the first zero byte; what follows it is not text.
        + QByteArray("VODKA \xC9 0.5") + char(0) + QByteArray(12, 'X') + char(9) // section
        + char(0x55); // not kept
}

// A close request of 72 bytes: 66 of fixed fields, then the six of the date given. The date comes
// last, so dates() can vary it without moving any other field.
QByteArray closeQueryPayload(const QByteArray &date)
{
    // The amounts are chosen to show a field read too narrow: 0x123456789A loses its top byte in
    // 32 bits, and 0x7FFFFFFF00000001 would come out as 1.
    return le(quint32(0xFEDCBA98)) + le(quint32(4242)) + char(1) + char(5) + char(3) + char(2)
        + le(qint64(Q_INT64_C(0x123456789A))) + le(quint32(150)) + le(quint32(20))
        + QByteArray(20, char(0x77)) // not kept
        + le(qint64(Q_INT64_C(4000000000))) + le(qint64(Q_INT64_C(0x7FFFFFFF00000001)))
        + le(quint16(65535)) + date;
}

} // namespace

// Checks both directions of the protocol without a port. Requests are built by their classes and
// compared with bytes written out by hand; responses are built by frame() and read back through
// the getters. The sum and the length are worked out here separately from the classes under test,
// so a mistake in the classes does not cancel itself out.
class TestM180Messages : public QObject
{
    Q_OBJECT

private slots:
    void requestFrames_data();
    void requestFrames();
    void barcodeMessageFields_data();
    void barcodeMessageFields();
    void stateAnswerKeepsItsOffsets_data();
    void stateAnswerKeepsItsOffsets();

    void pingResponse();
    void barcodeResponse_data();
    void barcodeResponse();
    void closeQueryResponse();
    void smallResponses();
    void frameCheck_data();
    void frameCheck();
    void dates_data();
    void dates();
    void specificResponseFromGeneral();
};

void TestM180Messages::requestFrames_data()
{
    // Both columns are whole frames, head and sum included. The rows call the constructors right
    // here, so requestFrames() has nothing left to do but compare.
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");

    // The type goes out lowest byte first, so 0x11229988 is sent as 88 99 22 11. With a length of
    // 0 the sum of no bytes still follows, as the seventh byte.
    QTest::newRow("ping") << CrPingRequest().data() << hex("88 99 22 11 00 00 00");
    // Four zero bytes come before the indication, so its number is the only one that adds to the
    // sum and the last two bytes are equal.
    QTest::newRow("indication 1") << CrIndicateMessage(1).data()
                                  << hex("66 77 22 11 05 00 00 00 00 00 01 01");
    QTest::newRow("indication 2") << CrIndicateMessage(CrIndicateMessage::ScanPdf).data()
                                  << hex("66 77 22 11 05 00 00 00 00 00 02 02");
    QTest::newRow("indication 3") << CrIndicateMessage(3).data()
                                  << hex("66 77 22 11 05 00 00 00 00 00 03 03");
    QTest::newRow("cancel") << CrCancelBillRequest().data()
                            << hex("56 33 22 11 04 00 00 00 00 00 00");
    // The answer byte runs against the argument: true, the permission to close, is sent as 0 and
    // false as 1. The last two bytes are the answer and its sum.
    QTest::newRow("close allowed")
        << CrCloseQueryRequest(true).data() << hex("55 66 77 88 09 00") + zeros(8) + hex("00 00");
    QTest::newRow("close refused")
        << CrCloseQueryRequest(false).data() << hex("55 66 77 88 09 00") + zeros(8) + hex("01 01");
    // The payload has 52 bytes, 0x34. The five letters take one byte each in IBM866 and 19 zeros
    // fill the name up to 24; section and a closing zero follow. The payload adds up to 1636, and
    // 1636 modulo 256 is 100, the 64 at the end.
    QTest::newRow("barcode")
        << CrBarcodeMessage("4607004650097", 1, QStringLiteral("Водка"), 0, 5, 0, 0).data()
        << hex("44 33 22 11 34 00 00 00 00 00 00 01 05 00 00 00 71 2A E0 A6 30 04 00 00 E8 03 "
               "00 00 00 00 00 00 82 AE A4 AA A0")
            + zeros(19) + hex("00 00 64");
    // A stop block carries the number that was asked for and no data, so its payload is the bare
    // 15-byte header, and 0x0C + 0x01 gives the sum 0x0D.
    QTest::newRow("stop block echoing 12")
        << CrSendData(12, true, false, 0, 0, 0, QByteArray()).data()
        << hex("99 00 AA BB 0F 00") + zeros(8) + hex("0C 00 01 00 00 00 00 0D");
    // Height 29, 4 bytes a line and width 29, sent as 1D 04 1D: 29 modules need four whole bytes.
    // The payload adds up to 0x13F, of which 3F is sent.
    QTest::newRow("image block") << CrSendData(1, false, true, 29, 4, 29, hex("F0 0F")).data()
                                 << hex("99 00 AA BB 11 00") + zeros(8)
            + hex("01 00 00 01 1D 04 1D F0 0F 3F");
    QTest::newRow("print line") << CrPrintLineRequest(QStringLiteral("Водка")).data()
                                << hex("88 66 44 22 1C 00 00 00 00 00 82 AE A4 AA A0") + zeros(19)
            + hex("1E");
    // The four 64-bit numbers keep their sign: -1 goes out as eight bytes of FF. The sum is 1 + 8
    // * 255 + 36 = 2077, which leaves 0x1D in one byte.
    QTest::newRow("forced close")
        << CrForceCloseBillRequest(1, -1, 0, Q_INT64_C(0x0102030405060708)).data()
        << hex("33 55 77 99 24 00 00 00 00 00 01 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF")
            + zeros(8) + hex("08 07 06 05 04 03 02 01 1D");
}

void TestM180Messages::requestFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    // Compared as hex text with blanks, so that a failing row prints readable bytes on both sides.
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TestM180Messages::barcodeMessageFields_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<qint32>("productId");
    QTest::addColumn<quint8>("section");
    QTest::addColumn<quint32>("price");
    // Payload offsets 4 (flags), 6 (id), 10 (code) and 26 (name), and the sum.
    QTest::addColumn<quint8>("flagsByte");
    QTest::addColumn<quint32>("idField");
    QTest::addColumn<quint64>("codeField");
    QTest::addColumn<QByteArray>("nameField");
    // A sum of -1 means that the row does not state one.
    QTest::addColumn<int>("sum");

    // This is the name without its last character; the row adds a "5" to make 30. The length is
    // checked here because the row proves nothing about the cut if the text is shortened by an
    // edit.
    const QString thirty = QStringLiteral("Коньяк армянский пятилетний 0");
    QCOMPARE(thirty.size(), 29);
    QTest::newRow("30 characters cut to 24 bytes")
        << "4600000000001" << thirty + "5" << 0u << 1 << quint8(0) << 0u << quint8(0) << 1u
        << quint64(4600000000001)
        << QTextCodec::codecForName("IBM866")->fromUnicode(thirty).left(24) << -1;
    // An id of -1 goes out as 0, not as FF FF FF FF.
    QTest::newRow("id -1 sent as 0") << "1" << QString() << 0u << -1 << quint8(0) << 0u << quint8(0)
                                     << 0u << quint64(1) << zeros(24) << -1;
    // Two things happen to the flags: 0x105 is cut to its low byte 0x05, and bit 7 is added
    // because price and section are both non-zero, which gives 0x85. The next two rows show that
    // one of the pair is not enough.
    QTest::newRow("price and section set bit 7")
        << "1" << QString() << 0x105u << 2 << quint8(3) << 100u << quint8(0x85) << 2u << quint64(1)
        << zeros(24) << -1;
    QTest::newRow("price alone leaves bit 7 clear")
        << "1" << QString() << 0x05u << 2 << quint8(0) << 100u << quint8(0x05) << 2u << quint64(1)
        << zeros(24) << -1;
    QTest::newRow("section alone leaves bit 7 clear")
        << "1" << QString() << 0u << 2 << quint8(3) << 0u << quint8(0) << 2u << quint64(1)
        << zeros(24) << -1;
    // A code with letters in it does not convert and is sent as 0 in the eight bytes of the
    // number.
    QTest::newRow("a code that is no number")
        << "22N0000ABC" << QString() << 0u << 0 << quint8(0) << 0u << quint8(0) << 0u << quint64(0)
        << zeros(24) << -1;
    // Status 1, quantity E8 03 (235), price FF 13 (274).
    QTest::newRow("payload summing to 0x1FE")
        << QString() << QString() << 0u << 0 << quint8(0) << 0x13FFu << quint8(0) << 0u
        << quint64(0) << zeros(24) << 0xFE;
}

void TestM180Messages::barcodeMessageFields()
{
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(quint32, flags);
    QFETCH(qint32, productId);
    QFETCH(quint8, section);
    QFETCH(quint32, price);
    QFETCH(quint8, flagsByte);
    QFETCH(quint32, idField);
    QFETCH(quint64, codeField);
    QFETCH(QByteArray, nameField);
    QFETCH(int, sum);

    const QByteArray data
        = CrBarcodeMessage(code, 1, name, flags, productId, section, price).data();
    // Six bytes of head, 52 of payload and one of sum; the length does not depend on the name or
    // the code.
    QCOMPARE(data.size(), 59);
    const QByteArray payload = data.mid(6, 52);
    QCOMPARE(quint8(payload.at(4)), flagsByte);
    QCOMPARE(qFromLittleEndian<quint32>(payload.constData() + 6), idField);
    QCOMPARE(qFromLittleEndian<quint64>(payload.constData() + 10), codeField);
    // The quantity is 1000 in every row: the constructor takes no quantity, and one whole unit is
    // counted in thousandths.
    QCOMPARE(qFromLittleEndian<quint32>(payload.constData() + 18), 1000u);
    QCOMPARE(qFromLittleEndian<quint32>(payload.constData() + 22), price);
    QCOMPARE(payload.mid(26, 24).toHex(' '), (nameField + zeros(24 - nameField.size())).toHex(' '));
    QCOMPARE(quint8(payload.at(50)), section);
    if (sum >= 0)
        QCOMPARE(quint8(data.at(58)), quint8(sum));
}

void TestM180Messages::stateAnswerKeepsItsOffsets_data()
{
    // The text field at offset 5 takes 16 bytes and the address at offset 46 takes four. Whatever
    // the id and the address hold, the fields after them must stay at their offsets.
    QTest::addColumn<QString>("terminalId");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("versionField");
    QTest::addColumn<QByteArray>("addressField");

    QTest::newRow("short id, address 10.0.0.5")
        << "1234"
        << "10.0.0.5" << QByteArray("0.6.4 ID 1234") + zeros(3) << hex("0A 00 00 05");
    // The version, " ID " and the id share the 16 bytes: "0.6.4 ID " takes nine of them, so seven
    // digits of a long id remain and no zero byte ends the text.
    QTest::newRow("20-digit id, empty address")
        << "18446744073709551615" << QString() << QByteArray("0.6.4 ID 1844674") << zeros(4);
    // An address is sent only if it has exactly four parts and all are numbers; this row and the
    // next two break that rule in turn and get four zero bytes instead of a partial address.
    QTest::newRow("three parts") << "1"
                                 << "10.0.5" << QByteArray("0.6.4 ID 1") + zeros(6) << zeros(4);
    QTest::newRow("a part that is no number")
        << "1"
        << "10.0.x.5" << QByteArray("0.6.4 ID 1") + zeros(6) << zeros(4);
    QTest::newRow("five parts") << "1"
                                << "10.0.0.5.1" << QByteArray("0.6.4 ID 1") + zeros(6) << zeros(4);
    // 300 is 0x12C, of which the low byte 0x2C is sent. The part is a number, so the address as a
    // whole still counts.
    QTest::newRow("a part cut to one byte")
        << "1"
        << "192.168.300.1" << QByteArray("0.6.4 ID 1") + zeros(6) << hex("C0 A8 2C 01");
}

void TestM180Messages::stateAnswerKeepsItsOffsets()
{
    QFETCH(QString, terminalId);
    QFETCH(QString, address);
    QFETCH(QByteArray, versionField);
    QFETCH(QByteArray, addressField);

    const QDateTime now(QDate(2026, 1, 26), QTime(12, 5, 9));
    const QByteArray data
        = CrStateQueryRequest(true, terminalId, "0.6.4", true, "4.2.0-a-very-long-version", now,
                              true, false, address, "030000290346", "0300002903461234567")
              .data();
    // The length 62 00 is 98, the payload's size in this answer with or without an id.
    QCOMPARE(data.left(6).toHex(' '), hex("EF CD AB 89 62 00").toHex(' '));
    QCOMPARE(data.size(), 6 + 98 + 1);
    const QByteArray payload = data.mid(6, 98);
    QCOMPARE(payload.left(5).toHex(' '), hex("00 00 00 00 01").toHex(' '));
    QCOMPARE(payload.mid(5, 16), versionField);
    QCOMPARE(int(payload.at(21)), 1);
    QCOMPARE(payload.mid(22, 16), QByteArray("4.2.0-a-very-lon"));
    // Day, month, year from 2000, hour, minute and second: 1A 01 1A is day 26, month 1, year 26.
    QCOMPARE(payload.mid(38, 6).toHex(' '), hex("1A 01 1A 0C 05 09").toHex(' '));
    QCOMPARE(int(payload.at(44)), 1);
    QCOMPARE(int(payload.at(45)), 0);
    QCOMPARE(payload.mid(46, 4).toHex(' '), addressField.toHex(' '));
    QCOMPARE(payload.mid(50, 16), QByteArray("030000290346") + zeros(4));
    // The second id has 19 characters and is cut to the 16 of its field; the first, at offset 50,
    // has 12 and is filled up with zeros.
    QCOMPARE(payload.mid(66, 16), QByteArray("0300002903461234"));
    QCOMPARE(payload.mid(82, 16), zeros(16));

    // Without the id the text is the version and a blank.
    const QByteArray withoutId
        = CrStateQueryRequest(false, terminalId, "0.6.4", false, QString(), QDateTime(), false,
                              false, address, QString(), QString())
              .data();
    QCOMPARE(withoutId.size(), 6 + 98 + 1);
    QCOMPARE(withoutId.mid(6 + 5, 16), QByteArray("0.6.4 ") + zeros(10));
    // A null date goes out as six zero bytes.
    QCOMPARE(withoutId.mid(6 + 38, 6), zeros(6));
}

void TestM180Messages::pingResponse()
{
    // The ping answer's 20 bytes. Values such as 0xDEADBEEF and 0xFFFE have their top bit set, so
    // a getter that read them as signed would not compare equal.
    const QByteArray payload = le(quint32(0x12345678)) + le(quint16(0x0102))
        + dateBytes(29, 2, 24, 23, 59, 58) + le(quint32(0xDEADBEEF)) + le(quint16(0xFFFE)) + char(7)
        + char(3);
    const CrPingResponse ping(frame(CrPingResponse::TypeCode, payload));
    QVERIFY(!ping.hasError());
    QCOMPARE(ping.type(), CrPingResponse::TypeCode);
    QCOMPARE(ping.frameType(), CrPingResponse::TypeCode);
    QCOMPARE(ping.crNumber(), 0x12345678u);
    QCOMPARE(ping.shiftNumber(), quint16(0x0102));
    QCOMPARE(ping.crDate(), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58)));
    QCOMPARE(ping.globalBillNumber(), 0xDEADBEEFu);
    QCOMPARE(ping.shiftBillNumber(), quint16(0xFFFE));
    QCOMPARE(ping.positionsCount(), quint8(7));
    QCOMPARE(ping.alcPositionsCount(), quint8(3));
}

void TestM180Messages::barcodeResponse_data()
{
    QTest::addColumn<quint8>("result");
    QTest::addColumn<quint8>("operation");
    QTest::addColumn<quint8>("alcohol");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("isAlcohol");
    // A result byte of 0 means success, while the alcohol byte is true for any non-zero value,
    // 0x80 included. The operation byte is handed on as it comes, even a 7.
    QTest::newRow("sale of alcohol") << quint8(0) << quint8(0) << quint8(1) << true << true;
    QTest::newRow("refused return") << quint8(1) << quint8(1) << quint8(0) << false << false;
    QTest::newRow("cancellation, alcohol byte 0x80")
        << quint8(0) << quint8(7) << quint8(0x80) << true << true;
}

void TestM180Messages::barcodeResponse()
{
    QFETCH(quint8, result);
    QFETCH(quint8, operation);
    QFETCH(quint8, alcohol);
    QFETCH(bool, ok);
    QFETCH(bool, isAlcohol);

    const CrBarcodeResponse r(
        frame(CrBarcodeResponse::TypeCode, barcodePayload(result, operation, alcohol)));
    QVERIFY(!r.hasError());
    QCOMPARE(r.crNumber(), 0x0A0B0C0Du);
    QCOMPARE(r.billNumber(), 123456u);
    QCOMPARE(r.position(), quint8(7));
    QCOMPARE(r.ok(), ok);
    QCOMPARE(r.operation(), operation);
    QCOMPARE(r.alcohol(), isAlcohol);
    QCOMPARE(r.productCode(), 4000000001u);
    QCOMPARE(r.quantity(), 1500u);
    QCOMPARE(r.price(), -45050);
    QCOMPARE(r.sum(), 67575u);
    QCOMPARE(r.text(), QStringLiteral("VODKA É 0.5"));
    QCOMPARE(r.section(), quint8(9));
}

void TestM180Messages::closeQueryResponse()
{
    const CrCloseQueryResponse r(
        frame(CrCloseQueryResponse::TypeCode, closeQueryPayload(dateBytes(5, 3, 99, 0, 0, 1))));
    QVERIFY(!r.hasError());
    QCOMPARE(r.crNumber(), 0xFEDCBA98u);
    QCOMPARE(r.billNumber(), 4242u);
    QCOMPARE(r.operationType(), quint8(1));
    QCOMPARE(r.positionsCount(), quint8(5));
    QCOMPARE(r.alcPositionsCount(), quint8(3));
    QCOMPARE(r.nonAlcPositionsCount(), quint8(2));
    QCOMPARE(r.totalSumm(), Q_INT64_C(0x123456789A));
    QCOMPARE(r.totalDiscount(), 150u);
    QCOMPARE(r.totalExtras(), 20u);
    QCOMPARE(r.paymentByCash(), Q_INT64_C(4000000000));
    QCOMPARE(r.paymentByCard(), Q_INT64_C(0x7FFFFFFF00000001));
    QCOMPARE(r.shiftNumber(), quint16(65535));
    QCOMPARE(r.crDate(), QDateTime(QDate(2099, 3, 5), QTime(0, 0, 1)));
}

void TestM180Messages::smallResponses()
{
    const CrWaitQrResponse qr(
        frame(CrWaitQrResponse::TypeCode,
              le(quint32(77)) + le(quint32(0x01020304)) + le(quint16(0xFFFF))));
    QVERIFY(!qr.hasError());
    QCOMPARE(qr.crNumber(), 77u);
    QCOMPARE(qr.billNumber(), 0x01020304u);
    QCOMPARE(qr.block(), quint16(0xFFFF));

    // The command is read from the last two bytes, 01 AA, lowest first, which is 0xAA01. The four
    // bytes before it are set to FF here and to 00 below and must not change the result.
    const CrBoxControlResponse reboot(
        frame(CrBoxControlResponse::TypeCode, hex("FF FF FF FF 01 AA")));
    QVERIFY(!reboot.hasError());
    QCOMPARE(reboot.command(), quint16(CrBoxControlResponse::Reboot));
    const CrBoxControlResponse shutdown(
        frame(CrBoxControlResponse::TypeCode, hex("00 00 00 00 02 AA")));
    QCOMPARE(shutdown.command(), quint16(CrBoxControlResponse::Shutdown));

    // The cancel answer has one byte, and 0 is the success, as in the position report.
    QVERIFY(CrCancelBillResponse(frame(CrCancelBillResponse::TypeCode, hex("00"))).ok());
    QVERIFY(!CrCancelBillResponse(frame(CrCancelBillResponse::TypeCode, hex("01"))).ok());

    // Read by their type alone; the payload does not count.
    const CrWaitPdfResponse waitPdf(frame(CrWaitPdfResponse::TypeCode, hex("01 02 03")));
    QVERIFY(!waitPdf.hasError());
    QCOMPARE(waitPdf.frameType(), CrWaitPdfResponse::TypeCode);
    QCOMPARE(CrIndicateResponse(frame(CrIndicateResponse::TypeCode, {})).frameType(),
             CrIndicateResponse::TypeCode);
    QCOMPARE(CrStateQueryResponse(frame(CrStateQueryResponse::TypeCode, hex("AA"))).frameType(),
             CrStateQueryResponse::TypeCode);
    QVERIFY(CrForceCloseBillResponse(frame(CrForceCloseBillResponse::TypeCode, hex("AA"), 1))
                .hasError());
}

void TestM180Messages::frameCheck_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("error");
    QTest::addColumn<quint32>("frameType");

    // The row "sound" is the base for the next three, which change its sum, leave it out or add
    // bytes after it. Its sum byte is 0x54, so a sum that is left out and read as zero does not
    // match.
    const QByteArray ping = frame(CrPingResponse::TypeCode, QByteArray(20, char(0x11)));
    QTest::newRow("sound") << ping << false << CrPingResponse::TypeCode;
    QTest::newRow("bad sum") << frame(CrPingResponse::TypeCode, QByteArray(20, char(0x11)), 1)
                             << true << CrPingResponse::TypeCode;
    QTest::newRow("sum missing") << ping.left(ping.size() - 1) << true << CrPingResponse::TypeCode;
    QTest::newRow("bytes after the sum are ignored")
        << ping + hex("FF FF") << false << CrPingResponse::TypeCode;
    // With a length of 0 no sum is compared: the frame is sound without a sum byte and, as the
    // next row shows, also with 0xFF in its place.
    QTest::newRow("length 0, nothing after") << hex("87 65 43 21 00 00") << false << 0x21436587u;
    QTest::newRow("length 0, any byte after")
        << hex("21 43 65 87 00 00 FF 01") << false << CrGeneralResponse::BillPrintedType;
    // Missing bytes read as zero: payload 10 + 00..., sum 0A + 00 missing.
    QTest::newRow("short frame, zeros missing")
        << hex("11 22 99 88 14 00 0A 00 00 00 00") << true << CrPingResponse::TypeCode;
    QTest::newRow("short frame of zeros")
        << hex("11 22 99 88 14 00 00 00") << false << CrPingResponse::TypeCode;
    // The length claims far more than there is, and reading has to end with the bytes. The four
    // that came add up to 0x0A while the absent sum reads as zero, hence the error.
    QTest::newRow("length 65535, ten bytes")
        << hex("11 22 99 88 FF FF 01 02 03 04") << true << CrPingResponse::TypeCode;
    // The absent fourth byte of the type reads as zero, giving 0x00992211, and the absent length
    // as 0, so there is no sum to fail.
    QTest::newRow("half a head") << hex("11 22 99") << false << 0x992211u;
    QTest::newRow("nothing") << QByteArray() << false << 0u;
}

void TestM180Messages::frameCheck()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, error);
    QFETCH(quint32, frameType);

    // type() is the number handed to the constructor, here 0, while frameType() is read from the
    // bytes. The two are kept apart so that a reader can be asked what it is and what it was
    // given.
    const CrGeneralResponse general(bytes, 0);
    QCOMPARE(general.hasError(), error);
    QCOMPARE(general.frameType(), frameType);
    QCOMPARE(general.type(), 0u);
    QCOMPARE(general.data(), bytes);

    // The specific readers read whatever the bytes hold, sound or not.
    const CrPingResponse ping(bytes);
    QCOMPARE(ping.hasError(), error);
    QCOMPARE(ping.type(), CrPingResponse::TypeCode);
    const CrCloseQueryResponse close(bytes);
    QCOMPARE(close.hasError(), error);
}

void TestM180Messages::dates_data()
{
    // A date or time that does not exist gives a null QDateTime, with no carrying over: hour 24
    // does not become the next day. The whole year byte is used, so 150 is 2150.
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("31 February") << dateBytes(31, 2, 24, 10, 0, 0) << QDateTime();
    QTest::newRow("29 February of a common year") << dateBytes(29, 2, 23, 10, 0, 0) << QDateTime();
    QTest::newRow("hour 24") << dateBytes(1, 1, 24, 24, 0, 0) << QDateTime();
    QTest::newRow("all zero") << zeros(6) << QDateTime();
    QTest::newRow("year byte 150")
        << dateBytes(1, 1, 150, 0, 0, 0) << QDateTime(QDate(2150, 1, 1), QTime(0, 0));
    QTest::newRow("first of 2000")
        << dateBytes(1, 1, 0, 0, 0, 0) << QDateTime(QDate(2000, 1, 1), QTime(0, 0));
}

void TestM180Messages::dates()
{
    QFETCH(QByteArray, date);
    QFETCH(QDateTime, expected);
    const CrCloseQueryResponse r(frame(CrCloseQueryResponse::TypeCode, closeQueryPayload(date)));
    // A wrong date is not a wrong frame: the sum matches and hasError() stays false, so callers
    // have to look at the date itself.
    QVERIFY(!r.hasError());
    QCOMPARE(r.crDate(), expected);
    // Asked separately from equality, so that an impossible date has to come out null and not
    // merely invalid.
    QCOMPARE(r.crDate().isNull(), expected.isNull());
}

void TestM180Messages::specificResponseFromGeneral()
{
    // The sum is off by 3, to show that a reader made from a general response takes over its bytes
    // and its error and reads the same fields as one made from the bytes directly.
    const QByteArray bytes = frame(CrBarcodeResponse::TypeCode, barcodePayload(0, 1, 1), 3);
    const CrGeneralResponse general(bytes, 0);
    QCOMPARE(general.frameType(), CrBarcodeResponse::TypeCode);
    QVERIFY(general.hasError());

    const CrBarcodeResponse fromGeneral(general);
    const CrBarcodeResponse fromBytes(bytes);
    QCOMPARE(fromGeneral.type(), CrBarcodeResponse::TypeCode);
    QVERIFY(fromGeneral.hasError());
    QCOMPARE(fromGeneral.data(), bytes);
    QCOMPARE(fromGeneral.price(), fromBytes.price());
    QCOMPARE(fromGeneral.text(), fromBytes.text());
    QCOMPARE(fromGeneral.operation(), quint8(1));

    // Built by hand for the cheque records: empty, sound, of its own type.
    const CrCloseQueryResponse byHand;
    QVERIFY(!byHand.hasError());
    QCOMPARE(byHand.type(), CrCloseQueryResponse::TypeCode);
    QVERIFY(byHand.data().isEmpty());
}

QTEST_GUILESS_MAIN(TestM180Messages)
#include "tst_m180messages.moc"
