/*
 * Checks how a cheque record is built from a cheque document and the UTM answer to it, filled from
 * a register header, cleared, compared, and turned into a map and back. Documents come from
 * fixtures or from a small generator that varies prices and attributes, and a filled sample cheque
 * serves as the base for the other cases. Amounts are integers in hundredths, so a price of 1.00
 * reads as 100. Equality leaves out the server synchronisation fields, so those are checked on
 * their own where they matter.
 */
#include "records/billitem.h"

#include "fixtures/xmltestutils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace XmlTestUtils;

namespace {

// The first bottle of cheque.xml must carry this same mark, because readsChequeDocument compares
// them.
const QString markA
    = QStringLiteral("22N29326ML64LG2TJF8CZ2K10121234567890A7EDCMPB3U2M7OS5AF3R09FQUO6SBEG");

QByteArray chequeFixture()
{
    return readFixture(QStringLiteral("application/records/data/cheque.xml"));
}

QByteArray replyFixture()
{
    return readFixture(QStringLiteral("application/records/data/chequereply.xml"));
}

// The reader is handed over at the very start of the document, and fromXml finds the cheque by
// itself. Reader errors are dropped here, so tests of broken input judge by the record alone.
BillItem readCheque(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return BillItem::fromXml(reader);
}

// A cheque document of bottles with the given prices.
QByteArray chequeOf(const QStringList &prices, const QByteArray &attributes = QByteArray())
{
    // Attributes and prices are pasted in without escaping, so callers pass text that is already
    // valid inside a tag. A negative price stands for a return. With no attributes the tag keeps a
    // trailing space, which XML allows.
    QByteArray xml = "<Cheque " + attributes + ">";
    for (const QString &price : prices)
        xml += "<Bottle barcode=\"M\" ean=\"1\" price=\"" + price.toUtf8() + "\"/>";
    return xml + "</Cheque>";
}

// A returned cheque with distinct values in its fields, so that a swapped or forgotten field
// shows. The sums agree: -2000 in cash and -10000 by card make the total of -12000. Several tests
// state these numbers literally, so a change here reaches them too.
BillItem filledCheque()
{
    BillItem bill;
    bill.localId = 41;
    bill.idClient = 2;
    // Larger than 32 bits can hold, so a narrower type anywhere on the way would change it.
    bill.crNumber = 9000000000123ULL;
    bill.shiftNumber = 12;
    bill.billNumber = 345;
    bill.crDate = QDateTime(QDate(2024, 3, 5), QTime(10, 15, 30));
    bill.deviceDate = QDateTime(QDate(2024, 3, 5), QTime(10, 16, 2));
    bill.operationType = 1;
    bill.positionsCount = 2;
    bill.alcPositionsCount = 1;
    bill.nonAlcPositionsCount = 1;
    bill.totalSumm = -12000;
    bill.totalDiscount = 300;
    bill.totalExtras = 100;
    bill.paymentByCash = -2000;
    bill.paymentByCard = -10000;
    bill.url = QStringLiteral("https://check.egais.ru?id=1");
    bill.sign = QStringLiteral("ABCDEF");
    BillPositionItem p;
    p.pos = 1;
    p.operation = BillPositionItem::Return;
    p.crCode = 77;
    p.ean = QStringLiteral("4600682000013");
    p.pdf = markA;
    p.quantity = 1000;
    p.price = -12000;
    p.productName = QStringLiteral("VODKA");
    p.section = 1;
    bill.addPosition(p);
    // The same object is reused, so the second position keeps the product code, name, quantity and
    // section of the first and differs in number, mark, operation and price.
    p.pos = 2;
    p.pdf.clear();
    p.operation = BillPositionItem::Sale;
    p.price = 0;
    bill.addPosition(p);
    return bill;
}

// Exists to give travelsInQueuedSignals a signal with a cheque as its argument.
class BillSender : public QObject
{
    Q_OBJECT
signals:
    void billClosed(const BillItem &bill);
};

} // namespace

