/*
 * Tests the requests that send a waybill in three document versions, and then the tools that judge
 * the documents. A row gives the version; makeRequest() wraps a pointer to the waybill in the
 * matching request and replyOf() reads its answer with the same version number. The waybill tests
 * either send through a FakeUtm or call prepare() alone and look at the lines or the joined
 * document. The last three tests turn to XmlCompare, EgaisSchema and SpawnedProgram, because a
 * comparison or schema check that accepted everything would let the other tests pass for no
 * reason.
 */
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"
#include "fixtures/fakeutm.h"
#include "fixtures/requesttests.h"
#include "fixtures/spawnedprogram.h"
#include "fixtures/testhome.h"
#include "fixtures/uploadrun.h"
#include "fixtures/xmlcompare.h"
#include "fixtures/xmltestutils.h"
#include "requests/sendwaybillrequest.h"
#include "requests/sendwaybillv2request.h"
#include "requests/sendwaybillv3request.h"
#include "settings/settings.h"

#include <QtTest>

#include <memory>

#include <csignal>
#include <pthread.h>

namespace {

using RequestTests::documentOf;
using RequestTests::pointer;
using XmlTestUtils::elementText;

// The request of that document version for the waybill, which must outlive
// its prepare().
std::unique_ptr<AbstractRequest> makeRequest(int version, const QVariantMap &parameters)
{
    // Versions 1 and 2 are picked by number, and any other number gives the third version, here
    // and in replyOf().
    switch (version) {
    case 1:
        return std::unique_ptr<AbstractRequest>(new SendWaybillRequest(parameters));
    case 2:
        return std::unique_ptr<AbstractRequest>(new SendWaybillV2Request(parameters));
    default:
        return std::unique_ptr<AbstractRequest>(new SendWaybillV3Request(parameters));
    }
}

std::unique_ptr<AbstractRequest> makeRequest(int version, const WaybillItem &waybill)
{
    // Only the address is stored, nothing of the waybill is copied. A temporary waybill would be
    // gone before prepare() reads it, so the tests keep theirs in a local variable.
    return makeRequest(version, {{QStringLiteral("WAYBILL"), pointer(&waybill)}});
}

UtmReplyItem replyOf(int version, const AbstractRequest *request)
{
    // The casts are unchecked: the version must be the one given to makeRequest().
    switch (version) {
    case 1:
        return static_cast<const SendWaybillRequest *>(request)->utmReply();
    case 2:
        return static_cast<const SendWaybillV2Request *>(request)->utmReply();
    default:
        return static_cast<const SendWaybillV3Request *>(request)->utmReply();
    }
}

// The lines from the first one equal to `from` up to the first `to` after it,
// both excluded.
QStringList linesBetween(const QStringList &lines, const QString &from, const QString &to)
{
    const int start = lines.indexOf(from);
    // The search starts after the first line found, so a `to` that stands before it does not
    // count.
    const int end = start < 0 ? -1 : lines.indexOf(to, start + 1);
    // The made-up line can match no expected list, so a missing tag fails the comparison with a
    // text that names both tags, and is not taken for an empty part.
    if (start < 0 || end < 0)
        return {QStringLiteral("<no %1 ... %2>").arg(from, to)};
    // With `from` at index 4 and `to` at 7 this takes two lines from index 5. When they are
    // neighbours, 4 and 5, the length is 0 and the list is empty.
    return lines.mid(start + 1, end - start - 1);
}

// The expected side of every row in the comparison test. The rows make the actual side by
// replacing pieces of this text, so the pieces must match it to the blank and the line break.
const char comparedDocument[] = "<?xml version=\"1.0\"?>\n"
                                "<a:Root xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" v=\"1\">\n"
                                "  <b:First>one</b:First>\n"
                                "  <b:Second x=\"2\"> two </b:Second>\n"
                                "</a:Root>\n";

} // namespace

class TestWaybillRequests : public RequestTest
{
    Q_OBJECT

private slots:

    void postedDocuments_data();
    void postedDocuments();
    void headerValues_data();
    void headerValues();
    void emptyPartsLeaveTheirBlankLines_data();
    void emptyPartsLeaveTheirBlankLines();
    void valuesAreSentAsText_data();
    void valuesAreSentAsText();
    void waybillParameterErrors_data();
    void waybillParameterErrors();
    void comparisonSeesEveryDifference_data();
    void comparisonSeesEveryDifference();
    void schemaCheckSeesWhatTheSchemaRefuses_data();
    void schemaCheckSeesWhatTheSchemaRefuses();
    void checkersProgramRunsToItsEnd_data();
    void checkersProgramRunsToItsEnd();
};

void TestWaybillRequests::postedDocuments_data()
{
    // The base column is the waybill's ground for delivery, a contract in these rows. The return
    // leaves it and the note empty, so the second version is also posted without them.
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected");

    // Every waybill names a supplier: only the first version writes it.
    const QString base = QStringLiteral("Договор поставки № 5 от 01.02.2024");
    const QString note = QStringLiteral("Отгрузка со склада");
    QTest::newRow("1: invoice") << 1 << int(WaybillItem::Outgoing) << base << note
                                << "/opt/in/WayBill"
                                << "waybill.xml"
                                << "waybill_v1.xml";
    QTest::newRow("2: return") << 2 << int(WaybillItem::Return) << ""
                               << ""
                               << "/opt/in/WayBill_v2"
                               << "waybill_v2.xml"
                               << "waybill_v2.xml";
    // The positions carry their form-B ids and excise marks.
    QTest::newRow("3: invoice") << 3 << int(WaybillItem::Outgoing) << base << note
                                << "/opt/in/WayBill_v3"
                                << "waybill_v3.xml"
                                << "waybill_v3.xml";
}

void TestWaybillRequests::postedDocuments()
{
    QFETCH(int, version);
    QFETCH(int, type);
    QFETCH(QString, base);
    QFETCH(QString, note);
    QFETCH(QString, target);
    QFETCH(QString, fileName);
    QFETCH(QString, expected);

    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();

    // The sample serves all three versions; the row sets the type, base and note. The waybill
    // stays in scope past the run, as the request reads it through a pointer.
    WaybillItem waybill = EgaisSamples::outgoingWaybill();
    waybill.type = type;
    waybill.base = base;
    waybill.comment = note;
    waybill.supplier = EgaisSamples::producer();

    std::unique_ptr<AbstractRequest> request = makeRequest(version, waybill);
    QCOMPARE(request->requestType(), int(AbstractRequest::Post));
    // The target loses its slash because the base URL ends with one.
    QCOMPARE(request->url(), utm.baseUrl() + target.mid(1));
    const UploadRun run = UploadRun::run(*request);
    QVERIFY(run.prepared);
    QVERIFY2(run.ok, qPrintable(run.errorText));

    // Compares what the fake UTM received with what the request says it sent; the checks after it
    // can then work on run.document alone.
    const QString wrong
        = UploadRun::checkReceived(utm.lastRequest(), target, fileName, run.document);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QString complaints
        = EgaisSchema::validate(run.document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    // Comes after the schema check, since a document can fit the schema and still hold the wrong
    // values.
    const QString diff = RequestTests::differenceFromExpected(run.document, expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    const UtmReplyItem reply = replyOf(version, request.get());
    QVERIFY(!reply.url.isEmpty());
    QVERIFY(!reply.sign.isEmpty());
}

void TestWaybillRequests::headerValues_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("nullDates");
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("shippingDate");

    // Types 1 and 3 are both written as an invoice and only type 2 as a return. The dates are
    // those of the sample waybill, with the shipping one day after the waybill itself.
    for (int version = 1; version <= 3; ++version) {
        QTest::addRow("%d: incoming", version) << version << 1 << false << "WBInvoiceFromMe"
                                               << "2024-02-07"
                                               << "2024-02-08";
        QTest::addRow("%d: return", version) << version << 2 << false << "WBReturnFromMe"
                                             << "2024-02-07"
                                             << "2024-02-08";
        QTest::addRow("%d: outgoing, no dates", version)
            << version << 3 << true << "WBInvoiceFromMe"
            << ""
            << "";
    }
}

void TestWaybillRequests::headerValues()
{
    QFETCH(int, version);
    QFETCH(int, type);
    QFETCH(bool, nullDates);
    QFETCH(QString, typeText);
    QFETCH(QString, date);
    QFETCH(QString, shippingDate);

    WaybillItem waybill = EgaisSamples::outgoingWaybill();
    waybill.type = type;
    // A default QDateTime is null, and both date elements must then be empty rather than missing.
    if (nullDates) {
        waybill.date = QDateTime();
        waybill.shipDate = QDateTime();
    }
    std::unique_ptr<AbstractRequest> request = makeRequest(version, waybill);
    QVERIFY(request->prepare());
    const QStringList lines = request->bodyLines();
    // Whole lines are compared, so a blank more or less around an element would fail as well.
    QVERIFY(lines.contains(QStringLiteral("<wb:Type>%1</wb:Type>").arg(typeText)));
    QVERIFY(lines.contains(QStringLiteral("<wb:Date>%1</wb:Date>").arg(date)));
    QVERIFY(
        lines.contains(QStringLiteral("<wb:ShippingDate>%1</wb:ShippingDate>").arg(shippingDate)));
    // Comparing two bools tests both sides: the first version must have the line, the others must
    // not.
    QCOMPARE(lines.contains(QStringLiteral("<wb:UnitType>Packed</wb:UnitType>")), version == 1);
}

void TestWaybillRequests::emptyPartsLeaveTheirBlankLines_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("supplierHasId");
    QTest::addColumn<QStringList>("afterConsignee"); // up to the Transport element
    QTest::addColumn<bool>("positions");

    // The two blanks are what is left of a template line when nothing was put into it. The first
    // version leaves them for a supplier without an id, the second whether or not there is an id,
    // and the third has no such line.
    const QString blanks = QStringLiteral("  ");
    QTest::newRow("1: supplier without an id") << 1 << false << QStringList{blanks} << true;
    QTest::newRow("2: supplier not written") << 2 << true << QStringList{blanks} << true;
    QTest::newRow("3: no supplier line") << 3 << true << QStringList() << true;
    QTest::newRow("2: no positions") << 2 << false << QStringList{blanks} << false;
}

