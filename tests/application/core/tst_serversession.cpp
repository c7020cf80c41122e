// The core's exchange with the maker's server on its own rhythm: the start's
// queries, the server session, the choice of the document list, the news,
// the EANs and the document queue following the STOMP channel.

#include "controllers/serverthreadscontroller.h"
#include "controllers/srvqueue.h"
#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/corerig.h"
#include "fixtures/dbsql.h"
#include "fixtures/endtoendrig.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/logcapture.h"
#include "fixtures/waitfor.h"
#include "settings/settings.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Differs from CoreRig::FsrarId, the ID under which the rig's core allows work. Writing it to
// requisites/fsrar_id closes the gate, and writing CoreRig::FsrarId back opens it again.
const char OtherFsrarId[] = "030000000001";

// Searches the whole object tree below the core, so it works only while the controller is a
// descendant of the core. It gives null when there is none.
ServerThreadsController *threadsOf(TessarinCore *core)
{
    return core->findChild<ServerThreadsController *>();
}

// The list query the core made: "docs|acts|tickets version srvId count", or
// empty.
struct ListRecorder
{
    // One list for all three kinds, so it shows the order of the queries and also that no second
    // query followed the first.
    QStringList calls;
    // The lambdas hold a pointer to this recorder and the connections have no receiver object, so
    // they last as long as threads does. The recorder must stay in place, neither moved nor
    // destroyed, while threads may still emit.
    void attach(ServerThreadsController *threads)
    {
        // Builds one slot per kind, since the three signals carry the same arguments and could not
        // be told apart otherwise. The kind is kept as a bare pointer, which holds because callers
        // pass string literals.
        const auto record = [this](const char *kind) {
            return [this, kind](quint64 version, quint32 srvId, quint32 count) {
                // Version 7, server id 3 and count 50 from queryWaybillsList become "docs 7 3 50",
                // the form the rows of oneListPerReply_data expect.
                calls << QStringLiteral("%1 %2 %3 %4")
                             .arg(QLatin1String(kind))
                             .arg(version)
                             .arg(srvId)
                             .arg(count);
            };
        };
        QObject::connect(threads, &ServerThreadsController::queryWaybillsList, record("docs"));
        QObject::connect(threads, &ServerThreadsController::queryActsList, record("acts"));
        QObject::connect(threads, &ServerThreadsController::queryActTicketsList, record("tickets"));
    }
};

// The kind decides whether the EAN query takes the product: the tests expect "500" to be asked for
// and "200" not. No EAN is set here. A failed QVERIFY marks the test as failed but returns only
// from this helper, so the caller runs on.
void addProduct(const QString &alcCode, const QString &kind)
{
    ProductItem product;
    product.name = QStringLiteral("Водка %1").arg(alcCode);
    product.capacity = 500;
    product.egaisCode = alcCode;
    product.productCode = kind;
    QVERIFY(DbProductsController().insertProduct(product) > 0);
}

// Maps alcohol code to EAN by cutting each row at its first equals sign: "0002=460002" gives 0002
// and 460002, and "0001=" gives 0001 with an empty EAN. Products sharing a code, or having an
// empty one, would fall on one key, the last row winning.
QMap<QString, QString> eans()
{
    QMap<QString, QString> map;
    const QStringList rows = DbSql::rows("select alc_code || '=' || ean from products");
    for (const QString &row : rows)
        map.insert(row.section('=', 0, 0), row.section('=', 1));
    return map;
}

} // namespace

// Each test builds its own rig, so no test leans on another's settings or rows. Tests on CoreRig
// call the core's steps directly, mostly by name through the meta-object, and check at once; tests
// on EndToEndRig let the timers and the fake server drive the exchange and therefore wait for
// results.
class TestServerSession : public QObject
{
    Q_OBJECT

private slots:
    void startAndSessionsAsk();
    void lastIdsStoreTheBillId_data();
    void lastIdsStoreTheBillId();
    void oneListPerReply_data();
    void oneListPerReply();
    void newsPassTheDealerFilter_data();
    void newsPassTheDealerFilter();
    void eanQueryWaitsItsGap_data();
    void eanQueryWaitsItsGap();
    void eansOfEveryCodeAskedNonEmptyStored();
    void eanReplyChangesOnlyTheProductItNames_data();
    void eanReplyChangesOnlyTheProductItNames();
    void queueStartsWhenAUtmSessionFindsTheGateOpen();
    void disconnectStopsANeverStartedQueue();
};

