/*
 * Tests ActPositionItem, one position of an act document: its XML lines for each document type and
 * format version, its XML readers, its flat and nested variant maps, its marks and its equality.
 * One sample position feeds most tests, and write() maps a version number to the matching writer,
 * so the exact-line tables, the escaping test and the schema test all exercise the same path. The
 * exact-line test compares whole lists, while the schema test wraps the written lines in a small
 * Position document and validates that. Functions ending in _data fill the rows for the test of
 * the same name, and Qt Test calls them before it. The tests share only constants, so their order
 * does not matter.
 */
#include "records/actpositionitem.h"

#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"
#include "fixtures/xmltestutils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace XmlTestUtils;

namespace {

// Both marks hold only letters and digits, so escaping leaves them unchanged and the expected
// lines can embed them as they are. They differ from each other, so a swapped order shows up.
const char mark1[] = "22NUJZDE8GXD6NCF10EPF9110710913909960OC9IS0J8HT9LGMXG9EDN581U33XTPLP";
const char mark2[] = "22NFT75V2SEH60KVJ50CE9U10715597971147EDT2SYWB3WKH5DNSIPZZ5FK2Z9RI19R";

// Overrides the address description on a copy of the shared sample. packedProduct() puts this
// producer into every sample position.
PersonItem producer()
{
    PersonItem p = EgaisSamples::producer();
    p.address.description = QStringLiteral("РОССИЯ,644024,ОМСК Г");
    return p;
}

// The sample bottle of vodka with its type left unset.
ProductItem packedProduct()
{
    ProductItem p = EgaisSamples::packedProduct();
    p.producer = producer();
    // The value comes from a default ProductItem rather than a literal, so it follows the class if
    // its default changes. The map round trips need another value and set 255 themselves.
    p.productType = ProductItem().productType;
    return p;
}

InformAItem informA()
{
    return EgaisSamples::formA();
}

// Identity, quantity and form B number are repeated as literals in linesByTypeAndVersion_data(),
// so changing one here means changing those rows. The sample product has a capacity, so a quantity
// of 12 is written as "12"; with capacity 0 the same number would be written as "0.0012".
ActPositionItem samplePosition(const QStringList &marks = QStringList())
{
    ActPositionItem p;
    p.identity = QStringLiteral("3");
    p.product = packedProduct();
    p.quantity = 12;
    p.currFormBRegId = QStringLiteral("FB-000001234567801");
    p.informA = informA();
    p.marks = marks;
    return p;
}

// Every version other than 1 and 2 goes to the version 3 writer, so an unknown version in a row is
// run as version 3 and not rejected.
QStringList write(const ActPositionItem &p, int version, int type)
{
    switch (version) {
    case 1:
        return p.toXml(type);
    case 2:
        return p.toXml_v2(type);
    default:
        break;
    }
    return p.toXml_v3(type);
}

// Gives one line per mark, in list order and with duplicates kept; an empty list gives no lines.
// The pattern must hold %1 where the mark goes.
QStringList markLines(const char *pattern, const QStringList &marks)
{
    QStringList lines;
    for (const QString &mark : marks)
        lines << QString::fromLatin1(pattern).arg(mark);
    return lines;
}

// Moves to the Position start tag first, because the item readers are called with the reader
// already standing there. Without such a tag the result is a default position, so a check for an
// empty field needs a positive check beside it to prove that the element was reached.
ActPositionItem readPosition(const QByteArray &xml, bool secondVersion)
{
    QXmlStreamReader reader(xml);
    if (!moveToStartElement(reader, QStringLiteral("Position")))
        return ActPositionItem();
    return secondVersion ? ActPositionItem::fromXml_v2(reader) : ActPositionItem::fromXml(reader);
}

// One row of the schema test: version and type select the lines to write, and the remaining
// strings say which schema type they must satisfy.
struct Schema
{
    // Used twice: it selects the writer in write() and the reference namespaces in
    // positionDocument().
    int version;
    int type;
    const char *file;
    const char *prefix; // the position type's own prefix
    const char *typeNamespace;
    // Carries the same prefix as the prefix field of its row, for instance "awr" with
    // "awr:ActWriteOffPositionType"; the two have to be changed together.
    const char *typeName;
    bool marks; // whether the marks block can be checked on its own
};

// Where each act document's position type lives, with the prefixes its
// template binds.
const Schema schemas[] = {
    {1, 4, "ActChargeOn.xsd", "ain", "http://fsrar.ru/WEGAIS/ActChargeOn",
     "ain:ActChargeOnPositionType", true},
    {1, 5, "ActWriteOff.xsd", "awr", "http://fsrar.ru/WEGAIS/ActWriteOff",
     "awr:ActWriteOffPositionType", false},
    {2, 3, "TTNActSingle_v2.xsd", "wa", "http://fsrar.ru/WEGAIS/ActTTNSingle_v2", "wa:PositionType",
     false},
    {2, 4, "ActChargeOn_v2.xsd", "ainp", "http://fsrar.ru/WEGAIS/ActChargeOn_v2",
     "ainp:ActChargeOnPositionType", false},
    {2, 5, "ActWriteOff_v2.xsd", "awr", "http://fsrar.ru/WEGAIS/ActWriteOff_v2",
     "awr:ActWriteOffPositionType", false},
    {2, 6, "ActChargeOnShop_v2.xsd", "ainp", "http://fsrar.ru/WEGAIS/ActChargeOnShop_v2",
     "ainp:ActChargeOnShopPositionType", false},
    {2, 7, "ActWriteOffShop_v2.xsd", "awr", "http://fsrar.ru/WEGAIS/ActWriteOffShop_v2",
     "awr:ActWriteOffShopPositionType", false},
    {2, 8, "TransferToShop.xsd", "tts", "http://fsrar.ru/WEGAIS/TransferToShop",
     "tts:TransferToShopPositionType", false},
    {2, 9, "TransferFromShop.xsd", "tfs", "http://fsrar.ru/WEGAIS/TransferFromShop",
     "tfs:TransferFromShopPositionType", false},
    {3, 3, "TTNActSingle_v3.xsd", "wa", "http://fsrar.ru/WEGAIS/ActTTNSingle_v3", "wa:PositionType",
     true},
    {3, 5, "ActWriteOff_v3.xsd", "awr", "http://fsrar.ru/WEGAIS/ActWriteOff_v3",
     "awr:ActWriteOffPositionType", true},
    {3, 11, "ActFixBarCode.xsd", "awr", "http://fsrar.ru/WEGAIS/ActFixBarCode",
     "awr:ActFixBarCodePositionType", true},
    {3, 12, "ActUnFixBarCode.xsd", "awr", "http://fsrar.ru/WEGAIS/ActUnFixBarCode",
     "awr:ActUnFixBarCodePositionType", true},
};

// Wraps the written lines in a root element that binds the prefixes they use, since the lines
// carry prefixes but no namespace declarations. Only the type's own prefix varies by row; pref,
// oref, iab and ce are bound in every document, whether or not the lines use them.
QByteArray positionDocument(const Schema &schema, const QStringList &lines)
{
    // Version 3 documents share the version 2 reference namespaces, so the only split is between
    // version 1 and the rest.
    const bool first = schema.version == 1;
    const QString pref = first ? QStringLiteral("http://fsrar.ru/WEGAIS/ProductRef")
                               : QStringLiteral("http://fsrar.ru/WEGAIS/ProductRef_v2");
    const QString oref = first ? QStringLiteral("http://fsrar.ru/WEGAIS/ClientRef")
                               : QStringLiteral("http://fsrar.ru/WEGAIS/ClientRef_v2");
    const QString iab = first ? QStringLiteral("http://fsrar.ru/WEGAIS/ActInventoryABInfo")
                              : QStringLiteral("http://fsrar.ru/WEGAIS/ActInventoryF1F2Info");
    // All six values are passed in a single arg() call, which replaces the placeholders in one
    // pass. Chained calls would also replace a "%2" that happened to occur inside the lines.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<Position xmlns:%1=\"%2\" xmlns:pref=\"%3\" xmlns:oref=\"%4\" "
                          "xmlns:iab=\"%5\" xmlns:ce=\"http://fsrar.ru/WEGAIS/CommonV3\">\n"
                          "%6\n</Position>\n")
        .arg(QLatin1String(schema.prefix), QLatin1String(schema.typeNamespace), pref, oref, iab,
             lines.join(QLatin1Char('\n')))
        .toUtf8();
}

} // namespace

