// Whole roads through the program, headless: the core with its real workers
// between the fake UTM and the fake maker's server, each checked by the rows
// it leaves and by what both fakes saw.

#include "controllers/srvqueue.h"
#include "core/tessarincore.h"
#include "db/dbactscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbsettingscontroller.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"
#include "fixtures/endtoendrig.h"
#include "fixtures/fakemakerserver.h"
#include "fixtures/inboxsamples.h"
#include "fixtures/injectedfailure.h"
#include "fixtures/m180simulator.h"
#include "fixtures/ptypair.h"
#include "fixtures/stocksamples.h"
#include "fixtures/waitfor.h"
#include "fixtures/xmltestutils.h"
#include "records/conversions.h"
#include "settings/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

const char ActStatus[] = "/app/egais_update_act_status";

QByteArray sample(const QString &name)
{
    return XmlTestUtils::readFixture(QStringLiteral("application/records/data/") + name);
}

// The xml_file part of the one POST to that path, or empty.
QByteArray uploaded(FakeUtm &utm, const QString &path)
{
    for (const FakeUtm::Request &request : utm.requests()) {
        if (request.method == "POST" && request.path == path) {
            const FakeUtm::Part *part = request.part("xml_file");
            return part ? part->content : QByteArray();
        }
    }
    return QByteArray();
}

// An act of charge-on made on the server, waiting to go to the UTM.
QVariantMap chargeOnAct()
{
    return QVariantMap{{"id", 501},
                       {"objVersion", 3},
                       {"status", 10},
                       {"typeId", 4},
                       {"actNumber", "П-1"},
                       {"actDate", "2024-03-01"},
                       {"description", "Постановка на баланс"}};
}

// Starts the core and offers the server's act 501 once STOMP is up (the
// act's status reports go over STOMP, which drops what is sent while it is
// down); true once the act has gone to the UTM and its state is reported.
bool actOfferedGoesToTheUtm(EndToEndRig &rig)
{
    rig.startCore();
    if (!rig.waitForStomp())
        return false;
    rig.setApiJson("egais_get_params",
                   QVariantMap{{"serverDate", "2024-03-01T12:00:00"}, {"egaisActObjVersion", 1}});
    return waitFor(
        [] {
            return DbSql::value("select srv_state || '|' || utm_state from acts where srv_id = 501")
                == "15|2";
        },
        EndToEndRig::LongWaitMs);
}

// The warehouse reply of the sample without its last position, whose
// product names no producer: the maker's server takes no such stock (it
// fails the upload until the product is complete).
QByteArray restsOfCompleteProducts()
{
    QByteArray rests = sample("replyrests_v2.xml");
    const QByteArray endTag = "</rst:StockPosition>";
    const int cut = rests.lastIndexOf("<rst:StockPosition>");
    if (cut > 0)
        rests.remove(cut, rests.indexOf(endTag, cut) + endTag.size() - cut);
    return rests;
}

// Starts the core, whose first UTM session asks for the stock, and puts
// both replies in the UTM's inbox for a later session: two warehouse and two
// shop-floor positions, uploaded in blocks of one.
bool startWithStockReplies(EndToEndRig &rig)
{
    rig.setIniValue("network/utm_update_store_interval", 24);
    rig.setIniValue("debug/store_packet_size", 1);
    rig.startCore();
    const QString restsQuery = DbSettingsController().lastQueryRests();
    const QString shopQuery = DbSettingsController().lastQueryRestsShop();
    if (DbSettingsController().storeState() != SrvQueue::StoreQueried || restsQuery.isEmpty()
        || shopQuery.isEmpty())
        return false;
    rig.utm().addIncoming("ReplyRests_v2", restsOfCompleteProducts(), restsQuery);
    rig.utm().addIncoming("ReplyRestsShop_v2", sample("replyrestsshop_v2.xml"), shopQuery);
    return true;
}

// The posts of the stock upload.
const int StockPosts = 5;

