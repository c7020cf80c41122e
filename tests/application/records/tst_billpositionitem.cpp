/*
 * Pins down how a bill position record is filled from a register's report, from a Bottle element
 * and from a variant map, and how it is written back to a map and compared. Most tests start from
 * one of two helpers: readBottle parses a fragment, filledPosition builds a record in which the
 * compared fields differ from their defaults. The map tests send that record through toVariantMap
 * and fromVariantMap, with and without JSON between them. The equality test changes one field of
 * it at a time.
 */
#include "records/billpositionitem.h"

#include "fixtures/xmltestutils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Lets the record travel inside a QVariant, which addColumn and QFETCH need for the "other" column
// of the equality test.
Q_DECLARE_METATYPE(BillPositionItem)

using namespace XmlTestUtils;

namespace {

// Wraps the fragment in a root element, so the reader has to be moved to the Bottle before fromXml
// may read its attributes. If no Bottle is found the result is a default record, whose quantity is
// 0 and not the 1000 that readsBottle expects, so the failure shows there.
BillPositionItem readBottle(const QByteArray &bottle)
{
    QXmlStreamReader reader(QByteArray("<Cheque>") + bottle + QByteArray("</Cheque>"));
    if (!moveToStartElement(reader, QStringLiteral("Bottle")))
        return BillPositionItem();
    return BillPositionItem::fromXml(reader);
}

// Gives each field compared in equalityComparesEveryField a value other than its default, so a
// field lost on the way through a map or a comparison cannot go unnoticed.
BillPositionItem filledPosition()
{
    RegisterPosition r;
    r.position = 3;
    r.operation = BillPositionItem::Return;
    // Above 2147483647, so a code that passes through a signed 32-bit number would come back
    // changed.
    r.productCode = 4000000001u;
    r.quantity = 1000;
    // Negative on purpose: the map and JSON tests expect the sign to survive, whereas fromXml
    // stores the amount without it.
    r.price = -45050;
    r.sum = 45050;
    r.productName = QStringLiteral("VODKA 0.5");
    r.section = 2;
    BillPositionItem p(r);
    // The register's report fills none of these four, so they are set after construction.
    p.id = 17;
    p.idBill = 5;
    p.ean = QStringLiteral("4600682000013");
    p.pdf = QStringLiteral("22N29326ML64LG2TJF8CZ2K10121234567890A7EDCMPB3U2M7OS5AF3R09FQUO6SBEG");
    return p;
}

} // namespace

class TestBillPositionItem : public QObject
{
    Q_OBJECT

private slots:
    void newPositionDefaults();
    void takesWhatTheRegisterReported();
    void readsBottle_data();
    void readsBottle();
    void readerStaysOnTheBottle();
    void mapForm();
    void mapRoundTripsThroughJson();
    void mapReaderTakesAbsentKeysAsZero();
    void equalityComparesEveryField_data();
    void equalityComparesEveryField();
};

void TestBillPositionItem::newPositionDefaults()
{
    const BillPositionItem p;
    QCOMPARE(p.id, qint64(-1));
    QCOMPARE(p.idBill, qint64(-1));
    QCOMPARE(p.pos, 0);
    QCOMPARE(int(p.operation), 0);
    QCOMPARE(p.crCode, 0u);
    QCOMPARE(p.quantity, 0u);
    QCOMPARE(p.price, 0);
    QCOMPARE(p.sum, qint64(0));
    QCOMPARE(int(p.section), 0);
    // QString compares a null text equal to an empty one, so being non-null needs a check of its
    // own.
    for (const QString &text : {p.ean, p.pdf, p.productName}) {
        QVERIFY(!text.isNull());
        QVERIFY(text.isEmpty());
    }
}

void TestBillPositionItem::takesWhatTheRegisterReported()
{
    RegisterPosition r;
    // The values lie at the upper edge where that matters: 255 must not turn into -1, as it would
    // in a signed byte, and the product code fills all 32 bits.
    r.position = 255;
    r.operation = 7;
    r.productCode = 0xFFFFFFFFu;
    r.quantity = 2500;
    r.price = 12345;
    r.sum = 0xFFFFFFFFu;
    r.productName = QStringLiteral("Wine");
    r.section = 9;
    const BillPositionItem p(r);
    QCOMPARE(p.pos, 255);
    QCOMPARE(int(p.operation), 7);
    QCOMPARE(p.crCode, 0xFFFFFFFFu);
    QCOMPARE(p.quantity, 2500u);
    QCOMPARE(p.price, 12345);
    // The register's unsigned sum is widened, not read as negative.
    QCOMPARE(p.sum, qint64(0xFFFFFFFFLL));
    QCOMPARE(p.productName, QStringLiteral("Wine"));
    QCOMPARE(int(p.section), 9);
    // What the register does not report keeps the defaults of a new position.
    QCOMPARE(p.id, qint64(-1));
    QCOMPARE(p.idBill, qint64(-1));
    QVERIFY(!p.ean.isNull() && p.ean.isEmpty());
    QVERIFY(!p.pdf.isNull() && p.pdf.isEmpty());

    // A register that sent no name still gives an empty, not a null, text.
    QVERIFY(!BillPositionItem(RegisterPosition()).productName.isNull());
}