// Holds no fields, so a case builds what it needs and does not lean on the result of another.
class TestBillItem : public QObject
{
    Q_OBJECT

private slots:
    void newChequeDefaults();
    void readsChequeDocument();
    void returnsAreTakenOffTheTotal_data();
    void returnsAreTakenOffTheTotal();
    void chequeTime_data();
    void chequeTime();
    void chequeNumbers_data();
    void chequeNumbers();
    void longChequeKeepsCountsAndNumbers();
    void brokenDocumentKeepsWhatWasRead_data();
    void brokenDocumentKeepsWhatWasRead();
    void readsUtmReply_data();
    void readsUtmReply();
    void proxiedExchange();
    void headerFromRegister();
    void clearKeepsServerState();
    void mapOfNewCheque();
    void mapForm();
    void mapRoundTripsThroughJson();
    void equalityComparesOwnFields_data();
    void equalityComparesOwnFields();
    void travelsInQueuedSignals();
};

// The local id starts at -1 while the client and server ids start at 0. Dates, link and signature
// start as null, which tells a value that was not given from one given as empty.
void TestBillItem::newChequeDefaults()
{
    const BillItem bill;
    QCOMPARE(bill.localId, -1);
    QCOMPARE(bill.idClient, 0);
    // QCOMPARE needs both sides to have the same type, hence the casts on the literals here and
    // below.
    QCOMPARE(bill.crNumber, quint64(0));
    QVERIFY(bill.crDate.isNull());
    QVERIFY(bill.deviceDate.isNull());
    QCOMPARE(bill.positionsCount, 0);
    QCOMPARE(bill.totalSumm, qint64(0));
    QVERIFY(bill.url.isNull());
    QVERIFY(bill.sign.isNull());
    QVERIFY(bill.positions.isEmpty());
    QCOMPARE(bill.status, qint32(ServerSyncedItem::ReadyToSend));
    QCOMPARE(bill.id, qint64(0));
}