// Empty when the server got the clearing message first and once, then every
// stored position once; otherwise what it got.
QString stockUploadedOnce(EndToEndRig &rig)
{
    QStringList got;
    for (const FakeHttpServer::Request &post : rig.apiRequests("egais_update_store")) {
        const QJsonArray positions
            = QJsonDocument::fromJson(post.body).object().value("positions").toArray();
        if (positions.isEmpty())
            got << QStringLiteral("clearing");
        for (const QJsonValue &position : positions) {
            const QJsonObject item = position.toObject();
            got << QStringLiteral("%1:%2")
                       .arg(item.value("storeKind").toInt())
                       .arg(item.value("product").toObject().value("egaisCode").toString());
        }
    }
    QStringList expected = DbSql::rows("select s.store_kind || ':' || p.alc_code from store s "
                                       "join products p on p.id = s.id_product");
    std::sort(expected.begin(), expected.end());
    expected.prepend(QStringLiteral("clearing"));
    QStringList sorted = got;
    if (!sorted.isEmpty())
        std::sort(sorted.begin() + 1, sorted.end());
    if (expected.size() != 1 + 4 || sorted != expected)
        return got.join(QLatin1Char(' ')) + QStringLiteral(" instead of ")
            + expected.join(QLatin1Char(' '));
    return QString();
}

// Lets a channel held by an empty script come up: answers the CONNECT the
// client sent.
// The object under that key of the first call of the maker's API.
QVariantMap firstPosted(const EndToEndRig &rig, const QString &call, const QString &key)
{
    return QJsonDocument::fromJson(rig.apiRequests(call).first().body)
        .object()
        .toVariantMap()
        .value(key)
        .toMap();
}

// The user accepts the received waybill: its act of that number is stored
// as the form controller stores it, not sent yet. The act's id, 0 when it
// was not stored.
int storeAcceptance(const QString &waybillId, const QString &regId, const QString &number)
{
    ActItem act;
    act.type = ActItem::Confirmation;
    act.docLocalId = waybillId.toInt();
    act.wbrId = regId;
    act.actNumber = number;
    act.actDate = QDate::currentDate();
    act.utmState = UtmStoredItem::NotSent;
    return DbActsController().insertAct(act);
}

// The numbers of the acts posted to the maker's API.
QStringList actsPosted(EndToEndRig &rig)
{
    QStringList numbers;
    for (const FakeHttpServer::Request &post : rig.apiRequests("egais_create_act"))
        numbers << QJsonDocument::fromJson(post.body)
                       .object()
                       .value("act")
                       .toObject()
                       .value("actNumber")
                       .toString();
    return numbers;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void supplierWaybillIsAcceptedAndEverythingReachesTheServer();
    void chargeOnActMadeOnTheServerGoesToTheUtm();
    void chargeOnActIsRegisteredByItsOperationTicket();
    void actWhoseLoadFailedIsAskedForAgain();
    void stockRepliesAreUploadedToTheServer();
    void actMadeHereReachesTheServerWhoeverSentIt_data();
    void actMadeHereReachesTheServerWhoeverSentIt();
    void serverActDeferredIsReportedSentAsBefore();
    void channelsFirstConnectLeavesARunningUploadAlone_data();
    void channelsFirstConnectLeavesARunningUploadAlone();
    void refusedStateWriteHoldsTheUploadUpOnlyWhileRefused_data();
    void refusedStateWriteHoldsTheUploadUpOnlyWhileRefused();
    void registerChequeIsSignedStoredAndUploaded();
};

