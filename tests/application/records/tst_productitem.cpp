/*
 * Checks how ProductItem is read from XML, written back as lines of XML, named for display and
 * converted to and from a variant map, with the XML covered in a first and a second format
 * version. Most tests start from one of two helpers: readProduct() parses a chosen Product
 * element, and vodka() builds in memory the item that the first element of the second-version
 * fixture must give. Data-driven tests come in pairs, where a _data() slot fills the rows and the
 * slot of the same name fetches them by column name. The test class has no fields and every test
 * builds its own items, so no test depends on another having run.
 */
#include "records/productitem.h"

#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"
#include "fixtures/xmltestutils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace XmlTestUtils;

namespace {

// Moves to the requested Product, counted from 1, and leaves the reader on its start element
// before handing over to the parser of the chosen version. When there is no such element the
// result is a default item, so a caller should check at least one non-default field to notice a
// failed lookup.
ProductItem readProduct(const QByteArray &xml, bool secondVersion, int occurrence = 1)
{
    QXmlStreamReader reader(xml);
    if (!moveToStartElement(reader, QStringLiteral("Product"), occurrence))
        return ProductItem();
    return secondVersion ? ProductItem::fromXml_v2(reader) : ProductItem::fromXml(reader);
}

PersonItem producerUl()
{
    PersonItem p = EgaisSamples::producer();
    // The address text is replaced because readsSecondVersionDocument() compares the whole item
    // with the fixture, including this nested field.
    p.address.description = QStringLiteral("РОССИЯ,644024,ОМСКАЯ ОБЛ,ОМСК Г,ЛЕРМОНТОВА УЛ,Д 4");
    return p;
}

// The first product of replyap_v2.xml.
ProductItem vodka()
{
    ProductItem p;
    // The quotes and angle brackets are deliberate: they make every test that writes this item go
    // through the writer's character handling.
    p.name = QStringLiteral("Водка \"Пять озёр\" <особая>");
    // Millilitres; the writers turn this into 0.700 litres.
    p.capacity = 700;
    p.egaisCode = QStringLiteral("0150320000003476153");
    p.productCode = QStringLiteral("200");
    p.producer = producerUl();
    // Must be set explicitly, since a new item starts at 255 and the comparison with a parsed item
    // would then fail.
    p.productType = 0;
    return p;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data is called first to
// fill the table and its partner then runs once per row. A new data-driven test therefore needs
// both slots, with names matching exactly.
class TestProductItem : public QObject
{
    Q_OBJECT

private slots:
    void newRecordDefaults();
    void beerIsToldByProductCode_data();
    void beerIsToldByProductCode();
    void capacityIsReadInMillilitres_data();
    void capacityIsReadInMillilitres();
    void readsFirstVersionDocument();
    void readsSecondVersionDocument();
    void firstVersionLines();
    void secondVersionLines();
    void capacityLine_data();
    void capacityLine();
    void producerWithoutRegIdWritesEmptyElement();
    void readWriteReadRoundTrip_data();
    void readWriteReadRoundTrip();
    void writtenLinesValidate_data();
    void writtenLinesValidate();
    void badXmlStopsReading_data();
    void badXmlStopsReading();
    void displayName_data();
    void displayName();
    void mapForm();
    void mapReaderReportsWhatItRead_data();
    void mapReaderReportsWhatItRead();
    void mapRoundTripsThroughJson();
    void equalityComparesEveryField();
};

void TestProductItem::newRecordDefaults()
{
    const ProductItem p;
    // XML reading leaves this value alone, which readsFirstVersionDocument() checks again on a
    // parsed item.
    QCOMPARE(p.id, -1);
    QCOMPARE(p.capacity, 0u);
    QVERIFY(p.isUnpacked());
    QCOMPARE(p.userRec, false);
    // displayName() treats 255 differently from 0, so an item whose type was never set gets no
    // capacity prefix.
    QCOMPARE(p.productType, 255);
    for (const QString &field : {p.name, p.egaisCode, p.productCode, p.ean}) {
        QVERIFY(field.isEmpty());
        // A default QString is null, and QCOMPARE treats null and empty strings as equal. Only
        // this check shows that the fields start as empty, non-null strings.
        QVERIFY(!field.isNull());
    }
    QCOMPARE(p.producer, PersonItem());
    QCOMPARE(p.importer, PersonItem());
}

// The code is matched exactly: blanks are not trimmed, and the neighbouring code 501 does not
// count as beer.
void TestProductItem::beerIsToldByProductCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("beer");

    QTest::newRow("500") << "500" << true;
    QTest::newRow("510") << "510" << true;
    QTest::newRow("520") << "520" << true;
    QTest::newRow("leading blank") << " 500" << false;
    QTest::newRow("trailing blank") << "500 " << false;
    QTest::newRow("501") << "501" << false;
    QTest::newRow("vodka") << "200" << false;
    QTest::newRow("empty") << "" << false;
}

void TestProductItem::beerIsToldByProductCode()
{
    QFETCH(QString, code);
    QFETCH(bool, beer);
    ProductItem p;
    p.productCode = code;
    QCOMPARE(p.isBeer(), beer);
}

void TestProductItem::capacityIsReadInMillilitres_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("millilitres");

