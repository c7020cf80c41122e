/*
 * Tests Store, a dated list of stock positions read from EGAIS reply documents. Fixture files,
 * first checked against the schema, go through the parser for their document version and are
 * compared field by field; damaged input must still yield the positions completed before the
 * damage. Other tests build numbered stores in memory to check how takeFirst() empties a store
 * packet by packet. Comparison and delivery through a queued signal are covered too.
 */
#include "records/store.h"

#include "fixtures/egaisschema.h"
#include "fixtures/xmltestutils.h"

#include <QtTest>

using namespace XmlTestUtils;

namespace {

QByteArray fixture(const QString &name)
{
    return readFixture(QStringLiteral("application/records/data/") + name);
}

// The caller names the document version; it is not detected from the XML. The first version and
// the second have parsers of their own.
Store readStore(const QByteArray &xml, bool secondVersion)
{
    QXmlStreamReader reader(xml);
    return secondVersion ? Store::fromXml_v2(reader) : Store::fromXml(reader);
}

// A store of n positions whose local ids count from 0.
Store numberedStore(int n)
{
    Store store;
    store.restsDate = QDateTime(QDate(2024, 3, 5), QTime(10, 0));
    store.kind = StoreItem::Shop;
    for (int i = 0; i < n; ++i) {
        StoreItem item;
        item.localId = i;
        store.positions.append(item);
    }
    return store;
}

class StoreSender : public QObject
{
    Q_OBJECT
signals:
    void storeReady(const Store &store);
};

} // namespace

class TestStore : public QObject
{
    Q_OBJECT

private slots:
    void newStoreIsEmpty();
    void fixturesAreValid_data();
    void fixturesAreValid();
    void readsWarehouseReply();
    void readsTradingHallReply();
    void readsFirstVersionReply();
    void brokenReplyKeepsWholePositions_data();
    void brokenReplyKeepsWholePositions();
    void takeFirstMakesPackets_data();
    void takeFirstMakesPackets();
    void clearKeepsDateAndKind();
    void equality();
    void travelsInQueuedSignals();
};

void TestStore::newStoreIsEmpty()
{
    const Store store;
    QVERIFY(store.restsDate.isNull());
    QVERIFY(store.isEmpty());
    QCOMPARE(store.count(), 0);
    QCOMPARE(store.kind, 100);
}

void TestStore::fixturesAreValid_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("warehouse v2") << "replyrests_v2.xml";
    QTest::newRow("trading hall v2") << "replyrestsshop_v2.xml";
    QTest::newRow("warehouse v1") << "replyrests.xml";
}

void TestStore::fixturesAreValid()
{
    QFETCH(QString, name);
    const QByteArray xml = fixture(name);
    QVERIFY(!xml.isEmpty());
    // The expected result is an empty text, so when validation fails the comparison prints what
    // validate() returned. Emptiness of the fixture is checked beforehand to keep that failure
    // apart from a schema error.
    QCOMPARE(EgaisSchema::validate(xml, QStringLiteral("WB_DOC_SINGLE_01.xsd")), QString());
}

void TestStore::readsWarehouseReply()
{
    const Store store = readStore(fixture("replyrests_v2.xml"), true);
    QCOMPARE(store.restsDate, QDateTime(QDate(2024, 3, 5), QTime(10, 15, 30)));
    QCOMPARE(store.kind, 100);
    QCOMPARE(store.count(), 3);

    const StoreItem &vodka = store.positions.at(0);
    QCOMPARE(vodka.storeKind, int(StoreItem::Stock));
    QCOMPARE(vodka.quantity, 12);
    QCOMPARE(vodka.formARegId, QStringLiteral("FA-000000043416221"));
    QCOMPARE(vodka.formBRegId, QStringLiteral("FB-000001234567001"));
    // Quotes and angle brackets must come back as plain characters, with the XML escapes undone.
    QCOMPARE(vodka.product.name, QStringLiteral("Водка \"Пять озёр\" <особая>"));
    QCOMPARE(vodka.product.capacity, 700u);
    QCOMPARE(vodka.product.producer.inn, QStringLiteral("5504097128"));

    // Unpacked beer, its product before its quantity.
    const StoreItem &beer = store.positions.at(1);
    QCOMPARE(beer.quantity, 500);
    QCOMPARE(beer.product.producer.fullName, QStringLiteral("Brauerei Beck & Co"));
    QCOMPARE(beer.formBRegId, QStringLiteral("FB-000001234567002"));

    const StoreItem &wine = store.positions.at(2);
    QCOMPARE(wine.quantity, 2);
    QCOMPARE(wine.formARegId, QStringLiteral("FA-000000043416223"));
    QCOMPARE(wine.formBRegId, QStringLiteral("FB-000001234567003"));
    for (const StoreItem &item : store.positions) {
        // The reply sets neither local ids nor marks, so each position read keeps -1 and an empty
        // mark list.
        QCOMPARE(item.localId, -1);
        QVERIFY(item.marks.isEmpty());
    }
}

