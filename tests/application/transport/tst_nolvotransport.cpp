/*
 * Runs a NolvoTransport against a local TLS server and checks both the requests it sends and the
 * signals and log lines that follow each reply. A typical test sets a canned reply, attaches
 * signal spies, makes the call and waits until the transport has no network managers left, then
 * counts what was emitted. The server and the test CA serve the whole run, while settings, server
 * routes and the transport are renewed before each data row. The CA must exist before the TLS
 * default is set and the server started, and the settings must point at the server before a call
 * is made.
 */
#include "fixtures/fakemakerserver.h"
#include "fixtures/logcapture.h"
#include "fixtures/testca.h"
#include "settings/settings.h"
#include "transport/nolvotransport.h"
#include "version/versioninfo.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Above 2^63: written unsigned, never with a minus sign.
const quint64 TerminalId = 9223372036854775809ull;

// An ordered list rather than a map, so comparing two of them also checks the order of the
// parameters and would show a repeated key.
typedef QList<QPair<QString, QString>> QueryItems;

// The process-wide default TLS configuration: the system CAs and the test
// CA trusted, the workstation's certificate and key presented.
void trustTestCaByDefault(const TestCa &ca)
{
    // Starts from the current default and adds to its CA list; setting the test CA alone would
    // drop the system's.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(configuration.caCertificates() + ca.caCertificates());
    configuration.setLocalCertificate(ca.clientCertificate());
    configuration.setPrivateKey(ca.clientKey());
    // Holds for the whole process, so it has to be done before the first connection that relies on
    // the default configuration.
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// Compact text with its keys sorted. documentReplies_data() uses it both as the reply and as the
// tail of the expected parse error, so the two must come out byte for byte the same.
QByteArray json(const QVariant &value)
{
    return QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
}

// Has one position, which documentReplies() counts, and a Cyrillic number, so the text must
// survive the trip through JSON in both directions.
WaybillItem sampleWaybill()
{
    WaybillItem waybill;
    waybill.localId = 17;
    waybill.number = QStringLiteral("ТТН-17");
    waybill.date = QDateTime(QDate(2024, 3, 1), QTime(0, 0));
    waybill.wbrId = QStringLiteral("TTN-0000000017");
    WaybillPositionItem position;
    position.identity = QStringLiteral("1");
    position.quantity = 120000;
    position.currFormBRegId = QStringLiteral("FB-1");
    waybill.positions << position;
    return waybill;
}

// Holds the same position twice. The count of two lets documentReplies() tell the list beside
// "act" from the one-element list that is put inside it.
ActItem sampleAct()
{
    ActItem act;
    act.localId = 23;
    act.actNumber = QStringLiteral("АКТ-23");
    act.actDate = QDate(2024, 3, 2);
    ActPositionItem position;
    position.identity = QStringLiteral("7");
    position.quantity = 30000;
    act.positions << position << position;
    return act;
}

// An act as the server serves it: with its server id.
QVariantMap servedAct()
{
    QVariantMap act = sampleAct().toVariantMap();
    act.insert("id", 501);
    return act;
}

// Makes a store of one item whose kind follows the store's. Only for AllKinds do they differ: the
// item is then a Stock one.
Store sampleStore(int kind)
{
    Store store;
    store.kind = kind;
    // Goes out three hours earlier, as 2024-03-01T07:20:30Z, but is logged unshifted as 01.03.2024
    // 10:20:30. Changing it means changing the expected bodies in calls() and the log line in
    // stockReplies().
    store.restsDate = QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30)); // Moscow time
    StoreItem item;
    item.quantity = 5;
    item.formARegId = QStringLiteral("FA-1");
    item.formBRegId = QStringLiteral("FB-1");
    item.storeKind = kind == Store::AllKinds ? StoreItem::Stock : kind;
    store.positions << item;
    return store;
}

// Two marks under one form B id, which make a single element in the array that is posted.
FMarksItem sampleMarks()
{
    FMarksItem marks;
    marks.setFormBRegId(QStringLiteral("FB-9"));
    marks.setMarks({QStringLiteral("22N0001"), QStringLiteral("22N0002")});
    return marks;
}

// Moves the positions out of the document's map to stand beside it: {number, positions} under the
// key "act" becomes {"act": {number}, "positions": [...]}. The map is taken by value, so take()
// changes only this copy, and it must run before the map is put into the result.
QVariantMap documentBody(const QString &key, QVariantMap map)
{
    const QVariant positions = map.take(QStringLiteral("positions"));
    return QVariantMap{{key, map}, {QStringLiteral("positions"), positions}};
}

// One row of requestOfEveryCall(): how to make a call and the request that has to reach the server
// because of it.
struct Call
{
    // Serves as the tag of the data row, and requestOfEveryCall() finds the row "value with
    // delimiters" by this text, so renaming that row drops a check.
    const char *name;
    std::function<void(NolvoTransport &)> invoke;
    QByteArray method;
    // The call's name in the API, from which both the canned reply's route and the expected path
    // are made.
    QString call;
    QueryItems params; // after boxId and version
    // What the body parses to; invalid for a GET. Made when compared, under
    // the settings of the test.
    std::function<QVariant()> body;
};

// Keeps the body field callable in the GET rows, though requestOfEveryCall() returns before it
// would use it there.
QVariant noBody()
{
    return QVariant();
}

// Made once: its times are those of its making.
const ServiceState &sampleState()
{
    // The status row sends this object and converts it again for the expected body. Two separately
    // made states could differ in their times.
    static const ServiceState state;
    return state;
}

