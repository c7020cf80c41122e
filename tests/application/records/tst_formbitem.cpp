/*
 * Reads the form B document in its two versions and checks the header fields, the shipper and the
 * list of positions, each pairing an identity with a registration id. The two readers share the
 * same item type but take the registration id from different elements, so the caller must choose
 * the reader that fits the document. Complete fixtures cover normal reading, and short inline
 * documents cover dates, absent parts and version differences. The remaining tests use items built
 * by hand to check lookup by identity, independence of copies and equality.
 */
#include "records/formbitem.h"

#include "fixtures/egaisschema.h"
#include "fixtures/xmltestutils.h"

#include <QRegularExpression>
#include <QtTest>

using namespace XmlTestUtils;

namespace {

// Hides the choice of reader behind a flag, so one inline document can be read both ways and the
// results compared.
FormBItem read(const QByteArray &xml, bool secondVersion)
{
    QXmlStreamReader reader(xml);
    return secondVersion ? FormBItem::fromXml_v2(reader) : FormBItem::fromXml(reader);
}

// Builds a position in one expression, which keeps the expected lists readable.
FormBPositionItem pair(const QString &identity, const QString &formBRegId)
{
    FormBPositionItem p;
    p.identity = identity;
    p.formBRegId = formBRegId;
    return p;
}

} // namespace

class TestFormBItem : public QObject
{
    Q_OBJECT

private slots:
    void newRecordDefaults();
    void fixturesValidate_data();
    void fixturesValidate();
    void readsFirstVersion();
    void readsSecondVersion();
    void versionsReadOnlyTheirOwnRegId();
    void dates_data();
    void dates();
    void documentWithoutContentHasNoPositions();
    void brokenContentKeepsPositionsReadSoFar();
    void findPosition();
    void findPositionChangesOnlyThisRecord();
    void equality();
};

void TestFormBItem::newRecordDefaults()
{
    FormBItem f;
    // The cast compares the UTM base part alone, so a fault there is told apart from one in the
    // form's own fields.
    QVERIFY(static_cast<const UtmStoredItem &>(f) == UtmStoredItem());
    QVERIFY(f.identity.isEmpty() && !f.identity.isNull());
    QVERIFY(f.wbRegId.isEmpty() && !f.wbRegId.isNull());
    QVERIFY(f.wbNumber.isEmpty() && !f.wbNumber.isNull());
    QVERIFY(f.wbDate.isNull());
    QCOMPARE(f.shipper, PersonItem());
    QVERIFY(f.positions.isEmpty());
    // With no positions the lookup returns a null pointer, even for a null identity.
    QVERIFY(!f.findPosition(QString()));
    QVERIFY(f == FormBItem());
    const FormBPositionItem p;
    QVERIFY(p.identity.isEmpty() && !p.identity.isNull());
    QVERIFY(p.formBRegId.isEmpty() && !p.formBRegId.isNull());
}

void TestFormBItem::fixturesValidate_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("version 1") << "formb_v1.xml";
    QTest::newRow("version 2") << "formb_v2.xml";
}

