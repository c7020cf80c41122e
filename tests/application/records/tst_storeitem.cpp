/*
 * Tests how a stock position is read from XML, written to a map and compared with another.
 * position() builds an element in one of two versions and readPosition() hands it to the parser of
 * a chosen version, so the two can also be mismatched on purpose. filledItem() supplies the map
 * and equality tests with an item from a fixture. A slot ending in _data fills a table, and Qt
 * Test runs the slot named without that ending once per row.
 */
#include "records/storeitem.h"

#include "fixtures/xmltestutils.h"

#include <QtTest>

using namespace XmlTestUtils;

// Lets a StoreItem travel inside a QVariant, which the "other" column and its QFETCH rely on.
Q_DECLARE_METATYPE(StoreItem)

namespace {

// A position element of the first or second version with a product of the
// given capacity (litres; empty for an unpacked product).
QByteArray position(const QByteArray &quantity, const QByteArray &capacity, bool secondVersion,
                    bool quantityFirst = true)
{
    // Without a capacity the Capacity element is left out altogether, not written empty; its
    // absence is what makes the product unpacked.
    const QByteArray product = "<Product><FullName>P</FullName><AlcCode>1</AlcCode>"
        + (capacity.isEmpty() ? QByteArray() : "<Capacity>" + capacity + "</Capacity>")
        + "</Product>";
    const QByteArray quantityElement = "<Quantity>" + quantity + "</Quantity>";
    // The versions differ in these element names while the values stay the same, so an id missing
    // after reading comes down to the name.
    const QByteArray regIds = secondVersion
        ? QByteArray("<InformF1RegId>FA-1</InformF1RegId><InformF2RegId>FB-1</InformF2RegId>")
        : QByteArray("<InformARegId>FA-1</InformARegId><InformBRegId>FB-1</InformBRegId>");
    // With the quantity first, the parser meets the number before the capacity that decides its
    // unit, so it can't settle the result at that point.
    return "<StockPosition>"
        + (quantityFirst ? quantityElement + regIds + product : product + regIds + quantityElement)
        + "</StockPosition>";
}

// Puts the reader on the start tag of the position before calling a parser, so the XML has to
// begin with that element.
StoreItem readPosition(const QByteArray &xml, bool secondVersion)
{
    QXmlStreamReader reader(xml);
    reader.readNext(); // the start of the document
    reader.readNext(); // the position element
    return secondVersion ? StoreItem::fromXml_v2(reader) : StoreItem::fromXml(reader);
}

StoreItem filledItem()
{
    QXmlStreamReader reader(
        readFixture(QStringLiteral("application/records/data/replyrests_v2.xml")));
    if (!moveToStartElement(reader, QStringLiteral("StockPosition")))
        return StoreItem();
    StoreItem item = StoreItem::fromXml_v2(reader);
    // Neither value is a default (-1 and no marks), and the two marks differ, so swapping them or
    // dropping one yields an unequal item.
    item.localId = 8;
    item.marks = QStringList{QStringLiteral("M1"), QStringLiteral("M2")};
    return item;
}

} // namespace

class TestStoreItem : public QObject
{
    Q_OBJECT

private slots:
    void newPositionDefaults();
    void quantityByProductKind_data();
    void quantityByProductKind();
    void registrationIdsByVersion_data();
    void registrationIdsByVersion();
    void stopsAtThePositionEnd();
    void mapForm();
    void equalityComparesEveryField_data();
    void equalityComparesEveryField();
};

void TestStoreItem::newPositionDefaults()
{
    const StoreItem item;
    QCOMPARE(item.localId, -1);
    QCOMPARE(item.quantity, 0);
    // QString tells null from empty, and isEmpty() alone would also pass for a null id.
    QVERIFY(!item.formARegId.isNull() && item.formARegId.isEmpty());
    QVERIFY(!item.formBRegId.isNull() && item.formBRegId.isEmpty());
    QCOMPARE(item.storeKind, int(StoreItem::Stock));
    QVERIFY(item.marks.isEmpty());
    QVERIFY(item.product == ProductItem());
    QCOMPARE(item.status, qint32(ServerSyncedItem::ReadyToSend));
}