    QTest::newRow("half litre") << "0.5000" << 500u;
    QTest::newRow("0.5") << "0.5" << 500u;
    QTest::newRow("0.7") << "0.7" << 700u;
    QTest::newRow("0.33") << "0.33" << 330u;
    QTest::newRow("1.75") << "1.75" << 1750u;
    // Litres are multiplied by 1000 and rounded: 0.0004 gives 0.4 and becomes 0, while 0.0005 in
    // the next row gives 0.5 and becomes 1.
    QTest::newRow("below half a millilitre") << "0.0004" << 0u;
    QTest::newRow("half a millilitre rounds up") << "0.0005" << 1u;
    QTest::newRow("unpacked") << "0.0000" << 0u;
    // Text that is not a number gives 0, the same value as an unpacked product. The decimal comma
    // in the next row counts as such text.
    QTest::newRow("not a number") << "abc" << 0u;
    QTest::newRow("comma") << "0,5" << 0u;
    QTest::newRow("empty") << "" << 0u;
    // Out of the field's range: no wrap to a huge or a negative-turned capacity.
    QTest::newRow("negative") << "-0.5" << 0u;
    // 1e10 litres would be 1e13 millilitres, beyond what quint32 holds, so the result is 0 rather
    // than a truncated number.
    QTest::newRow("too large") << "1e10" << 0u;
    // Exactly the quint32 maximum after multiplying by 1000, so the upper bound itself is still
    // accepted.
    QTest::newRow("largest") << "4294967.295" << 4294967295u;
}

void TestProductItem::capacityIsReadInMillilitres()
{
    QFETCH(QString, text);
    QFETCH(quint32, millilitres);

    // A bare element without namespaces or the other fields is enough for both readers, so a row
    // depends on nothing but its capacity text.
    const QByteArray xml = "<Product><Capacity>" + text.toUtf8() + "</Capacity></Product>";
    QCOMPARE(readProduct(xml, false).capacity, millilitres);
    QCOMPARE(readProduct(xml, true).capacity, millilitres);
}