// The table behind requestOfEveryCall(). Arguments differ within a call so that swapped ones show:
// queryActsList(7, 12, 50) must give lastObjVersion 7, lastId 12 and count 50. The parameters of a
// row are listed in key order, as they are expected in the URL. The version 18446744073709551615
// is the largest quint64 and must be written in full, without a sign.
const QList<Call> &calls()
{
    static const QList<Call> list = {
        {"acts list",
         [](NolvoTransport &t) { t.queryActsList(7, 12, 50); },
         "GET",
         "egais_get_acts",
         {{"count", "50"}, {"lastId", "12"}, {"lastObjVersion", "7"}},
         noBody},
        {"act",
         [](NolvoTransport &t) { t.queryAct("3401"); },
         "GET",
         "egais_get_act",
         {{"id", "3401"}},
         noBody},
        {"act reload",
         [](NolvoTransport &t) { t.queryReloadAct("3402"); },
         "GET",
         "egais_get_act",
         {{"id", "3402"}},
         noBody},
        {"waybills list",
         [](NolvoTransport &t) { t.queryWaybillsList(18446744073709551615ull, 0, 50); },
         "GET",
         "egais_get_docs",
         {{"count", "50"}, {"lastId", "0"}, {"lastObjVersion", "18446744073709551615"}},
         noBody},
        {"waybill",
         [](NolvoTransport &t) { t.queryWaybill("5"); },
         "GET",
         "egais_get_doc",
         {{"id", "5"}},
         noBody},
        {"waybill reload",
         [](NolvoTransport &t) { t.queryReloadWaybill("6"); },
         "GET",
         "egais_get_doc",
         {{"id", "6"}},
         noBody},
        {"act tickets list",
         [](NolvoTransport &t) { t.queryActTicketsList(1, 2, 3); },
         "GET",
         "egais_get_act_tickets",
         {{"count", "3"}, {"lastId", "2"}, {"lastObjVersion", "1"}},
         noBody},
        {"act ticket",
         [](NolvoTransport &t) { t.queryActTicket("8"); },
         "GET",
         "egais_get_act_ticket",
         {{"id", "8"}},
         noBody},
        {"act ticket reload",
         [](NolvoTransport &t) { t.queryReloadActTicket("9"); },
         "GET",
         "egais_get_act_ticket",
         {{"id", "9"}},
         noBody},
        {"waybill post",
         [](NolvoTransport &t) { t.sendWaybill(sampleWaybill()); },
         "POST",
         "egais_create_doc",
         {},
         [] { return QVariant(documentBody("doc", sampleWaybill().toVariantMap())); }},
        {"act post",
         [](NolvoTransport &t) { t.sendAct(sampleAct()); },
         "POST",
         "egais_create_act",
         {},
         [] { return QVariant(documentBody("act", sampleAct().toVariantMap())); }},
        {"stock",
         [](NolvoTransport &t) { t.sendStorePositions(sampleStore(StoreItem::Stock)); },
         "POST",
         "egais_update_store",
         {},
         [] {
             // The date is in UTC and the item is in its own map form. The store's kind is not
             // part of the expected body.
             return QVariantMap{
                 {"date", "2024-03-01T07:20:30Z"},
                 {"positions",
                  QVariantList{sampleStore(StoreItem::Stock).positions.first().toVariantMap()}}};
         }},
        {"stock reset, empty",
         [](NolvoTransport &t) {
             // The store is filled first and then cleared, so the row also shows that clearing
             // keeps the date, which the expected body still has.
             Store store = sampleStore(StoreItem::None);
             store.clear();
             t.sendStorePositions(store);
         },
         "POST",
         "egais_update_store",
         {},
         [] {
             // An empty store still sends "positions" as an empty array; leaving the key out would
             // fail the comparison.
             return QVariantMap{{"date", "2024-03-01T07:20:30Z"}, {"positions", QVariantList()}};
         }},
        {"persons",
         [](NolvoTransport &t) {
             // The maps go out as they are, in a bare array with no object around it. The second
             // has no "inn", so nothing may be filled in or dropped.
             t.sendPersons({QVariantMap{{"inn", "7701234567"}}, QVariantMap{{"kpp", "1"}}});
         },
         "POST",
         "egais_update_persons",
         {},
         [] {
             return QVariantList{QVariantMap{{"inn", "7701234567"}}, QVariantMap{{"kpp", "1"}}};
         }},
        {"excise marks",
         [](NolvoTransport &t) { t.sendStoreFmarks(sampleMarks()); },
         "POST",
         "egais_update_store_marks",
         {},
         [] { return QVariantList{sampleMarks().toVariantMap()}; }},
        {"status",
         [](NolvoTransport &t) { t.sendState(sampleState()); },
         "POST",
         "egais_update_status",
         {{"build", programBuildTime()}},
         [] { return QVariant(sampleState().toVariantMap()); }},
        {"parameters",
         [](NolvoTransport &t) { t.queryTermParams(); },
         "GET",
         "egais_get_params",
         {},
         noBody},
        {"last ids",
         [](NolvoTransport &t) { t.queryIds(); },
         "GET",
         "egais_get_last_ids",
         {},
         noBody},
        {"news", [](NolvoTransport &t) { t.queryNews(); }, "GET", "egais_get_messages", {}, noBody},
        {"product",
         [](NolvoTransport &t) { t.queryProductByAlcCode("0150320000003245"); },
         "GET",
         "egais_get_products",
         {{"egaisCode", "0150320000003245"}},
         noBody},
        {"value with delimiters",
         [](NolvoTransport &t) { t.queryAct("a+b&c=d #/%é"); },
         "GET",
         "egais_get_act",
         {{"id", "a+b&c=d #/%é"}},
         noBody},
    };
    return list;
}

} // namespace

// Slots ending in _data fill the rows for the slot of the same name, and init() and cleanup() run
// around each row, not just around each function.
class TestNolvoTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestOfEveryCall_data();
    void requestOfEveryCall();
    void urlLeavesOutTheHttpsPort();
    void noHostMakesNoCallAndIsLoggedOnce();
    void documentReplies_data();
    void documentReplies();
    void listReplies_data();
    void listReplies();
    void lastIdsAreEmittedAsTheyCame_data();
    void lastIdsAreEmittedAsTheyCame();
    void productReplies_data();
    void productReplies();
    void stockReplies_data();
    void stockReplies();
    void statusReplyWithoutDateIsLogged_data();
    void statusReplyWithoutDateIsLogged();
    void onlyAVerifiedPeerIsTalkedTo_data();
    void onlyAVerifiedPeerIsTalkedTo();
    void rateLimitOfDocumentPosts_data();
    void rateLimitOfDocumentPosts();
    void faultsOfTheServer_data();
    void faultsOfTheServer();
    void runsInAThreadOfItsOwn();

private:
    // Runs the event loop until every call's manager has been released.
    bool settled(int timeoutMs = 10000);
    void call(const std::function<void(NolvoTransport &)> &invoke);

    // Declared before the server that is built from it, so it is destroyed after the server.
    TestCa m_ca;
    std::unique_ptr<FakeMakerServer> m_server;
    // Replaced in init(), so nothing that one row leaves in a transport reaches the next.
    std::unique_ptr<NolvoTransport> m_transport;
    // The time the transport reads through its clock. It stands still unless a test moves it, so
    // the interval between posts does not depend on how fast the test runs.
    QDateTime m_now;
};

