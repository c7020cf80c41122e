/*
 * Checks how a WaybillItem is read from three versions of XML, turned into a server map and a full
 * map, restored from both, copied and compared. The expected waybills are built by hand to match
 * the fixture files, and compareWaybills sets a parsed or restored waybill against the wanted one.
 * Terminal id and record loaders are static state shared by the whole process, so they are reset
 * around each run, and a test that needs one sets it before calling the waybill.
 */
#include "records/recordloader.h"
#include "records/waybillitem.h"
#include "settings/settings.h"

#include "fixtures/egaisschema.h"
#include "fixtures/xmltestutils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

using namespace XmlTestUtils;

namespace {

// Three different texts, so that a lost, repeated or reordered mark in the first position of
// version 3 shows up: QStringList equality depends on order.
const char mark1[] = "22NUJZDE8GXD6NCF10EPF9110710913909960OC9IS0J8HT9LGMXG9EDN581U33XTPLP";
const char mark2[] = "22NFT75V2SEH60KVJ50CE9U10715597971147EDT2SYWB3WKH5DNSIPZZ5FK2Z9RI19R";
const char mark3[] = "22N0WYOJFLJOOA5LQSAJ08X10719952890786ZZZG4ZDMEN2KHVDGAJ8GXBENYJQWX4H";

// The XML dates carry no time, and the tests expect them as 00:00 local time. Building the
// expected value in UTC would give another instant wherever local time differs from UTC.
QDateTime localMidnight(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime);
}

// Sets only the fields passed in. The id keeps its default, which is what a person read from XML
// is compared with; loadedPerson adds an id on top.
PersonItem person(const QString &inn, const QString &kpp, const QString &regId,
                  const QString &fullName, const QString &shortName, const QString &country,
                  const QString &region, const QString &description)
{
    PersonItem p;
    p.inn = inn;
    p.kpp = kpp;
    p.clientRegId = regId;
    p.fullName = fullName;
    p.shortName = shortName;
    p.address.countryCode = country;
    p.address.regionCode = region;
    p.address.description = description;
    return p;
}

// A capacity of 0 is used for the goods sold in bulk. The round-trip tests later overwrite
// productType, because the map form does not carry it.
ProductItem product(const QString &name, quint32 capacity, const QString &alcCode,
                    const QString &code, const PersonItem &producer)
{
    ProductItem p;
    p.name = name;
    p.capacity = capacity;
    p.egaisCode = alcCode;
    p.productCode = code;
    p.producer = producer;
    p.productType = 0; // read from EGAIS
    return p;
}

// The price is in hundredths: 1200.00 in the version 3 fixture is expected as 120000.
// currFormBRegId is not a parameter and stays empty, since no fixture is expected to supply it.
WaybillPositionItem position(const QString &identity, const ProductItem &product, quint32 quantity,
                             quint64 price, const QString &formA, const QString &prevFormB,
                             const QStringList &marks)
{
    WaybillPositionItem p;
    p.identity = identity;
    p.product = product;
    p.quantity = quantity;
    p.price = price;
    p.currFormARegId = formA;
    p.prevFormBRegId = prevFormB;
    p.marks = marks;
    return p;
}

PersonItem kin()
{
    return person("7719020151", "771901001", "010000000467", "ОАО \"МВКЗ \"КиН\"", "", "643", "77",
                  "РОССИЯ,105318,МОСКВА Г,ВЕРНИСАЖНАЯ УЛ,Д 6");
}

PersonItem tradeHouse()
{
    return person("7841051711", "771543001", "020000265227", "ООО \"ТД \"Вина & Коньяки\"",
                  "ТД Вина & Коньяки", "643", "77",
                  "Россия, 115114, Москва г, Дербеневская наб, д. 11");
}

PersonItem abrau()
{
    return person("2315077140", "231501001", "010000000393", "ЗАО \"Абрау-Дюрсо\"", "", "643", "23",
                  "РОССИЯ,353995,КРАСНОДАРСКИЙ КРАЙ,НОВОРОССИЙСК Г");
}

// What data/waybill_v1.xml holds.
WaybillItem expectedVersion1()
{
    WaybillItem w;
    w.identity = QStringLiteral("WB-2016-0042");
    w.number = QStringLiteral("42");
    w.date = localMidnight(2016, 2, 29);
    w.shipDate = localMidnight(2016, 3, 1);
    w.type = WaybillItem::Return;
    w.shipper = kin();
    // kin() returns a new object each time, so this short name belongs to the shipper alone. The
    // producer of the first position, built from the same helper, keeps an empty one.
    w.shipper.shortName = QStringLiteral("КиН");
    w.consignee = person("5501234567", "550101001", "030000194005", "ООО \"Магазин у дома\"", "",
                         "643", "55", "Магазин у дома, Омск, Ленина 10");
    // The same text as the consignee's address description, as in version 3. In version 2 that
    // description is empty and consigneeName keeps its default.
    w.consigneeName = QStringLiteral("Магазин у дома, Омск, Ленина 10");
    w.supplier = person("7701234567", "770101001", "020000123456", "ООО \"Импорт Вин\"", "", "643",
                        "50", "РОССИЯ,МОСКОВСКАЯ ОБЛ,ХИМКИ Г");
    w.positions << position("1",
                            product("Коньяк российский \"Старый Кенигсберг\" & Ко", 500,
                                    "0041018000001306434", "229", kin()),
                            24, 1999, "TEST-FA-000000000001", "TEST-FB-000000000001",
                            QStringList{QString()});
    // A default producer is expected here although the position before it has one, so a reader
    // that carried the producer over from one position to the next would fail.
    w.positions << position(
        "2", product("Коньячный спирт наливом", 0, "0041018000009999999", "229", PersonItem()),
        5000, 1234, "TEST-FA-000000000002", "TEST-FB-000000000002", QStringList{QString()});
    w.xmlVersion = 1;
    return w;
}

