// Acts and waybills made on or passed on by the maker's server: fetched by
// the document queue over HTTPS, stored, reported over STOMP and sent to the
// fake UTM or left for a later UTM session.

#include "controllers/srvqueue.h"
#include "controllers/utmcontroller.h"
#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/deniedread.h"
#include "fixtures/endtoendrig.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/waitfor.h"

#include <QTimer>
#include <QtTest>

namespace {

const char ActStatus[] = "/app/egais_update_act_status";
const char WaybillStatus[] = "/app/egais_update_doc_status";
const char WbrId[] = "TTN-0000000001";
const char OtherFsrarId[] = "030000000001";

enum Setup : int {
    Plain,
    KnownSendFailed,
    InsertFails,
    UtmOffline,
    GateClosed,
    KnownByWbrId,
    // The UTM gets the whole POST of a document and its answer never comes.
    AnswerLost
};

QVariantMap actMap(qint64 id, int status, int type, qint64 docId = 0, const QString &wbrId = {})
{
    return QVariantMap{{"id", id},
                       {"objVersion", id * 10},
                       {"status", status},
                       {"typeId", type},
                       {"docId", docId},
                       {"wbrId", wbrId},
                       {"actNumber", QStringLiteral("С-%1").arg(id)},
                       {"actDate", "2024-03-01"}};
}

QVariantMap waybillMap(qint64 id, int status, const QString &wbrId = {})
{
    return QVariantMap{{"id", id},
                       {"objVersion", id * 10},
                       {"status", status},
                       {"typeId", 0},
                       {"wbrId", wbrId},
                       {"docNumber", QStringLiteral("Н-%1").arg(id)},
                       {"docDate", "2024-03-01"}};
}

QString actRow(qint64 srvId)
{
    return DbSql::value(
        QStringLiteral("select srv_state || '|' || utm_state from acts where srv_id = %1")
            .arg(srvId));
}

// A UTM polling interval no test outlasts.
const int QuietUtmPollingMs = 600000;

QTimer *utmTimer(TessarinCore *core)
{
    return core->findChild<QTimer *>(QStringLiteral("utmTimer"));
}

} // namespace

class TestServerDocuments : public QObject
{
    Q_OBJECT

private slots:
    void actFromTheServer_data();
    void actFromTheServer();
    void arrivingDuringAUtmExchange_data();
    void arrivingDuringAUtmExchange();
    void sentActWhoseListingFailsStaysSent();
    void waybillFromTheServer_data();
    void waybillFromTheServer();
    void waybillWhoseStateWriteFailsIsStoredOnce();
    void failedLookUpBySrvIdStoresAndPostsNothing_data();
    void failedLookUpBySrvIdStoresAndPostsNothing();
    void listAskedForBeforeADocumentWasStoredSkipsIt_data();
    void listAskedForBeforeADocumentWasStoredSkipsIt();
    void onlyTheAwaitedDocumentEndsTheWait_data();
    void onlyTheAwaitedDocumentEndsTheWait();
    void documentWithoutAServerIdIsRefused_data();
    void documentWithoutAServerIdIsRefused();

private:
    // A started core with the STOMP channel up, set up as the row asks.
    TessarinCore *start(EndToEndRig &rig, int setup);
};

TessarinCore *TestServerDocuments::start(EndToEndRig &rig, int setup)
{
    if (setup == GateClosed)
        rig.setIniValue("requisites/fsrar_id", OtherFsrarId);
    TessarinCore *core = rig.startCore();
    if (!rig.waitForStomp())
        return nullptr;
    if (setup == AnswerLost)
        rig.utm().addFault(FakeUtm::Fault::of(FakeUtm::Fault::CloseWithoutAnswer, "/opt/in/", 1));
    if (setup == UtmOffline || setup == KnownSendFailed) {
        // Offline, no later session sends what the row left waiting.
        rig.utm().setRefusing(true);
        if (!waitFor([core] { return !core->serviceState()->isUtmOnline(); }))
            return nullptr;
        // The rig's sessions come every few hundred milliseconds, and each
        // tries again what waits for the UTM (and reports it failed): on a
        // loaded machine the next one would come before the row's checks.
        utmTimer(core)->setInterval(EndToEndRig::LongWaitMs * 10);
    }
    return core;
}

