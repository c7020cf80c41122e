// Documents of the UTM's incoming listing fetched into records: each request
// class hands the whole reply to its reader; the two list replies take their
// Client and Product elements; failures leave the result empty.

#include "fixtures/autoanswerdialogs.h"
#include "fixtures/egaisschema.h"
#include "fixtures/fakeutm.h"
#include "fixtures/xmltestutils.h"
#include "requests/getformbrequest.h"
#include "requests/getformbv2request.h"
#include "requests/getorganizationsrequest.h"
#include "requests/getproductionrequest.h"
#include "requests/getrestbarcodesrequest.h"
#include "requests/getrestsrequest.h"
#include "requests/getticketrequest.h"
#include "requests/getwaybillactrequest.h"
#include "requests/getwaybillactv2request.h"
#include "requests/getwaybillrequest.h"
#include "requests/getwaybillv2request.h"
#include "requests/getwaybillv3request.h"
#include "requests/urlitem.h"
#include "settings/settings.h"
#include "transport/utmtransport.h"

#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

// The one schema against which fixtures, tickets and generated client lists are all validated.
const QString DocumentsSchema = QStringLiteral("WB_DOC_SINGLE_01.xsd");

QByteArray fixture(const QString &name)
{
    return XmlTestUtils::readFixture("application/records/data/" + name);
}

// The flag switches two things at once: false makes an accepted ticket that is not about an
// operation, true an operation that was not accepted. Read back, the conclusion is 1 for the first
// and 2 for the second.
QByteArray ticketDocument(bool operation)
{
    FakeUtm::Ticket ticket;
    ticket.transportId = "5b1f0a7e-3c2d-4e8f-9a6b-1c2d3e4f5a6b";
    ticket.regId = "TTN-0123456789";
    ticket.docType = "WayBillAct_v3";
    ticket.operation = operation;
    ticket.accepted = !operation;
    // The quotes and the ampersand must be escaped in the XML and come back as written.
    ticket.comment = "Акт \"принят\" & зарегистрирован";
    return FakeUtm::ticket(ticket);
}

// A ReplyClient_v2 reply with one Client per registration id, each written
// with the prefix given (empty: no prefix), and `after` behind the list.
QByteArray clientsReply(const QStringList &regIds,
                        const QString &prefix = "rc:", const QString &after = QString())
{
    // Only the Client elements take the prefix; the Clients list around them stays "rc:". No
    // default namespace is declared, so with an empty prefix a Client belongs to no namespace at
    // all.
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ns:Documents Version=\"1.0\" "
                  "xmlns:ns=\"http://fsrar.ru/WEGAIS/WB_DOC_SINGLE_01\" "
                  "xmlns:rc=\"http://fsrar.ru/WEGAIS/ReplyClient_v2\" "
                  "xmlns:oref=\"http://fsrar.ru/WEGAIS/ClientRef_v2\">\n"
                  "<ns:Owner><ns:FSRAR_ID>030000194005</ns:FSRAR_ID></ns:Owner>\n"
                  "<ns:Document><ns:ReplyClient_v2><rc:Clients>\n";
    // The id goes in twice, as ClientRegId and within FullName, so "ООО 010000000003" occurs once
    // in a reply and marks a spot behind that client's id. organisationsOfABrokenReply() cuts
    // there.
    for (const QString &regId : regIds)
        xml += QString("<%1Client><oref:OrgInfoV2><oref:UL><oref:INN>7841051711</oref:INN>"
                       "<oref:KPP>771543001</oref:KPP><oref:ClientRegId>%2</oref:ClientRegId>"
                       "<oref:FullName>ООО %2</oref:FullName><oref:address>"
                       "<oref:Country>643</oref:Country><oref:RegionCode>77</oref:RegionCode>"
                       "<oref:description>Москва</oref:description></oref:address></oref:UL>"
                       "</oref:OrgInfoV2></%1Client>\n")
                   .arg(prefix, regId);
    // `after` lands outside Clients but still inside ReplyClient_v2, which is where a stray Client
    // has to be ignored.
    xml += "</rc:Clients>" + after + "</ns:ReplyClient_v2></ns:Document></ns:Documents>\n";
    // The bytes have to be UTF-8, as the declaration at the top says.
    return xml.toUtf8();
}