// Follows one document through reading: header attributes, numbered positions, and the sums and
// counts derived from them. Fields the document does not supply keep the values of a new cheque.
void TestBillItem::readsChequeDocument()
{
    // Reading stamps the cheque with the current time, so the clock is taken before and after and
    // the stamp must lie between. A fixed expected time is not possible here.
    const QDateTime before = QDateTime::currentDateTime();
    const BillItem bill = readCheque(chequeFixture());

    QCOMPARE(bill.crDate, QDateTime(QDate(2016, 5, 12), QTime(14, 30)));
    QCOMPARE(bill.crDate.timeSpec(), Qt::LocalTime);
    QCOMPARE(bill.crNumber, quint64(12));
    QCOMPARE(bill.billNumber, 57u);
    QCOMPARE(bill.shiftNumber, 3u);
    QCOMPARE(bill.positions.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(bill.positions.at(i).pos, i + 1);
    QCOMPARE(bill.positions.at(0).pdf, markA);
    QCOMPARE(bill.positions.at(0).ean, QStringLiteral("4600682000013"));
    // The return is marked by the operation, while the price stays positive at 50. The total
    // therefore has to look at the operation and cannot simply add the prices.
    QCOMPARE(int(bill.positions.at(1).operation), int(BillPositionItem::Return));
    QCOMPARE(bill.positions.at(1).price, 50);
    // 1.00 sold, 0.50 returned, 0.20 sold.
    QCOMPARE(bill.totalSumm, qint64(70));
    // The whole total is put down as cash and nothing as card.
    QCOMPARE(bill.paymentByCash, qint64(70));
    QCOMPARE(bill.positionsCount, 3);
    // Bottles read from a cheque document are counted as alcohol, so this count equals the number
    // of positions.
    QCOMPARE(bill.alcPositionsCount, 3);
    QCOMPARE(bill.nonAlcPositionsCount, 0);
    // Allows one millisecond of slack at the lower end.
    QVERIFY(bill.deviceDate >= before.addMSecs(-1));
    QVERIFY(bill.deviceDate <= QDateTime::currentDateTime());
    QCOMPARE(int(bill.operationType), 0);
    QCOMPARE(bill.paymentByCard, qint64(0));
    QCOMPARE(bill.idClient, 0);
    QVERIFY(bill.url.isNull());
    QVERIFY(bill.sign.isNull());
}

// Totals are in hundredths: 1.00, 0.20 and 350.99 give 100 + 20 + 35099 = 35219. A total may be
// negative when returns outweigh sales, as with -150 - 50 = -200.
void TestBillItem::returnsAreTakenOffTheTotal_data()
{
    QTest::addColumn<QStringList>("prices");
    QTest::addColumn<qint64>("total");

    QTest::newRow("sales") << QStringList{"1.00", "0.20", "350.99"} << qint64(35219);
    QTest::newRow("sale and return") << QStringList{"1.00", "-0.50", "0.20"} << qint64(70);
    QTest::newRow("returns only") << QStringList{"-1.50", "-0.50"} << qint64(-200);
    QTest::newRow("return cancels sale") << QStringList{"499.00", "-499.00"} << qint64(0);
    QTest::newRow("no bottles") << QStringList() << qint64(0);
    // An empty price counts as zero but the bottle still makes a position.
    QTest::newRow("bottle without price") << QStringList{"", "2.00"} << qint64(200);
}

// Cash must follow the total in each row, negative ones included, and the number of positions must
// equal the number of bottles even where the sum is zero.
void TestBillItem::returnsAreTakenOffTheTotal()
{
    QFETCH(QStringList, prices);
    QFETCH(qint64, total);
    const BillItem bill = readCheque(chequeOf(prices));
    QCOMPARE(bill.totalSumm, total);
    QCOMPARE(bill.paymentByCash, total);
    QCOMPARE(bill.positionsCount, prices.size());
}

// The attribute holds ten digits: day, month, two-digit year, hour and minute. 1205161430 is
// therefore 12 May 2016, 14:30.
void TestBillItem::chequeTime_data()
{
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<QDateTime>("crDate");

    QTest::newRow("2016") << QByteArray(R"(datetime="1205161430")")
                          << QDateTime(QDate(2016, 5, 12), QTime(14, 30));
    // Two-digit years belong to the 2000s, so 99 means 2099 and not 1999.
    QTest::newRow("year 99") << QByteArray(R"(datetime="0101991200")")
                             << QDateTime(QDate(2099, 1, 1), QTime(12, 0));
    QTest::newRow("leap day") << QByteArray(R"(datetime="2902240000")")
                              << QDateTime(QDate(2024, 2, 29), QTime(0, 0));
    // The digits have the right form, but February has no day 31. This row and the ones after it
    // expect a null time, and no nearest valid date is put in its place.
    QTest::newRow("no such day") << QByteArray(R"(datetime="3102161200")") << QDateTime();
    QTest::newRow("not a time") << QByteArray(R"(datetime="yesterday")") << QDateTime();
    // Two extra digits make the whole value unusable; they are neither cut off nor read as
    // seconds.
    QTest::newRow("too long") << QByteArray(R"(datetime="120516143000")") << QDateTime();
    QTest::newRow("absent") << QByteArray() << QDateTime();
}

void TestBillItem::chequeTime()
{
    QFETCH(QByteArray, attributes);
    QFETCH(QDateTime, crDate);
    const BillItem bill = readCheque(chequeOf({"1.00"}, attributes));
    QCOMPARE(bill.crDate, crDate);
    // Null is checked separately, because an invalid QDateTime need not be a null one.
    QCOMPARE(bill.crDate.isNull(), crDate.isNull());
}

// Numbers arrive as text and become integers. Text that is not a number, or an absent attribute,
// gives 0.
void TestBillItem::chequeNumbers_data()
{
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<quint64>("crNumber");
    QTest::addColumn<quint32>("billNumber");
    QTest::addColumn<quint32>("shiftNumber");

    // Leading zeros do not switch to octal: 0057 is read as decimal 57.
    QTest::newRow("leading zeros")
        << QByteArray(R"(kassa="00012" number="0057" shift="003")") << quint64(12) << 57u << 3u;
    QTest::newRow("no shift") << QByteArray(R"(kassa="5" number="6")") << quint64(5) << 6u << 0u;
    QTest::newRow("not numbers") << QByteArray(R"(kassa="K-1" number="x" shift="y")") << quint64(0)
                                 << 0u << 0u;
    // The largest value of 64 unsigned bits, which a signed type could not hold.
    QTest::newRow("wide register number") << QByteArray(R"(kassa="18446744073709551615")")
                                          << quint64(18446744073709551615ULL) << 0u << 0u;
    // The cheque number keeps its low 32 bits: 4294967297 is 2 to the power of 32 plus 1, so 1
    // remains.
    QTest::newRow("cheque number cut to 32 bits")
        << QByteArray(R"(number="4294967297")") << quint64(0) << 1u << 0u;
}

void TestBillItem::chequeNumbers()
{
    QFETCH(QByteArray, attributes);
    QFETCH(quint64, crNumber);
    QFETCH(quint32, billNumber);
    QFETCH(quint32, shiftNumber);
    const BillItem bill = readCheque(chequeOf({"1.00"}, attributes));
    QCOMPARE(bill.crNumber, crNumber);
    QCOMPARE(bill.billNumber, billNumber);
    QCOMPARE(bill.shiftNumber, shiftNumber);
}

// 300 positions go past the 255 that fit in eight bits. A counter of that width would show 44
// instead of 300.
void TestBillItem::longChequeKeepsCountsAndNumbers()
{
    QStringList prices;
    for (int i = 0; i < 300; ++i)
        prices << QStringLiteral("1.00");
    const BillItem bill = readCheque(chequeOf(prices));
    QCOMPARE(bill.positions.size(), 300);
    QCOMPARE(bill.positionsCount, 300);
    QCOMPARE(bill.alcPositionsCount, 300);
    // The position at index 255 has number 256, the first that an eight-bit field would turn into
    // 0.
    QCOMPARE(bill.positions.at(255).pos, 256);
    QCOMPARE(bill.positions.last().pos, 300);
    QCOMPARE(bill.totalSumm, qint64(30000));
    // The count must also survive the conversion to a map, where another cast could narrow it.
    QCOMPARE(bill.toVariantMap().value("positionsCount").toInt(), 300);
}

// Reading stops at the first error but keeps the bottles completed before it, and totals and
// counts are still worked out from those.
void TestBillItem::brokenDocumentKeepsWhatWasRead_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("positions");
    QTest::addColumn<qint64>("total");

    // The third bottle is cut inside its tag name and does not count: 100 - 25 leaves 75.
    QTest::newRow("cut after two bottles")
        << QByteArray(R"(<Cheque kassa="1"><Bottle price="1.00"/><Bottle price="-0.25"/><Bot)") << 2
        << qint64(75);
    QTest::newRow("no end tag") << QByteArray(R"(<Cheque><Bottle price="2.00"/>)") << 1
                                << qint64(200);
    // An attribute value without quotes is not well-formed XML, so the second bottle is lost and
    // the first one stays.
    QTest::newRow("bad attribute")
        << QByteArray(R"(<Cheque><Bottle price="1.00"/><Bottle price=1/>)") << 1 << qint64(100);
    QTest::newRow("nothing") << QByteArray() << 0 << qint64(0);
    // The length is given explicitly because the data begins with a zero byte, which would end an
    // ordinary C string at once.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe<<>>&&", 9) << 0 << qint64(0);
    QTest::newRow("html") << QByteArray("<html><body>502 Bad Gateway</body></html>") << 0
                          << qint64(0);
    // The name of the root element is not checked: a bottle counts wherever it stands.
    QTest::newRow("bottles outside a cheque")
        << QByteArray(R"(<Other><Bottle price="3.00"/></Other>)") << 1 << qint64(300);
}