// Qt Test runs all the slots on one object, so a data member added here would carry its value from
// one test to the next.
class TestActPositionItem : public QObject
{
    Q_OBJECT

private slots:
    void newPositionDefaults();
    void quantityText_data();
    void quantityText();
    void readsPositions_data();
    void readsPositions();
    void readerPassesOverOtherVersionsFormB();
    void linesByTypeAndVersion_data();
    void linesByTypeAndVersion();
    void otherTypesWriteNothing_data();
    void otherTypesWriteNothing();
    void valuesAreEscaped_data();
    void valuesAreEscaped();
    void writtenLinesValidate_data();
    void writtenLinesValidate();
    void marksKeepOrderAndDuplicates();
    void flatMapForm();
    void flatMapRoundTripKeepsMarks();
    void flatMapReaderTakesPresentKeys();
    void nestedMapRoundTrip();
    void nestedMapReaderReportsMissingKeys();
    void equality();
};

void TestActPositionItem::newPositionDefaults()
{
    const ActPositionItem p;
    QCOMPARE(p.id, 0);
    QCOMPARE(p.quantity, 0u);
    // Emptiness and nullness are checked separately because QString treats a null and an empty
    // string as equal, so a QCOMPARE with an empty string could not tell them apart.
    QVERIFY(p.identity.isEmpty() && !p.identity.isNull());
    QVERIFY(p.currFormBRegId.isEmpty() && !p.currFormBRegId.isNull());
    QVERIFY(p.marks.isEmpty());
    QCOMPARE(p.product, ProductItem());
    QCOMPARE(p.informA, InformAItem());
    // The default product has no capacity, so it counts as unpacked.
    QCOMPARE(p.quantityText(), QStringLiteral("0.0000"));
    QVERIFY(p == ActPositionItem());
}

