/*
 * Checks that a waybill position survives the trip between the record, its XML form in three
 * format versions and its map form. Helpers pick the namespaces, reader or writer by version
 * number. Written lines are wrapped into a Position document, then read back or validated against
 * the schema, and the results are compared field by field. A second copy of the reading loop runs
 * over the same bytes as the record's own readers, so that both results and both stopping places
 * can be compared. The product loader is state shared by the tests, so it is reset after each one.
 */
#include "records/conversions.h"
#include "records/recordloader.h"
#include "records/waybillpositionitem.h"
#include "records/xmlhelpers.h"

#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"
#include "fixtures/xmltestutils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace XmlTestUtils;
using EgaisSamples::packedProduct;
using EgaisSamples::unpackedProduct;

namespace {

// Two different texts, so that a lost, doubled or swapped mark shows in a comparison. They hold
// only letters and digits, so escaping leaves them unchanged and the expected lines can be built
// with a plain arg().
const char mark1[] = "22NUJZDE8GXD6NCF10EPF9110710913909960OC9IS0J8HT9LGMXG9EDN581U33XTPLP";
const char mark2[] = "22NFT75V2SEH60KVJ50CE9U10715597971147EDT2SYWB3WKH5DNSIPZZ5FK2Z9RI19R";

// What changes with the format version around a position: the URIs bound to its prefixes and the
// schema file to validate against. The pointers refer to string literals, so nothing is owned and
// copies stay valid.
struct WaybillNamespaces
{
    const char *wb;
    const char *pref;
    const char *oref;
    const char *schema;
};

// The product and client namespaces do not step with the waybill's: version 3 pairs TTNSingle_v3
// with ProductRef_v2 and ClientRef_v2. A number other than 1 or 2 is handled as version 3, the
// same fallback as in readPosition() and writeLines(), so the three must be changed together.
WaybillNamespaces namespacesOf(int version)
{
    switch (version) {
    case 1:
        return {"http://fsrar.ru/WEGAIS/TTNSingle", "http://fsrar.ru/WEGAIS/ProductRef",
                "http://fsrar.ru/WEGAIS/ClientRef", "TTNSingle.xsd"};
    case 2:
        return {"http://fsrar.ru/WEGAIS/TTNSingle_v2", "http://fsrar.ru/WEGAIS/ProductRef_v2",
                "http://fsrar.ru/WEGAIS/ClientRef_v2", "TTNSingle_v2.xsd"};
    default:
        break;
    }
    return {"http://fsrar.ru/WEGAIS/TTNSingle_v3", "http://fsrar.ru/WEGAIS/ProductRef_v2",
            "http://fsrar.ru/WEGAIS/ClientRef_v2", "TTNSingle_v3.xsd"};
}

// A `Position` element holding the written lines, with the prefixes that the
// waybill template of that version declares.
QByteArray positionDocument(const QStringList &lines, int version)
{
    const WaybillNamespaces ns = namespacesOf(version);
    // The arg() with several arguments fills %1 to %4 in one pass, so a "%1" inside the written
    // lines stays as it is. Chained arg() calls would replace it.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<Position xmlns:wb=\"%1\" xmlns:pref=\"%2\" xmlns:oref=\"%3\""
                          " xmlns:ce=\"http://fsrar.ru/WEGAIS/CommonV3\">\n%4\n</Position>\n")
        .arg(QLatin1String(ns.wb), QLatin1String(ns.pref), QLatin1String(ns.oref),
             lines.join(QLatin1Char('\n')))
        .toUtf8();
}

// Moves to the Position start tag before calling a reader, because the readers are meant to be
// entered there. Input without a Position gives a default record, so a test on such input fails on
// its comparisons.
WaybillPositionItem readPosition(const QByteArray &xml, int version)
{
    QXmlStreamReader reader(xml);
    if (!moveToStartElement(reader, QStringLiteral("Position")))
        return WaybillPositionItem();
    switch (version) {
    case 1:
        return WaybillPositionItem::fromXml(reader);
    case 2:
        return WaybillPositionItem::fromXml_v2(reader);
    default:
        break;
    }
    return WaybillPositionItem::fromXml_v3(reader);
}

// Returns only what stands inside a Position element; positionDocument() adds the element itself
// and the prefix declarations the lines rely on.
QStringList writeLines(const WaybillPositionItem &position, int version)
{
    switch (version) {
    case 1:
        return position.toXml();
    case 2:
        return position.toXml_v2();
    default:
        break;
    }
    return position.toXml_v3();
}

// Numbers are in stored units: price 12345 is 123.45, and quantity 12 is twelve pieces because the
// product is packed. With an unpacked product the same field counts ten-thousandths. The shipper's
// form-B id and the marks keep their defaults, so a test that needs them sets them itself.
WaybillPositionItem samplePosition()
{
    WaybillPositionItem p;
    p.identity = QStringLiteral("7");
    p.product = packedProduct();
    p.quantity = 12;
    p.price = 12345;
    p.currFormARegId = QStringLiteral("FA-000000001");
    p.currFormBRegId = QStringLiteral("FB-000000002");
    return p;
}

// Has the signature that setProductLoader() takes. The id goes into both the id and the name, so
// 42 gives "Из базы 42" and a test can tell which id the loader was called with.
ProductItem loadedProduct(qint32 id)
{
    ProductItem p = unpackedProduct();
    p.id = id;
    p.name = QStringLiteral("Из базы %1").arg(id);
    return p;
}