void TestProductItem::readsFirstVersionDocument()
{
    const QByteArray xml = readFixture(QStringLiteral("application/records/data/replyap.xml"));
    QVERIFY(!xml.isEmpty());

    QXmlStreamReader reader(xml);
    QVERIFY(moveToStartElement(reader, QStringLiteral("Product")));
    const ProductItem first = ProductItem::fromXml(reader);
    // The parser must stop on the end of its own Product. The search below continues with the same
    // reader, and stopping early or late could make it miss the second product.
    QVERIFY(reader.isEndElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("Product"));

    QCOMPARE(first.name, QStringLiteral("Коньяк российский \"Старый Кенигсберг\" & Ко"));
    QCOMPARE(first.capacity, 500u);
    QCOMPARE(first.egaisCode, QStringLiteral("0041018000001306434"));
    QCOMPARE(first.productCode, QStringLiteral("229"));
    QCOMPARE(first.productType, 0);
    QCOMPARE(first.producer.clientRegId, QStringLiteral("010000000467"));
    QCOMPARE(first.producer.fullName, QStringLiteral("ОАО \"МВКЗ \"КиН\""));
    QCOMPARE(first.producer.address.regionCode, QStringLiteral("77"));
    QCOMPARE(first.importer.clientRegId, QStringLiteral("020000123456"));
    QCOMPARE(first.importer.address.city, QStringLiteral("Химки г"));
    QCOMPARE(first.importer.inn, QStringLiteral("7701234567"));
    // Neither the id nor the ean comes from this document, so both keep the defaults of a new
    // item.
    QCOMPARE(first.id, -1);
    QVERIFY(first.ean.isEmpty());

    QVERIFY(moveToStartElement(reader, QStringLiteral("Product")));
    const ProductItem second = ProductItem::fromXml(reader);
    QCOMPARE(second.name, QStringLiteral("Вино столовое наливом"));
    QVERIFY(second.isUnpacked());
    // The second product names no producer, which must leave a default PersonItem and not the one
    // read for the first product.
    QCOMPARE(second.producer, PersonItem());
    QVERIFY(!reader.hasError());
}

void TestProductItem::readsSecondVersionDocument()
{
    const QByteArray xml = readFixture(QStringLiteral("application/records/data/replyap_v2.xml"));
    QVERIFY(!xml.isEmpty());
    // Comparing whole items also checks that fields the document does not supply, such as id, ean
    // and importer, stay at their defaults.
    QCOMPARE(readProduct(xml, true), vodka());

    const ProductItem beer = readProduct(xml, true, 2);
    QCOMPARE(beer.name, QStringLiteral("Пиво светлое разливное"));
    QVERIFY(beer.isUnpacked());
    QVERIFY(beer.isBeer());
    // Unlike the first product's UL producer, this one is of kind FO, so the reader has to
    // recognise a different organisation element.
    QCOMPARE(beer.producer.kind(), PersonItem::FO);
    QCOMPARE(beer.producer.fullName, QStringLiteral("Brauerei Beck & Co"));
    QCOMPARE(beer.producer.address.countryCode, QStringLiteral("276"));
}

void TestProductItem::firstVersionLines()
{
    ProductItem p = vodka();
    // The ampersand must come out as an entity, while the angle brackets become plain double
    // quotes.
    p.name = QStringLiteral("A & B <C>");
    QStringList expected = {
        "<pref:Type>АП</pref:Type>",
        "<pref:FullName>A &amp; B \"C\"</pref:FullName>",
        "<pref:AlcCode>0150320000003476153</pref:AlcCode>",
        "<pref:Capacity>0.700</pref:Capacity>",
        "<pref:ProductVCode>200</pref:ProductVCode>",
        "<pref:Producer>",
    };
    // Appending a QStringList adds its strings one by one, so the producer's lines sit directly
    // between the opening and closing Producer lines.
    expected << p.producer.toXml() << "</pref:Producer>";
    QCOMPARE(p.toXml(), expected);
}