// Capacity decides the unit. With a capacity the quantity counts whole pieces and is printed as it
// is; with capacity 0 it counts ten-thousandths and always gets four decimals, so 12345 becomes
// "1.2345" and 7 becomes "0.0007".
void TestActPositionItem::quantityText_data()
{
    QTest::addColumn<quint32>("capacity");
    QTest::addColumn<quint32>("quantity");
    QTest::addColumn<QString>("text");
    // The u suffixes are needed: Qt Test checks each value against the type of its column, and a
    // plain 7 would be an int, not a quint32.
    QTest::newRow("packed 7") << 700u << 7u << "7";
    QTest::newRow("unpacked 7") << 0u << 7u << "0.0007";
    QTest::newRow("unpacked 12345") << 0u << 12345u << "1.2345";
    QTest::newRow("unpacked 0") << 0u << 0u << "0.0000";
    QTest::newRow("packed max") << 500u << 4294967295u << "4294967295";
    // The largest quint32 must keep every digit: 4294967295 / 10000 is 429496.7295. A signed
    // conversion or single-precision arithmetic would not give this text.
    QTest::newRow("unpacked max") << 0u << 4294967295u << "429496.7295";
}

void TestActPositionItem::quantityText()
{
    QFETCH(quint32, capacity);
    QFETCH(quint32, quantity);
    QFETCH(QString, text);
    ActPositionItem p;
    p.product.capacity = capacity;
    p.quantity = quantity;
    QCOMPARE(p.quantityText(), text);
}

void TestActPositionItem::readsPositions_data()
{
    QTest::addColumn<QString>("realQuantity");
    QTest::addColumn<quint32>("quantity");
    QTest::addColumn<QString>("writtenBack");

    // A read position holds the default product, whose unit is 1/10000: the
    // decimal text is kept exactly and written back as it came.
    QTest::newRow("12") << "12" << 120000u << "12.0000";
    QTest::newRow("12.0000") << "12.0000" << 120000u << "12.0000";
    QTest::newRow("0.5000") << "0.5000" << 5000u << "0.5000";
    // Missing decimals are filled up: 10.5 * 10000 = 105000, which is written back with four
    // decimals.
    QTest::newRow("10.5") << "10.5" << 105000u << "10.5000";
    QTest::newRow("0") << "0" << 0u << "0.0000";
    // Text that is no number, a negative number and empty text all read as 0. In particular "-1"
    // does not wrap round to a huge unsigned value, unlike -1 in the flat map reader.
    QTest::newRow("not a number") << "много" << 0u << "0.0000";
    QTest::newRow("negative") << "-1" << 0u << "0.0000";
    QTest::newRow("empty") << "" << 0u << "0.0000";
}

void TestActPositionItem::readsPositions()
{
    QFETCH(QString, realQuantity);
    QFETCH(quint32, quantity);
    QFETCH(QString, writtenBack);

    // A second, empty Position follows the first, so a reader that ran on would meet another
    // position. The values checked below must come from the first one.
    const QByteArray xml = "<Content><Position><Identity>2</Identity>"
                           "<InformF2RegId>FB-2</InformF2RegId><RealQuantity>"
        + realQuantity.toUtf8() + "</RealQuantity></Position><Position/></Content>";
    QXmlStreamReader reader(xml);
    QVERIFY(moveToStartElement(reader, QStringLiteral("Position")));
    const ActPositionItem p = ActPositionItem::fromXml_v2(reader);
    // Reading has to leave the stream on an end tag, not beyond it, so that a caller can go on
    // from there.
    QVERIFY(reader.isEndElement());
    QCOMPARE(p.identity, QStringLiteral("2"));
    QCOMPARE(p.currFormBRegId, QStringLiteral("FB-2"));
    QCOMPARE(p.quantity, quantity);
    QCOMPARE(p.quantityText(), writtenBack);
    QCOMPARE(p.id, 0);
    QCOMPARE(p.product, ProductItem());
    QCOMPARE(p.informA, InformAItem());
    QVERIFY(p.marks.isEmpty());
}

