/*
 * Pins down the defaults, equality and status texts of the two state bases, and the number sets
 * that sort act types and document states. The equality tests reset a copy to the default, change
 * one field and expect inequality, so a field left out of operator== is caught by its own step.
 * The sets are compared as whole literals, so adding or removing a value means changing the test
 * as well.
 */
#include "records/docvaluesets.h"
#include "records/serversynceditem.h"
#include "records/utmstoreditem.h"

#include <QtTest>

// The two state bases of the document records and the shared value sets.
class TestDocumentBases : public QObject
{
    Q_OBJECT

private slots:
    void serverSyncedItem();
    void utmStoredItem();
    void valueSets();
};

void TestDocumentBases::serverSyncedItem()
{
    const ServerSyncedItem s;
    QCOMPARE(s.status, 0);
    QVERIFY(s.stateDate.isNull());
    QCOMPARE(s.id, qint64(0));
    QCOMPARE(s.objVersion, qint64(0));
    QVERIFY(s == ServerSyncedItem());

    ServerSyncedItem other = s;
    other.stateDate = QDateTime::currentDateTime();
    QVERIFY(other != s);
    other = s;
    other.objVersion = 1;
    QVERIFY(other != s);
    other = s;
    // The low 32 bits of 2^40 are zero, the same as the default id. A comparison cut to 32 bits
    // would call the two records equal.
    other.id = Q_INT64_C(1) << 40;
    QVERIFY(other != s);
    other = s;
    other.status = ServerSyncedItem::Draft;
    QVERIFY(other != s);
    other = s;
    QVERIFY(other == s);

    QCOMPARE(ServerSyncedItem::statusText(0), QStringLiteral("Ожидает отправки на сервер"));
    QCOMPARE(ServerSyncedItem::statusText(99), QStringLiteral("Не готова к отправке"));
    // States 10 and 13 have no text here and give an empty string, while 99 has its own wording.
    QVERIFY(ServerSyncedItem::statusText(10).isEmpty());
    QVERIFY(ServerSyncedItem::statusText(13).isEmpty());

    // Queued signals carry the state under its own name.
    QVERIFY(qRegisterMetaType<ServerSyncedItem::DocState>("ServerSyncedItem::DocState") != 0);
    // The lookup by name must give the same type id as the lookup by C++ type, otherwise a queued
    // argument could not be resolved from its textual name.
    QCOMPARE(QMetaType::type("ServerSyncedItem::DocState"),
             qMetaTypeId<ServerSyncedItem::DocState>());
}

void TestDocumentBases::utmStoredItem()
{
    const UtmStoredItem u;
    QCOMPARE(u.utmState, 0);
    QVERIFY(u.utmUrl.isEmpty());
    // The default address is empty but not null, while the dates in both bases start null.
    QVERIFY(!u.utmUrl.isNull());
    QVERIFY(u.utmStateDate.isNull());
    QVERIFY(u == UtmStoredItem());

    UtmStoredItem v = u;
    v.utmUrl = QStringLiteral("opt/out/WayBill_v3/1");
    QVERIFY(v != u);
    v = u;
    v.utmState = UtmStoredItem::LoadedFromUtm;
    QVERIFY(v != u);
    v = u;
    v.utmStateDate = QDateTime::currentDateTime();
    QVERIFY(v != u);

    QCOMPARE(UtmStoredItem::utmStateText(4), QStringLiteral("Загружен из УТМ"));
    // 100 gets the wording for an undefined state, so a caller still has something to show.
    QCOMPARE(UtmStoredItem::utmStateText(100), QStringLiteral("Статус не определен"));
}

void TestDocumentBases::valueSets()
{
    QCOMPARE(waybillActTypes(), (QSet<qint32>{1, 2, 3, 10}));
    QCOMPARE(storeActTypes(), (QSet<qint32>{4, 5, 6, 7, 8, 9, 11, 12}));
    QCOMPARE(localDocStates(), (QSet<qint32>{0, 1, 2, 3, 4}));
    QCOMPARE(serverDocStates(), (QSet<qint32>{10, 11, 12, 13, 14, 15}));
    // 99 and 100 belong to neither the local nor the server set above.
    QCOMPARE(localOnlyDocStates(), (QSet<qint32>{99, 100}));
    // Every act type is in exactly one of the two act sets.
    for (int type = 1; type <= 12; ++type)
        QVERIFY(waybillActTypes().contains(type) != storeActTypes().contains(type));
}

QTEST_GUILESS_MAIN(TestDocumentBases)
#include "tst_documentbases.moc"