void TestBillItem::brokenDocumentKeepsWhatWasRead()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, positions);
    QFETCH(qint64, total);
    const BillItem bill = readCheque(xml);
    QCOMPARE(bill.positions.size(), positions);
    QCOMPARE(bill.positionsCount, positions);
    QCOMPARE(bill.totalSumm, total);
    // Numbering stays continuous from 1 for what was kept.
    for (int i = 0; i < bill.positions.size(); ++i)
        QCOMPARE(bill.positions.at(i).pos, i + 1);
    // The device time is set even when the document is empty or unreadable.
    QVERIFY(bill.deviceDate.isValid());
}

// The two flags tell an element that was present but empty from one that was absent. Comparing the
// texts cannot do so, because a null QString equals an empty one.
void TestBillItem::readsUtmReply_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sign");
    QTest::addColumn<bool>("nullUrl");
    QTest::addColumn<bool>("nullSign");

    QTest::newRow("signed")
        << replyFixture()
        << "https://check.egais.ru?id=0f4b8a2e-1c3d-4e5f-9a8b-7c6d5e4f3a2b&dt=1205161430&cn=00012"
        << QStringLiteral("8E9CB1F3A4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7F"
                          "8091A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7")
        << false << false;
    // An empty element and a self-closing one both count as present, so the results are empty and
    // not null.
    QTest::newRow("empty elements") << QByteArray("<A><url></url><sign/></A>") << ""
                                    << "" << false << false;
    // An answer with an error carries neither link nor signature, and both become null. The error
    // text itself is not looked at here.
    QTest::newRow("error answer") << QByteArray("<A><error>Чек уже был принят</error></A>") << ""
                                  << "" << true << true;
    QTest::newRow("not xml") << QByteArray("Service Unavailable") << ""
                             << "" << true << true;
    QTest::newRow("nothing") << QByteArray() << ""
                             << "" << true << true;
}

