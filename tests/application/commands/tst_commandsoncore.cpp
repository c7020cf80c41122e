#include "commands/commandcontext.h"
#include "commands/extcommand.h"
#include "controllers/srvqueue.h"
#include "db/dbactscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbwaybillscontroller.h"
#include "fixtures/corerig.h"
#include "fixtures/dbsql.h"
#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"
#include "fixtures/waitfor.h"
#include "records/actitem.h"
#include "records/store.h"
#include "records/storeitem.h"

#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

QVariantMap resendCommand(const QString &wbrId)
{
    return {{QStringLiteral("name"), QStringLiteral("queryResendWaybill")},
            {QStringLiteral("uid"), QStringLiteral("41")},
            {QStringLiteral("data"), QVariantMap{{QStringLiteral("wbrId"), wbrId}}}};
}

ExtCommandResponse runCommand(const QVariantMap &command, QObject *context)
{
    std::unique_ptr<ExtCommand> ext(ExtCommand::create(command, context));
    return ext ? ext->execute() : ExtCommandResponse();
}

} // namespace

// External commands run against the real core and its UTM controller.
class TestCommandsOnCore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void resendWaybillPostsAValidQuery();
    void commandDuringAnExchangeIsNotProcessed();
    void uploadStoreStartsTheUploadAtOnce();
    void repealTicketLandsOnItsRequest_data();
    void repealTicketLandsOnItsRequest();
    void repealIsStoredBeforeTheOutboxIsListed();
    void repealOrderedAgainIsAnsweredByItsRow_data();
    void repealOrderedAgainIsAnsweredByItsRow();

private:
    std::unique_ptr<CoreRig> m_rig;
    TessarinCore *m_core = nullptr;
};

void TestCommandsOnCore::init()
{
    m_rig.reset(new CoreRig);
    QVERIFY(m_rig->isValid());
    m_core = m_rig->startCore();
    QVERIFY(m_core->serviceState()->isUtmOnline());
}

void TestCommandsOnCore::cleanup()
{
    m_core = nullptr;
    m_rig.reset();
}

void TestCommandsOnCore::resendWaybillPostsAValidQuery()
{
    QObject *plain = m_core;
    QCOMPARE(qobject_cast<CommandContext *>(plain), static_cast<CommandContext *>(m_core));

    const ExtCommandResponse response
        = runCommand(resendCommand(QStringLiteral("TEST-TTN-0000123456")), plain);

    QCOMPARE(response.status, int(ExtCommandResponse::StatusDone));
    QCOMPARE(m_rig->utm().requestCount(), 1);
    const FakeUtm::Request posted = m_rig->utm().lastRequest();
    QCOMPARE(posted.path, QStringLiteral("/opt/in/QueryResendDoc"));
    const FakeUtm::Part *file = posted.part(QStringLiteral("xml_file"));
    QVERIFY(file);
    QVERIFY(file->content.contains("TEST-TTN-0000123456"));
    const QString complaints
        = EgaisSchema::validate(file->content, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
}

void TestCommandsOnCore::commandDuringAnExchangeIsNotProcessed()
{
    FakeUtm &utm = m_rig->utm();
    // Long enough for the second command, well inside the connection time-out.
    utm.addFault(
        FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, QStringLiteral("/opt/in/QueryResendDoc"), 1));

    ExtCommandResponse inner;
    bool innerRan = false;
    whenTrue(
        m_core, [&] { return utm.requestCount() >= 1; },
        [&] {
            innerRan = true;
            inner = runCommand(resendCommand(QStringLiteral("TEST-TTN-0000999999")), m_core);
        });
    const ExtCommandResponse outer
        = runCommand(resendCommand(QStringLiteral("TEST-TTN-0000123456")), m_core);

    QVERIFY(innerRan);
    QCOMPARE(inner.status, int(ExtCommandResponse::StatusFailed));
    QCOMPARE(inner.description, QStringLiteral("Cannot be processed"));
    QCOMPARE(outer.status, int(ExtCommandResponse::StatusDone));
    QCOMPARE(utm.requestCount(), 1);
    const FakeUtm::Part *file = utm.lastRequest().part(QStringLiteral("xml_file"));
    QVERIFY(file);
    QVERIFY(file->content.contains("TEST-TTN-0000123456"));
}