void TestProductItem::secondVersionLines()
{
    QStringList expected = {
        "<pref:Type>АП</pref:Type>",
        "<pref:FullName>Водка \"Пять озёр\" \"особая\"</pref:FullName>",
        "<pref:AlcCode>0150320000003476153</pref:AlcCode>",
        "<pref:UnitType>Packed</pref:UnitType>",
        "<pref:Capacity>0.700</pref:Capacity>",
        "<pref:ProductVCode>200</pref:ProductVCode>",
        "<pref:Producer>",
    };
    expected << vodka().producer.toXml_v2() << "</pref:Producer>";
    QCOMPARE(vodka().toXml_v2(), expected);
    // Index 7 is the first line after the opening Producer line. The second version puts the
    // organisation's details inside an element named after its kind.
    QCOMPARE(expected.at(7), QStringLiteral("<oref:UL>"));

    ProductItem unpacked = vodka();
    unpacked.capacity = 0;
    const QStringList lines = unpacked.toXml_v2();
    QCOMPARE(lines.at(3), QStringLiteral("<pref:UnitType>Unpacked</pref:UnitType>"));
    // An unpacked product has an empty string where the Capacity line would be. The list keeps its
    // length, so the later lines keep their indexes.
    QCOMPARE(lines.at(4), QString());
    QCOMPARE(lines.size(), expected.size());
}

// The writer prints litres with exactly three decimals: 1 gives 0.001 and 20050 gives 20.050. Zero
// gives an empty line instead of 0.000.
void TestProductItem::capacityLine_data()
{
    QTest::addColumn<quint32>("capacity");
    QTest::addColumn<QString>("line");

    QTest::newRow("unpacked keeps an empty line") << 0u << "";
    QTest::newRow("330") << 330u << "<pref:Capacity>0.330</pref:Capacity>";
    QTest::newRow("500") << 500u << "<pref:Capacity>0.500</pref:Capacity>";
    QTest::newRow("750") << 750u << "<pref:Capacity>0.750</pref:Capacity>";
    QTest::newRow("1000") << 1000u << "<pref:Capacity>1.000</pref:Capacity>";
    QTest::newRow("1") << 1u << "<pref:Capacity>0.001</pref:Capacity>";
    QTest::newRow("20050") << 20050u << "<pref:Capacity>20.050</pref:Capacity>";
}

void TestProductItem::capacityLine()
{
    QFETCH(quint32, capacity);
    QFETCH(QString, line);
    ProductItem p;
    p.capacity = capacity;
    // The index differs by one because the second version writes UnitType before Capacity.
    QCOMPARE(p.toXml().at(3), line);
    QCOMPARE(p.toXml_v2().at(4), line);
}

void TestProductItem::producerWithoutRegIdWritesEmptyElement()
{
    ProductItem p = vodka();
    // Only the registration id is cleared; the name and address remain. That alone makes the
    // writers treat the producer as absent.
    p.producer.clientRegId.clear();
    for (const QStringList &lines : {p.toXml(), p.toXml_v2()}) {
        // The opening line being next to last and the closing line last proves that nothing was
        // written between them.
        QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("<pref:Producer>"));
        QCOMPARE(lines.last(), QStringLiteral("</pref:Producer>"));
    }
    QVERIFY(!p.toVariantMap().contains(QStringLiteral("producer")));
}

void TestProductItem::readWriteReadRoundTrip_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<bool>("secondVersion");

    QTest::newRow("first version, packed") << "replyap.xml" << 1 << false;
    QTest::newRow("first version, unpacked") << "replyap.xml" << 2 << false;
    QTest::newRow("second version, UL producer") << "replyap_v2.xml" << 1 << true;
    QTest::newRow("second version, FO producer") << "replyap_v2.xml" << 2 << true;
}

