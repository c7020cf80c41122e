/*
 * Checks how an address record is read from XML, compared, and written as lines for two schema
 * versions. Expected records are built in code, while input comes from fixture files or inline
 * documents. A record under test is written with toXml or toXml_v2, and its lines are compared
 * with literal text, read back, or validated against a schema. Reading needs a stream reader
 * already placed on the start of the address element, and the shared helper arranges that.
 * Table-driven cases carry a record as a plain list of texts, so the two conversion helpers must
 * agree on field order.
 */
#include "records/addressitem.h"

#include "fixtures/egaisschema.h"
#include "fixtures/xmltestutils.h"

#include <QtTest>

using namespace XmlTestUtils;

namespace {

// The namespace goes to validateAsType together with the schema file of the same version, so the
// two must be switched together.
const QString clientRefV1 = QStringLiteral("http://fsrar.ru/WEGAIS/ClientRef");
const QString clientRefV2 = QStringLiteral("http://fsrar.ru/WEGAIS/ClientRef_v2");

// Places a new reader on the wanted address element and lets fromXml read from there. When that
// element is not found the result is a new record, so a comparison with AddressItem() also passes
// for a document without an address.
AddressItem readAddress(const QByteArray &xml, int occurrence = 1)
{
    QXmlStreamReader reader(xml);
    if (!moveToStartElement(reader, QStringLiteral("address"), occurrence))
        return AddressItem();
    return AddressItem::fromXml(reader);
}

// A record with each of the eleven texts filled in. It must match the first address of
// replyclient.xml, because readsEgaisDocument compares the two, so a changed value here also needs
// a change in the fixture and in the expected rows. The ampersand in the street makes the written
// lines depend on escaping.
AddressItem fullAddress()
{
    AddressItem a;
    a.countryCode = QStringLiteral("643");
    a.postal = QStringLiteral("105318");
    a.regionCode = QStringLiteral("77");
    a.area = QStringLiteral("Восточный округ");
    a.city = QStringLiteral("Москва г");
    a.place = QStringLiteral("Соколиная гора");
    a.street = QStringLiteral("Вернисажная & Ткацкая ул");
    a.house = QStringLiteral("6");
    a.building = QStringLiteral("1");
    a.liter = QStringLiteral("А");
    a.description = QStringLiteral("РОССИЯ,105318,МОСКВА Г,ВЕРНИСАЖНАЯ УЛ,Д 6");
    return a;
}

// The record travels through the test data tables as its eleven texts.
QStringList fieldsOf(const AddressItem &a)
{
    return {a.countryCode, a.postal, a.regionCode, a.area,  a.city,       a.place,
            a.street,      a.house,  a.building,   a.liter, a.description};
}

// Undoes fieldsOf: entry i goes to the field that fieldsOf put at place i, so both lists must
// change together. A shorter list leaves the remaining fields as a new record has them, and
// entries past the eleventh are ignored.
AddressItem addressOf(const QStringList &fields)
{
    AddressItem a;
    // Pointers into the local record let one loop fill differently named fields. The bound of 11
    // in that loop is the length of this array and has to grow with it.
    QString *targets[]
        = {&a.countryCode, &a.postal, &a.regionCode, &a.area,  &a.city,       &a.place,
           &a.street,      &a.house,  &a.building,   &a.liter, &a.description};
    for (int i = 0; i < fields.size() && i < 11; ++i)
        *targets[i] = fields.at(i);
    return a;
}

} // namespace

// QtTest runs the private slots as test cases and pairs a slot with the one of the same name
// ending in _data, which fills its table first. Renaming one without the other leaves the case
// without its rows.
class TestAddressItem : public QObject
{
    Q_OBJECT

private slots:
    void newRecordHasEmptyTexts();
    void newRecordWritesCountryAndDescription();
    void firstVersionLines_data();
    void firstVersionLines();
    void secondVersionLines_data();
    void secondVersionLines();
    void freeTextIsEscaped();
    void readsEgaisDocument();
    void readWriteReadRoundTrip_data();
    void readWriteReadRoundTrip();
    void writtenLinesValidate_data();
    void writtenLinesValidate();
    void readerFindsNestedAndLaterNames();
    void readerStopsAtEndOfAddress();
    void emptyAddressElementReadsAsNewRecord();
    void badXmlStopsReading_data();
    void badXmlStopsReading();
    void equalityComparesEveryField();
};

