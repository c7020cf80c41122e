/*
 * Follows a list of marks from the XML reply through the item to the map that is sent on as JSON,
 * and through a queued signal. The reply comes from a fixture that is itself checked against the
 * schema, so the reading tests rest on a valid document. Order and repeats of marks matter at each
 * stage, which is why the sample holds the first mark twice. Broken input is expected to keep what
 * was read before the error.
 */
#include "records/fmarksitem.h"

#include "fixtures/egaisschema.h"
#include "fixtures/xmltestutils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace XmlTestUtils;

namespace {

const QString markA
    = QStringLiteral("22N29326ML64LG2TJF8CZ2K10121234567890A7EDCMPB3U2M7OS5AF3R09FQUO6SBEG");
const QString markB
    = QStringLiteral("22NZGSYEBANND4YZ0EMRVFT10121234567891VA0HIPGAD35L9M26MI0YHZ0NARTBNLZ");

QByteArray reply()
{
    return readFixture(QStringLiteral("application/records/data/replyrestbcode.xml"));
}

// The reader is handed over at the very start of the document, so fromXml() has to find its
// elements by itself.
FMarksItem read(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return FMarksItem::fromXml(reader);
}

class MarksSender : public QObject
{
    Q_OBJECT
signals:
    void marksReady(const FMarksItem &marks);
};

} // namespace

class TestFMarksItem : public QObject
{
    Q_OBJECT

private slots:
    void newListIsEmpty();
    void replyFixtureIsValid();
    void readsReplyKeepingOrderAndRepeats();
    void replyWithoutMarks();
    void unfinishedReplyKeepsWhatWasRead_data();
    void unfinishedReplyKeepsWhatWasRead();
    void mapForm();
    void equalityComparesEveryField_data();
    void equalityComparesEveryField();
    void travelsInQueuedSignals();
};

void TestFMarksItem::newListIsEmpty()
{
    const FMarksItem item;
    QVERIFY(item.restsDate().isNull());
    // The id starts empty but not null, unlike the date.
    QVERIFY(!item.formBRegId().isNull());
    QVERIFY(item.formBRegId().isEmpty());
    QVERIFY(item.marks().isEmpty());
}

void TestFMarksItem::replyFixtureIsValid()
{
    const QByteArray xml = reply();
    QVERIFY(!xml.isEmpty());
    // The validator returns its complaints as text, so an empty string means the document is
    // valid.
    QCOMPARE(EgaisSchema::validate(xml, QStringLiteral("WB_DOC_SINGLE_01.xsd")), QString());
}

void TestFMarksItem::readsReplyKeepingOrderAndRepeats()
{
    const FMarksItem item = read(reply());
    QCOMPARE(item.restsDate(), QDateTime(QDate(2024, 3, 5), QTime(10, 15, 30)));
    QCOMPARE(item.formBRegId(), QStringLiteral("FB-000004417120193"));
    // The first mark occurs twice and must stay in both places; a set or a sorted list would lose
    // that.
    QCOMPARE(item.marks(), QStringList({markA, markB, markA}));
}

void TestFMarksItem::replyWithoutMarks()
{
    const QByteArray xml = "<Documents><Document><ReplyRestBCode>"
                           "<RestsDate>2024-03-05T10:15:30</RestsDate>"
                           "<Inform2RegId>FB-1</Inform2RegId>"
                           "</ReplyRestBCode></Document></Documents>";
    const FMarksItem item = read(xml);
    QCOMPARE(item.formBRegId(), QStringLiteral("FB-1"));
    QVERIFY(item.marks().isEmpty());
    const QVariant marks = item.toVariantMap().value(QStringLiteral("marks"));
    // The type is checked as well as the emptiness: without marks the map still carries a list,
    // not an invalid variant.
    QCOMPARE(int(marks.type()), int(QVariant::List));
    QVERIFY(marks.toList().isEmpty());
}