void TestStore::readsTradingHallReply()
{
    const Store store = readStore(fixture("replyrestsshop_v2.xml"), true);
    QCOMPARE(store.restsDate, QDateTime(QDate(2024, 3, 6), QTime(8, 0)));
    QCOMPARE(store.kind, 100);
    QCOMPARE(store.count(), 2);
    // The kind of stock is recorded on each position. The store's own kind stays at its initial
    // 100 even for a trading hall reply, so it can't be used to tell the two documents apart.
    QCOMPARE(store.positions.at(0).storeKind, int(StoreItem::Shop));
    QCOMPARE(store.positions.at(0).quantity, 6);
    QCOMPARE(store.positions.at(1).storeKind, int(StoreItem::Shop));
    QCOMPARE(store.positions.at(1).quantity, 125000);
    // The trading hall is kept without registrations.
    QVERIFY(store.positions.at(0).formBRegId.isEmpty());
    QCOMPARE(store.positions.at(1).product.egaisCode, QStringLiteral("0000000000034567890"));
}

void TestStore::readsFirstVersionReply()
{
    const Store store = readStore(fixture("replyrests.xml"), false);
    QCOMPARE(store.restsDate, QDateTime(QDate(2016, 5, 12), QTime(14, 30)));
    QCOMPARE(store.count(), 2);
    QCOMPARE(store.positions.at(0).quantity, 24);
    QCOMPARE(store.positions.at(0).formARegId, QStringLiteral("FA-000000012345671"));
    QCOMPARE(store.positions.at(0).formBRegId, QStringLiteral("FB-000000076543211"));
    QCOMPARE(store.positions.at(0).product.producer.clientRegId, QStringLiteral("010000000467"));
    QCOMPARE(store.positions.at(1).quantity, 1052500);
    QCOMPARE(store.positions.at(1).formBRegId, QStringLiteral("FB-000000076543212"));
}

void TestStore::brokenReplyKeepsWholePositions_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("positions");

    // The inner search finds the end of the first position and the outer one the next opening tag.
    // Cutting 200 bytes after that point leaves the second position begun but not closed, so only
    // 1 remains.
    const QByteArray whole = fixture("replyrests_v2.xml");
    const int secondPosition
        = whole.indexOf("<rst:StockPosition>", whole.indexOf("</rst:StockPosition>"));
    QTest::newRow("cut inside the second position") << whole.left(secondPosition + 200) << 1;
    QTest::newRow("cut after the last position")
        << whole.left(whole.indexOf("</rst:Products>")) << 3;
    // An element inside Quantity spoils the second position: it is left out altogether and not
    // kept with a partial quantity, while the first one stays. The names have no prefix here,
    // unlike the rst: ones in the fixture.
    QTest::newRow("quantity with a child")
        << QByteArray("<Products><StockPosition><Quantity>1</Quantity></StockPosition>"
                      "<StockPosition><Quantity>2<b/></Quantity></StockPosition></Products>")
        << 1;
    QTest::newRow("no products") << QByteArray("<ReplyRests_v2><RestsDate>2024-03-05T10:00:00"
                                               "</RestsDate></ReplyRests_v2>")
                                 << 0;
    QTest::newRow("not xml") << QByteArray("502 Bad Gateway") << 0;
    QTest::newRow("nothing") << QByteArray() << 0;
}

