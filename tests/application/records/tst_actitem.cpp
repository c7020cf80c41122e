/*
 * Checks how an act is read from the three XML versions of a waybill act and how it travels
 * through two variant-map forms. XML tests take either fixture files or text built by the helpers
 * below, run it through one of the readers and compare the resulting item, often along with the
 * state the reader is left in. Map tests start from one filled sample, pass its map through JSON
 * as a real exchange would, and read it into a fresh item. The terminal id is shared state in
 * Settings, so defaults are restored around each test.
 */
#include "records/actitem.h"
#include "settings/settings.h"

#include "fixtures/egaisschema.h"
#include "fixtures/xmltestutils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

using namespace XmlTestUtils;

namespace {

const char mark1[] = "22NUJZDE8GXD6NCF10EPF9110710913909960OC9IS0J8HT9LGMXG9EDN581U33XTPLP";

// The stream reader is local here, so tests that look at its error or its position afterwards
// build their own.
ActItem read(const QByteArray &xml, bool secondVersion)
{
    QXmlStreamReader reader(xml);
    return secondVersion ? ActItem::fromXml_v2(reader) : ActItem::fromXml(reader);
}

// A first- or second-version act on a waybill with the given verdict element
// (none when empty) and positions.
QByteArray act(bool secondVersion, const QByteArray &isAccept, int positions)
{
    const QByteArray root = secondVersion ? "WayBillAct_v2" : "WayBillAct";
    // Besides the root, the name of the form B element is what differs between the two versions.
    const QByteArray formB = secondVersion ? "InformF2RegId" : "InformBRegId";
    QByteArray xml = "<ns:Documents xmlns:ns=\"urn:ns\" xmlns:wa=\"urn:wa\"><ns:Document><ns:"
        + root + "><wa:Header>";
    // An empty argument leaves the element out altogether. A test that wants the element present
    // but without text passes an empty CDATA section instead.
    if (!isAccept.isEmpty())
        xml += "<wa:IsAccept>" + isAccept + "</wa:IsAccept>";
    xml += "<wa:ACTNUMBER>1</wa:ACTNUMBER><wa:ActDate>2019-05-12</wa:ActDate>"
           "<wa:WBRegId>TTN-1</wa:WBRegId></wa:Header><wa:Content>";
    // Position n gets identity n, form B "FB-n" and quantity n, so with two positions the second
    // reads 2, FB-2 and 2. Tests rebuild the expected values from the index.
    for (int i = 1; i <= positions; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<wa:Position><wa:Identity>" + n + "</wa:Identity><wa:" + formB + ">FB-" + n
            + "</wa:" + formB + "><wa:RealQuantity>" + n + "</wa:RealQuantity></wa:Position>";
    }
    xml += "</wa:Content></ns:" + root + "></ns:Document></ns:Documents>";
    return xml;
}

// The same as a third-version act (`WayBillAct_v3`), each position with
// `marks` excise marks.
QByteArray thirdVersionAct(const QByteArray &isAccept, int positions, int marks = 0)
{
    // The name occurs in both the opening and the closing tag, and the replacement changes both,
    // so the document stays well formed.
    QByteArray xml = act(true, isAccept, positions).replace("WayBillAct_v2", "WayBillAct_v3");
    for (int i = 0, at = 0; i < positions; ++i) {
        // Moves to just behind the next quantity element. The marks go in at that point, and the
        // next search starts there too; the inserted block holds no quantity element, so the
        // search goes on to the following position.
        at = xml.indexOf("</wa:RealQuantity>", at) + int(qstrlen("</wa:RealQuantity>"));
        QByteArray block = "<wa:MarkInfo>";
        for (int m = 0; m < marks; ++m)
            block += "<ce:amc>" + QByteArray(mark1) + "</ce:amc>";
        block += "</wa:MarkInfo>";
        // With no marks the element is left out, not written empty.
        if (marks > 0)
            xml.insert(at, block);
    }
    // The marks use the ce prefix, which must be declared on the root; an undeclared prefix would
    // make a namespace-aware reader report an error.
    return xml.replace("xmlns:wa=", "xmlns:ce=\"urn:ce\" xmlns:wa=");
}

// Quantities are whole numbers of ten-thousandths: 5000 stands for 0.5000 and 220000 for 22.0000.
ActPositionItem position(const QString &identity, const QString &formB, quint32 quantity)
{
    ActPositionItem p;
    p.identity = identity;
    p.currFormBRegId = formB;
    p.quantity = quantity;
    return p;
}

// A filled act for the comparison and map tests. Its two positions differ on purpose: the first
// has a product, a mark and form A data, the second only identity, form B and quantity, so both
// full and sparse positions make each trip.
ActItem sample()
{
    ActItem a;
    a.localId = 15;
    a.type = ActItem::ChargeOn;
    a.guid = QStringLiteral("6f2b1c1e-8a54-4b0f-9d93-1f0d3c0e2a11");
    a.docLocalId = 4;
    // 2 to the power 40 does not fit in 32 bits, so a narrowing anywhere on the way would show,
    // yet a JSON number held as a double still carries it exactly.
    a.docId = Q_INT64_C(1) << 40;
    a.actNumber = QStringLiteral("АКТ-5");
    a.actDate = QDate(2019, 5, 12);
    a.description = QStringLiteral("Постановка на баланс остатков");
    a.wbrId = QStringLiteral("TTN-1");
    a.regId = QStringLiteral("ACT-REG-1");
    a.regIdParent = QStringLiteral("ACT-REG-0");
    ActPositionItem p = position("1", "FB-1", 6);
    p.product.name = QStringLiteral("Водка");
    p.product.capacity = 500;
    p.product.egaisCode = QStringLiteral("0150320000003476153");
    p.product.productCode = QStringLiteral("200");
    p.product.productType = 255;
    p.marks = QStringList{mark1};
    p.informA.setTtnNumber(QStringLiteral("ТН-1"));
    p.informA.setBottlingDate(QDate(2019, 1, 10));
    a.positions << p << position("2", "FB-2", 5000);
    return a;
}

// Turns the map into a JSON object and back, so values arrive in the types JSON leaves them in,
// not in those the writer put in.
QVariantMap throughJson(const QVariantMap &map)
{
    return QJsonDocument(QJsonObject::fromVariantMap(map)).object().toVariantMap();
}

} // namespace