// The steps depend on each other: the certificates must exist before they become the TLS default
// and before the server is made from them. If one of the checks fails, Qt Test runs none of the
// tests.
void TestNolvoTransport::initTestCase()
{
    QVERIFY2(m_ca.create(), qPrintable(m_ca.errorString()));
    trustTestCaByDefault(m_ca);
    m_server.reset(new FakeMakerServer(m_ca));
    QVERIFY(m_server->start());
    // The signal spies store these types as QVariant values, and the queued sendState call in
    // runsInAThreadOfItsOwn() copies its argument by type name, so they are registered before any
    // test runs.
    qRegisterMetaType<ServiceError>();
    qRegisterMetaType<ActItem>();
    qRegisterMetaType<WaybillItem>();
    qRegisterMetaType<TicketItem>();
    qRegisterMetaType<TermParams>();
    qRegisterMetaType<ServiceState>();
}

// Defaults come first, because restoring them later would wipe the server's address and the
// terminal id set here.
void TestNolvoTransport::init()
{
    Settings::restoreDefaults();
    m_server->applyApiToSettings();
    Settings::setTerminalId(TerminalId);
    // onlyAVerifiedPeerIsTalkedTo() leaves the server on another certificate, and the server
    // outlives the test.
    m_server->setTlsCase(TestCa::Valid);
    // Routes, faults and recorded requests belong to the shared server. Without clearing them, a
    // request count such as the 1 in requestOfEveryCall() would include those of earlier rows.
    m_server->api().clearRoutes();
    m_server->api().clearFaults();
    m_server->api().clearRequests();
    m_now = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0));
    // A new transport has no previous document post to measure from. The "waybill post" and "act
    // post" rows both run at 12:00:00, and the second would be dropped if the time of the first
    // were kept.
    m_transport.reset(new NolvoTransport);
    m_transport->setClock([this] { return m_now; });
}

void TestNolvoTransport::cleanup()
{
    // Every reply handler released its manager, whatever it emitted.
    QVERIFY(settled());
    // Comes after settled(), which searches the transport's children and so needs it alive. If the
    // wait fails, this is not reached and the next init() replaces the transport.
    m_transport.reset();
    Settings::restoreDefaults();
}

// Takes a call as finished when its QNetworkAccessManager, a child of the transport, is gone. With
// no call under way it returns true at once, which is what a call that was never made looks like.
// The children are looked at before the deadline, so a release during the last wait still counts.
bool TestNolvoTransport::settled(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_transport->findChildren<QNetworkAccessManager *>().isEmpty()) {
        if (deadline.hasExpired())
            return false;
        // Runs the event loop, including deferred deletions; without it no reply would arrive and
        // no manager would go away.
        QTest::qWait(5);
    }
    return true;
}

// Makes one call and waits for its end, so spies and request counts can be read straight after it.
// On a timeout the check marks the test as failed but returns from this helper only; the caller's
// own checks still run.
void TestNolvoTransport::call(const std::function<void(NolvoTransport &)> &invoke)
{
    invoke(*m_transport);
    QVERIFY(settled());
}

void TestNolvoTransport::requestOfEveryCall_data()
{
    QTest::addColumn<int>("index");
    // A row carries only the index, and the test looks the rest up in the same static list.
    for (int i = 0; i < calls().size(); ++i)
        QTest::newRow(calls().at(i).name) << i;
}

// Makes each call of the table once and compares everything that arrived: method, path,
// parameters, headers and body. The reply is the same "{}" for all of them, since here only the
// request matters.
void TestNolvoTransport::requestOfEveryCall()
{
    QFETCH(int, index);
    const Call &c = calls().at(index);
    m_server->setApiReply(c.call, "{}");
    QSignalSpy actsMissed(m_transport.get(), &NolvoTransport::actNotLoaded);
    call(c.invoke);

    // "{}" is no act: the failure names the act as it was asked for.
    if (qstrcmp(c.name, "value with delimiters") == 0)
        QCOMPARE(actsMissed.size(), 1);
    // Only the calls that emitted actNotLoaded are checked here, and the id must be the unescaped
    // one, as it was passed in.
    for (const auto &item : c.params) {
        if (item.first == "id" && !actsMissed.isEmpty())
            QCOMPARE(actsMissed.first().first().toString(), item.second);
    }
    // Exactly one, so the last request is the one this call made.
    QCOMPARE(m_server->api().requestCount(), 1);
    const FakeHttpServer::Request request = m_server->api().lastRequest();
    QCOMPARE(request.method, c.method);
    QCOMPARE(request.path, FakeMakerServer::apiPath(c.call));
    QVERIFY(request.encrypted);
    // The terminal id is 2^63 + 1, which a signed conversion would turn into a negative number.
    // These two parameters come ahead of the call's own, even where sorting would put "build"
    // before "version".
    const QueryItems expected
        = QueryItems{{"boxId", "9223372036854775809"}, {"version", "0.6.4"}} + c.params;
    // The items are compared decoded. For the id "a+b&c=d #/%é" a bare "&" would begin another
    // parameter and a bare "#" would end the query, so a single equal item proves the escaping.
    QCOMPARE(request.queryItems(), expected);
    // The port is part of the header because the test server does not listen on the default one
    // for HTTPS.
    QCOMPARE(request.header("Host"),
             QByteArray("localhost:") + QByteArray::number(m_server->apiPort()));

    if (c.method == "GET") {
        QVERIFY(request.body.isEmpty());
        QVERIFY(request.header("Content-Type").isEmpty());
        return;
    }
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("Content-Length"), QByteArray::number(request.body.size()));
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    QVERIFY2(!body.isNull(), request.body.constData());
    // Compact: nothing but what the JSON needs.
    QCOMPARE(request.body, body.toJson(QJsonDocument::Compact));
    // The expected value takes the same way through JSON as the sent one, so differences between
    // integer and floating types in the maps do not count.
    QJsonDocument expectedBody = QJsonDocument::fromVariant(c.body());
    // Picks out the status body by its content. Its currentDt is made at each conversion, so the
    // sent and expected ones may differ.
    if (body.isObject() && body.object().contains("currentDt")) {
        // The state's map form tells the time it is made.
        QJsonObject sent = body.object();
        // take() checks the time and removes it in one step. The trailing Z says it is in UTC.
        QVERIFY(sent.take("currentDt").toString().endsWith('Z'));
        QJsonObject expectedObject = expectedBody.object();
        expectedObject.remove("currentDt");
        // Of the 16 keys in a state's map form, 15 are left once currentDt is taken out.
        QCOMPARE(sent.size(), 16 - 1);
        // QJsonObject keeps its keys sorted, so equal objects give equal text whatever order they
        // were filled in.
        QCOMPARE(QJsonDocument(sent).toJson(QJsonDocument::Compact),
                 QJsonDocument(expectedObject).toJson(QJsonDocument::Compact));
        return;
    }
    QCOMPARE(body.toJson(QJsonDocument::Compact), expectedBody.toJson(QJsonDocument::Compact));
}