// The position reader as it was before a mark block was set apart, kept
// to show that every input it read right reads the same now.
WaybillPositionItem formerRead(QXmlStreamReader &reader, int version)
{
    WaybillPositionItem item;
    // Kept as text until the loop is over, because its unit depends on the product, which may
    // follow it. The text 0.5 becomes 5000 for an unpacked product and 0 for a packed one.
    QString quantityText;
    QStringList marks;
    // Ends at the position's end tag, at the end of input or at the first error. In the last two
    // cases the fields read so far are still returned.
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // Only the local name is compared, so prefixes do not matter, and depth is not
            // tracked. That is how ids nested in the inform elements are found, but it also means
            // that an Identity inside a mark block replaces the line's own. When a name repeats,
            // the last one read wins.
            const QStringRef name = reader.name();
            if (name == QLatin1String("Identity"))
                item.identity = readText(reader);
            else if (name == QLatin1String("Quantity"))
                quantityText = readText(reader);
            else if (name == QLatin1String("Price")) {
                // The amount is signed here but unsigned in the record. Without the check, -100
                // would be stored as 18446744073709551516.
                const qint64 price = moneyFromString(readText(reader));
                item.price = price < 0 ? 0u : quint64(price);
            } else if (name == QLatin1String("Product"))
                item.product
                    = version == 1 ? ProductItem::fromXml(reader) : ProductItem::fromXml_v2(reader);
            else if (version < 3 && name == QLatin1String("RegId"))
                item.currFormARegId = readText(reader);
            else if (version == 3 && name == QLatin1String("FARegId"))
                item.currFormARegId = readText(reader);
            else if (version == 1 && name == QLatin1String("BRegId"))
                item.prevFormBRegId = readText(reader);
            else if (version > 1 && name == QLatin1String("F2RegId"))
                item.prevFormBRegId = readText(reader);
            else if (version == 3 && name == QLatin1String("amc"))
                marks << readText(reader);
        } else if (reader.isEndElement() && reader.name() == QLatin1String("Position")) {
            // Leaves the reader on the end tag, so the caller can go on to the next position with
            // the same reader.
            break;
        }
    }
    // A missing or empty quantity skips the conversion and leaves the record's default of 0.
    // Without a Product element the default product decides the unit.
    if (!quantityText.isEmpty())
        item.quantity = positionQuantityFromString(quantityText, item.product.isUnpacked());
    // Versions 1 and 2 keep the default list with one empty mark. Version 3 replaces it even if no
    // amc was found, which gives an empty list.
    if (version == 3)
        item.marks = marks;
    return item;
}

// Every position of the input read by one reader, each with where the
// reader stood after it ("<token> <name> @<offset>").
QStringList readAll(const QByteArray &xml, int version, bool former)
{
    QStringList read;
    QXmlStreamReader reader(xml);
    // One reader serves the whole input, so a position reader that stops too early or too late
    // also changes what is found after it.
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        // Position readers are entered only on a Position start tag; other tokens, such as the
        // elements around it, are passed over.
        if (!reader.isStartElement() || reader.name() != QLatin1String("Position"))
            continue;
        WaybillPositionItem p;
        if (former)
            p = formerRead(reader, version);
        else if (version == 1)
            p = WaybillPositionItem::fromXml(reader);
        else if (version == 2)
            p = WaybillPositionItem::fromXml_v2(reader);
        else
            p = WaybillPositionItem::fromXml_v3(reader);
        // The map form printed as JSON turns a difference in a field it carries into a difference
        // of text, which QCOMPARE can show for the whole list at once. The record's id is not part
        // of the map, so it is not compared here.
        read << QString::fromUtf8(
                    QJsonDocument(QJsonObject::fromVariantMap(p.toVariantMap())).toJson())
                + QStringLiteral(" %1 %2 @%3")
                      .arg(reader.tokenString(), reader.name().toString())
                      .arg(reader.characterOffset());
    }
    return read;
}

} // namespace

// Qt Test finds the tests as private slots through the meta-object. A slot ending in _data fills
// the rows for the slot of the same name without that ending, which then runs once per row;
// renaming one without the other breaks the pair.
class TestWaybillPositionItem : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void newPositionDefaults();
    void fieldsReadByVersion_data();
    void fieldsReadByVersion();
    void quantityFollowsProduct_data();
    void quantityFollowsProduct();
    void priceIsReadInHundredths_data();
    void priceIsReadInHundredths();
    void readingStopsAtPositionEnd();
    void readsAsBeforeWhereNoMarkNamesALine_data();
    void readsAsBeforeWhereNoMarkNamesALine();
    void markBlockNamesNoLine_data();
    void markBlockNamesNoLine();
    void brokenPositionKeepsWhatWasRead();
    void firstAndSecondVersionLines_data();
    void firstAndSecondVersionLines();
    void quantityLineFollowsProduct();
    void thirdVersionLines();
    void thirdVersionWithoutMarksHasNoMarkInfo_data();
    void thirdVersionWithoutMarksHasNoMarkInfo();
    void identitiesIdsAndMarksAreEscaped_data();
    void identitiesIdsAndMarksAreEscaped();
    void writtenLinesValidate_data();
    void writtenLinesValidate();
    void writeReadRoundTrip_data();
    void writeReadRoundTrip();
    void mapForm();
    void newPositionMapHasOneEmptyMark();
    void mapReaderTakesPresentKeys();
    void mapReaderPrefersFormAKeyAndDatabaseProduct();
    void productLoadedWithoutDatabaseIsDefault();
    void updateReaderTakesFormAIdFromItsOwnKey();
    void mapRoundTripsThroughJson();
    void equalityComparesEveryField();
};

// Qt Test calls this after each test function and each data row, also after a failure. Without it
// the loader set in mapReaderPrefersFormAKeyAndDatabaseProduct() would still be there for
// productLoadedWithoutDatabaseIsDefault(), which runs next and expects none.
void TestWaybillPositionItem::cleanup()
{
    RecordLoader::setProductLoader(nullptr);
}

void TestWaybillPositionItem::newPositionDefaults()
{
    const WaybillPositionItem p;
    QCOMPARE(p.id, -1);
    QCOMPARE(p.quantity, 0u);
    QCOMPARE(p.price, quint64(0));
    for (const QString &text : {p.identity, p.currFormARegId, p.prevFormBRegId, p.currFormBRegId}) {
        // A null and an empty QString compare as equal, so emptiness and not being null have to be
        // checked separately.
        QVERIFY(text.isEmpty());
        QVERIFY(!text.isNull());
    }
    QCOMPARE(p.product, ProductItem());
    // The default is a list with one empty mark, not an empty list. The two are different values
    // for operator== and for the map form, although version 3 writes no mark block for either.
    QCOMPARE(p.marks, QStringList{QString()});
    QVERIFY(p == WaybillPositionItem());
}