void TestServerDocuments::actFromTheServer_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<QVariantMap>("act");
    QTest::addColumn<QString>("row"); // "srv_state|utm_state", or "no row"
    QTest::addColumn<QList<int>>("reports");
    QTest::addColumn<QString>("reportText");
    QTest::addColumn<QString>("upload"); // the path posted to the UTM, or empty
    QTest::addColumn<bool>("resendAsked");

    const QString none;
    QTest::newRow("draft") << int(Plain) << actMap(501, 100, 4) << "no row" << QList<int>{} << none
                           << none << false;
    QTest::newRow("new, made elsewhere")
        << int(Plain) << actMap(501, 1, 4) << "11|2" << QList<int>{11} << none << none << false;
    QTest::newRow("new, made on the server")
        << int(Plain) << actMap(501, 10, 4) << "15|2" << QList<int>{11, 15} << none
        << "/opt/in/ActChargeOn_v2" << false;
    QTest::newRow("known, its send had failed")
        << int(KnownSendFailed) << actMap(501, 10, 4) << "12|0" << QList<int>{12} << none << none
        << false;
    QTest::newRow("insert fails") << int(InsertFails) << actMap(501, 1, 4) << "no row"
                                  << QList<int>{12} << "Ошибка вставки акта в базу" << none
                                  << false;
    QTest::newRow("type 13") << int(Plain) << actMap(501, 10, 13) << "no row" << QList<int>{12}
                             << "Ошибка предварительной обработки акта" << none << false;
    QTest::newRow("on a missing waybill")
        << int(Plain) << actMap(501, 1, 1, 900, WbrId) << "no row" << QList<int>{12}
        << "Ошибка предварительной обработки акта" << none << true;
    QTest::newRow("draft on a missing waybill")
        << int(Plain) << actMap(501, 100, 1, 900, WbrId) << "no row" << QList<int>{12}
        << "Ошибка предварительной обработки акта" << none << true;
    QTest::newRow("UTM offline") << int(UtmOffline) << actMap(501, 10, 4) << "11|0"
                                 << QList<int>{11} << none << none << false;
    QTest::newRow("gate closed") << int(GateClosed) << actMap(501, 10, 4) << "11|0"
                                 << QList<int>{11} << none << none << false;
}