// Only builds URLs and connects to nothing, so the host need not exist. Port 443 is the default of
// https and must not appear, while 8443 must. cleanup() puts the changed settings back.
void TestNolvoTransport::urlLeavesOutTheHttpsPort()
{
    Settings::setApiHost(QStringLiteral("api.example.org"));
    Settings::setApiPort(443);
    const QUrl url = m_transport->prepareUrl(
        QStringLiteral("/terminal-server/api/egais_get_params"), QVariantMap());
    QCOMPARE(url.toString(),
             QStringLiteral("https://api.example.org/terminal-server/api/"
                            "egais_get_params?boxId=9223372036854775809&version=0.6.4"));
    Settings::setApiPort(8443);
    QCOMPARE(m_transport->prepareUrl(QStringLiteral("/x"), QVariantMap()).port(), 8443);
}

// With an empty host, three calls of different kinds give one warning between them, which names
// the setting to fill in.
void TestNolvoTransport::noHostMakesNoCallAndIsLoggedOnce()
{
    Settings::setApiHost(QString());
    QSignalSpy stores(m_transport.get(), &NolvoTransport::storeUploaded);
    LogCapture log;
    m_transport->queryTermParams();
    m_transport->sendStorePositions(sampleStore(StoreItem::Stock));
    m_transport->sendAct(sampleAct());
    // Holds at once if no call was started, since the transport then has no manager.
    QVERIFY(settled());
    QCOMPARE(log.warnings().size(), 1);
    QVERIFY(log.warnings().first().contains(QStringLiteral("transport/api_host")));

    // The post was not made, so it holds back no later one.
    m_server->applyApiToSettings();
    // The clock has not moved since the first sendAct(). Had that one counted as a post, this one
    // would come 0 seconds after it and be dropped.
    call([](NolvoTransport &t) { t.sendAct(sampleAct()); });
    QCOMPARE(m_server->api().requestCount(), 1);
    // Without a host the stock upload reports nothing at all, unlike a failed connection, which
    // gives state 2 in onlyAVerifiedPeerIsTalkedTo().
    QCOMPARE(stores.size(), 0);
}

// Each row pairs a reply with either the status of the record it must give or the text of the
// error. The same body is served for a load and its reload: the load keeps the served status 3,
// while the reload gives 10.
void TestNolvoTransport::documentReplies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("status"); // of the record loaded
    QTest::addColumn<QString>("error");

    // Positions inside "act" are not the act's: those beside it are.
    QVariantMap actMap = servedAct();
    actMap.insert("status", 3);
    // Cut to one position, against two beside the act, so the count shows which list was read.
    actMap.insert("positions", QVariantList{actMap.value("positions").toList().first()});
    const QVariantMap act
        = {{"act", actMap}, {"positions", sampleAct().toVariantMap().value("positions")}};
    QVariantMap waybillMap = documentBody("doc", sampleWaybill().toVariantMap());
    QVariantMap doc = waybillMap.value("doc").toMap();
    doc.insert("status", 3);
    doc.insert("id", 502);
    doc.insert("docNumber", "ТТН-17");
    waybillMap.insert("doc", doc);
    // The id "1_REG-1" must come out as regId "REG-1", without what stands up to the underscore.
    // The conclusion and the comments are read from conclusionId and description.
    const QVariantMap ticket = {{"ticket", true},
                                {"status", 3},
                                {"conclusionId", 2},
                                {"description", "Отказ"},
                                {"egaisObjLocalGuid", "1_REG-1"}};
    const QVariantMap params = {{"serverDate", "2024-03-01T09:00:00Z"},
                                {"egaisActObjVersion", 2},
                                {"egaisDocObjVersion", 3}};
    // An error object becomes the message "code: text", here "5: x".
    const QByteArray error5 = "{\"error\":{\"errorCode\":5,\"errorMessage\":\"x\"}}";
    // For a reply that cannot be used, the message is this prefix followed by the body as it came.
    const QString parse = QStringLiteral("Ошибка разбора ответа сервера: ");

    QTest::newRow("act") << "act" << json(act) << true << 3 << QString();
    QTest::newRow("act reload") << "act reload" << json(act) << true << 10 << QString();
    // The positions inside "act" do not make up for missing ones beside it.
    QTest::newRow("act alone") << "act" << json(QVariantMap{{"act", actMap}}) << false << 0
                               << parse + QString::fromUtf8(json(QVariantMap{{"act", actMap}}));
    QTest::newRow("act error 5") << "act" << error5 << false << 0 << "5: x";
    // The code is itself a placeholder. Filling "%1: %2" by two arg() calls in a row would first
    // give "%2: %2" and then "y: y"; both values have to go in together to give "%2: y".
    QTest::newRow("act error text codes, one pass")
        << "act" << QByteArray("{\"error\":{\"errorCode\":\"%2\",\"errorMessage\":\"y\"}}") << false
        << 0 << "%2: y";
    QTest::newRow("act not JSON") << "act" << QByteArray("<html>Bad Gateway</html>") << false << 0
                                  << parse + "<html>Bad Gateway</html>";
    // Valid JSON but not an object, so it counts as a parse failure like the HTML page does.
    QTest::newRow("act array") << "act" << QByteArray("[]") << false << 0 << parse + "[]";
    QTest::newRow("waybill") << "waybill" << json(waybillMap) << true << 3 << QString();
    QTest::newRow("waybill reload")
        << "waybill reload" << json(waybillMap) << true << 10 << QString();
    QTest::newRow("waybill error") << "waybill" << error5 << false << 0 << "5: x";
    QTest::newRow("waybill without positions")
        << "waybill" << json(QVariantMap{{"doc", doc}}) << false << 0
        << parse + QString::fromUtf8(json(QVariantMap{{"doc", doc}}));
    // Without its server id a document cannot be told from one made here.
    QVariantMap withoutId = act;
    QVariantMap inner = actMap;
    inner.remove("id");
    withoutId.insert("act", inner);
    QTest::newRow("act without its id")
        << "act" << json(withoutId) << false << 0 << parse + QString::fromUtf8(json(withoutId));
    withoutId = waybillMap;
    inner = doc;
    // An id of 0 is treated like a missing one.
    inner.insert("id", 0);
    withoutId.insert("doc", inner);
    QTest::newRow("waybill of id 0")
        << "waybill" << json(withoutId) << false << 0 << parse + QString::fromUtf8(json(withoutId));
    QTest::newRow("ticket") << "ticket" << json(ticket) << true << 3 << QString();
    QTest::newRow("ticket reload") << "ticket reload" << json(ticket) << true << 10 << QString();
    QTest::newRow("ticket error") << "ticket" << error5 << false << 0 << "5: x";
    QTest::newRow("parameters") << "parameters" << json(params) << true << 0 << QString();
    QTest::newRow("parameters error") << "parameters" << error5 << false << 0 << "5: x";
    // With an empty body nothing follows the prefix.
    QTest::newRow("parameters empty") << "parameters" << QByteArray() << false << 0 << parse;
}