// The sign of the price decides the operation, and the price itself is kept as a count of
// hundredths without sign: "-1.50" gives operation 1 and price 150, "1.50" gives operation 0 and
// the same 150.
void TestBillPositionItem::readsBottle_data()
{
    QTest::addColumn<QByteArray>("bottle");
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("price");
    QTest::addColumn<QString>("pdf");
    QTest::addColumn<QString>("ean");

    QTest::newRow("sale") << QByteArray(
        R"(<Bottle barcode="MARK1" ean="4600682000013" price="1.50"/>)")
                          << 0 << 150 << "MARK1"
                          << "4600682000013";
    QTest::newRow("return") << QByteArray(R"(<Bottle barcode="MARK2" ean="46" price="-1.50"/>)")
                            << 1 << 150 << "MARK2"
                            << "46";
    QTest::newRow("no price") << QByteArray(R"(<Bottle barcode="MARK3" ean="46"/>)") << 0 << 0
                              << "MARK3"
                              << "46";
    QTest::newRow("no attributes") << QByteArray("<Bottle/>") << 0 << 0 << ""
                                   << "";
    // An unreadable price counts as 0, and 0 is not negative, so the operation stays 0.
    QTest::newRow("price not a number") << QByteArray(R"(<Bottle price="abc"/>)") << 0 << 0 << ""
                                        << "";
    // The operation follows the value read, not the minus sign in the text.
    QTest::newRow("minus zero") << QByteArray(R"(<Bottle price="-0.00"/>)") << 0 << 0 << ""
                                << "";
    // Further decimals are cut, not rounded: -0.999 becomes -99 hundredths, hence price 99 and
    // operation 1.
    QTest::newRow("three decimals") << QByteArray(R"(<Bottle price="-0.999"/>)") << 1 << 99 << ""
                                    << "";
    // Beyond 32 bits only the low 32 are kept.
    QTest::newRow("huge price") << QByteArray(R"(<Bottle price="42949672.97"/>)") << 0 << 1 << ""
                                << "";
    // This is the smallest 64-bit count, -9223372036854775808. Its low 32 bits are all zero, so
    // the price becomes 0, yet the operation is still 1: the sign has to be taken before the
    // number is narrowed.
    QTest::newRow("smallest count")
        << QByteArray(R"(<Bottle price="-92233720368547758.08"/>)") << 1 << 0 << ""
        << "";
}

void TestBillPositionItem::readsBottle()
{
    QFETCH(QByteArray, bottle);
    QFETCH(int, operation);
    QFETCH(int, price);
    QFETCH(QString, pdf);
    QFETCH(QString, ean);

    const BillPositionItem p = readBottle(bottle);
    QCOMPARE(int(p.operation), operation);
    QCOMPARE(p.price, price);
    QCOMPARE(p.pdf, pdf);
    QCOMPARE(p.ean, ean);
    // Expected for each row, even a bare Bottle without attributes, because the element's data
    // here holds no quantity. The fields below are not filled from the XML either.
    QCOMPARE(p.quantity, 1000u);
    QCOMPARE(p.pos, 0);
    QCOMPARE(p.crCode, 0u);
    QCOMPARE(p.sum, qint64(0));
    QVERIFY(p.productName.isEmpty());
}

void TestBillPositionItem::readerStaysOnTheBottle()
{
    QXmlStreamReader reader(QByteArray(R"(<Cheque><Bottle price="1.00"/><Bottle/></Cheque>)"));
    QVERIFY(moveToStartElement(reader, QStringLiteral("Bottle")));
    // The result is dropped, as only the reader's place matters. Had fromXml read on to the end of
    // the element, the start-element check below would fail and a caller's own loop would be out
    // of step.
    BillPositionItem::fromXml(reader);
    QVERIFY(reader.isStartElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("Bottle"));
    QVERIFY(!reader.hasError());
}