void TestEndToEnd::supplierWaybillIsAcceptedAndEverythingReachesTheServer()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    const QString fsrarId = QString::fromLatin1(CoreRig::FsrarId);
    const QString regId = QStringLiteral("TTN-0000000042");
    InboxSamples::addWaybillV3(rig.utm(), "Н-42", regId, fsrarId);
    rig.startCore();
    QVERIFY(rig.waitForStomp());

    // The first UTM session stored both and deleted them at the UTM.
    const QString waybillId = DbSql::value("select id from docs where number = 'Н-42'");
    QCOMPARE(DbSql::value("select wbr_id from docs where number = 'Н-42'"), regId);
    QCOMPARE(rig.utm().incomingUrls(), QStringList());
    // EGAIS answers every later upload with a ticket, as it does.
    rig.utm().setTicketsForUploads(true);

    // The document queue hands the waybill to the server; its verdict is
    // stored against the row.
    QVERIFY(waitFor([&] { return !rig.apiRequests("egais_create_doc").isEmpty(); },
                    EndToEndRig::LongWaitMs));
    const QVariantMap posted = firstPosted(rig, "egais_create_doc", "doc");
    QCOMPARE(posted.value("wbrId").toString(), regId);
    QCOMPARE(posted.value("localId").toString(), waybillId);
    QVERIFY(rig.pushVerdict("egaisDocStatus",
                            QVariantMap{{"result", 0},
                                        {"localId", waybillId.toInt()},
                                        {"status", 1},
                                        {"id", 900},
                                        {"objVersion", 9}}));
    QVERIFY(waitFor(
        [&] { return DbSql::value("select srv_state from docs where id = " + waybillId) == "1"; }));

    // The user accepts the waybill: the act is stored and sent as the form
    // controller does it.
    const int actId = storeAcceptance(waybillId, regId, "А-1");
    QVERIFY(actId > 0);
    rig.core()->sendAct(quint32(actId));
    const QByteArray document = uploaded(rig.utm(), "/opt/in/WayBillAct_v3");
    QVERIFY(!document.isEmpty());
    QCOMPARE(EgaisSchema::validate(document, "WB_DOC_SINGLE_01.xsd"), QString());
    QVERIFY(document.contains(regId.toUtf8()));
    QCOMPARE(DbSql::value(QStringLiteral("select utm_state from acts where id = %1").arg(actId)),
             QString("2"));

    // A later session stores EGAIS's ticket on it; the act and its ticket
    // reach the server.
    QVERIFY(waitFor(
        [&] { return DbSql::count("act_tickets", QStringLiteral("id_act = %1").arg(actId)) == 1; },
        EndToEndRig::LongWaitMs));
    QVERIFY(waitFor([&] { return !rig.apiRequests("egais_create_act").isEmpty(); },
                    EndToEndRig::LongWaitMs));
    // The ticket goes once the server has the act.
    QVERIFY(rig.pushVerdict(
        "egaisActStatus",
        QVariantMap{{"result", 0}, {"localId", actId}, {"status", 1}, {"id", 950}}));
    QVERIFY(waitFor([&] { return !rig.stompSent("/app/egais_create_act_ticket").isEmpty(); },
                    EndToEndRig::LongWaitMs));
    const QVariantMap sentAct = firstPosted(rig, "egais_create_act", "act");
    QCOMPARE(sentAct.value("actNumber").toString(), QString("А-1"));
}

void TestEndToEnd::chargeOnActMadeOnTheServerGoesToTheUtm()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    rig.setApiJson("egais_get_acts", QVariantList{QVariantMap{{"id", 501}}});
    rig.serveDocuments("egais_get_act", "act", {{"501", chargeOnAct()}});
    QVERIFY(actOfferedGoesToTheUtm(rig));
    QCOMPARE(rig.utmUploads("/opt/in/ActChargeOn_v2"), 1);
    const QByteArray document = uploaded(rig.utm(), "/opt/in/ActChargeOn_v2");
    QVERIFY(document.contains("П-1"));
    QVERIFY(rig.flushStomp());
    const QList<QVariantMap> reports = rig.stompSent(ActStatus);
    QCOMPARE(EndToEndRig::statuses(reports), (QList<int>{11, 15}));
    QCOMPARE(reports.first().value("localId").toInt(),
             DbSql::value("select id from acts where srv_id = 501").toInt());
    // The stored act is the newest: no session asks for acts again.
    QCOMPARE(rig.apiRequests("egais_get_act").size(), 1);
}