void TestServerDocuments::actFromTheServer()
{
    QFETCH(int, setup);
    QFETCH(QVariantMap, act);
    QFETCH(QString, row);
    QFETCH(QList<int>, reports);
    QFETCH(QString, reportText);
    QFETCH(QString, upload);
    QFETCH(bool, resendAsked);

    EndToEndRig rig;
    QVERIFY(rig.isValid());
    // The waybill is asked for again only outside a UTM exchange: no session
    // after the first may be running when the act comes, however long a busy
    // machine makes them.
    if (resendAsked)
        rig.setIniValue(QStringLiteral("network/utm_polling_interval"), QuietUtmPollingMs);
    TessarinCore *core = start(rig, setup);
    QVERIFY(core);
    if (setup == KnownSendFailed) {
        ActItem known;
        known.id = 501;
        known.objVersion = 5010;
        known.type = ActItem::ChargeOn;
        known.actDate = QDate(2024, 3, 1);
        QVERIFY(DbActsController().insertAct(known) > 0);
        QVERIFY(DbSql::exec("update acts set srv_state = 11, utm_state = 3 where srv_id = 501"));
    }
    std::unique_ptr<InjectedFailure> failure;
    if (setup == InsertFails) {
        failure.reset(new InjectedFailure("acts", "insert", 1));
        QVERIFY(failure->isValid());
    }
    rig.serveDocuments("egais_get_act", "act", {{"501", act}});
    rig.utm().clearRequests();

    core->srvQueue()->loadActs({QVariantMap{{"id", 501}}, QVariantMap{{"id", 502}}});
    // The next act is asked for on every path.
    QVERIFY(waitFor([&] { return rig.asked("egais_get_act", "502"); }, EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());

    const QList<QVariantMap> sent = rig.stompSent(ActStatus);
    QCOMPARE(EndToEndRig::statuses(sent), reports);
    for (const QVariantMap &report : sent)
        QCOMPARE(report.value("id").toLongLong(), 501);
    if (!reportText.isEmpty())
        QCOMPARE(sent.first().value("statusDescription").toString(), reportText);
    if (reports.contains(15)) {
        const QString guid = sent.last().value("localGuid").toString();
        QVERIFY2(guid.startsWith("77_"), qPrintable(guid));
    }
    QCOMPARE(actRow(501), row);
    if (!upload.isEmpty())
        QCOMPARE(rig.utmUploads(upload), 1);
    if (resendAsked)
        QVERIFY(waitFor([&] { return rig.utmUploads("/opt/in/QueryResendDoc") > 0; }));
    QCOMPARE(rig.utmUploads("/opt/in/QueryResendDoc"), resendAsked ? 1 : 0);
    QVERIFY(utmTimer(core)->isActive());
}

void TestServerDocuments::arrivingDuringAUtmExchange_data()
{
    QTest::addColumn<bool>("isAct");
    QTest::addColumn<QVariantMap>("document");
    QTest::addColumn<QString>("upload"); // what the next session posts, or empty
    QTest::addColumn<QList<int>>("reports"); // in the end

    QTest::newRow("charge-on act made on the server")
        << true << actMap(601, 10, 4) << "/opt/in/ActChargeOn_v2" << QList<int>{11, 15};
    // No resend request inside another exchange's wait.
    QTest::newRow("act on a missing waybill")
        << true << actMap(601, 10, 1, 900, WbrId) << QString() << QList<int>{12};
    QVariantMap waybill = waybillMap(601, 10, WbrId);
    waybill.insert("typeId", WaybillItem::Outgoing);
    QTest::newRow("waybill made on the server")
        << false << waybill << "/opt/in/WayBill_v2" << QList<int>{11, 15};
}

void TestServerDocuments::arrivingDuringAUtmExchange()
{
    QFETCH(bool, isAct);
    QFETCH(QVariantMap, document);
    QFETCH(QString, upload);
    QFETCH(QList<int>, reports);

    EndToEndRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = start(rig, Plain);
    QVERIFY(core);
    const QString table = isAct ? "acts" : "docs";
    const QString rowQuery
        = QStringLiteral("select utm_state from %1 where srv_id = 601").arg(table);
    // The session's listing of the inbox answers late, so that the document
    // comes while the UTM controller waits for it.
    rig.utm().addFault(FakeUtm::Fault::delay(150, "/opt/out", 1));
    UtmController *utm = core->utmController();
    ActItem act;
    act.fromVariantMap(document);
    WaybillItem waybill;
    waybill.fromVariantMap(QVariantMap{{"doc", document}});
    QString rowInside;
    // Posts only: the request the controller waits for may arrive meanwhile.
    const auto posts = [&rig] {
        int count = 0;
        for (const FakeUtm::Request &request : rig.utm().requests())
            count += request.method == "POST" ? 1 : 0;
        return count;
    };
    int requestsBefore = -1;
    int requestsInside = -1;
    bool fired = false;
    whenTrue(
        core, [utm] { return utm->isBusy(); },
        [&] {
            requestsBefore = posts();
            if (isAct)
                QMetaObject::invokeMethod(core, "actLoaded", Q_ARG(ActItem, act));
            else
                QMetaObject::invokeMethod(core, "waybillLoaded", Q_ARG(WaybillItem, waybill));
            rowInside = DbSql::value(rowQuery);
            requestsInside = posts();
            fired = true;
        });
    QVERIFY(waitFor([&] { return fired; }, EndToEndRig::LongWaitMs));
    // Nothing went to the UTM meanwhile; the document waits with UTM state 0.
    QCOMPARE(requestsInside, requestsBefore);
    QCOMPARE(rowInside, isAct && upload.isEmpty() ? QString("no row") : QString("0"));

    if (!upload.isEmpty()) {
        // The next session's deferred sending takes it.
        QVERIFY(waitFor([&] { return rig.utmUploads(upload) == 1; }, EndToEndRig::LongWaitMs));
        QVERIFY(waitFor([&] { return DbSql::value(rowQuery) != "0"; }));
    }
    QVERIFY(rig.flushStomp());
    QCOMPARE(EndToEndRig::statuses(rig.stompSent(isAct ? ActStatus : WaybillStatus)), reports);
    QCOMPARE(rig.utmUploads("/opt/in/QueryResendDoc"), 0);
}

void TestServerDocuments::sentActWhoseListingFailsStaysSent()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = start(rig, Plain);
    QVERIFY(core);
    // The upload is taken; the listing of opt/in right after it fails.
    FakeUtm::Fault listing = FakeUtm::Fault::httpError(500, "<error/>", "/opt/in", 1);
    listing.method = "GET";
    rig.utm().addFault(listing);
    rig.serveDocuments("egais_get_act", "act", {{"701", actMap(701, 10, 4)}});
    core->srvQueue()->loadActs({QVariantMap{{"id", 701}}});

    QVERIFY(waitFor([&] { return actRow(701) == "15|2"; }, EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());
    QCOMPARE(EndToEndRig::statuses(rig.stompSent(ActStatus)), (QList<int>{11, 15}));
    // Two more UTM sessions send nothing again.
    const auto homePages = [&] {
        int count = 0;
        for (const FakeUtm::Request &request : rig.utm().requests())
            count += request.method == "GET" && request.path == "/" ? 1 : 0;
        return count;
    };
    const int before = homePages();
    QVERIFY(waitFor([&] { return homePages() >= before + 2; }, EndToEndRig::LongWaitMs));
    QCOMPARE(rig.utmUploads("/opt/in/ActChargeOn_v2"), 1);
    QCOMPARE(actRow(701), QString("15|2"));
}

void TestServerDocuments::waybillFromTheServer_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<QVariantMap>("waybill");
    QTest::addColumn<QString>("row"); // "srv_state|srv_id|srv_obj_ver|utm_state", or "no row"
    QTest::addColumn<QList<int>>("reports");

    QTest::newRow("draft") << int(Plain) << waybillMap(801, 100) << "no row" << QList<int>{};
    QTest::newRow("new, made elsewhere")
        << int(Plain) << waybillMap(801, 1) << "11|801|8010|2" << QList<int>{11};
    QTest::newRow("known by its registration id only")
        << int(KnownByWbrId) << waybillMap(801, 1, WbrId) << "1|801|8010|4" << QList<int>{};
    QTest::newRow("insert fails") << int(InsertFails) << waybillMap(801, 1) << "no row"
                                  << QList<int>{12};
    QTest::newRow("made on the server, UTM offline")
        << int(UtmOffline) << waybillMap(801, 10) << "11|801|8010|0" << QList<int>{11};
    QTest::newRow("made on the server, sent")
        << int(Plain) << waybillMap(801, 10) << "15|801|8010|1" << QList<int>{11, 15};
    // Whether the UTM holds it is not known: the server is not told it does.
    QTest::newRow("made on the server, the UTM's answer lost")
        << int(AnswerLost) << waybillMap(801, 10) << "11|801|8010|1" << QList<int>{11};
}