// Watches every signal that could answer, not just the expected one, so a record sent out under
// the wrong signal fails the row as well.
void TestNolvoTransport::documentReplies()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reply);
    QFETCH(bool, loaded);
    QFETCH(int, status);
    QFETCH(QString, error);

    QSignalSpy errors(m_transport.get(), &NolvoTransport::nolvoError);
    QSignalSpy acts(m_transport.get(), &NolvoTransport::actLoaded);
    QSignalSpy waybills(m_transport.get(), &NolvoTransport::waybillLoaded);
    QSignalSpy tickets(m_transport.get(), &NolvoTransport::actTicketLoaded);
    QSignalSpy params(m_transport.get(), &NolvoTransport::termParamsLoaded);
    QSignalSpy actsMissed(m_transport.get(), &NolvoTransport::actNotLoaded);
    QSignalSpy waybillsMissed(m_transport.get(), &NolvoTransport::waybillNotLoaded);

    // Maps a kind to the API call that gets the reply and to the method that makes it. A load and
    // its reload share the API call and differ only in the method.
    const QHash<QString, QPair<QString, std::function<void(NolvoTransport &)>>> kinds = {
        {"act", {"egais_get_act", [](NolvoTransport &t) { t.queryAct("1"); }}},
        {"act reload", {"egais_get_act", [](NolvoTransport &t) { t.queryReloadAct("1"); }}},
        {"waybill", {"egais_get_doc", [](NolvoTransport &t) { t.queryWaybill("1"); }}},
        {"waybill reload", {"egais_get_doc", [](NolvoTransport &t) { t.queryReloadWaybill("1"); }}},
        {"ticket", {"egais_get_act_ticket", [](NolvoTransport &t) { t.queryActTicket("1"); }}},
        {"ticket reload",
         {"egais_get_act_ticket", [](NolvoTransport &t) { t.queryReloadActTicket("1"); }}},
        {"parameters", {"egais_get_params", [](NolvoTransport &t) { t.queryTermParams(); }}},
    };
    m_server->setApiReply(kinds.value(kind).first, reply);
    call(kinds.value(kind).second);

    // Summed over the four kinds of record: a reply gives one record and no error, or one error
    // and no record.
    const int records = acts.size() + waybills.size() + tickets.size() + params.size();
    QCOMPARE(records, loaded ? 1 : 0);
    QCOMPARE(errors.size(), loaded ? 0 : 1);
    // The document queue waits for an answer to each act and waybill it
    // asks for: a failure is one, with the id asked for.
    QCOMPARE(actsMissed.size(), !loaded && kind == "act" ? 1 : 0);
    // A failed ticket or parameters call emits neither of the two signals, only nolvoError.
    QCOMPARE(waybillsMissed.size(), !loaded && kind == "waybill" ? 1 : 0);
    for (const QSignalSpy *missed : {&actsMissed, &waybillsMissed}) {
        if (!missed->isEmpty())
            QCOMPARE(missed->first().first().toString(), QString("1"));
    }
    if (!loaded) {
        const ServiceError e = errors.first().first().value<ServiceError>();
        // The service id is the same for parse failures and for errors the server reported.
        QCOMPARE(e.serviceId, 1);
        QCOMPARE(e.message, error);
        return;
    }
    if (!acts.isEmpty()) {
        const ActItem act = acts.first().first().value<ActItem>();
        QCOMPARE(act.actNumber, QStringLiteral("АКТ-23"));
        // Two, the count beside "act"; the list inside it would give one.
        QCOMPARE(act.positions.size(), 2);
        QCOMPARE(act.status, status);
    } else if (!waybills.isEmpty()) {
        const WaybillItem waybill = waybills.first().first().value<WaybillItem>();
        QCOMPARE(waybill.number, QStringLiteral("ТТН-17"));
        QCOMPARE(waybill.positions.size(), 1);
        QCOMPARE(waybill.status, status);
    } else if (!tickets.isEmpty()) {
        const TicketItem ticket = tickets.first().first().value<TicketItem>();
        QCOMPARE(ticket.conclusion, 2);
        QCOMPARE(ticket.comments, QStringLiteral("Отказ"));
        QCOMPARE(ticket.regId, QStringLiteral("REG-1"));
        QCOMPARE(ticket.status, status);
    } else {
        const TermParams p = params.first().first().value<TermParams>();
        // The expected value is built from the same reply, so this checks that the parameters are
        // passed on whole, not how each is parsed.
        QCOMPARE(p, TermParams(QJsonDocument::fromJson(reply).toVariant().toMap()));
    }
}

// Crosses the four lists with the same four replies. Only an array with elements is emitted; an
// empty one is treated like an error object or broken JSON.
void TestNolvoTransport::listReplies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("emitted");

    const QByteArray two = "[{\"id\":1,\"objVersion\":7},{\"id\":2,\"objVersion\":8}]";
    for (const char *kind : {"acts", "waybills", "act tickets", "news"}) {
        // The tags are joined from temporaries, which is fine because newRow() copies its tag.
        const QByteArray name(kind);
        QTest::newRow(name + ", two") << QString(kind) << two << true;
        QTest::newRow(name + ", empty") << QString(kind) << QByteArray("[]") << false;
        QTest::newRow(name + ", error object")
            << QString(kind) << QByteArray("{\"error\":{\"errorCode\":1,\"errorMessage\":\"e\"}}")
            << false;
        QTest::newRow(name + ", not JSON") << QString(kind) << QByteArray("[{") << false;
    }
}