// A product with a capacity is counted in whole pieces; one without is counted in ten-thousandths,
// so 0.05 gives 500. Text that is no number, or a result that doesn't fit an int, gives 0.
void TestStoreItem::quantityByProductKind_data()
{
    QTest::addColumn<QByteArray>("quantity");
    QTest::addColumn<QByteArray>("capacity");
    QTest::addColumn<bool>("quantityFirst");
    QTest::addColumn<int>("expected");

    QTest::newRow("packed whole") << QByteArray("12.000") << QByteArray("0.5") << true << 12;
    QTest::newRow("packed truncated") << QByteArray("2.9") << QByteArray("0.5") << true << 2;
    // The fraction is cut toward zero; rounding down would give -4.
    QTest::newRow("packed negative") << QByteArray("-3.7") << QByteArray("0.5") << true << -3;
    QTest::newRow("unpacked") << QByteArray("0.05") << QByteArray() << true << 500;
    QTest::newRow("unpacked, product first") << QByteArray("0.05") << QByteArray() << false << 500;
    QTest::newRow("packed, product first") << QByteArray("0.05") << QByteArray("0.7") << false << 0;
    // A comma is not taken as a decimal point, and the digits before it are not kept either: the
    // result is 0, not 2.
    QTest::newRow("packed comma") << QByteArray("2,5") << QByteArray("0.5") << true << 0;
    QTest::newRow("packed comma, three decimals")
        << QByteArray("12,000") << QByteArray("0.5") << true << 0;
    QTest::newRow("packed not a number") << QByteArray("many") << QByteArray("0.5") << true << 0;
    // 1e40 fits a double but not an int, and 3000000000 in the next row is above the int maximum
    // of 2147483647.
    QTest::newRow("packed beyond range") << QByteArray("1e40") << QByteArray("0.5") << true << 0;
    QTest::newRow("packed too big") << QByteArray("3000000000") << QByteArray("0.5") << true << 0;
    QTest::newRow("packed not finite") << QByteArray("inf") << QByteArray("0.5") << true << 0;
    QTest::newRow("packed nan") << QByteArray("nan") << QByteArray("0.5") << true << 0;
    // The number itself fits an int, but 9999999 * 10000 = 99999990000 does not, so the range has
    // to hold for the scaled value.
    QTest::newRow("unpacked beyond range") << QByteArray("9999999") << QByteArray() << true << 0;
    QTest::newRow("empty") << QByteArray() << QByteArray("0.5") << true << 0;
}

void TestStoreItem::quantityByProductKind()
{
    QFETCH(QByteArray, quantity);
    QFETCH(QByteArray, capacity);
    QFETCH(bool, quantityFirst);
    QFETCH(int, expected);
    for (const bool secondVersion : {false, true}) {
        const StoreItem item = readPosition(
            position(quantity, capacity, secondVersion, quantityFirst), secondVersion);
        QCOMPARE(item.quantity, expected);
    }
}

void TestStoreItem::registrationIdsByVersion_data()
{
    QTest::addColumn<bool>("writtenAsSecond");
    QTest::addColumn<bool>("readAsSecond");
    QTest::addColumn<QString>("formB");

    QTest::newRow("first as first") << false << false << "FB-1";
    QTest::newRow("second as second") << true << true << "FB-1";
    // A parser skips the id elements of the other version, which leaves both ids empty.
    QTest::newRow("second as first") << true << false << "";
    QTest::newRow("first as second") << false << true << "";
}