// The version 1 reader knows only InformBRegId and the version 2 reader knows only InformF2RegId;
// each skips the other's element and leaves the field empty. The last check reads the same
// InformBRegId document with the version 1 reader and gets "B", which shows that the empty results
// do not come from a failed search for Position.
void TestActPositionItem::readerPassesOverOtherVersionsFormB()
{
    QCOMPARE(readPosition("<Position><InformF2RegId>F2</InformF2RegId></Position>", false)
                 .currFormBRegId,
             QString());
    QCOMPARE(
        readPosition("<Position><InformBRegId>B</InformBRegId></Position>", true).currFormBRegId,
        QString());
    QCOMPARE(
        readPosition("<Position><InformBRegId>B</InformBRegId></Position>", false).currFormBRegId,
        QStringLiteral("B"));
}

// Each row states the full list of lines, in order, for one version and type. Product and form A
// lines are taken from those items' own writers, so the rows pin down only what the position adds
// around them. Where marks are passed but the expected list has none, the row proves that this
// type leaves them out.
void TestActPositionItem::linesByTypeAndVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("marks");
    QTest::addColumn<QStringList>("expected");

    const ActPositionItem p = samplePosition();
    const QStringList two{mark1, mark2};
    const QStringList none;
    const QStringList product1 = p.product.toXml();
    const QStringList product2 = p.product.toXml_v2();
    // Form A has a single line format, used for type 4 in version 1 as well as in versions 2 and
    // 3; only the elements around it differ.
    const QStringList formA = p.informA.toXml();

    const QStringList discrepancy{"<wa:Identity>3</wa:Identity>",
                                  "<wa:InformF2RegId>FB-000001234567801</wa:InformF2RegId>",
                                  "<wa:RealQuantity>12</wa:RealQuantity>"};
    QTest::newRow("v2 type 3, marks not written") << 2 << 3 << two << discrepancy;
    QTest::newRow("v3 type 3 without marks") << 3 << 3 << none << discrepancy;
    // The base list is copied before lines are added, so it stays usable for other rows. Streaming
    // one QStringList into another appends its items one by one, which keeps the result flat.
    QTest::newRow("v3 type 3 with marks")
        << 3 << 3 << two
        << (QStringList(discrepancy)
            << "<wa:MarkInfo>" << markLines("<ce:amc>%1</ce:amc>", two) << "</wa:MarkInfo>");

    // Type 4 writes the whole product and the form A data, but not the form B number. Versions 2
    // and 3 agree when there are no marks.
    QStringList chargeOn;
    chargeOn << "<ainp:Identity>3</ainp:Identity>"
             << "<ainp:Product>" << product2 << "</ainp:Product>"
             << "<ainp:Quantity>12</ainp:Quantity>"
             << "<ainp:InformF1F2>"
             << "<ainp:InformF1F2Reg>"
             << "<ainp:InformF1>" << formA << "</ainp:InformF1>"
             << "</ainp:InformF1F2Reg>"
             << "</ainp:InformF1F2>";
    QTest::newRow("v2 type 4") << 2 << 4 << none << chargeOn;
    // In version 2 the MarkCode element has no prefix, whereas version 1 writes ain:MarkCode.
    QTest::newRow("v2 type 4 with marks")
        << 2 << 4 << two
        << (QStringList(chargeOn) << "<ainp:MarkCodeInfo>"
                                  << markLines("<MarkCode>%1</MarkCode>", two)
                                  << "</ainp:MarkCodeInfo>");
    QTest::newRow("v3 type 4") << 3 << 4 << none << chargeOn;

    // Type 5 identifies the goods by form B number alone, so neither product nor form A lines
    // appear.
    const QStringList writeOff{"<awr:Identity>3</awr:Identity>",
                               "<awr:Quantity>12</awr:Quantity>",
                               "<awr:InformF1F2>",
                               "<awr:InformF2>",
                               "<pref:F2RegId>FB-000001234567801</pref:F2RegId>",
                               "</awr:InformF2>",
                               "</awr:InformF1F2>"};
    QTest::newRow("v2 type 5") << 2 << 5 << none << writeOff;
    QTest::newRow("v2 type 5 with marks")
        << 2 << 5 << two
        << (QStringList(writeOff) << "<awr:MarkCodeInfo>"
                                  << markLines("<MarkCode>%1</MarkCode>", two)
                                  << "</awr:MarkCodeInfo>");
    QTest::newRow("v3 type 5") << 3 << 5 << none << writeOff;
    // Version 3 keeps the MarkCodeInfo wrapper of version 2, but each mark inside becomes ce:amc
    // instead of MarkCode.
    QTest::newRow("v3 type 5 with marks")
        << 3 << 5 << two
        << (QStringList(writeOff) << "<awr:MarkCodeInfo>" << markLines("<ce:amc>%1</ce:amc>", two)
                                  << "</awr:MarkCodeInfo>");

    // Type 6 writes the product without any form A or form B block. Both rows pass two marks to
    // show that they are dropped.
    QStringList chargeOnShop;
    chargeOnShop << "<ainp:Identity>3</ainp:Identity>"
                 << "<ainp:Product>" << product2 << "</ainp:Product>"
                 << "<ainp:Quantity>12</ainp:Quantity>";
    QTest::newRow("v2 type 6, no marks block") << 2 << 6 << two << chargeOnShop;
    QTest::newRow("v3 type 6") << 3 << 6 << two << chargeOnShop;

    // Type 7 has the same three parts as type 6 under another prefix, but it does write marks.
    QStringList writeOffShop;
    writeOffShop << "<awr:Identity>3</awr:Identity>"
                 << "<awr:Product>" << product2 << "</awr:Product>"
                 << "<awr:Quantity>12</awr:Quantity>";
    QTest::newRow("v2 type 7") << 2 << 7 << none << writeOffShop;
    QTest::newRow("v2 type 7 with marks")
        << 2 << 7 << two
        << (QStringList(writeOffShop)
            << "<awr:MarkCodeInfo>" << markLines("<MarkCode>%1</MarkCode>", two)
            << "</awr:MarkCodeInfo>");

    // Types 8 and 9 differ only in their prefix and are the same in versions 2 and 3. They name
    // the product by its code instead of writing it out, and marks are dropped.
    for (const char *prefix : {"tts", "tfs"}) {
        const QString x = QLatin1String(prefix);
        const QStringList transfer{
            QStringLiteral("<%1:Identity>3</%1:Identity>").arg(x),
            QStringLiteral("<%1:ProductCode>0150320000003476153</%1:ProductCode>").arg(x),
            QStringLiteral("<%1:Quantity>12</%1:Quantity>").arg(x),
            QStringLiteral("<%1:InformF2>").arg(x),
            "<pref:F2RegId>FB-000001234567801</pref:F2RegId>",
            QStringLiteral("</%1:InformF2>").arg(x)};
        const int type = x == QLatin1String("tts") ? 8 : 9;
        const QByteArray t = QByteArray::number(type);
        // The row name may be a temporary, because Qt Test keeps its own copy of it.
        QTest::newRow("v2 type " + t) << 2 << type << two << transfer;
        QTest::newRow("v3 type " + t) << 3 << type << two << transfer;
    }

    // Types 11 and 12 give the same lines as each other and carry no quantity. Their form B
    // element is Inform2RegId, spelled differently from the InformF2RegId of type 3.
    for (int type : {11, 12}) {
        const QByteArray t = QByteArray::number(type);
        const QStringList head{"<awr:Identity>3</awr:Identity>",
                               "<awr:Inform2RegId>FB-000001234567801</awr:Inform2RegId>"};
        // With no marks the wrapper itself must be left out, not written empty.
        QTest::newRow("v3 type " + t + " without marks, no empty MarkInfo")
            << 3 << type << none << head;
        QTest::newRow("v3 type " + t + " with marks")
            << 3 << type << two
            << (QStringList(head) << "<awr:MarkInfo>" << markLines("<ce:amc>%1</ce:amc>", two)
                                  << "</awr:MarkInfo>");
    }

    // Version 1 uses the older product lines and the InformAB names where later versions have
    // InformF1F2.
    QStringList chargeOn1;
    chargeOn1 << "<ain:Identity>3</ain:Identity>"
              << "<ain:Product>" << product1 << "</ain:Product>"
              << "<ain:Quantity>12</ain:Quantity>"
              << "<ain:InformAB>"
              << "<ain:InformABReg>"
              << "<ain:InformA>" << formA << "</ain:InformA>"
              << "</ain:InformABReg>"
              << "</ain:InformAB>";
    QTest::newRow("v1 type 4") << 1 << 4 << none << chargeOn1;
    QTest::newRow("v1 type 4 with marks")
        << 1 << 4 << two
        << (QStringList(chargeOn1)
            << "<ain:MarkCodeInfo>" << markLines("<ain:MarkCode>%1</ain:MarkCode>", two)
            << "</ain:MarkCodeInfo>");
    // Version 1 puts the form B number in pref:BRegId directly inside InformB, without the extra
    // wrapper that version 2 has, and drops the marks.
    QTest::newRow("v1 type 5, no marks block")
        << 1 << 5 << two
        << QStringList{"<awr:Identity>3</awr:Identity>", "<awr:Quantity>12</awr:Quantity>",
                       "<awr:InformB>", "<pref:BRegId>FB-000001234567801</pref:BRegId>",
                       "</awr:InformB>"};
}