// All four list signals are watched, so a list emitted under another kind's signal is noticed.
void TestNolvoTransport::listReplies()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reply);
    QFETCH(bool, emitted);

    NolvoTransport *t = m_transport.get();
    QSignalSpy acts(t, &NolvoTransport::actsListLoaded);
    QSignalSpy waybills(t, &NolvoTransport::waybillsListLoaded);
    QSignalSpy tickets(t, &NolvoTransport::actTicketsListLoaded);
    QSignalSpy news(t, &NolvoTransport::newsLoaded);
    QSignalSpy errors(t, &NolvoTransport::nolvoError);
    const QHash<QString, QPair<QString, QSignalSpy *>> kinds = {
        {"acts", {"egais_get_acts", &acts}},
        {"waybills", {"egais_get_docs", &waybills}},
        {"act tickets", {"egais_get_act_tickets", &tickets}},
        {"news", {"egais_get_messages", &news}},
    };
    m_server->setApiReply(kinds.value(kind).first, reply);
    // Capturing kind by reference is enough, since call() runs the lambda before it returns.
    call([&kind](NolvoTransport &transport) {
        if (kind == "acts")
            transport.queryActsList(0, 0, 50);
        else if (kind == "waybills")
            transport.queryWaybillsList(0, 0, 50);
        else if (kind == "act tickets")
            transport.queryActTicketsList(0, 0, 50);
        else
            transport.queryNews();
    });

    QCOMPARE(acts.size() + waybills.size() + tickets.size() + news.size(), emitted ? 1 : 0);
    // A list that fails is not reported through nolvoError, unlike a failed document in
    // documentReplies().
    QCOMPARE(errors.size(), 0);
    if (emitted) {
        QSignalSpy *spy = kinds.value(kind).second;
        QCOMPARE(spy->size(), 1);
        // The elements arrive as parsed, neither filtered nor converted into records.
        QCOMPARE(spy->first().first().toList(),
                 QJsonDocument::fromJson(reply).toVariant().toList());
    }
}

// Every reply is answered by one signal. An error object is passed on as if it were the ids, and
// text that is not JSON gives an empty map.
void TestNolvoTransport::lastIdsAreEmittedAsTheyCame_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QVariantMap>("ids");

    QTest::newRow("ids") << QByteArray("{\"billId\":57,\"actId\":3}")
                         << QVariantMap{{"billId", 57}, {"actId", 3}};
    QTest::newRow("empty object") << QByteArray("{}") << QVariantMap();
    QTest::newRow("error object")
        << QByteArray("{\"error\":{\"errorCode\":1,\"errorMessage\":\"e\"}}")
        << QVariantMap{{"error", QVariantMap{{"errorCode", 1}, {"errorMessage", "e"}}}};
    QTest::newRow("not JSON") << QByteArray("oops") << QVariantMap();
}

void TestNolvoTransport::lastIdsAreEmittedAsTheyCame()
{
    QFETCH(QByteArray, reply);
    QFETCH(QVariantMap, ids);
    QSignalSpy spy(m_transport.get(), &NolvoTransport::lastIdsLoaded);
    m_server->setApiReply("egais_get_last_ids", reply);
    call([](NolvoTransport &t) { t.queryIds(); });
    QCOMPARE(spy.size(), 1);
    // Compared as JSON, since the parser may hold 57 in another number type than the int in the
    // expected map.
    QCOMPARE(QJsonDocument::fromVariant(spy.first().first()),
             QJsonDocument::fromVariant(QVariant(ids)));
}

// The signal carries a map of one entry from the requested code to the EAN. For an empty array or
// an error object the code can only come from the query, and the EAN is empty.
void TestNolvoTransport::productReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QVariantMap>("entry");

    const QString code = QStringLiteral("0150320000003245");
    QTest::newRow("first product's EAN")
        << QByteArray("[{\"egaisCode\":\"0150320000003245\",\"name\":\"Водка\",\"ean\":"
                      "\"4600682000013\"},{\"egaisCode\":\"0150320000003245\",\"ean\":\"1\"}]")
        << QVariantMap{{code, "4600682000013"}};
    // Not the later element's: the code goes back without an EAN.
    QTest::newRow("first product without EAN")
        << QByteArray("[{\"egaisCode\":\"0150320000003245\",\"ean\":\"\"},"
                      "{\"egaisCode\":\"0150320000003245\",\"ean\":\"4600682000013\"}]")
        << QVariantMap{{code, ""}};
    QTest::newRow("empty array") << QByteArray("[]") << QVariantMap{{code, ""}};
    QTest::newRow("error object") << QByteArray(
        "{\"error\":{\"errorCode\":1,\"errorMessage\":\"e\"}}")
                                  << QVariantMap{{code, ""}};
}

void TestNolvoTransport::productReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QVariantMap, entry);
    QSignalSpy spy(m_transport.get(), &NolvoTransport::productLoaded);
    m_server->setApiReply("egais_get_products", reply);
    call([](NolvoTransport &t) { t.queryProductByAlcCode("0150320000003245"); });
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().first().toMap(), entry);
}

// Fixes how "result" becomes a state: 0 gives 1, 501 gives 2, and other numbers such as 500 or -1
// give 3. A result that is missing or not a number gives 2, as does an empty body, while the text
// "0" is read as the number.
void TestNolvoTransport::stockReplies_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("state"); // -1: nothing emitted

    for (int kind : {int(StoreItem::Stock), int(StoreItem::Shop), int(StoreItem::None)}) {
        const QByteArray name = "kind " + QByteArray::number(kind) + ", ";
        QTest::newRow(name + "result 0") << kind << QByteArray("{\"result\":0}") << 1;
        QTest::newRow(name + "result 501") << kind << QByteArray("{\"result\":501}") << 2;
        QTest::newRow(name + "result 500") << kind << QByteArray("{\"result\":500}") << 3;
        QTest::newRow(name + "result -1") << kind << QByteArray("{\"result\":-1}") << 3;
        QTest::newRow(name + "result as text") << kind << QByteArray("{\"result\":\"0\"}") << 1;
        QTest::newRow(name + "no result") << kind << QByteArray("{\"date\":\"x\"}") << 2;
        QTest::newRow(name + "result not a number")
            << kind << QByteArray("{\"result\":\"ok\"}") << 2;
        QTest::newRow(name + "empty body") << kind << QByteArray() << 2;
    }
    // The one kind for which the reply, though a success, leads to no signal.
    QTest::newRow("kind 100") << int(Store::AllKinds) << QByteArray("{\"result\":0}") << -1;
}