void TestCommandsOnCore::uploadStoreStartsTheUploadAtOnce()
{
    // The last upload finished; the queue is not running (no STOMP channel).
    QVERIFY(DbStoreController::setStoreState(SrvQueue::StoreUploaded));
    SrvQueue *queue = m_core->srvQueue();
    QVERIFY(queue);
    QVERIFY(!queue->isRunning());
    QSignalSpy sent(queue, &SrvQueue::sendStore);

    const ExtCommandResponse response
        = runCommand({{QStringLiteral("name"), QStringLiteral("uploadStore")},
                      {QStringLiteral("uid"), QStringLiteral("43")}},
                     m_core);

    QCOMPARE(response.status, int(ExtCommandResponse::StatusDone));
    // The clearing message went with the command, not 40 minutes later.
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).value<Store>().kind, int(StoreItem::None));
    QCOMPARE(DbSettingsController().storeState(), int(SrvQueue::StoreClearingSent));
}

// A repeal the maker's server orders is a request this workstation sent:
// EGAIS's answer on it is taken in and stored against the request, shown
// with the waybill it names, never left in the UTM.
void TestCommandsOnCore::repealTicketLandsOnItsRequest_data()
{
    QTest::addColumn<bool>("waybillKnown");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("known waybill, accepted") << true << true;
    QTest::newRow("known waybill, refused") << true << false;
    QTest::newRow("waybill not stored here, refused") << false << false;
}

void TestCommandsOnCore::repealTicketLandsOnItsRequest()
{
    QFETCH(bool, waybillKnown);
    QFETCH(bool, accepted);

    const QString wbrId = QStringLiteral("TEST-TTN-0000555555");
    int docId = -1;
    if (waybillKnown) {
        WaybillItem waybill = EgaisSamples::outgoingWaybill();
        waybill.type = WaybillItem::Incoming;
        waybill.wbrId = wbrId;
        docId = DbWaybillsController().insertWaybill(waybill);
        QVERIFY(docId > 0);
    }
    FakeUtm &utm = m_rig->utm();
    utm.setTicketsForUploads(true, accepted);

    const ExtCommandResponse response
        = runCommand({{QStringLiteral("name"), QStringLiteral("requestRepeal")},
                      {QStringLiteral("uid"), QStringLiteral("44")},
                      {QStringLiteral("data"),
                       QVariantMap{{QStringLiteral("num"), QStringLiteral("R-7")},
                                   {QStringLiteral("date"), QStringLiteral("2024-03-01")},
                                   {QStringLiteral("wbrId"), wbrId}}}},
                     m_core);
    QCOMPARE(response.status, int(ExtCommandResponse::StatusDone));
    QCOMPARE(utm.incomingUrls().size(), 1);

    for (int session = 0; session < 2; ++session)
        m_core->syncDocuments();

    QCOMPARE(utm.incomingUrls(), QStringList());
    QCOMPARE(DbSql::rows(QStringLiteral("select a.id_type || ':' || a.act_num || ':' || "
                                        "coalesce(a.id_doc, 'none') || ':' || t.id_conclusion "
                                        "from acts as a inner join act_tickets as t on "
                                        "t.id_act = a.id")),
             QStringList{QStringLiteral("%1:R-7:%2:%3")
                             .arg(int(ActItem::RepealRequest))
                             .arg(waybillKnown ? QString::number(docId) : QStringLiteral("none"))
                             .arg(accepted ? 1 : 2)});
}