void TestWaybillRequests::emptyPartsLeaveTheirBlankLines()
{
    QFETCH(int, version);
    QFETCH(bool, supplierHasId);
    QFETCH(QStringList, afterConsignee);
    QFETCH(bool, positions);

    WaybillItem waybill = EgaisSamples::outgoingWaybill();
    waybill.supplier = EgaisSamples::producer();
    // Clearing the registration id alone is enough for the first version to leave the supplier
    // out; the rest of the supplier stays filled.
    if (!supplierHasId)
        waybill.supplier.clientRegId.clear();
    if (!positions)
        waybill.positions.clear();
    std::unique_ptr<AbstractRequest> request = makeRequest(version, waybill);
    QVERIFY(request->prepare());
    const QStringList lines = request->bodyLines();

    QCOMPARE(
        linesBetween(lines, QStringLiteral("</wb:Consignee>"), QStringLiteral("<wb:Transport>")),
        afterConsignee);
    // No base and no note: nothing at all between the transport and the end
    // of the header.
    QCOMPARE(linesBetween(lines, QStringLiteral("</wb:Transport>"), QStringLiteral("</wb:Header>")),
             QStringList());
    // Should either tag be missing, the one made-up line comes back and fails the next check.
    const QStringList content
        = linesBetween(lines, QStringLiteral("<wb:Content>"), QStringLiteral("</wb:Content>"));
    // The content ends with a line of two blanks whether or not there are positions before it.
    QCOMPARE(content.last(), QStringLiteral("  "));
    // The sample waybill has two positions.
    QCOMPARE(content.count(QStringLiteral("<wb:Position>")), positions ? 2 : 0);
    if (positions)
        QCOMPARE(content.first(), QStringLiteral("<wb:Position>"));
}