// Keeps order and duplicates, so comparing the result with a list checks the count and the
// sequence as well.
QStringList regIdsOf(const QList<PersonItem> &organizations)
{
    QStringList ids;
    for (const PersonItem &organization : organizations)
        ids << organization.clientRegId;
    return ids;
}

// What a record says, in short: enough to tell a document read by the wrong
// reader or not at all.
QString describe(const WaybillItem &waybill)
{
    // value(0) gives a default position when the list is empty, so a waybill that was not read
    // shows up as "0 positions" with no code instead of failing on an index.
    return QString("%1 v%2, %3 positions, first %4")
        .arg(waybill.number)
        .arg(waybill.xmlVersion)
        .arg(waybill.positions.size())
        .arg(waybill.positions.value(0).product.egaisCode);
}

QString describe(const FormBItem &formB)
{
    return QString("%1, %2 positions, first %3")
        .arg(formB.wbRegId)
        .arg(formB.positions.size())
        .arg(formB.positions.value(0).formBRegId);
}

QString describe(const TicketItem &ticket)
{
    // The comment is free text and goes in with the last arg() call: put in earlier, something
    // like "%4" inside it would be taken for a place to fill.
    return QString("%1 %2 %3 %4")
        .arg(ticket.regId)
        .arg(ticket.conclusion)
        .arg(ticket.conclusionDate.toString(Qt::ISODate), ticket.comments);
}

QString describe(const ActItem &act)
{
    // For "7 TTN-0000042016 3, 2 positions" the parts are the act number, the waybill's
    // registration id, the type as a number and the count.
    return QString("%1 %2 %3, %4 positions")
        .arg(act.actNumber, act.wbrId)
        .arg(act.type)
        .arg(act.positions.size());
}

QString describe(const Store &store)
{
    // The kinds of all positions are listed, not just the first, since the kind is what tells a
    // stock reply ("0 0 0") from a shop reply ("1 1").
    QStringList kinds;
    for (const StoreItem &position : store.positions)
        kinds << QString::number(position.storeKind);
    const StoreItem first = store.positions.value(0);
    return QString("%1, kinds %2, first %3 %4")
        .arg(store.restsDate.toString(Qt::ISODate), kinds.join(' '), first.product.egaisCode,
             first.formBRegId);
}

QString describe(const FMarksItem &fmarks)
{
    return QString("%1, %2 marks").arg(fmarks.formBRegId()).arg(fmarks.marks().size());
}

// A fetch request of the document type, as the inbox makes them.
std::unique_ptr<AbstractRequest> requestFor(const QString &type)
{
    // The address serves only to construct the request; the test that uses this function hands
    // replies over with setReply() and sends nothing.
    const QVariantMap url{{"URL", "http://localhost:8080/opt/out/" + type + "/1"}};
    if (type == "WayBill")
        return std::make_unique<GetWaybillRequest>(url);
    if (type == "WayBill_v2")
        return std::make_unique<GetWaybillV2Request>(url);
    if (type == "WayBill_v3")
        return std::make_unique<GetWaybillV3Request>(url);
    if (type == "FORMBREGINFO")
        return std::make_unique<GetFormBRequest>(url);
    if (type == "FORM2REGINFO")
        return std::make_unique<GetFormBV2Request>(url);
    if (type == "Ticket")
        return std::make_unique<GetTicketRequest>(url);
    if (type == "WayBillAct")
        return std::make_unique<GetWaybillActRequest>(url);
    if (type == "WayBillAct_v2")
        return std::make_unique<GetWaybillActV2Request>(url);
    // Takes ReplyRests, ReplyRests_v2 and ReplyRestsShop alike. ReplyRestBCode has no "s" after
    // "Rest", so it does not match here and reaches its own branch.
    if (type.startsWith("ReplyRests"))
        return std::make_unique<GetRestsRequest>(url);
    if (type == "ReplyRestBCode")
        return std::make_unique<GetRestBarcodesRequest>(url);
    if (type == "ReplyClient_v2")
        return std::make_unique<GetOrganizationsRequest>(url);
    if (type == "ReplyAP")
        return std::make_unique<GetProductionRequest>(url);
    // An unknown type gives null, which the caller has to check before using the result.
    return nullptr;
}