void TestWaybillPositionItem::fieldsReadByVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("formA");
    QTest::addColumn<QString>("prevFormB");
    QTest::addColumn<QStringList>("marks");

    // Every registration-id element of every version in one position: each
    // reader takes only those of its own version.
    const QByteArray all = "<wb:Position xmlns:wb=\"urn:wb\" xmlns:pref=\"urn:pref\" "
                           "xmlns:ce=\"urn:ce\"><wb:Identity>3</wb:Identity>"
                           "<wb:InformA><pref:RegId>RA</pref:RegId></wb:InformA>"
                           "<wb:FARegId>FA</wb:FARegId>"
                           "<wb:InformB><pref:InformBItem><pref:BRegId>BB</pref:BRegId>"
                           "</pref:InformBItem></wb:InformB>"
                           "<wb:InformF2><ce:F2RegId>F2</ce:F2RegId><ce:MarkInfo><ce:boxpos>"
                           "<ce:amclist><ce:amc>M1</ce:amc><ce:amc>M2</ce:amc><ce:amc>M3</ce:amc>"
                           "</ce:amclist></ce:boxpos></ce:MarkInfo></wb:InformF2>"
                           "</wb:Position>";
    // From the same bytes version 1 takes RegId and BRegId, version 2 RegId and F2RegId, and
    // version 3 FARegId, F2RegId and the marks. The URIs are not the real ones, so the rows also
    // require matching by local name.
    QTest::newRow("version 1") << 1 << all << "RA"
                               << "BB" << QStringList{QString()};
    QTest::newRow("version 2") << 2 << all << "RA"
                               << "F2" << QStringList{QString()};
    QTest::newRow("version 3") << 3 << all << "FA"
                               << "F2" << QStringList{"M1", "M2", "M3"};
    // No prefixes, no form-B id and no marks: reading in version 3 empties the list instead of
    // leaving the one empty mark of a new record.
    QTest::newRow("version 3 without marks")
        << 3 << QByteArray("<Position><Identity>3</Identity><FARegId>FA</FARegId></Position>")
        << "FA" << QString() << QStringList();
}

void TestWaybillPositionItem::fieldsReadByVersion()
{
    QFETCH(int, version);
    QFETCH(QByteArray, xml);
    QFETCH(QString, formA);
    QFETCH(QString, prevFormB);
    QFETCH(QStringList, marks);

    const WaybillPositionItem p = readPosition(xml, version);
    QCOMPARE(p.identity, QStringLiteral("3"));
    QCOMPARE(p.currFormARegId, formA);
    QCOMPARE(p.prevFormBRegId, prevFormB);
    // Reading fills only the previous form-B id, because the id in a received document is the
    // shipper's. The current one stays empty.
    QVERIFY(p.currFormBRegId.isEmpty());
    QCOMPARE(p.marks, marks);
}

// Unpacked goods are stored in ten-thousandths, packed ones in whole pieces. The text 12.3456 is
// therefore 123456 when unpacked, and 0.5 is 5000 when unpacked but 0 when packed. Text that
// cannot be used gives 0.
void TestWaybillPositionItem::quantityFollowsProduct_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<quint32>("quantity");

    const QByteArray unpacked = "<Product><FullName>Вино</FullName><UnitType>Unpacked</UnitType>"
                                "</Product>";
    // States a capacity and no UnitType; the rows below expect it to count as packed.
    const QByteArray halfLitre = "<Product><Capacity>0.5</Capacity></Product>";
    const auto position
        = [](const QByteArray &inner) { return "<Position>" + inner + "</Position>"; };
    // Both element orders are tried, because a reader that converted the quantity on the spot
    // would use the wrong unit when the product comes second.
    QTest::newRow("unpacked, quantity first")
        << position("<Quantity>0.5</Quantity>" + unpacked) << 5000u;
    QTest::newRow("unpacked, product first")
        << position(unpacked + "<Quantity>0.5</Quantity>") << 5000u;
    QTest::newRow("unpacked four decimals")
        << position(unpacked + "<Quantity>12.3456</Quantity>") << 123456u;
    // Digits after the fourth are cut off, not rounded: 0.00059 gives 5, where rounding would give
    // 6.
    QTest::newRow("unpacked fifth decimal dropped")
        << position(unpacked + "<Quantity>0.00059</Quantity>") << 5u;
    QTest::newRow("packed 0.5 truncated") << position("<Quantity>0.5</Quantity>" + halfLitre) << 0u;
    QTest::newRow("packed 0.5 product first")
        << position(halfLitre + "<Quantity>0.5</Quantity>") << 0u;
    QTest::newRow("packed whole") << position(halfLitre + "<Quantity>12</Quantity>") << 12u;
    QTest::newRow("packed with decimals")
        << position(halfLitre + "<Quantity>12.0000</Quantity>") << 12u;
    QTest::newRow("packed large") << position(halfLitre + "<Quantity>4000000</Quantity>")
                                  << 4000000u;
    // The largest 32-bit quantity is 4294967295. Beyond it the result must be 0 and not the
    // wrapped value, which for 5000000000 would be 705032704.
    QTest::newRow("packed beyond 32 bits")
        << position(halfLitre + "<Quantity>5000000000</Quantity>") << 0u;
    // Must become 0, since -3 forced into an unsigned 32-bit field would read as 4294967293
    // pieces.
    QTest::newRow("packed negative") << position(halfLitre + "<Quantity>-3</Quantity>") << 0u;
    QTest::newRow("packed not a number")
        << position(halfLitre + "<Quantity>двенадцать</Quantity>") << 0u;
    // "," is no separator of any kind in a quantity of whole pieces: 12,000
    // must not become twelve thousand bottles.
    QTest::newRow("packed comma") << position(halfLitre + "<Quantity>12,000</Quantity>") << 0u;
    QTest::newRow("unpacked not a number") << position(unpacked + "<Quantity>abc</Quantity>") << 0u;
    QTest::newRow("unpacked negative") << position(unpacked + "<Quantity>-0.5</Quantity>") << 0u;
    // An empty element and an absent one both end at the default of 0.
    QTest::newRow("empty") << position(halfLitre + "<Quantity/>") << 0u;
    QTest::newRow("missing") << position(halfLitre) << 0u;
}