// Checks first what init() asks by itself, then the order within the first timed session, and last
// that the answers were stored and led to the right list queries.
void TestServerSession::startAndSessionsAsk()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    // The 42 is what maxIdBills() must return once the answer has been handled.
    rig.setApiJson("egais_get_last_ids", QVariantMap{{"billId", 42}, {"actId", 9}});
    // Newer waybills and acts: only the waybills are asked for, every session,
    // since the empty list leaves them newer.
    rig.setApiJson("egais_get_params",
                   QVariantMap{{"serverDate", "2024-03-01T12:00:00"},
                               {"egaisDocObjVersion", 5},
                               {"egaisActObjVersion", 5}});
    // makeCore() and an explicit init() are used here instead of startCore(), because the
    // recorders must be connected before init() emits its first query.
    TessarinCore *core = rig.rig().makeCore();
    QStringList order;
    ServerThreadsController *threads = threadsOf(core);
    QVERIFY(threads);
    using Stc = ServerThreadsController;
    QObject::connect(threads, &Stc::queryNews, [&] { order << "news"; });
    QObject::connect(threads, &Stc::queryLastIds, [&] { order << "ids"; });
    QObject::connect(threads, &Stc::sendState, [&] { order << "state"; });
    QObject::connect(threads, &Stc::queryTermParams, [&] { order << "params"; });
    // What init() asks by itself is what was asked before the state timer's
    // first session: on a slow machine the timer may already fire inside
    // init(), in the event loop of the first UTM exchange.
    QTimer *statesTimer = core->findChild<QTimer *>("statesTimer");
    QVERIFY(statesTimer);
    QStringList askedByInit;
    bool sessionBegun = false;
    // Only the first timeout takes the snapshot; later ones must not overwrite it with queries the
    // sessions have made.
    QObject::connect(statesTimer, &QTimer::timeout, [&] {
        if (!sessionBegun)
            askedByInit = order;
        sessionBegun = true;
    });
    core->init();
    // The timer stayed quiet during init(), so everything recorded so far came from init() itself.
    if (!sessionBegun)
        askedByInit = order;
    QCOMPARE(askedByInit, (QStringList{"news", "ids"}));
    QCOMPARE(statesTimer->interval(), EndToEndRig::StateTimeoutMs);

    // Five entries are the two of init() plus the three of the first session. Later sessions may
    // already have added more, so the next check cuts out entries 2 to 4 rather than comparing the
    // whole list.
    QVERIFY(waitFor([&] { return order.size() >= 5; }, EndToEndRig::LongWaitMs));
    QCOMPARE(order.mid(2, 3), (QStringList{"state", "params", "news"}));
    QVERIFY(waitFor([&] { return DbSettingsController().maxIdBills() == 42; }));
    // The signals above show only that the core asked; these waits show that each call also
    // reached the server over HTTP. The call's name is the failure message, so a timeout tells
    // which one is absent.
    for (const char *call :
         {"egais_update_status", "egais_get_params", "egais_get_messages", "egais_get_last_ids"})
        QVERIFY2(waitFor([&] { return !rig.apiRequests(call).isEmpty(); }), call);

    // A second request proves that the list is asked for again in a later session. With nothing
    // stored, the local version stays 0 and the server's 5 stays newer.
    QVERIFY(waitFor([&] { return rig.apiRequests("egais_get_docs").size() >= 2; },
                    EndToEndRig::LongWaitMs));
    const FakeHttpServer::Request docs = rig.apiRequests("egais_get_docs").first();
    QCOMPARE(EndToEndRig::queryValue(docs, "count"), QString("50"));
    QCOMPARE(EndToEndRig::queryValue(docs, "lastObjVersion"), QString("0"));
    // The acts are newer too, 5 against 0, yet by the second waybill request none has been asked
    // for: waybills go first for as long as they are behind.
    QCOMPARE(rig.apiRequests("egais_get_acts").size(), 0);
}

