/*
 * Tests a person or organisation record in its three outside forms: the first and second version
 * of the XML and the variant map. Country and INN decide the kind, and the kind decides which
 * element wraps the second-version lines and which identifiers go inside. Both readers work on a
 * stream already placed on the person's start element and leave it on the matching end, so several
 * persons can be read from one document. Written lines are a fragment and need a wrapper before
 * they can be read again or validated. The waybill version is read from XML but is in neither the
 * written lines nor the map.
 */
#include "records/personitem.h"

#include "fixtures/egaisschema.h"
#include "fixtures/xmltestutils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace XmlTestUtils;

namespace {

// Target namespaces handed to the schema validator; each must go with the schema file of the same
// version.
const QString clientRefV1 = QStringLiteral("http://fsrar.ru/WEGAIS/ClientRef");
const QString clientRefV2 = QStringLiteral("http://fsrar.ru/WEGAIS/ClientRef_v2");

// Moves to the given occurrence of the element and reads it with the chosen version. If the
// element is not found, a default record comes back, so callers that need real data must check for
// it.
PersonItem readPerson(const QByteArray &xml, const QString &element, bool secondVersion,
                      int occurrence = 1)
{
    QXmlStreamReader reader(xml);
    if (!moveToStartElement(reader, element, occurrence))
        return PersonItem();
    return secondVersion ? PersonItem::fromXml_v2(reader) : PersonItem::fromXml(reader);
}

// Short form of a record for the kind and line tests. Country, INN and KPP vary because they steer
// the output; the region code is set for foreign countries too, so its omission there can be seen.
PersonItem organisation(const QString &country, const QString &inn, const QString &kpp)
{
    PersonItem p;
    p.clientRegId = QStringLiteral("020000265227");
    p.fullName = QStringLiteral("ООО \"Рога & Копыта\"");
    p.inn = inn;
    p.kpp = kpp;
    p.address.countryCode = country;
    p.address.regionCode = QStringLiteral("77");
    p.address.description = QStringLiteral("Москва, ул. Ленина, 1");
    return p;
}

// The organisation of the first client of replyclient.xml.
PersonItem kinFactory()
{
    PersonItem p;
    p.clientRegId = QStringLiteral("010000000467");
    p.fullName = QStringLiteral(
        "Открытое акционерное общество \"Московский винно-коньячный завод \"КиН\"");
    p.shortName = QStringLiteral("ОАО \"МВКЗ \"КиН\"");
    p.inn = QStringLiteral("7719020151");
    p.kpp = QStringLiteral("771901001");
    // The address is filled through a reference to the record's own member, so nothing has to be
    // copied back.
    AddressItem &a = p.address;
    a.countryCode = QStringLiteral("643");
    a.postal = QStringLiteral("105318");
    a.regionCode = QStringLiteral("77");
    a.area = QStringLiteral("Восточный округ");
    a.city = QStringLiteral("Москва г");
    a.place = QStringLiteral("Соколиная гора");
    // The plain ampersand shows that the reader decodes entities.
    a.street = QStringLiteral("Вернисажная & Ткацкая ул");
    a.house = QStringLiteral("6");
    a.building = QStringLiteral("1");
    a.liter = QStringLiteral("А");
    a.description = QStringLiteral("РОССИЯ,105318,МОСКВА Г,ВЕРНИСАЖНАЯ УЛ,Д 6");
    return p;
}

} // namespace

class TestPersonItem : public QObject
{
    Q_OBJECT

private slots:
    void newRecordDefaults();
    void kindFollowsCountryAndInn_data();
    void kindFollowsCountryAndInn();
    void firstVersionLines();
    void firstVersionLeavesOutEmptyParts();
    void secondVersionLines_data();
    void secondVersionLines();
    void noLinesWithoutClientRegId();
    void identifiersAndNamesAreEscaped();
    void readsFirstVersionDocument();
    void readsSecondVersionDocument();
    void waybillVersionIsRead_data();
    void waybillVersionIsRead();
    void readingShipperLeavesConsignee();
    void readWriteReadRoundTrip_data();
    void readWriteReadRoundTrip();
    void writtenLinesValidate_data();
    void writtenLinesValidate();
    void badXmlStopsReading_data();
    void badXmlStopsReading();
    void mapHasSeventeenKeys();
    void mapRoundTripsThroughJson();
    void mapReaderTakesOnlyPresentKeys();
    void equalityComparesEveryField();
};