void TestActPositionItem::linesByTypeAndVersion()
{
    QFETCH(int, version);
    QFETCH(int, type);
    QFETCH(QStringList, marks);
    QFETCH(QStringList, expected);
    QCOMPARE(write(samplePosition(marks), version, type), expected);
}

void TestActPositionItem::otherTypesWriteNothing_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("type");
    // These types are written by no version: six types times three versions give 18 rows.
    for (int type : {0, 1, 2, 10, 13, -1}) {
        for (int version = 1; version <= 3; ++version)
            QTest::addRow("v%d type %d", version, type) << version << type;
    }
    QTest::newRow("v2 type 11") << 2 << 11;
    QTest::newRow("v2 type 12") << 2 << 12;
    // Together with the loop above this leaves only types 4 and 5 for version 1.
    for (int type : {3, 6, 7, 8, 9, 11, 12})
        QTest::addRow("v1 type %d", type) << 1 << type;
}

void TestActPositionItem::otherTypesWriteNothing()
{
    QFETCH(int, version);
    QFETCH(int, type);
    // A mark is passed so that a marks block written without regard to the type would make the
    // result non-empty.
    QVERIFY(write(samplePosition({mark1}), version, type).isEmpty());
}

// The formB and marks flags say whether that output carries the value at all. They must agree with
// linesByTypeAndVersion_data(): version 2 type 3, for example, writes the form B number but no
// marks.
void TestActPositionItem::valuesAreEscaped_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("formB");
    QTest::addColumn<bool>("marks");
    QTest::newRow("v1 type 4") << 1 << 4 << false << true;
    QTest::newRow("v1 type 5") << 1 << 5 << true << false;
    QTest::newRow("v2 type 3") << 2 << 3 << true << false;
    QTest::newRow("v2 type 4") << 2 << 4 << false << true;
    QTest::newRow("v2 type 5") << 2 << 5 << true << true;
    QTest::newRow("v2 type 8") << 2 << 8 << true << false;
    QTest::newRow("v3 type 3") << 3 << 3 << true << true;
    QTest::newRow("v3 type 11") << 3 << 11 << true << true;
}