void TestServerDocuments::waybillFromTheServer()
{
    QFETCH(int, setup);
    QFETCH(QVariantMap, waybill);
    QFETCH(QString, row);
    QFETCH(QList<int>, reports);

    EndToEndRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = start(rig, setup);
    QVERIFY(core);
    if (setup == KnownByWbrId) {
        WaybillItem known;
        known.wbrId = WbrId;
        known.number = "Н-1";
        known.date = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
        known.utmState = UtmStoredItem::LoadedFromUtm;
        QVERIFY(DbWaybillsController().insertWaybill(known) > 0);
    }
    std::unique_ptr<InjectedFailure> failure;
    if (setup == InsertFails) {
        failure.reset(new InjectedFailure("docs", "insert", 1));
        QVERIFY(failure->isValid());
    }
    rig.serveDocuments("egais_get_doc", "doc", {{"801", waybill}});

    core->srvQueue()->loadWaybills({QVariantMap{{"id", 801}}, QVariantMap{{"id", 802}}});
    QVERIFY(waitFor([&] { return rig.asked("egais_get_doc", "802"); }, EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());

    const QList<QVariantMap> sent = rig.stompSent(WaybillStatus);
    QCOMPARE(EndToEndRig::statuses(sent), reports);
    if (reports == QList<int>{12})
        QCOMPARE(sent.first().value("statusDescription").toString(),
                 QString("Ошибка вставки накладной в базу"));
    QCOMPARE(DbSql::value("select srv_state || '|' || ifnull(srv_id, '') || '|' || "
                          "ifnull(srv_obj_ver, '') || '|' || utm_state from docs"),
             row);
    QVERIFY(utmTimer(core)->isActive());
}

// The database is busy for a moment just after a waybill made on the server
// was inserted, and the write of its server state fails: the next listings
// of the server find it stored, and neither store nor send it again.
void TestServerDocuments::waybillWhoseStateWriteFailsIsStoredOnce()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = start(rig, Plain);
    QVERIFY(core);
    InjectedFailure failure("docs", "update", 1, true);
    QVERIFY(failure.isValid());
    const auto waybillPosts = [&rig] {
        int count = 0;
        for (const FakeUtm::Request &request : rig.utm().requests())
            count += request.method == "POST" && request.path.startsWith("/opt/in/WayBill");
        return count;
    };
    rig.serveDocuments("egais_get_doc", "doc", {{"801", waybillMap(801, 10)}});
    rig.setApiJson("egais_get_docs", QVariantList{QVariantMap{{"id", 801}}});
    // The server's newest waybill is 801: every session lists it until the
    // local version has come up to it.
    rig.setApiJson(
        "egais_get_params",
        QVariantMap{{"serverDate", "2024-03-01T12:00:00"}, {"egaisDocObjVersion", 8010}});

    QVERIFY(waitFor([&] { return waybillPosts() > 0; }, EndToEndRig::LongWaitMs));
    // Three more sessions, each of which would list the waybill again.
    const int sessions = rig.apiRequests("egais_get_params").size();
    QVERIFY(waitFor([&] { return rig.apiRequests("egais_get_params").size() >= sessions + 3; },
                    EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());

    QCOMPARE(DbSql::rows("select ifnull(srv_id, '') || '|' || srv_obj_ver from docs"),
             QStringList{"801|8010"});
    QCOMPARE(waybillPosts(), 1);
    QCOMPARE(EndToEndRig::statuses(rig.stompSent(WaybillStatus)), (QList<int>{11, 15}));
}

void TestServerDocuments::failedLookUpBySrvIdStoresAndPostsNothing_data()
{
    QTest::addColumn<bool>("isAct");
    QTest::addColumn<QVariantMap>("document");
    // The table whose look-up by server id fails the second time.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("upload");

    QTest::newRow("act made on the server") << true << actMap(801, 10, 4) << "acts"
                                            << "/opt/in/ActChargeOn_v2";
    QVariantMap waybill = waybillMap(801, 10);
    waybill.insert("typeId", WaybillItem::Outgoing);
    QTest::newRow("waybill made on the server") << false << waybill << "docs"
                                                << "/opt/in/WayBill_v2";
    // Its waybill (server id 900) is stored without a registration id yet:
    // found by its server id only.
    QTest::newRow("act on a stored waybill")
        << true << actMap(801, 1, 1, 900, WbrId) << "docs" << QString();
}

// The server gives a document again (a reload, a listing): the look-up by
// its server id fails once, as a busy database can fail it. No second row is
// stored, nothing is posted to the UTM again (neither the document nor a
// request that EGAIS send its waybill again), and the next delivery finds
// the document stored.
void TestServerDocuments::failedLookUpBySrvIdStoresAndPostsNothing()
{
    QFETCH(bool, isAct);
    QFETCH(QVariantMap, document);
    QFETCH(QString, table);
    QFETCH(QString, upload);

    EndToEndRig rig;
    QVERIFY(rig.isValid());
    rig.setIniValue(QStringLiteral("network/utm_polling_interval"), QuietUtmPollingMs);
    TessarinCore *core = start(rig, Plain);
    QVERIFY(core);
    if (upload.isEmpty()) {
        WaybillItem stored;
        stored.id = 900;
        stored.objVersion = 9000;
        stored.number = QStringLiteral("Н-900");
        QVERIFY(DbWaybillsController().insertWaybill(stored) > 0);
    }
    ActItem act;
    act.fromVariantMap(document);
    WaybillItem waybill;
    waybill.fromVariantMap(QVariantMap{{"doc", document}});
    const auto deliver = [&] {
        return isAct
            ? QMetaObject::invokeMethod(core, "actLoaded", Q_ARG(ActItem, act))
            : QMetaObject::invokeMethod(core, "waybillLoaded", Q_ARG(WaybillItem, waybill));
    };
    const QString ownTable = isAct ? "acts" : "docs";
    const QString rows = QStringLiteral("srv_id = 801");
    const auto posts = [&rig] {
        int count = 0;
        for (const FakeUtm::Request &request : rig.utm().requests())
            count += request.method == "POST" ? 1 : 0;
        return count;
    };

    QVERIFY(deliver());
    if (!upload.isEmpty())
        QVERIFY(waitFor([&] { return rig.utmUploads(upload) == 1; }, EndToEndRig::LongWaitMs));
    const int rowsBefore = DbSql::count(ownTable, rows);
    const int postsBefore = posts();
    QCOMPARE(rowsBefore, 1);

    {
        DeniedRead denied(table, "srv_id");
        QVERIFY(denied.isValid());
        QVERIFY(deliver());
        QCOMPARE(denied.denials(), 1);
    }
    QCOMPARE(DbSql::count(ownTable, rows), rowsBefore);
    QCOMPARE(posts(), postsBefore);
    QCOMPARE(rig.utmUploads("/opt/in/QueryResendDoc"), 0);

    // Delivered again with the database well: still one row, one post.
    QVERIFY(deliver());
    QVERIFY(rig.flushStomp());
    QCOMPARE(DbSql::count(ownTable, rows), rowsBefore);
    if (!upload.isEmpty())
        QCOMPARE(rig.utmUploads(upload), 1);
}

void TestServerDocuments::listAskedForBeforeADocumentWasStoredSkipsIt_data()
{
    QTest::addColumn<bool>("acts");
    QTest::newRow("acts") << true;
    QTest::newRow("waybills") << false;
}

void TestServerDocuments::listAskedForBeforeADocumentWasStoredSkipsIt()
{
    QFETCH(bool, acts);
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = start(rig, Plain);
    QVERIFY(core);
    const auto store = [acts](qint64 srvId) {
        if (acts) {
            ActItem act;
            act.id = srvId;
            act.objVersion = srvId * 10;
            act.type = ActItem::ChargeOn;
            act.actDate = QDate(2024, 3, 1);
            return DbActsController().insertAct(act) > 0;
        }
        // A waybill takes its server id with the server's answer.
        WaybillItem waybill;
        waybill.number = QStringLiteral("Н-%1").arg(srvId);
        waybill.date = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
        const int id = DbWaybillsController().insertWaybill(waybill);
        return id > 0
            && DbSql::exec(QStringLiteral("update docs set srv_id = %1, srv_obj_ver = %2 "
                                          "where id = %3")
                               .arg(srvId)
                               .arg(srvId * 10)
                               .arg(id));
    };
    SrvQueue *queue = core->srvQueue();
    QSignalSpy asked(queue, acts ? &SrvQueue::doLoadAct : &SrvQueue::doLoadWaybill);

    // Stored before the list is asked for: listed again, it is loaded again.
    QVERIFY(store(400));
    const TermParams params(
        QVariantMap{{"serverDate", "2024-03-01T12:00:00"},
                    {acts ? "egaisActObjVersion" : "egaisDocObjVersion", 9000}});
    QVERIFY(QMetaObject::invokeMethod(core, "termParamsLoaded", Q_ARG(TermParams, params)));
    // Stored while the list is on its way (by the answer to an earlier list,
    // which a busy machine lets pass a later session): the list was made
    // before, and loading it again would report its state a second time.
    QVERIFY(store(501));
    const QVariantList list{QVariantMap{{"id", 400}}, QVariantMap{{"id", 501}},
                            QVariantMap{{"id", 502}}};
    QVERIFY(QMetaObject::invokeMethod(core, acts ? "actsListLoaded" : "waybillsListLoaded",
                                      Q_ARG(QVariantList, list)));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().first().toString(), QString("400"));
    if (acts)
        queue->loadNextAct();
    else
        queue->loadNextWaybill();
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.last().first().toString(), QString("502"));
}