// Qt Test runs the private slots as tests in the order declared; a slot ending in _data fills the
// rows for the test of the same name, and init and cleanup run around each row.
class TestActItem : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newActDefaults();
    void typeFromIsAccept_data();
    void typeFromIsAccept();
    void localGuid();
    void fixturesValidate_data();
    void fixturesValidate();
    void readsFirstVersionFixture();
    void readsSecondVersionFixture();
    void readsThirdVersionFixture();
    void thirdVersionKeepsItsVerdict_data();
    void thirdVersionKeepsItsVerdict();
    void thirdVersionReadsAsTheFirstWhereNothingWasLost_data();
    void thirdVersionReadsAsTheFirstWhereNothingWasLost();
    void typeOfReadAct_data();
    void typeOfReadAct();
    void firstVersionReaderStopsAtItsAct();
    void badDateLeavesTheRest();
    void hostileInputEndsCleanly_data();
    void hostileInputEndsCleanly();
    void assignmentKeepsWideDocId();
    void equality();

    void serverMapOfNewAct();
    void serverMapSendsDateAsUtcInstant();
    void serverMapDate_data();
    void serverMapDate();
    void serverMapRoundTrip();
    void serverMapReaderEmptiesPositions();
    void secondKeySetRoundTrip();
};

void TestActItem::init()
{
    // Some tests set the terminal id, and it goes into the guids being compared, so no value from
    // an earlier test may remain.
    Settings::restoreDefaults();
}

void TestActItem::cleanup()
{
    Settings::restoreDefaults();
}

void TestActItem::newActDefaults()
{
    const ActItem a;
    // The casts compare just the inherited part of the act, so a wrong default in a base is told
    // apart from one in the act's own fields.
    QVERIFY(static_cast<const ServerSyncedItem &>(a) == ServerSyncedItem());
    QVERIFY(static_cast<const UtmStoredItem &>(a) == UtmStoredItem());
    QCOMPARE(a.localId, -1);
    QCOMPARE(a.type, 1);
    QCOMPARE(a.docLocalId, -1);
    QCOMPARE(a.docId, qint64(-1));
    QVERIFY(a.actDate.isNull());
    for (const QString &text :
         {a.guid, a.actNumber, a.description, a.wbrId, a.regId, a.regIdParent}) {
        QVERIFY(text.isEmpty());
        // The texts have to be empty but not null, a difference that comparing with an empty
        // string would not show.
        QVERIFY(!text.isNull());
    }
    QVERIFY(a.positions.isEmpty());
    QVERIFY(a == ActItem());
    QVERIFY(qRegisterMetaType<ActItem>("ActItem") != 0);
}