// Produces the expected record by calling the reader directly, with no request in between. The
// document is decoded first, and a QXmlStreamReader over a QString pays no heed to the encoding
// declared in the text.
template<typename Record>
Record readWith(Record (*reader)(QXmlStreamReader &), const QByteArray &document)
{
    QXmlStreamReader xml(QString::fromUtf8(document));
    return reader(xml);
}

} // namespace

// Most tests go through fetch(), which makes a real exchange with the fake server; the ones about
// completeness and encoding use setReply() alone. A new document type needs a branch in
// requestFor() and one in documentFetchedIntoItsRecord(), besides its data rows.
class TestIncomingRequests : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fixturesAreValidDocuments_data();
    void fixturesAreValidDocuments();
    void documentFetchedIntoItsRecord_data();
    void documentFetchedIntoItsRecord();
    void brokenOffReplyIsIncomplete_data();
    void brokenOffReplyIsIncomplete();
    void restsReplyReadAsItsText_data();
    void restsReplyReadAsItsText();
    void organisations();
    void organisationsTakenByLocalName();
    void organisationsOfABrokenReply();
    void products();
    void emptyReply();
    void failedExchangeLeavesTheDefault();
    void waybillWithoutUrlGoesNowhere();
    void fetchWithoutUrlIsNotSent();

private:
    // Lists the document, fetches it with a request of that class and checks
    // that one GET went to the listed URL.
    template<typename Request>
    std::unique_ptr<Request> fetch(const QString &type, const QByteArray &document);

    // Compares the fetched record with what the reader makes of the same document and leaves its
    // description in m_summary. A failed check returns from this helper only, so the caller has to
    // ask whether the test has failed.
    template<typename Request, typename Record>
    void expectRecord(const QString &type, const QByteArray &document,
                      Record (*reader)(QXmlStreamReader &), Record (Request::*getter)() const);

    // Owned; a new server is made for each test and each data row, so request counts start from
    // nothing.
    FakeUtm *m_utm = nullptr;
    // What the record of the last documentFetchedIntoItsRecord row says.
    QString m_summary;
};

void TestIncomingRequests::init()
{
    Settings::restoreDefaults();
    m_utm = new FakeUtm;
    QVERIFY(m_utm->start());
    // Must follow both the reset, which would undo it, and start(), after which the server can be
    // reached.
    m_utm->applyToSettings();
}

void TestIncomingRequests::cleanup()
{
    delete m_utm;
    m_utm = nullptr;
    Settings::restoreDefaults();
}

// Reports trouble with a warning and a null result, because QVERIFY expands to a plain return and
// cannot stand in a function that returns a value. Callers check the pointer with QVERIFY.
template<typename Request>
std::unique_ptr<Request> TestIncomingRequests::fetch(const QString &type,
                                                     const QByteArray &document)
{
    const QString url = m_utm->addIncoming(type, document);
    // Empties the log so that the count checked below covers this fetch alone, even when a test
    // fetches several times.
    m_utm->clearRequests();
    auto request = std::make_unique<Request>(QVariantMap{{"URL", url}});
    if (!request->prepare()) {
        qWarning() << "not prepared";
        return nullptr;
    }
    UtmTransport transport;
    transport.execute(request.get());
    if (!transport.ok()) {
        qWarning() << transport.errorText();
        return nullptr;
    }
    // The count comes first, as lastRequest() says something only after a request. Just the path
    // of the URL is compared, not its host or query. A fetch of a document must also ask to be
    // logged, unlike listings and deletes.
    if (m_utm->requestCount() != 1 || m_utm->lastRequest().method != "GET"
        || m_utm->lastRequest().path != QUrl(url).path() || !request->logExchange()) {
        qWarning() << "not one GET of" << url;
        return nullptr;
    }
    // The reply lives in the request, so it can be read after the transport has gone out of scope.
    return request;
}