void TestEndToEnd::chargeOnActIsRegisteredByItsOperationTicket()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    rig.setApiJson("egais_get_acts", QVariantList{QVariantMap{{"id", 501}}});
    rig.serveDocuments("egais_get_act", "act", {{"501", chargeOnAct()}});
    // EGAIS takes the act for processing, then reports it carried out.
    rig.utm().setTicketsForUploads(true);
    QVERIFY(actOfferedGoesToTheUtm(rig));

    QVERIFY(waitFor(
        [&] {
            return DbSql::value("select reg_id from acts where srv_id = 501").startsWith("ACT-");
        },
        EndToEndRig::LongWaitMs));
    QCOMPARE(rig.utmUploads("/opt/in/ActChargeOn_v2"), 1);
    const QString actId = DbSql::value("select id from acts where srv_id = 501");
    QCOMPARE(DbSql::count("act_tickets", QStringLiteral("id_act = %1").arg(actId)), 1);
    // The operation ticket was taken over, and with the act registered the
    // one that only took it for processing goes too: none is left to be
    // fetched again by every later synchronisation.
    QVERIFY(waitFor([&] { return rig.utm().incomingUrls().isEmpty(); }, EndToEndRig::LongWaitMs));
    // The operation ticket is one EGAIS could send.
    FakeUtm::Ticket done;
    done.operation = true;
    done.regId = "ACT-0000000001";
    done.transportId = "0b4b1b6e-3d9c-5d2f-9a57-0e1f3c2b4a11";
    done.docType = "ActChargeOn_v2";
    QCOMPARE(EgaisSchema::validate(FakeUtm::ticket(done), "WB_DOC_SINGLE_01.xsd"), QString());
}

void TestEndToEnd::actWhoseLoadFailedIsAskedForAgain()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    rig.setApiJson("egais_get_acts", QVariantList{QVariantMap{{"id", 501}}});
    // The first load of the act fails; a later session lists it again.
    auto loads = std::make_shared<std::atomic<int>>(0);
    rig.server().api().setRoute(
        QByteArray(), FakeMakerServer::apiPath("egais_get_act"),
        [loads](const FakeHttpServer::Request &) {
            if (loads->fetch_add(1) == 0)
                return FakeHttpServer::Response::json(
                    "{\"error\":{\"errorCode\":500,\"errorMessage\":\"сбой\"}}", 500);
            const QVariantMap reply{{"act", chargeOnAct()},
                                    {"positions", EgaisSamples::serverActPositions(4)}};
            return FakeHttpServer::Response::json(
                QJsonDocument::fromVariant(reply).toJson(QJsonDocument::Compact));
        });
    QVERIFY(actOfferedGoesToTheUtm(rig));
    QCOMPARE(rig.utmUploads("/opt/in/ActChargeOn_v2"), 1);
    QVERIFY(rig.flushStomp());
    QCOMPARE(EndToEndRig::statuses(rig.stompSent(ActStatus)), (QList<int>{11, 15}));
    QCOMPARE(rig.apiRequests("egais_get_act").size(), 2);
}

void TestEndToEnd::stockRepliesAreUploadedToTheServer()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    // The first UTM session asks for the stock.
    rig.setIniValue("network/utm_update_store_interval", 24);
    rig.startCore();
    QCOMPARE(DbSettingsController().storeState(), int(SrvQueue::StoreQueried));
    const QString restsQuery = DbSettingsController().lastQueryRests();
    const QString shopQuery = DbSettingsController().lastQueryRestsShop();
    QVERIFY(!restsQuery.isEmpty() && !shopQuery.isEmpty());
    QVERIFY(rig.apiRequests("egais_update_store").isEmpty());

    const QByteArray rests = restsOfCompleteProducts();
    QVERIFY(rests.size() < sample("replyrests_v2.xml").size());
    rig.utm().addIncoming("ReplyRests_v2", rests, restsQuery);
    rig.utm().addIncoming("ReplyRestsShop_v2", sample("replyrestsshop_v2.xml"), shopQuery);
    QVERIFY(waitFor([] { return DbSettingsController().storeState() == SrvQueue::StoreUploaded; },
                    EndToEndRig::LongWaitMs));
    QVERIFY(rig.utm().incomingUrls().isEmpty());
    // The clearing message, then the blocks of both warehouses: every stored
    // position once.
    const QList<FakeHttpServer::Request> posts = rig.apiRequests("egais_update_store");
    QVERIFY2(posts.size() >= 3, qPrintable(QString::number(posts.size())));
    const auto positions = [](const FakeHttpServer::Request &post) {
        return QJsonDocument::fromJson(post.body).object().value("positions").toArray().size();
    };
    QCOMPARE(positions(posts.first()), 0);
    int sent = 0;
    for (int i = 1; i < posts.size(); ++i) {
        QVERIFY(positions(posts.at(i)) > 0);
        sent += positions(posts.at(i));
    }
    QCOMPARE(sent, DbSql::value("select count(*) from store").toInt());
    QCOMPARE(DbSql::value("select count(*) from store where store_kind = 0").toInt(), 2);
}

