/*
 * Tests the six requests that query the UTM: what they post, what they keep of the answer and when
 * they refuse to send. A data row names its request by a Query value; kindOf() gives the constants
 * expected of it, makeRequest() builds it from a parameter map and replyIdOf() reads the kept id
 * back through the concrete type. The tests that send start a FakeUtm and apply it to the settings
 * before they build the request, and then let UploadRun carry it through. The refusal tests do the
 * same, to show that no request arrived and that one dialog was shown.
 */
#include "db/dbsettingscontroller.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbtesthome.h"
#include "fixtures/egaisschema.h"
#include "fixtures/fakeutm.h"
#include "fixtures/requesttests.h"
#include "fixtures/testhome.h"
#include "fixtures/uploadrun.h"
#include "fixtures/xmlcompare.h"
#include "fixtures/xmltestutils.h"
#include "requests/getqueriesrequest.h"
#include "requests/queryorganizationrequest.h"
#include "requests/queryproductionrequest.h"
#include "requests/resendwaybillrequest.h"
#include "requests/restbarcodesrequest.h"
#include "requests/restsrequest.h"
#include "requests/restssalesarearequest.h"
#include "settings/settings.h"
#include "transport/utmtransport.h"

#include <QtTest>

#include <memory>

namespace {

using RequestTests::documentOf;
using XmlTestUtils::elementText;

// The values index kinds[] and give the numbers in many row names, so the order counts. A new
// value needs its row at the same place in kinds[] and a case in both makeRequest() and
// replyIdOf().
enum Query { Rests, RestsShop, Production, Organization, RestBarcodes, ResendWaybill };

// The constants that the tests expect of one request, kept apart from the requests so that a
// change there shows up as a failure.
struct QueryKind
{
    Query query;
    // Starts with a slash, as the fake UTM reports the path; the slash is cut off where the path
    // is joined to the base URL.
    const char *target;
    const char *fileName;
    // The source file that the dialog about a missing parameter has to name.
    const char *source;
    // The exact size of bodyLines() after a run, so a line lost or added fails the test even where
    // the XML stays equal.
    int templateLines;
};

// In the order of Query: kindOf() takes the row by index and does not look at its first member.
// Production is 2, so its row must be the third.
const QueryKind kinds[] = {
    {Rests, "/opt/in/QueryRests_v2", "queryrests_v2.xml", "restsrequest.cpp", 12},
    {RestsShop, "/opt/in/QueryRestsShop_v2", "queryrestssales.xml", "restssalesarearequest.cpp",
     14},
    {Production, "/opt/in/QueryAP_v2", "production_v2.xml", "queryproductionrequest.cpp", 20},
    {Organization, "/opt/in/QueryClients_v2", "person_v2.xml", "queryorganizationrequest.cpp", 21},
    {RestBarcodes, "/opt/in/QueryRestBCode", "queryrestbarcodes_v3.xml", "restbarcodesrequest.cpp",
     20},
    {ResendWaybill, "/opt/in/QueryResendDoc", "resendwaybill.xml", "resendwaybillrequest.cpp", 20},
};

const QueryKind &kindOf(Query query)
{
    return kinds[query];
}

std::unique_ptr<AbstractRequest> makeRequest(Query query, const QVariantMap &parameters)
{
    // There is no default case, so that a compiler can warn about a Query value left out. The null
    // pointer after the switch is for a number outside the enum.
    switch (query) {
    case Rests:
        return std::make_unique<RestsRequest>(parameters);
    case RestsShop:
        return std::make_unique<RestsSalesAreaRequest>(parameters);
    case Production:
        return std::make_unique<QueryProductionRequest>(parameters);
    case Organization:
        return std::make_unique<QueryOrganizationRequest>(parameters);
    case RestBarcodes:
        return std::make_unique<RestBarcodesRequest>(parameters);
    case ResendWaybill:
        return std::make_unique<ResendWaybillRequest>(parameters);
    }
    return nullptr;
}

// The id that the request kept of the UTM's answer.
QString replyIdOf(Query query, const AbstractRequest *request)
{
    // The casts are unchecked: the query must be the one the request was made with. The form B
    // marks request is read through its whole reply, url and sign, the others through replyId().
    switch (query) {
    case Rests:
        return static_cast<const RestsRequest *>(request)->replyId();
    case RestsShop:
        return static_cast<const RestsSalesAreaRequest *>(request)->replyId();
    case Production:
        return static_cast<const QueryProductionRequest *>(request)->replyId();
    case Organization:
        return static_cast<const QueryOrganizationRequest *>(request)->replyId();
    case RestBarcodes:
        return static_cast<const RestBarcodesRequest *>(request)->utmReply().url;
    case ResendWaybill:
        return static_cast<const ResendWaybillRequest *>(request)->replyId();
    }
    return QString();
}

QVariantMap parameterMap(const QString &name, const QString &value)
{
    // The two keys shared by the product, organisation and form B queries; the waybill resend
    // takes WBREG_ID instead, which the tests add themselves.
    return {{QStringLiteral("PARAM"), name}, {QStringLiteral("VALUE"), value}};
}

} // namespace

