/*
 * Uploads ten kinds of document to a FakeUtm that answers with a failure, and checks what the
 * caller can learn from the success flag, the error text and the reply. A number picks the request
 * in make(), and upload() pairs it with a function that reads its reply, since that call needs the
 * concrete type. The test then plants the bad answer on that request's own path and runs it. The
 * items the requests point to are members of the test object, so they outlive each request.
 */
#include "fixtures/egaissamples.h"
#include "fixtures/fakeutm.h"
#include "fixtures/requesttests.h"
#include "fixtures/testhome.h"
#include "fixtures/uploadrun.h"
#include "requests/commitwaybillrequest.h"
#include "requests/rejectwaybillrequest.h"
#include "requests/sendactconfirmticket.h"
#include "requests/sendbillrequest.h"
#include "requests/sendrepealwbrequest.h"
#include "requests/sendwaybillactv2request.h"
#include "requests/sendwaybillactv3request.h"
#include "requests/sendwaybillrequest.h"
#include "requests/sendwaybillv2request.h"
#include "requests/sendwaybillv3request.h"
#include "settings/settings.h"

#include <QUrl>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using RequestTests::pointer;

// A request of the upload family and the reading of its acknowledgement.
struct Upload
{
    // Sole owner of the request; reply below holds a plain pointer to the same object.
    std::unique_ptr<AbstractRequest> request;
    // Valid only while request still holds its object. Moving an Upload is fine, as the object
    // itself stays where it is.
    std::function<UtmReplyItem()> reply;
};

// Takes ownership of a newly created request. R stays the concrete class so that utmReply() can be
// called after the pointer is stored as an AbstractRequest.
template<typename R>
Upload upload(R *request)
{
    Upload u;
    u.request.reset(request);
    u.reply = [request]() { return request->utmReply(); };
    return u;
}

// The values index the answers array and bound the loop in utmErrorReplies_data, so a new one
// needs its name at the same place there and must come before NoConnection.
enum Answer {
    Refused, // an HTTP error status with the UTM's error element
    ErrorElement, // status 200, an error element and no url
    NotXml, // status 200, a text that is no XML
    NoConnection,
};

const char utmErrorText[] = "Документ не прошел проверку по XSD схеме";

} // namespace

class TestUploadReplies : public RequestTest
{
    Q_OBJECT

private slots:
    // The settings of every test, and more.
    void init();

    void utmErrorReplies_data();
    void utmErrorReplies();

private:
    // The kind is a position in the kinds array of utmErrorReplies_data; the two orders must match
    // or rows carry the wrong name.
    Upload make(int kind);

    // These items are shared by all rows, and requests get their addresses, not copies made here.
    BillItem m_bill = EgaisSamples::cheque();
    ActItem m_act = EgaisSamples::waybillAct(ActItem::Discrepancy);
    ActItem m_repeal = EgaisSamples::waybillAct(ActItem::RepealRequest);
    TicketItem m_ticket = EgaisSamples::waybillTicket();
    WaybillItem m_waybill = EgaisSamples::outgoingWaybill();
};

Upload TestUploadReplies::make(int kind)
{
    // Kinds 1 and 2 take the act's fields one by one, while 3 and 4 take a pointer to the whole
    // act. POSITIONS points to the list inside m_act.
    const QVariantMap firstVersion{{QStringLiteral("ACT_NO"), m_act.actNumber},
                                   {QStringLiteral("ACT_DATE"), m_act.actDate},
                                   {QStringLiteral("WBREG_ID"), m_act.wbrId},
                                   {QStringLiteral("NOTE"), QString()},
                                   {QStringLiteral("POSITIONS"), pointer(&m_act.positions)}};
    const QVariantMap act{{QStringLiteral("ACT"), pointer(&m_act)}};
    const QVariantMap waybill{{QStringLiteral("WAYBILL"), pointer(&m_waybill)}};
    switch (kind) {
    case 0:
        return upload(new SendBillRequest({{QStringLiteral("BILL"), pointer(&m_bill)}}));
    case 1:
        return upload(new CommitWaybillRequest(firstVersion));
    case 2:
        return upload(new RejectWaybillRequest(firstVersion));
    case 3:
        return upload(new SendWaybillActV2Request(act));
    case 4:
        return upload(new SendWaybillActV3Request(act));
    case 5:
        return upload(new SendActConfirmTicket({{QStringLiteral("TICKET"), pointer(&m_ticket)}}));
    case 6:
        return upload(new SendWaybillRequest(waybill));
    case 7:
        return upload(new SendWaybillV2Request(waybill));
    case 8:
        return upload(new SendWaybillV3Request(waybill));
    // Reached by kind 9, the last name in the table, and by any number beyond it.
    default:
        return upload(new SendRepealWbRequest({{QStringLiteral("ACT"), pointer(&m_repeal)}}));
    }
}