// After the UTM took the server's repeal request, the send lists the UTM's
// outbox and answers the cheques that waited; the request's row is stored
// by then, so that a program killed during a slow listing still knows what
// EGAIS answers to (and the server does not order it again).
void TestCommandsOnCore::repealIsStoredBeforeTheOutboxIsListed()
{
    FakeUtm &utm = m_rig->utm();
    FakeUtm::Fault slowListing = FakeUtm::Fault::delay(CoreRig::SlowAnswerMs, "/opt/in", 1);
    slowListing.method = "GET";
    utm.addFault(slowListing);
    utm.clearRequests();
    QString rowDuringTheListing;
    whenTrue(
        m_core,
        [&utm] {
            for (const FakeUtm::Request &request : utm.requests()) {
                if (request.method == "GET" && request.path == QStringLiteral("/opt/in"))
                    return true;
            }
            return false;
        },
        [&rowDuringTheListing] {
            rowDuringTheListing = DbSql::value(
                QStringLiteral("select id_type || '|' || act_num || '|' || utm_state || '|' || "
                               "guid from acts order by id desc limit 1"));
        });

    const ExtCommandResponse response
        = runCommand({{QStringLiteral("name"), QStringLiteral("requestRepeal")},
                      {QStringLiteral("uid"), QStringLiteral("45")},
                      {QStringLiteral("data"),
                       QVariantMap{{QStringLiteral("num"), QStringLiteral("R-8")},
                                   {QStringLiteral("date"), QStringLiteral("2024-03-01")},
                                   {QStringLiteral("wbrId"), QStringLiteral("TEST-TTN-1")}}}},
                     m_core);

    QCOMPARE(response.status, int(ExtCommandResponse::StatusDone));
    QVERIFY(!utm.outgoingReplyIds().isEmpty());
    QCOMPARE(rowDuringTheListing,
             QStringLiteral("%1|R-8|2|%2")
                 .arg(int(ActItem::RepealRequest))
                 .arg(utm.outgoingReplyIds().last()));
    QCOMPARE(DbSql::count(QStringLiteral("acts")), 1);
}

void TestCommandsOnCore::repealOrderedAgainIsAnsweredByItsRow_data()
{
    // Whether the waybill the first request names is stored here.
    QTest::addColumn<bool>("waybillStored");
    // Whether that request is the server's document (it has a server id)
    // instead of the row the first order stored.
    QTest::addColumn<bool>("serverDocument");
    // The state of that request's row.
    QTest::addColumn<int>("utmState");
    QTest::addColumn<bool>("withGuid");
    // The waybill the second order names.
    QTest::addColumn<QString>("wbrId");
    // Whether the second order posts a request of its own, and its answer.
    QTest::addColumn<bool>("posted");
    QTest::addColumn<int>("status");
    const QString same = QStringLiteral("TEST-TTN-0000123456");
    const int done = int(ExtCommandResponse::StatusDone);
    const int taken = int(UtmStoredItem::ProcessedInUtm);
    QTest::newRow("taken by the UTM") << true << false << taken << true << same << false << done;
    QTest::newRow("its sending not confirmed")
        << true << false << int(UtmStoredItem::SentToUtm) << false << same << false
        << int(ExtCommandResponse::StatusNone);
    QTest::newRow("refused by the UTM")
        << true << false << int(UtmStoredItem::SendFailed) << false << same << true << done;
    QTest::newRow("waiting to go")
        << true << false << int(UtmStoredItem::NotSent) << false << same << true << done;
    // The acts table names a waybill only by its row: a request of one not
    // stored here says nothing of which waybill it repeals.
    QTest::newRow("the same waybill not stored here")
        << false << false << taken << true << same << true << done;
    QTest::newRow("another waybill not stored here, same number and date")
        << false << false << taken << true << QStringLiteral("TEST-TTN-0000654321") << true << done;
    QTest::newRow("a server document's repeal of that waybill, same number and date")
        << true << true << taken << true << same << true << done;
    QTest::newRow("a server document's repeal of that waybill, refused")
        << true << true << int(UtmStoredItem::SendFailed) << false << same << true << done;
}