void TestPersonItem::newRecordDefaults()
{
    const PersonItem p;
    // The id -1 marks a record without a stored row; 0 is not used for that.
    QCOMPARE(p.id, -1);
    QCOMPARE(p.wbVersion, 1);
    for (const QString &field : {p.inn, p.kpp, p.clientRegId, p.fullName, p.shortName}) {
        QVERIFY(field.isEmpty());
        QVERIFY(!field.isNull());
    }
    QCOMPARE(p.address, AddressItem());
}

void TestPersonItem::kindFollowsCountryAndInn_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("inn");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("eaeu");

    // For country 643 the length of the INN decides: 10 digits give UL, 12 give FL, and other
    // lengths, such as 11 or none, fall to FO.
    QTest::newRow("russian legal entity") << "643"
                                          << "7841051711" << 0 << "UL" << false;
    QTest::newRow("russian entrepreneur") << "643"
                                          << "784105171112" << 1 << "FL" << false;
    QTest::newRow("russian, 11-digit inn") << "643"
                                           << "78410517111" << 3 << "FO" << false;
    QTest::newRow("russian, no inn") << "643"
                                     << "" << 3 << "FO" << false;
    // For the four countries 417, 051, 398 and 112 the kind is TS whatever the INN, even with the
    // 10 digits that would mean UL under 643.
    QTest::newRow("kyrgyzstan") << "417"
                                << "123" << 2 << "TS" << true;
    QTest::newRow("armenia") << "051"
                             << "" << 2 << "TS" << true;
    QTest::newRow("kazakhstan") << "398"
                                << "960440000151" << 2 << "TS" << true;
    QTest::newRow("belarus") << "112"
                             << "7841051711" << 2 << "TS" << true;
    // The country code is compared as text, so 51 does not match 051 and ends up as FO.
    QTest::newRow("armenia without leading zero") << "51"
                                                  << "" << 3 << "FO" << false;
    QTest::newRow("germany") << "276"
                             << "7841051711" << 3 << "FO" << false;
    // Without a country, a 10-digit INN is not enough to make the record a UL.
    QTest::newRow("no country") << ""
                                << "7841051711" << 3 << "FO" << false;
}

void TestPersonItem::kindFollowsCountryAndInn()
{
    QFETCH(QString, country);
    QFETCH(QString, inn);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(bool, eaeu);

    PersonItem p;
    p.address.countryCode = country;
    p.inn = inn;
    // The kind, its text and the country flag are checked on the same record, so they cannot drift
    // apart.
    QCOMPARE(int(p.kind()), kind);
    QCOMPARE(p.kindText(), text);
    QCOMPARE(p.isEaeuCountry(), eaeu);
}

void TestPersonItem::firstVersionLines()
{
    PersonItem p = organisation(QStringLiteral("643"), QStringLiteral("7841051711"),
                                QStringLiteral("771543001"));
    // Angle brackets in the short name come out as quotation marks, while the ampersand in the
    // full name is escaped. The two names are cleaned in different ways.
    p.shortName = QStringLiteral("Рога <и> Копыта");
    // The order matters as well as the content, since the lines are compared as a list. Address
    // parts that are empty, such as the city, produce no line.
    const QStringList expected = {
        "<oref:ClientRegId>020000265227</oref:ClientRegId>",
        "<oref:FullName>ООО \"Рога &amp; Копыта\"</oref:FullName>",
        "<oref:INN>7841051711</oref:INN>",
        "<oref:KPP>771543001</oref:KPP>",
        "<oref:ShortName>Рога \"и\" Копыта</oref:ShortName>",
        "<oref:address>",
        "<oref:Country>643</oref:Country>",
        "<oref:RegionCode>77</oref:RegionCode>",
        "<oref:description>Москва, ул. Ленина, 1</oref:description>",
        "</oref:address>",
    };
    QCOMPARE(p.toXml(), expected);
}