void TestWaybillPositionItem::quantityFollowsProduct()
{
    QFETCH(QByteArray, xml);
    QFETCH(quint32, quantity);
    // The rule is the same in all three versions. A failing QCOMPARE leaves the function, so after
    // a failure in version 1 the other two are not tried for that row.
    for (int version = 1; version <= 3; ++version)
        QCOMPARE(readPosition(xml, version).quantity, quantity);
}

void TestWaybillPositionItem::priceIsReadInHundredths_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("price");

    QTest::newRow("123.45") << "123.45" << quint64(12345);
    // 19.99 has no exact binary form: multiplied by 100 as a double and then truncated it would
    // give 1998. The row holds the conversion to exact decimal digits.
    QTest::newRow("19.99") << "19.99" << quint64(1999);
    // The third decimal is dropped, so 12.345 is 1234 and not 1235.
    QTest::newRow("12.345 truncated") << "12.345" << quint64(1234);
    QTest::newRow("whole") << "500" << quint64(50000);
    QTest::newRow("zero") << "0" << quint64(0);
    QTest::newRow("empty") << "" << quint64(0);
    QTest::newRow("not a number") << "цена" << quint64(0);
    QTest::newRow("negative") << "-1.00" << quint64(0);
    // Beyond 32 bits of hundredths: the record keeps the whole amount.
    QTest::newRow("fifty million") << "50000000.00" << quint64(5000000000);
}

// Needs no product in the input, because the price has the same unit for packed and unpacked
// goods.
void TestWaybillPositionItem::priceIsReadInHundredths()
{
    QFETCH(QString, text);
    QFETCH(quint64, price);
    const QByteArray xml = "<Position><Price>" + text.toUtf8() + "</Price></Position>";
    for (int version = 1; version <= 3; ++version)
        QCOMPARE(readPosition(xml, version).price, price);
}

void TestWaybillPositionItem::readingStopsAtPositionEnd()
{
    QXmlStreamReader reader(QByteArray("<Content><Position><Identity>1</Identity></Position>"
                                       "<Position><Identity>2</Identity></Position></Content>"));
    QVERIFY(moveToStartElement(reader, QStringLiteral("Position")));
    QCOMPARE(WaybillPositionItem::fromXml_v2(reader).identity, QStringLiteral("1"));
    // The reader must stand on the end tag of the position it has read, not beyond it. A reader
    // that ran on would take the second Identity for the first record and leave nothing for the
    // next call.
    QVERIFY(reader.isEndElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("Position"));
    QVERIFY(moveToStartElement(reader, QStringLiteral("Position")));
    QCOMPARE(WaybillPositionItem::fromXml_v2(reader).identity, QStringLiteral("2"));
}

// Inputs the reader read right before mark blocks were set apart read
// the same now: the sample waybills, marks in boxes, ranges that name no
// line or the line itself, elements missing, repeated, in another order or
// under other prefixes, and input that breaks off.
void TestWaybillPositionItem::readsAsBeforeWhereNoMarkNamesALine_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("version");

    QTest::newRow("sample v1") << readFixture("application/records/data/waybill_v1.xml") << 1;
    QTest::newRow("sample v2") << readFixture("application/records/data/waybill_v2.xml") << 2;
    QTest::newRow("sample v3, marks in boxes")
        << readFixture("application/records/data/waybill_v3.xml") << 3;
    // The %1 is a slot for the range's own Identity, either left out or equal to the line's. The
    // numbers in Rank, Start and Last stand under names that the position reader does not look
    // for.
    const QByteArray range = "<MarkInfo><Type>001</Type><Ranges><Range>%1<Rank>100</Rank>"
                             "<Start>1</Start><Last>9</Last></Range></Ranges></MarkInfo>";
    for (int version : {1, 2}) {
        // Version 1 names the form-B id BRegId, version 2 F2RegId. With the wrong name the id
        // would be skipped by both readers and the row would compare less than it seems to.
        const QByteArray formB = version == 1 ? "BRegId" : "F2RegId";
        const QByteArray line = "<Position><Identity>4</Identity><Quantity>3</Quantity>"
                                "<Price>1.50</Price><Inform><Item><"
            + formB + ">FB-4</" + formB + ">%1</Item></Inform></Position>";
        const QByteArray v = QByteArray::number(version);
        // QByteArray::replace() edits in place, so copies are taken and the templates stay whole
        // for the next row. The inner slot is filled first, then the finished range goes into the
        // slot of the line.
        QTest::newRow(("range without identity v" + v).constData())
            << QByteArray(line).replace("%1", QByteArray(range).replace("%1", "")) << version;
        // The former reader takes the range's Identity for the line's, but both are 4, so the two
        // readings still agree. With another number they would differ, which is what
        // markBlockNamesNoLine() covers.
        QTest::newRow(("range named as its line v" + v).constData()) << QByteArray(line).replace(
            "%1", QByteArray(range).replace("%1", "<Identity>4</Identity>"))
                                                                     << version;
    }
    // Known names stand under two different prefixes, and the box number is an element that
    // neither the line nor the marks may pick up.
    QTest::newRow("box numbers, other prefixes")
        << QByteArray("<a:Position xmlns:a=\"urn:a\" xmlns:b=\"urn:b\"><b:Identity>2</b:Identity>"
                      "<b:Quantity>2</b:Quantity><b:FARegId>FA-2</b:FARegId><a:InformF2>"
                      "<b:F2RegId>FB-2</b:F2RegId><b:MarkInfo><b:boxpos><b:boxnumber>77"
                      "</b:boxnumber><b:amclist><b:amc>M1</b:amc><b:amc>M2</b:amc></b:amclist>"
                      "</b:boxpos></b:MarkInfo></a:InformF2></a:Position>")
        << 3;
    QTest::newRow("nothing but an identity")
        << QByteArray("<Position><Identity>9</Identity></Position>") << 2;
    // Of two Identity elements the later one counts, so both readings give 2. The quantity stands
    // before the product and has to wait for it.
    QTest::newRow("identity twice, product after quantity")
        << QByteArray("<Position><Identity>1</Identity><Quantity>0.5</Quantity>"
                      "<Identity>2</Identity><Product><Capacity>0</Capacity></Product></Position>")
        << 2;
    // The input ends within the second amc. Both readings must return the same partial record and
    // stop at the same offset, although no end tag of the position arrives.
    QTest::newRow("broken off inside the marks")
        << QByteArray("<Position><Identity>3</Identity><InformF2><F2RegId>FB-3</F2RegId>"
                      "<MarkInfo><boxpos><amclist><amc>M1</amc><amc>M")
        << 3;
    QTest::newRow("two positions") << QByteArray("<C><Position><Identity>1</Identity></Position>"
                                                 "<Position><Identity>2</Identity></Position></C>")
                                   << 1;
}