// A new record holds empty strings that are not null. Both checks are needed, because isEmpty is
// also true for a null QString.
void TestAddressItem::newRecordHasEmptyTexts()
{
    const AddressItem a;
    for (const QString &field : {a.countryCode, a.postal, a.regionCode, a.area, a.city, a.place,
                                 a.street, a.house, a.building, a.liter, a.description}) {
        QVERIFY(field.isEmpty());
        QVERIFY(!field.isNull());
    }
}

// Country and description are written even when they hold nothing, and the empty country code is
// padded to three zeros. Empty texts in the other fields give no line at all. Both versions agree
// on this.
void TestAddressItem::newRecordWritesCountryAndDescription()
{
    const QStringList expected = {QStringLiteral("<oref:Country>000</oref:Country>"),
                                  QStringLiteral("<oref:description></oref:description>")};
    QCOMPARE(AddressItem().toXml(), expected);
    QCOMPARE(AddressItem().toXml_v2(), expected);
}

// Rows hold the record as texts and the exact lines expected, in order. The values streamed into a
// row must follow the order and types of the columns.
void TestAddressItem::firstVersionLines_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("expected");

    // A country code is padded on the left to three digits, so 51 becomes 051. A postal index or
    // region of a single 0 counts as not given and produces no line.
    AddressItem a;
    a.countryCode = QStringLiteral("51");
    a.postal = QStringLiteral("0");
    a.regionCode = QStringLiteral("0");
    a.description = QStringLiteral("Ереван");
    QTest::newRow("zero index and region left out, country padded")
        << fieldsOf(a)
        << QStringList{"<oref:Country>051</oref:Country>",
                       "<oref:description>Ереван</oref:description>"};

    // Padding does not shorten: 6430 has four digits and is written whole. The region is padded to
    // two digits, so 7 becomes 07.
    a = AddressItem();
    a.countryCode = QStringLiteral("6430");
    a.regionCode = QStringLiteral("7");
    QTest::newRow("long country whole, region padded")
        << fieldsOf(a)
        << QStringList{"<oref:Country>6430</oref:Country>", "<oref:RegionCode>07</oref:RegionCode>",
                       "<oref:description></oref:description>"};

    // The order of lines matters as much as their text, since the comparison is between whole
    // lists. The ampersand of the street appears escaped.
    QTest::newRow("every field in schema order")
        << fieldsOf(fullAddress())
        << QStringList{
               "<oref:Country>643</oref:Country>",
               "<oref:Index>105318</oref:Index>",
               "<oref:RegionCode>77</oref:RegionCode>",
               "<oref:area>Восточный округ</oref:area>",
               "<oref:city>Москва г</oref:city>",
               "<oref:place>Соколиная гора</oref:place>",
               "<oref:street>Вернисажная &amp; Ткацкая ул</oref:street>",
               "<oref:house>6</oref:house>",
               "<oref:building>1</oref:building>",
               "<oref:liter>А</oref:liter>",
               "<oref:description>РОССИЯ,105318,МОСКВА Г,ВЕРНИСАЖНАЯ УЛ,Д 6</oref:description>"};

    // The first version writes the region whatever the country is. The second version differs
    // here, as the row with the same country and region in secondVersionLines_data shows.
    a = AddressItem();
    a.countryCode = QStringLiteral("398");
    a.regionCode = QStringLiteral("77");
    a.city = QStringLiteral("Алматы");
    QTest::newRow("region written for any country")
        << fieldsOf(a)
        << QStringList{"<oref:Country>398</oref:Country>", "<oref:RegionCode>77</oref:RegionCode>",
                       "<oref:city>Алматы</oref:city>", "<oref:description></oref:description>"};
}

void TestAddressItem::firstVersionLines()
{
    QFETCH(QStringList, fields);
    const AddressItem address = addressOf(fields);
    QFETCH(QStringList, expected);
    QCOMPARE(address.toXml(), expected);
}