void TestPersonItem::firstVersionLeavesOutEmptyParts()
{
    // With nothing but a registration id, INN, KPP, short name and region disappear. The full name
    // and description remain as empty elements, and the missing country becomes 000.
    PersonItem p;
    p.clientRegId = QStringLiteral("050000054321");
    const QStringList expected = {
        "<oref:ClientRegId>050000054321</oref:ClientRegId>",
        "<oref:FullName></oref:FullName>",
        "<oref:address>",
        "<oref:Country>000</oref:Country>",
        "<oref:description></oref:description>",
        "</oref:address>",
    };
    QCOMPARE(p.toXml(), expected);
}

void TestPersonItem::secondVersionLines_data()
{
    // The person goes into the table as a map and is rebuilt in the test slot, so these rows also
    // depend on the map carrying the fields they use.
    QTest::addColumn<QVariantMap>("personMap");
    QTest::addColumn<QStringList>("expected");

    const QString regId = QStringLiteral("<oref:ClientRegId>020000265227</oref:ClientRegId>");
    const QString name = QStringLiteral("<oref:FullName>ООО \"Рога &amp; Копыта\"</oref:FullName>");
    const QStringList russianAddress
        = {"<oref:address>", "<oref:Country>643</oref:Country>",
           "<oref:RegionCode>77</oref:RegionCode>",
           "<oref:description>Москва, ул. Ленина, 1</oref:description>", "</oref:address>"};

    // In the second version a UL keeps its KPP element even when it is empty, whereas the first
    // version drops it.
    QTest::newRow("UL with an empty KPP")
        << organisation("643", "7841051711", "").toVariantMap()
        << (QStringList{"<oref:UL>", regId, name, "<oref:INN>7841051711</oref:INN>",
                        "<oref:KPP></oref:KPP>"}
            + russianAddress + QStringList{"</oref:UL>"});
    // The 12-digit INN makes this an FL, so the KPP that was passed in is not written.
    QTest::newRow("FL never writes KPP")
        << organisation("643", "784105171112", "771543001").toVariantMap()
        << (QStringList{"<oref:FL>", regId, name, "<oref:INN>784105171112</oref:INN>"}
            + russianAddress + QStringList{"</oref:FL>"});
    QTest::newRow("FO without INN")
        << organisation("643", "", "771543001").toVariantMap()
        << (QStringList{"<oref:FO>", regId, name} + russianAddress + QStringList{"</oref:FO>"});

    // The source record has region 77, but an address in country 398 is written without a region
    // code.
    const QStringList kazakhAddress
        = {"<oref:address>", "<oref:Country>398</oref:Country>",
           "<oref:description>Москва, ул. Ленина, 1</oref:description>", "</oref:address>"};
    // For a TS the number is written as TSNUM instead of INN, and that line is left out when the
    // number is empty.
    PersonItem ts = organisation("398", "960440000151", "");
    ts.shortName = QStringLiteral("Шарап");
    QTest::newRow("TS with TSNUM")
        << ts.toVariantMap()
        << (QStringList{"<oref:TS>", regId, name, "<oref:TSNUM>960440000151</oref:TSNUM>",
                        "<oref:ShortName>Шарап</oref:ShortName>"}
            + kazakhAddress + QStringList{"</oref:TS>"});
    QTest::newRow("TS without INN")
        << organisation("398", "", "").toVariantMap()
        << (QStringList{"<oref:TS>", regId, name} + kazakhAddress + QStringList{"</oref:TS>"});

    const QStringList armenianAddress
        = {"<oref:address>", "<oref:Country>051</oref:Country>",
           "<oref:description>Москва, ул. Ленина, 1</oref:description>", "</oref:address>"};
    // The kind follows the code as stored, so 51 gives FO. The XML gets the three-digit form 051,
    // and the number 123 is not written because an FO carries none.
    QTest::newRow("country 51 is foreign but written padded")
        << organisation("51", "123", "").toVariantMap()
        << (QStringList{"<oref:FO>", regId, name} + armenianAddress + QStringList{"</oref:FO>"});
}

void TestPersonItem::secondVersionLines()
{
    QFETCH(QVariantMap, personMap);
    const PersonItem person = PersonItem::createFromVariantMap(personMap);
    QFETCH(QStringList, expected);
    QCOMPARE(person.toXml_v2(), expected);
}

void TestPersonItem::noLinesWithoutClientRegId()
{
    PersonItem p = organisation("643", "7841051711", "771543001");
    // The registration id is what makes a person writable: without it both versions return no
    // lines, even though the other fields are filled.
    p.clientRegId.clear();
    QVERIFY(p.toXml().isEmpty());
    QVERIFY(p.toXml_v2().isEmpty());
}