void TestProductItem::readWriteReadRoundTrip()
{
    QFETCH(QString, fixture);
    QFETCH(int, occurrence);
    QFETCH(bool, secondVersion);

    ProductItem first = readProduct(readFixture("application/records/data/" + fixture),
                                    secondVersion, occurrence);
    // Guards against a failed lookup: readProduct() would then return a default item, and a round
    // trip of empty fields would prove nothing.
    QVERIFY(!first.egaisCode.isEmpty());
    // The writer turns "<" and ">" of free text into double quotes.
    first.name.replace(QLatin1Char('<'), QLatin1Char('"'))
        .replace(QLatin1Char('>'), QLatin1Char('"'));
    const QStringList lines = secondVersion ? first.toXml_v2() : first.toXml();
    const ProductItem second
        = readProduct(wrapLines(lines, QStringLiteral("Product"), secondVersion), secondVersion);
    // The importer is not part of the fragment.
    first.importer = PersonItem();
    QCOMPARE(second, first);
    // Writing the re-read item must repeat the same lines, so a second pass changes nothing
    // further.
    QCOMPARE(secondVersion ? second.toXml_v2() : second.toXml(), lines);
}

void TestProductItem::writtenLinesValidate_data()
{
    QTest::addColumn<bool>("unpacked");
    QTest::addColumn<bool>("secondVersion");

    QTest::newRow("first version") << false << false;
    QTest::newRow("second version") << false << true;
    QTest::newRow("first version, unpacked") << true << false;
    QTest::newRow("second version, unpacked") << true << true;
}

// Writes the item in each version, packed and unpacked, and checks it against the schema type of
// that version. The schema file, namespace and type name must change together with the version
// flag. The unpacked rows show that a product without a Capacity element is still valid.
void TestProductItem::writtenLinesValidate()
{
    QFETCH(bool, unpacked);
    QFETCH(bool, secondVersion);

    ProductItem product = vodka();
    if (unpacked)
        product.capacity = 0;
    const QStringList lines = secondVersion ? product.toXml_v2() : product.toXml();
    const QString errors = EgaisSchema::validateAsType(
        wrapLines(lines, QStringLiteral("Product"), secondVersion), QStringLiteral("Product"),
        secondVersion ? QStringLiteral("ProductRef_v2.xsd") : QStringLiteral("ProductRef.xsd"),
        secondVersion ? QStringLiteral("http://fsrar.ru/WEGAIS/ProductRef_v2")
                      : QStringLiteral("http://fsrar.ru/WEGAIS/ProductRef"),
        secondVersion ? QStringLiteral("pref:ProductInfo_v2") : QStringLiteral("pref:ProductInfo"));
    // The validator returns its messages as text and an empty string means success, so a failure
    // prints the reasons.
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

void TestProductItem::badXmlStopsReading_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("producerRegId");
    QTest::addColumn<QString>("egaisCode");

    // The entity is not declared, so the parser fails inside the name and nothing is stored.
    QTest::newRow("garbage") << QByteArray("<Product><FullName>&bogus;</FullName>") << ""
                             << ""
                             << "";
    // Values completed before the break are kept: the product name and the producer's id. The
    // input ends in the middle of the organisation's own FullName.
    QTest::newRow("truncated in the producer")
        << QByteArray("<Product><FullName>Вино</FullName><Producer><UL>"
                      "<ClientRegId>0100</ClientRegId><FullName>Заво")
        << "Вино"
        << "0100"
        << "";
    // A child element inside a text field is an error. The text before it is kept as the name, but
    // AlcCode after it is not read, so the code stays empty.
    QTest::newRow("child element in the name")
        << QByteArray("<Product><FullName>Вино<b>x</b></FullName>"
                      "<AlcCode>123</AlcCode></Product>")
        << "Вино"
        << ""
        << "";
    QTest::newRow("empty input") << QByteArray() << ""
                                 << ""
                                 << "";
}

void TestProductItem::badXmlStopsReading()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, name);
    QFETCH(QString, producerRegId);
    QFETCH(QString, egaisCode);

    for (const bool secondVersion : {false, true}) {
        QXmlStreamReader reader(xml);
        // The reader is passed in at the start of the input, without first moving to Product as
        // readProduct() does.
        const ProductItem p
            = secondVersion ? ProductItem::fromXml_v2(reader) : ProductItem::fromXml(reader);
        // The parser returns an item even on failure, so the reader's error state is what tells a
        // partial result from a complete one.
        QVERIFY(reader.hasError());
        QCOMPARE(p.name, name);
        QCOMPARE(p.producer.clientRegId, producerRegId);
        QCOMPARE(p.egaisCode, egaisCode);
        QCOMPARE(p.capacity, 0u);
        // The organisation's own FullName never reaches the product's name.
        QVERIFY(!p.name.startsWith(QStringLiteral("Заво")));
    }
}