// Link and signature start with old values to show that an answer replaces them even when it has
// nothing to offer. A cheque sent again thus cannot keep the signature of an earlier answer.
void TestBillItem::readsUtmReply()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, url);
    QFETCH(QString, sign);
    QFETCH(bool, nullUrl);
    QFETCH(bool, nullSign);

    BillItem bill;
    bill.url = QStringLiteral("old");
    bill.sign = QStringLiteral("old");
    QXmlStreamReader reader(answer);
    bill.readUtmReply(reader);
    QCOMPARE(bill.url, url);
    QCOMPARE(bill.sign, sign);
    QCOMPARE(bill.url.isNull(), nullUrl);
    QCOMPARE(bill.sign.isNull(), nullSign);
}

// fromExchange takes both sides of the exchange, the document sent and the answer received, and
// gives one cheque with its positions, link and signature.
void TestBillItem::proxiedExchange()
{
    const BillItem bill = BillItem::fromExchange(chequeFixture(), replyFixture());
    QCOMPARE(bill.positions.size(), 3);
    QCOMPARE(bill.totalSumm, qint64(70));
    QVERIFY(bill.url.startsWith(QLatin1String("https://check.egais.ru?id=")));
    QVERIFY(!bill.sign.isEmpty());

    // An answer that is not the UTM's leaves the cheque unsigned.
    const BillItem unsigned_ = BillItem::fromExchange(chequeFixture(), "<html/>");
    // The bad answer does not affect the cheque document: its positions are still read in full.
    QCOMPARE(unsigned_.positions.size(), 3);
    QVERIFY(unsigned_.sign.isNull());
    QVERIFY(unsigned_.url.isNull());
}

// setHeader overwrites the numbers, date, operation, counts and sums. The expected cheque starts
// from the same sample, so the comparison also proves that local id, client id, device time, link,
// signature and positions are left alone.
void TestBillItem::headerFromRegister()
{
    BillItem bill = filledCheque();
    BillHeader header;
    header.crNumber = 4294967295ULL;
    header.shiftNumber = 65535;
    header.billNumber = 7;
    header.crDate = QDateTime(QDate(2024, 3, 6), QTime(9, 0));
    header.operationType = 0;
    // The counts come from the header and are not recomputed: the sample still has two positions
    // while the header says 255, made of 2 and 253.
    header.positionsCount = 255;
    header.alcPositionsCount = 2;
    header.nonAlcPositionsCount = 253;
    header.totalSumm = 150000;
    header.totalDiscount = 10;
    header.totalExtras = 20;
    header.paymentByCash = 50000;
    header.paymentByCard = 100000;
    bill.setHeader(header);

    BillItem expected = filledCheque();
    expected.crNumber = 4294967295ULL;
    expected.shiftNumber = 65535;
    expected.billNumber = 7;
    expected.crDate = header.crDate;
    expected.operationType = 0;
    expected.positionsCount = 255;
    expected.alcPositionsCount = 2;
    expected.nonAlcPositionsCount = 253;
    expected.totalSumm = 150000;
    expected.totalDiscount = 10;
    expected.totalExtras = 20;
    expected.paymentByCash = 50000;
    expected.paymentByCard = 100000;
    QVERIFY(bill == expected);
}

// clear returns the cheque's own data to that of a new one but leaves status, server id and object
// version, so a cleared cheque still belongs to the same server record.
void TestBillItem::clearKeepsServerState()
{
    BillItem bill = filledCheque();
    bill.status = ServerSyncedItem::SentToServer;
    bill.id = 99;
    bill.objVersion = 5;
    bill.clear();
    // This holds although the status differs, because equality does not look at the
    // synchronisation fields.
    QVERIFY(bill == BillItem());
    QVERIFY(bill.url.isNull());
    QCOMPARE(bill.status, qint32(ServerSyncedItem::SentToServer));
    QCOMPARE(bill.id, qint64(99));
    QCOMPARE(bill.objVersion, qint64(5));
}