void TestPersonItem::identifiersAndNamesAreEscaped()
{
    // The INN must keep its ten characters, the ampersand included. That makes the record a UL,
    // the kind whose second-version lines contain the KPP checked below.
    PersonItem p = organisation("643", "78410&1711", "7715<3001");
    p.clientRegId = QStringLiteral("0200&<>");
    // The short name is already escaped, and the expected line shows that it is not escaped a
    // second time.
    p.shortName = QStringLiteral("A&amp;B");
    for (const QStringList &lines : {p.toXml(), p.toXml_v2()}) {
        QVERIFY(lines.contains("<oref:ClientRegId>0200&amp;&lt;&gt;</oref:ClientRegId>"));
        QVERIFY(lines.contains("<oref:KPP>7715&lt;3001</oref:KPP>"));
        QVERIFY(lines.contains("<oref:ShortName>A&amp;B</oref:ShortName>"));
        QXmlStreamReader reader(wrapLines(lines, QStringLiteral("Org"), false));
        // Reading to the end finds markup faults in lines that are not compared one by one. The
        // loop also stops on an error, so the check after it is needed.
        while (!reader.atEnd())
            reader.readNext();
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    }
}

void TestPersonItem::readsFirstVersionDocument()
{
    const QByteArray xml = readFixture(QStringLiteral("application/records/data/replyclient.xml"));
    QVERIFY(!xml.isEmpty());
    // The whole record is compared, so the id and waybill version must also still have their
    // defaults.
    QCOMPARE(readPerson(xml, QStringLiteral("Client"), false), kinFactory());
}

void TestPersonItem::readsSecondVersionDocument()
{
    const QByteArray xml
        = readFixture(QStringLiteral("application/records/data/replyclient_v2.xml"));
    QVERIFY(!xml.isEmpty());

    // Built from the helper and then adjusted to the first client of the fixture. Registration id
    // and region already agree with it.
    PersonItem ul = organisation("643", "7841051711", "771543001");
    ul.fullName = QStringLiteral("ООО \"ТД \"Вина & Коньяки\"");
    ul.shortName = QStringLiteral("ТД Вина & Коньяки");
    ul.address.description
        = QStringLiteral("Россия, 115114, Москва г, Дербеневская наб, д. 11, корп. 2 & 3");
    // The expected version comes from the client's own entry: 2 for this one and 3 for the next.
    ul.wbVersion = 2;
    QXmlStreamReader reader(xml);
    QVERIFY(moveToStartElement(reader, QStringLiteral("Client")));
    QCOMPARE(PersonItem::fromXml_v2(reader), ul);
    // The reader stops on the end of the client, before the next one.
    QVERIFY(reader.isEndElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("Client"));
    // This finds the second client only if the first read did not run past its own end element.
    QVERIFY(moveToStartElement(reader, QStringLiteral("Client")));

    // TSNUM is not read back into the INN.
    PersonItem ts;
    // The expected INN is left at its empty default, and the region code is empty as well.
    ts.clientRegId = QStringLiteral("050000012345");
    ts.fullName = QStringLiteral("ТОО \"Алматы Шарап\"");
    ts.address.countryCode = QStringLiteral("398");
    ts.address.description = QStringLiteral("Казахстан, Алматы, ул. Абая, 10");
    ts.wbVersion = 3;
    QCOMPARE(PersonItem::fromXml_v2(reader), ts);
    QVERIFY(!reader.hasError());
}

void TestPersonItem::waybillVersionIsRead_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<int>("v1");
    QTest::addColumn<int>("v2");

    // The first-version reader reports 1 throughout. The second recognises two exact spellings,
    // WayBill_v2 and WayBill_v3, and falls back to 1 for anything else tried here, including other
    // letter case and a missing element.
    QTest::newRow("v2") << QByteArray("<VersionWB>WayBill_v2</VersionWB>") << 1 << 2;
    QTest::newRow("v3") << QByteArray("<VersionWB>WayBill_v3</VersionWB>") << 1 << 3;
    QTest::newRow("v3, other case") << QByteArray("<VersionWB>WAYBILL_V3</VersionWB>") << 1 << 1;
    QTest::newRow("v4") << QByteArray("<VersionWB>WayBill_v4</VersionWB>") << 1 << 1;
    QTest::newRow("plain") << QByteArray("<VersionWB>WayBill</VersionWB>") << 1 << 1;
    QTest::newRow("empty") << QByteArray("<VersionWB/>") << 1 << 1;
    QTest::newRow("missing") << QByteArray() << 1 << 1;
    QTest::newRow("other case") << QByteArray("<VersionWB>waybill_v2</VersionWB>") << 1 << 1;
}