void TestStoreItem::registrationIdsByVersion()
{
    QFETCH(bool, writtenAsSecond);
    QFETCH(bool, readAsSecond);
    QFETCH(QString, formB);
    const StoreItem item = readPosition(position("1", "0.5", writtenAsSecond), readAsSecond);
    QCOMPARE(item.formBRegId, formB);
    QCOMPARE(item.formARegId, formB.isEmpty() ? QString() : QStringLiteral("FA-1"));
    // QCOMPARE treats a null and an empty QString as equal, so the comparison above can't show
    // that the id is not null.
    QVERIFY(!item.formBRegId.isNull());
}

void TestStoreItem::stopsAtThePositionEnd()
{
    QXmlStreamReader reader(QByteArray("<Products>") + position("1", "0.5", true)
                            + "<ShopPosition><Quantity>7</Quantity></ShopPosition></Products>");
    QVERIFY(moveToStartElement(reader, QStringLiteral("StockPosition")));
    const StoreItem first = StoreItem::fromXml_v2(reader);
    QCOMPARE(first.quantity, 1);
    // The parser must stop on the end tag of its own position. Reading further would swallow the
    // start of the next one, and a loop over positions would lose items.
    QVERIFY(reader.isEndElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("StockPosition"));
    QVERIFY(moveToStartElement(reader, QStringLiteral("ShopPosition")));
    // Unpacked by default: no Product element gives capacity 0.
    QCOMPARE(StoreItem::fromXml_v2(reader).quantity, 70000);
    QCOMPARE(reader.name().toString(), QStringLiteral("ShopPosition"));
}

void TestStoreItem::mapForm()
{
    const StoreItem item = filledItem();
    const QVariantMap map = item.toVariantMap();
    // localId and marks are set in filledItem() but stay out of the map. The list is sorted
    // because QVariantMap returns its keys in ascending order.
    QStringList keys = {"quantity", "formARegId", "formBRegId", "storeKind", "product"};
    keys.sort();
    QCOMPARE(map.keys(), keys);
    QCOMPARE(map.value("quantity"), QVariant(12));
    QCOMPARE(map.value("formARegId").toString(), QStringLiteral("FA-000000043416221"));
    QCOMPARE(map.value("formBRegId").toString(), QStringLiteral("FB-000001234567001"));
    QCOMPARE(map.value("storeKind"), QVariant(0));
    QCOMPARE(map.value("product").toMap(), item.product.toVariantMap());
    QCOMPARE(map.value("product").toMap().value("egaisCode").toString(),
             QStringLiteral("0150320000003476153"));
}

void TestStoreItem::equalityComparesEveryField_data()
{
    QTest::addColumn<StoreItem>("other");
    const StoreItem base = filledItem();
    StoreItem s;

// Starts again from base, so a row differs in one field, and names the row after that field. A
// value containing a bare comma would split into extra macro arguments, which is why the rows for
// marks are written out below.
#define CHANGED(field, value) \
    s = base; \
    s.field = value; \
    QTest::newRow(#field) << s;

    CHANGED(status, ServerSyncedItem::SentToServer)
    CHANGED(id, 3)
    CHANGED(localId, 9)
    CHANGED(quantity, 13)
    CHANGED(formARegId, QStringLiteral("FA-2"))
    CHANGED(formBRegId, QStringLiteral("FB-2"))
    CHANGED(product.name, QStringLiteral("Other"))
    CHANGED(storeKind, StoreItem::Shop)
#undef CHANGED
    s = base;
    s.marks = QStringList{QStringLiteral("M2"), QStringLiteral("M1")};
    QTest::newRow("mark order") << s;
    s = base;
    s.marks.removeLast();
    QTest::newRow("one mark fewer") << s;
}

void TestStoreItem::equalityComparesEveryField()
{
    QFETCH(StoreItem, other);
    const StoreItem base = filledItem();
    // Guards against a comparison that is false for equal items, which would let the next check
    // pass in all rows.
    QVERIFY(base == StoreItem(base));
    QVERIFY(base != other);
}

QTEST_GUILESS_MAIN(TestStoreItem)
#include "tst_storeitem.moc"