void TestWaybillPositionItem::readsAsBeforeWhereNoMarkNamesALine()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, version);
    const QStringList before = readAll(xml, version, true);
    // Two empty lists would compare as equal, so a fixture without a single position would
    // otherwise pass without testing anything.
    QVERIFY(!before.isEmpty());
    QCOMPARE(readAll(xml, version, false), before);
}

// What a mark block holds is never the line's, whatever it is called: the
// line keeps its identity, form-A and form-B ids and product.
void TestWaybillPositionItem::markBlockNamesNoLine_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("marks");

    // formerRead() would turn the line's identity 7 into 1 on this block.
    QTest::newRow("v1 range named 1") << 1
                                      << QByteArray("<MarkInfo><Type>001</Type><Ranges><Range>"
                                                    "<Identity>1</Identity><Rank>100</Rank>"
                                                    "</Range></Ranges></MarkInfo>");
    QTest::newRow("v2 ranges named 1 and 2")
        << 2
        << QByteArray("<MarkInfo><Ranges><Range><Identity>1</Identity></Range><Range>"
                      "<Identity>2</Identity></Range></Ranges></MarkInfo>");
    // Each name here except amc would overwrite a field of the line if it were taken: a quantity
    // of 99 would be stored as 990000 instead of 20000. The mark itself still has to be read from
    // the same block.
    QTest::newRow("v3 box holding names of a line")
        << 3
        << QByteArray("<MarkInfo><boxpos><Identity>1</Identity><F2RegId>FB-X</F2RegId>"
                      "<FARegId>FA-X</FARegId><Quantity>99</Quantity><amclist><amc>M1</amc>"
                      "</amclist></boxpos></MarkInfo>");
    // The second Identity comes after the inner block has closed but still inside the outer one. A
    // reader that took the first MarkInfo end tag for the end of the block would read it as the
    // line's.
    QTest::newRow("mark block inside a mark block")
        << 2
        << QByteArray("<MarkInfo><MarkInfo><Identity>1</Identity></MarkInfo>"
                      "<Identity>2</Identity></MarkInfo>");
}

void TestWaybillPositionItem::markBlockNamesNoLine()
{
    QFETCH(int, version);
    QFETCH(QByteArray, marks);
    // The ids carry the names that the tested version looks for, so they are really read and a
    // value from the block could really replace them.
    const QByteArray formB = version == 1 ? "BRegId" : "F2RegId";
    const QByteArray formA = version == 3 ? "FARegId" : "RegId";
    const QByteArray xml = "<C><Position><Identity>7</Identity><Quantity>2</Quantity><" + formA
        + ">FA-7</" + formA + "><Inform><" + formB + ">FB-7</" + formB + ">" + marks
        + "</Inform></Position><Position><Identity>8</Identity></Position></C>";
    QXmlStreamReader reader(xml);
    QVERIFY(moveToStartElement(reader, QStringLiteral("Position")));
    const WaybillPositionItem read = version == 1 ? WaybillPositionItem::fromXml(reader)
        : version == 2                            ? WaybillPositionItem::fromXml_v2(reader)
                                                  : WaybillPositionItem::fromXml_v3(reader);
    QCOMPARE(read.identity, QStringLiteral("7"));
    QCOMPARE(read.currFormARegId, QStringLiteral("FA-7"));
    QCOMPARE(read.prevFormBRegId, QStringLiteral("FB-7"));
    QCOMPARE(read.quantity, 20000u); // no product read: unpacked
    // Versions 1 and 2 do not read marks and keep the default single empty one.
    QCOMPARE(read.marks, version == 3 ? QStringList{"M1"} : QStringList{QString()});
    // Finding the second position with its own identity shows that skipping the block did not run
    // past the end of the first. The version 2 reader serves for all rows here, since Identity is
    // read alike in each version.
    QVERIFY(moveToStartElement(reader, QStringLiteral("Position")));
    QCOMPARE(WaybillPositionItem::fromXml_v2(reader).identity, QStringLiteral("8"));
}

void TestWaybillPositionItem::brokenPositionKeepsWhatWasRead()
{
    // Truncated after the quantity: the quantity text is still converted.
    const WaybillPositionItem truncated
        = readPosition("<Position><Identity>4</Identity><Quantity>7</Quantity><Price>1.5", 3);
    QCOMPARE(truncated.identity, QStringLiteral("4"));
    QCOMPARE(truncated.quantity, 70000u); // no product read: unpacked
    // The input breaks off before the end tag of Price, so the partial 1.5 is not taken and the
    // price stays 0.
    QCOMPARE(truncated.price, quint64(0));

    // A text element holding a child element stops the reading there.
    QXmlStreamReader reader(QByteArray("<Position><Identity>5</Identity>"
                                       "<Price>1<b>2</b></Price><FARegId>FA</FARegId></Position>"));
    QVERIFY(moveToStartElement(reader, QStringLiteral("Position")));
    const WaybillPositionItem child = WaybillPositionItem::fromXml_v3(reader);
    QVERIFY(reader.hasError());
    QCOMPARE(child.identity, QStringLiteral("5"));
    // FARegId follows the Price that failed, so an empty id shows that nothing was read after the
    // error, while the identity read before it is kept.
    QVERIFY(child.currFormARegId.isEmpty());
}