void TestPersonItem::waybillVersionIsRead()
{
    QFETCH(QByteArray, element);
    QFETCH(int, v1);
    QFETCH(int, v2);

    // The element under test is pasted in after the registration id; for the missing row nothing
    // is pasted.
    const QByteArray xml = "<Client><ClientRegId>1</ClientRegId>" + element + "</Client>";
    QCOMPARE(readPerson(xml, QStringLiteral("Client"), false).wbVersion, v1);
    QCOMPARE(readPerson(xml, QStringLiteral("Client"), true).wbVersion, v2);
}

void TestPersonItem::readingShipperLeavesConsignee()
{
    // Both persons use the same child element names, so a reader that ran past the end of the
    // shipper would overwrite A with B. There is no whitespace between the elements, which the
    // single step below relies on.
    const QByteArray xml = "<wb:Header xmlns:wb=\"urn:wb\" xmlns:oref=\"urn:oref\">"
                           "<wb:Shipper><oref:ClientRegId>A</oref:ClientRegId>"
                           "<oref:FullName>Shipper</oref:FullName></wb:Shipper>"
                           "<wb:Consignee><oref:ClientRegId>B</oref:ClientRegId>"
                           "<oref:FullName>Consignee</oref:FullName></wb:Consignee>"
                           "</wb:Header>";
    QXmlStreamReader reader(xml);
    QVERIFY(moveToStartElement(reader, QStringLiteral("Shipper")));
    const PersonItem shipper = PersonItem::fromXml(reader);
    QCOMPARE(shipper.clientRegId, QStringLiteral("A"));
    QCOMPARE(shipper.fullName, QStringLiteral("Shipper"));
    // One step from the shipper's end must land on the consignee's start. If the reader had
    // stopped earlier or later, the next two checks would fail.
    reader.readNext();
    QVERIFY(reader.isStartElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("Consignee"));
    const PersonItem consignee = PersonItem::fromXml(reader);
    QCOMPARE(consignee.clientRegId, QStringLiteral("B"));
}

void TestPersonItem::readWriteReadRoundTrip_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<bool>("secondVersion");

    QTest::newRow("first version") << "replyclient.xml" << 1 << false;
    QTest::newRow("second version, UL") << "replyclient_v2.xml" << 1 << true;
    // The number of a TS is not read back, so the first reading already has an empty INN. The
    // written fragment then has no TSNUM, and the second reading agrees with the first.
    QTest::newRow("second version, TS") << "replyclient_v2.xml" << 2 << true;
}

void TestPersonItem::readWriteReadRoundTrip()
{
    QFETCH(QString, fixture);
    QFETCH(int, occurrence);
    QFETCH(bool, secondVersion);

    PersonItem first = readPerson(readFixture("application/records/data/" + fixture),
                                  QStringLiteral("Client"), secondVersion, occurrence);
    // Without this check a missing fixture could pass unnoticed: a default record writes no lines,
    // and reading those back gives a default record again.
    QVERIFY(!first.clientRegId.isEmpty());
    const QStringList lines = secondVersion ? first.toXml_v2() : first.toXml();
    const PersonItem second = readPerson(wrapLines(lines, QStringLiteral("Client"), secondVersion),
                                         QStringLiteral("Client"), secondVersion);
    // The waybill version is not part of the fragment.
    first.wbVersion = 1;
    QCOMPARE(second, first);
    // Writing the second record must give the same lines again, so the output is stable after one
    // round trip.
    QCOMPARE(secondVersion ? second.toXml_v2() : second.toXml(), lines);
}