void TestWaybillRequests::valuesAreSentAsText_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("value");

    // The last value looks escaped already. It must be escaped once more, so that reading the
    // document gives "a&amp;b" again and not "a&b".
    const QStringList values
        = {QStringLiteral("ООО \"Ромашка\" & <Ко>"),
           QStringLiteral("@NOTE@ @POSITIONS@ @FSRAR_ID@"), QStringLiteral("a&amp;b")};
    for (int version = 1; version <= 3; ++version) {
        for (int i = 0; i < values.size(); ++i)
            QTest::addRow("%d, value %d", version, i + 1) << version << values.at(i);
    }
}

void TestWaybillRequests::valuesAreSentAsText()
{
    QFETCH(int, version);
    QFETCH(QString, value);

    WaybillItem waybill = EgaisSamples::outgoingWaybill();
    // The identity and number take the first 20 characters: "@NOTE@ @POSITIONS@ @FSRAR_ID@"
    // becomes "@NOTE@ @POSITIONS@ @", which still holds two whole placeholders. trimmed() drops a
    // blank that a cut could leave at the end.
    waybill.identity = value.left(20).trimmed();
    waybill.number = value.left(20).trimmed();
    waybill.base = value;
    waybill.comment = value;
    std::unique_ptr<AbstractRequest> request = makeRequest(version, waybill);
    QVERIFY(request->prepare());
    const QByteArray document = documentOf(*request);

    const QString complaints
        = EgaisSchema::validate(document, QStringLiteral("WB_DOC_SINGLE_01.xsd"));
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    // Compared with the shortened fields; the base and the note below must come back whole.
    QCOMPARE(elementText(document, QStringLiteral("Identity")), waybill.identity);
    QCOMPARE(elementText(document, QStringLiteral("NUMBER")), waybill.number);
    QCOMPARE(elementText(document, QStringLiteral("Base")), value);
    QCOMPARE(elementText(document, QStringLiteral("Note")), value);
    QCOMPARE(elementText(document, QStringLiteral("FSRAR_ID")), QStringLiteral("030000443640"));
}

void TestWaybillRequests::waybillParameterErrors_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("form"); // 0 missing, 1 null pointer, 2 not a pointer
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("fileName");

    // In the order of the versions: version 1 takes index 0.
    const char *files[]
        = {"sendwaybillrequest.cpp", "sendwaybillv2request.cpp", "sendwaybillv3request.cpp"};
    for (int version = 1; version <= 3; ++version) {
        const QString file = QLatin1String(files[version - 1]);
        QTest::addRow("%d: missing", version)
            << version << 0 << "Отсутствует параметр WAYBILL" << file;
        QTest::addRow("%d: null", version) << version << 1 << "Пустой параметр WAYBILL" << file;
        QTest::addRow("%d: number", version) << version << 2 << "Пустой параметр WAYBILL" << file;
    }
}

void TestWaybillRequests::waybillParameterErrors()
{
    QFETCH(int, version);
    QFETCH(int, form);
    QFETCH(QString, message);
    QFETCH(QString, fileName);

    // Made and checked before the request, which it then runs and judges by the message and the
    // source file that must be reported.
    RequestTests::Refusal refusal;
    QVERIFY(refusal.isReady());

    QVariantMap parameters;
    // The lower-case key is there on purpose: QVariantMap tells cases apart, so WAYBILL still
    // counts as missing. The other forms use the right key with a null pointer or with the number
    // 17, and both get the message about an empty parameter.
    if (form == 0)
        parameters.insert(QStringLiteral("waybill"), pointer(nullptr));
    else if (form == 1)
        parameters.insert(QStringLiteral("WAYBILL"), pointer(nullptr));
    else
        parameters.insert(QStringLiteral("WAYBILL"), 17);
    std::unique_ptr<AbstractRequest> request = makeRequest(version, parameters);
    const QString wrong = refusal.check(*request, message, fileName);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // A refused request must leave no document behind.
    QVERIFY(documentOf(*request).isEmpty());
}