// Type 0 puts the capacity in litres before the name, without trailing zeros: 750 gives 0.75 and
// 1000 gives 1. An unpacked product shows 0. The other types tested, 1 and 255, give the name
// alone.
void TestProductItem::displayName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("capacity");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("expected");

    QTest::newRow("egais half litre") << "Водка" << 500u << 0 << "0.5 Водка";
    QTest::newRow("egais 0.7") << "Водка" << 700u << 0 << "0.7 Водка";
    QTest::newRow("egais 0.75") << "Вино" << 750u << 0 << "0.75 Вино";
    QTest::newRow("egais one litre") << "Водка" << 1000u << 0 << "1 Водка";
    QTest::newRow("egais unpacked") << "Пиво" << 0u << 0 << "0 Пиво";
    QTest::newRow("beer") << "Пиво" << 500u << 1 << "Пиво";
    QTest::newRow("type not set") << "Водка" << 500u << 255 << "Водка";
}

void TestProductItem::displayName()
{
    QFETCH(QString, name);
    QFETCH(quint32, capacity);
    QFETCH(int, type);
    QFETCH(QString, expected);

    ProductItem p;
    p.name = name;
    p.capacity = capacity;
    p.productType = type;
    QCOMPARE(ProductItem::displayName(p), expected);

    p.name.clear();
    // With no name the result is a null string, not a lone capacity such as "0.5".
    QVERIFY(ProductItem::displayName(p).isNull());
}

void TestProductItem::mapForm()
{
    ProductItem p = vodka();
    p.id = 12;
    p.ean = QStringLiteral("4600000000001");
    p.userRec = true;
    p.importer = producerUl();
    // A different id from the producer's, so that swapping the two organisations in the map would
    // be noticed.
    p.importer.clientRegId = QStringLiteral("020000123456");

    const QVariantMap map = p.toVariantMap();
    // QVariantMap returns its keys in sorted order, so the list can be compared exactly. The ean
    // is set above yet is not among the keys, and neither is the type.
    QCOMPARE(map.keys(),
             (QStringList{"capacity", "egaisCode", "id", "importer", "name", "producer",
                          "productCode", "userRec"}));
    QCOMPARE(map.value("id"), QVariant(12));
    QCOMPARE(map.value("capacity"), QVariant(700u));
    // The flag is written as the number 1 or 0, and 0 is still written rather than left out.
    QCOMPARE(map.value("userRec"), QVariant(1));
    QCOMPARE(map.value("producer").toMap(), p.producer.toVariantMap());
    QCOMPARE(map.value("importer").toMap(), p.importer.toVariantMap());

    p.importer = PersonItem();
    p.userRec = false;
    QVERIFY(!p.toVariantMap().contains("importer"));
    QCOMPARE(p.toVariantMap().value("userRec"), QVariant(0));
}