void TestFMarksItem::unfinishedReplyKeepsWhatWasRead_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("formBRegId");
    QTest::addColumn<QStringList>("marks");

    // There is no Document element at all here, and the input ends early, yet both marks are
    // complete and are kept.
    QTest::newRow("no Document end")
        << QByteArray("<ReplyRestBCode><Inform2RegId>FB-2</Inform2RegId>"
                      "<amc>A1</amc><amc>A2</amc>")
        << QStringLiteral("FB-2") << QStringList({QStringLiteral("A1"), QStringLiteral("A2")});
    // The closing tag of the second mark is cut off, so its text is incomplete and A1 alone
    // remains.
    QTest::newRow("broken tag") << QByteArray("<Document><Inform2RegId>FB-3</Inform2RegId>"
                                              "<amc>A1</amc><amc>A2</a")
                                << QStringLiteral("FB-3") << QStringList({QStringLiteral("A1")});
    // An element inside the id's text is a read error. The id stays empty, and the A2 after it is
    // not reached even though it is well formed.
    QTest::newRow("child in text") << QByteArray("<Document><amc>A1</amc><Inform2RegId>x<b/>"
                                                 "</Inform2RegId><amc>A2</amc></Document>")
                                   << QString() << QStringList({QStringLiteral("A1")});
    QTest::newRow("not xml") << QByteArray("\x01\x02 garbage <<<") << QString() << QStringList();
    QTest::newRow("nothing") << QByteArray() << QString() << QStringList();
}

void TestFMarksItem::unfinishedReplyKeepsWhatWasRead()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, formBRegId);
    QFETCH(QStringList, marks);
    const FMarksItem item = read(xml);
    QCOMPARE(item.formBRegId(), formBRegId);
    QCOMPARE(item.marks(), marks);
}

void TestFMarksItem::mapForm()
{
    const FMarksItem item = read(reply());
    const QVariantMap map = item.toVariantMap();
    // The rests date is not part of the map; two keys are written.
    QCOMPARE(map.keys(), QStringList({QStringLiteral("formBRegId"), QStringLiteral("marks")}));
    QCOMPARE(map.value(QStringLiteral("formBRegId")).toString(),
             QStringLiteral("FB-000004417120193"));
    // The map goes to the maker's server as JSON.
    const QJsonObject json = QJsonObject::fromVariantMap(map);
    // Going through a JSON value shows that the marks become an array with its order and the
    // repeated mark intact.
    QCOMPARE(json.value(QStringLiteral("marks")).toVariant().toStringList(),
             QStringList({markA, markB, markA}));
}

void TestFMarksItem::equalityComparesEveryField_data()
{
    QTest::addColumn<FMarksItem>("other");
    const FMarksItem base = read(reply());

    // Each row starts again from the base and differs in one respect, so a failing row names the
    // field that operator== overlooks.
    FMarksItem changed = base;
    changed.setRestsDate(base.restsDate().addSecs(1));
    QTest::newRow("date") << changed;
    changed = base;
    changed.setFormBRegId(QStringLiteral("FB-9"));
    QTest::newRow("form B") << changed;
    changed = base;
    // The same three marks in another order: A, B, A becomes B, A, A.
    changed.setMarks({markB, markA, markA});
    QTest::newRow("mark order") << changed;
    changed = base;
    // Dropping the repeated mark leaves the same distinct values, so a comparison by set would
    // miss the change.
    changed.setMarks({markA, markB});
    QTest::newRow("one mark fewer") << changed;
}

void TestFMarksItem::equalityComparesEveryField()
{
    QFETCH(FMarksItem, other);
    const FMarksItem base = read(reply());
    // Both operators are tried, because != could be written separately from ==.
    QVERIFY(base == FMarksItem(base));
    QVERIFY(base != other);
    QVERIFY(!(base == other));
}

void TestFMarksItem::travelsInQueuedSignals()
{
    qRegisterMetaType<FMarksItem>("FMarksItem");
    MarksSender sender;
    FMarksItem received;
    // The test object is the context, so the lambda runs when its event loop handles the queued
    // call and not inside the emit.
    connect(
        &sender, &MarksSender::marksReady, this, [&received](const FMarksItem &m) { received = m; },
        Qt::QueuedConnection);
    const FMarksItem sent = read(reply());
    emit sender.marksReady(sent);
    // The value is still the default right after the emit. QTRY_VERIFY keeps processing events
    // until it arrives or the wait times out.
    QTRY_VERIFY(received == sent);
}

QTEST_GUILESS_MAIN(TestFMarksItem)
#include "tst_fmarksitem.moc"