// The stored id is 7 before each answer, so a row expecting 7 means the answer changed nothing. A
// missing or negative billId leaves it alone, while a text that is no number overwrites it with 0.
void TestServerSession::lastIdsStoreTheBillId_data()
{
    QTest::addColumn<QVariantMap>("ids");
    QTest::addColumn<quint32>("stored");

    QTest::newRow("42") << QVariantMap{{"billId", 42}} << 42u;
    QTest::newRow("42 as text") << QVariantMap{{"billId", "42"}, {"docId", 3}} << 42u;
    QTest::newRow("no number") << QVariantMap{{"billId", "abc"}} << 0u;
    QTest::newRow("none") << QVariantMap{{"docId", 3}} << 7u;
    QTest::newRow("negative") << QVariantMap{{"billId", -5}} << 7u;
}

void TestServerSession::lastIdsStoreTheBillId()
{
    QFETCH(QVariantMap, ids);
    QFETCH(quint32, stored);
    CoreRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = rig.startCore();
    // Set after the start, so that nothing the start does can replace the 7 before the answer is
    // handed over.
    QVERIFY(DbSettingsController().setMaxIdBills(7));
    // The call runs synchronously because the core lives in the test's thread, so the stored value
    // can be compared on the next line without waiting. A slot name or argument type that does not
    // match makes invokeMethod return false.
    QVERIFY(QMetaObject::invokeMethod(core, "lastIdsLoaded", Q_ARG(QVariantMap, ids)));
    QCOMPARE(DbSettingsController().maxIdBills(), stored);
}

// At most one list is asked for per reply, tried in the order waybills, acts, act tickets. A list
// is wanted only when the server's version is greater than the stored one, and acts and tickets
// also depend on what is still queued.
void TestServerSession::oneListPerReply_data()
{
    QTest::addColumn<qint64>("serverDocs");
    QTest::addColumn<qint64>("serverActs");
    QTest::addColumn<qint64>("serverTickets");
    QTest::addColumn<bool>("stored"); // a waybill of version 7, an act of version 4
    QTest::addColumn<QString>("queued"); // "", "waybills" or "acts"
    QTest::addColumn<bool>("gateClosed");
    QTest::addColumn<QStringList>("calls");

    const QString none;
    QTest::newRow("waybills and acts newer: waybills")
        << qint64(5) << qint64(5) << qint64(5) << false << none << false
        << QStringList{"docs 0 0 50"};
    // The tickets are newer as well, but the acts come before them and take the reply's only
    // query.
    QTest::newRow("acts newer") << qint64(0) << qint64(5) << qint64(5) << false << none << false
                                << QStringList{"acts 0 0 50"};
    QTest::newRow("acts wait for the waybill queue")
        << qint64(0) << qint64(5) << qint64(0) << false << "waybills" << false << QStringList{};
    // A waiting waybill holds back acts but not act tickets; those wait for the act queue, as the
    // next row shows.
    QTest::newRow("act tickets newer") << qint64(0) << qint64(0) << qint64(5) << false << "waybills"
                                       << false << QStringList{"tickets 0 0 50"};
    QTest::newRow("act tickets wait for the act queue")
        << qint64(0) << qint64(0) << qint64(5) << false << "acts" << false << QStringList{};
    // The stored waybill has version 7 and server id 3. The server's 9 is greater, so the query
    // starts from there: "docs 7 3 50".
    QTest::newRow("from the stored versions") << qint64(9) << qint64(9) << qint64(0) << true << none
                                              << false << QStringList{"docs 7 3 50"};
    // Waybills are level at 7 and drop out, so the acts get their turn: 9 against the stored 4
    // gives "acts 4 4 50".
    QTest::newRow("acts from the stored versions") << qint64(7) << qint64(9) << qint64(0) << true
                                                   << none << false << QStringList{"acts 4 4 50"};
    QTest::newRow("equal versions")
        << qint64(7) << qint64(4) << qint64(0) << true << none << false << QStringList{};
    QTest::newRow("older on the server")
        << qint64(6) << qint64(3) << qint64(0) << true << none << false << QStringList{};
    // Read as an unsigned 64-bit number, -1 is the largest value there is and so newer than 7. A
    // signed comparison would ask for nothing.
    QTest::newRow("compared unsigned") << qint64(-1) << qint64(0) << qint64(0) << true << none
                                       << false << QStringList{"docs 7 3 50"};
    QTest::newRow("gate closed") << qint64(5) << qint64(5) << qint64(5) << false << none << true
                                 << QStringList{};
}