void TestWaybillRequests::comparisonSeesEveryDifference_data()
{
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QString>("difference"); // empty: alike

    // QByteArray::replace() changes every occurrence, and changes nothing when the piece is not
    // found; a row would then compare two equal documents.
    const auto changed = [](const QByteArray &before, const QByteArray &after) {
        return QByteArray(comparedDocument).replace(before, after);
    };
    // Indentation, a comment and a Windows line end must not count as differences.
    QTest::newRow("layout and comments")
        << changed("  <b:First>", "<!-- c --><b:First>\r\n") << QString();
    // The path names the expected element. Its number counts the elements of the same name from 1,
    // which is why b:Second is [1] below although it is the second child.
    QTest::newRow("prefix") << changed("<b:First>one</b:First>", "<a:First>one</a:First>")
                            << "/a:Root/b:First[1]: element <a:First>, expected <b:First>";
    QTest::newRow("namespace") << changed("urn:b", "urn:c") << "/a:Root: namespace declarations";
    // The same elements in another order count as different, and the report stops at the first
    // place that does not fit.
    QTest::newRow("order") << QByteArray("<a:Root xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" v=\"1\">"
                                         "<b:Second x=\"2\">two</b:Second><b:First>one</b:First>"
                                         "</a:Root>")
                           << "/a:Root/b:First[1]: element <b:Second>, expected <b:First>";
    QTest::newRow("text") << changed(">one<", ">One<")
                          << "/a:Root/b:First[1]: text \"One\", expected \"one\"";
    QTest::newRow("attribute") << changed("x=\"2\"", "x=\"3\"")
                               << "/a:Root/b:Second[1]: attributes";
    // Nothing is expected at this place, so the path takes the name of the element that was found.
    QTest::newRow("extra element") << changed("</a:Root>", "<b:Third/></a:Root>")
                                   << "/a:Root/b:Third[1]: unexpected element <b:Third>";
    QTest::newRow("missing element") << changed("  <b:Second x=\"2\"> two </b:Second>\n", "")
                                     << "/a:Root/b:Second[1]: missing element <b:Second>";
    // The end tag no longer matches its start tag, so the actual document cannot be read at all.
    QTest::newRow("not XML") << changed("</a:Root>", "</a:Rot>")
                             << "actual document: not well-formed";
}

void TestWaybillRequests::comparisonSeesEveryDifference()
{
    QFETCH(QByteArray, actual);
    QFETCH(QString, difference);

    const QString found = XmlCompare::difference(actual, comparedDocument);
    // An empty text means that the documents are alike. Otherwise only the beginning is compared,
    // as the report may go on with details.
    if (difference.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.startsWith(difference), qPrintable(found));
}

// The schema check that the tests above lean on: a waybill as the program
// writes it passes, one that the schema or XML refuses does not, and the
// validator's own words come back.
void TestWaybillRequests::schemaCheckSeesWhatTheSchemaRefuses_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("complaint");

    const QString waybillSchema = QStringLiteral("WB_DOC_SINGLE_01.xsd");
    // An empty `from` leaves the document as it is, and an empty complaint means that the check
    // must pass. This row shows that the failures below come from the changes made.
    QTest::newRow("as written") << "" << "" << waybillSchema << "";
    QTest::newRow("an element the schema does not know")
        << "<wb:NUMBER>" << "<wb:Unknown/><wb:NUMBER>" << waybillSchema << "Unknown";
    QTest::newRow("not well-formed") << "</ns:Documents>" << "" << waybillSchema
                                     << "Documents";
    // A schema that cannot be found has to give a complaint too; an empty text would count as a
    // valid document.
    QTest::newRow("no such schema") << "" << "" << "NoSuchSchema.xsd" << "NoSuchSchema.xsd";
}