void TestNolvoTransport::stockReplies()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, reply);
    QFETCH(int, state);
    QSignalSpy spy(m_transport.get(), &NolvoTransport::storeUploaded);
    m_server->setApiReply("egais_update_store", reply);
    LogCapture log;
    call([kind](NolvoTransport &t) { t.sendStorePositions(sampleStore(kind)); });
    // The request is made for each kind, AllKinds included; the difference appears only when the
    // reply is handled.
    QCOMPARE(m_server->api().requestCount(), 1);
    if (state < 0) {
        QCOMPARE(spy.size(), 0);
        QVERIFY(log.warnings().contains(QStringLiteral("Это вызываться не должно!!!")));
        return;
    }
    QCOMPARE(spy.size(), 1);
    // Both arguments are uchar; as int they match the type of the columns and print as numbers on
    // a failure.
    QCOMPARE(int(spy.first().at(0).value<uchar>()), state);
    QCOMPARE(int(spy.first().at(1).value<uchar>()), kind);
    // A None store logs a reset, the others log the number of positions and the store's own time,
    // not the UTC time that is sent.
    QVERIFY(log.messages().contains(
        kind == StoreItem::None ? QStringLiteral("Сбрасываю склад")
                                : QStringLiteral("Отправляю 1 позиций от 01.03.2024 10:20:30")));
}

// Whether the status was accepted is judged by "date" alone: a reply without it is logged, whether
// or not it is an error object.
void TestNolvoTransport::statusReplyWithoutDateIsLogged_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("logged");
    QTest::newRow("with date") << QByteArray("{\"date\":\"2024-03-01T09:00:00Z\"}") << false;
    QTest::newRow("without date") << QByteArray("{\"status\":\"нет\"}") << true;
    QTest::newRow("error object") << QByteArray(
        "{\"error\":{\"errorCode\":1,\"errorMessage\":\"e\"}}")
                                  << true;
}

void TestNolvoTransport::statusReplyWithoutDateIsLogged()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, logged);
    m_server->setApiReply("egais_update_status", reply);
    LogCapture log;
    call([](NolvoTransport &t) { t.sendState(ServiceState()); });
    // The reply is appended unchanged, so a Cyrillic value also checks that it is decoded as
    // UTF-8.
    const QString line
        = QStringLiteral("Статус не отправлен, ответ сервера: ") + QString::fromUtf8(reply);
    QCOMPARE(log.messages().contains(line), logged);
}

// One row for each certificate case the test CA offers, the valid one among them.
void TestNolvoTransport::onlyAVerifiedPeerIsTalkedTo_data()
{
    QTest::addColumn<int>("serverCase");
    for (TestCa::ServerCase serverCase : TestCa::serverCases())
        QTest::newRow(TestCa::caseName(serverCase)) << int(serverCase);
}

// Makes three calls without waiting in between, so they are under way together, then compares the
// outcome for a valid certificate with that for any other.
void TestNolvoTransport::onlyAVerifiedPeerIsTalkedTo()
{
    QFETCH(int, serverCase);
    const bool valid = serverCase == TestCa::Valid;
    m_server->setTlsCase(TestCa::ServerCase(serverCase));
    // The empty list of positions is needed: without the key the act would be a parse failure even
    // from the valid server.
    m_server->setApiReply("egais_get_act",
                          json(QVariantMap{{"act", servedAct()}, {"positions", QVariantList()}}));
    m_server->setApiReply("egais_update_store", "{\"result\":0}");
    QSignalSpy acts(m_transport.get(), &NolvoTransport::actLoaded);
    QSignalSpy errors(m_transport.get(), &NolvoTransport::nolvoError);
    QSignalSpy stores(m_transport.get(), &NolvoTransport::storeUploaded);
    LogCapture log;

    m_transport->queryAct("1");
    m_transport->sendStorePositions(sampleStore(StoreItem::Stock));
    m_transport->sendStorePositions(sampleStore(StoreItem::None));
    QVERIFY(settled());

    if (valid) {
        QCOMPARE(acts.size(), 1);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(stores.size(), 2);
        QCOMPARE(stores.at(0).at(0).value<uchar>(), uchar(1));
        QCOMPARE(m_server->api().requestCount(), 3);
        // Shows that the workstation's own certificate, set in trustTestCaByDefault(), was
        // presented to the server.
        QCOMPARE(m_server->api().lastRequest().peerCertificate, m_ca.clientCertificate());
        return;
    }
    // The server never sees a request; the handlers get an empty body.
    QCOMPARE(m_server->api().requestCount(), 0);
    QCOMPARE(acts.size(), 0);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<ServiceError>().message,
             QStringLiteral("Ошибка разбора ответа сервера: "));
    // Each upload still gets its answer when the connection fails, with the state 2 that an empty
    // body gives.
    QCOMPARE(stores.size(), 2);
    for (const QList<QVariant> &store : stores)
        QCOMPARE(store.at(0).value<uchar>(), uchar(2));
    QVERIFY(!log.warnings().isEmpty());
}

void TestNolvoTransport::rateLimitOfDocumentPosts_data()
{
    // Posts "<w|a><seconds after the start><+ made|- dropped>".
    QTest::addColumn<QString>("posts");
    // The first post of a new transport is made whatever the time.
    QTest::newRow("first post") << "a0+";
    QTest::newRow("9 s after") << "w0+ a9-";
    QTest::newRow("10 s after") << "w0+ a10+";
    // If the post dropped at 9 s had moved the time, the one at 10 s would come 1 s after it and
    // be dropped too. It is made because the interval runs from 0 s.
    QTest::newRow("a dropped post keeps the time") << "a0+ a9- a10+ a19- a20+";
    // The waybill at 5 s is dropped because of the act at 0 s: one time is kept for both kinds.
    QTest::newRow("waybill and act share it") << "a0+ w5- w10+ a15- a20+";
    // An interval of -50 s is below 10 s, yet the post is made; otherwise setting the clock back
    // would block posts until it caught up.
    QTest::newRow("clock gone back") << "a100+ a50+";
}