void TestEndToEnd::registerChequeIsSignedStoredAndUploaded()
{
    typedef M180Simulator Sim;
    const QString ean = QStringLiteral("4600000000017");
    const QString mark
        = QStringLiteral("22N00001BT3LNZ3L5K711FO90504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O0");
    PtyPair pty;
    QVERIFY(pty.isValid());
    Sim cr(pty);
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    rig.setIniValue("cr/port", pty.slavePath());
    rig.setIniValue("cr/cashtype", "M_180");
    rig.setIniValue("cr/baudrate", "57600");
    rig.setIniValue("cr/m115_pipe_check_interval", 0);
    TessarinCore *core = rig.startCore();
    QVERIFY(rig.waitForStomp());
    QVERIFY(waitFor([&] { return cr.count(Sim::Ping) > 0; }, EndToEndRig::LongWaitMs));

    // A product of a complete producer, found by its EAN.
    ProductItem vodka = stockPosition("FB-1", alcCodeFromPdf417(mark), 1).product;
    vodka.ean = ean;
    QVERIFY(DbProductsController().insertProduct(vodka) > 0);

    // The cashier scans the bottle and the register asks to close the cheque.
    core->barcodeScanned(ean);
    core->barcodeScanned(mark);
    QVERIFY(waitFor([&] { return cr.count(Sim::BarcodeAnswer) > 0; }));
    Sim::CloseHeader header;
    header.billNumber = 4321;
    cr.send(Sim::positionReport(Sim::Position()) + Sim::closeRequest(header));
    QVERIFY(waitFor([&] { return cr.count(Sim::CloseAnswer) > 0; }, EndToEndRig::LongWaitMs));
    QCOMPARE(rig.utmUploads("/xml"), 1);
    QVERIFY(!cr.take(Sim::CloseAnswer).isNull());
    const QString billId = DbSql::value("select id from bills");
    QVERIFY(DbSql::value("select url from bills").startsWith("http"));
    QVERIFY(!DbSql::value("select sign from bills").isEmpty());
    // The register prints the receipt's QR code.
    cr.send(Sim::qrRequest(1, 77, 4321));
    QVERIFY(waitFor([&] { return cr.count(Sim::QrBlock) > 0; }));

    // The queue hands the cheque to the server; its verdict is stored.
    QVERIFY(waitFor([&] { return !rig.stompSent("/app/egais_create_bill").isEmpty(); },
                    EndToEndRig::LongWaitMs));
    QVERIFY(rig.pushVerdict(
        "egaisBillStatus",
        QVariantMap{{"result", 0}, {"localId", billId.toInt()}, {"status", 1}, {"id", 980}}));
    QVERIFY(waitFor([&] { return DbSql::value("select srv_state from bills") == "1"; }));
}

// How an act made here came to the UTM.
enum ActRoad { FromItsWindow, DeferredByABusyUtm, DeferredByAClosedGate };

void TestEndToEnd::actMadeHereReachesTheServerWhoeverSentIt_data()
{
    QTest::addColumn<int>("road");
    QTest::newRow("sent from its window") << int(FromItsWindow);
    QTest::newRow("deferred by a busy UTM") << int(DeferredByABusyUtm);
    QTest::newRow("deferred by a closed gate") << int(DeferredByAClosedGate);
}