void TestWaybillRequests::schemaCheckSeesWhatTheSchemaRefuses()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, schema);
    QFETCH(QString, complaint);

    const WaybillItem waybill = EgaisSamples::outgoingWaybill();
    std::unique_ptr<AbstractRequest> request = makeRequest(3, waybill);
    QVERIFY(request->prepare());
    QByteArray document = documentOf(*request);
    if (!from.isEmpty()) {
        // Without this a piece that is no longer in the document would leave it unchanged, and the
        // row would say nothing about the change it stands for.
        QVERIFY(document.contains(from.toUtf8()));
        document.replace(from.toUtf8(), to.toUtf8());
    }

    const QString complaints = EgaisSchema::validate(document, schema);
    if (complaint.isEmpty())
        QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
    else
        QVERIFY2(complaints.contains(complaint), qPrintable(complaints));
}

// How the check runs its validator: to its exit, with its words and its
// exit code, with no signal that the test ignores or blocks, and killed by
// the guard when it outlives it, also after closing its output.
void TestWaybillRequests::checkersProgramRunsToItsEnd_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("testsSignal"); // what the test does with SIGUSR1
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("guardMs");

    // Two minutes in milliseconds, far longer than these scripts take, so the guard plays no part
    // in their rows.
    const int never = 120000;
    const QString shell = QStringLiteral("/bin/sh");
    // The shell signals itself. With the default action SIGUSR1 ends it at once, so the word after
    // it appears only if the signal was still ignored or blocked in the shell.
    const QString signalled = QStringLiteral("kill -USR1 $$; echo survived");
    // Both streams come back in one output, in the order written, and an exit code other than 0
    // still counts as finished.
    QTest::newRow("its words and exit code")
        << shell << "echo out; echo err >&2; exit 3" << "" << true << true << 3
        << QByteArray("out\nerr\n") << never;
    // Signalled, it ends as the signal's default has it.
    QTest::newRow("a signal the test ignores")
        << shell << signalled << "ignored" << true << true << -1 << QByteArray() << never;
    QTest::newRow("a signal the test blocks")
        << shell << signalled << "blocked" << true << true << -1 << QByteArray() << never;
    // The shell closes both streams and then becomes the sleep itself, so no child is left when
    // the guard strikes after 500 ms of the 10 s. A runner that waited only for the end of the
    // output would miss that the program is still running.
    QTest::newRow("lingering after closing its output")
        << shell << "exec >&- 2>&-; exec sleep 10" << "" << true << false << -1 << QByteArray()
        << 500;
    // Nothing was started, so nothing finished either, and the exit code is -1 as it is for a
    // killed program.
    QTest::newRow("no such program")
        << "/nonexistent/xmllint" << "" << "" << false << false << -1 << QByteArray() << never;
}

void TestWaybillRequests::checkersProgramRunsToItsEnd()
{
    QFETCH(QString, program);
    QFETCH(QString, script);
    QFETCH(QString, testsSignal);
    QFETCH(bool, started);
    QFETCH(bool, finished);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(int, guardMs);

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    // An ignored signal stays ignored in a program started by exec, and a blocked one stays
    // blocked. The runner must undo both, or the shell would live on and print its word.
    if (testsSignal == QLatin1String("ignored"))
        QCOMPARE(::sigaction(SIGUSR1, &ignore, &previous), 0);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // Blocks the signal for the calling thread, the one that starts the program.
    if (testsSignal == QLatin1String("blocked"))
        QCOMPARE(::pthread_sigmask(SIG_BLOCK, &usr1, nullptr), 0);
    const SpawnedProgram run = SpawnedProgram::run(
        program, script.isEmpty() ? QStringList() : QStringList{QStringLiteral("-c"), script},
        guardMs);
    // Put back before the results are compared: a failing QCOMPARE returns at once and would leave
    // the signal ignored for the rows that follow.
    if (testsSignal == QLatin1String("ignored"))
        ::sigaction(SIGUSR1, &previous, nullptr);
    // Done before the comparisons for the same reason.
    if (testsSignal == QLatin1String("blocked"))
        ::pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);

    // Started and finished are compared first, as they tell what the exit code and the output can
    // mean.
    QCOMPARE(run.started, started);
    QCOMPARE(run.finished, finished);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.output, output);
}

// Supplies main() without a GUI; the generated moc file must follow for the class declared here.
QTEST_GUILESS_MAIN(TestWaybillRequests)
#include "tst_waybillrequests.moc"