void TestActPositionItem::valuesAreEscaped()
{
    QFETCH(int, version);
    QFETCH(int, type);
    QFETCH(bool, formB);
    QFETCH(bool, marks);
    ActPositionItem p = samplePosition();
    // Each value would break the document or add elements if it were written raw: this one closes
    // a tag and opens another, and the mark below would close its ce:amc element early.
    p.identity = QStringLiteral("1</x><y>");
    p.currFormBRegId = QStringLiteral("FB&<2>");
    p.product.egaisCode = QStringLiteral("01<5>&");
    p.marks = QStringList{QStringLiteral("</ce:amc><evil/>")};
    p.informA.setTtnNumber(QStringLiteral("ТН & <17>"));

    const QStringList lines = write(p, version, type);
    QVERIFY(!lines.isEmpty());
    // Every prefix needs a binding or the reader reports an error; one dummy namespace is enough
    // because only names and text are looked at. The tfs prefix is not bound, so a row for type 9
    // would need it added.
    const QByteArray xml = "<Position xmlns:ain=\"urn:a\" xmlns:ainp=\"urn:a\" xmlns:awr=\"urn:a\" "
                           "xmlns:wa=\"urn:a\" xmlns:tts=\"urn:a\" xmlns:pref=\"urn:a\" "
                           "xmlns:oref=\"urn:a\" xmlns:iab=\"urn:a\" xmlns:ce=\"urn:a\">"
        + lines.join(QString()).toUtf8() + "</Position>";
    QXmlStreamReader reader(xml);
    QStringList texts;
    // atEnd() also becomes true on a parse error, so the loop ends on broken XML and the error is
    // checked after it.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("evil"))
            QFAIL("a mark was taken as markup");
        if (reader.isCharacters() && !reader.isWhitespace())
            texts << reader.text().toString();
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    // contains() compares whole strings, so the value must come back complete and unchanged after
    // the parser has resolved the escapes.
    QVERIFY(texts.contains(p.identity));
    if (formB)
        QVERIFY(texts.contains(p.currFormBRegId));
    if (type == 8)
        QVERIFY(texts.contains(p.product.egaisCode));
    if (type == 4)
        QVERIFY(texts.contains(p.informA.ttnNumber()));
    if (marks)
        QVERIFY(texts.contains(p.marks.first()));
}