// What data/waybill_v2.xml holds.
WaybillItem expectedVersion2()
{
    WaybillItem w;
    w.identity = QStringLiteral("TTN-2017/118");
    w.number = QStringLiteral("118");
    w.date = localMidnight(2017, 12, 31);
    w.shipDate = localMidnight(2018, 1, 2);
    w.type = WaybillItem::Incoming;
    w.shipper = tradeHouse();
    w.consignee = person("550100123456", "", "030000555555", "ИП Сидоров Сидор Сидорович", "",
                         "643", "55", "");
    w.positions << position(
        "10",
        product("Вино игристое \"Абрау-Дюрсо\" брют", 750, "0300207000001191826", "440", abrau()),
        6, 49900, "FA-0000000000118-10", "FB-0000000000118-10", QStringList{QString()});
    // Zero quantity and zero price are ordinary values: the position must still appear in the
    // list, between its neighbours.
    w.positions << position(
        "11", product("Пиво светлое \"Жигулёвское\"", 500, "0300207000001191827", "500", abrau()),
        0, 0, "FA-0000000000118-11", "FB-0000000000118-11", QStringList{QString()});
    w.positions << position(
        "12", product("Вермут наливом", 0, "0300207000001191828", "461", abrau()), 5000, 12345,
        "FA-0000000000118-12", "FB-0000000000118-12", QStringList{QString()});
    w.xmlVersion = 2;
    return w;
}

// What data/waybill_v3.xml holds.
WaybillItem expectedVersion3()
{
    WaybillItem w;
    w.identity = QStringLiteral("4c1e7a52-8f0b-4cf2-9a1d-3b5e2f7c9d10");
    w.number = QStringLiteral("ТН-00417");
    w.date = localMidnight(2019, 3, 14);
    w.shipDate = localMidnight(2019, 3, 15);
    w.type = WaybillItem::Incoming;
    w.shipper = tradeHouse();
    w.consignee = person("5501234567", "550101001", "030000194005", "ООО \"Магазин у дома\"",
                         "Магазин у дома", "643", "55", "Россия, 644024, Омск г, Ленина ул, д. 10");
    w.consigneeName = QStringLiteral("Россия, 644024, Омск г, Ленина ул, д. 10");
    const PersonItem omsk
        = person("5504097128", "550401001", "010000000114", "ООО \"Омсквинпром\"", "Омсквинпром",
                 "643", "55", "РОССИЯ,644024,ОМСКАЯ ОБЛ,ОМСК Г,ЛЕРМОНТОВА УЛ,Д 4");
    // A foreign producer is identified by its registration id and country only. The inn, kpp and
    // region code are expected empty, and the accented letters check that the text is decoded as
    // it was written.
    const PersonItem bodegas = person("", "", "050000000777", "Bodegas & Viñedos S.A.", "", "724",
                                      "", "Spain, La Rioja, Logroño");
    w.positions << position(
        "1", product("Водка \"Пять озёр\"", 700, "0150320000003476153", "200", omsk), 3, 35490,
        "FA000000011112223", "FB-000001234567801", QStringList{mark1, mark2, mark3});
    // The marks list is truly empty here, while positions from versions 1 and 2 hold one empty
    // mark. The round-trip tests have to even out this difference before they compare.
    w.positions << position(
        "2",
        product("Вино столовое красное сухое наливом", 0, "0000000000012345678", "400", bodegas),
        125000, 120000, "FA000000022223334", "FB-000001234567802", QStringList());
    w.xmlVersion = 3;
    return w;
}

// Any version other than 1 and 2 goes to the version 3 reader. The stream reader dies with this
// call, so a test that needs its error state or its position in the document has to create its
// own.
WaybillItem readWaybill(const QByteArray &xml, int version)
{
    QXmlStreamReader reader(xml);
    switch (version) {
    case 1:
        return WaybillItem::fromXml(reader);
    case 2:
        return WaybillItem::fromXml_v2(reader);
    default:
        break;
    }
    return WaybillItem::fromXml_v3(reader);
}

// The version takes the place of %1, so 3 gives waybill_v3.xml.
QByteArray fixture(int version)
{
    return readFixture(QStringLiteral("application/records/data/waybill_v%1.xml").arg(version));
}

// Field by field first, so that a failure names the field.
void compareWaybills(const WaybillItem &actual, const WaybillItem &expected)
{
    // QCOMPARE returns from the function it stands in. A mismatch therefore marks the test as
    // failed and leaves this helper, but the calling test carries on with its next statement.
    QCOMPARE(actual.identity, expected.identity);
    QCOMPARE(actual.number, expected.number);
    QCOMPARE(actual.date, expected.date);
    QCOMPARE(actual.shipDate, expected.shipDate);
    QCOMPARE(actual.type, expected.type);
    QCOMPARE(actual.unit, expected.unit);
    QCOMPARE(actual.shipper, expected.shipper);
    QCOMPARE(actual.consignee, expected.consignee);
    QCOMPARE(actual.supplier, expected.supplier);
    QCOMPARE(actual.consigneeName, expected.consigneeName);
    QCOMPARE(actual.xmlVersion, expected.xmlVersion);
    // Must come before the loop. The index runs over the actual positions, and with fewer expected
    // ones at(i) would go out of range.
    QCOMPARE(actual.positions.size(), expected.positions.size());
    for (int i = 0; i < actual.positions.size(); ++i) {
        const WaybillPositionItem &a = actual.positions.at(i);
        const WaybillPositionItem &e = expected.positions.at(i);
        QCOMPARE(a.identity, e.identity);
        QCOMPARE(a.product.name, e.product.name);
        QCOMPARE(a.product.capacity, e.product.capacity);
        QCOMPARE(a.product.producer, e.product.producer);
        QCOMPARE(a.product, e.product);
        QCOMPARE(a.quantity, e.quantity);
        QCOMPARE(a.price, e.price);
        QCOMPARE(a.currFormARegId, e.currFormARegId);
        QCOMPARE(a.prevFormBRegId, e.prevFormBRegId);
        QCOMPARE(a.currFormBRegId, e.currFormBRegId);
        QCOMPARE(a.marks, e.marks);
        QVERIFY(a == e);
    }
    // Covers the fields not listed above as well, such as utmUrl, objVersion and guid, which
    // copyAndEquality shows to be part of equality.
    QVERIFY(actual == expected);
}