// Null dates go into the map as strings, not as null or missing values, so the map has the same
// shape for a new cheque as for a filled one.
void TestBillItem::mapOfNewCheque()
{
    const QVariantMap map = BillItem().toVariantMap();
    QCOMPARE(map.value("localId").toInt(), -1);
    QCOMPARE(map.value("status").toInt(), 0);
    QCOMPARE(map.value("utmState").toInt(), 0);
    QCOMPARE(int(map.value("crDate").type()), int(QVariant::String));
    QCOMPARE(map.value("crDate").toString(), QString());
    QCOMPARE(map.value("deviceDate").toString(), QString());
    QCOMPARE(int(map.value("positions").type()), int(QVariant::List));
    QVERIFY(map.value("positions").toList().isEmpty());
    const QJsonObject json = QJsonObject::fromVariantMap(map);
    // QJsonValue returns the given default when the value is absent or not a string. Getting an
    // empty text back therefore proves that the key is there and holds a string.
    QCOMPARE(json.value("crDate").toString(QStringLiteral("missing")), QString());
}

// Fixes the names and formats of the map. Anything reading this form depends on the keys, so a
// renamed, added or dropped key must fail here.
void TestBillItem::mapForm()
{
    const QVariantMap map = filledCheque().toVariantMap();
    QStringList keys = {"localId",
                        "status",
                        "crNumber",
                        "shiftNumber",
                        "billNumber",
                        "crDate",
                        "deviceDate",
                        "operationType",
                        "positionsCount",
                        "alcPositionsCount",
                        "nonAlcPositionsCount",
                        "totalSumm",
                        "totalDiscount",
                        "totalExtras",
                        "paymentByCash",
                        "paymentByCard",
                        "utmState",
                        "url",
                        "sign",
                        "positions"};
    // QVariantMap returns its keys in sorted order, so the expected list is sorted before
    // comparing.
    keys.sort();
    QCOMPARE(map.keys(), keys);
    QCOMPARE(map.value("localId").toInt(), 41);
    QCOMPARE(map.value("crNumber").toULongLong(), 9000000000123ULL);
    // The cheque date is written as local time without a zone mark, while the device time is
    // converted to UTC and ends in Z. The device time expected below needs a local zone three
    // hours ahead of UTC: 10:16:02 becomes 07:16:02.
    QCOMPARE(map.value("crDate").toString(), QStringLiteral("2024-03-05T10:15:30"));
    // Moscow is three hours ahead of UTC.
    QCOMPARE(map.value("deviceDate").toString(), QStringLiteral("2024-03-05T07:16:02Z"));
    QCOMPARE(map.value("operationType").toInt(), 1);
    QCOMPARE(map.value("totalSumm").toLongLong(), qint64(-12000));
    QCOMPARE(map.value("paymentByCash").toLongLong(), qint64(-2000));
    QCOMPARE(map.value("totalDiscount").toUInt(), 300u);
    QCOMPARE(map.value("url").toString(), QStringLiteral("https://check.egais.ru?id=1"));
    QCOMPARE(map.value("sign").toString(), QStringLiteral("ABCDEF"));
    // The client id is deliberately checked as absent, since the key list alone would not explain
    // why.
    QVERIFY(!map.contains("idClient"));
    const QVariantList positions = map.value("positions").toList();
    QCOMPARE(positions.size(), 2);
    // A position enters the list in the form its own toVariantMap gives, and the order of
    // positions is kept.
    QCOMPARE(positions.at(0).toMap(), filledCheque().positions.at(0).toVariantMap());
    QCOMPARE(positions.at(1).toMap().value("pos").toInt(), 2);
}