// Rows hold an index into schemas, so the test reads the same entry. Each of the 13 entries gives
// a packed and an unpacked row, and the five with the marks flag give one more, 31 in all.
void TestActPositionItem::writtenLinesValidate_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("withMarks");
    QTest::addColumn<bool>("unpacked");
    for (int i = 0; i < int(sizeof(schemas) / sizeof(schemas[0])); ++i) {
        const Schema &s = schemas[i];
        QTest::addRow("v%d type %d", s.version, s.type) << i << false << false;
        QTest::addRow("v%d type %d unpacked", s.version, s.type) << i << false << true;
        if (s.marks)
            QTest::addRow("v%d type %d with marks", s.version, s.type) << i << true << false;
    }
}

void TestActPositionItem::writtenLinesValidate()
{
    QFETCH(int, index);
    QFETCH(bool, withMarks);
    QFETCH(bool, unpacked);
    const Schema &schema = schemas[index];
    ActPositionItem p = samplePosition(withMarks ? QStringList{mark1, mark2} : QStringList());
    // Capacity 0 switches to ten-thousandths, so 125000 is written as "12.5000". This checks that
    // the schemas accept a decimal quantity as well as a whole one.
    if (unpacked) {
        p.product.capacity = 0;
        p.quantity = 125000;
    }
    // An empty result means that the document is valid; otherwise the text lists the problems and
    // becomes the failure message.
    const QString complaints = EgaisSchema::validateAsType(
        positionDocument(schema, write(p, schema.version, schema.type)), QStringLiteral("Position"),
        QLatin1String(schema.file), QLatin1String(schema.typeNamespace),
        QLatin1String(schema.typeName));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
}

// Marks behave as a plain list: adding "b" a second time keeps both, and nothing is sorted.
void TestActPositionItem::marksKeepOrderAndDuplicates()
{
    ActPositionItem p;
    p.appendMark(QStringLiteral("b"));
    p.appendMark(QStringLiteral("a"));
    p.appendMark(QStringLiteral("b"));
    QCOMPARE(p.marks, (QStringList{"b", "a", "b"}));
    p.clearMarks();
    QVERIFY(p.marks.isEmpty());
}

void TestActPositionItem::flatMapForm()
{
    ActPositionItem p = samplePosition({mark1, mark2});
    // A non-zero id makes the key check meaningful: neither the id nor form A belongs to the flat
    // map.
    p.id = 9;
    const QVariantMap map = p.toVariantMap();
    // QVariantMap keeps its keys sorted, so the expected list is alphabetical whatever the order
    // of insertion.
    QCOMPARE(map.keys(),
             (QStringList{"currFormBRegId", "fmarks", "identity", "product", "quantity"}));
    QCOMPARE(map.value("identity").toString(), QStringLiteral("3"));
    QCOMPARE(map.value("quantity").toUInt(), 12u);
    QCOMPARE(map.value("currFormBRegId").toString(), QStringLiteral("FB-000001234567801"));
    QCOMPARE(map.value("product").toMap(), p.product.toVariantMap());
    QCOMPARE(map.value("fmarks").toList(), (QVariantList{QString(mark1), QString(mark2)}));
}

void TestActPositionItem::flatMapRoundTripKeepsMarks()
{
    ActPositionItem p = samplePosition({mark1, mark2});
    p.product.productType = 255; // the product's map form does not carry its type
    ActPositionItem read;
    // Passing through QJsonObject turns the values into JSON types, so the quantity no longer
    // arrives as a quint32. The reader has to accept that form as well.
    QVERIFY(read.fromVariantMap(
        QJsonDocument(QJsonObject::fromVariantMap(p.toVariantMap())).object().toVariantMap()));
    QCOMPARE(read.identity, p.identity);
    QCOMPARE(read.quantity, p.quantity);
    QCOMPARE(read.currFormBRegId, p.currFormBRegId);
    QCOMPARE(read.product, p.product);
    QCOMPARE(read.marks, p.marks);
    // The flat form carries no form-A data.
    QCOMPARE(read.informA, InformAItem());
}