void TestWaybillPositionItem::firstAndSecondVersionLines_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("expected");

    // The product's lines are taken from the product's own writer, so these rows check that they
    // stand in the right place between the wb:Product tags, not what they contain.
    const WaybillPositionItem p = samplePosition();
    QStringList v1;
    // One list entry per written line, with opening and closing tags of nested elements as entries
    // of their own. The stored price 12345 appears as 123.45, and the form-B id written is the
    // current one.
    v1 << "<wb:Identity>7</wb:Identity>"
       << "<wb:Product>" << p.product.toXml() << "</wb:Product>"
       << "<wb:Quantity>12</wb:Quantity>"
       << "<wb:Price>123.45</wb:Price>"
       << "<wb:InformA>"
       << "<pref:RegId>FA-000000001</pref:RegId>"
       << "</wb:InformA>"
       << "<wb:InformB>"
       << "<pref:InformBItem>"
       << "<pref:BRegId>FB-000000002</pref:BRegId>"
       << "</pref:InformBItem>"
       << "</wb:InformB>";
    QStringList v2;
    // Differs from version 1 in the product writer, in InformF1 and InformF2 instead of InformA
    // and InformB, and in the form-B item and id names. The form-A id is still called RegId.
    v2 << "<wb:Identity>7</wb:Identity>"
       << "<wb:Product>" << p.product.toXml_v2() << "</wb:Product>"
       << "<wb:Quantity>12</wb:Quantity>"
       << "<wb:Price>123.45</wb:Price>"
       << "<wb:InformF1>"
       << "<pref:RegId>FA-000000001</pref:RegId>"
       << "</wb:InformF1>"
       << "<wb:InformF2>"
       << "<pref:InformF2Item>"
       << "<pref:F2RegId>FB-000000002</pref:F2RegId>"
       << "</pref:InformF2Item>"
       << "</wb:InformF2>";
    QTest::newRow("version 1") << 1 << v1;
    QTest::newRow("version 2") << 2 << v2;
}

void TestWaybillPositionItem::firstAndSecondVersionLines()
{
    QFETCH(int, version);
    QFETCH(QStringList, expected);
    WaybillPositionItem p = samplePosition();
    // The shipper's form-B id and the marks are never written by these versions.
    p.prevFormBRegId = QStringLiteral("PREV");
    p.marks = QStringList{mark1};
    const QStringList lines = writeLines(p, version);
    QCOMPARE(lines, expected);
    const int productLines = version == 1 ? p.product.toXml().size() : p.product.toXml_v2().size();
    // Thirteen lines belong to the position itself: five for identity, product tags, quantity and
    // price, three for form A and five for form B. A line that slipped in from the marks would
    // change the count.
    QCOMPARE(lines.size() - productLines, 13);
}

void TestWaybillPositionItem::quantityLineFollowsProduct()
{
    WaybillPositionItem p = samplePosition();
    p.product = unpackedProduct();
    // The stored number does not change with the product, only its meaning does: 5000 is written
    // as 0.5000 for unpacked goods and as 5000 pieces for packed ones. Code that swaps the product
    // must therefore set the quantity again.
    p.quantity = 5000;
    for (int version = 1; version <= 3; ++version)
        QVERIFY(
            writeLines(p, version).contains(QStringLiteral("<wb:Quantity>0.5000</wb:Quantity>")));
    QCOMPARE(p.quantityText(), QStringLiteral("0.5000"));
    p.product = packedProduct();
    QCOMPARE(p.quantityText(), QStringLiteral("5000"));
}

// Version 3 writes the form-A id directly in the position, without a wrapper, and puts all marks
// into one boxpos in list order. The form-B id written is again the current one; PREV must not
// appear.
void TestWaybillPositionItem::thirdVersionLines()
{
    WaybillPositionItem p = samplePosition();
    p.prevFormBRegId = QStringLiteral("PREV");
    p.marks = QStringList{mark1, mark2};
    QStringList expected;
    expected << "<wb:Identity>7</wb:Identity>"
             << "<wb:Product>" << p.product.toXml_v2() << "</wb:Product>"
             << "<wb:Quantity>12</wb:Quantity>"
             << "<wb:Price>123.45</wb:Price>"
             << "<wb:FARegId>FA-000000001</wb:FARegId>"
             << "<wb:InformF2>"
             << "<ce:F2RegId>FB-000000002</ce:F2RegId>"
             << "<ce:MarkInfo>"
             << "<ce:boxpos>"
             << "<ce:amclist>" << QStringLiteral("<ce:amc>%1</ce:amc>").arg(mark1)
             << QStringLiteral("<ce:amc>%1</ce:amc>").arg(mark2) << "</ce:amclist>"
             << "</ce:boxpos>"
             << "</ce:MarkInfo>"
             << "</wb:InformF2>";
    QCOMPARE(p.toXml_v3(), expected);
}

// Three lists without a usable mark: the default of a new record, an empty list, and several empty
// texts. The last one shows that checking the list's size alone is not enough.
void TestWaybillPositionItem::thirdVersionWithoutMarksHasNoMarkInfo_data()
{
    QTest::addColumn<QStringList>("marks");
    QTest::newRow("new position's empty mark") << QStringList{QString()};
    QTest::newRow("no marks") << QStringList();
    QTest::newRow("only empty marks") << QStringList{QString(), QString()};
}

void TestWaybillPositionItem::thirdVersionWithoutMarksHasNoMarkInfo()
{
    QFETCH(QStringList, marks);
    WaybillPositionItem p = samplePosition();
    p.marks = marks;
    const QStringList lines = p.toXml_v3();
    QVERIFY(!lines.join(QString()).contains(QStringLiteral("MarkInfo")));
    QVERIFY(!lines.join(QString()).contains(QStringLiteral("amc")));
    // Only the mark block is left out. InformF2 with its id must remain, as the last three lines
    // of the position.
    QCOMPARE(
        lines.mid(lines.size() - 3),
        (QStringList{"<wb:InformF2>", "<ce:F2RegId>FB-000000002</ce:F2RegId>", "</wb:InformF2>"}));
}

void TestWaybillPositionItem::identitiesIdsAndMarksAreEscaped_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("version 1") << 1;
    QTest::newRow("version 2") << 2;
    QTest::newRow("version 3") << 3;
}