// Record is deduced from the reader and from the getter, so pairing a request with a reader of
// another record type does not compile. Two readers of the same record type can still be mixed up;
// the summary is there for that.
template<typename Request, typename Record>
void TestIncomingRequests::expectRecord(const QString &type, const QByteArray &document,
                                        Record (*reader)(QXmlStreamReader &),
                                        Record (Request::*getter)() const)
{
    // Cleared first, so that after an early return no text of an earlier call is left to be
    // compared.
    m_summary.clear();
    const std::unique_ptr<Request> request = fetch<Request>(type, document);
    QVERIFY(request);
    const Record fetched = (request.get()->*getter)();
    // Both sides may go through the same reader, so this would hold even for a document neither
    // could make sense of. The literal summary in the data row closes that gap.
    QVERIFY(fetched == readWith(reader, document));
    m_summary = describe(fetched);
}

void TestIncomingRequests::fixturesAreValidDocuments_data()
{
    QTest::addColumn<QByteArray>("document");
    // A fixture that broke the schema would make the reading tests prove nothing about real
    // documents, so every one used here is listed.
    for (const char *name :
         {"waybill_v1.xml", "waybill_v2.xml", "waybill_v3.xml", "formb_v1.xml", "formb_v2.xml",
          "waybillact_v1.xml", "waybillact_v2.xml", "replyclient_v2.xml", "replyap_v2.xml",
          "replyrests_v2.xml", "replyrestsshop_v2.xml", "replyrestbcode.xml"})
        QTest::newRow(name) << fixture(name);
    QTest::newRow("ticket") << ticketDocument(false);
    QTest::newRow("operation ticket") << ticketDocument(true);
    // Covers the output of clientsReply() too, with its default prefix and nothing behind the
    // list.
    QTest::newRow("three clients")
        << clientsReply({"010000000001", "010000000002", "010000000003"});
}

void TestIncomingRequests::fixturesAreValidDocuments()
{
    QFETCH(QByteArray, document);
    // Checked separately, so that a fixture that came back empty is reported as such and not as a
    // schema complaint.
    QVERIFY(!document.isEmpty());
    const QString complaints = EgaisSchema::validate(document, DocumentsSchema);
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
}

// The summaries are written out by hand from the fixtures. When a fixture changes, its summary
// here has to change with it.
void TestIncomingRequests::documentFetchedIntoItsRecord_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("summary");
    QTest::newRow("WayBill") << "WayBill" << fixture("waybill_v1.xml")
                             << "42 v1, 2 positions, first 0041018000001306434";
    QTest::newRow("WayBill_v2") << "WayBill_v2" << fixture("waybill_v2.xml")
                                << "118 v2, 3 positions, first 0300207000001191826";
    QTest::newRow("WayBill_v3") << "WayBill_v3" << fixture("waybill_v3.xml")
                                << "ТН-00417 v3, 2 positions, first 0150320000003476153";
    QTest::newRow("FORMBREGINFO") << "FORMBREGINFO" << fixture("formb_v1.xml")
                                  << "TTN-0000042016, 2 positions, first TEST-FB-000000000101";
    QTest::newRow("FORM2REGINFO") << "FORM2REGINFO" << fixture("formb_v2.xml")
                                  << "TTN-0123456789, 2 positions, first FB-000009876543201";
    QTest::newRow("Ticket")
        << "Ticket" << ticketDocument(false)
        << "TTN-0123456789 1 2024-03-01T10:20:30 Акт \"принят\" & зарегистрирован";
    QTest::newRow("Ticket, operation")
        << "Ticket" << ticketDocument(true)
        << "TTN-0123456789 2 2024-03-01T10:20:30 Акт \"принят\" & зарегистрирован";
    QTest::newRow("WayBillAct") << "WayBillAct" << fixture("waybillact_v1.xml")
                                << "7 TTN-0000042016 3, 2 positions";
    QTest::newRow("WayBillAct_v2") << "WayBillAct_v2" << fixture("waybillact_v2.xml")
                                   << "АКТ-118/1 TTN-0000000118 3, 3 positions";
    QTest::newRow("ReplyRests")
        << "ReplyRests" << fixture("replyrests_v2.xml")
        << "2024-03-05T10:15:30, kinds 0 0 0, first 0150320000003476153 FB-000001234567001";
    // The summary ends with a space on purpose: shop positions have no form B id, so the last part
    // of the description is empty.
    QTest::newRow("ReplyRestsShop") << "ReplyRestsShop" << fixture("replyrestsshop_v2.xml")
                                    << "2024-03-06T08:00:00, kinds 1 1, first 0150320000003476153 ";
    QTest::newRow("ReplyRestBCode")
        << "ReplyRestBCode" << fixture("replyrestbcode.xml") << "FB-000004417120193, 3 marks";
}

