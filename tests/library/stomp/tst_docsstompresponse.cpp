/*
 * Checks the record that carries a server's answer about a document: how it is filled from a
 * variant map, how its result is judged, how it is written back to a map, and how it is copied.
 * Reading and writing are not mirror images, since the two maps use different keys and leave out
 * different fields. Most tests build a record by constructor or setters and compare its getters.
 * The table tests take their rows from the function of the same name ending in _data. Each test
 * makes its own records, so their order does not matter.
 */
#include "stomp/docsstompresponse.h"

#include <QtTest>

class TestDocsStompResponse : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void emptyMapGivesAParsedRecord();
    void readsTheServerAnswer();
    void readsFromAVariant();
    void processed_data();
    void processed();
    void writtenMapOfADefaultRecord();
    void writtenMapLeavesOutEmptyFields();
    void guidKey_data();
    void guidKey();
    void copyTakesEveryField();
};

void TestDocsStompResponse::defaults()
{
    const DocsStompResponse r;
    QCOMPARE(r.id(), qint64(0));
    QCOMPARE(r.localId(), quint32(0));
    // -1 stands for no result yet, because 0 already means success. A zero default would make an
    // unread record pass isSuccess().
    QCOMPARE(r.result(), -1);
    QCOMPARE(r.status(), quint8(0));
    QCOMPARE(r.objVersion(), qint64(0));
    QVERIFY(!r.isParsed());
    QVERIFY(!r.isSuccess());
    QVERIFY(r.statusDescription().isEmpty());
    QVERIFY(r.localGuid().isEmpty());
}

void TestDocsStompResponse::emptyMapGivesAParsedRecord()
{
    // Braces are needed here: with round brackets the line would declare a function instead of a
    // record. An empty map still counts as parsed, so isParsed() tells that a map was given, not
    // that it held anything.
    const DocsStompResponse r{QVariantMap()};
    QVERIFY(r.isParsed());
    QCOMPARE(r.result(), -1);
    QVERIFY(!r.isProcessed());
    QCOMPARE(r.id(), qint64(0));
    QCOMPARE(r.localId(), quint32(0));
    QCOMPARE(r.status(), quint8(0));
    QVERIFY(r.statusDescription().isEmpty());
}

void TestDocsStompResponse::readsTheServerAnswer()
{
    // The id comes as text and is above the 32-bit range, so a narrower conversion would lose it.
    const QVariantMap map{{QStringLiteral("id"), QStringLiteral("9000000001")},
                          {QStringLiteral("localId"), 17},
                          {QStringLiteral("result"), 0},
                          {QStringLiteral("resultDescription"), QStringLiteral("Принят")},
                          {QStringLiteral("status"), 258},
                          {QStringLiteral("objVersion"), qint64(123456789012)},
                          {QStringLiteral("localGuid"), QStringLiteral("100500_FA-0001")},
                          // Not read from the server.
                          {QStringLiteral("wbrId"), QStringLiteral("TTN-1")},
                          {QStringLiteral("regId"), QStringLiteral("TTN-2")},
                          {QStringLiteral("statusDescription"), QStringLiteral("ignored")}};
    const DocsStompResponse r(map);
    QVERIFY(r.isParsed());
    QCOMPARE(r.id(), qint64(9000000001));
    QCOMPARE(r.localId(), quint32(17));
    QCOMPARE(r.result(), 0);
    QVERIFY(r.isSuccess());
    // The description is read from resultDescription; the statusDescription key in the same map is
    // ignored, though toVariantMap() writes under that name.
    QCOMPARE(r.statusDescription(), QStringLiteral("Принят"));
    // The status is held in eight bits, so 258 wraps to 258 - 256 = 2.
    QCOMPARE(r.status(), quint8(2));
    QCOMPARE(r.objVersion(), qint64(123456789012));
    QCOMPARE(r.localGuid(), QStringLiteral("100500_FA-0001"));
    QVERIFY(r.wbrId().isEmpty());
    QVERIFY(r.regId().isEmpty());
}

void TestDocsStompResponse::readsFromAVariant()
{
    const QVariant map = QVariantMap{{QStringLiteral("result"), 1}};
    QCOMPARE(DocsStompResponse(map).result(), 1);
    // A variant that holds no map is read like an empty one: parsed, with the result left at -1.
    const DocsStompResponse fromText{QVariant(QStringLiteral("not a map"))};
    QVERIFY(fromText.isParsed());
    QCOMPARE(fromText.result(), -1);
}

void TestDocsStompResponse::processed_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("processed");
    // Being processed is wider than success: 0, 1 and 501 count, while the neighbours 2 and 500 do
    // not, nor do the negative values.
    QTest::newRow("-1 none") << -1 << false;
    QTest::newRow("-600") << -600 << false;
    QTest::newRow("0") << 0 << true;
    QTest::newRow("1") << 1 << true;
    QTest::newRow("2") << 2 << false;
    QTest::newRow("500") << 500 << false;
    QTest::newRow("501") << 501 << true;
}

void TestDocsStompResponse::processed()
{
    QFETCH(int, result);
    QFETCH(bool, processed);
    DocsStompResponse r;
    r.setResult(result);
    QCOMPARE(r.isProcessed(), processed);
}