// Stands in for a database lookup. The id asked for is written into the result, so a test can tell
// whether the record was loaded for 17 or for 18.
PersonItem loadedPerson(qint32 id)
{
    PersonItem p = kin();
    p.id = id;
    return p;
}

// Every position written by the server form and read back through JSON.
QVariantMap throughJson(const QVariantMap &map)
{
    // JSON has fewer types than QVariant: a QStringList comes back as a QVariantList, and an
    // integer may come back as another number type. The map readers must therefore convert values
    // and not expect the exact types that were written.
    return QJsonDocument(QJsonObject::fromVariantMap(map)).object().toVariantMap();
}

} // namespace

// QtTest runs the private slots in the order declared. A slot ending in _data is not a test: it
// fills the table for its namesake, which then runs once for each row, with init before and
// cleanup after every one.
class TestWaybillItem : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newWaybillDefaults();
    void typeFromText_data();
    void typeFromText();
    void textForType_data();
    void textForType();
    void makeIdentity();
    void findPosition();
    void localGuids();

    void fixturesValidate_data();
    void fixturesValidate();
    void readsEachVersion_data();
    void readsEachVersion();
    void thirdVersionReadAsSecondHasNoMarks();
    void identityInAnyCaseFromSecondVersion_data();
    void identityInAnyCaseFromSecondVersion();
    void headerDefaultsAndWrappers();
    void datesReadAsTheFormatReadsThem_data();
    void datesReadAsTheFormatReadsThem();
    void readerStopsAtFirstVersionEnd();
    void hostileInputEndsCleanly_data();
    void hostileInputEndsCleanly();
    void hugeTextsAreReadWhole();
    void deepNestingIsPassedOver();

    void serverMapForm();
    void serverMapNamesReplacementOnlyByItsId_data();
    void serverMapNamesReplacementOnlyByItsId();
    void serverMapRoundTrip_data();
    void serverMapRoundTrip();
    void serverMapReaderTakesWhatItHolds();
    void fullMapRoundTrip();
    void fullMapReaderLoadsOrganisationsById();
    void fullMapWithoutPositionsEmptiesThem();

    void copyAndEquality();
};

void TestWaybillItem::init()
{
    // localGuids relies on this: its first GUID is expected to start with "0_", which is only so
    // while the terminal id has its default.
    Settings::restoreDefaults();
}

void TestWaybillItem::cleanup()
{
    // Done here and not at the end of a test, because a failed check leaves the test early while
    // cleanup still runs. A loader left in place would break fullMapReaderLoadsOrganisationsById,
    // whose first half needs to run without one.
    RecordLoader::setPersonLoader(nullptr);
    RecordLoader::setProductLoader(nullptr);
    Settings::restoreDefaults();
}

void TestWaybillItem::newWaybillDefaults()
{
    const WaybillItem w;
    // The casts pick the comparison of each base class, so the inherited fields are checked apart
    // from the waybill's own.
    QVERIFY(static_cast<const ServerSyncedItem &>(w) == ServerSyncedItem());
    QVERIFY(static_cast<const UtmStoredItem &>(w) == UtmStoredItem());
    QCOMPARE(w.localId, -1);
    QCOMPARE(w.newDocLocalId, -1);
    QCOMPARE(w.type, 1);
    QCOMPARE(w.unit, 0);
    QCOMPARE(w.xmlVersion, qint8(2));
    // Both checks are needed, since isEmpty is also true for a null QString. A new waybill must
    // hold empty texts that are not null.
    for (const QString &text : {w.fsrarId, w.wbrId, w.wbrIdNew, w.identity, w.number,
                                w.consigneeName, w.utmFormbUrl, w.base, w.comment, w.guid}) {
        QVERIFY(text.isEmpty());
        QVERIFY(!text.isNull());
    }
    QVERIFY(w.date.isNull());
    QVERIFY(w.shipDate.isNull());
    QVERIFY(w.positions.isEmpty());
    QCOMPARE(w.shipper, PersonItem());
    QVERIFY(w == WaybillItem());
    // QMetaType::type gives 0 for a name not registered so far, and only then does the second half
    // register it. The type has to be known to the meta-type system for the WaybillItem column of
    // readsEachVersion_data.
    QVERIFY(QMetaType::type("WaybillItem") != 0 || qRegisterMetaType<WaybillItem>() != 0);
}

void TestWaybillItem::typeFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    // The match is exact: one trailing blank or a change of case already gives 2, the same as an
    // empty text. An absent Type element is a different matter, because the default type 1 then
    // stays, as headerDefaultsAndWrappers shows.
    QTest::newRow("invoice") << "WBInvoiceFromMe" << 1;
    QTest::newRow("return") << "WBReturnFromMe" << 2;
    QTest::newRow("empty") << "" << 2;
    QTest::newRow("other case") << "wbinvoicefromme" << 2;
    QTest::newRow("blank") << "WBInvoiceFromMe " << 2;
}

void TestWaybillItem::typeFromText()
{
    QFETCH(QString, text);
    QFETCH(int, type);
    QCOMPARE(WaybillItem::typeFromText(text), type);
}

void TestWaybillItem::textForType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    // This is not the inverse of typeFromText. Only 2 has a text of its own, and the other numbers
    // tried share the invoice text. Type 3 is written as WBInvoiceFromMe and would be read back as
    // 1.
    QTest::newRow("1") << 1 << "WBInvoiceFromMe";
    QTest::newRow("2") << 2 << "WBReturnFromMe";
    QTest::newRow("3") << 3 << "WBInvoiceFromMe";
    QTest::newRow("0") << 0 << "WBInvoiceFromMe";
    QTest::newRow("-1") << -1 << "WBInvoiceFromMe";
}

void TestWaybillItem::textForType()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QCOMPARE(WaybillItem::textForType(type), text);
    WaybillItem w;
    w.type = type;
    QCOMPARE(w.typeText(), text);
    // A text that names no unit gives 0; the type texts serve here as such input.
    QCOMPARE(WaybillItem::unitFromText(text), 0);
}

