/*
 * Tests the request that posts a waybill ticket, from the ticket object down to the XML bytes a
 * fake UTM receives. The data slots supply rows, and the valid cases hand the request a pointer to
 * a sample ticket under KeyTicket. One test uploads the document and checks it against the schema
 * and an expected file, while another just prepares it and reads the values back out of the XML.
 * The remaining test passes a bad parameter and expects a refusal that leaves the body empty. For
 * an upload, the fake must be started and written to the settings before the request's URL is
 * checked.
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
#include "requests/sendactconfirmticket.h"
#include "settings/settings.h"

#include <QtTest>

namespace {

using RequestTests::documentOf;
using RequestTests::pointer;
using XmlTestUtils::elementText;

} // namespace

class TestSendActConfirmTicket : public RequestTest
{
    Q_OBJECT

private slots:

    // Qt Test pairs these slots by name: the one ending in _data fills the table, then its partner
    // runs once per row. Renaming one of a pair without the other breaks the link.
    void postedDocuments_data();
    void postedDocuments();
    void valuesAreSentAsText_data();
    void valuesAreSentAsText();
    void ticketParameterErrors_data();
    void ticketParameterErrors();
};

void TestSendActConfirmTicket::postedDocuments_data()
{
    QTest::addColumn<int>("conclusion");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("expected");

    // Concluded at 23:30 on 3 March 2024: the ticket's date is that day.
    const QString comment = QStringLiteral("Расхождения не подтверждаем");
    QTest::newRow("accepted, no comment") << 1 << ""
                                          << "actconfirmticket_accepted.xml";
    QTest::newRow("rejected") << 2 << comment << "actconfirmticket_rejected.xml";
    // Conclusions 2 and 3 share one expected file, so with the same comment a repealed ticket must
    // give the same XML as a rejected one.
    QTest::newRow("repealed is rejected") << 3 << comment << "actconfirmticket_rejected.xml";
}

void TestSendActConfirmTicket::postedDocuments()
{
    QFETCH(int, conclusion);
    QFETCH(QString, comment);
    QFETCH(QString, expected);

    FakeUtm utm;
    QVERIFY(utm.start());
    // Must come before the URL check below, because the expected URL starts with the fake's own
    // base address.
    utm.applyToSettings();

    TicketItem ticket = EgaisSamples::waybillTicket();
    ticket.conclusion = conclusion;
    ticket.comments = comment;
    SendActConfirmTicket request({{SendActConfirmTicket::KeyTicket, pointer(&ticket)}});
    QCOMPARE(request.requestType(), int(AbstractRequest::Post));
    QCOMPARE(request.url(), utm.baseUrl() + QStringLiteral("opt/in/WayBillTicket"));
    const UploadRun run = UploadRun::run(request);
    // Preparing and sending are checked apart, so a failure shows which stage went wrong.
    QVERIFY(run.prepared);
    QVERIFY2(run.ok, qPrintable(run.errorText));
    // Every line of the template keeps its tags.
    QCOMPARE(request.bodyLines().size(), 21);

    const QString wrong
        = UploadRun::checkReceived(utm.lastRequest(), QStringLiteral("/opt/in/WayBillTicket"),
                                   QStringLiteral("actconfirmticket.xml"), run.document);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QString complaints
        = EgaisSchema::validate(run.document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    const QString diff = RequestTests::differenceFromExpected(run.document, expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QVERIFY(!request.utmReply().url.isEmpty());
}

void TestSendActConfirmTicket::valuesAreSentAsText_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("markup") << QStringLiteral("Бой & брак <3 шт.> \"и\" 'ещё'");
    QTest::newRow("placeholders") << QStringLiteral("@NOTE@ @WBR_ID@ @FSRAR_ID@");
    QTest::newRow("entity text") << QStringLiteral("&amp; &#x41;");
}

void TestSendActConfirmTicket::valuesAreSentAsText()
{
    QFETCH(QString, value);
    TicketItem ticket = EgaisSamples::waybillTicket();
    ticket.comments = value;
    // The number and the ID get at most 20 characters of the value. The placeholder row becomes
    // "@NOTE@ @WBR_ID@ @FSR", which still holds two whole placeholder names, so a second round of
    // substitution would show up in these fields too.
    ticket.ticketNumber = value.left(20).trimmed();
    ticket.regId = value.left(20).trimmed();
    SendActConfirmTicket request({{SendActConfirmTicket::KeyTicket, pointer(&ticket)}});
    QVERIFY(request.prepare());
    const QByteArray document = documentOf(request);

    const QString complaints
        = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    QCOMPARE(elementText(document, QStringLiteral("Note")), value);
    QCOMPARE(elementText(document, QStringLiteral("TicketNumber")), ticket.ticketNumber);
    QCOMPARE(elementText(document, QStringLiteral("WBRegId")), ticket.regId);
}

void TestSendActConfirmTicket::ticketParameterErrors_data()
{
    RequestTests::addMisgivenRows(QStringLiteral("TICKET"), "date");
}

// The rows carry the form of the mistake and the message it must cause. The wrong value is a
// QDate, matching the word "date" given to addMisgivenRows; change both together.
void TestSendActConfirmTicket::ticketParameterErrors()
{
    QFETCH(int, form);
    QFETCH(QString, message);

    RequestTests::Refusal refusal;
    QVERIFY(refusal.isReady());

    const QVariantMap parameters
        = RequestTests::misgiven(SendActConfirmTicket::KeyTicket, form, QDate(2024, 3, 3));
    SendActConfirmTicket request(parameters);
    const QString wrong
        = refusal.check(request, message, QStringLiteral("sendactconfirmticket.cpp"));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(request.bodyLines().isEmpty());
}

QTEST_GUILESS_MAIN(TestSendActConfirmTicket)
#include "tst_sendactconfirmticket.moc"
