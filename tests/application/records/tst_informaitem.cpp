/*
 * Covers form A information as XML lines, as a variant map and as a block nested inside a
 * charge-on line. A fully filled sample serves as the common reference: tests write it, read it
 * back or change one field and compare. Four of the XML lines are present even when empty, while
 * the fix number and fix date each appear only when set. Reading from a map is a partial update,
 * so keys that are absent leave their fields alone.
 */
#include "records/chargeonpositionitem.h"
#include "records/informaitem.h"

#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Lets test columns and QFETCH hold the item in a variant. It has to stand at global scope, before
// the first use of the type in a column.
Q_DECLARE_METATYPE(InformAItem)

// Form-A information and the first-format charge-on line that carries it.
class TestInformAItem : public QObject
{
    Q_OBJECT

private slots:
    void newRecordDefaults();
    void lines_data();
    void lines();
    void textsAreEscaped();
    void linesValidate();
    void mapRoundTrip();
    void mapReaderTakesPresentKeys();
    void equality();
    void chargeOnLines();
};

namespace {

// Single access point to the shared sample. The expected texts below repeat its values, for
// example quantity 120 and TTN date 2019-03-14, so changing the sample means changing them too.
InformAItem full()
{
    return EgaisSamples::formA();
}

} // namespace

void TestInformAItem::newRecordDefaults()
{
    const InformAItem a;
    QCOMPARE(a.quantity(), 0u);
    QVERIFY(a.bottlingDate().isNull());
    QVERIFY(a.ttnDate().isNull());
    QVERIFY(a.egaisFixDate().isNull());
    // Texts start empty but not null, while the three dates start null.
    QVERIFY(a.ttnNumber().isEmpty() && !a.ttnNumber().isNull());
    QVERIFY(a.egaisFixNumber().isEmpty() && !a.egaisFixNumber().isNull());
    QVERIFY(a == InformAItem());
}

void TestInformAItem::lines_data()
{
    QTest::addColumn<InformAItem>("item");
    QTest::addColumn<QStringList>("expected");

    // An unset field among these four still produces its element, with an empty body for dates and
    // texts and 0 for the quantity.
    const QStringList defaults{"<iab:Quantity>0</iab:Quantity>",
                               "<iab:BottlingDate></iab:BottlingDate>",
                               "<iab:TTNNumber></iab:TTNNumber>", "<iab:TTNDate></iab:TTNDate>"};
    QTest::newRow("default") << InformAItem() << defaults;

    // Number and date are tested apart because each is left out on its own; neither waits for the
    // other.
    InformAItem numberOnly;
    numberOnly.setEgaisFixNumber(QStringLiteral("F-1"));
    // The constant list is copied before the extra line is appended, so the next row starts from
    // the same four lines.
    QTest::newRow("fix number without date")
        << numberOnly << (QStringList(defaults) << "<iab:EGAISFixNumber>F-1</iab:EGAISFixNumber>");

    InformAItem dateOnly;
    dateOnly.setEgaisFixDate(QDate(2019, 3, 15));
    QTest::newRow("fix date without number")
        << dateOnly << (QStringList(defaults) << "<iab:EGAISFixDate>2019-03-15</iab:EGAISFixDate>");

    QTest::newRow("full") << full()
                          << QStringList{"<iab:Quantity>120</iab:Quantity>",
                                         "<iab:BottlingDate>2019-01-10</iab:BottlingDate>",
                                         "<iab:TTNNumber>ТН-00417</iab:TTNNumber>",
                                         "<iab:TTNDate>2019-03-14</iab:TTNDate>",
                                         "<iab:EGAISFixNumber>0123456789</iab:EGAISFixNumber>",
                                         "<iab:EGAISFixDate>2019-03-15</iab:EGAISFixDate>"};
}

void TestInformAItem::lines()
{
    QFETCH(InformAItem, item);
    QFETCH(QStringList, expected);
    QCOMPARE(item.toXml(), expected);
    // Both format versions produce identical lines for this block.
    QCOMPARE(item.toXml_v2(), expected);
}

void TestInformAItem::textsAreEscaped()
{
    InformAItem a = full();
    a.setTtnNumber(QStringLiteral("ТН & <17>"));
    a.setEgaisFixNumber(QStringLiteral("F&1"));
    const QStringList lines = a.toXml();
    // Index 2 is the TTN number and index 4 the fix number, which exists only because the sample
    // sets it.
    QCOMPARE(lines.at(2), QStringLiteral("<iab:TTNNumber>ТН &amp; &lt;17&gt;</iab:TTNNumber>"));
    QCOMPARE(lines.at(4), QStringLiteral("<iab:EGAISFixNumber>F&amp;1</iab:EGAISFixNumber>"));
}

