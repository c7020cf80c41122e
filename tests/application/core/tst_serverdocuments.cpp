// Acts and waybills made on or passed on by the maker's server: fetched by
// the document queue over HTTPS, stored, reported over STOMP and sent to the
// fake UTM or left for a later UTM session.

#include "controllers/srvqueue.h"
#include "controllers/utmcontroller.h"
#include "core/postingledger.h"
#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/deniedread.h"
#include "fixtures/egaissamples.h"
#include "fixtures/endtoendrig.h"
#include "fixtures/inboxsamples.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/logcapture.h"
#include "fixtures/waitfor.h"

#include <QTimer>

#include <QtTest>
#include <algorithm>
#include <memory>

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

// The act the server's document makes, a stock act with its lines as the
// server sends them beside it.
ActItem actOf(const QVariantMap &document)
{
    QVariantMap withLines = document;
    withLines.insert("positions",
                     EgaisSamples::serverActPositions(document.value("typeId").toInt()));
    ActItem act;
    act.fromVariantMap(withLines);
    return act;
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

// The server's outgoing waybill of that id (with that registration id),
// served and listed to the core's document queue.
void listOutgoingWaybill(EndToEndRig &rig, TessarinCore *core, qint64 id, const QString &wbrId = {})
{
    QVariantMap waybill = waybillMap(id, 10, wbrId);
    waybill.insert("typeId", WaybillItem::Outgoing);
    rig.serveDocuments("egais_get_doc", "doc", {{QString::number(id), waybill}});
    core->srvQueue()->loadWaybills({QVariantMap{{"id", id}}});
}

// The server lists its document (an act or a waybill) again: whether the
// core then finished handling it once more. How many times it has, in all,
// goes to handled.
bool listedAgain(EndToEndRig &rig, TessarinCore *core, bool act, qint64 srvId,
                 int *handled = nullptr)
{
    const QString done = act ? QStringLiteral("Завершение обработки акта %1").arg(srvId)
                             : QStringLiteral("Завершение обработки накладной %1").arg(srvId);
    const int before = rig.log().messages().count(done);
    const QVariantList entries{QVariantMap{{"id", srvId}}};
    if (act)
        core->srvQueue()->loadActs(entries);
    else
        core->srvQueue()->loadWaybills(entries);
    const bool again = waitFor([&] { return rig.log().messages().count(done) > before; },
                               EndToEndRig::LongWaitMs);
    if (handled)
        *handled = rig.log().messages().count(done);
    return again;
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

QString joined(const QList<int> &statuses)
{
    QStringList texts;
    for (const int status : statuses)
        texts << QString::number(status);
    return QLatin1Char('{') + texts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// The sessions the fake UTM has seen begin: each asks for its home page.
int utmSessions(EndToEndRig &rig)
{
    int count = 0;
    for (const FakeUtm::Request &request : rig.utm().requests())
        count += request.method == "GET" && request.path == "/" ? 1 : 0;
    return count;
}

// The UTM answers again, and its sessions come at the rig's rhythm: waits
// until two more have begun, the one after the UTM came back having run
// its steps.
bool utmBack(EndToEndRig &rig, TessarinCore *core)
{
    rig.utm().setRefusing(false);
    const int before = utmSessions(rig);
    utmTimer(core)->setInterval(EndToEndRig::UtmPollingMs);
    utmTimer(core)->start();
    return waitFor([&] { return utmSessions(rig) >= before + 2; }, EndToEndRig::LongWaitMs);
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
    void relistedWaybillWaitingForTheUtmIsReportedOnceSent_data();
    void relistedWaybillWaitingForTheUtmIsReportedOnceSent();
    void relistedActWhoseSentStateWasNotWrittenKeepsItsOutcome_data();
    void relistedActWhoseSentStateWasNotWrittenKeepsItsOutcome();
    void unconfirmedServerDocumentStaysTheServers_data();
    void unconfirmedServerDocumentStaysTheServers();
    void failedServerDocumentSentAgainIsReportedSent_data();
    void failedServerDocumentSentAgainIsReportedSent();
    void serverWaybillWithAMarkNoLongerHeldIsADraftTheServerWaitsFor_data();
    void serverWaybillWithAMarkNoLongerHeldIsADraftTheServerWaitsFor();
    void serverWaybillListedAgainBeforeItsFormBStaysTheServers_data();
    void serverWaybillListedAgainBeforeItsFormBStaysTheServers();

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
    // Refused before it goes: the server is told why.
    QVariantMap longNumber = actMap(501, 10, 4);
    longNumber.insert("actNumber", QString(51, QLatin1Char('7')));
    QTest::newRow("made on the server, its number past the schema's bound")
        << int(Plain) << longNumber << "12|3" << QList<int>{11, 12}
        << "Документ не отправлен в УТМ: Номер акта длиннее 50 символов" << none << false;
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
        QCOMPARE(sent.last().value("statusDescription").toString(), reportText);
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
    // The write of the document's state "received from the server" fails:
    // its row keeps the server's state 10.
    QTest::addColumn<bool>("receivedStateFails");

    QTest::newRow("charge-on act made on the server")
        << true << actMap(601, 10, 4) << "/opt/in/ActChargeOn_v2" << QList<int>{11, 15} << false;
    QTest::newRow("charge-on act made on the server, its state write failing")
        << true << actMap(601, 10, 4) << "/opt/in/ActChargeOn_v2" << QList<int>{11, 15} << true;
    // No resend request inside another exchange's wait.
    QTest::newRow("act on a missing waybill")
        << true << actMap(601, 10, 1, 900, WbrId) << QString() << QList<int>{12} << false;
    QVariantMap waybill = waybillMap(601, 10, WbrId);
    waybill.insert("typeId", WaybillItem::Outgoing);
    QTest::newRow("waybill made on the server")
        << false << waybill << "/opt/in/WayBill_v2" << QList<int>{11, 15} << false;
    QTest::newRow("waybill made on the server, its state write failing")
        << false << waybill << "/opt/in/WayBill_v2" << QList<int>{11, 15} << true;
}

void TestServerDocuments::arrivingDuringAUtmExchange()
{
    QFETCH(bool, isAct);
    QFETCH(QVariantMap, document);
    QFETCH(QString, upload);
    QFETCH(QList<int>, reports);
    QFETCH(bool, receivedStateFails);

    EndToEndRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = start(rig, Plain);
    QVERIFY(core);
    const QString table = isAct ? "acts" : "docs";
    std::unique_ptr<InjectedFailure> failure;
    if (receivedStateFails) {
        failure.reset(new InjectedFailure(table, "update", "new.srv_state = 11"));
        QVERIFY(failure->isValid());
    }
    const QString rowQuery
        = QStringLiteral("select utm_state from %1 where srv_id = 601").arg(table);
    // The session's listing of the inbox answers late, so that the document
    // comes while the UTM controller waits for it.
    rig.utm().addFault(FakeUtm::Fault::delay(150, "/opt/out", 1));
    UtmController *utm = core->utmController();
    const ActItem act = actOf(document);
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
    QTest::addColumn<QString>("reportText"); // of the last report, when not empty

    const QString none;
    QTest::newRow("draft") << int(Plain) << waybillMap(801, 100) << "no row" << QList<int>{}
                           << none;
    QTest::newRow("new, made elsewhere")
        << int(Plain) << waybillMap(801, 1) << "11|801|8010|2" << QList<int>{11} << none;
    QTest::newRow("known by its registration id only")
        << int(KnownByWbrId) << waybillMap(801, 1, WbrId) << "1|801|8010|4" << QList<int>{} << none;
    QTest::newRow("insert fails") << int(InsertFails) << waybillMap(801, 1) << "no row"
                                  << QList<int>{12} << "Ошибка вставки накладной в базу";
    QTest::newRow("made on the server, UTM offline")
        << int(UtmOffline) << waybillMap(801, 10) << "11|801|8010|0" << QList<int>{11} << none;
    QTest::newRow("made on the server, sent")
        << int(Plain) << waybillMap(801, 10) << "15|801|8010|1" << QList<int>{11, 15} << none;
    // Whether the UTM holds it is not known: the server is not told it does.
    QTest::newRow("made on the server, the UTM's answer lost")
        << int(AnswerLost) << waybillMap(801, 10) << "11|801|8010|1" << QList<int>{11} << none;
    // Refused before it goes: the server is told why. Its identity adds the
    // date to the number.
    QVariantMap longNumber = waybillMap(801, 10);
    longNumber.insert("docNumber", QString(40, QLatin1Char('7')));
    QTest::newRow("made on the server, its number past the schema's bound")
        << int(Plain) << longNumber << "12|801|8010|3" << QList<int>{11, 12}
        << "Документ не отправлен в УТМ: Номер накладной длиннее 39 символов";
}

void TestServerDocuments::waybillFromTheServer()
{
    QFETCH(int, setup);
    QFETCH(QVariantMap, waybill);
    QFETCH(QString, row);
    QFETCH(QList<int>, reports);
    QFETCH(QString, reportText);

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
    if (!reportText.isEmpty())
        QCOMPARE(sent.last().value("statusDescription").toString(), reportText);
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
// request that EGAIS send its waybill again), the rest of its list waits, and
// the next delivery finds the document stored.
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
    const ActItem act = actOf(document);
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
        // Given again in a list, the next document after it: the rest of
        // the list waits for the queue's reset, so that the next list starts
        // again from the document not taken.
        rig.serveDocuments(isAct ? "egais_get_act" : "egais_get_doc", isAct ? "act" : "doc",
                           {{"801", document}});
        // The denial is armed as the core takes the document in: from there
        // to its look-up no event loop runs. Armed earlier, the send pass or
        // a session's read of the newest versions (both read the server ids)
        // could take it while the answer is on its way, and the document
        // would then be found and the rest of the list asked for.
        std::unique_ptr<DeniedRead> denied;
        const LogCapture::Trigger arm(
            isAct ? QStringLiteral("Акт с id 801 получен с сервера")
                  : QStringLiteral("Накладная с id 801 получена с сервера"),
            [&] { denied = std::make_unique<DeniedRead>(table, "srv_id"); });
        const QVariantList list{QVariantMap{{"id", 801}}, QVariantMap{{"id", 802}}};
        // The queue takes a list only when it awaits nothing (a session's
        // own listing may be under way): given again until taken.
        QVERIFY(waitFor(
            [&] {
                isAct ? core->srvQueue()->loadActs(list) : core->srvQueue()->loadWaybills(list);
                return !rig.log().messages().filter("Документ 801 не загружен с сервера").isEmpty();
            },
            EndToEndRig::LongWaitMs));
        QVERIFY(denied && denied->isValid());
        QVERIFY(denied->denials() >= 1);
    }
    QVERIFY(!rig.asked(isAct ? "egais_get_act" : "egais_get_doc", "802"));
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

void TestServerDocuments::relistedWaybillWaitingForTheUtmIsReportedOnceSent_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("posts"); // in the end
    QTest::newRow("waiting for the UTM") << int(UtmOffline) << 1;
    // Its answer lost, the user sends it again: the second post is the
    // user's word.
    QTest::newRow("its answer lost, sent again") << int(AnswerLost) << 2;
}

// A waybill made on the server waits for the UTM, or for the user's word
// after its answer was lost; meanwhile the server lists it again (it has
// heard no outcome). Once the UTM takes it, the server hears it was sent.
void TestServerDocuments::relistedWaybillWaitingForTheUtmIsReportedOnceSent()
{
    QFETCH(int, setup);
    QFETCH(int, posts);

    EndToEndRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = start(rig, setup);
    QVERIFY(core);
    const QString rowQuery = "select srv_state || '|' || utm_state from docs where srv_id = 801";
    listOutgoingWaybill(rig, core, 801, WbrId);
    const QString left = setup == AnswerLost ? "11|1" : "11|0";
    QVERIFY(waitFor([&] { return DbSql::value(rowQuery) == left; }, EndToEndRig::LongWaitMs));
    const auto relisted = [&] {
        return rig.log().messages().filter(QStringLiteral("Накладная уже есть в базе")).size();
    };
    QCOMPARE(relisted(), 0);
    core->srvQueue()->loadWaybills({QVariantMap{{"id", 801}}});
    QVERIFY(waitFor([&] { return relisted() > 0; }, EndToEndRig::LongWaitMs));
    const QString waiting = DbSql::value(rowQuery);

    if (setup == AnswerLost) {
        const quint32 id = DbSql::value("select id from docs where srv_id = 801").toUInt();
        QVERIFY(core->requeueUnconfirmed(PostingLedger::Waybill, id));
        QVERIFY(waitFor([&] { return rig.utmUploads("/opt/in/WayBill_v2") == posts; },
                        EndToEndRig::LongWaitMs));
        QVERIFY(waitFor(
            [&] {
                return DbSql::value(rowQuery).endsWith("|1")
                    && DbSql::value("select guid from docs where srv_id = 801") != "";
            },
            EndToEndRig::LongWaitMs));
    } else {
        QVERIFY(utmBack(rig, core));
    }
    QVERIFY(rig.flushStomp());
    QCOMPARE(rig.utmUploads("/opt/in/WayBill_v2"), posts);
    const QList<int> reports = EndToEndRig::statuses(rig.stompSent(WaybillStatus));
    QVERIFY2(
        reports == (QList<int>{11, 15}),
        qPrintable(
            QStringLiteral("reports %1; the row once relisted %2").arg(joined(reports), waiting)));
}

void TestServerDocuments::relistedActWhoseSentStateWasNotWrittenKeepsItsOutcome_data()
{
    QTest::addColumn<QString>("failing"); // the writes of the act's server state that fail
    QTest::newRow("processed") << "new.srv_state = 15";
    QTest::newRow("received and processed") << "new.srv_state in (11, 15)";
}

// An act made on the server is taken by the UTM and reported sent, but the
// write of its sent state fails. The server then lists it again: it is not
// told the act only arrived, as if it had not gone.
void TestServerDocuments::relistedActWhoseSentStateWasNotWrittenKeepsItsOutcome()
{
    QFETCH(QString, failing);

    EndToEndRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = start(rig, Plain);
    QVERIFY(core);
    InjectedFailure failure("acts", "update", failing);
    QVERIFY(failure.isValid());
    rig.serveDocuments("egais_get_act", "act", {{"501", actMap(501, 10, 4)}});
    core->srvQueue()->loadActs({QVariantMap{{"id", 501}}, QVariantMap{{"id", 502}}});
    // The server knows no act 502: once its answer is in, the queue takes
    // a new list.
    QVERIFY(waitFor(
        [&] {
            return !rig.log().messages().filter("Документ 502 не загружен с сервера").isEmpty();
        },
        EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());
    QCOMPARE(EndToEndRig::statuses(rig.stompSent(ActStatus)), (QList<int>{11, 15}));

    core->srvQueue()->loadActs({QVariantMap{{"id", 501}}, QVariantMap{{"id", 503}}});
    QVERIFY(waitFor([&] { return rig.asked("egais_get_act", "503"); }, EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());

    QCOMPARE(rig.utmUploads("/opt/in/ActChargeOn_v2"), 1);
    const QList<int> reports = EndToEndRig::statuses(rig.stompSent(ActStatus));
    // Whether the relisting tells the outcome again or not, it tells no
    // other state after it.
    const QList<int> after = reports.mid(reports.indexOf(15));
    QVERIFY2(after.count(15) == after.size(), qPrintable(joined(reports)));
}

void TestServerDocuments::unconfirmedServerDocumentStaysTheServers_data()
{
    QTest::addColumn<bool>("act");
    // What changes the row's server state afterwards: the server listing
    // the document again, or its verdict (with the document's server id, or
    // naming none).
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("waybill, listed again") << false << "listed";
    QTest::newRow("waybill, a verdict") << false << "verdict";
    QTest::newRow("waybill, a verdict without its id") << false << "verdict 0";
    QTest::newRow("act, listed again") << true << "listed";
    QTest::newRow("act, a verdict") << true << "verdict";
    QTest::newRow("act, a verdict without its id") << true << "verdict 0";
}

// A document made on the maker's server whose POST's answer was lost: the
// UTM may hold it. It stays the server's whatever the server says of it
// afterwards: it is never deleted here (the server's id names it; it goes
// again on the user's word), so the server listing it again can never make
// it a new row posted a second time.
void TestServerDocuments::unconfirmedServerDocumentStaysTheServers()
{
    QFETCH(bool, act);
    QFETCH(QString, meanwhile);
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = start(rig, AnswerLost);
    QVERIFY(core);
    const QString call = act ? QStringLiteral("egais_get_act") : QStringLiteral("egais_get_doc");
    const QString table = act ? QStringLiteral("acts") : QStringLiteral("docs");
    const qint64 srvId = act ? 501 : 801;
    rig.serveDocuments(
        call, act ? "act" : "doc",
        {{QString::number(srvId), act ? actMap(srvId, 10, 4) : waybillMap(srvId, 10)}});
    // Listed alone, the document is handled once more each time.
    int listings = 0;
    const auto list = [&] {
        int handled = 0;
        return listedAgain(rig, core, act, srvId, &handled) && handled == ++listings;
    };
    QVERIFY(list());
    const int id
        = DbSql::value(QStringLiteral("select id from %1 where srv_id = %2").arg(table).arg(srvId))
              .toInt();
    QVERIFY(id > 0);
    const PostingLedger::Kind kind = act ? PostingLedger::Act : PostingLedger::Waybill;
    QCOMPARE(core->deletion(kind, quint32(id)), TessarinCore::NotADraft);

    if (meanwhile == QLatin1String("listed")) {
        QVERIFY(list());
    } else {
        DocsStompResponse verdict;
        verdict.setId(meanwhile == QLatin1String("verdict") ? srvId : 0);
        verdict.setLocalId(quint32(id));
        verdict.setObjVersion(srvId * 10 + 1);
        verdict.setStatus(quint8(ServerSyncedItem::ProcessedOnServer));
        if (act)
            core->srvQueue()->actStateChanged(verdict);
        else
            core->srvQueue()->waybillStateChanged(verdict);
    }

    QCOMPARE(core->deletion(kind, quint32(id)), TessarinCore::NotADraft);
    QVERIFY(!core->deleteDocument(kind, quint32(id), true));
    QCOMPARE(DbSql::count(table), 1);
    QCOMPARE(DbSql::value(QStringLiteral("select srv_id from %1").arg(table)),
             QString::number(srvId));
    QVERIFY(rig.flushStomp());
}

void TestServerDocuments::failedServerDocumentSentAgainIsReportedSent_data()
{
    QTest::addColumn<bool>("act");
    // How it goes again: the server's "resendToUtm" and the next UTM
    // session, or its window's send (the core's, as the window calls it).
    QTest::addColumn<QString>("road");
    // Whether the server lists it again after the refusal.
    QTest::addColumn<bool>("relisted");
    QTest::newRow("waybill, resendToUtm") << false << "resendToUtm" << false;
    QTest::newRow("waybill, listed again, resendToUtm") << false << "resendToUtm" << true;
    QTest::newRow("act, resendToUtm") << true << "resendToUtm" << false;
    QTest::newRow("act, its window") << true << "window" << false;
}

// A document made on the maker's server that the UTM refused is marked
// failed and reported 12. Sent again by a road back, the server hears once
// that it went (15), and the row says so: the server has no cause to order
// it again.
void TestServerDocuments::failedServerDocumentSentAgainIsReportedSent()
{
    QFETCH(bool, act);
    QFETCH(QString, road);
    QFETCH(bool, relisted);

    EndToEndRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = start(rig, Plain);
    QVERIFY(core);
    const QString post = act ? "/opt/in/ActChargeOn_v2" : "/opt/in/WayBill_v2";
    rig.utm().addFault(FakeUtm::Fault::httpError(500, "<error/>", post, 1));
    const qint64 srvId = act ? 501 : 801;
    const QString table = act ? "acts" : "docs";
    if (act) {
        rig.serveDocuments("egais_get_act", "act", {{"501", actMap(501, 10, 4)}});
        core->srvQueue()->loadActs({QVariantMap{{"id", 501}}});
    } else {
        listOutgoingWaybill(rig, core, 801);
    }
    const QString rowQuery = QStringLiteral("select srv_state || '|' || utm_state from %1 where "
                                            "srv_id = %2")
                                 .arg(table)
                                 .arg(srvId);
    QVERIFY(waitFor([&] { return DbSql::value(rowQuery) == "12|3"; }, EndToEndRig::LongWaitMs));
    QCOMPARE(rig.utmUploads(post), 1);
    if (relisted) {
        int handled = 0;
        QVERIFY(listedAgain(rig, core, false, srvId, &handled));
        QCOMPARE(handled, 2);
        // Its outcome is still owed: it stays the server's.
        QCOMPARE(DbSql::value(rowQuery), QStringLiteral("12|3"));
    }

    if (road == "resendToUtm") {
        QVERIFY(rig.server().push(EndToEndRig::commandMessage(
            "7101", "resendToUtm",
            QStringLiteral(R"({"table":%1,"srv_id":%2})").arg(act ? 1 : 0).arg(srvId).toUtf8())));
    } else {
        const int id = DbSql::value("select id from acts where srv_id = 501").toInt();
        core->sendAct(quint32(id));
    }
    // Posted again, and what the UTM answered is in its row.
    QVERIFY(
        waitFor([&] { return rig.utmUploads(post) == 2 && !DbSql::value(rowQuery).endsWith("|0"); },
                EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());

    const QList<int> reports
        = EndToEndRig::statuses(rig.stompSent(act ? ActStatus : WaybillStatus));
    QCOMPARE(joined(reports), QStringLiteral("{11, 12, 15}"));
    QCOMPARE(DbSql::value(rowQuery), act ? QStringLiteral("15|2") : QStringLiteral("15|1"));
    QCOMPARE(rig.utmUploads(post), 2);
}

void TestServerDocuments::serverWaybillWithAMarkNoLongerHeldIsADraftTheServerWaitsFor_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("a bottle sold") << "cheque";
    // The answer comes in the session that would send the waybill, before it.
    QTest::newRow("a newer marks answer without it") << "marks answer";
}

// A waybill made on the server waits for the UTM; meanwhile a bottle of its
// line is sold, or a newer marks answer of the UTM leaves its mark out of
// the batch. The session refuses to post it: the server hears 12, and
// the waybill is a draft the user opens from the list, so long as its
// outcome is owed also when the server lists it again. Its window sends it
// without the mark (as the window's own check leaves it out), and the
// server hears it went.
void TestServerDocuments::serverWaybillWithAMarkNoLongerHeldIsADraftTheServerWaitsFor()
{
    QFETCH(QString, meanwhile);
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = start(rig, UtmOffline);
    QVERIFY(core);
    QVariantMap waybill = waybillMap(801, 10);
    waybill.insert("typeId", WaybillItem::Outgoing);
    rig.serveDocuments("egais_get_doc", "doc", {{"801", waybill}});
    core->srvQueue()->loadWaybills({QVariantMap{{"id", 801}}});
    const QString rowQuery = "select srv_state || '|' || utm_state from docs where srv_id = 801";
    QVERIFY(waitFor([&] { return DbSql::value(rowQuery) == "11|0"; }, EndToEndRig::LongWaitMs));
    const int id = DbSql::value("select id from docs where srv_id = 801").toInt();
    const QString mark = QStringLiteral("22N00001SOLD0000000000000000000000000000000000000000000000"
                                        "00000000000000000000000000000000000000000000000000000000"
                                        "00000000000000000000000000000000000000000000000000000000");
    QVERIFY(DbSql::exec(
        QStringLiteral(
            "insert into products (id, name, capacity, alc_code, product_v_code, id_producer, ean, "
            "user_rec, product_type) select 901, 'Водка', 500, '0150320000003476101', '200', "
            "id_shipper, '', 0, 0 from docs where id = %1")
            .arg(id)));
    QVERIFY(DbSql::exec(QStringLiteral("insert into doc_positions (id, id_doc, identity, "
                                       "id_product, qty, price, form_a_reg_id, "
                                       "curr_form_b_reg_id) values (901, %1, 1, 901, 1, 45000, "
                                       "'FA-901', 'FB-901')")
                            .arg(id)));
    QVERIFY(DbSql::exec(
        QStringLiteral("insert into doc_fmarks (id_doc_position, fmark) values (901, '%1')")
            .arg(mark)));
    // The batch in stock with the mark and another, as the UTM listed them.
    const QString other = QString(mark).replace(QStringLiteral("SOLD"), QStringLiteral("KEPT"));
    QVERIFY(DbSql::exec(QStringLiteral("insert into store (id, id_product, form_a_reg_id, "
                                       "form_b_reg_id, qty, store_kind) values (901, 901, "
                                       "'FA-901', 'FB-901', 2, 0)")));
    for (const QString &listed : {mark, other})
        QVERIFY(DbSql::exec(QStringLiteral("insert into store_fmarks (id_store_position, fmark) "
                                           "values (901, '%1')")
                                .arg(listed)));
    if (meanwhile == QLatin1String("cheque")) {
        QVERIFY(DbSql::exec(
            QStringLiteral("insert into bills (id, id_client, cr_no, shift_no, bill_no, "
                           "cr_date, device_date, oper_type) select 901, id_client, 1, 1, 1, "
                           "'2024-03-06 10:00:00', '2024-03-06 10:00:00', 0 from docs "
                           "where id = %1")
                .arg(id)));
        QVERIFY(DbSql::exec(QStringLiteral("insert into bill_positions (id_bill, position, "
                                           "operation, pdf, qty, price) values (901, 1, 0, '%1', "
                                           "1, 45000)")
                                .arg(mark)));
    } else {
        rig.utm().addIncoming(QStringLiteral("ReplyRestBCode"),
                              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                             "<ns:Documents Version=\"1.0\" "
                                             "xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
                                             "xmlns:rbc=\"http://fsrar.ru/WEGAIS/ReplyRestBCode\" "
                                             "xmlns:ce=\"http://fsrar.ru/WEGAIS/CommonV3\">"
                                             "<ns:Owner><ns:FSRAR_ID>%1</ns:FSRAR_ID></ns:Owner>"
                                             "<ns:Document><ns:ReplyRestBCode>"
                                             "<rbc:RestsDate>2024-03-06T10:00:00</rbc:RestsDate>"
                                             "<rbc:Inform2RegId>FB-901</rbc:Inform2RegId>"
                                             "<rbc:MarkInfo><ce:amc>%2</ce:amc></rbc:MarkInfo>"
                                             "</ns:ReplyRestBCode></ns:Document></ns:Documents>")
                                  .arg(QString::fromLatin1(CoreRig::FsrarId), other)
                                  .toUtf8());
    }

    QVERIFY(utmBack(rig, core));
    QVERIFY(waitFor([&] { return DbSql::value(rowQuery) == "12|5"; }, EndToEndRig::LongWaitMs));
    if (meanwhile == QLatin1String("marks answer"))
        QCOMPARE(DbSql::value(QStringLiteral("select group_concat(fmark) from store_fmarks")),
                 other);
    const QString post = QStringLiteral("/opt/in/WayBill_v2");
    QCOMPARE(rig.utmUploads(post), 0);
    // Listed again, it stays the server's: its outcome is still owed.
    const QString handled = QStringLiteral("Завершение обработки накладной 801");
    core->srvQueue()->loadWaybills({QVariantMap{{"id", 801}}});
    QVERIFY(
        waitFor([&] { return rig.log().messages().count(handled) == 2; }, EndToEndRig::LongWaitMs));
    QCOMPARE(DbSql::value(rowQuery), QStringLiteral("12|5"));

    // Its window leaves the sold mark out and sends it, as the form
    // controller does.
    QVERIFY(DbSql::exec(QStringLiteral("delete from doc_fmarks where id_doc_position = 901")));
    const int state = core->sendWaybill(quint32(id));
    QCOMPARE(state, int(UtmStoredItem::SentToUtm));
    QVERIFY(core->reportServerWaybillSent(quint32(id), state));
    QVERIFY(rig.flushStomp());
    QCOMPARE(joined(EndToEndRig::statuses(rig.stompSent(WaybillStatus))),
             QStringLiteral("{11, 12, 15}"));
    QCOMPARE(DbSql::value(rowQuery), QStringLiteral("15|1"));
    QCOMPARE(rig.utmUploads(post), 1);
}

void TestServerDocuments::serverWaybillListedAgainBeforeItsFormBStaysTheServers_data()
{
    QTest::addColumn<bool>("refusedFirst");
    QTest::newRow("sent at once") << false;
    QTest::newRow("refused, then resendToUtm") << true;
}

// A waybill of the server's that the UTM took is listed again by the server
// before its form B has come: its registration is still owed to the server.
// Its form B must not make it a waybill of this workstation's, which the
// document queue would upload to the server as one made here.
void TestServerDocuments::serverWaybillListedAgainBeforeItsFormBStaysTheServers()
{
    QFETCH(bool, refusedFirst);

    EndToEndRig rig;
    QVERIFY(rig.isValid());
    TessarinCore *core = start(rig, Plain);
    QVERIFY(core);
    const QString post = QStringLiteral("/opt/in/WayBill_v2");
    if (refusedFirst)
        rig.utm().addFault(FakeUtm::Fault::httpError(500, "<error/>", post, 1));
    listOutgoingWaybill(rig, core, 801);
    const QString rowQuery
        = QStringLiteral("select srv_state || '|' || utm_state from docs where srv_id = 801");
    if (refusedFirst) {
        QVERIFY(waitFor([&] { return DbSql::value(rowQuery) == "12|3"; }, EndToEndRig::LongWaitMs));
        QVERIFY(rig.server().push(
            EndToEndRig::commandMessage("7102", "resendToUtm", R"({"table":0,"srv_id":801})")));
    }
    QVERIFY(waitFor([&] { return DbSql::value(rowQuery) == "15|1"; }, EndToEndRig::LongWaitMs));
    const QString guid = DbSql::value("select guid from docs where srv_id = 801");
    QVERIFY(!guid.isEmpty());

    // Listed again while EGAIS has not registered it yet.
    QVERIFY(listedAgain(rig, core, false, 801));

    // Its form B comes with a later UTM session.
    const QString regId = QStringLiteral("TTN-0000000801");
    rig.utm().addIncoming("FORM2REGINFO",
                          InboxSamples::formBV2(InboxSamples::formBOfV3(
                              "Н-801", regId, QString::fromLatin1(CoreRig::FsrarId))),
                          guid);
    QVERIFY(
        waitFor([&] { return DbSql::value("select wbr_id from docs where srv_id = 801") == regId; },
                EndToEndRig::LongWaitMs));
    QVERIFY(rig.flushStomp());

    const QString state = DbSql::value("select srv_state from docs where srv_id = 801");
    QVERIFY2(ServerSyncedItem::isMadeOnServer(state.toInt()), qPrintable(state));
    QCOMPARE(rig.apiRequests("egais_create_doc").size(), 0);
    // The server heard of the send once, and of the registration.
    const QList<QVariantMap> reports = rig.stompSent(WaybillStatus);
    QList<int> sent;
    for (const QVariantMap &report : reports) {
        if (report.value("status").toInt() == ServerSyncedItem::ServerDocProcessedInUtm
            && report.value("wbrId").toString().isEmpty())
            sent << 15;
    }
    QCOMPARE(sent.size(), 1);
    QVERIFY(std::any_of(reports.cbegin(), reports.cend(), [&](const QVariantMap &report) {
        return report.value("wbrId").toString() == regId;
    }));
}

QTEST_GUILESS_MAIN(TestServerDocuments)
#include "tst_serverdocuments.moc"