void TestWaybillItem::makeIdentity()
{
    WaybillItem w;
    w.number = QStringLiteral("ТН-17");
    w.date = localMidnight(2019, 3, 4);
    w.makeIdentity();
    // The identity is the number, an underscore and the date as day, month and year with leading
    // zeros: 4 March 2019 becomes 04_03_2019. A second call replaces the identity, and a null date
    // leaves nothing behind the underscore.
    QCOMPARE(w.identity, QStringLiteral("ТН-17_04_03_2019"));
    w.date = QDateTime();
    w.makeIdentity();
    QCOMPARE(w.identity, QStringLiteral("ТН-17_"));
}

void TestWaybillItem::findPosition()
{
    WaybillItem w;
    // A missing identity gives a null pointer, also on an empty list, so callers have to test the
    // result before using it.
    QVERIFY(!w.findPosition(QStringLiteral("1")));

    WaybillPositionItem first;
    first.identity = QStringLiteral("1");
    first.quantity = 1;
    // A deliberate duplicate of identity 1 with another quantity. The lookup must return the first
    // match in list order, so quantity 1 is expected and not 2.
    WaybillPositionItem second = first;
    second.quantity = 2;
    WaybillPositionItem third;
    third.identity = QStringLiteral("3");
    w.positions << first << second << third;

    QCOMPARE(w.findPosition(QStringLiteral("1"))->quantity, 1u);
    QVERIFY(!w.findPosition(QStringLiteral("4")));

    // The pointer changes this waybill only, also after a copy shared the list.
    const WaybillItem copy = w;
    // The lookup comes after the copy, so that the list has to be detached before the pointer is
    // handed out. A pointer taken earlier would write into data that both waybills share.
    w.findPosition(QStringLiteral("3"))->currFormBRegId = QStringLiteral("FB-3");
    QCOMPARE(w.positions.at(2).currFormBRegId, QStringLiteral("FB-3"));
    QVERIFY(copy.positions.at(2).currFormBRegId.isEmpty());
}

void TestWaybillItem::localGuids()
{
    WaybillItem w;
    // Without a registration id the GUID is null, not the bare prefix "0_".
    QVERIFY(w.docLocalGuid().isNull());
    QVERIFY(w.newDocLocalGuid().isNull());

    w.wbrId = QStringLiteral("TTN-0123456789");
    QCOMPARE(w.docLocalGuid(), QStringLiteral("0_TTN-0123456789"));

    // The largest unsigned 64-bit value. If the terminal id passed through a signed type on its
    // way into the text, it would come out as -1.
    Settings::setTerminalId(Q_UINT64_C(18446744073709551615));
    w.wbrIdNew = QStringLiteral("TTN-2");
    QCOMPARE(w.docLocalGuid(), QStringLiteral("18446744073709551615_TTN-0123456789"));
    QCOMPARE(w.newDocLocalGuid(), QStringLiteral("18446744073709551615_TTN-2"));

    // The terminal id is the one of the moment, read again for each call.
    Settings::setTerminalId(12);
    QCOMPARE(w.docLocalGuid(), QStringLiteral("12_TTN-0123456789"));
}

void TestWaybillItem::fixturesValidate_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("version 1") << "waybill_v1.xml";
    QTest::newRow("version 2") << "waybill_v2.xml";
    QTest::newRow("version 3") << "waybill_v3.xml";
}

void TestWaybillItem::fixturesValidate()
{
    QFETCH(QString, file);
    const QByteArray xml = readFixture(QStringLiteral("application/records/data/") + file);
    // Checked first, so that a fixture read as empty is reported as that and not as a complaint of
    // the schema.
    QVERIFY(!xml.isEmpty());
    // One schema covers all three files. Validating them keeps the reading tests tied to documents
    // the schema allows, and an edited fixture that breaks it fails here.
    const QString complaints = EgaisSchema::validate(xml, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
}

void TestWaybillItem::readsEachVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<WaybillItem>("expected");
    QTest::newRow("version 1") << 1 << expectedVersion1();
    QTest::newRow("version 2") << 2 << expectedVersion2();
    QTest::newRow("version 3") << 3 << expectedVersion3();
}

void TestWaybillItem::readsEachVersion()
{
    QFETCH(int, version);
    QFETCH(WaybillItem, expected);

    // The stream reader keeps its own share of the byte array, so passing a temporary is fine. It
    // is created here because its error state is checked after the read.
    QXmlStreamReader reader(fixture(version));
    WaybillItem read;
    if (version == 1)
        read = WaybillItem::fromXml(reader);
    else if (version == 2)
        read = WaybillItem::fromXml_v2(reader);
    else
        read = WaybillItem::fromXml_v3(reader);
    // Checked before the comparison, because a parse error would otherwise show up only as some
    // field that differs.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    compareWaybills(read, expected);
}

void TestWaybillItem::thirdVersionReadAsSecondHasNoMarks()
{
    const WaybillItem read = readWaybill(fixture(3), 2);
    // The version follows from the method called, not from the document, which is a version 3 file
    // here.
    QCOMPARE(read.xmlVersion, qint8(2));
    QCOMPARE(read.positions.size(), 2);
    for (const WaybillPositionItem &p : read.positions) {
        // The fixture has three marks in its first position and none in its second, yet both come
        // out with the single empty mark of a new position: the version 2 reader takes no marks.
        QCOMPARE(p.marks, QStringList{QString()});
        // The second version names form A by RegId, which the third lacks.
        QVERIFY(p.currFormARegId.isEmpty());
        QVERIFY(!p.prevFormBRegId.isEmpty());
    }
}

void TestWaybillItem::identityInAnyCaseFromSecondVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("identity");
    // The version 1 reader does not take the element in capitals, so the identity stays empty. The
    // number is still read in all three rows, which shows that the rest of the document was
    // understood.
    QTest::newRow("version 1") << 1 << "";
    QTest::newRow("version 2") << 2 << "ID-9";
    QTest::newRow("version 3") << 3 << "ID-9";
}

void TestWaybillItem::identityInAnyCaseFromSecondVersion()
{
    QFETCH(int, version);
    QFETCH(QString, identity);
    const WaybillItem w
        = readWaybill("<WayBill_v2 xmlns:wb=\"urn:wb\"><wb:IDENTITY>ID-9</wb:IDENTITY><wb:Header>"
                      "<wb:NUMBER>9</wb:NUMBER></wb:Header></WayBill_v2>",
                      version);
    QCOMPARE(w.identity, identity);
    QCOMPARE(w.number, QStringLiteral("9"));
}