void TestActPositionItem::flatMapReaderTakesPresentKeys()
{
    const ActPositionItem original = samplePosition({mark1});
    ActPositionItem p = original;
    // An empty map counts as success and changes nothing, so this reader can apply partial updates
    // to a filled position.
    QVERIFY(p.fromVariantMap(QVariantMap()));
    QCOMPARE(p, original);

    // "marks" appends to what is there and wins over "fmarks".
    QVERIFY(p.fromVariantMap({{"marks", QStringList{"m2"}}, {"fmarks", QVariantList{"f"}}}));
    QCOMPARE(p.marks, (QStringList{mark1, "m2"}));

    // A quantity of -1 wraps to 4294967295, the largest quint32, and is printed whole because the
    // product is still the packed one. The form A keys are read although the flat writer does not
    // produce them, and their dates may be QDate values or ISO text.
    QVERIFY(p.fromVariantMap({{"quantity", -1},
                              {"formAQuantity", 5},
                              {"formABottlingDate", QDate(2018, 1, 2)},
                              {"formATtnNumber", "T-1"},
                              {"formATtnDate", "2018-01-03"},
                              {"formAEgaisFixNumber", "F-1"},
                              {"formAEgaisFixDate", QDate(2018, 1, 4)}}));
    QCOMPARE(p.quantity, 4294967295u);
    QCOMPARE(p.quantityText(), QStringLiteral("4294967295"));
    QCOMPARE(p.informA.quantity(), 5u);
    QCOMPARE(p.informA.bottlingDate(), QDate(2018, 1, 2));
    QCOMPARE(p.informA.ttnNumber(), QStringLiteral("T-1"));
    QCOMPARE(p.informA.ttnDate(), QDate(2018, 1, 3));
    QCOMPARE(p.informA.egaisFixNumber(), QStringLiteral("F-1"));
    QCOMPARE(p.informA.egaisFixDate(), QDate(2018, 1, 4));
    QCOMPARE(p.identity, original.identity);
}

// The nested form adds informA, so the whole position can be compared afterwards. The id is still
// not among the keys; equality holds because it is 0 on both sides.
void TestActPositionItem::nestedMapRoundTrip()
{
    ActPositionItem p = samplePosition({mark1, mark2});
    p.product.productType = 255;
    const QVariantMap map = p.toNestedVariantMap();
    QCOMPARE(
        map.keys(),
        (QStringList{"currFormBRegId", "fmarks", "identity", "informA", "product", "quantity"}));
    ActPositionItem read;
    QVERIFY(read.fromNestedVariantMap(
        QJsonDocument(QJsonObject::fromVariantMap(map)).object().toVariantMap()));
    QCOMPARE(read, p);
}

void TestActPositionItem::nestedMapReaderReportsMissingKeys()
{
    ActPositionItem p;
    // Only identity is missing. The reader returns false yet still stores every key it finds, so
    // after a failure the position may be partly filled.
    QVERIFY(!p.fromNestedVariantMap({{"quantity", 4},
                                     {"currFormBRegId", "FB"},
                                     {"product", packedProduct().toVariantMap()},
                                     {"informA", informA().toVariantMap()},
                                     {"fmarks", QVariantList{mark1}}}));
    QCOMPARE(p.quantity, 4u);
    QCOMPARE(p.currFormBRegId, QStringLiteral("FB"));
    QCOMPARE(p.product.egaisCode, packedProduct().egaisCode);
    QCOMPARE(p.informA, informA());
    QCOMPARE(p.marks, QStringList{mark1});

    ActPositionItem q;
    // A product key that is present but holds an empty map fails the read, even with the identity,
    // quantity and form B number given.
    QVERIFY(!q.fromNestedVariantMap({{"identity", "1"},
                                     {"quantity", 1},
                                     {"currFormBRegId", "FB"},
                                     {"product", QVariantMap()}}));
    ActPositionItem r;
    // Leaving out product, informA and fmarks altogether is accepted, in contrast to the empty
    // product above.
    QVERIFY(r.fromNestedVariantMap({{"identity", "1"}, {"quantity", 1}, {"currFormBRegId", "FB"}}));
}

void TestActPositionItem::equality()
{
    const ActPositionItem base = samplePosition({"a", "b"});
    // Seven copies, each changed in exactly one field below. A copy left unchanged would equal the
    // base and fail, so the count has to grow along with the list when a field is added.
    QVector<ActPositionItem> changed(7, base);
    changed[0].id = 1;
    changed[1].product.name = QStringLiteral("x");
    changed[2].identity = QStringLiteral("x");
    changed[3].currFormBRegId = QStringLiteral("x");
    changed[4].quantity = 1;
    changed[5].informA.setTtnNumber(QStringLiteral("x"));
    // The same two marks in reverse order: order counts in the comparison, not just content.
    changed[6].marks = QStringList{"b", "a"};
    for (int i = 0; i < changed.size(); ++i)
        QVERIFY2(changed.at(i) != base, qPrintable(QString::number(i)));
    ActPositionItem copy;
    copy = base;
    QVERIFY(copy == base);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because a Q_OBJECT class defined in a .cpp file needs its generated code in the same
// translation unit, after the class definition.
QTEST_GUILESS_MAIN(TestActPositionItem)
#include "tst_actpositionitem.moc"