// Hands the core one set of server versions against a prepared database and queue, and compares
// the complete list of queries that follow.
void TestServerSession::oneListPerReply()
{
    QFETCH(qint64, serverDocs);
    QFETCH(qint64, serverActs);
    QFETCH(qint64, serverTickets);
    QFETCH(bool, stored);
    QFETCH(QString, queued);
    QFETCH(bool, gateClosed);
    QFETCH(QStringList, calls);

    CoreRig rig;
    QVERIFY(rig.isValid());
    if (gateClosed)
        rig.setIniValue("requisites/fsrar_id", OtherFsrarId);
    TessarinCore *core = rig.startCore();
    // Confirms the gate first, so that an empty list in the closed row can be put down to the gate
    // and not to a failed setup.
    QCOMPARE(core->isWorkAllowed(), !gateClosed);
    if (stored) {
        WaybillItem waybill;
        waybill.number = "Н-1";
        waybill.date = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
        const int id = DbWaybillsController().insertWaybill(waybill);
        QVERIFY(id > 0);
        // Puts the server's id and version straight into the inserted row; these are the 3 and the
        // 7 in "docs 7 3 50".
        QVERIFY(DbSql::exec(
            QStringLiteral("update docs set srv_id = 3, srv_obj_ver = 7 where id = %1").arg(id)));
        ActItem act;
        act.id = 4;
        act.objVersion = 4;
        act.type = ActItem::ChargeOn;
        act.actDate = QDate(2024, 3, 1);
        QVERIFY(DbActsController().insertAct(act) > 0);
    }
    // The first entry goes out at once; the second waits in the queue.
    const QVariantList two{QVariantMap{{"id", 1}}, QVariantMap{{"id", 2}}};
    if (queued == "waybills")
        core->srvQueue()->loadWaybills(two);
    else if (queued == "acts")
        core->srvQueue()->loadActs(two);

    // Attached only after the start and the queue loading, so that queries made by those do not
    // count as an effect of the reply.
    ListRecorder recorder;
    recorder.attach(threadsOf(core));
    TermParams params;
    params.setEgaisDocObjVersion(serverDocs);
    params.setEgaisActObjVersion(serverActs);
    params.setEgaisActTicketObjVersion(serverTickets);
    QVERIFY(QMetaObject::invokeMethod(core, "termParamsLoaded", Q_ARG(TermParams, params)));
    QCOMPARE(recorder.calls, calls);
}

// With the filter 2888 the entries б and г pass: one carries the dealer as a number, the other as
// text, and both must match. An empty filter lets everything through, including в, which has no
// dealer value.
void TestServerSession::newsPassTheDealerFilter_data()
{
    QTest::addColumn<QString>("dealer");
    QTest::addColumn<QStringList>("kept"); // the bodies, in order

    QTest::newRow("the default dealer") << "2888" << QStringList{"б", "г"};
    QTest::newRow("no filter") << "" << QStringList{"а", "б", "в", "г"};
    QTest::newRow("no match") << "9999" << QStringList{};
}