void TestWaybillItem::headerDefaultsAndWrappers()
{
    // No Type: the type stays incoming. A UnitType of any text leaves unit 0.
    // Known names are found inside wrappers the reader does not name, and of
    // two the later wins. A date in another form gives a null date.
    const WaybillItem w
        = readWaybill("<Documents><Document><WayBill_v3><Header><UnitType>Unpacked</UnitType>"
                      "<Extra><Deeper><NUMBER>1</NUMBER></Deeper></Extra><NUMBER>2</NUMBER>"
                      "<Date>14.03.2019</Date><ShippingDate>2019-02-30</ShippingDate>"
                      "<Unknown><Position><Identity>5</Identity></Position></Unknown>"
                      "</Header></WayBill_v3></Document></Documents>",
                      3);
    QCOMPARE(w.type, 1);
    QCOMPARE(w.unit, 0);
    QCOMPARE(w.number, QStringLiteral("2"));
    QVERIFY(w.date.isNull());
    // 2019-02-30 has the right form but names no real day, so it ends as a null date too and is
    // not moved on to March.
    QVERIFY(w.shipDate.isNull());
    // The position is taken although it sits in an unknown element inside the header and not in
    // Content.
    QCOMPARE(w.positions.size(), 1);
    QCOMPARE(w.positions.at(0).identity, QStringLiteral("5"));
    QCOMPARE(w.xmlVersion, qint8(3));

    // A document without any waybill is no error: the result is a default waybill that carries
    // only the version of the reader used.
    const WaybillItem empty = readWaybill("<Documents><Document/></Documents>", 2);
    WaybillItem expected;
    expected.xmlVersion = 2;
    QCOMPARE(empty, expected);
}

void TestWaybillItem::datesReadAsTheFormatReadsThem_data()
{
    // The rows hold no expected date. The test works it out with QDateTime::fromString, so the
    // waybill reader is held to exactly what Qt accepts for yyyy-MM-dd, odd cases such as a blank
    // or foreign digits included.
    QTest::addColumn<QString>("text");
    QTest::newRow("usual") << "2019-03-14";
    QTest::newRow("leap day") << "2020-02-29";
    QTest::newRow("no such day") << "2019-02-29";
    QTest::newRow("month 13") << "2019-13-01";
    QTest::newRow("month 0") << "2019-00-10";
    QTest::newRow("year 0") << "0000-01-01";
    QTest::newRow("last day") << "9999-12-31";
    QTest::newRow("one-digit month") << "2019-3-14";
    QTest::newRow("with a zone") << "2019-03-14+03:00";
    QTest::newRow("blank before") << " 2019-03-14";
    QTest::newRow("blank after") << "2019-03-14 ";
    QTest::newRow("slashes") << "2019/03/14";
    QTest::newRow("other digits") << QStringLiteral("٢٠١٩-03-14");
    QTest::newRow("empty") << "";
}

void TestWaybillItem::datesReadAsTheFormatReadsThem()
{
    QFETCH(QString, text);
    // Escaping keeps the XML well formed even if a row with an ampersand or an angle bracket is
    // added.
    const QString escaped = text.toHtmlEscaped();
    const WaybillItem w = readWaybill(
        QStringLiteral("<Documents><Document><WayBill_v3><Header><Date>%1</Date>"
                       "<ShippingDate>%1</ShippingDate></Header></WayBill_v3></Document>"
                       "</Documents>")
            .arg(escaped)
            .toUtf8(),
        3);
    const QDateTime expected = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd"));
    for (const QDateTime &date : {w.date, w.shipDate}) {
        QCOMPARE(date.isValid(), expected.isValid());
        QCOMPARE(date, expected);
        // QDateTime equality compares instants, so a UTC value could pass as equal to a local one.
        // The time spec is therefore compared separately.
        QCOMPARE(date.timeSpec(), expected.timeSpec());
        QCOMPARE(date.time(), expected.time());
    }
}

void TestWaybillItem::readerStopsAtFirstVersionEnd()
{
    QXmlStreamReader reader(QByteArray("<Doc><WayBill><NUMBER>1</NUMBER></WayBill>"
                                       "<WayBill><NUMBER>2</NUMBER></WayBill></Doc>"));
    const WaybillItem first = WaybillItem::fromXml(reader);
    QCOMPARE(first.number, QStringLiteral("1"));
    // The reader is left on the closing tag itself. The next call on the same reader then starts
    // with the following sibling, which is how several waybills can be read from one document.
    QVERIFY(reader.isEndElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("WayBill"));
    QCOMPARE(WaybillItem::fromXml(reader).number, QStringLiteral("2"));
}