// The server orders a repeal whose row is stored already (its reply never
// reached the server): the row of that waybill stored here that the UTM
// took, or may have taken, answers it and nothing goes. Any other request
// of the same number and date (refused, waiting to go, of a waybill not
// stored here, or the server's own document) is left as it is, and the
// order posts a request of its own.
void TestCommandsOnCore::repealOrderedAgainIsAnsweredByItsRow()
{
    QFETCH(bool, waybillStored);
    QFETCH(bool, serverDocument);
    QFETCH(int, utmState);
    QFETCH(bool, withGuid);
    QFETCH(QString, wbrId);
    QFETCH(bool, posted);
    QFETCH(int, status);
    const QString firstWbrId = QStringLiteral("TEST-TTN-0000123456");
    int docId = -1;
    if (waybillStored) {
        WaybillItem received = EgaisSamples::outgoingWaybill();
        received.type = WaybillItem::Incoming;
        received.wbrId = firstWbrId;
        docId = DbWaybillsController().insertWaybill(received);
        QVERIFY(docId > 0);
    }
    const auto command = [](const QString &waybill) {
        return QVariantMap{{QStringLiteral("name"), QStringLiteral("requestRepeal")},
                           {QStringLiteral("uid"), QStringLiteral("45")},
                           {QStringLiteral("data"),
                            QVariantMap{{QStringLiteral("num"), QStringLiteral("О-45")},
                                        {QStringLiteral("date"), QStringLiteral("2024-03-05")},
                                        {QStringLiteral("wbrId"), waybill}}}};
    };
    const QString repeals = QStringLiteral("id_type = %1").arg(int(ActItem::RepealRequest));
    if (serverDocument) {
        ActItem act;
        act.type = ActItem::RepealRequest;
        act.actNumber = QStringLiteral("О-45");
        act.actDate = QDate(2024, 3, 5);
        act.docLocalId = docId;
        act.id = 9045;
        act.status = ServerSyncedItem::ServerDocProcessedInUtm;
        QVERIFY(DbActsController().insertAct(act) > 0);
    } else {
        QCOMPARE(runCommand(command(firstWbrId), m_core).status,
                 int(ExtCommandResponse::StatusDone));
    }
    QCOMPARE(DbSql::count(QStringLiteral("acts"), repeals), 1);
    const QString id = DbSql::value(QStringLiteral("select id from acts where %1").arg(repeals));
    QVERIFY(DbSql::exec(QStringLiteral("update acts set utm_state = %1, guid = '%2' where id = %3")
                            .arg(utmState)
                            .arg(withGuid ? QStringLiteral("{guid-45}") : QString())
                            .arg(id)));
    const QString rowOf = QStringLiteral(
        "select case when id = %1 then 'first' else 'new' end || '|' || coalesce(id_doc, 'none') "
        "|| '|' || utm_state || '|' || guid || '|' || srv_state || '|' || coalesce(srv_id, 'none') "
        "from acts where %2 order by id");
    const QStringList first = DbSql::rows(rowOf.arg(id, repeals));
    FakeUtm &utm = m_rig->utm();
    const int before = utm.outgoingReplyIds().size();

    const ExtCommandResponse again = runCommand(command(wbrId), m_core);
    QCOMPARE(again.status, status);
    QCOMPARE(utm.outgoingReplyIds().size(), before + (posted ? 1 : 0));
    QStringList rows = first;
    if (posted) {
        rows << QStringLiteral("new|%1|%2|%3|%4|0")
                    .arg(wbrId == firstWbrId && docId > 0 ? QString::number(docId)
                                                          : QStringLiteral("none"))
                    .arg(int(UtmStoredItem::ProcessedInUtm))
                    .arg(utm.outgoingReplyIds().last())
                    .arg(int(ServerSyncedItem::ServerDocProcessedInUtm));
        // The request posted names the waybill of the second order.
        QByteArray sent;
        for (const FakeUtm::Request &request : utm.requests()) {
            const FakeUtm::Part *file = request.part(QStringLiteral("xml_file"));
            if (request.path == QStringLiteral("/opt/in/RequestRepealWB") && file)
                sent = file->content;
        }
        QVERIFY(sent.contains(wbrId.toUtf8()));
    }
    QCOMPARE(DbSql::rows(rowOf.arg(id, repeals)), rows);
}

QTEST_MAIN(TestCommandsOnCore)
#include "tst_commandsoncore.moc"
