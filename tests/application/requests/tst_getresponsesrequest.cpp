/*
 * Drives request objects through UtmTransport against a FakeUtm and checks both what the server
 * received and what the request holds afterwards. Documents are queued on the server first; a
 * listing request then yields their URLs, and those URLs feed the fetch and delete requests.
 * init() puts the server's address into Settings before a test, so requests are made only after it
 * has run. A transport serves one exchange in these tests, while a listing request may be executed
 * again.
 */
#include "fixtures/fakeutm.h"
#include "requests/deleterequest.h"
#include "requests/getqueriesrequest.h"
#include "requests/getresponseitemrequest.h"
#include "requests/getresponsesrequest.h"
#include "settings/settings.h"
#include "transport/utmtransport.h"

#include <QRegularExpression>
#include <QtTest>

// The inbox cycle against a UTM: list, fetch, delete.
class TestGetResponsesRequest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listingsGoToTheirPaths();
    void listingIsReplacedNotAccumulated();
    void fetchAndDeleteListedDocuments();
    void foreignUrlOfAListingIsNeitherFetchedNorDeleted();
    void failedListingLeavesTheListEmpty();
    void lines_data();
    void lines();

private:
    // Owned by the fixture: made in init() and deleted in cleanup(), so queued documents, faults
    // and the request log do not carry over between tests or between the data rows of lines().
    FakeUtm *m_utm = nullptr;
};

void TestGetResponsesRequest::init()
{
    // The reset comes before applyToSettings(); the other way round it would wipe the server's
    // address.
    Settings::restoreDefaults();
    m_utm = new FakeUtm;
    QVERIFY(m_utm->start());
    m_utm->applyToSettings();
}

void TestGetResponsesRequest::cleanup()
{
    delete m_utm;
    // The address in Settings belongs to a server that has just been destroyed, so it must not
    // stay behind.
    Settings::restoreDefaults();
}

void TestGetResponsesRequest::listingsGoToTheirPaths()
{
    // Both directions are queued before either listing is asked for, so each listing must also
    // leave out the documents of the other.
    const QString rests
        = m_utm->addIncoming(QStringLiteral("ReplyRests_v2"), "<a/>", QStringLiteral("1c2b-query"));
    const QString waybill = m_utm->addIncoming(QStringLiteral("WayBill_v3"), "<b/>");
    const QString sent
        = m_utm->addOutgoing(QStringLiteral("WayBillAct_v3"), "<c/>", QStringLiteral("ack-1"));

    GetResponsesRequest incoming;
    QVERIFY(!incoming.logExchange());
    UtmTransport first;
    first.execute(&incoming);
    QVERIFY2(first.ok(), qPrintable(first.errorText()));
    QCOMPARE(m_utm->lastRequest().method, QByteArray("GET"));
    QCOMPARE(m_utm->lastRequest().target, QStringLiteral("/opt/out?refresh=true"));
    QCOMPARE(FakeUtm::urlsIn(incoming.urls()), (QStringList{rests, waybill}));
    QCOMPARE(incoming.urls().at(0).value(QStringLiteral("guid")), QStringLiteral("1c2b-query"));
    // The waybill was queued without an id, so its guid reads as an empty string.
    QCOMPARE(incoming.urls().at(1).value(QStringLiteral("guid")), QString());

    GetQueriesRequest outgoing;
    QVERIFY(!outgoing.logExchange());
    UtmTransport second;
    second.execute(&outgoing);
    QVERIFY(second.ok());
    QCOMPARE(m_utm->lastRequest().target, QStringLiteral("/opt/in"));
    QCOMPARE(FakeUtm::urlsIn(outgoing.urls()), QStringList{sent});
    QCOMPARE(outgoing.urls().at(0).value(QStringLiteral("guid")), QStringLiteral("ack-1"));
}

void TestGetResponsesRequest::listingIsReplacedNotAccumulated()
{
    const QString first = m_utm->addIncoming(QStringLiteral("Ticket"), "<a/>");
    GetResponsesRequest request;
    UtmTransport once;
    once.execute(&request);
    QCOMPARE(FakeUtm::urlsIn(request.urls()), QStringList{first});

    const QString second = m_utm->addIncoming(QStringLiteral("Ticket"), "<b/>");
    UtmTransport twice;
    twice.execute(&request);
    // Same request object as before: a list that was appended to would give first, first, second.
    QCOMPARE(FakeUtm::urlsIn(request.urls()), (QStringList{first, second}));
}