void TestIncomingRequests::documentFetchedIntoItsRecord()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, document);
    QFETCH(QString, summary);

    // Request class, reader and getter are template arguments or typed pointers and cannot be
    // looked up by a string, hence a branch per type. The versions of a document share a record
    // type but not a reader.
    if (type == "WayBill")
        expectRecord(type, document, &WaybillItem::fromXml, &GetWaybillRequest::waybill);
    else if (type == "WayBill_v2")
        expectRecord(type, document, &WaybillItem::fromXml_v2, &GetWaybillV2Request::waybill);
    else if (type == "WayBill_v3")
        expectRecord(type, document, &WaybillItem::fromXml_v3, &GetWaybillV3Request::waybill);
    else if (type == "FORMBREGINFO")
        expectRecord(type, document, &FormBItem::fromXml, &GetFormBRequest::formB);
    else if (type == "FORM2REGINFO")
        expectRecord(type, document, &FormBItem::fromXml_v2, &GetFormBV2Request::formB);
    else if (type == "Ticket")
        expectRecord(type, document, &TicketItem::fromXml, &GetTicketRequest::ticket);
    else if (type == "WayBillAct")
        expectRecord(type, document, &ActItem::fromXml, &GetWaybillActRequest::act);
    else if (type == "WayBillAct_v2")
        expectRecord(type, document, &ActItem::fromXml_v2, &GetWaybillActV2Request::act);
    else if (type.startsWith("ReplyRests"))
        expectRecord(type, document, &Store::fromXml_v2, &GetRestsRequest::store);
    else if (type == "ReplyRestBCode")
        expectRecord(type, document, &FMarksItem::fromXml, &GetRestBarcodesRequest::fmarks);
    else
        QFAIL("no request for the type");
    // A failed QVERIFY inside expectRecord() leaves that helper, not this function. Without the
    // check a second failure about an empty summary would be raised on top of the first.
    if (!QTest::currentTestFailed())
        QCOMPARE(m_summary, summary);
}

// The whole documents have to be well-formed, as the test first expects each of them to be
// complete.
void TestIncomingRequests::brokenOffReplyIsIncomplete_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("WayBill") << "WayBill" << fixture("waybill_v1.xml");
    QTest::newRow("WayBill_v2") << "WayBill_v2" << fixture("waybill_v2.xml");
    QTest::newRow("WayBill_v3") << "WayBill_v3" << fixture("waybill_v3.xml");
    QTest::newRow("FORMBREGINFO") << "FORMBREGINFO" << fixture("formb_v1.xml");
    QTest::newRow("FORM2REGINFO") << "FORM2REGINFO" << fixture("formb_v2.xml");
    QTest::newRow("Ticket") << "Ticket" << ticketDocument(false);
    QTest::newRow("WayBillAct") << "WayBillAct" << fixture("waybillact_v1.xml");
    QTest::newRow("WayBillAct_v2") << "WayBillAct_v2" << fixture("waybillact_v2.xml");
    QTest::newRow("ReplyRests") << "ReplyRests" << fixture("replyrests_v2.xml");
    QTest::newRow("ReplyRestBCode") << "ReplyRestBCode" << fixture("replyrestbcode.xml");
    // Two clients, so that half of the text ends well before the close of the list.
    QTest::newRow("ReplyClient_v2")
        << "ReplyClient_v2" << clientsReply({"010000000001", "010000000002"});
    QTest::newRow("ReplyAP") << "ReplyAP" << fixture("replyap_v2.xml");
}

// A document cut short reads partly; the request must say so, or the caller
// would store the part and delete the whole from the UTM.
void TestIncomingRequests::brokenOffReplyIsIncomplete()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, document);
    const std::unique_ptr<AbstractRequest> request = requestFor(type);
    QVERIFY(request);

    // One request takes four replies in turn, so the verdict has to be worked out anew for each:
    // it must neither stay true after the whole document nor stay false after the cut one.
    request->setReply(document);
    QVERIFY(request->replyComplete());
    request->setReply(document.left(document.size() / 2));
    QVERIFY(!request->replyComplete());
    // An empty reply counts as incomplete, although emptyReply() shows that fetching one succeeds
    // as an exchange.
    request->setReply(QByteArray());
    QVERIFY(!request->replyComplete());
    request->setReply(document);
    QVERIFY(request->replyComplete());
}