void TestActItem::typeFromIsAccept_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    QTest::newRow("Accepted") << "Accepted" << 1;
    QTest::newRow("Rejected") << "Rejected" << 2;
    QTest::newRow("Differences") << "Differences" << 3;
    QTest::newRow("rejected") << "rejected" << 2;
    QTest::newRow("ACCEPTED") << "ACCEPTED" << 1;
    QTest::newRow("differences") << "differences" << 3;
    // Not understood: never a confirmation.
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("unknown") << "Confirmed" << 0;
    // The letter case is ignored, but spaces are not trimmed: a leading blank makes the verdict
    // unknown.
    QTest::newRow("blank") << " Accepted" << 0;
}

void TestActItem::typeFromIsAccept()
{
    QFETCH(QString, text);
    QFETCH(int, type);
    QCOMPARE(ActItem::typeFromIsAccept(text), type);
    ActItem a;
    // The type is set beforehand to show that the setter overwrites it, with 0 when the text is
    // not understood, and does not leave the old value standing.
    a.type = ActItem::WriteOff;
    a.setTypeFromIsAccept(text);
    QCOMPARE(a.type, type);
}

void TestActItem::localGuid()
{
    ActItem a;
    // While the act has no guid there is no local guid either: the result is null, not a bare
    // "5_". Otherwise it is the terminal id, an underscore and the guid.
    QVERIFY(a.localGuid().isNull());
    Settings::setTerminalId(5);
    a.guid = QStringLiteral("x");
    QCOMPARE(a.localGuid(), QStringLiteral("5_x"));
    Settings::setTerminalId(12);
    a.guid = QStringLiteral("ab");
    QCOMPARE(a.localGuid(), QStringLiteral("12_ab"));
}

void TestActItem::fixturesValidate_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("version 1") << "waybillact_v1.xml";
    QTest::newRow("version 2") << "waybillact_v2.xml";
    QTest::newRow("version 3") << "waybillact_v3.xml";
}