void TestGetResponsesRequest::fetchAndDeleteListedDocuments()
{
    // Holds Cyrillic text and CRLF line ends, both of which have to survive the way into a string
    // and back.
    const QByteArray ticket = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ns:Documents>\r\n"
                              "<tc:Comments>Документ успешно принят</tc:Comments>\r\n"
                              "</ns:Documents>\r\n";
    m_utm->addIncoming(QStringLiteral("Ticket"), ticket);
    m_utm->addIncoming(QStringLiteral("FORM2REGINFO"), "<f/>");

    GetResponsesRequest listing;
    UtmTransport list;
    list.execute(&listing);
    QCOMPARE(listing.urls().size(), 2);

    // Deleting on the server does not touch the list already held by the request, so the loop
    // still visits both entries.
    for (const UrlItem &item : listing.urls()) {
        const QString url = item.value(QStringLiteral("url"));
        GetResponseItemRequest fetch({{QStringLiteral("URL"), url}});
        QVERIFY(fetch.logExchange());
        QVERIFY(fetch.prepare());
        UtmTransport get;
        get.execute(&fetch);
        QVERIFY2(get.ok(), qPrintable(get.errorText()));
        // Compared before the delete below, while the server still has the document.
        QCOMPARE(fetch.replyText().toUtf8(), m_utm->document(url));

        DeleteRequest removal({{QStringLiteral("URL"), url}});
        QVERIFY(!removal.logExchange());
        QVERIFY(removal.prepare());
        UtmTransport del;
        del.execute(&removal);
        QVERIFY(del.ok());
        const FakeUtm::Request got = m_utm->lastRequest();
        QCOMPARE(got.method, QByteArray("DELETE"));
        // baseUrl() ends with a slash and the target starts with one, so mid(1) drops the second.
        QCOMPARE(m_utm->baseUrl() + got.target.mid(1), url);
    }
    QVERIFY(m_utm->incomingUrls().isEmpty());

    // The listing still holds two entries here; an empty answer has to replace them too.
    UtmTransport again;
    again.execute(&listing);
    QVERIFY(listing.urls().isEmpty());
}

void TestGetResponsesRequest::foreignUrlOfAListingIsNeitherFetchedNorDeleted()
{
    // The .invalid domain is reserved and does not resolve, so even a request that slipped out
    // would reach no real host.
    const QString foreign = QStringLiteral("http://utm.example.invalid:8080/opt/out/WayBill/1");
    m_utm->addListingEntry(true, foreign);
    GetResponsesRequest listing;
    UtmTransport list;
    list.execute(&listing);
    QCOMPARE(FakeUtm::urlsIn(listing.urls()), QStringList{foreign});
    // Drops the listing's own GET from the log, so that the count of 0 at the end covers just the
    // fetch and the delete.
    m_utm->clearRequests();

    GetResponseItemRequest fetch({{QStringLiteral("URL"), foreign}});
    DeleteRequest removal({{QStringLiteral("URL"), foreign}});
    for (AbstractRequest *request :
         {static_cast<AbstractRequest *>(&fetch), static_cast<AbstractRequest *>(&removal)}) {
        // prepare() accepts the foreign address; it is execute() that refuses it.
        QVERIFY(request->prepare());
        UtmTransport transport;
        // Has to be set before execute(), once per pass, as it covers a single message. Qt Test
        // also fails the test if the message does not come.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("не относится к УТМ")));
        transport.execute(request);
        QVERIFY(!transport.ok());
    }
    QCOMPARE(m_utm->requestCount(), 0);
}

void TestGetResponsesRequest::failedListingLeavesTheListEmpty()
{
    m_utm->addIncoming(QStringLiteral("Ticket"), "<a/>");
    // The queued document makes the empty list below meaningful: without the fault the listing
    // would have one entry.
    m_utm->addFault(FakeUtm::Fault::httpError(503, "busy"));
    GetResponsesRequest listing;
    UtmTransport transport;
    transport.execute(&listing);
    QVERIFY(!transport.ok());
    QVERIFY(listing.urls().isEmpty());
}

void TestGetResponsesRequest::lines_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("lines");
    // Three CRLF pairs make four parts, the last one empty; the line end at the close of the text
    // is not swallowed.
    QTest::newRow("crlf") << QByteArray("<a>\r\n<b/>\r\n</a>\r\n")
                          << QStringList{"<a>", "<b/>", "</a>", ""};
    // A lone LF is no separator, so the whole reply stays one line.
    QTest::newRow("bare lf") << QByteArray("<a>\n<b/>\n</a>") << QStringList{"<a>\n<b/>\n</a>"};
    QTest::newRow("empty parts kept") << QByteArray("a\r\n\r\nb") << QStringList{"a", "", "b"};
}

void TestGetResponsesRequest::lines()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, lines);
    const QString url = m_utm->addIncoming(QStringLiteral("ReplyAP"), reply);
    GetResponseItemRequest fetch({{QStringLiteral("URL"), url}});
    QVERIFY(fetch.prepare());
    UtmTransport transport;
    transport.execute(&fetch);
    QVERIFY(transport.ok());
    QCOMPARE(fetch.lines(), lines);
}

// Runs with a QCoreApplication, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(TestGetResponsesRequest)
#include "tst_getresponsesrequest.moc"