void TestWaybillPositionItem::identitiesIdsAndMarksAreEscaped()
{
    QFETCH(int, version);
    WaybillPositionItem p = samplePosition();
    // Unescaped, this text would close its element and add a second Price of 0 to the line, while
    // the document stayed well formed. Comparing the price after reading catches that case, which
    // the error check alone would miss.
    p.identity = QStringLiteral("1</wb:Identity><wb:Price>0</wb:Price><wb:Identity>x");
    p.currFormARegId = QStringLiteral("FA&1");
    p.currFormBRegId = QStringLiteral("FB<2>");
    p.marks = QStringList{QStringLiteral("M&<>")};

    const QByteArray document = positionDocument(writeLines(p, version), version);
    QXmlStreamReader check(document);
    // Reads to the end because an error shows only when the parser reaches it. After an error
    // atEnd() is true as well, so the loop ends on bad input too.
    while (!check.atEnd())
        check.readNext();
    QVERIFY2(!check.hasError(), qPrintable(check.errorString()));

    // The texts come back as they were: nothing was read as markup.
    const WaybillPositionItem read = readPosition(document, version);
    QCOMPARE(read.identity, p.identity);
    QCOMPARE(read.price, p.price);
    QCOMPARE(read.currFormARegId, p.currFormARegId);
    // The current form-B id is the one written, and a reader puts it into the previous one, so the
    // two fields are compared crosswise.
    QCOMPARE(read.prevFormBRegId, p.currFormBRegId);
    if (version == 3)
        QCOMPARE(read.marks, p.marks);
}

void TestWaybillPositionItem::writtenLinesValidate_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("unpacked");
    QTest::addColumn<QStringList>("marks");

    // These rows keep the single empty mark, so version 3 is validated without a mark block here
    // and with one in the row after the loop.
    for (int version = 1; version <= 3; ++version) {
        const QByteArray v = QByteArray::number(version);
        QTest::newRow("version " + v + " packed") << version << false << QStringList{QString()};
        QTest::newRow("version " + v + " unpacked") << version << true << QStringList{QString()};
    }
    QTest::newRow("version 3 with marks") << 3 << false << QStringList{mark1, mark2};
}

