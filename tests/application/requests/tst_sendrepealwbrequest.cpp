/*
 * Tests the request that asks for a waybill to be repealed, built from an act that holds the
 * waybill's registration ID, a request number and a date. The tests start from the act made by
 * repealAct() and change the fields they examine. One uploads the document to a fake UTM and
 * compares it with the schema and an expected file, and others check escaping and an empty date
 * without sending. The refusal tests count the dialogs, and one of them also proves that nothing
 * reached the UTM.
 */
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"
#include "fixtures/fakeutm.h"
#include "fixtures/requesttests.h"
#include "fixtures/testhome.h"
#include "fixtures/uploadrun.h"
#include "fixtures/xmlcompare.h"
#include "fixtures/xmltestutils.h"
#include "requests/sendrepealwbrequest.h"
#include "settings/settings.h"

#include <QtTest>

namespace {

using RequestTests::documentOf;
using RequestTests::pointer;
using XmlTestUtils::elementText;

// Gives each test its own act, free to be changed. The date set here must match the RequestDate
// that valuesAreSentAsText() expects, so change them together.
ActItem repealAct()
{
    ActItem act = EgaisSamples::waybillAct(ActItem::RepealRequest);
    act.actNumber = QStringLiteral("41");
    act.actDate = QDate(2024, 3, 5);
    return act;
}

} // namespace

class TestSendRepealWbRequest : public RequestTest
{
    Q_OBJECT

private slots:

    void postedDocument();
    void valuesAreSentAsText_data();
    void valuesAreSentAsText();
    void nullDateLeavesTheDateEmpty();
    void aRepealNamesItsWaybill_data();
    void aRepealNamesItsWaybill();
    void actParameterErrors_data();
    void actParameterErrors();
};

void TestSendRepealWbRequest::postedDocument()
{
    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();

    const ActItem act = repealAct();
    SendRepealWbRequest request({{SendRepealWbRequest::KeyAct, pointer(&act)}});
    QCOMPARE(request.requestType(), int(AbstractRequest::Post));
    QCOMPARE(request.url(), utm.baseUrl() + QStringLiteral("opt/in/RequestRepealWB"));
    const UploadRun run = UploadRun::run(request);
    QVERIFY(run.prepared);
    QVERIFY2(run.ok, qPrintable(run.errorText));
    QCOMPARE(request.bodyLines().size(), 17);

    const QString wrong
        = UploadRun::checkReceived(utm.lastRequest(), QStringLiteral("/opt/in/RequestRepealWB"),
                                   QStringLiteral("requestrepealwb.xml"), run.document);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QString complaints
        = EgaisSchema::validate(run.document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    // The FSRAR ID as the owner and as the client; the date at midnight.
    const QString diff
        = RequestTests::differenceFromExpected(run.document, QStringLiteral("requestrepealwb.xml"));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QVERIFY(!request.utmReply().url.isEmpty());
}

void TestSendRepealWbRequest::valuesAreSentAsText_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("ampersand") << QStringLiteral("WB&0000123456");
    QTest::newRow("markup") << QStringLiteral("<WB>\"0000123456\"");
    QTest::newRow("placeholders") << QStringLiteral("@DATE@-@FSRAR_ID@");
}

void TestSendRepealWbRequest::valuesAreSentAsText()
{
    QFETCH(QString, value);
    ActItem act = repealAct();
    // One value goes into both fields. In the placeholder row it contains "@DATE@" and
    // "@FSRAR_ID@", which must arrive unfilled.
    act.wbrId = value;
    act.actNumber = value;
    SendRepealWbRequest request({{SendRepealWbRequest::KeyAct, pointer(&act)}});
    QVERIFY(request.prepare());
    const QByteArray document = documentOf(request);

    const QString complaints
        = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    QCOMPARE(elementText(document, QStringLiteral("WBRegId")), value);
    QCOMPARE(elementText(document, QStringLiteral("RequestNumber")), value);
    // The real date and client ID must still land in their own elements, even when the text of
    // other fields contains the names of their placeholders. A date without a time is written as
    // midnight.
    QCOMPARE(elementText(document, QStringLiteral("RequestDate")),
             QStringLiteral("2024-03-05T00:00:00"));
    QCOMPARE(elementText(document, QStringLiteral("ClientId")), QStringLiteral("030000443640"));
}

// A null QDate is no reason to refuse: prepare() succeeds and the element stays in place with
// nothing between its tags.
void TestSendRepealWbRequest::nullDateLeavesTheDateEmpty()
{
    ActItem act = repealAct();
    act.actDate = QDate();
    SendRepealWbRequest request({{SendRepealWbRequest::KeyAct, pointer(&act)}});
    QVERIFY(request.prepare());
    QVERIFY(request.bodyLines().contains(QStringLiteral("<qp:RequestDate></qp:RequestDate>")));
}

void TestSendRepealWbRequest::aRepealNamesItsWaybill_data()
{
    QTest::addColumn<QString>("wbrId");
    QTest::newRow("empty") << QString();
    // A number made of blanks names no waybill, so it must be refused in the same way as a missing
    // one.
    QTest::newRow("blanks") << QStringLiteral("  ");
}

void TestSendRepealWbRequest::aRepealNamesItsWaybill()
{
    QFETCH(QString, wbrId);

    // The fake runs although nothing should be sent: a request that slipped through would be
    // counted, and the count must stay at 0.
    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();
    // Has to exist before the run, so that it records the message the refusal raises.
    AutoAnswerDialogs dialogs;

    ActItem act = repealAct();
    act.wbrId = wbrId;
    SendRepealWbRequest request({{SendRepealWbRequest::KeyAct, pointer(&act)}});
    const UploadRun run = UploadRun::run(request);
    // The refusal belongs to the preparing stage, so the run must stop there with a single dialog
    // and never go on to sending.
    QVERIFY(!run.prepared);
    QVERIFY(!run.sent);
    QCOMPARE(utm.requestCount(), 0);
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text,
             QStringLiteral("Не указан регистрационный номер отменяемой накладной"));
    QCOMPARE(dialogs.last().fileName, QStringLiteral("sendrepealwbrequest.cpp"));
}

void TestSendRepealWbRequest::actParameterErrors_data()
{
    RequestTests::addMisgivenRows(QStringLiteral("ACT"), "number");
}

// The wrong value is the number 41, in line with the word "number" given to addMisgivenRows. Each
// form of mistake must make prepare() fail, leave no body lines and raise exactly one dialog, so a
// second message for the same mistake also fails the test.
void TestSendRepealWbRequest::actParameterErrors()
{
    QFETCH(int, form);
    QFETCH(QString, message);

    AutoAnswerDialogs dialogs;
    const QVariantMap parameters = RequestTests::misgiven(SendRepealWbRequest::KeyAct, form, 41);
    SendRepealWbRequest request(parameters);
    QVERIFY(!request.prepare());
    QVERIFY(request.bodyLines().isEmpty());
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, message);
}

QTEST_GUILESS_MAIN(TestSendRepealWbRequest)
#include "tst_sendrepealwbrequest.moc"