void TestDocsStompResponse::writtenMapOfADefaultRecord()
{
    const QVariantMap map = DocsStompResponse().toVariantMap();
    // QVariantMap sorts its keys, so this list must be in alphabetical order. The three keys are
    // written even when unset, whereas a localId of 0 is left out.
    QCOMPARE(map.keys(),
             QStringList({QStringLiteral("id"), QStringLiteral("status"),
                          QStringLiteral("statusDescription")}));
    QCOMPARE(map.value(QStringLiteral("id")).toULongLong(), quint64(0));
    QCOMPARE(map.value(QStringLiteral("status")).toInt(), 0);
    QCOMPARE(map.value(QStringLiteral("statusDescription")), QVariant(QString()));
}

void TestDocsStompResponse::writtenMapLeavesOutEmptyFields()
{
    DocsStompResponse r;
    r.setId(42);
    r.setLocalId(7);
    r.setStatus(3);
    r.setStatusDescription(QStringLiteral("Отправлен"));
    r.setResult(5);
    r.setObjVersion(99);
    r.setLocalGuid(QStringLiteral("123456_ACT-1"));
    r.setRegId(QStringLiteral("ACT-REG"));
    const QVariantMap map = r.toVariantMap();
    // Six of the eight fields set above: id, localId, status, statusDescription, localGuid and
    // regId.
    QCOMPARE(map.size(), 6);
    QCOMPARE(map.value(QStringLiteral("id")).toULongLong(), quint64(42));
    QCOMPARE(map.value(QStringLiteral("localId")).toUInt(), 7u);
    QCOMPARE(map.value(QStringLiteral("status")).toInt(), 3);
    QCOMPARE(map.value(QStringLiteral("statusDescription")).toString(),
             QStringLiteral("Отправлен"));
    QCOMPARE(map.value(QStringLiteral("localGuid")).toString(), QStringLiteral("123456_ACT-1"));
    QCOMPARE(map.value(QStringLiteral("regId")).toString(), QStringLiteral("ACT-REG"));
    // The result and objVersion were given non-default values above, so their absence shows that
    // they are not written at all, not that they were empty.
    QVERIFY(!map.contains(QStringLiteral("result")));
    QVERIFY(!map.contains(QStringLiteral("objVersion")));
    QVERIFY(!map.contains(QStringLiteral("wbrId")));
    QVERIFY(!map.contains(QStringLiteral("newDocLocalGuid")));

    r.setWbrId(QStringLiteral("TTN-0001"));
    r.setNewDocLocalGuid(QStringLiteral("123456_TTN-0002"));
    QCOMPARE(r.toVariantMap().value(QStringLiteral("wbrId")).toString(),
             QStringLiteral("TTN-0001"));
    QCOMPARE(r.toVariantMap().value(QStringLiteral("newDocLocalGuid")).toString(),
             QStringLiteral("123456_TTN-0002"));
}

void TestDocsStompResponse::guidKey_data()
{
    QTest::addColumn<QString>("guid");
    QTest::addColumn<QString>("key");
    QTest::newRow("terminal id and key") << "123456789_0123456789"
                                         << "0123456789";
    // Four digits before the underscore give no key, while five are enough in the rows below.
    QTest::newRow("four digits") << "1234_abc" << QString();
    QTest::newRow("nothing after the underscore") << "12345_" << QString();
    // Only the first underscore separates; later ones belong to the key.
    QTest::newRow("underscores in the key") << "12345_ab_cd"
                                            << "ab_cd";
    QTest::newRow("empty") << "" << QString();
}

void TestDocsStompResponse::guidKey()
{
    QFETCH(QString, guid);
    QFETCH(QString, key);
    DocsStompResponse r;
    r.setLocalGuid(guid);
    QCOMPARE(r.guidKey(), key);
    // QCOMPARE treats null and empty strings as equal, so this second check is what requires a
    // null key when there is none.
    QCOMPARE(r.guidKey().isNull(), key.isNull());
}

void TestDocsStompResponse::copyTakesEveryField()
{
    // Starting from a map sets the parsed flag, which the checks below need to see carried over.
    // The other fields get non-default values, so one missed in copying shows up.
    DocsStompResponse r(QVariantMap{{QStringLiteral("result"), 1}});
    r.setId(1);
    r.setLocalId(2);
    r.setStatusDescription(QStringLiteral("d"));
    r.setStatus(4);
    r.setObjVersion(5);
    r.setLocalGuid(QStringLiteral("g"));
    r.setWbrId(QStringLiteral("w"));
    r.setNewDocLocalGuid(QStringLiteral("n"));
    r.setRegId(QStringLiteral("r"));
    DocsStompResponse assigned;
    // Assigning to an existing record uses the assignment operator; initialising it from r would
    // use the copy constructor instead.
    assigned = r;
    const DocsStompResponse carried = QVariant::fromValue(r).value<DocsStompResponse>();
    for (const DocsStompResponse &c : {DocsStompResponse(r), assigned, carried}) {
        QCOMPARE(c.id(), qint64(1));
        QCOMPARE(c.localId(), quint32(2));
        QCOMPARE(c.result(), 1);
        QCOMPARE(c.statusDescription(), QStringLiteral("d"));
        QCOMPARE(c.status(), quint8(4));
        QCOMPARE(c.objVersion(), qint64(5));
        QVERIFY(c.isParsed());
        QCOMPARE(c.localGuid(), QStringLiteral("g"));
        QCOMPARE(c.wbrId(), QStringLiteral("w"));
        QCOMPARE(c.newDocLocalGuid(), QStringLiteral("n"));
        QCOMPARE(c.regId(), QStringLiteral("r"));
    }
}

QTEST_GUILESS_MAIN(TestDocsStompResponse)
#include "tst_docsstompresponse.moc"