void TestFormBItem::fixturesValidate()
{
    QFETCH(QString, file);
    const QByteArray xml = readFixture(QStringLiteral("application/records/data/") + file);
    QVERIFY(!xml.isEmpty());
    // The same schema accepts both versions, so the row needs no schema name of its own.
    const QString complaints = EgaisSchema::validate(xml, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
}

void TestFormBItem::readsFirstVersion()
{
    QXmlStreamReader reader(readFixture(QStringLiteral("application/records/data/formb_v1.xml")));
    const FormBItem f = FormBItem::fromXml(reader);
    // The reader is kept outside read() here because its error state must be examined after
    // parsing.
    QVERIFY(!reader.hasError());
    // The shipper's own Identity stays inside the shipper.
    QCOMPARE(f.identity, QStringLiteral("WB-2016-0042"));
    QCOMPARE(f.wbRegId, QStringLiteral("TTN-0000042016"));
    QCOMPARE(f.wbNumber, QStringLiteral("42"));
    QCOMPARE(f.wbDate, QDate(2016, 3, 1));
    QCOMPARE(f.shipper.clientRegId, QStringLiteral("010000000467"));
    QCOMPARE(f.shipper.fullName, QStringLiteral("ОАО \"МВКЗ \"КиН\""));
    QCOMPARE(f.shipper.inn, QStringLiteral("7719020151"));
    QCOMPARE(f.shipper.kpp, QStringLiteral("771901001"));
    QCOMPARE(f.shipper.address.countryCode, QStringLiteral("643"));
    QCOMPARE(f.shipper.address.description,
             QStringLiteral("РОССИЯ,105318,МОСКВА Г,ВЕРНИСАЖНАЯ УЛ,Д 6"));
    // The comparison covers order as well as content: positions stay in document order.
    QCOMPARE(f.positions,
             (QList<FormBPositionItem>{pair("1", "TEST-FB-000000000101"),
                                       pair("2", "TEST-FB-000000000102")}));
    // Parsing fills the document fields and leaves the UTM state, address and date at their
    // defaults for the caller to set.
    QVERIFY(static_cast<const UtmStoredItem &>(f) == UtmStoredItem());
}

void TestFormBItem::readsSecondVersion()
{
    QXmlStreamReader reader(readFixture(QStringLiteral("application/records/data/formb_v2.xml")));
    const FormBItem f = FormBItem::fromXml_v2(reader);
    QVERIFY(!reader.hasError());
    QCOMPARE(f.identity, QStringLiteral("4c1e7a52-8f0b-4cf2-9a1d-3b5e2f7c9d10"));
    QCOMPARE(f.wbRegId, QStringLiteral("TTN-0123456789"));
    QCOMPARE(f.wbNumber, QStringLiteral("ТН-00417"));
    QCOMPARE(f.wbDate, QDate(2019, 3, 14));
    QCOMPARE(f.shipper.clientRegId, QStringLiteral("020000265227"));
    QCOMPARE(f.shipper.inn, QStringLiteral("7841051711"));
    // The XML entity for the ampersand is already decoded in the item.
    QCOMPARE(f.shipper.shortName, QStringLiteral("ТД Вина & Коньяки"));
    QCOMPARE(f.shipper.address.regionCode, QStringLiteral("77"));
    QCOMPARE(f.positions,
             (QList<FormBPositionItem>{pair("1", "FB-000009876543201"),
                                       pair("2", "FB-000009876543202")}));
}

void TestFormBItem::versionsReadOnlyTheirOwnRegId()
{
    // The position carries both ids on purpose. The first version must take B and the second F2,
    // each ignoring the other's element.
    const QByteArray xml = "<Document><Content><Position><Identity>1</Identity>"
                           "<InformBRegId>B</InformBRegId><InformF2RegId>F2</InformF2RegId>"
                           "</Position></Content></Document>";
    QCOMPARE(read(xml, false).positions, QList<FormBPositionItem>{pair("1", "B")});
    QCOMPARE(read(xml, true).positions, QList<FormBPositionItem>{pair("1", "F2")});
}

void TestFormBItem::dates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date");
    QTest::newRow("date") << "2016-03-01" << QDate(2016, 3, 1);
    // Dates are accepted in ISO form; a day-first date gives a null date instead of a guess.
    QTest::newRow("other form") << "01.03.2016" << QDate();
    QTest::newRow("month 13") << "2016-13-01" << QDate();
    QTest::newRow("empty") << "" << QDate();
}

void TestFormBItem::dates()
{
    QFETCH(QString, text);
    QFETCH(QDate, date);
    // The number stands after the date, so reading it as 5 shows that a bad date does not stop the
    // parsing. The elements have no namespace prefix, which the reader accepts.
    const FormBItem f = read("<Document><Header><WBDate>" + text.toUtf8()
                                 + "</WBDate><WBNUMBER>5</WBNUMBER></Header></Document>",
                             true);
    QCOMPARE(f.wbDate, date);
    QCOMPARE(f.wbDate.isValid(), date.isValid());
    QCOMPARE(f.wbNumber, QStringLiteral("5"));
}