void TestBillPositionItem::mapForm()
{
    const QVariantMap map = filledPosition().toVariantMap();
    QStringList keys = {"pos",         "operation", "crCode", "ean",     "pdf",
                        "productName", "quantity",  "price",  "section", "tax"};
    // QMap returns its keys in ascending order, so the expected list must be sorted before the two
    // can match.
    keys.sort();
    QCOMPARE(map.keys(), keys);
    QCOMPARE(map.value("pos"), QVariant(3));
    QCOMPARE(map.value("operation"), QVariant(1));
    QCOMPARE(map.value("crCode"), QVariant(4000000001u));
    QCOMPARE(map.value("ean"), QVariant(QStringLiteral("4600682000013")));
    QCOMPARE(map.value("productName"), QVariant(QStringLiteral("VODKA 0.5")));
    QCOMPARE(map.value("quantity"), QVariant(1000u));
    QCOMPARE(map.value("price"), QVariant(-45050));
    QCOMPARE(map.value("section"), QVariant(2));
    // Written as 0 although filledPosition sets no such value.
    QCOMPARE(map.value("tax"), QVariant(0));
    QVERIFY(!map.contains("sum"));
    QVERIFY(!map.contains("id"));
}

void TestBillPositionItem::mapRoundTripsThroughJson()
{
    // Neither the row ids nor the register's sum travel.
    BillPositionItem expected = filledPosition();
    expected.id = -1;
    expected.idBill = -1;
    expected.sum = 0;

    // JSON has a single number type, so the values may come back as other variant types than
    // toVariantMap wrote. The reader must convert them, and 4000000001 must survive that.
    const QByteArray json
        = QJsonDocument(QJsonObject::fromVariantMap(filledPosition().toVariantMap())).toJson();
    const QVariantMap back = QJsonDocument::fromJson(json).object().toVariantMap();
    const BillPositionItem read = BillPositionItem::fromVariantMap(back);
    // Compared on its own first, because QCOMPARE prints both numbers while the QVERIFY below only
    // reports false.
    QCOMPARE(read.price, -45050);
    QVERIFY(read == expected);
    // The same trip without JSON, with the variant types just as toVariantMap made them.
    QVERIFY(BillPositionItem::fromVariantMap(expected.toVariantMap()) == expected);
}

void TestBillPositionItem::mapReaderTakesAbsentKeysAsZero()
{
    const BillPositionItem p = BillPositionItem::fromVariantMap(QVariantMap());
    QCOMPARE(p.pos, 0);
    QCOMPARE(int(p.operation), 0);
    // A map without a quantity gives 0, unlike a Bottle element, which gives 1000.
    QCOMPARE(p.quantity, 0u);
    QCOMPARE(p.price, 0);
    QVERIFY(p.ean.isEmpty());

    // Values of the wrong kind convert to nothing rather than fail.
    QVariantMap odd;
    odd.insert("pos", QVariantList());
    odd.insert("price", QStringLiteral("many"));
    odd.insert("pdf", QVariantMap());
    const BillPositionItem q = BillPositionItem::fromVariantMap(odd);
    QCOMPARE(q.pos, 0);
    QCOMPARE(q.price, 0);
    QVERIFY(q.pdf.isEmpty());
}

void TestBillPositionItem::equalityComparesEveryField_data()
{
    QTest::addColumn<BillPositionItem>("other");
    const BillPositionItem base = filledPosition();
    BillPositionItem p;

// Starts again from the base each time, so a row differs in exactly one field, and names the row
// after that field. A failing row thus tells which field the comparison skips.
#define CHANGED(field, value) \
    p = base; \
    p.field = value; \
    QTest::newRow(#field) << p;

    // Each value must differ from the one in filledPosition, such as 18 against 17 here, or the
    // row would equal the base and fail. A field added to the record needs its own line.
    CHANGED(id, 18)
    CHANGED(idBill, 6)
    CHANGED(pos, 4)
    CHANGED(operation, 0)
    CHANGED(crCode, 1)
    CHANGED(ean, QStringLiteral("1"))
    CHANGED(pdf, QStringLiteral("1"))
    CHANGED(quantity, 2000)
    CHANGED(price, 1)
    CHANGED(sum, 1)
    CHANGED(productName, QStringLiteral("1"))
    CHANGED(section, 1)
#undef CHANGED
}

void TestBillPositionItem::equalityComparesEveryField()
{
    QFETCH(BillPositionItem, other);
    const BillPositionItem base = filledPosition();
    // An untouched copy must be equal; otherwise an operator that always finds a difference would
    // pass each row.
    QVERIFY(base == BillPositionItem(base));
    QVERIFY(base != other);
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestBillPositionItem)
#include "tst_billpositionitem.moc"