void TestServerSession::newsPassTheDealerFilter()
{
    QFETCH(QString, dealer);
    QFETCH(QStringList, kept);
    CoreRig rig;
    QVERIFY(rig.isValid());
    rig.setIniValue("transport/news_from_dealer", dealer);
    // The filter is written before the start, so the core has it from the beginning.
    TessarinCore *core = rig.startCore();
    // Kept news of an earlier answer go with the next one.
    const QVariantList earlier{QVariantMap{{"body", "старое"}, {"dealerFromId", dealer}}};
    QVERIFY(QMetaObject::invokeMethod(core, "internalNewsLoaded", Q_ARG(QVariantList, earlier)));
    // Forgets the signal of the earlier answer; from here the spy counts the tested answer alone.
    rig.spies().newsLoaded->clear();

    QVariantList news;
    const QList<QPair<QString, QVariant>> entries{
        {"а", 1}, {"б", 2888}, {"в", QVariant()}, {"г", "2888"}};
    for (const auto &entry : entries)
        news << QVariantMap{{"body", entry.first}, {"dealerFromId", entry.second}, {"kind", 1}};
    QVERIFY(QMetaObject::invokeMethod(core, "internalNewsLoaded", Q_ARG(QVariantList, news)));

    QStringList bodies;
    for (const QVariant &entry : core->news())
        bodies << entry.toMap().value("body").toString();
    // The earlier entry passed the filter, yet it must be gone now: each answer replaces the kept
    // news instead of adding to them. This holds for "9999" too, where the list ends up empty.
    QCOMPARE(bodies, kept);
    // An answer of which nothing is kept still empties the list but emits no newsLoaded.
    QCOMPARE(rig.spies().newsLoaded->size(), kept.isEmpty() ? 0 : 1);
    if (!kept.isEmpty())
        QCOMPARE(rig.spies().newsLoaded->first().first().toList(), core->news());
}

// The gap must be exceeded, not just reached: 2400 seconds after the last query nothing is asked,
// at 2401 it is. Asked and stamped are separate columns because a query that finds no product to
// ask for still records its time.
void TestServerSession::eanQueryWaitsItsGap_data()
{
    QTest::addColumn<bool>("sync");
    QTest::addColumn<int>("lastAgoS"); // -1: never asked
    QTest::addColumn<bool>("products");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("stamped");

    QTest::newRow("sync off") << false << -1 << true << false << false;
    QTest::newRow("never asked") << true << -1 << true << true << true;
    QTest::newRow("2400 s ago") << true << 2400 << true << false << false;
    QTest::newRow("2401 s ago") << true << 2401 << true << true << true;
    QTest::newRow("no product without EAN") << true << -1 << false << false << true;
}

void TestServerSession::eanQueryWaitsItsGap()
{
    QFETCH(bool, sync);
    QFETCH(int, lastAgoS);
    QFETCH(bool, products);
    QFETCH(bool, asked);
    QFETCH(bool, stamped);
    CoreRig rig;
    QVERIFY(rig.isValid());
    rig.setIniValue("cr/enable_eans_sync", sync);
    TessarinCore *core = rig.startCore();
    if (products) {
        addProduct("0001", "500");
        addProduct("0002", "200"); // no alcohol product kind: never asked
    }
    QDateTime now = QDateTime::currentDateTime();
    // On a whole second, last compares equal after a trip through the settings even if those keep
    // no fraction, and a stamp taken later in the same second is not earlier than now.
    now = now.addMSecs(-now.time().msec());
    const QDateTime last = lastAgoS < 0 ? QDateTime() : now.addSecs(-lastAgoS);
    // Set also when never asked: a server session inside the start's UTM
    // exchanges may have stamped its own query already.
    QVERIFY(DbSettingsController().setLastQueryEansDate(last));

    // Watches the queue rather than the server, since CoreRig's test needs only the codes handed
    // on for loading, one signal per code.
    QSignalSpy queries(core->srvQueue(), &SrvQueue::doLoadEan);
    core->queryEans();
    QCOMPARE(queries.size(), asked ? 1 : 0);
    if (asked)
        QCOMPARE(queries.first().first().toString(), QString("0001"));
    const QDateTime stamp = DbSettingsController().lastQueryEansDate();
    // A query that was held back must leave the old time untouched; moving it would push the next
    // query further away with each attempt.
    if (stamped)
        QVERIFY(stamp.isValid() && stamp >= now);
    else
        QCOMPARE(stamp, last);
}