void TestEndToEnd::actMadeHereReachesTheServerWhoeverSentIt()
{
    QFETCH(int, road);
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    const QString fsrarId = QString::fromLatin1(CoreRig::FsrarId);
    const QString regId = QStringLiteral("TTN-0000000042");
    InboxSamples::addWaybillV3(rig.utm(), "Н-42", regId, fsrarId);
    // The channel comes up only after the act went to the UTM: the queue's
    // pass comes every 20 minutes, a UTM session every two.
    rig.server().setScript({});
    TessarinCore *core = rig.startCore();
    const QString waybillId = DbSql::value("select id from docs where number = 'Н-42'");
    QVERIFY(waybillId.toInt() > 0);
    // The server processed the waybill.
    QVERIFY(DbSql::exec("update docs set srv_state = 1, srv_id = 900 where id = " + waybillId));

    // The user accepts the waybill: the act is stored and sent as the form
    // controller does it.
    const int actId = storeAcceptance(waybillId, regId, "А-7");
    QVERIFY(actId > 0);
    const QString states
        = QStringLiteral("select srv_state || '|' || utm_state from acts where id = %1").arg(actId);
    switch (road) {
    case FromItsWindow:
        core->sendAct(quint32(actId));
        break;
    case DeferredByABusyUtm: {
        // Sent while an exchange of the session waits for the UTM.
        bool busy = false;
        CoreRig::whileTheUtmIsBusy(core, rig.utm(), [&] {
            busy = true;
            core->sendAct(quint32(actId));
        });
        QVERIFY(waitFor([&] { return busy; }, EndToEndRig::LongWaitMs));
        break;
    }
    case DeferredByAClosedGate:
        // The UTM serves another organisation for a while.
        Settings::setFsrarId(QStringLiteral("030000999999"));
        core->sendAct(quint32(actId));
        QCOMPARE(DbSql::value(states), QString("0|0"));
        Settings::setFsrarId(fsrarId);
        break;
    }
    QVERIFY(waitFor([&] { return DbSql::value(states).endsWith("|2"); }, EndToEndRig::LongWaitMs));
    const QString deferred = QStringLiteral("Отправляю в УТМ отложенный акт с ID %1").arg(actId);
    QCOMPARE(rig.log().messages().contains(deferred), road != FromItsWindow);
    // Until the server has it, the act keeps a state of the documents made
    // here, whoever sent it.
    QCOMPARE(DbSql::value(states), QString("0|2"));

    QVERIFY(rig.connectStomp());
    QVERIFY(
        waitFor([&] { return actsPosted(rig) == QStringList{"А-7"}; }, EndToEndRig::LongWaitMs));
    QCOMPARE(DbSql::value(states), QString("4|2"));
    QVERIFY(rig.pushVerdict(
        "egaisActStatus",
        QVariantMap{{"result", 0}, {"localId", actId}, {"status", 1}, {"id", 950}}));
    QVERIFY(waitFor([&] { return DbSql::value(states) == "1|2"; }));
    QVERIFY(rig.flushStomp());
    QCOMPARE(rig.stompSent(ActStatus), QList<QVariantMap>());
}

void TestEndToEnd::serverActDeferredIsReportedSentAsBefore()
{
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    rig.setApiJson("egais_get_acts", QVariantList{QVariantMap{{"id", 501}}});
    rig.serveDocuments("egais_get_act", "act", {{"501", chargeOnAct()}});
    // The UTM does not answer when the act comes: it waits for a session.
    rig.utm().setRefusing(true);
    rig.startCore();
    QVERIFY(rig.waitForStomp());
    rig.setApiJson("egais_get_params",
                   QVariantMap{{"serverDate", "2024-03-01T12:00:00"}, {"egaisActObjVersion", 1}});
    const QString states = "select srv_state || '|' || utm_state from acts where srv_id = 501";
    QVERIFY(waitFor([&] { return DbSql::value(states) == "11|0"; }, EndToEndRig::LongWaitMs));

    rig.utm().setRefusing(false);
    QVERIFY(waitFor([&] { return DbSql::value(states) == "15|2"; }, EndToEndRig::LongWaitMs));
    const QString deferred = QStringLiteral("Отправляю в УТМ отложенный акт с ID %1")
                                 .arg(DbSql::value("select id from acts where srv_id = 501"));
    QVERIFY(rig.log().messages().contains(deferred));
    QCOMPARE(rig.utmUploads("/opt/in/ActChargeOn_v2"), 1);
    QVERIFY(rig.flushStomp());
    const QList<QVariantMap> reports = rig.stompSent(ActStatus);
    QCOMPARE(EndToEndRig::statuses(reports), (QList<int>{11, 15}));
    QCOMPARE(reports.last().value("id").toInt(), 501);
}