void TestIncomingRequests::restsReplyReadAsItsText_data()
{
    QTest::addColumn<QByteArray>("document");
    const QByteArray sample = fixture("replyrests_v2.xml");
    const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // The rows are built by cutting off exactly this declaration; if the fixture began in another
    // way, mid() would cut the document itself.
    QVERIFY(sample.startsWith(declaration));
    const QByteArray body = sample.mid(declaration.size());
    // The encoding is passed with its quotes, so that rows can choose between single and double
    // ones.
    const auto declared = [&](const QByteArray &encoding) {
        return "<?xml version=\"1.0\" encoding=" + encoding + "?>" + body;
    };
    // The bytes stay UTF-8 in every row, whatever the declaration claims. The last four rows are
    // malformed instead: a space before the declaration, half of the text, the final end tag
    // missing, and a second root element.
    const QList<QPair<const char *, QByteArray>> rows = {
        {"UTF-8", sample},
        {"utf-8 in single quotes", declared("'utf-8'")},
        {"no encoding", "<?xml version=\"1.0\"?>" + body},
        {"no declaration", body.trimmed()},
        {"byte order mark", "\xEF\xBB\xBF" + sample},
        {"another encoding declared", declared("\"windows-1251\"")},
        {"UTF-16 declared", declared("\"UTF-16\"")},
        {"unknown encoding declared", declared("\"x-none\"")},
        {"space before the declaration", " " + sample},
        {"cut short", sample.left(sample.size() / 2)},
        {"broken after the positions", sample.left(sample.lastIndexOf("</"))},
        {"text after the document", sample + "<extra/>"},
    };
    // Bytes that are no UTF-8 in a product's name: the text has U+FFFD there
    // and every position is read all the same.
    const QByteArray name = "Пиво светлое";
    // Both sides of the comparison must turn each sequence into the same replacement text, or the
    // product names differ and the stores with them.
    const QList<QPair<const char *, QByteArray>> invalid = {
        {"lone C0", "\xC0"},
        {"cut sequence", "\xD0"},
        {"overlong slash", "\xC0\xAF"},
        {"surrogate", "\xED\xA0\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80"},
        {"stray continuation", "\x80"},
    };
    // Twelve documents, each with up to six spoiled variants, and the single row below make at
    // most 85 rows.
    for (const auto &row : rows) {
        QTest::newRow(row.first) << row.second;
        for (const auto &bad : invalid) {
            QByteArray document = row.second;
            document.replace(name, name + bad.second);
            // A cut document may no longer contain the name; the variant would then equal its base
            // row and is left out.
            if (document != row.second)
                QTest::addRow("%s, %s", row.first, bad.first) << document;
        }
    }
    // Here the bad byte sits in the middle of a word instead of behind it. The copy is needed
    // because replace() changes the array in place.
    QTest::newRow("UTF-8, C0 in the first product")
        << QByteArray(sample).replace("Водка", "Вод\xC0ка");
}

// The request reads a rests reply as the text made of its bytes, whatever
// encoding the reply declares: the same positions, and the same verdict on
// whether all of it was read, as a reader of that text.
void TestIncomingRequests::restsReplyReadAsItsText()
{
    QFETCH(QByteArray, document);
    QXmlStreamReader text(QString::fromUtf8(document));
    const Store expected = Store::fromXml_v2(text);
    // The reader may stop before the end of the document, so the rest is read through as well; an
    // error behind the positions, such as the extra root element, would otherwise go unnoticed.
    // atEnd() is also true after an error, so the loop ends on broken text too.
    while (!text.atEnd())
        text.readNext();

    // The URL is never requested; the reply is set by hand in the next step.
    GetRestsRequest request({{"URL", m_utm->baseUrl() + "opt/out/ReplyRests_v2/1"}});
    request.setReply(document);
    QVERIFY(request.store() == expected);
    // The expected verdict comes from the text reader and not from the row, so a wrongly declared
    // encoding alone must not make a reply incomplete.
    QCOMPARE(request.replyComplete(), !text.hasError());
    QCOMPARE(request.replyReadWhole(), !text.hasError());
    QCOMPARE(request.replyText(), QString::fromUtf8(document));
}