void TestNolvoTransport::rateLimitOfDocumentPosts()
{
    QFETCH(QString, posts);
    m_server->setApiReply("egais_create_doc", "{}");
    m_server->setApiReply("egais_create_act", "{}");
    const QDateTime start = m_now;
    int made = 0;
    for (const QString &post : posts.split(QLatin1Char(' '))) {
        // Takes the digits between the letter and the sign: "a10+" has 4 characters, so mid(1, 2)
        // gives "10". The offset is from the start, not from the previous post.
        m_now = start.addSecs(post.mid(1, post.size() - 2).toInt());
        const bool expected = post.endsWith(QLatin1Char('+'));
        // A capture for each post, so a line logged for an earlier dropped post is not counted for
        // this one.
        LogCapture log;
        if (post.startsWith(QLatin1Char('w')))
            call([](NolvoTransport &t) { t.sendWaybill(sampleWaybill()); });
        else
            call([](NolvoTransport &t) { t.sendAct(sampleAct()); });
        made += expected ? 1 : 0;
        // Both numbers grow over the whole row, because the server's requests are not cleared
        // between posts.
        QVERIFY2(m_server->api().requestCount() == made, qPrintable(post));
        QCOMPARE(log.messages().contains(QStringLiteral("Слишком частые запросы к серверу")),
                 !expected);
    }
}

// Each row gives the outcome of an act load and of a stock upload under the same fault. An empty
// error text means the act loads in spite of it.
void TestNolvoTransport::faultsOfTheServer_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("error"); // of an act load
    QTest::addColumn<int>("state"); // of a stock upload

    const QString parse = QStringLiteral("Ошибка разбора ответа сервера: ");
    QTest::newRow("delay") << int(FakeHttpServer::Fault::Delay) << QString() << 1;
    // Stands for no Fault kind; it tells the test to have the server refuse connections.
    QTest::newRow("refusal") << -1 << parse << 2;
    // The status is not looked at: the body is read as any other.
    QTest::newRow("HTTP error") << int(FakeHttpServer::Fault::HttpError) << "500: сбой" << 1;
    QTest::newRow("truncated") << int(FakeHttpServer::Fault::TruncatedBody) << parse << 2;
    QTest::newRow("closed") << int(FakeHttpServer::Fault::CloseWithoutAnswer) << parse << 2;
    QTest::newRow("NUL byte") << int(FakeHttpServer::Fault::NulByte) << parse << 2;
}

void TestNolvoTransport::faultsOfTheServer()
{
    QFETCH(int, fault);
    QFETCH(QString, error);
    QFETCH(int, state);

    m_server->setApiReply(
        "egais_get_act",
        json(QVariantMap{{"act", servedAct()}, {"positions", QVariantList()}}));
    m_server->setApiReply("egais_update_store", "{\"result\":0}");
    if (fault < 0) {
        m_server->api().setRefusing(true);
    } else {
        // The fields are filled in for each kind of fault alike, and the row chooses just the
        // kind.
        FakeHttpServer::Fault f = FakeHttpServer::Fault::of(FakeHttpServer::Fault::Kind(fault));
        f.delayMs = 300;
        f.status = 500;
        // One body serves both calls: the act load reads the error and reports "500: сбой", and
        // the stock upload reads result 0 and gives state 1.
        f.body = "{\"error\":{\"errorCode\":500,\"errorMessage\":\"сбой\"},\"result\":0}";
        f.at = 1;
        m_server->api().addFault(f);
    }
    QSignalSpy acts(m_transport.get(), &NolvoTransport::actLoaded);
    QSignalSpy actsMissed(m_transport.get(), &NolvoTransport::actNotLoaded);
    QSignalSpy errors(m_transport.get(), &NolvoTransport::nolvoError);
    QSignalSpy stores(m_transport.get(), &NolvoTransport::storeUploaded);
    m_transport->queryAct("1");
    m_transport->sendStorePositions(sampleStore(StoreItem::Stock));
    // Kept in a variable because QVERIFY returns on failure. The server has to accept connections
    // again first, as later tests share it.
    const bool done = settled();
    m_server->api().setRefusing(false);
    QVERIFY(done);

    QCOMPARE(acts.size(), error.isEmpty() ? 1 : 0);
    // A failed load is always answered twice, by nolvoError and by actNotLoaded.
    QCOMPARE(actsMissed.size(), error.isEmpty() ? 0 : 1);
    QCOMPARE(errors.size(), error.isEmpty() ? 0 : 1);
    if (!error.isEmpty()) {
        // What the peer sent, if anything, follows the text.
        QVERIFY2(errors.first().first().value<ServiceError>().message.startsWith(error),
                 qPrintable(errors.first().first().value<ServiceError>().message));
    }
    QCOMPARE(stores.size(), 1);
    QCOMPARE(int(stores.first().first().value<uchar>()), state);
}

// Uses a transport of its own, with no test clock, and reaches it only through queued calls, so
// its code runs in the other thread.
void TestNolvoTransport::runsInAThreadOfItsOwn()
{
    m_server->setApiReply("egais_get_params", "{\"serverDate\":\"2024-03-01T09:00:00Z\"}");
    m_server->setApiReply("egais_update_status", "{\"date\":\"2024-03-01T09:00:00Z\"}");
    QThread thread;
    // Made without a parent, since an object with a parent cannot be moved to another thread.
    auto *transport = new NolvoTransport;
    transport->moveToThread(&thread);
    // Connected before the thread starts. The transport belongs to that thread, so it is deleted
    // there as the thread finishes, not from this one.
    connect(&thread, &QThread::finished, transport, &QObject::deleteLater);
    thread.start();
    // Attached before any call is queued, so the signal cannot be missed.
    QSignalSpy params(transport, &NolvoTransport::termParamsLoaded);

    ServiceState state;
    // Finds the method by name at run time and copies the state into the event, which takes a
    // registered ServiceState. The check catches a name or an argument that does not match.
    QVERIFY(QMetaObject::invokeMethod(transport, "sendState", Qt::QueuedConnection,
                                      Q_ARG(ServiceState, state)));
    QVERIFY(QMetaObject::invokeMethod(transport, "queryTermParams", Qt::QueuedConnection));
    QVERIFY(params.wait(10000));
    // The signal proves only that the parameters were answered; the status request runs beside it
    // and may arrive later.
    QVERIFY(m_server->api().waitForRequests(2));
    thread.quit();
    // The QThread is a local object and must have finished before it is destroyed at the end of
    // this function.
    QVERIFY(thread.wait(10000));
}

// Supplies main() with an application object, which the event loop and the network classes need.
// The moc output is included below because the class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestNolvoTransport)
#include "tst_nolvotransport.moc"