void TestPersonItem::writtenLinesValidate_data()
{
    QTest::addColumn<QVariantMap>("personMap");
    QTest::addColumn<bool>("secondVersion");
    QTest::addColumn<bool>("valid");

    PersonItem full = kinFactory();
    // The same organisation is written in both versions, which shows that one record satisfies two
    // different schemas.
    QTest::newRow("first version") << full.toVariantMap() << false << true;
    QTest::newRow("UL") << full.toVariantMap() << true << true;
    // A KPP is supplied although an FL does not write it; the result is valid because the line is
    // left out.
    QTest::newRow("FL") << organisation("643", "784105171112", "771543001").toVariantMap() << true
                        << true;
    QTest::newRow("TS") << organisation("398", "960440000151", "").toVariantMap() << true << true;
    QTest::newRow("TS without INN") << organisation("398", "", "").toVariantMap() << true << true;
    // Country 276 without an INN stands for the FO kind, where the registration id, name and
    // address are enough.
    QTest::newRow("FO") << organisation("276", "", "").toVariantMap() << true << true;
    // The UL element always carries a KPP line; an empty KPP is not valid EGAIS.
    QTest::newRow("UL with an empty KPP")
        << organisation("643", "7841051711", "").toVariantMap() << true << false;
}

void TestPersonItem::writtenLinesValidate()
{
    QFETCH(QVariantMap, personMap);
    const PersonItem person = PersonItem::createFromVariantMap(personMap);
    QFETCH(bool, secondVersion);
    QFETCH(bool, valid);

    // Schema file, namespace and type name have to change together with the version; a mixture
    // would fail for reasons that have nothing to do with the record.
    const QString errors = EgaisSchema::validateAsType(
        wrapLines(secondVersion ? person.toXml_v2() : person.toXml(), QStringLiteral("Org"),
                  secondVersion),
        QStringLiteral("Org"),
        secondVersion ? QStringLiteral("ClientRef_v2.xsd") : QStringLiteral("ClientRef.xsd"),
        secondVersion ? clientRefV2 : clientRefV1,
        secondVersion ? QStringLiteral("oref:OrgInfo_v2") : QStringLiteral("oref:OrgInfo"));
    // For the invalid row the complaint must mention KPP, so an unrelated schema error does not
    // count as the expected failure.
    if (valid)
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    else
        QVERIFY(errors.contains(QStringLiteral("KPP")));
}

void TestPersonItem::badXmlStopsReading_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("clientRegId");
    QTest::addColumn<QString>("city");

    // Columns two and three give what must survive. Here the markup breaks before the registration
    // id is read, so both are empty.
    QTest::newRow("garbage") << QByteArray("<Client><<ClientRegId>") << ""
                             << "";
    // The city is complete before the cut, so it is kept even though its address element is never
    // closed.
    QTest::newRow("truncated in the address")
        << QByteArray("<Client><ClientRegId>7</ClientRegId><address><city>Тула</city><desc") << "7"
        << "Тула";
    // The child element inside the name is an error. The registration id before it stays, while
    // the INN and city after it are not read although their markup is correct.
    QTest::newRow("child element in a name")
        << QByteArray("<Client><ClientRegId>7</ClientRegId><FullName>A<b/></FullName>"
                      "<INN>1</INN><address><city>Тула</city></address></Client>")
        << "7"
        << "";
    QTest::newRow("not xml at all") << QByteArray("<Client>\x01\x02") << ""
                                    << "";
}

void TestPersonItem::badXmlStopsReading()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, clientRegId);
    QFETCH(QString, city);

    // A new reader is made for each version because an error in the stream is final.
    for (const bool secondVersion : {false, true}) {
        QXmlStreamReader reader(xml);
        // Works on broken input too, since the stream reader reports an error when it gets there
        // and the Client start tag comes first.
        QVERIFY(moveToStartElement(reader, QStringLiteral("Client")));
        const PersonItem p
            = secondVersion ? PersonItem::fromXml_v2(reader) : PersonItem::fromXml(reader);
        QVERIFY(reader.hasError());
        QCOMPARE(p.clientRegId, clientRegId);
        QCOMPARE(p.address.city, city);
        // Matters for the row with the child element, where an INN of 1 follows the fault.
        QVERIFY(p.inn.isEmpty());
    }
}