void TestIncomingRequests::organisations()
{
    const auto request
        = fetch<GetOrganizationsRequest>("ReplyClient_v2", fixture("replyclient_v2.xml"));
    QVERIFY(request);
    const QList<PersonItem> organizations = request->organizations();
    QCOMPARE(regIdsOf(organizations), QStringList({"020000265227", "050000012345"}));
    // The name has quotes and an ampersand, which must arrive unescaped.
    QCOMPARE(organizations.at(0).fullName, QString("ООО \"ТД \"Вина & Коньяки\""));
    QCOMPARE(organizations.at(1).kind(), PersonItem::TS);

    // A Client after the end of the list is no answer to the query.
    const auto after = fetch<GetOrganizationsRequest>(
        "ReplyClient_v2",
        clientsReply({"010000000001", "010000000002", "010000000003"}, "rc:",
                     "<rc:Client><oref:OrgInfoV2><oref:UL><oref:ClientRegId>010000000009"
                     "</oref:ClientRegId></oref:UL></oref:OrgInfoV2></rc:Client>"));
    QVERIFY(after);
    // The stray 010000000009 must be missing, and the three clients of the list must keep their
    // order.
    QCOMPARE(regIdsOf(after->organizations()),
             QStringList({"010000000001", "010000000002", "010000000003"}));
}

void TestIncomingRequests::organisationsTakenByLocalName()
{
    // "other:" puts Client in a foreign namespace and the empty prefix in none, yet both are
    // found: just the local name counts.
    for (const QString &prefix : {QString("rc:"), QString("other:"), QString()}) {
        QByteArray reply = clientsReply({"010000000001"}, prefix);
        // An undeclared prefix would make the reply malformed, so it is bound here to a namespace
        // that has nothing to do with the document.
        if (prefix == "other:")
            reply.replace("xmlns:rc=", "xmlns:other=\"urn:x\" xmlns:rc=");
        const auto request = fetch<GetOrganizationsRequest>("ReplyClient_v2", reply);
        QVERIFY(request);
        QCOMPARE(regIdsOf(request->organizations()), QStringList{"010000000001"});
    }
    // The replacement also hits the start of "rc:Clients", so the list and its entries both turn
    // to lower case. Names are matched by case, and nothing is found.
    const QByteArray lowerCase = clientsReply({"010000000001"}).replace("rc:Client", "rc:client");
    const auto request = fetch<GetOrganizationsRequest>("ReplyClient_v2", lowerCase);
    QVERIFY(request);
    QVERIFY(request->organizations().isEmpty());
}

void TestIncomingRequests::organisationsOfABrokenReply()
{
    const QByteArray whole = clientsReply({"010000000001", "010000000002", "010000000003"});
    // Broken off inside the third Client, after its ClientRegId.
    const int cut = whole.indexOf("ООО 010000000003");
    const auto request = fetch<GetOrganizationsRequest>("ReplyClient_v2", whole.left(cut));
    // A reply cut short is still a successful exchange, so fetch() returns the request; that the
    // document is broken shows only in replyComplete().
    QVERIFY(request);
    QVERIFY(!request->replyComplete());
    const QList<PersonItem> organizations = request->organizations();
    // The third client is returned too, though unfinished: its id had been read before the break.
    // A caller that needs whole records has to look at replyComplete() first.
    QCOMPARE(regIdsOf(organizations),
             QStringList({"010000000001", "010000000002", "010000000003"}));
    QCOMPARE(organizations.at(1).address.description, QString("Москва"));
    // The address comes after FullName, where the text breaks off, so this client has none, while
    // the second one is whole.
    QVERIFY(organizations.at(2).address.description.isEmpty());
}