// Qt Test calls this before every data row. The time-out is set after the reset, so the reset
// cannot undo it.
void TestUploadReplies::init()
{
    RequestTests::resetSettings();
    // A refused connection must not wait for the whole default time-out.
    Settings::setConnectionTimeout(5000);
}

void TestUploadReplies::utmErrorReplies_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("answer");

    const char *kinds[] = {"cheque", "act 1 commit", "act 1 reject", "act 2",     "act 3",
                           "ticket", "waybill 1",    "waybill 2",    "waybill 3", "repeal"};
    const char *answers[] = {"refused", "error element", "not XML", "no connection"};
    // Ten kinds with four answers each make 40 rows.
    for (int kind = 0; kind < 10; ++kind) {
        for (int answer = Refused; answer <= NoConnection; ++answer)
            QTest::addRow("%s, %s", kinds[kind], answers[answer]) << kind << answer;
    }
}

void TestUploadReplies::utmErrorReplies()
{
    QFETCH(int, kind);
    QFETCH(int, answer);

    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();

    // Made after the settings point to the fake server and before the answer is planted, since the
    // answer needs the request's path.
    Upload u = make(kind);
    const QString path = QUrl(u.request->url()).path();
    // Well-formed XML with an error text and no url element. The Refused and ErrorElement cases
    // share it and differ only in the HTTP status.
    const QByteArray errorBody = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                            "standalone=\"no\"?><A><error>")
        + utmErrorText + "</error><ver>2</ver></A>";
    switch (answer) {
    case Refused:
        utm.addFault(FakeUtm::Fault::httpError(400, errorBody, path));
        break;
    case ErrorElement:
        // The body is captured by copy, as the handler is called later, during the run.
        utm.setRoute("POST", path, [errorBody](const FakeUtm::Request &) {
            return FakeUtm::Response::xml(errorBody);
        });
        break;
    case NotXml:
        utm.setRoute("POST", path, [](const FakeUtm::Request &) {
            // The unclosed tag keeps this text from being read as XML.
            return FakeUtm::Response::html("Сервис временно недоступен <b>");
        });
        break;
    case NoConnection:
        utm.setRefusing(true);
        break;
    }

    const UploadRun run = UploadRun::run(*u.request);
    QVERIFY(run.prepared);
    // Holds for the refused connection too, so sent tells that the upload was attempted, not that
    // it arrived.
    QVERIFY(run.sent);
    switch (answer) {
    case Refused:
        // The reason the UTM gives reaches the caller's error text.
        QVERIFY(!run.ok);
        QVERIFY2(run.errorText.contains(QString::fromUtf8(utmErrorText)),
                 qPrintable(run.errorText));
        break;
    case ErrorElement:
    case NotXml:
        // The exchange worked, but without a url the document was not taken.
        QVERIFY(run.ok);
        break;
    case NoConnection:
        QVERIFY(!run.ok);
        QCOMPARE(run.errorText, QStringLiteral("Нет связи с УТМ"));
        break;
    }
    // Read after the run, while u still owns the request. In all four cases url and sign stay
    // empty, and after an exchange that worked this is the only sign of failure.
    const UtmReplyItem reply = u.reply();
    QVERIFY(reply.url.isEmpty());
    QVERIFY(reply.sign.isEmpty());
}

QTEST_GUILESS_MAIN(TestUploadReplies)
#include "tst_uploadreplies.moc"