// The second version writes at most three lines: country, region and description. The region
// appears for country 643 alone.
void TestAddressItem::secondVersionLines_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("expected");

    // Postal index, area, city, street and the other parts are filled in this record and still
    // give no lines. The address text survives through the description.
    QTest::newRow("russia: region, no other parts")
        << fieldsOf(fullAddress())
        << QStringList{
               "<oref:Country>643</oref:Country>", "<oref:RegionCode>77</oref:RegionCode>",
               "<oref:description>РОССИЯ,105318,МОСКВА Г,ВЕРНИСАЖНАЯ УЛ,Д 6</oref:description>"};

    // The region is set on purpose, so the row fails if the writer stops looking at the country.
    AddressItem a;
    a.countryCode = QStringLiteral("398");
    a.regionCode = QStringLiteral("77");
    a.description = QStringLiteral("Алматы");
    QTest::newRow("no region outside russia")
        << fieldsOf(a)
        << QStringList{"<oref:Country>398</oref:Country>",
                       "<oref:description>Алматы</oref:description>"};

    a = AddressItem();
    a.countryCode = QStringLiteral("643");
    a.regionCode = QStringLiteral("7");
    QTest::newRow("russian region padded")
        << fieldsOf(a)
        << QStringList{"<oref:Country>643</oref:Country>", "<oref:RegionCode>07</oref:RegionCode>",
                       "<oref:description></oref:description>"};

    // Country 643 is still set from the row above, so the missing region line comes from the 0 and
    // not from the country.
    a.regionCode = QStringLiteral("0");
    QTest::newRow("russian region zero left out")
        << fieldsOf(a)
        << QStringList{"<oref:Country>643</oref:Country>", "<oref:description></oref:description>"};
}

void TestAddressItem::secondVersionLines()
{
    QFETCH(QStringList, fields);
    const AddressItem address = addressOf(fields);
    QFETCH(QStringList, expected);
    QCOMPARE(address.toXml_v2(), expected);
}

// Shows two treatments of special characters. Ampersands become entities and come back unchanged,
// while a matched pair of angle brackets in building and description turns into double quotes and
// stays that way after reading.
void TestAddressItem::freeTextIsEscaped()
{
    AddressItem a;
    a.countryCode = QStringLiteral("643");
    // A lone less-than sign in the postal index is escaped as an entity, unlike the bracket pairs
    // below, so this text survives the round trip.
    a.postal = QStringLiteral("1<2");
    a.area = QStringLiteral("A&B");
    a.city = QStringLiteral("C&D");
    a.place = QStringLiteral("E&F");
    a.street = QStringLiteral("Рога & Копыта");
    a.house = QStringLiteral("1&2");
    a.building = QStringLiteral("<3>");
    a.liter = QStringLiteral("&");
    a.description = QStringLiteral("д. <5> & к. 2");

    const QStringList lines = a.toXml();
    QVERIFY(lines.contains(QStringLiteral("<oref:street>Рога &amp; Копыта</oref:street>")));
    // The pair of brackets around 3 is written as quotes, not as entities.
    QVERIFY(lines.contains(QStringLiteral("<oref:building>\"3\"</oref:building>")));
    QVERIFY(
        lines.contains(QStringLiteral("<oref:description>д. \"5\" &amp; к. 2</oref:description>")));
    QVERIFY(lines.contains(QStringLiteral("<oref:Index>1&lt;2</oref:Index>")));

    // The written document stays well-formed and reads back the texts.
    const AddressItem back = readAddress(wrapLines(lines, QStringLiteral("address"), false));
    QCOMPARE(back.street, a.street);
    QCOMPARE(back.area, a.area);
    QCOMPARE(back.city, a.city);
    QCOMPARE(back.place, a.place);
    QCOMPARE(back.house, a.house);
    QCOMPARE(back.liter, a.liter);
    QCOMPARE(back.postal, a.postal);
    // These two expectations differ from the original fields because the quotes written in place
    // of brackets are ordinary text to the reader.
    QCOMPARE(back.building, QStringLiteral("\"3\""));
    QCOMPARE(back.description, QStringLiteral("д. \"5\" & к. 2"));
}

// Reads the first address of a real-looking document of each version and compares whole records,
// so a field filled by mistake fails as well as one that was missed.
void TestAddressItem::readsEgaisDocument()
{
    const QByteArray xml = readFixture(QStringLiteral("application/records/data/replyclient.xml"));
    // An empty document would only show up as a confusing record mismatch, so it is ruled out
    // first.
    QVERIFY(!xml.isEmpty());
    QCOMPARE(readAddress(xml), fullAddress());

    const AddressItem v2
        = readAddress(readFixture(QStringLiteral("application/records/data/replyclient_v2.xml")));
    // The fields not set here must stay empty after reading: this address carries its parts inside
    // the description. The ampersand is expected in its plain form, already decoded by the XML
    // reader.
    AddressItem expected;
    expected.countryCode = QStringLiteral("643");
    expected.regionCode = QStringLiteral("77");
    expected.description
        = QStringLiteral("Россия, 115114, Москва г, Дербеневская наб, д. 11, корп. 2 & 3");
    QCOMPARE(v2, expected);
}