// Code 0001 gets an empty list, the others get "46" followed by their code. A code without an
// answer must neither stop the codes after it nor receive a value.
void TestServerSession::eansOfEveryCodeAskedNonEmptyStored()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    rig.setIniValue("cr/enable_eans_sync", true);
    rig.server().api().setRoute(
        QByteArray(), FakeMakerServer::apiPath("egais_get_products"),
        [](const FakeHttpServer::Request &request) {
            const QString code = EndToEndRig::queryValue(request, "egaisCode");
            if (code == "0001")
                return FakeHttpServer::Response::json("[]");
            const QVariantList list{QVariantMap{{"name", "Водка"},
                                                {"capacity", 500},
                                                {"egaisCode", code},
                                                {"productCode", "500"},
                                                {"ean", "46" + code}}};
            return FakeHttpServer::Response::json(
                QJsonDocument::fromVariant(list).toJson(QJsonDocument::Compact));
        });
    TessarinCore *core = rig.startCore();
    // A server session may run inside the start's first UTM exchanges on a
    // slow machine, look at no products and stamp its query; the products
    // come as if before any session.
    QVERIFY(QMetaObject::invokeMethod(core, "srvSession"));
    for (const char *code : {"0001", "0002", "0003"})
        addProduct(code, "500");
    // Cleared only after all three products are in, so the next session sees the complete set with
    // no gap to wait out.
    QVERIFY(DbSettingsController().setLastQueryEansDate(QDateTime()));
    // The next server session asks.
    QVERIFY(waitFor([&] { return rig.apiRequests("egais_get_products").size() == 3; },
                    EndToEndRig::LongWaitMs));
    // The codes are asked in order and 0003 is the last, so once its EAN is stored the whole map
    // can be compared.
    QVERIFY(waitFor([&] { return eans().value("0003") == "460003"; }));
    QCOMPARE(eans(),
             (QMap<QString, QString>{{"0001", ""}, {"0002", "460002"}, {"0003", "460003"}}));
    QStringList asked;
    for (const FakeHttpServer::Request &request : rig.apiRequests("egais_get_products"))
        asked << EndToEndRig::queryValue(request, "egaisCode");
    // Each code was asked exactly once, in the order of insertion, including 0001, whose answer
    // was empty.
    QCOMPARE(asked, (QStringList{"0001", "0002", "0003"}));
}