// Lets a Query travel in the QVariant of a data column. It stands outside the anonymous namespace
// because the macro specialises a Qt template and has to be used at global scope.
Q_DECLARE_METATYPE(Query)

class TestUtmQueryRequests : public RequestTest
{
    Q_OBJECT

private slots:

    // Qt Test calls the private slots by itself and takes the rows of a test from the slot of the
    // same name with _data at its end, so the two names must change together.
    void postedQueries_data();
    void postedQueries();
    void stockQueryIdsAreStored_data();
    void stockQueryIdsAreStored();
    void replyIdIsTheLastUrl_data();
    void replyIdIsTheLastUrl();
    void valuesAreSentAsText_data();
    void valuesAreSentAsText();
    void emptyValuesAreKept();
    void missingParameters_data();
    void missingParameters();
    void valuesPastTheSchemaAreNotPosted_data();
    void valuesPastTheSchemaAreNotPosted();
};

void TestUtmQueryRequests::postedQueries_data()
{
    // The expected column names the document that differenceFromExpected() compares the posted one
    // with.
    QTest::addColumn<Query>("query");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QString>("expected");

    // The stock queries take no parameter, whatever the map holds.
    QTest::newRow("rests") << Rests << parameterMap("КОД", "1") << "query_rests.xml";
    QTest::newRow("shop rests") << RestsShop << QVariantMap() << "query_restsshop.xml";
    QTest::newRow("product") << Production << parameterMap("КОД", "0150320000003476153")
                             << "query_production.xml";
    QTest::newRow("organisation") << Organization << parameterMap("СИО", "030000194005")
                                  << "query_organization.xml";
    QTest::newRow("marks of a form B")
        << RestBarcodes << parameterMap("ФОРМА2", "FB-000000043155432") << "query_restbarcodes.xml";
    // The parameter name in the document is WBREGID, without the underscore.
    QTest::newRow("waybill resend")
        << ResendWaybill << QVariantMap{{"WBREG_ID", "WB-0000123456"}} << "query_resendwaybill.xml";
}