// The occurrence picks which address element of the fixture is read. The second version needs two
// rows because its writer treats the region differently by country.
void TestAddressItem::readWriteReadRoundTrip_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<bool>("secondVersion");

    QTest::newRow("first version, every field") << "replyclient.xml" << 1 << false;
    QTest::newRow("second version, russian") << "replyclient_v2.xml" << 1 << true;
    QTest::newRow("second version, customs union") << "replyclient_v2.xml" << 2 << true;
}

// Reads, writes, reads again and writes again. Comparing records shows that no text was lost, and
// comparing lines shows that the second writing changes nothing. The second version drops fields
// such as city, so equality holds only for a fixture address that leaves them empty.
void TestAddressItem::readWriteReadRoundTrip()
{
    QFETCH(QString, fixture);
    QFETCH(int, occurrence);
    QFETCH(bool, secondVersion);

    const AddressItem first
        = readAddress(readFixture("application/records/data/" + fixture), occurrence);
    // A missing fixture or occurrence would give a new record from readAddress, whose description
    // is empty, so the case stops here.
    QVERIFY(!first.description.isEmpty());
    const QStringList lines = secondVersion ? first.toXml_v2() : first.toXml();
    const AddressItem second
        = readAddress(wrapLines(lines, QStringLiteral("address"), secondVersion));
    QCOMPARE(second, first);
    const QStringList linesAgain = secondVersion ? second.toXml_v2() : second.toXml();
    QCOMPARE(linesAgain, lines);
}

// The schema type depends on both version and country: the second version has one type for the
// Russian address and another for the customs union one. A new row must name the type that fits
// its record.
void TestAddressItem::writtenLinesValidate_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("secondVersion");
    QTest::addColumn<QString>("typeName");

    QTest::newRow("first version") << fieldsOf(fullAddress()) << false << "oref:OrgAddressType";
    QTest::newRow("second version, russian")
        << fieldsOf(fullAddress()) << true << "oref:OrgAddressTypeULFL";
    // The region is filled although toXml_v2 leaves it out for country 398, so validation sees the
    // lines after that choice.
    AddressItem foreign;
    foreign.countryCode = QStringLiteral("398");
    foreign.regionCode = QStringLiteral("77");
    foreign.description = QStringLiteral("Алматы & окрестности");
    QTest::newRow("second version, customs union")
        << fieldsOf(foreign) << true << "oref:OrgAddressTypeFOTS";
}

// Wraps the written lines in an Address element and validates it as the named schema type. The
// version flag selects writer, wrapper, schema file and namespace together; mixing versions would
// check the lines against the wrong rules.
void TestAddressItem::writtenLinesValidate()
{
    QFETCH(QStringList, fields);
    const AddressItem address = addressOf(fields);
    QFETCH(bool, secondVersion);
    QFETCH(QString, typeName);

    const QStringList lines = secondVersion ? address.toXml_v2() : address.toXml();
    const QString errors = EgaisSchema::validateAsType(
        wrapLines(lines, QStringLiteral("Address"), secondVersion), QStringLiteral("Address"),
        secondVersion ? QStringLiteral("ClientRef_v2.xsd") : QStringLiteral("ClientRef.xsd"),
        secondVersion ? clientRefV2 : clientRefV1, typeName);
    // validateAsType returns the errors as text, and empty text means valid. QVERIFY2 prints that
    // text, so a failure shows the reason.
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
}

// Matching goes by local name at any depth below the address, whatever the prefix. A repeated name
// overwrites the earlier value, so the nested second city replaces the first, and unknown elements
// are passed over without ending the reading.
void TestAddressItem::readerFindsNestedAndLaterNames()
{
    const QByteArray xml = "<r xmlns:o=\"urn:o\"><o:address>"
                           "<o:city>Первый</o:city>"
                           "<wrap><o:inner><o:city>Второй</o:city></o:inner></wrap>"
                           "<unknown>x</unknown>"
                           "<o:Country>643</o:Country>"
                           "</o:address></r>";
    const AddressItem a = readAddress(xml);
    QCOMPARE(a.city, QStringLiteral("Второй"));
    QCOMPARE(a.countryCode, QStringLiteral("643"));
    // Names are matched case-sensitively.
    const AddressItem b = readAddress("<address><City>x</City><country>1</country></address>");
    // City and country in the wrong case match nothing, so the record stays as new.
    QCOMPARE(b, AddressItem());
}