void TestActItem::fixturesValidate()
{
    QFETCH(QString, file);
    const QByteArray xml = readFixture(QStringLiteral("application/records/data/") + file);
    // An empty text is caught here, before the schema is asked, so that it is reported as a
    // missing fixture and not as a schema complaint.
    QVERIFY(!xml.isEmpty());
    const QString complaints = EgaisSchema::validate(xml, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
}

void TestActItem::readsFirstVersionFixture()
{
    QXmlStreamReader reader(
        readFixture(QStringLiteral("application/records/data/waybillact_v1.xml")));
    const ActItem a = ActItem::fromXml(reader);
    QVERIFY(!reader.hasError());
    // Accepted with positions: the first version's discrepancies act.
    QCOMPARE(a.type, 3);
    QCOMPARE(a.actNumber, QStringLiteral("7"));
    QCOMPARE(a.actDate, QDate(2016, 3, 2));
    QCOMPARE(a.wbrId, QStringLiteral("TTN-0000042016"));
    // 220000 is 22.0000 in ten-thousandths, as the text check below confirms.
    QCOMPARE(a.positions,
             (QList<ActPositionItem>{position("1", "TEST-FB-000000000101", 220000),
                                     position("2", "TEST-FB-000000000102", 5000)}));
    QCOMPARE(a.positions.at(0).quantityText(), QStringLiteral("22.0000"));
    // Nothing the document does not carry.
    QVERIFY(a.description.isEmpty());
    QCOMPARE(a.localId, -1);
    QCOMPARE(a.docLocalId, -1);
    QVERIFY(a.guid.isEmpty());
}

void TestActItem::readsSecondVersionFixture()
{
    QXmlStreamReader reader(
        readFixture(QStringLiteral("application/records/data/waybillact_v2.xml")));
    const ActItem a = ActItem::fromXml_v2(reader);
    QVERIFY(!reader.hasError());
    QCOMPARE(a.type, 3);
    QCOMPARE(a.actNumber, QStringLiteral("АКТ-118/1"));
    QCOMPARE(a.actDate, QDate(2018, 1, 3));
    QCOMPARE(a.wbrId, QStringLiteral("TTN-0000000118"));
    // Decimal real quantities are read, not lost: "12.0000" and "0.5000".
    QCOMPARE(a.positions,
             (QList<ActPositionItem>{position("10", "FB-0000000000118-10", 120000),
                                     position("12", "FB-0000000000118-12", 5000),
                                     position("11", "FB-0000000000118-11", 50000)}));
    QStringList written;
    // Writes the positions back out: the third entry that toXml_v2 returns is the real quantity,
    // with four decimals. 120000 becomes 12.0000 and 5000 becomes 0.5000, so reading and writing
    // agree on the scale.
    for (const ActPositionItem &p : a.positions)
        written << p.toXml_v2(3).at(2);
    QCOMPARE(written,
             (QStringList{"<wa:RealQuantity>12.0000</wa:RealQuantity>",
                          "<wa:RealQuantity>0.5000</wa:RealQuantity>",
                          "<wa:RealQuantity>5.0000</wa:RealQuantity>"}));
}

void TestActItem::readsThirdVersionFixture()
{
    QXmlStreamReader reader(
        readFixture(QStringLiteral("application/records/data/waybillact_v3.xml")));
    const ActItem a = ActItem::fromXml_v3(reader);
    QVERIFY(!reader.hasError());
    // The reader has to stop on the closing tag of the act, not run on to the end of the document,
    // so that the caller can continue from there.
    QVERIFY(reader.isEndElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("WayBillAct_v3"));
    QCOMPARE(a.type, 3);
    QCOMPARE(a.actNumber, QStringLiteral("АКТ-118/3"));
    QCOMPARE(a.actDate, QDate(2019, 3, 16));
    QCOMPARE(a.wbrId, QStringLiteral("TTN-0000000119"));
    // The first position carries two marks in document order and the second none; the list
    // comparison therefore also shows that marks stay with their own position.
    ActPositionItem marked = position("1", "FB-000001234567801", 10000);
    marked.marks = QStringList{QString::fromLatin1(mark1),
                               QStringLiteral("22NFT75V2SEH60KVJ50CE9U10715597971147EDT2SYWB3WKH5"
                                              "DNSIPZZ5FK2Z9RI19R")};
    QCOMPARE(a.positions,
             (QList<ActPositionItem>{marked, position("2", "FB-000001234567802", 5000)}));
}

// The third version says "Differences" itself: an act that accepts the
// waybill stays accepted whatever lines it lists, and every line keeps its
// form B and marks.
void TestActItem::thirdVersionKeepsItsVerdict_data()
{
    QTest::addColumn<QByteArray>("isAccept");
    QTest::addColumn<int>("positions");
    QTest::addColumn<int>("marks");
    QTest::addColumn<int>("type");

    QTest::newRow("accepted") << QByteArray("Accepted") << 0 << 0 << 1;
    QTest::newRow("accepted, lines listed") << QByteArray("Accepted") << 2 << 0 << 1;
    QTest::newRow("accepted, lines with marks") << QByteArray("Accepted") << 2 << 2 << 1;
    QTest::newRow("differences") << QByteArray("Differences") << 2 << 1 << 3;
    QTest::newRow("rejected") << QByteArray("Rejected") << 0 << 0 << 2;
    // Without a verdict element the type stays at the default of a new act, 1; a verdict that is
    // present but unknown gives 0.
    QTest::newRow("no verdict, lines listed") << QByteArray() << 1 << 0 << 1;
    QTest::newRow("unknown verdict") << QByteArray("Maybe") << 1 << 0 << 0;
}

void TestActItem::thirdVersionKeepsItsVerdict()
{
    QFETCH(QByteArray, isAccept);
    QFETCH(int, positions);
    QFETCH(int, marks);
    QFETCH(int, type);

    // A second act after it is not read.
    const QByteArray xml = thirdVersionAct(isAccept, positions, marks)
                               .replace("</ns:Documents>",
                                        "<ns:Document><ns:WayBillAct_v3>"
                                        "<wa:ACTNUMBER>2</wa:ACTNUMBER>"
                                        "</ns:WayBillAct_v3></ns:Document>"
                                        "</ns:Documents>");
    QXmlStreamReader reader(xml);
    const ActItem a = ActItem::fromXml_v3(reader);
    QCOMPARE(a.type, type);
    QCOMPARE(a.actNumber, QStringLiteral("1"));
    QCOMPARE(a.wbrId, QStringLiteral("TTN-1"));
    QCOMPARE(a.positions.size(), positions);
    // Checks each line against the numbering of act(): index 0 must hold identity 1 and FB-1. The
    // mark count must be the same on each line, which shows that marks neither pile up nor go
    // missing from one position to the next.
    for (int i = 0; i < positions; ++i) {
        const QString n = QString::number(i + 1);
        QCOMPARE(a.positions.at(i).identity, n);
        QCOMPARE(a.positions.at(i).currFormBRegId, QStringLiteral("FB-") + n);
        QCOMPARE(a.positions.at(i).marks.size(), marks);
    }
    QVERIFY(reader.isEndElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("WayBillAct_v3"));
}

// Third-version acts were read by the first version's reader: where it
// lost nothing (no lines to lose a form B or be taken for differences),
// the third version's reader reads the same act.
void TestActItem::thirdVersionReadsAsTheFirstWhereNothingWasLost_data()
{
    QTest::addColumn<QByteArray>("xml");

    QTest::newRow("accepted") << thirdVersionAct("Accepted", 0);
    QTest::newRow("rejected") << thirdVersionAct("Rejected", 0);
    QTest::newRow("no verdict") << thirdVersionAct(QByteArray(), 0);
    QTest::newRow("lower case verdict") << thirdVersionAct("rejected", 0);
    // There is no month 13, so the date cannot be read.
    QTest::newRow("bad date") << thirdVersionAct("Accepted", 0).replace("2019-05-12", "2019-13-12");
    // Two replacements are needed: the first changes the prefix where it is used, the second where
    // it is declared. In the declaration the prefix is followed by an equals sign, so the first
    // does not reach it.
    QTest::newRow("other prefixes")
        << thirdVersionAct("Rejected", 0).replace("wa:", "x:").replace("xmlns:wa", "xmlns:x");
    // The first 150 characters take in the whole verdict element and end inside the opening tag of
    // the act number, so the verdict is already known when the input breaks off.
    QTest::newRow("broken off") << thirdVersionAct("Accepted", 0).left(150);
    QTest::newRow("nothing") << QByteArray();
}

void TestActItem::thirdVersionReadsAsTheFirstWhereNothingWasLost()
{
    QFETCH(QByteArray, xml);
    // Each parse uses up its reader, so both versions get one of their own over the same bytes.
    QXmlStreamReader before(xml);
    QXmlStreamReader now(xml);
    QCOMPARE(ActItem::fromXml_v3(now), ActItem::fromXml(before));
    QCOMPARE(now.hasError(), before.hasError());
}

void TestActItem::typeOfReadAct_data()
{
    QTest::addColumn<bool>("secondVersion");
    QTest::addColumn<QByteArray>("isAccept");
    QTest::addColumn<int>("positions");
    QTest::addColumn<int>("type");

    // The first two rows are the heart of the table: the same verdict and lines give 3 in the
    // first version, where lines turn an acceptance into differences, and 1 in the second, which
    // has a verdict of its own for that.
    QTest::newRow("v1 accepted with positions") << false << QByteArray("Accepted") << 2 << 3;
    QTest::newRow("v2 accepted with positions") << true << QByteArray("Accepted") << 2 << 1;
    QTest::newRow("v1 accepted") << false << QByteArray("Accepted") << 0 << 1;
    QTest::newRow("v1 rejected with positions") << false << QByteArray("Rejected") << 2 << 2;
    QTest::newRow("v2 differences") << true << QByteArray("Differences") << 1 << 3;
    QTest::newRow("v1 no verdict with positions") << false << QByteArray() << 2 << 3;
    QTest::newRow("v1 no verdict") << false << QByteArray() << 0 << 1;
    QTest::newRow("v1 lower case rejected") << false << QByteArray("rejected") << 1 << 2;
    // Lines turn only an acceptance, or a missing verdict, into differences; an unknown verdict
    // stays 0 however many lines follow.
    QTest::newRow("v1 unknown verdict with positions") << false << QByteArray("Maybe") << 2 << 0;
    QTest::newRow("v2 unknown verdict") << true << QByteArray("Maybe") << 0 << 0;
    // The element is there but its text is empty, which counts as not understood and gives 0,
    // unlike a missing element, which leaves the default 1.
    QTest::newRow("v2 empty verdict") << true << QByteArray("<![CDATA[]]>") << 0 << 0;
}

void TestActItem::typeOfReadAct()
{
    QFETCH(bool, secondVersion);
    QFETCH(QByteArray, isAccept);
    QFETCH(int, positions);
    QFETCH(int, type);
    const ActItem a = read(act(secondVersion, isAccept, positions), secondVersion);
    QCOMPARE(a.type, type);
    QCOMPARE(a.positions.size(), positions);
    QCOMPARE(a.actDate, QDate(2019, 5, 12));
}

void TestActItem::firstVersionReaderStopsAtItsAct()
{
    const QByteArray xml = "<R><WayBillAct><ACTNUMBER>1</ACTNUMBER></WayBillAct>"
                           "<WayBillAct><ACTNUMBER>2</ACTNUMBER></WayBillAct></R>";
    QXmlStreamReader reader(xml);
    QCOMPARE(ActItem::fromXml(reader).actNumber, QStringLiteral("1"));
    QVERIFY(reader.isEndElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("WayBillAct"));
    // The same reader goes on from the closing tag where the first call stopped, so the second
    // call finds the second act.
    QCOMPARE(ActItem::fromXml(reader).actNumber, QStringLiteral("2"));
}

void TestActItem::badDateLeavesTheRest()
{
    QByteArray xml = act(true, "Rejected", 1);
    // A date that cannot be read leaves a null date and must not cost the act its verdict, waybill
    // id or positions.
    xml.replace("2019-05-12", "2019-13-01");
    const ActItem a = read(xml, true);
    QVERIFY(a.actDate.isNull());
    QCOMPARE(a.type, 2);
    QCOMPARE(a.wbrId, QStringLiteral("TTN-1"));
    QCOMPARE(a.positions.size(), 1);
}

void TestActItem::hostileInputEndsCleanly_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("positions");

    const QByteArray v2 = readFixture(QStringLiteral("application/records/data/waybillact_v2.xml"));
    // The cut falls after the second position has been opened but before its identity. That
    // position still counts, so two are expected: one complete and one just begun.
    QTest::newRow("truncated") << v2.left(v2.indexOf("<wa:Identity>12")) << true << 2;
    QTest::newRow("mismatched tags")
        << QByteArray("<WayBillAct_v2><Content><Position><Identity>1</Identity></Content>") << true
        << 1;
    // A child element inside a text field is a reading error in QXmlStreamReader. Reading ends
    // there, so the position that follows is not counted.
    QTest::newRow("text holding an element")
        << QByteArray("<WayBillAct_v2><IsAccept>Rejected<x/></IsAccept><Content><Position/>"
                      "</Content></WayBillAct_v2>")
        << true << 0;
    QTest::newRow("verdict holding an element")
        << QByteArray("<WayBillAct><IsAccept>Accepted<x/></IsAccept></WayBillAct>") << true << 0;
    // Elements are known by their local names at whatever depth: the position is found though
    // prefix and parents are unfamiliar, and the unknown child in it is skipped without an error.
    QTest::newRow("unknown elements")
        << QByteArray("<a:X xmlns:a=\"urn:a\"><a:Y><a:Position><a:Z/><a:Identity>1</a:Identity>"
                      "</a:Position></a:Y></a:X>")
        << false << 1;
    QTest::newRow("empty") << QByteArray() << true << 0;
    QTest::newRow("not XML") << QByteArray("{\"error\":\"UTM down\"}") << true << 0;
}