void TestUtmQueryRequests::postedQueries()
{
    QFETCH(Query, query);
    QFETCH(QVariantMap, parameters);
    QFETCH(QString, expected);

    // A new fake for each row, alive to the end of the test: the listing at the end asks it as
    // well, and must find just this row's query.
    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();

    const QueryKind &kind = kindOf(query);
    std::unique_ptr<AbstractRequest> request = makeRequest(query, parameters);
    QCOMPARE(request->requestType(), int(AbstractRequest::Post));
    QVERIFY(request->isFile());
    QCOMPARE(request->fileName(), QString::fromLatin1(kind.fileName));
    // The base URL brings the slash, so the target gives its own up: "/opt/in/QueryRests_v2" is
    // added as "opt/in/QueryRests_v2".
    QCOMPARE(request->url(), utm.baseUrl() + QString::fromLatin1(kind.target).mid(1));
    // Empty before the run, so the id found afterwards can only come from the answer to it.
    QVERIFY(replyIdOf(query, request.get()).isEmpty());

    const UploadRun run = UploadRun::run(*request);
    // Checked before run.ok, to tell a request that was not prepared from one that failed on its
    // way.
    QVERIFY(run.prepared);
    QVERIFY2(run.ok, qPrintable(run.errorText));
    const QString wrong
        = UploadRun::checkReceived(utm.lastRequest(), QString::fromLatin1(kind.target),
                                   QString::fromLatin1(kind.fileName), run.document);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    // Every line of the template is sent.
    QCOMPARE(request->bodyLines().size(), kind.templateLines);
    // The schema accepts many documents, so it is followed by a comparison with the one expected
    // for these parameters.
    const QString complaints
        = EgaisSchema::validate(run.document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    const QString diff = RequestTests::differenceFromExpected(run.document, expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    // The UTM lists the query among the sent documents under the id kept.
    const QString replyId = replyIdOf(query, request.get());
    QVERIFY(!replyId.isEmpty());
    if (query == RestBarcodes)
        QVERIFY(!static_cast<RestBarcodesRequest *>(request.get())->utmReply().sign.isEmpty());
    // The id is checked from the other side: a second request asks the same fake UTM what it was
    // sent, and its one entry must carry the id that the first request kept.
    GetQueriesRequest listing;
    UtmTransport transport;
    transport.execute(&listing);
    QVERIFY2(transport.ok(), qPrintable(transport.errorText()));
    QCOMPARE(listing.urls().size(), 1);
    QCOMPARE(listing.urls().at(0).value(QStringLiteral("guid")), replyId);
}

void TestUtmQueryRequests::stockQueryIdsAreStored_data()
{
    QTest::addColumn<Query>("query");
    QTest::newRow("rests") << Rests;
    QTest::newRow("shop rests") << RestsShop;
}

void TestUtmQueryRequests::stockQueryIdsAreStored()
{
    QFETCH(Query, query);

    DbTestHome home;
    QVERIFY(home.isValid());
    // The tables must be there before DbSettingsController writes or reads the ids.
    QVERIFY(DbTestHome::buildSchema(26));
    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();
    // An id with quotes checks that it reaches the table as it came.
    const QByteArray id = "rests-'1'-\"2\"";
    // Replaces the fake's own answer for this path. The double quotes travel as &quot; entities,
    // so the test also needs the request to decode them: the kept id is compared with the plain
    // one. The lambda holds its own copy of the id.
    utm.setRoute("POST", QString::fromLatin1(kindOf(query).target), [id](const FakeUtm::Request &) {
        return FakeUtm::Response::xml("<?xml version=\"1.0\"?><A><url>"
                                      + QByteArray(id).replace('"', "&quot;")
                                      + "</url><sign>S</sign><ver>2</ver></A>");
    });

    std::unique_ptr<AbstractRequest> request = makeRequest(query, QVariantMap());
    const UploadRun run = UploadRun::run(*request);
    QVERIFY2(run.ok, qPrintable(run.errorText));
    const QString replyId = replyIdOf(query, request.get());
    QCOMPARE(replyId, QString::fromUtf8(id));

    // As the UTM controller keeps it, to know the stock reply when it comes.
    {
        // This object is gone before the ids are read through a second one, so an id held just in
        // memory would not be found.
        DbSettingsController settings;
        if (query == Rests)
            QVERIFY(settings.setLastQueryRests(replyId));
        else
            QVERIFY(settings.setLastQueryRestsShop(replyId));
    }
    DbSettingsController settings;
    // Both ids are read in both rows: the one not set must stay empty, which catches the two being
    // mixed up.
    QCOMPARE(settings.lastQueryRests(), query == Rests ? replyId : QString());
    QCOMPARE(settings.lastQueryRestsShop(), query == RestsShop ? replyId : QString());
}

void TestUtmQueryRequests::replyIdIsTheLastUrl_data()
{
    QTest::addColumn<Query>("query");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("replyId");

    // The second url lies one level deeper: the last one in document order counts, whatever its
    // depth.
    const QByteArray two = "<A><url>first</url><x><url>second</url></x><sign>S</sign></A>";
    for (Query q : {Rests, RestsShop, Production, Organization, ResendWaybill}) {
        const QByteArray name = QByteArray::number(int(q));
        QTest::newRow(name + ": two urls") << q << two << "second";
        QTest::newRow(name + ": not XML") << q << QByteArray("Internal error") << "";
        // The text breaks off inside the sign element. The url read before the break is kept,
        // unlike the row without XML, where the id stays empty.
        QTest::newRow(name + ": broken after the url")
            << q << QByteArray("<A><url>kept</url><sign>") << "kept";
        QTest::newRow(name + ": no url") << q << QByteArray("<A><sign>S</sign></A>") << "";
    }
    QTest::newRow("marks of a form B: two urls") << RestBarcodes << two << "second";
}

void TestUtmQueryRequests::replyIdIsTheLastUrl()
{
    QFETCH(Query, query);
    QFETCH(QByteArray, reply);
    QFETCH(QString, replyId);

    // One map that suits every kind of request: PARAM and VALUE for some, WBREG_ID for the resend.
    QVariantMap parameters = parameterMap(QStringLiteral("КОД"), QStringLiteral("1"));
    parameters.insert(QStringLiteral("WBREG_ID"), QStringLiteral("1"));
    std::unique_ptr<AbstractRequest> request = makeRequest(query, parameters);
    // The answer is handed over directly, with no prepare() and no transport, so just the parsing
    // is tested.
    request->setReply(reply);
    QCOMPARE(replyIdOf(query, request.get()), replyId);
}

void TestUtmQueryRequests::valuesAreSentAsText_data()
{
    QTest::addColumn<Query>("query");
    QTest::addColumn<QString>("value");

    // The first value holds the characters that XML gives a meaning. The second holds template
    // placeholders, which must not be filled in once they have arrived as part of a value.
    const QStringList values = {QStringLiteral("Вино & Ко <\"1\"> 'а'"),
                                QStringLiteral("@FSRAR_ID@ @VALUE@ @WBREG_ID@ @PARAM@")};
    // The two stock queries are left out, as they take no value.
    for (Query q : {Production, Organization, RestBarcodes, ResendWaybill}) {
        for (int i = 0; i < values.size(); ++i)
            QTest::addRow("%d, value %d", int(q), i + 1) << q << values.at(i);
    }
}

void TestUtmQueryRequests::valuesAreSentAsText()
{
    QFETCH(Query, query);
    QFETCH(QString, value);

    // The same text goes in as name and as value, so both elements are tested in one run.
    QVariantMap parameters = parameterMap(value, value);
    parameters.insert(QStringLiteral("WBREG_ID"), value);
    std::unique_ptr<AbstractRequest> request = makeRequest(query, parameters);
    QVERIFY(request->prepare());
    const QByteArray document = documentOf(*request);

    const QString complaints
        = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    // The resend writes a fixed name; the other requests write the name they were given.
    QCOMPARE(elementText(document, QStringLiteral("Name")),
             query == ResendWaybill ? QStringLiteral("WBREGID") : value);
    QCOMPARE(elementText(document, QStringLiteral("Value")), value);
    QCOMPARE(elementText(document, QStringLiteral("FSRAR_ID")), QStringLiteral("030000443640"));
}

void TestUtmQueryRequests::emptyValuesAreKept()
{
    // An empty value and an empty FSRAR ID still make a request to send.
    Settings::setFsrarId(QString());
    RestBarcodesRequest request(parameterMap(QStringLiteral("ФОРМА2"), QString()));
    QVERIFY(request.prepare());
    const QStringList lines = request.bodyLines();
    // The elements stay, as an opening and a closing tag with nothing between, instead of being
    // dropped.
    QVERIFY(lines.contains(QStringLiteral("<ns:FSRAR_ID></ns:FSRAR_ID>")));
    QVERIFY(lines.contains(QStringLiteral("<qp:Name>ФОРМА2</qp:Name>")));
    QVERIFY(lines.contains(QStringLiteral("<qp:Value></qp:Value>")));
}

void TestUtmQueryRequests::missingParameters_data()
{
    QTest::addColumn<Query>("query");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QString>("reported");

    for (Query q : {Production, Organization, RestBarcodes}) {
        const QByteArray name = QByteArray::number(int(q));
        // PARAM is reported when both are missing, and VALUE only when the name is there.
        QTest::newRow(name + ": none") << q << QVariantMap() << "PARAM";
        QTest::newRow(name + ": value alone") << q << QVariantMap{{"VALUE", "1"}} << "PARAM";
        QTest::newRow(name + ": name alone") << q << QVariantMap{{"PARAM", "КОД"}} << "VALUE";
    }
    // The map holds the name used in the document, WBREGID, which is not the key that the request
    // looks for.
    QTest::newRow("waybill resend: none")
        << ResendWaybill << QVariantMap{{"WBREGID", "WB-1"}} << "WBREG_ID";
}

void TestUtmQueryRequests::missingParameters()
{
    QFETCH(Query, query);
    QFETCH(QVariantMap, parameters);
    QFETCH(QString, reported);

    // Started although nothing should arrive: a count of 0 proves something only if a request
    // could have got through.
    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();
    AutoAnswerDialogs dialogs;

    std::unique_ptr<AbstractRequest> request = makeRequest(query, parameters);
    const UploadRun run = UploadRun::run(*request);
    QVERIFY(!run.prepared);
    QVERIFY(!run.sent);
    QVERIFY(request->bodyLines().isEmpty());
    QCOMPARE(utm.requestCount(), 0);
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QStringLiteral("Отсутствует параметр %1").arg(reported));
    QCOMPARE(dialogs.last().fileName, QString::fromLatin1(kindOf(query).source));
}

// A value the schema of the queries refuses (past 255 characters, a blank
// at either end, a control character) is told and never posted.
void TestUtmQueryRequests::valuesPastTheSchemaAreNotPosted_data()
{
    QTest::addColumn<Query>("query");
    QTest::addColumn<QString>("value");

    // In turn: one character past the limit of 255, a blank at the end, and the control character
    // U+0001, which XML 1.0 does not allow.
    const QStringList values = {QString(256, QLatin1Char('7')), QStringLiteral("7701010010 "),
                                QStringLiteral("TTN-") + QChar(1) + QStringLiteral("1")};
    for (Query q : {Production, Organization, RestBarcodes, ResendWaybill}) {
        for (int i = 0; i < values.size(); ++i)
            QTest::addRow("%d, value %d", int(q), i + 1) << q << values.at(i);
    }
}

void TestUtmQueryRequests::valuesPastTheSchemaAreNotPosted()
{
    QFETCH(Query, query);
    QFETCH(QString, value);

    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();
    AutoAnswerDialogs dialogs;

    // The name is an acceptable one, so the refusal is due to the value.
    QVariantMap parameters = parameterMap(QStringLiteral("ИНН"), value);
    parameters.insert(QStringLiteral("WBREG_ID"), value);
    std::unique_ptr<AbstractRequest> request = makeRequest(query, parameters);
    const UploadRun run = UploadRun::run(*request);
    QVERIFY(!run.prepared);
    QVERIFY(!run.sent);
    QCOMPARE(utm.requestCount(), 0);
    QCOMPARE(dialogs.count(), 1);
    // Only the beginning is fixed; the reason that follows depends on the value.
    QVERIFY2(dialogs.last().text.startsWith(QStringLiteral("Документ не отправлен в УТМ: ")),
             qPrintable(dialogs.last().text));
}

// Runs the slots under a QCoreApplication, with no display needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestUtmQueryRequests)
#include "tst_utmqueryrequests.moc"