// The reader is shared with the calling code, so fromXml must leave it on the end tag of the
// address and not run on. Otherwise the sibling city and description would leak into the record,
// or be lost to the code that reads next.
void TestAddressItem::readerStopsAtEndOfAddress()
{
    QXmlStreamReader reader(QByteArray("<org><address><city>A</city></address>"
                                       "<city>B</city><description>after</description></org>"));
    QVERIFY(moveToStartElement(reader, QStringLiteral("address")));
    const AddressItem a = AddressItem::fromXml(reader);
    QCOMPARE(a.city, QStringLiteral("A"));
    QVERIFY(a.description.isEmpty());
    QVERIFY(reader.isEndElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("address"));
    // The search goes on from where fromXml stopped, so finding B proves that nothing after the
    // address was consumed.
    QVERIFY(moveToStartElement(reader, QStringLiteral("city")));
    QCOMPARE(reader.readElementText(), QStringLiteral("B"));
}

// Both spellings of an empty address must end at once, without taking the city that follows. Empty
// child elements give empty texts that are not null, the same as in a new record.
void TestAddressItem::emptyAddressElementReadsAsNewRecord()
{
    QCOMPARE(readAddress("<a><address></address><city>x</city></a>"), AddressItem());
    QCOMPARE(readAddress("<a><address/><city>x</city></a>"), AddressItem());
    const AddressItem emptyTexts = readAddress("<address><city/><street></street></address>");
    QVERIFY(emptyTexts.city.isEmpty() && !emptyTexts.city.isNull());
    QVERIFY(emptyTexts.street.isEmpty() && !emptyTexts.street.isNull());
}

// Each document opens the address correctly and breaks later, so the rows show how much is kept
// from before the error.
void TestAddressItem::badXmlStopsReading_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("city");
    QTest::addColumn<QString>("description");

    QTest::newRow("garbage") << QByteArray("<address><<<>>>") << ""
                             << "";
    // The description is cut off by the end of the data, and its partial text is not kept.
    QTest::newRow("truncated after city")
        << QByteArray("<address><city>Тула</city><description>ул. Ле") << "Тула"
        << "";
    // Here the city text is complete and only its closing tag is wrong: the text is kept, but the
    // description after it is not read.
    QTest::newRow("mismatched tags")
        << QByteArray("<address><city>Тула</town><description>d</description></address>") << "Тула"
        << "";
    // A field may hold text only. The child element raises an error in the street, so the
    // well-formed description behind it is never reached.
    QTest::newRow("child element inside a field")
        << QByteArray("<address><city>Тула</city><street>a<b/>c</street>"
                      "<description>d</description></address>")
        << "Тула"
        << "";
    QTest::newRow("undeclared prefix")
        << QByteArray("<address><x:city>Тула</x:city></address>") << ""
        << "";
}

// A reading that fails gives no separate result: the caller learns of it from the reader's error
// state, and the record keeps the fields read before it. Fields not reached remain empty and not
// null.
void TestAddressItem::badXmlStopsReading()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, city);
    QFETCH(QString, description);

    QXmlStreamReader reader(xml);
    QVERIFY(moveToStartElement(reader, QStringLiteral("address")));
    const AddressItem a = AddressItem::fromXml(reader);
    QVERIFY(reader.hasError());
    QCOMPARE(a.city, city);
    QCOMPARE(a.description, description);
    QVERIFY(!a.description.isNull());
}

// Changes one field at a time through member pointers, so a field left out of the comparison makes
// its own step fail. A field added to the record needs an entry in this list, which the compiler
// will not ask for.
void TestAddressItem::equalityComparesEveryField()
{
    const AddressItem base = fullAddress();
    QVERIFY(base == fullAddress());
    // Both operators are called, so a disagreement between them would show.
    QVERIFY(!(base != fullAddress()));
    QString AddressItem::*fields[]
        = {&AddressItem::countryCode, &AddressItem::postal,     &AddressItem::regionCode,
           &AddressItem::area,        &AddressItem::city,       &AddressItem::place,
           &AddressItem::street,      &AddressItem::house,      &AddressItem::building,
           &AddressItem::liter,       &AddressItem::description};
    for (QString AddressItem::*field : fields) {
        AddressItem changed = base;
        changed.*field += QLatin1Char('x');
        QVERIFY(changed != base);
    }
    // The comparison is case-sensitive: a city differing in its first letter alone makes another
    // address.
    AddressItem caseChanged = base;
    caseChanged.city = QStringLiteral("москва г");
    QVERIFY(caseChanged != base);
}

// Runs without a GUI application. The moc output is included below because the class with Q_OBJECT
// is defined in this source file and must be complete before it.
QTEST_GUILESS_MAIN(TestAddressItem)
#include "tst_addressitem.moc"