void TestWaybillPositionItem::writtenLinesValidate()
{
    QFETCH(int, version);
    QFETCH(bool, unpacked);
    QFETCH(QStringList, marks);

    WaybillPositionItem p = samplePosition();
    if (unpacked) {
        p.product = unpackedProduct();
        // In ten-thousandths, so the document says 12.5000. The value is set together with the
        // product because the old 12 would now mean 0.0012.
        p.quantity = 125000;
    }
    p.marks = marks;
    const WaybillNamespaces ns = namespacesOf(version);
    // The prefix in wb:PositionType is resolved through the namespace passed before it, so that
    // URI has to be the one positionDocument() declares for the same version. An empty result
    // means no complaints.
    const QString complaints = EgaisSchema::validateAsType(
        positionDocument(writeLines(p, version), version), QStringLiteral("Position"),
        QLatin1String(ns.schema), QLatin1String(ns.wb), QStringLiteral("wb:PositionType"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
}

void TestWaybillPositionItem::writeReadRoundTrip_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("unpacked");

    for (int version = 1; version <= 3; ++version) {
        const QByteArray v = QByteArray::number(version);
        QTest::newRow("version " + v + " packed") << version << false;
        QTest::newRow("version " + v + " unpacked") << version << true;
    }
}

void TestWaybillPositionItem::writeReadRoundTrip()
{
    QFETCH(int, version);
    QFETCH(bool, unpacked);

    WaybillPositionItem p = samplePosition();
    if (unpacked) {
        p.product = unpackedProduct();
        // Written as 12.3456 and read back as 123456. All four decimals are in use, so one lost on
        // the way would show.
        p.quantity = 123456;
    }
    // Versions 1 and 2 do not carry marks. Setting them there would make the comparison fail,
    // since the record read back has the default list.
    if (version == 3)
        p.marks = QStringList{mark1, mark2};

    // What this organisation writes as its form-B id, a reader takes as the
    // shipper's.
    WaybillPositionItem expected = p;
    expected.prevFormBRegId = p.currFormBRegId;
    expected.currFormBRegId = QString(QLatin1String(""));
    QCOMPARE(readPosition(positionDocument(writeLines(p, version), version), version), expected);
}

void TestWaybillPositionItem::mapForm()
{
    WaybillPositionItem p = samplePosition();
    p.id = 99;
    // Above the 32-bit range, so a price narrowed on its way into the map would come out
    // different.
    p.price = Q_UINT64_C(5000000000);
    p.prevFormBRegId = QStringLiteral("PREV");
    p.marks = QStringList{mark1, mark2};
    const QVariantMap map = p.toVariantMap();

    // QVariantMap keeps its keys sorted, hence the alphabetical order. The id of 99 set above must
    // not appear among them.
    QCOMPARE(map.keys(),
             (QStringList{"currFormARegId", "currFormBRegId", "identity", "marks", "prevFormBRegId",
                          "price", "product", "quantity"}));
    QCOMPARE(map.value("identity").toString(), QStringLiteral("7"));
    QCOMPARE(map.value("quantity").toUInt(), 12u);
    QCOMPARE(map.value("price").toULongLong(), Q_UINT64_C(5000000000));
    QCOMPARE(map.value("currFormARegId").toString(), QStringLiteral("FA-000000001"));
    QCOMPARE(map.value("prevFormBRegId").toString(), QStringLiteral("PREV"));
    QCOMPARE(map.value("currFormBRegId").toString(), QStringLiteral("FB-000000002"));
    QCOMPARE(map.value("product").toMap(), p.product.toVariantMap());
    QCOMPARE(map.value("marks").toList(), (QVariantList{QString(mark1), QString(mark2)}));

    // An empty list drops the key altogether. As the map reader leaves the marks alone when the
    // key is absent, such a map does not clear the marks of a record it is read into.
    p.marks.clear();
    QVERIFY(!p.toVariantMap().contains(QStringLiteral("marks")));
}

void TestWaybillPositionItem::newPositionMapHasOneEmptyMark()
{
    const QVariantMap map = WaybillPositionItem().toVariantMap();
    QVERIFY(!map.contains(QStringLiteral("id")));
    // Unlike an empty list, the default single empty mark is carried in the map.
    QCOMPARE(map.value("marks").toList(), QVariantList{QString()});
}

void TestWaybillPositionItem::mapReaderTakesPresentKeys()
{
    const WaybillPositionItem original = samplePosition();
    WaybillPositionItem p = original;
    // An empty map is accepted: the call returns true and changes nothing.
    QVERIFY(p.fromVariantMap(QVariantMap()));
    QCOMPARE(p, original);

    // A key that is present counts even if its value cannot be used: the text is no number, so the
    // quantity becomes 0 and does not keep its 12. Fields that the map does not name stay as they
    // were.
    QVERIFY(p.fromVariantMap({{"identity", "8"}, {"quantity", "не число"}}));
    QCOMPARE(p.identity, QStringLiteral("8"));
    QCOMPARE(p.quantity, 0u);
    QCOMPARE(p.price, original.price);
    QCOMPARE(p.marks, original.marks);

    QVERIFY(p.fromVariantMap({{"marks", QVariantList{"a", "b"}}}));
    QCOMPARE(p.marks, (QStringList{"a", "b"}));
    // A present but empty list clears the marks, whereas a missing key keeps them.
    QVERIFY(p.fromVariantMap({{"marks", QVariantList()}}));
    QVERIFY(p.marks.isEmpty());

    // Product fields that the submap does not name keep their values.
    QVERIFY(p.fromVariantMap({{"product", QVariantMap{{"name", "Другая"}}}}));
    QCOMPARE(p.product.name, QStringLiteral("Другая"));
    QCOMPARE(p.product.egaisCode, original.product.egaisCode);
    QCOMPARE(p.product.producer, original.product.producer);
}

// The map names both the form-A id and the product in two ways. The key formARegId wins over
// currFormARegId, and the product loaded by idProduct wins over the product submap.
void TestWaybillPositionItem::mapReaderPrefersFormAKeyAndDatabaseProduct()
{
    RecordLoader::setProductLoader(&loadedProduct);
    const WaybillPositionItem p
        = WaybillPositionItem::createFromVariantMap({{"currFormARegId", "CURR"},
                                                     {"formARegId", "FORM"},
                                                     {"product", packedProduct().toVariantMap()},
                                                     {"idProduct", 42}});
    QCOMPARE(p.currFormARegId, QStringLiteral("FORM"));
    QCOMPARE(p.product, loadedProduct(42));
}

void TestWaybillPositionItem::productLoadedWithoutDatabaseIsDefault()
{
    WaybillPositionItem p = samplePosition();
    // No loader is set, so the lookup yields a default product. It still replaces the sample
    // product, which is not kept as a fallback.
    p.fromVariantMap({{"idProduct", 42}});
    QCOMPARE(p.product, ProductItem());
}

// Updating ignores currFormARegId and listens only to formARegId, while createFromVariantMap()
// also accepts the former, as the JSON round trip relies on. Passing the map form of a record to
// the update thus leaves its form-A id unchanged.
void TestWaybillPositionItem::updateReaderTakesFormAIdFromItsOwnKey()
{
    WaybillPositionItem p = samplePosition();
    QVERIFY(p.updateFromVariantMap({{"currFormARegId", "CURR"}, {"quantity", 3}}));
    QCOMPARE(p.currFormARegId, samplePosition().currFormARegId);
    QCOMPARE(p.quantity, 3u);
    QVERIFY(p.updateFromVariantMap({{"formARegId", "FORM"}}));
    QCOMPARE(p.currFormARegId, QStringLiteral("FORM"));
}

void TestWaybillPositionItem::mapRoundTripsThroughJson()
{
    WaybillPositionItem p = samplePosition();
    p.prevFormBRegId = QStringLiteral("PREV");
    // A JSON number may be held as a double, which is exact for whole numbers up to 2^53; this
    // price is far below that.
    p.price = Q_UINT64_C(123456789);
    p.marks = QStringList{mark1, mark2};
    p.product.productType = 255; // the product's map form does not carry its type

    const QVariantMap map
        = QJsonDocument(QJsonObject::fromVariantMap(p.toVariantMap())).object().toVariantMap();
    // The record's id is not in the map, so the comparison holds only because it was left at its
    // default.
    QCOMPARE(WaybillPositionItem::createFromVariantMap(map), p);
}

void TestWaybillPositionItem::equalityComparesEveryField()
{
    const WaybillPositionItem base = samplePosition();
    // Ten copies that each differ from the base in one field; the last two both change the marks.
    // A new field in the record needs its own entry here and a larger size, or an operator== that
    // forgets it would go unnoticed.
    QVector<WaybillPositionItem> changed(10, base);
    changed[0].id = 5;
    changed[1].identity = QStringLiteral("8");
    changed[2].quantity = 13;
    changed[3].price = 1;
    changed[4].currFormARegId = QStringLiteral("x");
    changed[5].prevFormBRegId = QStringLiteral("x");
    changed[6].currFormBRegId = QStringLiteral("x");
    changed[7].product.capacity = 500;
    changed[8].marks = QStringList{QStringLiteral("b"), QStringLiteral("a")};
    changed[9].marks = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    for (int i = 0; i < changed.size(); ++i) {
        // Both operators are checked, since one could be changed without the other. The index in
        // the message tells which field was not compared.
        QVERIFY2(changed.at(i) != base, qPrintable(QString::number(i)));
        QVERIFY(!(changed.at(i) == base));
    }
    // The same two marks in another order make a different record.
    QVERIFY(changed.at(8) != changed.at(9));
    WaybillPositionItem copy;
    copy = changed.at(8);
    QVERIFY(copy == changed.at(8));
}

// Creates a main() with a QCoreApplication and no GUI, so the tests run without a display. The moc
// output is included after it because the class with Q_OBJECT is defined in a .cpp file and must
// be complete at that point.
QTEST_GUILESS_MAIN(TestWaybillPositionItem)
#include "tst_waybillpositionitem.moc"