void TestActItem::hostileInputEndsCleanly()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, error);
    QFETCH(int, positions);
    // Both readers must take each input alike. The expected warning is registered anew on each
    // pass, because one registration covers one message.
    for (bool secondVersion : {false, true}) {
        if (error) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Ошибка разбора XML акта")));
        }
        QXmlStreamReader reader(xml);
        const ActItem a = secondVersion ? ActItem::fromXml_v2(reader) : ActItem::fromXml(reader);
        QCOMPARE(reader.hasError(), error);
        QCOMPARE(a.positions.size(), positions);
        // A verdict that broke off is never taken for a confirmation.
        if (xml.contains("Accepted<x/>"))
            QCOMPARE(a.type, int(ActItem::UnknownActType));
    }
}

void TestActItem::assignmentKeepsWideDocId()
{
    ActItem source = sample();
    // 47 bits, all set: cut down to 32 bits this would come back as -1, the value of an act
    // without a document.
    source.docId = Q_INT64_C(0x7fffffffffff);
    ActItem target;
    target = source;
    QCOMPARE(target.docId, Q_INT64_C(0x7fffffffffff));
    QVERIFY(target == source);
    const ActItem copy(source);
    QVERIFY(copy == source);
}

void TestActItem::equality()
{
    const ActItem base = sample();
    ActItem other = base;
    // The order of positions counts in the comparison. The swap detaches the copied list first, so
    // the base act keeps its own order; each case below starts again from a fresh copy, so that
    // one difference is tested at a time.
    std::swap(other.positions[0], other.positions[1]);
    QVERIFY(other != base);
    other = base;
    other.regIdParent = QStringLiteral("x");
    QVERIFY(other != base);
    other = base;
    other.utmState = UtmStoredItem::SentToUtm;
    QVERIFY(other != base);
    other = base;
    other.status = ServerSyncedItem::Draft;
    QVERIFY(other != base);
    other = base;
    other.actDate = base.actDate.addDays(1);
    QVERIFY(other != base);
}