void TestStore::brokenReplyKeepsWholePositions()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, positions);
    const Store store = readStore(xml, true);
    QCOMPARE(store.count(), positions);
    QCOMPARE(store.kind, 100);
}

void TestStore::takeFirstMakesPackets_data()
{
    QTest::addColumn<int>("positions");
    QTest::addColumn<int>("packetSize");
    QTest::addColumn<QList<int>>("packets");

    QTest::newRow("1000 of 2500") << 2500 << 1000 << QList<int>{1000, 1000, 500};
    // Size 0 means no limit, so a single call hands over all 2500 positions.
    QTest::newRow("0 takes all") << 2500 << 0 << QList<int>{2500};
    QTest::newRow("exactly the size") << 1000 << 1000 << QList<int>{1000};
    // 65535 is the largest value a quint16 can hold; rows with a bigger size would be cut down by
    // the cast in the test.
    QTest::newRow("larger than the store") << 5 << 65535 << QList<int>{5};
    QTest::newRow("one by one") << 3 << 1 << QList<int>{1, 1, 1};
    QTest::newRow("empty store") << 0 << 1000 << QList<int>();
}

void TestStore::takeFirstMakesPackets()
{
    QFETCH(int, positions);
    QFETCH(int, packetSize);
    QFETCH(QList<int>, packets);

    Store store = numberedStore(positions);
    QList<int> sizes;
    int next = 0;
    while (!store.isEmpty()) {
        const QList<StoreItem> packet = store.takeFirst(static_cast<quint16>(packetSize));
        // An empty packet from a store that still has positions would keep this loop running
        // forever, so it ends the test at once.
        QVERIFY(!packet.isEmpty());
        sizes << packet.size();
        for (const StoreItem &item : packet)
            QCOMPARE(item.localId, next++);
        // The running number counts positions taken so far over all packets. With 2500 positions
        // and packets of 1000 the store holds 1500, then 500, then 0, and the ids show that
        // nothing is skipped, repeated or reordered.
        QCOMPARE(store.count(), positions - next);
    }
    QCOMPARE(sizes, packets);
    // Taking from an empty store is allowed and gives an empty list; the date and kind survive the
    // removal of all positions.
    QVERIFY(store.takeFirst(static_cast<quint16>(packetSize)).isEmpty());
    QCOMPARE(store.kind, int(StoreItem::Shop));
    QCOMPARE(store.restsDate, QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
}

void TestStore::clearKeepsDateAndKind()
{
    Store store = numberedStore(4);
    store.clear();
    QVERIFY(store.isEmpty());
    QCOMPARE(store.kind, int(StoreItem::Shop));
    QCOMPARE(store.restsDate, QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
}

void TestStore::equality()
{
    const Store base = readStore(fixture("replyrests_v2.xml"), true);
    QVERIFY(base == readStore(fixture("replyrests_v2.xml"), true));

    // Each case starts from a fresh copy of the base, so exactly one difference is tested at a
    // time: kind, date, order of positions, a mark deep inside one position, and the number of
    // positions. The swap shows that equal contents in another order do not count as equal.
    Store other = base;
    other.kind = StoreItem::Stock;
    QVERIFY(base != other);
    other = base;
    other.restsDate = other.restsDate.addSecs(1);
    QVERIFY(base != other);
    other = base;
    other.positions.swapItemsAt(0, 1);
    QVERIFY(base != other);
    other = base;
    other.positions[2].marks << QStringLiteral("M");
    QVERIFY(base != other);
    other = base;
    other.positions.removeLast();
    QVERIFY(base != other);
}

void TestStore::travelsInQueuedSignals()
{
    // Needed for the queued connection below, which must copy the Store until the event loop
    // delivers it.
    qRegisterMetaType<Store>("Store");
    StoreSender sender;
    Store received;
    connect(
        &sender, &StoreSender::storeReady, this, [&received](const Store &s) { received = s; },
        Qt::QueuedConnection);
    const Store sent = readStore(fixture("replyrestsshop_v2.xml"), true);
    emit sender.storeReady(sent);
    // The received store starts out empty and without a date, so it can match only after the slot
    // has run. The macro keeps processing events and repeats the comparison until it holds or time
    // runs out.
    QTRY_VERIFY(received == sent);
}

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
