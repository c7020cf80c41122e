/*
 * Tests the request that tells the UTM which waybill format version to use. Version numbers 1 to 3
 * must become format names in a fixed line of the XML, while other values are refused with one
 * dialog. The FSRAR ID comes from the settings and must appear, escaped, in two places. The last
 * test prepares the request, sends it through a real UtmTransport to a fake UTM, and follows it
 * through the reply, the UTM's listings and the copy saved on disk.
 */
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/egaisschema.h"
#include "fixtures/fakeutm.h"
#include "fixtures/requesttests.h"
#include "fixtures/testhome.h"
#include "requests/setinfoversion.h"
#include "settings/settings.h"
#include "transport/utmtransport.h"

#include <QDir>
#include <QtTest>

class TestSetInfoVersion : public RequestTest
{
    Q_OBJECT

private slots:

    void versions_data();
    void versions();
    void wrongVersion_data();
    void wrongVersion();
    void missingVersion();
    void fsrarIdPlaces_data();
    void fsrarIdPlaces();
    void uploadToTheUtm();
};

void TestSetInfoVersion::versions_data()
{
    QTest::addColumn<QVariant>("version");
    QTest::addColumn<QString>("name");
    QTest::newRow("1") << QVariant(1) << "WayBill";
    QTest::newRow("2") << QVariant(2) << "WayBill_v2";
    // Text that reads as a number is accepted like the number itself; "v2" in wrongVersion_data()
    // is not.
    QTest::newRow("3 as text") << QVariant(QStringLiteral("3")) << "WayBill_v3";
    // 257 is 256 + 1 and must be treated as 1, whereas 4 is refused. Any change to how the value
    // is converted or range-checked has to keep this row in mind.
    QTest::newRow("257 is 1") << QVariant(257) << "WayBill";
}

void TestSetInfoVersion::versions()
{
    QFETCH(QVariant, version);
    QFETCH(QString, name);
    SetInfoVersion request({{SetInfoVersion::KeyVersion, version}});
    // These properties are read before prepare(), so they must not depend on the body having been
    // built.
    QVERIFY(request.isFile());
    QCOMPARE(request.fileName(), QStringLiteral("setinfoversion.xml"));
    QCOMPARE(request.requestType(), int(AbstractRequest::Post));
    // No fake UTM is applied in this test, so the URL shows the address in force without one.
    QCOMPARE(request.url(), QStringLiteral("http://localhost:8080/opt/in/InfoVersionTTN"));
    QVERIFY(request.prepare());

    const QStringList lines = request.bodyLines();
    QCOMPARE(lines.size(), 16);
    QCOMPARE(lines.at(12), QStringLiteral("<qp:WBTypeUsed>%1</qp:WBTypeUsed>").arg(name));
    // The body lines carry no line ends, so they are joined into one document before validation.
    const QByteArray document = lines.join(QStringLiteral("\r\n")).toUtf8();
    const QString complaints
        = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
}

void TestSetInfoVersion::wrongVersion_data()
{
    QTest::addColumn<QVariant>("version");
    QTest::newRow("0") << QVariant(0);
    QTest::newRow("4") << QVariant(4);
    QTest::newRow("not a number") << QVariant(QStringLiteral("v2"));
}

void TestSetInfoVersion::wrongVersion()
{
    QFETCH(QVariant, version);
    AutoAnswerDialogs dialogs;
    SetInfoVersion request({{SetInfoVersion::KeyVersion, version}});
    QVERIFY(!request.prepare());
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QStringLiteral("Неверное значение параметра VERSION"));
    QCOMPARE(dialogs.last().fileName, QStringLiteral("setinfoversion.cpp"));
    QVERIFY(request.bodyLines().isEmpty());
}

// Map keys are case-sensitive, so "version" in lower case counts as no parameter at all. The
// message therefore differs from the one for a wrong value.
void TestSetInfoVersion::missingVersion()
{
    AutoAnswerDialogs dialogs;
    SetInfoVersion request({{QStringLiteral("version"), 2}});
    QVERIFY(!request.prepare());
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QStringLiteral("Отсутствует параметр VERSION"));
    QCOMPARE(dialogs.last().fileName, QStringLiteral("setinfoversion.cpp"));
}