void TestServerDocuments::onlyTheAwaitedDocumentEndsTheWait_data()
{
    QTest::addColumn<bool>("acts");
    QTest::newRow("acts") << true;
    QTest::newRow("waybills") << false;
}

void TestServerDocuments::onlyTheAwaitedDocumentEndsTheWait()
{
    QFETCH(bool, acts);
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = start(rig, Plain);
    QVERIFY(core);
    SrvQueue *queue = core->srvQueue();
    QSignalSpy asked(queue, acts ? &SrvQueue::doLoadAct : &SrvQueue::doLoadWaybill);
    // Drafts: handled without any exchange, so nothing else runs between
    // the steps.
    const auto arrives = [&](qint64 id) {
        if (acts) {
            ActItem act;
            act.id = id;
            act.status = ServerSyncedItem::Draft;
            return QMetaObject::invokeMethod(core, "actLoaded", Q_ARG(ActItem, act));
        }
        WaybillItem waybill;
        waybill.id = id;
        waybill.status = ServerSyncedItem::Draft;
        return QMetaObject::invokeMethod(core, "waybillLoaded", Q_ARG(WaybillItem, waybill));
    };
    const auto askedIds = [&] {
        QStringList ids;
        for (const QList<QVariant> &request : qAsConst(asked))
            ids << request.at(0).toString();
        return ids;
    };
    const QVariantList batch{QVariantMap{{"id", 701}}, QVariantMap{{"id", 702}}};
    if (acts)
        queue->loadActs(batch);
    else
        queue->loadWaybills(batch);
    QCOMPARE(askedIds(), QStringList{"701"});

    // The answer to a reload the server asked for, then a late one to a
    // request before: neither is the awaited entry's.
    QVERIFY(arrives(650));
    QVERIFY(arrives(699));
    QCOMPARE(askedIds(), QStringList{"701"});
    // A list that comes meanwhile is not taken either.
    if (acts)
        queue->loadActs(batch);
    else
        queue->loadWaybills(batch);
    QCOMPARE(askedIds(), QStringList{"701"});

    QVERIFY(arrives(701));
    QCOMPARE(askedIds(), (QStringList{"701", "702"}));
}