void TestPersonItem::mapHasSeventeenKeys()
{
    PersonItem p = kinFactory();
    p.id = 42;
    // Set to a value other than the default although no key is expected for it; the size check
    // would notice an extra one.
    p.wbVersion = 2;
    const QVariantMap map = p.toVariantMap();
    const QStringList keys = {"id",
                              "inn",
                              "kpp",
                              "clientRegId",
                              "fullName",
                              "shortName",
                              "addressCountryCode",
                              "addressPostal",
                              "addressRegionCode",
                              "addressArea",
                              "addressCity",
                              "addressPlace",
                              "addressStreet",
                              "addressHouse",
                              "addressBuilding",
                              "addressLiter",
                              "addressDescription"};
    // The size and the loop together fix the exact key set: 6 fields of the person and 11 of the
    // address, with nothing more.
    QCOMPARE(map.size(), 17);
    for (const QString &key : keys)
        QVERIFY2(map.contains(key), qPrintable(key));
    // Compared as a variant, so the id is held to the number 42 and not just to its text.
    QCOMPARE(map.value("id"), QVariant(42));
    QCOMPARE(map.value("clientRegId").toString(), p.clientRegId);
    QCOMPARE(map.value("addressStreet").toString(), p.address.street);
    QCOMPARE(map.value("addressDescription").toString(), p.address.description);
}

void TestPersonItem::mapRoundTripsThroughJson()
{
    PersonItem p = kinFactory();
    p.id = 42;
    const QVariantMap direct = p.toVariantMap();
    QCOMPARE(PersonItem::createFromVariantMap(direct), p);

    // The maker's server sends the map back as JSON, with numbers as doubles.
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(direct)).toJson();
    // The id 42 comes back as a floating-point number and must still be read as the integer 42.
    const QVariantMap fromJson = QJsonDocument::fromJson(json).object().toVariantMap();
    QCOMPARE(PersonItem::createFromVariantMap(fromJson), p);

    // The waybill version does not travel in the map.
    p.wbVersion = 2;
    // A version of 2 is lost on the way, and the rebuilt record has the default 1. A caller that
    // needs the version must pass it on separately.
    QCOMPARE(PersonItem::createFromVariantMap(p.toVariantMap()).wbVersion, 1);
}

void TestPersonItem::mapReaderTakesOnlyPresentKeys()
{
    PersonItem p = kinFactory();
    const PersonItem before = p;
    // One known key is enough for a true result, and the unknown key beside it is ignored.
    QVERIFY(p.fromVariantMap({{"clientRegId", "999"}, {"unknown", "x"}}));
    PersonItem expected = before;
    expected.clientRegId = QStringLiteral("999");
    QCOMPARE(p, expected);

    // The second update builds on the first, so the registration id 999 must still be there
    // together with the new city and id.
    QVERIFY(p.fromVariantMap({{"addressCity", "Тверь"}, {"id", 7}}));
    expected.address.city = QStringLiteral("Тверь");
    expected.id = 7;
    QCOMPARE(p, expected);

    // A map that names no field reads nothing and says so.
    QVERIFY(!p.fromVariantMap(QVariantMap()));
    QVERIFY(!p.fromVariantMap({{"unknown", "x"}}));
    QCOMPARE(p, expected);
    // The factory starts from a default record, so an empty map gives exactly that and the false
    // result of the reading is not visible.
    QCOMPARE(PersonItem::createFromVariantMap(QVariantMap()), PersonItem());
}

void TestPersonItem::equalityComparesEveryField()
{
    const PersonItem base = kinFactory();
    QVERIFY(base == kinFactory());

    PersonItem changed = base;
    changed.id = 5; // a record read from XML differs from its stored row
    QVERIFY(changed != base);
    changed = base;
    changed.wbVersion = 2;
    QVERIFY(changed != base);
    changed = base;
    // A change deep in the nested address must make the whole record unequal.
    changed.address.liter = QStringLiteral("Б");
    QVERIFY(changed != base);
    // Member pointers run the same check over the five text fields. Appending one character
    // guarantees a difference whatever the sample holds.
    for (QString PersonItem::*field : {&PersonItem::inn, &PersonItem::kpp, &PersonItem::clientRegId,
                                       &PersonItem::fullName, &PersonItem::shortName}) {
        changed = base;
        changed.*field += QLatin1Char('x');
        QVERIFY(changed != base);
    }
}

QTEST_GUILESS_MAIN(TestPersonItem)
#include "tst_personitem.moc"