// The query is for 0001 in every row; only the answer varies. The EAN has to follow the code in
// the answer, not the code in the question, and an answer without a usable code changes nothing
// but is logged as a warning.
void TestServerSession::eanReplyChangesOnlyTheProductItNames_data()
{
    // The product the server answers the query of 0001 with.
    QTest::addColumn<QVariantMap>("answer");
    // "name|alc_code|ean" of every product afterwards, by id.
    QTest::addColumn<QStringList>("products");
    // The product update fails.
    QTest::addColumn<bool>("writeFails");
    // What the one warning naming the EAN says; empty for none.
    QTest::addColumn<QString>("warning");

    const QString ean = QStringLiteral("4600000000017");
    // Has no egaisCode on purpose, so it serves unchanged as the answer of the "no code" row.
    const QVariantMap base{
        {"name", "Водка"}, {"capacity", 500}, {"productCode", "500"}, {"ean", ean}};
    // Returns a copy of base with the given keys added or replaced, leaving base itself as it was
    // for the next row.
    const auto with = [&base](const QVariantMap &more) {
        QVariantMap map = base;
        for (auto it = more.constBegin(); it != more.constEnd(); ++it)
            map.insert(it.key(), it.value());
        return map;
    };
    // The last two products have no alcohol code. They guard the rows without a code: a lookup by
    // an empty code would match both and give them the EAN.
    const QStringList untouched{"Водка 0001|0001|", "Водка 0002|0002|", "Сок яблочный||",
                                "Вода питьевая||"};

    QTest::newRow("the code asked for") << with({{"egaisCode", "0001"}})
                                        << QStringList{"Водка 0001|0001|" + ean, "Водка 0002|0002|",
                                                       "Сок яблочный||", "Вода питьевая||"}
                                        << false << QString();
    // Product 0002 is of a kind that is never asked for, yet it takes the EAN because the answer
    // names it, while 0001 stays without.
    QTest::newRow("another product's code")
        << with({{"egaisCode", "0002"}})
        << QStringList{"Водка 0001|0001|", "Водка 0002|0002|" + ean, "Сок яблочный||",
                       "Вода питьевая||"}
        << false << QString();
    const QString noProduct = QStringLiteral("ни один продукт с алкокодом 0009");
    const QString noCode = QStringLiteral("получен без алкокода");
    QTest::newRow("a code no product has")
        << with({{"egaisCode", "0009"}}) << untouched << false << noProduct;
    QTest::newRow("no code") << base << untouched << false << noCode;
    QTest::newRow("an empty code") << with({{"egaisCode", ""}}) << untouched << false << noCode;
    // Logged as the failure it is, with no box: the write is a background
    // one, tried again with the next query.
    QTest::newRow("the write failing")
        << with({{"egaisCode", "0001"}}) << untouched << true
        << QStringLiteral("алкокодом 0001 не записан: injected failure");
}

// The EAN a register's scan finds a product by goes to the product whose
// alcohol code the server's answer names, and to no other.
void TestServerSession::eanReplyChangesOnlyTheProductItNames()
{
    QFETCH(QVariantMap, answer);
    QFETCH(QStringList, products);
    QFETCH(bool, writeFails);
    QFETCH(QString, warning);

    EndToEndRig rig;
    QVERIFY(rig.isValid());
    rig.setIniValue("cr/enable_eans_sync", true);
    const QByteArray json = QJsonDocument::fromVariant(QVariantList{answer}).toJson();
    // The route ignores the requested code and gives the same answer to every query, which is how
    // an answer can name a product other than the one asked for.
    rig.server().api().setRoute(
        QByteArray(), FakeMakerServer::apiPath("egais_get_products"),
        [json](const FakeHttpServer::Request &) { return FakeHttpServer::Response::json(json); });
    TessarinCore *core = rig.startCore();
    // As in eansOfEveryCodeAskedNonEmptyStored: the products come as if
    // before any session.
    QVERIFY(QMetaObject::invokeMethod(core, "srvSession"));
    addProduct("0001", "500");
    addProduct("0002", "200"); // not asked for: no alcohol product kind
    for (const QString &name : {QStringLiteral("Сок яблочный"), QStringLiteral("Вода питьевая")}) {
        ProductItem product;
        product.name = name;
        product.productCode = "520";
        QVERIFY(DbProductsController().insertProduct(product) > 0);
    }
    QVERIFY(DbSettingsController().setLastQueryEansDate(QDateTime()));
    LogCapture &log = rig.log();
    // Drops what the start and the preparations logged, so that the wait and the warning count
    // below see only the EAN exchange.
    log.clear();
    std::unique_ptr<InjectedFailure> failure;
    // Armed only after the products are inserted and the date is reset, so it meets the EAN's
    // write and not the setup. The pointer keeps it in force until the end of the test.
    if (writeFails) {
        failure.reset(new InjectedFailure(QStringLiteral("products"), QStringLiteral("update"), 1));
        QVERIFY(failure->isValid());
    }

    // The next server session asks for 0001 alone.
    QVERIFY(waitFor(
        [&] {
            // Waits for the log and not for the table, because most rows leave the table unchanged
            // and would give nothing to wait for.
            return !log.messages().filter(QStringLiteral("Получен EAN 4600000000017")).isEmpty();
        },
        EndToEndRig::LongWaitMs));
    QStringList asked;
    for (const FakeHttpServer::Request &request : rig.apiRequests("egais_get_products"))
        asked << EndToEndRig::queryValue(request, "egaisCode");
    // One request in all: 0002 is of the wrong kind and the other two products have no code to ask
    // with.
    QCOMPARE(asked, QStringList{"0001"});
    // Compares every product, in insertion order, so an EAN written to a wrong row shows up as
    // well as one that is absent.
    QCOMPARE(DbSql::rows("select name || '|' || alc_code || '|' || ean from products order by id"),
             products);
    // Filtered by the EAN, so warnings about other matters do not disturb the count of exactly
    // one, or none.
    const QStringList warnings = log.warnings().filter(QStringLiteral("4600000000017"));
    QCOMPARE(warnings.size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QVERIFY2(warnings.first().contains(warning), qPrintable(warnings.first()));
    QCOMPARE(rig.rig().dialogs().count(), 0);
}

// STOMP comes up while the gate is closed, so the connection cannot start the queue. Once the gate
// opens, no new connection comes, and the periodic UTM session has to start it.
void TestServerSession::queueStartsWhenAUtmSessionFindsTheGateOpen()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    rig.setIniValue("requisites/fsrar_id", OtherFsrarId);
    // The server's session comes once the UTM has shown the other FSRAR ID:
    // while the UTM is not known yet the gate stands open, and a session
    // then starts the queue.
    rig.server().setScript({});
    TessarinCore *core = rig.startCore();
    // The gate closes only after a UTM exchange has shown the mismatch, so STOMP must not be
    // connected before this wait is over.
    QVERIFY(waitFor([&] { return !core->isWorkAllowed(); }, EndToEndRig::LongWaitMs));
    QVERIFY(rig.connectStomp());
    QVERIFY(!core->isWorkAllowed());
    QVERIFY(!core->srvQueue()->isRunning());

    // The right FSRAR ID entered: the end of the next UTM session starts it.
    rig.setIniValue("requisites/fsrar_id", QString::fromLatin1(CoreRig::FsrarId));
    QVERIFY(waitFor([&] { return core->srvQueue()->isRunning(); }, EndToEndRig::LongWaitMs));
    QVERIFY(core->isWorkAllowed());
}