void TestInformAItem::linesValidate()
{
    // The form-A block of a second-version charge-on act.
    const QByteArray xml = "<InformF1 xmlns:iab=\"http://fsrar.ru/WEGAIS/ActInventoryF1F2Info\">"
        + full().toXml_v2().join(QString()).toUtf8() + "</InformF1>";
    // The lines are a fragment without a root, so they are wrapped in an element that declares the
    // iab prefix and checked against a named schema type instead of a whole document.
    const QString complaints = EgaisSchema::validateAsType(
        xml, QStringLiteral("InformF1"), QStringLiteral("ActInventoryF1F2Info.xsd"),
        QStringLiteral("http://fsrar.ru/WEGAIS/ActInventoryF1F2Info"),
        QStringLiteral("iab:InformF1RegType"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
}

void TestInformAItem::mapRoundTrip()
{
    const QVariantMap map = full().toVariantMap();
    // The keys come out sorted. The quantity goes under the short key qty.
    QCOMPARE(map.keys(),
             (QStringList{"bottlingDate", "egaisFixDate", "egaisFixNumber", "qty", "ttnDate",
                          "ttnNumber"}));
    QCOMPARE(map.value("bottlingDate").toString(), QStringLiteral("2019-01-10"));
    QCOMPARE(map.value("qty").toUInt(), 120u);

    InformAItem read;
    // Passing through a JSON object turns the quantity into a JSON number and leaves the dates as
    // text, and the reader has to accept both.
    read.fromVariantMap(QJsonDocument(QJsonObject::fromVariantMap(map)).object().toVariantMap());
    QCOMPARE(read, full());

    const QVariantMap empty = InformAItem().toVariantMap();
    // A null date is written as an empty string, and reading that string gives a null date again,
    // so the default item survives the round trip.
    QCOMPARE(empty.value("ttnDate").toString(), QString());
    InformAItem back;
    back.fromVariantMap(empty);
    QCOMPARE(back, InformAItem());
}

void TestInformAItem::mapReaderTakesPresentKeys()
{
    InformAItem a = full();
    a.fromVariantMap(QVariantMap());
    QCOMPARE(a, full());
    a.fromVariantMap({{"ttnDate", "2020-02-29"}});
    QCOMPARE(a.ttnDate(), QDate(2020, 2, 29));
    // After the one changed date is put back, equality with the sample proves that the other
    // fields were not touched.
    a.setTtnDate(full().ttnDate());
    QCOMPARE(a, full());
    // A key that is present but unreadable clears the field: the former date 2019-01-10 does not
    // survive a value that is not in ISO form.
    a.fromVariantMap({{"bottlingDate", "29.02.2020"}});
    QVERIFY(a.bottlingDate().isNull());
}

void TestInformAItem::equality()
{
    const InformAItem base = full();
    InformAItem other = base;
    other.setQuantity(1);
    QVERIFY(other != base);
    other = base;
    // Clearing a set date must count as a difference, not just replacing it.
    other.setEgaisFixDate(QDate());
    QVERIFY(other != base);
    other = base;
    other.setTtnNumber(QStringLiteral("x"));
    QVERIFY(other != base);
}

void TestInformAItem::chargeOnLines()
{
    ChargeOnPositionItem p;
    // The expected list is put together from the nested items' own lines, so this test checks the
    // order and the wrapping elements, not the nested content.
    const QStringList defaults = QStringList{"<ain:Identity>0</ain:Identity>", "<ain:Product>"}
        << ProductItem().toXml()
        << QStringList{"</ain:Product>", "<ain:Quantity>0</ain:Quantity>", "<ain:InformAB>",
                       "<ain:InformABReg>", "<ain:InformA>"}
        << InformAItem().toXml()
        << QStringList{"</ain:InformA>", "</ain:InformABReg>", "</ain:InformAB>"};
    QCOMPARE(p.toXml(), defaults);
    // Guards the expectation above: a default form A contributes exactly its four fixed lines.
    QCOMPARE(InformAItem().toXml().size(), 4);

    p.setIdentity(4);
    p.setQuantity(12);
    p.setInformA(full());
    ProductItem product;
    product.name = QStringLiteral("Коньяк");
    product.capacity = 500;
    p.setProduct(product);
    QCOMPARE(p.toXml().first(), QStringLiteral("<ain:Identity>4</ain:Identity>"));
    QVERIFY(p.toXml().contains(QStringLiteral("<ain:Quantity>12</ain:Quantity>")));
    QVERIFY(p.toXml().contains(QStringLiteral("<iab:TTNNumber>ТН-00417</iab:TTNNumber>")));

    ChargeOnPositionItem q = p;
    QVERIFY(q == p);
    // The nested product and form A are reset one at a time, so each must take part in the
    // comparison.
    q.setProduct(ProductItem());
    QVERIFY(q != p);
    q = p;
    q.setInformA(InformAItem());
    QVERIFY(q != p);
}

QTEST_GUILESS_MAIN(TestInformAItem)
#include "tst_informaitem.moc"