void TestEndToEnd::channelsFirstConnectLeavesARunningUploadAlone_data()
{
    // The post of the upload in flight when the channel first connects, and
    // the state that awaits its answer.
    QTest::addColumn<int>("post");
    QTest::addColumn<int>("awaiting");
    QTest::newRow("clearing message") << 1 << int(SrvQueue::StoreClearingSent);
    QTest::newRow("first warehouse block") << 2 << int(SrvQueue::StoreStockBlockSent);
    QTest::newRow("last warehouse block") << 3 << int(SrvQueue::StoreStockBlockSent);
    QTest::newRow("first shop-floor block") << 4 << int(SrvQueue::StoreShopBlockSent);
    QTest::newRow("last shop-floor block") << 5 << int(SrvQueue::StoreShopBlockSent);
}

void TestEndToEnd::channelsFirstConnectLeavesARunningUploadAlone()
{
    QFETCH(int, post);
    QFETCH(int, awaiting);
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    // The server holds its answer to that post until the channel is up.
    auto posts = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<QSemaphore>();
    rig.server().api().setRoute(QByteArray(), FakeMakerServer::apiPath("egais_update_store"),
                                [posts, release, post](const FakeHttpServer::Request &) {
                                    if (posts->fetch_add(1) + 1 == post)
                                        release->tryAcquire(1, EndToEndRig::LongWaitMs);
                                    return FakeHttpServer::Response::json("{\"result\":0}");
                                });
    rig.server().setScript({});
    QVERIFY(startWithStockReplies(rig));
    QVERIFY(waitFor([&] { return posts->load() == post; }, EndToEndRig::LongWaitMs));
    QCOMPARE(DbSettingsController().storeState(), awaiting);
    QVERIFY(!rig.core()->srvQueue()->isRunning());

    // The queue's first start comes in the middle of the upload.
    QVERIFY(rig.connectStomp());
    QVERIFY(rig.core()->srvQueue()->isRunning());
    release->release();
    QTRY_COMPARE_WITH_TIMEOUT(DbSettingsController().storeState(), int(SrvQueue::StoreUploaded),
                              30000);
    QCOMPARE(posts->load(), StockPosts);
    const QString wrong = stockUploadedOnce(rig);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(!rig.log().messages().contains("Отправка остатков на сервер была прервана"));
}

void TestEndToEnd::refusedStateWriteHoldsTheUploadUpOnlyWhileRefused_data()
{
    // What the database refuses: the writes of the settings row that the
    // condition names.
    QTest::addColumn<QString>("when");
    for (const int state : {8, 9, 10, 11, 5, 12, 13, 6, 7})
        QTest::addRow("state %d", state)
            << QStringLiteral("new.param_name = 'STORE_STATE' and new.param_value = '%1'")
                   .arg(state);
    // The time stamp of the next block's state: that state must not be kept
    // without it.
    QTest::newRow("time stamp written while a warehouse block is due")
        << QStringLiteral("new.param_name = 'STORE_STATE_DATE' and (select param_value from "
                          "main.settings where param_name = 'STORE_STATE') = '10'");
}

void TestEndToEnd::refusedStateWriteHoldsTheUploadUpOnlyWhileRefused()
{
    QFETCH(QString, when);
    EndToEndRig rig;
    QVERIFY(rig.isValid());
    QVERIFY(startWithStockReplies(rig));
    std::unique_ptr<InjectedFailure> refused(
        new InjectedFailure(QStringLiteral("settings"), QStringLiteral("update"), when));
    QVERIFY(refused->isValid());
    QVERIFY(waitFor(
        [&] {
            for (const QString &warning : rig.log().warnings()) {
                if (warning.startsWith("Не удалось сохранить статус выгрузки остатков"))
                    return true;
            }
            return false;
        },
        EndToEndRig::LongWaitMs));

    // The database takes writes again: the upload goes on within the run.
    refused.reset();
    QTRY_COMPARE_WITH_TIMEOUT(DbSettingsController().storeState(), int(SrvQueue::StoreUploaded),
                              30000);
    QCOMPARE(rig.apiRequests("egais_update_store").size(), StockPosts);
    const QString wrong = stockUploadedOnce(rig);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