void TestActItem::serverMapOfNewAct()
{
    Settings::setTerminalId(77);
    const QVariantMap map = ActItem().toVariantMap();
    // The map keeps its keys sorted, so the list is alphabetical. A new act has no regId or
    // regIdParent key; the filled sample further down has both.
    QCOMPARE(map.keys(),
             (QStringList{"actDate", "actNumber", "description", "docId", "docLocalGuid",
                          "docLocalId", "guid", "localId", "positions", "typeId"}));
    QCOMPARE(map.value("localId").toInt(), -1);
    QCOMPARE(map.value("docLocalId").toInt(), -1);
    // Built from the terminal id and the waybill's id, here still empty, so the separator stays at
    // the end. Unlike localGuid() it is not null in that case.
    QCOMPARE(map.value("docLocalGuid").toString(), QStringLiteral("77_"));
    QCOMPARE(map.value("docId").toLongLong(), qint64(-1));
    QCOMPARE(map.value("typeId").toInt(), 1);
    QCOMPARE(map.value("guid").toString(), QString());
    QCOMPARE(map.value("actDate").toString(), QString());
    QCOMPARE(map.value("positions").toList(), QVariantList());

    const QVariantMap full = sample().toVariantMap();
    QCOMPARE(full.value("docLocalGuid").toString(), QStringLiteral("77_TTN-1"));
    QCOMPARE(full.value("regId").toString(), QStringLiteral("ACT-REG-1"));
    QCOMPARE(full.value("regIdParent").toString(), QStringLiteral("ACT-REG-0"));
    QCOMPARE(full.value("docId").toLongLong(), Q_INT64_C(1) << 40);
    // The waybill's id travels only as part of docLocalGuid, and the server's own id is not sent
    // for an act that has none.
    QVERIFY(!full.contains("wbrId"));
    QVERIFY(!full.contains("id"));
}