void TestProductItem::mapReaderReportsWhatItRead_data()
{
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<bool>("result");

    QTest::newRow("complete") << QVariantMap() << QStringList() << true;
    // Organisations are optional: a missing key is fine, but a key that is present must hold a
    // usable map. The rows below cover a plain string, a null and an empty map, which all give
    // false, and a map with a single key, which is enough.
    QTest::newRow("no organisations")
        << QVariantMap() << QStringList{"producer", "importer"} << true;
    // Name, capacity, egaisCode and productCode are required; leaving out any one of them makes
    // the result false.
    QTest::newRow("no name") << QVariantMap() << QStringList{"name"} << false;
    QTest::newRow("no capacity") << QVariantMap() << QStringList{"capacity"} << false;
    QTest::newRow("no alcohol code") << QVariantMap() << QStringList{"egaisCode"} << false;
    QTest::newRow("no kind code") << QVariantMap() << QStringList{"productCode"} << false;
    QTest::newRow("producer not a map")
        << QVariantMap{{"producer", "010000000114"}} << QStringList() << false;
    QTest::newRow("producer null")
        << QVariantMap{{"producer", QVariant()}} << QStringList() << false;
    QTest::newRow("importer empty")
        << QVariantMap{{"importer", QVariantMap()}} << QStringList() << false;
    QTest::newRow("importer with a key")
        << QVariantMap{{"importer", QVariantMap{{"clientRegId", "1"}}}} << QStringList() << true;
}

void TestProductItem::mapReaderReportsWhatItRead()
{
    QFETCH(QVariantMap, changes);
    QFETCH(QStringList, removed);
    QFETCH(bool, result);

    ProductItem source = vodka();
    source.id = 3;
    source.userRec = true;
    QVariantMap map = source.toVariantMap();
    // Added by hand because toVariantMap() does not write the ean, although fromVariantMap() reads
    // it.
    map.insert("ean", "4600000000001");
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        map.insert(it.key(), it.value());
    for (const QString &key : removed)
        map.remove(key);

    ProductItem p;
    QCOMPARE(p.fromVariantMap(map), result);
    // Every present key is applied whatever the result.
    QCOMPARE(p.id, 3);
    QCOMPARE(p.userRec, true);
    QCOMPARE(p.ean, QStringLiteral("4600000000001"));
    QCOMPARE(p.name, removed.contains("name") ? QString() : source.name);
    QCOMPARE(p.capacity, removed.contains("capacity") ? 0u : 700u);
    // The source has type 0, but the map does not carry it, so the new item keeps its default.
    QCOMPARE(p.productType, 255);
    if (removed.contains("producer"))
        QCOMPARE(p.producer, PersonItem());
}

void TestProductItem::mapRoundTripsThroughJson()
{
    ProductItem p = vodka();
    p.id = 12;
    p.userRec = true;
    p.productType = 255; // the map does not carry the type
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(p.toVariantMap())).toJson();
    // JSON has a single number type, so id, capacity and userRec can come back as other numeric
    // variants than were put in. The reader must convert them rather than expect the original
    // types.
    const QVariantMap map = QJsonDocument::fromJson(json).object().toVariantMap();
    ProductItem back;
    QVERIFY(back.fromVariantMap(map));
    QCOMPARE(back, p);
    // The static function returns the item itself and so gives no success flag; fromVariantMap()
    // above does.
    QCOMPARE(ProductItem::createFromVariantMap(map), p);
}

void TestProductItem::equalityComparesEveryField()
{
    const ProductItem base = vodka();
    QVERIFY(base == vodka());
    QVERIFY(!(base != vodka()));

    QList<ProductItem> changed;
    // One copy for each field, and each copy differs from the base in that field alone, so a field
    // left out of the comparison fails the loop below. A new field needs a higher count here and
    // its own line.
    for (int i = 0; i < 10; ++i)
        changed << base;
    changed[0].id = 1;
    changed[1].name += 'x';
    changed[2].capacity = 500;
    changed[3].egaisCode += '1';
    changed[4].productCode = "201";
    // The producer and importer are changed through a nested field, so the comparison has to look
    // inside them.
    changed[5].producer.fullName += 'x';
    changed[6].importer.clientRegId = "1";
    changed[7].ean = "1";
    changed[8].userRec = true;
    changed[9].productType = 1;
    for (const ProductItem &c : qAsConst(changed))
        QVERIFY(c != base);
}

// Supplies a main() that runs the tests with a QCoreApplication, so no display is needed. The moc
// include after it is required because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestProductItem)
#include "tst_productitem.moc"