void TestWaybillItem::hostileInputEndsCleanly_data()
{
    QTest::addColumn<QByteArray>("xml");
    // The same expectations apply to all three readers. An empty number means that it is not
    // checked, while identities lists every position kept, finished or not.
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("identities");

    const QByteArray v3 = fixture(3);
    const int cut = v3.indexOf("<wb:Price>1200.00");
    // The cut falls inside the second position, before its Identity. The unfinished position is
    // kept, and so the list ends with an empty identity.
    QTest::newRow("truncated in a position")
        << v3.left(cut) << true << "ТН-00417" << QStringList{"1", ""};
    // The searched tag is 12 bytes long, so adding 20 cuts the input 8 bytes behind it, inside the
    // shipper. The number stands before that point and survives.
    QTest::newRow("truncated in the header")
        << v3.left(v3.indexOf("<wb:Shipper>") + 20) << true << "ТН-00417" << QStringList();
    QTest::newRow("mismatched tags")
        << QByteArray("<WayBill_v3><Header><NUMBER>5</NUMBER></Head></WayBill_v3>") << true << "5"
        << QStringList();
    // The text in front of the child element is kept as the number. The error then ends the read,
    // so the position further on is never reached.
    QTest::newRow("text holding an element")
        << QByteArray("<WayBill_v3><NUMBER>5<b>6</b></NUMBER><Content><Position>"
                      "<Identity>1</Identity></Position></Content></WayBill_v3>")
        << true << "5" << QStringList();
    QTest::newRow("unknown elements everywhere")
        << QByteArray("<x:A xmlns:x=\"urn:x\"><x:B><x:NUMBER>7</x:NUMBER><x:C/></x:B>"
                      "<x:Content><x:Position><x:Foo>bar</x:Foo><x:Identity>9</x:Identity>"
                      "</x:Position></x:Content></x:A>")
        << false << "7" << QStringList{"9"};
    QTest::newRow("missing everything")
        << QByteArray("<WayBill_v3/>") << false << "" << QStringList();
    QTest::newRow("empty input") << QByteArray() << true << "" << QStringList();
    QTest::newRow("not XML") << QByteArray("HTTP/1.1 500 Internal Server Error\r\n\r\n") << true
                             << "" << QStringList();
    // The length is given because the data starts with a zero byte. Without it the array would end
    // there and the row would only repeat "empty input".
    QTest::newRow("binary") << QByteArray("\x00\x01\xff\xfe<\x00", 6) << true << ""
                            << QStringList();
    // The error arises only at the second root, after the waybill's own end tag. All three readers
    // are expected to get that far and report it, and the number already read stays.
    QTest::newRow("two roots") << QByteArray("<WayBill_v3><NUMBER>1</NUMBER></WayBill_v3><X/>")
                               << true << "1" << QStringList();
    // XML itself predefines only amp, lt, gt, quot and apos. The HTML name nbsp is an error unless
    // the document declares it.
    QTest::newRow("undefined entity")
        << QByteArray("<WayBill_v3><NUMBER>&nbsp;1</NUMBER></WayBill_v3>") << true << ""
        << QStringList();
    // Each entity repeats the one before it ten times: a has 10 characters, b has 100, and h would
    // have 100,000,000. The parser has to give up before that text is built.
    QTest::newRow("entity expansion bomb")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
                      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                      "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
                      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
                      "<WayBill_v3><NUMBER>&h;</NUMBER></WayBill_v3>")
        << true << "" << QStringList();
}

void TestWaybillItem::hostileInputEndsCleanly()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, error);
    QFETCH(QString, number);
    QFETCH(QStringList, identities);

    for (int version = 1; version <= 3; ++version) {
        if (error) {
            // One announcement covers one message, so it is repeated for each of the three reads.
            // Rows without an error announce nothing, since an expected warning that never comes
            // is a failure.
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^Ошибка разбора XML накладной")));
        }
        QXmlStreamReader reader(xml);
        const WaybillItem w = version == 1 ? WaybillItem::fromXml(reader)
            : version == 2                 ? WaybillItem::fromXml_v2(reader)
                                           : WaybillItem::fromXml_v3(reader);
        QCOMPARE(reader.hasError(), error);
        QCOMPARE(w.xmlVersion, qint8(version));
        // The expansion bomb must not have been taken in as a number.
        QVERIFY(w.number.size() < 100000);
        if (!number.isEmpty())
            QCOMPARE(w.number, number);
        QStringList read;
        for (const WaybillPositionItem &p : w.positions)
            read << p.identity;
        QCOMPARE(read, identities);
    }
}

void TestWaybillItem::hugeTextsAreReadWhole()
{
    // Eight MiB for one text, used twice: once for an identity that must arrive whole, and once
    // for a price that cannot be converted.
    const QByteArray huge(8 * 1024 * 1024, 'x');
    const QByteArray xml = "<WayBill_v3><Identity>" + huge
        + "</Identity><Content><Position><Identity>1</Identity><Price>" + huge
        + "</Price></Position></Content></WayBill_v3>";
    QXmlStreamReader reader(xml);
    const WaybillItem w = WaybillItem::fromXml_v3(reader);
    QVERIFY(!reader.hasError());
    QCOMPARE(w.identity.size(), huge.size());
    QCOMPARE(w.positions.size(), 1);
    // Letters are no price. The value falls back to 0 and the position stays in the list, without
    // a parse error.
    QCOMPARE(w.positions.at(0).price, quint64(0));
}

void TestWaybillItem::deepNestingIsPassedOver()
{
    // A reader that called itself for each level would need 100,000 nested calls here. The number
    // in the middle must still be found, and the closing tags must leave no error.
    const int depth = 100000;
    QByteArray xml = "<WayBill_v3>";
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    xml += "<NUMBER>deep</NUMBER>";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    xml += "</WayBill_v3>";
    QXmlStreamReader reader(xml);
    const WaybillItem w = WaybillItem::fromXml_v2(reader);
    QVERIFY(!reader.hasError());
    QCOMPARE(w.number, QStringLiteral("deep"));
}