// Sends the sample through the map, JSON text and back. The ids the map leaves out return with the
// values of a new record, so the expected cheque is adjusted before comparing.
void TestBillItem::mapRoundTripsThroughJson()
{
    // What the map does not carry: the local and client ids, the positions'
    // row ids and register sums.
    BillItem expected = filledCheque();
    expected.localId = -1;
    expected.idClient = 0;

    // Going through real JSON text matters because its numbers, and dates as strings, come back as
    // other variant types than the map first held.
    const QByteArray json
        = QJsonDocument(QJsonObject::fromVariantMap(filledCheque().toVariantMap())).toJson();
    const BillItem back
        = BillItem::fromVariantMap(QJsonDocument::fromJson(json).object().toVariantMap());
    for (BillPositionItem &p : expected.positions) {
        p.id = -1;
        p.idBill = -1;
    }
    QVERIFY(back == expected);
    QCOMPARE(back.totalSumm, qint64(-12000));
    // The device time comes back as written, in UTC.
    QCOMPARE(back.deviceDate.timeSpec(), Qt::UTC);
    // Without a zone mark in the text the cheque date is read as local time, so each date keeps
    // its own convention.
    QCOMPARE(back.crDate.timeSpec(), Qt::LocalTime);

    // An empty map and a map of odd values give a new cheque.
    QVERIFY(BillItem::fromVariantMap(QVariantMap()) == BillItem());
    QVariantMap odd;
    // Each value has a type its key cannot use: text for a list, a number for a date, a list for a
    // sum. They must fall back to the defaults and not be forced into something.
    odd.insert("positions", QStringLiteral("none"));
    odd.insert("crDate", 17);
    odd.insert("totalSumm", QVariantList{1, 2});
    QVERIFY(BillItem::fromVariantMap(odd) == BillItem());
}

// One row per field, each holding the sample with that field changed. A field added to the
// cheque's equality needs its own row, with a value that differs from the one in filledCheque.
void TestBillItem::equalityComparesOwnFields_data()
{
    QTest::addColumn<BillItem>("other");
    const BillItem base = filledCheque();
    BillItem b;

// Starts again from the base each time, so a row differs in one field and not in those changed
// before it. The field name becomes the row name, which points to the field when a row fails.
#define CHANGED(field, value) \
    b = base; \
    b.field = value; \
    QTest::newRow(#field) << b;

    CHANGED(localId, 1)
    CHANGED(idClient, 1)
    CHANGED(crNumber, 1)
    CHANGED(shiftNumber, 1)
    CHANGED(billNumber, 1)
    CHANGED(crDate, QDateTime())
    CHANGED(deviceDate, QDateTime())
    CHANGED(operationType, 0)
    CHANGED(positionsCount, 1)
    CHANGED(alcPositionsCount, 2)
    CHANGED(nonAlcPositionsCount, 2)
    CHANGED(totalSumm, 1)
    CHANGED(totalDiscount, 1)
    CHANGED(totalExtras, 1)
    CHANGED(paymentByCash, 1)
    CHANGED(paymentByCard, 1)
    CHANGED(url, QString())
    CHANGED(sign, QString())
    CHANGED(positions[1].sum, 1)
#undef CHANGED
    b = base;
    // A shorter list must differ too, although the position that is left is the same as in the
    // base and the stored counts are unchanged.
    b.positions.removeLast();
    QTest::newRow("one position fewer") << b;
}

// First the changed cheque must differ from the base. Then the synchronisation fields are changed
// instead, and the cheque must still be equal: they describe the exchange with the server and not
// the cheque.
void TestBillItem::equalityComparesOwnFields()
{
    QFETCH(BillItem, other);
    const BillItem base = filledCheque();
    QVERIFY(base != other);

    BillItem synced = base;
    synced.status = ServerSyncedItem::ProcessedOnServer;
    synced.id = 5;
    synced.objVersion = 6;
    synced.stateDate = QDateTime::currentDateTime();
    QVERIFY(synced == base);
}

// A queued connection stores a copy of the argument and delivers it later from the event loop. For
// that Qt must know the type by name, so it is registered before connecting; without that the
// connection could not queue the argument.
void TestBillItem::travelsInQueuedSignals()
{
    qRegisterMetaType<BillItem>("BillItem");
    BillSender sender;
    BillItem received;
    connect(
        &sender, &BillSender::billClosed, this, [&received](const BillItem &b) { received = b; },
        Qt::QueuedConnection);
    BillItem sent = filledCheque();
    sent.id = 12;
    emit sender.billClosed(sent);
    // Nothing has arrived right after the emit. QTRY_VERIFY keeps processing events until the
    // cheque is there or its timeout runs out, where a plain check would fail at once.
    QTRY_VERIFY(received == sent);
    // The server id is compared on its own because equality ignores it, and it has to travel with
    // the copy as well.
    QCOMPARE(received.id, qint64(12));
}

// Creates a core application without a GUI, which is enough for the event loop that the queued
// signal needs. The moc output included after it covers both classes here that carry Q_OBJECT.
QTEST_GUILESS_MAIN(TestBillItem)
#include "tst_billitem.moc"