// Covers both halves of the channel's effect on the queue: a disconnection with nothing running
// must pass without harm, and with the gate open the queue follows connection and disconnection.
void TestServerSession::disconnectStopsANeverStartedQueue()
{
    CoreRig rig;
    QVERIFY(rig.isValid());
    rig.setIniValue("requisites/fsrar_id", OtherFsrarId);
    TessarinCore *core = rig.startCore();
    QVERIFY(QMetaObject::invokeMethod(core, "stompConnected"));
    // The channel's state is recorded even with the gate closed; only the start of the queue is
    // held back.
    QVERIFY(core->serviceState()->isStompOnline());
    QVERIFY(!core->srvQueue()->isRunning());
    QVERIFY(QMetaObject::invokeMethod(core, "stompDisconnected"));
    QVERIFY(!core->serviceState()->isStompOnline());
    QVERIFY(!core->srvQueue()->isRunning());

    // With the gate open a connection starts it, a disconnection stops it.
    rig.setIniValue("requisites/fsrar_id", QString::fromLatin1(CoreRig::FsrarId));
    // Run by hand so that the core judges the new FSRAR ID now, without waiting for a timer. STOMP
    // is offline at this point, so the start checked below comes from the connection.
    QVERIFY(QMetaObject::invokeMethod(core, "utmSession"));
    QVERIFY(core->isWorkAllowed());
    QVERIFY(QMetaObject::invokeMethod(core, "stompConnected"));
    QVERIFY(core->srvQueue()->isRunning());
    QVERIFY(QMetaObject::invokeMethod(core, "stompDisconnected"));
    QVERIFY(!core->srvQueue()->isRunning());
}

// Runs the tests under a QCoreApplication, without a GUI. The moc include after it is needed
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerSession)
#include "tst_serversession.moc"
