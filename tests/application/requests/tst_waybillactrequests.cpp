/*
 * Tests how a waybill act goes to the UTM in its three document versions, the first of which has
 * separate requests for accepting and for rejecting. A data row names a Sender; makeUpload() turns
 * it and a sample act into a request with the path and file name expected of it, and replyOf()
 * reads the UTM's answer back. The first version copies the act's values into its parameters,
 * while the later ones hold a pointer to the act, so the act must outlive them and a later change
 * to it is seen. The remaining tests cover escaping, missing or unusable parameters and act types
 * that cannot be sent.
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
#include "requests/commitwaybillrequest.h"
#include "requests/rejectwaybillrequest.h"
#include "requests/sendwaybillactv2request.h"
#include "requests/sendwaybillactv3request.h"
#include "settings/settings.h"

#include <QtTest>

#include <memory>

namespace {

using RequestTests::documentOf;
using RequestTests::pointer;
using XmlTestUtils::elementText;

// How an act goes to the UTM: the first version as plain parameters, with
// "POSITIONS" for a rejection or differences; the later ones as the record.
enum Sender { Commit, Reject, V2, V3 };

// A request together with what the UTM should receive. The unique_ptr makes it movable but not
// copyable, so makeUpload() hands over the ownership.
struct Upload
{
    std::unique_ptr<AbstractRequest> request;
    QString target;
    QString fileName;
};

QVariantMap firstVersionParameters(const ActItem &act)
{
    // The rejection takes these same four keys and adds its positions to them, which is why one
    // function serves both requests.
    return {{CommitWaybillRequest::KeyActNo, act.actNumber},
            {CommitWaybillRequest::KeyActDate, act.actDate},
            {CommitWaybillRequest::KeyWbRegId, act.wbrId},
            {CommitWaybillRequest::KeyNote, act.description}};
}

// The act is read while the request is prepared: it must outlive that.
Upload makeUpload(Sender sender, const ActItem &act)
{
    Upload u;
    switch (sender) {
    case Commit:
        u.request.reset(new CommitWaybillRequest(firstVersionParameters(act)));
        u.target = QStringLiteral("/opt/in/WayBillAct");
        u.fileName = QStringLiteral("TTNAct.xml");
        break;
    case Reject: {
        QVariantMap parameters = firstVersionParameters(act);
        // The key is put in even when there are no positions, with a null pointer as its value: a
        // map without the key is refused as a missing parameter. Just an act with differences
        // passes the address of its own list, so the act must not go away before prepare().
        parameters.insert(RejectWaybillRequest::KeyPositions,
                          act.type == ActItem::Discrepancy ? pointer(&act.positions)
                                                           : pointer(nullptr));
        u.request.reset(new RejectWaybillRequest(parameters));
        u.target = QStringLiteral("/opt/in/WayBillAct");
        u.fileName = QStringLiteral("TTNAct.xml");
        break;
    }
    case V2:
        // The whole act goes in as a pointer, and the request picks confirmation, rejection or
        // differences from its type.
        u.request.reset(
            new SendWaybillActV2Request({{SendWaybillActV2Request::KeyAct, pointer(&act)}}));
        u.target = QStringLiteral("/opt/in/WayBillAct_v2");
        u.fileName = QStringLiteral("waybillact_v2.xml");
        break;
    case V3:
        u.request.reset(
            new SendWaybillActV3Request({{SendWaybillActV3Request::KeyAct, pointer(&act)}}));
        u.target = QStringLiteral("/opt/in/WayBillAct_v3");
        u.fileName = QStringLiteral("waybillact_v3.xml");
        break;
    }
    return u;
}

UtmReplyItem replyOf(Sender sender, const AbstractRequest *request)
{
    // The casts are unchecked, so the sender must be the one that the request was built for.
    switch (sender) {
    case Commit:
        return static_cast<const CommitWaybillRequest *>(request)->utmReply();
    case Reject:
        return static_cast<const RejectWaybillRequest *>(request)->utmReply();
    case V2:
        return static_cast<const SendWaybillActV2Request *>(request)->utmReply();
    case V3:
        return static_cast<const SendWaybillActV3Request *>(request)->utmReply();
    }
    return UtmReplyItem();
}

} // namespace

// Needed for addColumn<Sender>() and QFETCH, which carry the value in a QVariant.
Q_DECLARE_METATYPE(Sender)

class TestWaybillActRequests : public RequestTest
{
    Q_OBJECT

private slots:

    void postedDocuments_data();
    void postedDocuments();
    void firstVersionConfirmationLines();
    void valuesAreSentAsText_data();
    void valuesAreSentAsText();
    void firstVersionReportsTheLastMissingKey_data();
    void firstVersionReportsTheLastMissingKey();
    void actParameterErrors_data();
    void actParameterErrors();
    void wrongActTypeEmptiesTheBody_data();
    void wrongActTypeEmptiesTheBody();
};

void TestWaybillActRequests::postedDocuments_data()
{
    // The type column holds the act type as a plain number: 1, 2 and 3 go with the confirmation,
    // rejection and differences in the row names. The first version has a request of its own for
    // the confirmation and one for the other two.
    QTest::addColumn<Sender>("sender");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("expected");

    const QString note = QStringLiteral("Недостача при приёмке");
    QTest::newRow("1: confirmation") << Commit << 1 << ""
                                     << "waybillact_v1_confirmation.xml";
    QTest::newRow("1: rejection") << Reject << 2 << note << "waybillact_v1_rejection.xml";
    // The quantity of the unpacked position is 500 ten-thousandths: 0.0500.
    QTest::newRow("1: differences") << Reject << 3 << note << "waybillact_v1_differences.xml";
    QTest::newRow("2: confirmation") << V2 << 1 << ""
                                     << "waybillact_v2_confirmation.xml";
    QTest::newRow("2: rejection") << V2 << 2 << note << "waybillact_v2_rejection.xml";
    QTest::newRow("2: differences") << V2 << 3 << note << "waybillact_v2_differences.xml";
    QTest::newRow("3: confirmation") << V3 << 1 << ""
                                     << "waybillact_v3_confirmation.xml";
    QTest::newRow("3: rejection") << V3 << 2 << note << "waybillact_v3_rejection.xml";
    QTest::newRow("3: differences") << V3 << 3 << note << "waybillact_v3_differences.xml";
}

void TestWaybillActRequests::postedDocuments()
{
    QFETCH(Sender, sender);
    QFETCH(int, type);
    QFETCH(QString, comment);
    QFETCH(QString, expected);

    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();

    // The act is finished before makeUpload(), because the first version copies its values there;
    // a comment set later would not reach that document.
    ActItem act = EgaisSamples::waybillAct(type);
    act.description = comment;
    // A rejection carries no positions, whatever the act holds.
    if (type == ActItem::Rejection)
        act.positions = EgaisSamples::waybillAct(ActItem::Discrepancy).positions;

    Upload upload = makeUpload(sender, act);
    QCOMPARE(upload.request->requestType(), int(AbstractRequest::Post));
    // The base URL ends in a slash, so the target is added without its own.
    QCOMPARE(upload.request->url(), utm.baseUrl() + upload.target.mid(1));
    const UploadRun run = UploadRun::run(*upload.request);
    QVERIFY(run.prepared);
    QVERIFY2(run.ok, qPrintable(run.errorText));

    // Three separate checks: that the fake UTM got the path, file name and document that were
    // sent, that the schema accepts the document, and that it equals the expected one. Each gives
    // an empty text when all is well, or else the words for the failure message.
    const QString wrong
        = UploadRun::checkReceived(utm.lastRequest(), upload.target, upload.fileName, run.document);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QString complaints
        = EgaisSchema::validate(run.document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    const QString diff = RequestTests::differenceFromExpected(run.document, expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    const UtmReplyItem reply = replyOf(sender, upload.request.get());
    // Both parts of the answer must be kept, the url and the sign.
    QVERIFY(!reply.url.isEmpty());
    QVERIFY(!reply.sign.isEmpty());
}

void TestWaybillActRequests::firstVersionConfirmationLines()
{
    // Looks at the raw lines, since the comparison of XML documents passes over layout.
    const ActItem act = EgaisSamples::waybillAct(ActItem::Confirmation);
    CommitWaybillRequest request(firstVersionParameters(act));
    QVERIFY(request.prepare());
    const QStringList lines = request.bodyLines();
    // The template's 25 lines less the positions line; its blanks stay.
    QCOMPARE(lines.size(), 24);
    // Indices count from 0, so this is the fourteenth line. The blank after the closing tag
    // belongs to the expected text.
    QCOMPARE(lines.at(13), QStringLiteral("<wa:IsAccept>Accepted</wa:IsAccept> "));
    QCOMPARE(lines.at(16), QStringLiteral(" <wa:WBRegId>WB-0000123456</wa:WBRegId>"));
    QCOMPARE(lines.at(17), QStringLiteral("<wa:Note></wa:Note>"));
    // The two tags follow each other directly: with no positions their line is taken out, not left
    // empty.
    QCOMPARE(lines.at(19), QStringLiteral("<wa:Content>"));
    QCOMPARE(lines.at(20), QStringLiteral("</wa:Content>"));
}

void TestWaybillActRequests::valuesAreSentAsText_data()
{
    QTest::addColumn<Sender>("sender");
    QTest::addColumn<QString>("value");

    // Characters with a meaning in XML, placeholders of the templates themselves, and both kinds
    // of quotes. A placeholder inside a value has to arrive as plain text and not be filled in.
    const QStringList values
        = {QStringLiteral("Бой & брак <3 шт.>"), QStringLiteral("см. @WBREG_ID@ и @POSITIONS@"),
           QStringLiteral("\"кавычки\" и 'апострофы'")};
    // The second member is just the label in the row name, such as "1 reject, value 2".
    const QList<QPair<Sender, const char *>> senders
        = {{Commit, "1"}, {Reject, "1 reject"}, {V2, "2"}, {V3, "3"}};
    for (const auto &s : senders) {
        for (int i = 0; i < values.size(); ++i)
            QTest::addRow("%s, value %d", s.second, i + 1) << s.first << values.at(i);
    }
}

void TestWaybillActRequests::valuesAreSentAsText()
{
    QFETCH(Sender, sender);
    QFETCH(QString, value);

    // The act with differences is used so that the rejection request also gets a real list of
    // positions.
    ActItem act = EgaisSamples::waybillAct(ActItem::Discrepancy);
    act.description = value;
    // The act number takes the first 20 characters. The second value becomes "см. @WBREG_ID@ и
    // @PO", which still holds a whole placeholder; the first has 18 and stays as it is.
    act.actNumber = value.left(20);
    Upload upload = makeUpload(sender, act);
    QVERIFY(upload.request->prepare());
    const QByteArray document = documentOf(*upload.request);

    const QString complaints
        = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    QCOMPARE(elementText(document, QStringLiteral("Note")), value);
    QCOMPARE(elementText(document, QStringLiteral("ACTNUMBER")), value.left(20));
    // The real registration id must still be in its place when the note holds the placeholder for
    // it.
    QCOMPARE(elementText(document, QStringLiteral("WBRegId")), act.wbrId);
}

void TestWaybillActRequests::firstVersionReportsTheLastMissingKey_data()
{
    QTest::addColumn<Sender>("sender");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QString>("reported");

    // Where two keys are dropped, the rows expect the later one in the request's order: the date
    // rather than the number, the note rather than the number, the positions rather than the
    // waybill.
    QTest::newRow("commit: note") << Commit << QStringList{"NOTE"} << "NOTE";
    QTest::newRow("commit: number and note") << Commit << QStringList{"ACT_NO", "NOTE"} << "NOTE";
    QTest::newRow("commit: number and date")
        << Commit << QStringList{"ACT_NO", "ACT_DATE"} << "ACT_DATE";
    QTest::newRow("reject: positions") << Reject << QStringList{"POSITIONS"} << "POSITIONS";
    QTest::newRow("reject: waybill and positions")
        << Reject << QStringList{"WBREG_ID", "POSITIONS"} << "POSITIONS";
    QTest::newRow("reject: waybill") << Reject << QStringList{"WBREG_ID"} << "WBREG_ID";
}

void TestWaybillActRequests::firstVersionReportsTheLastMissingKey()
{
    QFETCH(Sender, sender);
    QFETCH(QStringList, dropped);
    QFETCH(QString, reported);

    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();
    AutoAnswerDialogs dialogs;

    // Starts from a full map, so each row lacks just the keys it names. QVariantMap::remove()
    // ignores an unknown key: a misspelt one in a row would leave the map full, and the request
    // would be prepared.
    QVariantMap parameters = firstVersionParameters(EgaisSamples::waybillAct(ActItem::Rejection));
    parameters.insert(RejectWaybillRequest::KeyPositions, pointer(nullptr));
    for (const QString &key : dropped)
        parameters.remove(key);
    std::unique_ptr<AbstractRequest> request;
    // Built here and not by makeUpload(), which fills in the parameters itself and leaves no way
    // to drop one.
    if (sender == Commit)
        request.reset(new CommitWaybillRequest(parameters));
    else
        request.reset(new RejectWaybillRequest(parameters));

    const UploadRun run = UploadRun::run(*request);
    QVERIFY(!run.prepared);
    QVERIFY(!run.sent);
    QCOMPARE(utm.requestCount(), 0);
    // One dialog, even where two keys are missing.
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QStringLiteral("Отсутствует параметр %1").arg(reported));
    QCOMPARE(dialogs.last().fileName,
             sender == Commit ? QStringLiteral("commitwaybillrequest.cpp")
                              : QStringLiteral("rejectwaybillrequest.cpp"));
}

void TestWaybillActRequests::actParameterErrors_data()
{
    QTest::addColumn<Sender>("sender");
    QTest::addColumn<int>("form"); // 0 missing, 1 null pointer, 2 not a pointer
    QTest::addColumn<QString>("message");

    // A value that is no pointer gets the same message as a null pointer; only a missing key has
    // its own.
    for (Sender s : {V2, V3}) {
        const char *v = s == V2 ? "2" : "3";
        QTest::addRow("%s: missing", v) << s << 0 << "Отсутствует параметр ACT";
        QTest::addRow("%s: null", v) << s << 1 << "Пустой параметр ACT";
        QTest::addRow("%s: text", v) << s << 2 << "Пустой параметр ACT";
    }
}

void TestWaybillActRequests::actParameterErrors()
{
    QFETCH(Sender, sender);
    QFETCH(int, form);
    QFETCH(QString, message);

    // Makes the map for the form in the row; the text "15" is the value for the form that is not a
    // pointer.
    const QVariantMap parameters
        = RequestTests::misgiven(QStringLiteral("ACT"), form, QStringLiteral("15"));
    AutoAnswerDialogs dialogs;
    std::unique_ptr<AbstractRequest> request;
    if (sender == V2)
        request.reset(new SendWaybillActV2Request(parameters));
    else
        request.reset(new SendWaybillActV3Request(parameters));
    // No UTM is needed, as the request fails before anything could be sent.
    QVERIFY(!request->prepare());
    QVERIFY(!request->isValid());
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, message);
    QCOMPARE(dialogs.last().code, qint16(0));
}

void TestWaybillActRequests::wrongActTypeEmptiesTheBody_data()
{
    QTest::addColumn<Sender>("sender");
    QTest::addColumn<int>("type");
    // Types outside the three that the other tests post. The first version has no row: it never
    // gets the act's type.
    QTest::newRow("2: charge-on") << V2 << 4;
    QTest::newRow("3: repeal request") << V3 << 10;
    QTest::newRow("3: unknown") << V3 << 0;
}

void TestWaybillActRequests::wrongActTypeEmptiesTheBody()
{
    QFETCH(Sender, sender);
    QFETCH(int, type);

    // Starts as a confirmation, which can be sent, so that the body is filled before the type is
    // changed.
    ActItem act = EgaisSamples::waybillAct(ActItem::Confirmation);
    AutoAnswerDialogs dialogs;
    Upload upload = makeUpload(sender, act);
    QVERIFY(upload.request->prepare());
    QVERIFY(!upload.request->bodyLines().isEmpty());

    // The same request prepared again for an act it cannot send keeps no
    // document of the earlier one.
    act.type = type;
    // The request still points to the same act, so the second prepare() sees the new type without
    // being given new parameters.
    QVERIFY(!upload.request->prepare());
    QVERIFY(upload.request->bodyLines().isEmpty());
    // The count covers both calls, so it also shows that the first prepare() raised no dialog.
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QStringLiteral("Неверный тип акта"));
}

// No display is needed: AutoAnswerDialogs takes the messages that the requests raise.
QTEST_GUILESS_MAIN(TestWaybillActRequests)
#include "tst_waybillactrequests.moc"