void TestFormBItem::documentWithoutContentHasNoPositions()
{
    // An absent Content element is not an error: the header is still read and the list stays
    // empty.
    const FormBItem f = read("<Document><Header><WBRegId>R</WBRegId></Header></Document>", true);
    QCOMPARE(f.wbRegId, QStringLiteral("R"));
    QVERIFY(f.positions.isEmpty());
}

void TestFormBItem::brokenContentKeepsPositionsReadSoFar()
{
    QByteArray xml = readFixture(QStringLiteral("application/records/data/formb_v2.xml"));
    // The cut falls just before the identity of the second position, after its registration id has
    // already been read.
    xml.truncate(xml.indexOf("<wbr:Identity>2</wbr:Identity>"));
    // The expected warning must be registered before the parsing that prints it. The test also
    // fails if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Ошибка разбора XML справки Б")));
    QXmlStreamReader reader(xml);
    const FormBItem f = FormBItem::fromXml_v2(reader);
    QVERIFY(reader.hasError());
    QCOMPARE(f.wbRegId, QStringLiteral("TTN-0123456789"));
    // The position being read when the input broke off is kept too.
    QCOMPARE(f.positions,
             (QList<FormBPositionItem>{pair("1", "FB-000009876543201"),
                                       pair("", "FB-000009876543202")}));
}

void TestFormBItem::findPosition()
{
    FormBItem f;
    // Two positions share the identity 2. The lookup returns the first in list order, so B is
    // found and C is not.
    f.positions << pair("1", "A") << pair("2", "B") << pair("2", "C");
    QCOMPARE(f.findPosition(QStringLiteral("2"))->formBRegId, QStringLiteral("B"));
    QVERIFY(!f.findPosition(QStringLiteral("3")));
    // Exact, case-sensitive matching.
    f.positions << pair("a", "D");
    QVERIFY(!f.findPosition(QStringLiteral("A")));
    // A trailing space is enough to miss, so the lookup does not trim.
    QVERIFY(!f.findPosition(QStringLiteral("2 ")));
}

void TestFormBItem::findPositionChangesOnlyThisRecord()
{
    FormBItem f;
    f.positions << pair("1", "A") << pair("2", "B");
    // The copy must exist before the lookup. QList copies share their data until one is written
    // to, so handing out a writable pointer has to detach the list first, or the change below
    // would show up in the copy too.
    const FormBItem copy = f;
    FormBPositionItem *found = f.findPosition(QStringLiteral("2"));
    QVERIFY(found);
    found->formBRegId = QStringLiteral("changed");
    QCOMPARE(f.positions.at(1).formBRegId, QStringLiteral("changed"));
    QCOMPARE(copy.positions.at(1).formBRegId, QStringLiteral("B"));
}

void TestFormBItem::equality()
{
    FormBItem a;
    a.identity = QStringLiteral("I");
    a.wbRegId = QStringLiteral("R");
    a.wbDate = QDate(2016, 3, 1);
    a.positions << pair("1", "A") << pair("2", "B");
    FormBItem b = a;
    QVERIFY(a == b);
    // Swapping two positions keeps the same content in another order, and that already makes the
    // records unequal.
    std::swap(b.positions[0], b.positions[1]);
    QVERIFY(a != b);
    b = a;
    // A difference in the base class alone must count as well, so the derived operator has to
    // include it.
    b.utmState = UtmStoredItem::ProcessedInUtm;
    QVERIFY(a != b);
    b = a;
    b.shipper.inn = QStringLiteral("1");
    QVERIFY(a != b);
    b = a;
    b.wbNumber = QStringLiteral("1");
    QVERIFY(a != b);
    QVERIFY(pair("1", "A") != pair("1", "B"));
    QVERIFY(pair("1", "A") != pair("2", "A"));
}

QTEST_GUILESS_MAIN(TestFormBItem)
#include "tst_formbitem.moc"