void TestActItem::serverMapSendsDateAsUtcInstant()
{
    // Europe/Moscow is three hours ahead of UTC: local midnight of 12 May is
    // 21:00 of 11 May in UTC, which is what the server gets.
    QCOMPARE(qgetenv("TZ"), QByteArray("Europe/Moscow"));
    QCOMPARE(sample().toVariantMap().value("actDate").toString(),
             QStringLiteral("2019-05-11T21:00:00Z"));
}

void TestActItem::serverMapDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date");
    // 21:00 UTC on 11 May is midnight on 12 May in Moscow. The calendar day is taken after
    // conversion to local time; taking it from the text would give the 11th.
    QTest::newRow("our own instant") << "2019-05-11T21:00:00Z" << QDate(2019, 5, 12);
    QTest::newRow("plain date") << "2019-05-12" << QDate(2019, 5, 12);
    QTest::newRow("local date-time") << "2019-05-12T10:00:00" << QDate(2019, 5, 12);
    QTest::newRow("offset") << "2019-05-12T00:00:00+03:00" << QDate(2019, 5, 12);
    QTest::newRow("UTC noon") << "2019-05-12T12:00:00Z" << QDate(2019, 5, 12);
    QTest::newRow("not a date") << "12.05.2019" << QDate();
    QTest::newRow("empty") << "" << QDate();
}

void TestActItem::serverMapDate()
{
    QFETCH(QString, text);
    QFETCH(QDate, date);
    ActItem a;
    // An old date is set first to show that unreadable or empty text clears it and does not leave
    // it in place. It is set again before the second reader, so that each is tested alone.
    a.actDate = QDate(2000, 1, 1);
    QVERIFY(a.fromVariantMap({{"actDate", text}}));
    QCOMPARE(a.actDate, date);
    a.actDate = QDate(2000, 1, 1);
    a.fromVariantMap2({{"actDate", text}});
    QCOMPARE(a.actDate, date);
}