void TestSetInfoVersion::fsrarIdPlaces_data()
{
    QTest::addColumn<QString>("fsrarId");
    QTest::addColumn<QString>("written");
    QTest::newRow("organisation") << "030000443640"
                                  << "030000443640";
    QTest::newRow("empty") << ""
                           << "";
    // The written column holds the escaped form, because the test compares raw body lines and not
    // parsed XML.
    QTest::newRow("escaped") << "0300<&>"
                             << "0300&lt;&amp;&gt;";
    QTest::newRow("placeholder text") << "@VERSION@"
                                      << "@VERSION@";
}

void TestSetInfoVersion::fsrarIdPlaces()
{
    QFETCH(QString, fsrarId);
    QFETCH(QString, written);
    Settings::setFsrarId(fsrarId);
    SetInfoVersion request({{SetInfoVersion::KeyVersion, 2}});
    QVERIFY(request.prepare());
    const QStringList lines = request.bodyLines();
    QCOMPARE(lines.at(7), QStringLiteral("<ns:FSRAR_ID>%1</ns:FSRAR_ID>").arg(written));
    QCOMPARE(lines.at(11), QStringLiteral("<qp:ClientId>%1</qp:ClientId>").arg(written));
    // The version must still be filled in correctly when the FSRAR ID is itself the text
    // "@VERSION@", which has to stay as it is in the two lines above.
    QCOMPARE(lines.at(12), QStringLiteral("<qp:WBTypeUsed>WayBill_v2</qp:WBTypeUsed>"));
}

void TestSetInfoVersion::uploadToTheUtm()
{
    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();
    // Switched on before the upload, because the checks on the incoming listing below need the
    // ticket that the fake makes in answer.
    utm.setTicketsForUploads(true);
    Settings::setSaveUtmFiles(true);
    const QString saved = m_home.filePath(QStringLiteral("logs/utm/in"));
    // The folder is made before the upload and must hold no files yet, since exactly one is
    // expected in it afterwards.
    QVERIFY(QDir().mkpath(saved));

    SetInfoVersion request({{SetInfoVersion::KeyVersion, 3}});
    // The transport is driven directly here, so the test prepares the request itself before
    // handing it over.
    QVERIFY(request.prepare());
    UtmTransport transport;
    transport.execute(&request);
    QVERIFY2(transport.ok(), qPrintable(transport.errorText()));

    const FakeUtm::Request got = utm.lastRequest();
    QCOMPARE(got.method, QByteArray("POST"));
    QCOMPARE(got.target, QStringLiteral("/opt/in/InfoVersionTTN"));
    QCOMPARE(got.parts.size(), 1);
    // The same bytes are expected as the body of the request, as the uploaded part and as the
    // document the UTM lists as sent.
    const QByteArray document = RequestTests::documentOf(request);
    QCOMPARE(got.parts.at(0).name, QStringLiteral("xml_file"));
    QCOMPARE(got.parts.at(0).fileName, QStringLiteral("setinfoversion.xml"));
    QCOMPARE(got.parts.at(0).content, document);

    // The acknowledgement names the document the UTM now lists as sent.
    const UtmReplyItem reply = request.utmReply();
    QVERIFY(!reply.url.isEmpty());
    QVERIFY(!reply.sign.isEmpty());
    QCOMPARE(utm.outgoingUrls().size(), 1);
    QCOMPARE(utm.document(utm.outgoingUrls().at(0)), document);

    // EGAIS answers with a ticket in the incoming listing.
    QCOMPARE(utm.incomingUrls().size(), 1);
    const QByteArray ticket = utm.document(utm.incomingUrls().at(0));
    // The ticket is tied to its upload by carrying the address from the reply as its TransportId.
    QVERIFY(ticket.contains("<tc:TransportId>" + reply.url.toUtf8() + "</tc:TransportId>"));
    QVERIFY(ticket.contains("<tc:DocType>InfoVersionTTN</tc:DocType>"));
    const QString complaints
        = EgaisSchema::validate(ticket, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));

    const QStringList files = QDir(saved).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // The pattern is anchored at both ends, so the whole name must match:
    // 12345678-123456789-InfoVersionTTN.xml would pass, and one digit fewer in either group would
    // not. The last part equals the final segment of the upload URL.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}-\\d{9}-InfoVersionTTN\\.xml$"))
                 .match(files.at(0))
                 .hasMatch(),
             qPrintable(files.at(0)));
}

QTEST_GUILESS_MAIN(TestSetInfoVersion)
#include "tst_setinfoversion.moc"