void TestServerDocuments::documentWithoutAServerIdIsRefused_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariantMap>("document");
    QTest::addColumn<QList<int>>("reports");
    // Refused as the server's reply arrives: the queue leaves the rest of
    // its batch for its reset. Otherwise it goes on to the next document.
    QTest::addColumn<bool>("refusedOnArrival");
    // The server id the local act and waybill carry.
    QTest::addColumn<qint64>("localSrvId");

    QVariantMap act = actMap(0, 10, 4);
    act.remove("id");
    QVariantMap waybill = waybillMap(0, 10);
    waybill.remove("id");
    // Its act has a server id, the waybill it names has none.
    const QVariantMap onWaybill = actMap(501, 10, 1, 0);
    QTest::newRow("act") << "egais_get_act"
                         << "act" << act << QList<int>{} << true << qint64(0);
    QTest::newRow("act on a waybill of server id 0")
        << "egais_get_act"
        << "act" << onWaybill << QList<int>{12} << false << qint64(0);
    QTest::newRow("waybill") << "egais_get_doc"
                             << "doc" << waybill << QList<int>{} << true << qint64(0);

    // Ids that are no whole number name no document, not the one they
    // would round to.
    const QList<QPair<const char *, QVariant>> notIds{{"1.5", 1.5},
                                                      {"2.4", 2.4},
                                                      {"\"0\"", "0"},
                                                      {"\"\"", ""},
                                                      {"null", QVariant::fromValue(nullptr)},
                                                      {"-2", -2},
                                                      {"1e30", 1e30}};
    for (const auto &notId : notIds) {
        act.insert("id", notId.second);
        waybill.insert("id", notId.second);
        QVariantMap onIt = onWaybill;
        onIt.insert("docId", notId.second);
        QTest::addRow("act of id %s", notId.first)
            << "egais_get_act"
            << "act" << act << QList<int>{} << true << qint64(2);
        QTest::addRow("act on a waybill of id %s", notId.first)
            << "egais_get_act"
            << "act" << onIt << QList<int>{12} << false << qint64(2);
        QTest::addRow("waybill of id %s", notId.first)
            << "egais_get_doc"
            << "doc" << waybill << QList<int>{} << true << qint64(2);
    }
}