void TestActItem::serverMapRoundTrip()
{
    const ActItem original = sample();
    QVariantMap map = throughJson(original.toVariantMap());
    // The server answers with its own id, version and state.
    map.insert(QStringLiteral("id"), 901);
    map.insert(QStringLiteral("objVersion"), 3);
    map.insert(QStringLiteral("status"), 1);
    // This local act hides the helper function of the same name for the rest of the test.
    ActItem read;
    QVERIFY(read.fromVariantMap(map));

    QCOMPARE(read.docId, original.docId);
    QCOMPARE(read.docLocalId, original.docLocalId);
    QCOMPARE(read.actNumber, original.actNumber);
    QCOMPARE(read.description, original.description);
    QCOMPARE(read.type, original.type);
    QCOMPARE(read.regId, original.regId);
    QCOMPARE(read.regIdParent, original.regIdParent);
    // The calendar date survives the trip east of UTC.
    QCOMPARE(read.actDate, original.actDate);
    QCOMPARE(read.id, qint64(901));
    QCOMPARE(read.objVersion, qint64(3));
    QCOMPARE(read.status, 1);
    // Written, not read.
    QCOMPARE(read.localId, -1);
    QVERIFY(read.guid.isEmpty());
    QVERIFY(read.wbrId.isEmpty());
    // Positions come back with their marks; the flat form has no form-A data.
    QCOMPARE(read.positions.size(), 2);
    ActPositionItem expected = original.positions.at(0);
    // Form A data is the one thing the first position loses on the way, so it is cleared in the
    // expected item and the rest is compared whole.
    expected.informA = InformAItem();
    QCOMPARE(read.positions.at(0), expected);
    QCOMPARE(read.positions.at(0).marks, QStringList{mark1});
    QCOMPARE(read.positions.at(1), original.positions.at(1));

    // A second trip changes nothing more.
    ActItem again;
    // A date that slipped by a day on each trip, by mixing up the UTC day and the local one, would
    // be a day further off here.
    again.fromVariantMap(throughJson(read.toVariantMap()));
    QCOMPARE(again.actDate, original.actDate);
    QCOMPARE(again.positions, read.positions);
}

void TestActItem::serverMapReaderEmptiesPositions()
{
    ActItem a = sample();
    const ActItem before = a;
    // An empty map still counts as read: the positions are emptied while the other fields keep
    // their values. Putting the old positions back therefore has to give the act as it was before.
    QVERIFY(a.fromVariantMap(QVariantMap()));
    QVERIFY(a.positions.isEmpty());
    a.positions = before.positions;
    QCOMPARE(a, before);

    // A value of the wrong kind under the key is treated as an empty list, and the call still
    // succeeds.
    QVERIFY(a.fromVariantMap({{"positions", "not a list"}}));
    QVERIFY(a.positions.isEmpty());
    QVERIFY(a.fromVariantMap({{"positions", 5}}));
    QVERIFY(a.positions.isEmpty());
}

void TestActItem::secondKeySetRoundTrip()
{
    const ActItem original = sample();
    const QVariantMap map = original.toVariantMap2();
    QCOMPARE(map.keys(),
             (QStringList{"actDate", "actType", "comment", "guid", "id", "idDoc", "num",
                          "positions", "wbregId"}));
    // In this form the date is plain text without a time, so no time zone comes into it, and "id"
    // is the local id, 15, where the first form keeps the server's id under that key.
    QCOMPARE(map.value("actDate").toString(), QStringLiteral("2019-05-12"));
    QCOMPARE(map.value("id").toInt(), 15);
    QCOMPARE(ActItem().toVariantMap2().value("actDate").toString(), QString());

    ActItem read;
    read.fromVariantMap2(throughJson(map));
    QCOMPARE(read.localId, original.localId);
    QCOMPARE(read.type, original.type);
    QCOMPARE(read.docLocalId, original.docLocalId);
    QCOMPARE(read.actNumber, original.actNumber);
    QCOMPARE(read.actDate, original.actDate);
    QCOMPARE(read.description, original.description);
    // Nested positions carry form-A data and marks.
    QCOMPARE(read.positions, original.positions);
}

// The tests need no windows, so they run with a core application and no display.
QTEST_GUILESS_MAIN(TestActItem)
#include "tst_actitem.moc"