void TestWaybillItem::serverMapForm()
{
    // Has to be set before toVariantMap is called, because the terminal id goes into
    // newDocLocalGuid.
    Settings::setTerminalId(77);
    WaybillItem w = expectedVersion3();
    w.localId = 5;
    w.newDocLocalId = 6;
    w.wbrId = QStringLiteral("TTN-1");
    w.wbrIdNew = QStringLiteral("TTN-2");
    w.status = ServerSyncedItem::SentToServer;
    // Too large for 32 bits. The id is set, like utmUrl, fsrarId, base and guid below, so that the
    // list of keys proves they stay out of the server form even when they have values.
    w.id = Q_INT64_C(1) << 40;
    w.utmUrl = QStringLiteral("opt/out/WayBill_v3/1");
    w.fsrarId = QStringLiteral("030000194005");
    w.base = QStringLiteral("основание");
    w.guid = QStringLiteral("guid");

    const QVariantMap map = w.toVariantMap();
    // A QVariantMap keeps its keys sorted, so the expected names are in alphabetical order.
    // Comparing the whole list also catches a key that was added, not only one that is missing.
    QCOMPARE(map.keys(),
             (QStringList{"consignee", "consigneeName", "docDate", "docIdentity", "docNumber",
                          "localId", "newDocLocalGuid", "newDocLocalId", "positions", "shipDate",
                          "shipper", "status", "typeId", "wbrId", "xmlVersion"}));
    QCOMPARE(map.value("typeId").toInt(), 1);
    QCOMPARE(map.value("localId").toInt(), 5);
    QCOMPARE(map.value("newDocLocalId").toInt(), 6);
    QCOMPARE(map.value("newDocLocalGuid").toString(), QStringLiteral("77_TTN-2"));
    QCOMPARE(map.value("wbrId").toString(), QStringLiteral("TTN-1"));
    QCOMPARE(map.value("docIdentity").toString(), w.identity);
    QCOMPARE(map.value("docNumber").toString(), w.number);
    // Local midnight in Moscow is 21:00 UTC of the day before.
    QCOMPARE(map.value("docDate").toString(), QStringLiteral("2019-03-13T21:00:00Z"));
    // Both date texts hold only where local time is three hours ahead of UTC, so this test depends
    // on the time zone the process runs in.
    QCOMPARE(map.value("shipDate").toString(), QStringLiteral("2019-03-14T21:00:00Z"));
    QCOMPARE(map.value("status").toInt(), 4);
    QCOMPARE(map.value("shipper").toMap(), w.shipper.toVariantMap());
    QCOMPARE(map.value("consignee").toMap(), w.consignee.toVariantMap());
    QCOMPARE(map.value("consigneeName").toString(), w.consigneeName);
    QCOMPARE(map.value("xmlVersion").toInt(), 3);
    const QVariantList positions = map.value("positions").toList();
    QCOMPARE(positions.size(), 2);
    QCOMPARE(positions.at(1).toMap(), w.positions.at(1).toVariantMap());

    // An empty waybill still names its positions, as an empty list, and gives an empty text for a
    // missing date. An organisation without data and the GUID of a replacement that does not exist
    // are left out altogether.
    const QVariantMap empty = WaybillItem().toVariantMap();
    QCOMPARE(empty.value("positions").toList(), QVariantList());
    QCOMPARE(empty.value("docDate").toString(), QString());
    QVERIFY(!empty.contains("shipper"));
    QVERIFY(!empty.contains("newDocLocalGuid"));
}

void TestWaybillItem::serverMapNamesReplacementOnlyByItsId_data()
{
    QTest::addColumn<int>("newDocLocalId");
    QTest::addColumn<QString>("wbrIdNew");
    // The column is a QVariant so that a row can ask for no value at all. An invalid QVariant is
    // also what value() returns for a key the map lacks.
    QTest::addColumn<QVariant>("guid");
    // The GUID needs both a newDocLocalId above 0 and a registration id. With terminal 3, the pair
    // 5 and TTN-2 gives 3_TTN-2, while -1 or 0 leaves the key out.
    QTest::newRow("no replacement") << -1 << "TTN-2" << QVariant();
    QTest::newRow("id 0") << 0 << "TTN-2" << QVariant();
    QTest::newRow("replacement") << 5 << "TTN-2" << QVariant(QStringLiteral("3_TTN-2"));
    // Not "3_": a GUID without its registration id names no waybill.
    QTest::newRow("replacement without its id") << 5 << "" << QVariant();
}

void TestWaybillItem::serverMapNamesReplacementOnlyByItsId()
{
    QFETCH(int, newDocLocalId);
    QFETCH(QString, wbrIdNew);
    QFETCH(QVariant, guid);
    Settings::setTerminalId(3);
    WaybillItem w;
    w.newDocLocalId = newDocLocalId;
    w.wbrIdNew = wbrIdNew;
    QCOMPARE(w.toVariantMap().value(QStringLiteral("newDocLocalGuid")), guid);
}

void TestWaybillItem::serverMapRoundTrip_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("version 1") << 1;
    QTest::newRow("version 2") << 2;
    QTest::newRow("version 3") << 3;
}

void TestWaybillItem::serverMapRoundTrip()
{
    QFETCH(int, version);
    WaybillItem w = readWaybill(fixture(version), version);
    w.wbrId = QStringLiteral("TTN-0123456789");
    w.status = ServerSyncedItem::ServerDocToSend;
    for (WaybillPositionItem &p : w.positions) {
        // The fixtures give this field no value, so one is made up for each position to see that
        // the map carries it.
        p.currFormBRegId = QStringLiteral("FB-%1").arg(p.identity);
        p.product.productType = 255; // the product's map form does not carry its type
        // An empty marks list is left out of the map, and a new position
        // holds one empty mark.
        if (p.marks.isEmpty())
            p.marks = QStringList{QString()};
    }

    const QVariantMap written = throughJson(w.toVariantMap());
    QVariantMap message;
    // The reader takes the positions from the top level of the message. The doc map still contains
    // them as well, and the comparison of sizes at the end would fail if they were read twice.
    message.insert(QStringLiteral("doc"), written);
    message.insert(QStringLiteral("positions"), written.value(QStringLiteral("positions")));
    WaybillItem read;
    read.fromVariantMap(throughJson(message));

    // The dates come back as the same local midnight, although they went out
    // as the day before in UTC.
    QCOMPARE(read.date.date(), w.date.date());
    // Date and time are checked apart: keeping the UTC value would give 21:00 of the day before in
    // the Moscow zone.
    QCOMPARE(read.date.time(), QTime(0, 0));
    QCOMPARE(read.date.timeSpec(), Qt::LocalTime);
    QCOMPARE(read.shipDate, w.shipDate);
    // What the server form does not carry keeps its default.
    QCOMPARE(read.localId, -1);
    QVERIFY(read.consignee.clientRegId == w.consignee.clientRegId);
    compareWaybills(read, w);
}

