/*
 * Tests a record of server parameters: its empty state, reading it from a map, comparing it and
 * sending it through a queued signal. serverAnswer() turns JSON text into the map that most tests
 * start from. The central rule is that reading a map changes the fields whose keys are present and
 * leaves the others as they were.
 */
#include "records/termparams.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestTermParams : public QObject
{
    Q_OBJECT

private slots:
    void newRecordIsEmpty();
    void readsServerAnswer();
    void readsOnlyPresentKeys();
    void convertsValues_data();
    void convertsValues();
    void equalityComparesEveryField();
    void travelsInQueuedSignals();
};

namespace {

QVariantMap serverAnswer()
{
    // 9000000001 doesn't fit 32 bits, so a version squeezed through an int would show. The last
    // key matches no field and must do no harm.
    const QByteArray json = R"({
        "serverDate": "2024-03-05T10:15:30+03:00",
        "requisitesId": 1205,
        "requisitesObjVersion": 77,
        "egaisActObjVersion": 9000000001,
        "egaisDocObjVersion": 12,
        "egaisActTicketObjVersion": 5,
        "somethingElse": true
    })";
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

} // namespace

void TestTermParams::newRecordIsEmpty()
{
    const TermParams t;
    QVERIFY(t.serverDate().isNull());
    QCOMPARE(t.requisitesId(), 0);
    QCOMPARE(t.requisitesObjVersion(), qint64(0));
    QCOMPARE(t.egaisActObjVersion(), qint64(0));
    QCOMPARE(t.egaisDocObjVersion(), qint64(0));
    QCOMPARE(t.egaisActTicketObjVersion(), qint64(0));
    QVERIFY(TermParams(QVariantMap()) == t);
}

void TestTermParams::readsServerAnswer()
{
    const TermParams t(serverAnswer());
    // The offset counts: 10:15:30+03:00 is 07:15:30 UTC.
    QCOMPARE(t.serverDate(), QDateTime(QDate(2024, 3, 5), QTime(7, 15, 30), Qt::UTC));
    QCOMPARE(t.requisitesId(), 1205);
    QCOMPARE(t.requisitesObjVersion(), qint64(77));
    QCOMPARE(t.egaisActObjVersion(), qint64(9000000001LL));
    QCOMPARE(t.egaisDocObjVersion(), qint64(12));
    QCOMPARE(t.egaisActTicketObjVersion(), qint64(5));
}

void TestTermParams::readsOnlyPresentKeys()
{
    const TermParams onlyDate(QVariantMap{{"serverDate", "2024-03-05T10:15:30"}});
    // Without an offset the text is taken as local time.
    QCOMPARE(onlyDate.serverDate(), QDateTime(QDate(2024, 3, 5), QTime(10, 15, 30)));
    QCOMPARE(onlyDate.requisitesId(), 0);
    QCOMPARE(onlyDate.egaisDocObjVersion(), qint64(0));

    TermParams t(serverAnswer());
    const TermParams before = t;
    // An empty map counts as success and changes nothing.
    QVERIFY(t.fromVariantMap(QVariantMap()));
    QVERIFY(t == before);

    QVERIFY(t.fromVariantMap({{"egaisDocObjVersion", 13}}));
    QCOMPARE(t.egaisDocObjVersion(), qint64(13));
    QCOMPARE(t.egaisActObjVersion(), before.egaisActObjVersion());
    QCOMPARE(t.serverDate(), before.serverDate());
}

void TestTermParams::convertsValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<qint64>("version");

    QTest::newRow("digit text") << QVariant("123456789012") << qint64(123456789012LL);
    QTest::newRow("json number") << QVariant(double(42)) << qint64(42);
    QTest::newRow("not a number") << QVariant("abc") << qint64(0);
    // A key that is present with a null value sets 0, unlike a missing key, which keeps the old
    // value.
    QTest::newRow("null") << QVariant() << qint64(0);
}

void TestTermParams::convertsValues()
{
    QFETCH(QVariant, value);
    QFETCH(qint64, version);

    TermParams t;
    // Starts away from 0, so the rows expecting 0 prove that the value was written and not just
    // left alone.
    t.setEgaisDocObjVersion(99);
    t.fromVariantMap({{"egaisDocObjVersion", value}, {"serverDate", "05.03.2024"}});
    QCOMPARE(t.egaisDocObjVersion(), version);
    // A date that is not ISO 8601 gives a null date-time.
    QVERIFY(t.serverDate().isNull());
}

void TestTermParams::equalityComparesEveryField()
{
    const TermParams a(serverAnswer());
    const TermParams b(serverAnswer());
    QVERIFY(a == b);
    QVERIFY(!(a != b));

    // Resetting c from a before each change leaves one differing field at a time, so a field
    // forgotten in the comparison fails its own check.
    TermParams c = a;
    c.setEgaisActTicketObjVersion(6);
    QVERIFY(c != a);
    c = a;
    c.setEgaisActObjVersion(1);
    QVERIFY(c != a);
    c = a;
    c.setEgaisDocObjVersion(1);
    QVERIFY(c != a);
    c = a;
    c.setRequisitesObjVersion(1);
    QVERIFY(c != a);
    c = a;
    c.setRequisitesId(1);
    QVERIFY(c != a);
    c = a;
    c.setServerDate(a.serverDate().addSecs(1));
    QVERIFY(c != a);
}

class TermParamsSender : public QObject
{
    Q_OBJECT
signals:
    void paramsReady(const TermParams &params);
};

void TestTermParams::travelsInQueuedSignals()
{
    // A queued connection stores a copy of the argument in an event, so Qt has to know the type by
    // the name used in the signal. This must happen before connect().
    qRegisterMetaType<TermParams>("TermParams");
    TermParamsSender sender;
    TermParams received;
    connect(
        &sender, &TermParamsSender::paramsReady, this,
        [&received](const TermParams &p) { received = p; }, Qt::QueuedConnection);
    const TermParams sent(serverAnswer());
    emit sender.paramsReady(sent);
    // Delivery needs the event loop, which QTRY_VERIFY keeps running until the record arrives or
    // the time is up. Until then received is still empty and differs from sent.
    QTRY_VERIFY(received == sent);
}

// Creates the application object without a GUI; the queued signal test needs it for event
// delivery.
QTEST_GUILESS_MAIN(TestTermParams)
#include "tst_termparams.moc"