void TestIncomingRequests::products()
{
    const QByteArray reply = fixture("replyap_v2.xml");
    const auto request = fetch<GetProductionRequest>("ReplyAP", reply);
    QVERIFY(request);
    const QList<ProductItem> products = request->products();
    // Counts the start tags in the raw text, so a product that was skipped shows up; the fixed
    // number below keeps 0 from matching 0.
    QCOMPARE(products.size(), reply.count("<rap:Product>"));
    QCOMPARE(products.size(), 2);
    // One reader walks the document in step with the list: each pass moves to the next Product and
    // reads it, so the order is checked as well as the content.
    QXmlStreamReader xml(QString::fromUtf8(reply));
    for (const ProductItem &product : products) {
        QVERIFY(XmlTestUtils::moveToStartElement(xml, "Product"));
        QVERIFY(product == ProductItem::fromXml_v2(xml));
        // Two default records would also be equal, so the fields that must be filled are checked
        // by themselves.
        QVERIFY(!product.egaisCode.isEmpty());
        QVERIFY(!product.producer.clientRegId.isEmpty());
    }
}

void TestIncomingRequests::emptyReply()
{
    const auto ticket = fetch<GetTicketRequest>("Ticket", QByteArray());
    QVERIFY(ticket);
    // The expected value is what the reader itself makes of empty text, so the test does not
    // assume that this is a default TicketItem.
    QVERIFY(ticket->ticket() == readWith(&TicketItem::fromXml, QByteArray()));
    const auto rests = fetch<GetRestsRequest>("ReplyRests", QByteArray());
    QVERIFY(rests);
    // For rests the result has to be a default Store.
    QVERIFY(rests->store() == Store());
    const auto organizations = fetch<GetOrganizationsRequest>("ReplyClient_v2", QByteArray());
    QVERIFY(organizations);
    QVERIFY(organizations->organizations().isEmpty());
    const auto products = fetch<GetProductionRequest>("ReplyAP", QByteArray());
    QVERIFY(products);
    QVERIFY(products->products().isEmpty());
}

// A valid, full document is queued, so a non-default store here would mean that something had been
// read despite the error.
void TestIncomingRequests::failedExchangeLeavesTheDefault()
{
    const QString url = m_utm->addIncoming("ReplyRests", fixture("replyrests_v2.xml"));
    // The error answer has an XML body of its own, which must not be read as a rests reply.
    m_utm->addFault(FakeUtm::Fault::httpError(500, "<A><error>boom</error></A>"));
    GetRestsRequest request({{"URL", url}});
    QVERIFY(request.prepare());
    UtmTransport transport;
    transport.execute(&request);
    QVERIFY(!transport.ok());
    QVERIFY(!transport.errorText().isEmpty());
    QVERIFY(request.store() == Store());
}

void TestIncomingRequests::waybillWithoutUrlGoesNowhere()
{
    // In place before the request is prepared, so that a message box would be counted and answered
    // instead of holding up the test.
    AutoAnswerDialogs dialogs;
    GetWaybillRequest request{QVariantMap()};
    // Unlike GetFormBRequest in the next test, this class lets prepare() pass without a URL and
    // shows no dialog. The transport then has to fail without contacting the server.
    QVERIFY(request.prepare());
    QCOMPARE(request.url(), QString());
    UtmTransport transport;
    transport.execute(&request);
    QVERIFY(!transport.ok());
    QVERIFY(!transport.errorText().isEmpty());
    QCOMPARE(m_utm->requestCount(), 0);
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(request.waybill() == WaybillItem());
}

void TestIncomingRequests::fetchWithoutUrlIsNotSent()
{
    AutoAnswerDialogs dialogs;
    GetFormBRequest request{QVariantMap()};
    // Here the missing URL is caught by prepare() itself, so the request never gets as far as a
    // transport.
    QVERIFY(!request.prepare());
    QCOMPARE(request.url(), QString());
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QString("Отсутствует параметр URL"));
    // The dialog carries the name of the source file that raised it; moving that check to another
    // file means changing this line.
    QCOMPARE(dialogs.last().fileName, QString("commonurlrequest.cpp"));
    QCOMPARE(m_utm->requestCount(), 0);
}

// No widgets application is created, so the dialogs expected above have to be caught by
// AutoAnswerDialogs and not shown.
QTEST_GUILESS_MAIN(TestIncomingRequests)
#include "tst_incomingrequests.moc"