// Documents made on the workstation have no server id (0): a document from
// the server without one must never be taken for them.
void TestServerDocuments::documentWithoutAServerIdIsRefused()
{
    QFETCH(QString, call);
    QFETCH(QString, key);
    QFETCH(QVariantMap, document);
    QFETCH(QList<int>, reports);
    QFETCH(bool, refusedOnArrival);
    QFETCH(qint64, localSrvId);

    EndToEndRig rig;
    QVERIFY(rig.isValid());
    // No session comes between the steps: the local act's failed send stays.
    rig.setIniValue(QStringLiteral("network/utm_polling_interval"), QuietUtmPollingMs);
    TessarinCore *core = start(rig, Plain);
    QVERIFY(core);

    // A write-off act of this workstation whose send failed, and a waybill
    // received from the UTM: neither has a server id.
    ActItem local;
    local.type = ActItem::WriteOff;
    local.actDate = QDate(2024, 3, 1);
    local.actNumber = QStringLiteral("Л-1");
    QVERIFY(DbActsController().insertAct(local) > 0);
    WaybillItem received;
    received.wbrId = WbrId;
    received.number = QStringLiteral("Н-1");
    received.date = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
    received.utmState = UtmStoredItem::LoadedFromUtm;
    QVERIFY(DbWaybillsController().insertWaybill(received) > 0);
    // Not for the server yet, so that the document queue leaves them alone.
    QVERIFY(DbSql::exec(QStringLiteral("update acts set srv_id = %1, srv_state = 99, utm_state = 3")
                            .arg(localSrvId)));
    QVERIFY(
        DbSql::exec(QStringLiteral("update docs set srv_id = %1, srv_state = 99").arg(localSrvId)));
    const QString rows = QStringLiteral(
        "select (select group_concat(id || ':' || srv_state || ':' || utm_state || ':' || "
        "ifnull(srv_obj_ver, ''), ',') from acts) || ' / ' || (select group_concat(id || ':' || "
        "srv_state || ':' || utm_state || ':' || ifnull(srv_obj_ver, ''), ',') from docs)");
    const QString before = DbSql::value(rows);

    rig.serveDocuments(call, key, {{"501", document}});
    rig.utm().clearRequests();
    LogCapture &log = rig.log();
    const QString refused = QStringLiteral("Документ 501 не загружен с сервера");
    const bool acts = key == "act";
    if (acts)
        core->srvQueue()->loadActs({QVariantMap{{"id", 501}}, QVariantMap{{"id", 502}}});
    else
        core->srvQueue()->loadWaybills({QVariantMap{{"id", 501}}, QVariantMap{{"id", 502}}});
    QVERIFY(waitFor(
        [&] {
            return rig.asked(call, "502") || log.warnings().contains(refused)
                || DbSql::value(rows) != before;
        },
        EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());

    QCOMPARE(DbSql::value(rows), before);
    QCOMPARE(log.warnings().contains(refused), refusedOnArrival);
    QCOMPARE(rig.asked(call, "502"), !refusedOnArrival);
    const QList<QVariantMap> sent = rig.stompSent(acts ? ActStatus : WaybillStatus);
    QCOMPARE(EndToEndRig::statuses(sent), reports);
    for (const QVariantMap &report : sent)
        QVERIFY(!report.contains("localId"));
    for (const FakeUtm::Request &request : rig.utm().requests())
        QVERIFY2(request.method != "POST", qPrintable(request.path));
}

QTEST_GUILESS_MAIN(TestServerDocuments)
#include "tst_serverdocuments.moc"