void TestWaybillItem::serverMapReaderTakesWhatItHolds()
{
    WaybillPositionItem kept;
    kept.identity = QStringLiteral("kept");
    WaybillItem w;
    w.positions << kept;
    w.shipper = kin();

    WaybillPositionItem added;
    added.identity = QStringLiteral("added");
    // No "doc": only the positions, appended behind those already held.
    w.fromVariantMap({{"positions", QVariantList{added.toVariantMap()}}});
    QCOMPARE(w.positions.size(), 2);
    QCOMPARE(w.positions.at(0).identity, QStringLiteral("kept"));
    QCOMPARE(w.positions.at(1).identity, QStringLiteral("added"));
    QCOMPARE(w.shipper, kin());

    // Organisation fields the submap does not name keep their values; the
    // server's ids and state are taken; local keys are not.
    w.fromVariantMap({{"doc",
                       QVariantMap{{"shipper", QVariantMap{{"fullName", "Новое имя"}}},
                                   {"id", Q_INT64_C(1) << 35},
                                   {"objVersion", 9},
                                   {"status", 11},
                                   {"localId", 44},
                                   {"xmlVersion", 3}}}});
    // This message has no positions key, so the two already held are neither repeated nor dropped.
    // The full map behaves the other way round and empties the list.
    QCOMPARE(w.positions.size(), 2);
    QCOMPARE(w.shipper.fullName, QStringLiteral("Новое имя"));
    QCOMPARE(w.shipper.clientRegId, kin().clientRegId);
    QCOMPARE(w.id, Q_INT64_C(1) << 35);
    QCOMPARE(w.objVersion, qint64(9));
    QCOMPARE(w.status, 11);
    QCOMPARE(w.localId, -1);
    QCOMPARE(w.xmlVersion, qint8(3));
}

void TestWaybillItem::fullMapRoundTrip()
{
    WaybillItem w = expectedVersion3();
    w.localId = 5;
    w.newDocLocalId = 6;
    w.fsrarId = QStringLiteral("030000194005");
    w.wbrId = QStringLiteral("TTN-1");
    w.wbrIdNew = QStringLiteral("TTN-2");
    w.unit = 3;
    // The server form and the XML texts have no separate name for this type. The full map carries
    // the number itself, 3, so the type survives the trip.
    w.type = WaybillItem::Outgoing;
    w.supplier = kin();
    w.base = QStringLiteral("основание");
    w.comment = QStringLiteral("комментарий");
    w.guid = QStringLiteral("6f2b1c1e-0000-4000-8000-000000000001");
    for (WaybillPositionItem &p : w.positions) {
        p.product.productType = 255; // the product's map form does not carry its type
        if (p.marks.isEmpty())
            p.marks = QStringList{QString()};
    }

    const QVariantMap map = w.toFullVariantMap();
    // Local time without a zone mark, unlike the UTC text of the server map. The calendar day
    // therefore stays the same in the text.
    QCOMPARE(map.value("date").toString(), QStringLiteral("2019-03-14T00:00:00"));
    QCOMPARE(map.value("docType").toInt(), 3);

    WaybillItem read;
    // A marker that must survive the read, which proves that this field is not touched. It is then
    // set to the value in w, because the final comparison covers the whole record.
    read.utmFormbUrl = QStringLiteral("not read");
    read.fromFullVariantMap(throughJson(map));
    QCOMPARE(read.utmFormbUrl, QStringLiteral("not read"));
    read.utmFormbUrl = w.utmFormbUrl;
    QCOMPARE(read.localId, 5);
    QCOMPARE(read.newDocLocalId, 6);
    QCOMPARE(read.fsrarId, w.fsrarId);
    QCOMPARE(read.wbrIdNew, w.wbrIdNew);
    QCOMPARE(read.base, w.base);
    QCOMPARE(read.comment, w.comment);
    QCOMPARE(read.guid, w.guid);
    compareWaybills(read, w);

    // A full map always names all three organisations.
    const QVariantMap empty = WaybillItem().toFullVariantMap();
    QVERIFY(empty.contains("shipper") && empty.contains("consignee") && empty.contains("supplier"));
}

void TestWaybillItem::fullMapReaderLoadsOrganisationsById()
{
    // The shipper comes with both a submap and an id, the consignee with a submap only. This shows
    // which source is used when both are there.
    QVariantMap map{{"shipper", tradeHouse().toVariantMap()},
                    {"idShipper", 17},
                    {"consignee", tradeHouse().toVariantMap()}};
    WaybillItem withoutDatabase;
    withoutDatabase.fromFullVariantMap(map);
    // The id wins even though no loader is set. The submap is not used as a fallback, and the
    // shipper ends as a default person.
    QCOMPARE(withoutDatabase.shipper, PersonItem());
    QCOMPARE(withoutDatabase.consignee, tradeHouse());

    RecordLoader::setPersonLoader(&loadedPerson);
    // The supplier has an id and no submap at all, and that is enough for it to be loaded.
    map.insert(QStringLiteral("idSupplier"), 18);
    WaybillItem w;
    w.fromFullVariantMap(map);
    QCOMPARE(w.shipper, loadedPerson(17));
    QCOMPARE(w.consignee, tradeHouse());
    QCOMPARE(w.supplier, loadedPerson(18));
}

void TestWaybillItem::fullMapWithoutPositionsEmptiesThem()
{
    WaybillItem w = expectedVersion2();
    // Only the positions are emptied when the map does not name them. The number is missing from
    // the map as well and keeps its value.
    w.fromFullVariantMap({{"xmlVersion", 3}});
    QVERIFY(w.positions.isEmpty());
    QCOMPARE(w.xmlVersion, qint8(3));
    QCOMPARE(w.number, expectedVersion2().number);
}

void TestWaybillItem::copyAndEquality()
{
    const WaybillItem original = expectedVersion3();
    WaybillItem copy(original);
    QVERIFY(copy == original);
    WaybillItem assigned;
    assigned = original;
    QVERIFY(assigned == original);

    // One difference at a time: the copy is set back to the original before each change, so every
    // inequality can only come from the field just altered.
    copy.xmlVersion = 2;
    QVERIFY(copy != original);
    copy = original;
    // The same two positions in another order make a different waybill. Access through the
    // non-const index detaches the copy's list, so the original keeps its order.
    std::swap(copy.positions[0], copy.positions[1]);
    QVERIFY(copy != original);
    copy = original;
    copy.utmUrl = QStringLiteral("x");
    QVERIFY(copy != original);
    copy = original;
    copy.objVersion = 1;
    QVERIFY(copy != original);
    copy = original;
    // Equality has to reach down through the organisation into its address.
    copy.consignee.address.description = QStringLiteral("x");
    QVERIFY(copy != original);
    copy = original;
    copy.guid = QStringLiteral("x");
    QVERIFY(copy != original);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include belongs below
// the class, because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWaybillItem)
#include "tst_waybillitem.moc"
