/*
 * Checks how a response is built from a variant map, written back as a map and copied, and how its
 * verdicts and key follow from single fields. The constructor and the setters fill the same
 * fields, and the tests observe them through getters or toVariantMap(). The two maps are not
 * mirror images: result and objVersion are read but not written, while wbrId is written but not
 * read. A slot with a _data partner runs once per row that the partner adds.
 */
#include "records/docsstompresponse.h"

#include <QtTest>

class TestDocsStompResponse : public QObject
{
    Q_OBJECT

private slots:
    void readsTheServerMap();
    void emptyMapGivesParsedDefaults();
    void writesTheStateMap();
    void processedResults_data();
    void processedResults();
    void guidKey_data();
    void guidKey();
    void copiesEveryField();
};

void TestDocsStompResponse::readsTheServerMap()
{
    // The id comes as text and is larger than 32 bits can hold (9000000001 against 4294967295), so
    // it must go through a 64-bit conversion.
    const QVariantMap map{{"id", "9000000001"},
                          {"localId", 17},
                          {"result", 1},
                          {"resultDescription", "Документ отклонён"},
                          {"status", 258},
                          {"objVersion", 44},
                          {"localGuid", "12345_FB-1"},
                          {"wbrId", "ignored"}};
    const DocsStompResponse r{QVariant(map)};
    QVERIFY(r.isParsed());
    QCOMPARE(r.id(), Q_INT64_C(9000000001));
    QCOMPARE(r.localId(), 17u);
    QCOMPARE(r.result(), 1);
    // The text is read from the key resultDescription, although toVariantMap() writes it as
    // statusDescription.
    QCOMPARE(r.statusDescription(), QString("Документ отклонён"));
    // 258 is 0x102, and the status comes back as its low byte, 2.
    QCOMPARE(int(r.status()), 2);
    QCOMPARE(r.objVersion(), Q_INT64_C(44));
    QCOMPARE(r.localGuid(), QString("12345_FB-1"));
    QVERIFY(r.wbrId().isEmpty());
}

void TestDocsStompResponse::emptyMapGivesParsedDefaults()
{
    const DocsStompResponse r{QVariantMap()};
    QVERIFY(r.isParsed());
    // The default result is -1 and not 0, because 0 would count as success.
    QCOMPARE(r.result(), -1);
    QVERIFY(!r.isProcessed());
    QCOMPARE(r.id(), 0);
    QCOMPARE(r.localId(), 0u);
    QVERIFY(r.localGuid().isEmpty());
    QVERIFY(!DocsStompResponse().isParsed());
    // Being parsed depends on having been given a variant, not on its content: text that is no map
    // still counts, while the default constructor does not.
    QVERIFY(DocsStompResponse(QVariant("not a map")).isParsed());
}

void TestDocsStompResponse::writesTheStateMap()
{
    // A default response writes three keys. The others join the map once they hold a value, as the
    // next check shows.
    QCOMPARE(DocsStompResponse().toVariantMap(),
             QVariantMap({{"id", quint64(0)}, {"status", 0}, {"statusDescription", QString("")}}));

    DocsStompResponse r;
    r.setId(5);
    r.setLocalId(7);
    r.setStatus(15);
    r.setResult(0);
    r.setObjVersion(3);
    r.setLocalGuid("123456_TTN-1");
    r.setWbrId("TTN-1");
    r.setNewDocLocalGuid("123456_TTN-2");
    r.setRegId("ACT-1");
    const QVariantMap map = r.toVariantMap();
    // QVariantMap sorts its keys, so the expected list is alphabetical. The result and objVersion
    // set above are missing from it.
    QCOMPARE(map.keys(),
             QStringList({"id", "localGuid", "localId", "newDocLocalGuid", "regId", "status",
                          "statusDescription", "wbrId"}));
    QCOMPARE(map.value("localId").toUInt(), 7u);
    QCOMPARE(map.value("newDocLocalGuid").toString(), QString("123456_TTN-2"));
}

void TestDocsStompResponse::processedResults_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("processed");
    QTest::newRow("accepted") << 0 << true;
    QTest::newRow("refused") << 1 << true;
    QTest::newRow("message error") << 2 << false;
    // 500 and 501 are neighbours with opposite outcomes, so a range check such as "500 and above"
    // would fail here.
    QTest::newRow("500") << 500 << false;
    QTest::newRow("501") << 501 << true;
    QTest::newRow("negative") << -5 << false;
}

void TestDocsStompResponse::processedResults()
{
    QFETCH(int, result);
    QFETCH(bool, processed);
    DocsStompResponse r;
    r.setResult(result);
    QCOMPARE(r.isProcessed(), processed);
    QCOMPARE(r.isSuccess(), result == 0);
}

void TestDocsStompResponse::guidKey_data()
{
    QTest::addColumn<QString>("guid");
    QTest::addColumn<QString>("key");
    QTest::newRow("waybill") << "123456789_0123456789"
                             << "0123456789";
    QTest::newRow("too few digits") << "1234_abc"
                                    << "";
    QTest::newRow("nothing after") << "12345_"
                                   << "";
    QTest::newRow("underscores kept") << "12345_ab_cd"
                                      << "ab_cd";
    // The key is what follows the first run of at least five digits and an underscore. Here 123 is
    // too short, so 45678_ matches and K_2020 remains.
    QTest::newRow("first run of five") << "x123_45678_K_2020"
                                       << "K_2020";
}

void TestDocsStompResponse::guidKey()
{
    QFETCH(QString, guid);
    QFETCH(QString, key);
    DocsStompResponse r;
    r.setLocalGuid(guid);
    QCOMPARE(r.guidKey(), key);
    // QCOMPARE treats a null and an empty QString as equal, so null needs its own check.
    if (key.isEmpty())
        QVERIFY(r.guidKey().isNull());
}

void TestDocsStompResponse::copiesEveryField()
{
    DocsStompResponse a{
        QVariantMap{{"id", 1}, {"localId", 2}, {"result", 0}, {"status", 3}, {"objVersion", 4}}};
    a.setLocalGuid("g");
    a.setWbrId("w");
    a.setNewDocLocalGuid("n");
    a.setRegId("r");
    a.setStatusDescription("d");
    DocsStompResponse b;
    b = a;
    const DocsStompResponse c(a);
    for (const DocsStompResponse &x : {b, c}) {
        QCOMPARE(x.toVariantMap(), a.toVariantMap());
        // The map holds neither the result, the object version nor the parsed flag, so comparing
        // maps would not notice if a copy lost them.
        QCOMPARE(x.result(), 0);
        QCOMPARE(x.objVersion(), Q_INT64_C(4));
        QVERIFY(x.isParsed());
    }
}

QTEST_GUILESS_MAIN(TestDocsStompResponse)
#include "tst_docsstompresponse.moc"
