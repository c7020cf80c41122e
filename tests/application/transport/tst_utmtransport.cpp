#include "fixtures/autoanswerdialogs.h"
#include "fixtures/fakeutm.h"
#include "fixtures/logcapture.h"
#include "fixtures/waitfor.h"
#include "requests/abstractrequest.h"
#include "requests/deleterequest.h"
#include "requests/getresponseitemrequest.h"
#include "requests/getresponsesrequest.h"
#include "settings/settings.h"
#include "transport/utmtransport.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

namespace {

// A request of any method, path and file, to drive the transport alone.
class PlainRequest : public AbstractRequest
{
public:
    PlainRequest(const QString &url, int type = Get)
        : m_url(url)
        , m_type(type)
    {
    }

    QString url() const override { return m_url; }
    int requestType() const override { return m_type; }

    void makeFile(const QString &path, const QStringList &lines)
    {
        setFile(path);
        setBodyLines(lines);
    }
    void setSaved(bool saved) { setLogExchange(saved); }

    int parses = 0;

protected:
    void parseReply() override { ++parses; }

private:
    QString m_url;
    int m_type;
};

const QByteArray Listing = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A>\n"
                           "<url replyId=\"q-1\">http://127.0.0.1:1/opt/out/ReplyRests_v2/1</url>\n"
                           "<url>http://127.0.0.1:1/opt/out/WayBill_v3/2</url>\n"
                           "<ver>2</ver>\n</A>\n";

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestUtmTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void getGoesToTheUrlAndHandsOverTheReply();
    void postSendsOneXmlFilePart();
    void postOfEmptyBodyStillFramesThePart();
    void fileWithoutNameIsRefusedByTheUtm();
    void deleteRemovesTheDocument();
    void faults_data();
    void faults();
    void postIsNeverSentTwice_data();
    void postIsNeverSentTwice();
    void zeroTimeOutTimesOut();
    void httpErrorKeepsItsBodyForTheMessage();
    void nulByteCutsTheReply();
    void unknownRequestTypeIsShownAndNotSent();
    void urlsOutsideTheUtmAreRefused_data();
    void urlsOutsideTheUtmAreRefused();
    void boundaryInsideTheDocumentIsRefused();
    void noSecondExchangeWhileOneWaits();
    void signalsOfAnExchange();
    void savedExchanges();
    void failedExchangeSavesNoErrorPage_data();
    void failedExchangeSavesNoErrorPage();
    void savedFileNameIsSanitised();
    void unopenableSaveFolderDoesNotFailTheExchange();
    void endlessListingWaitsAtTheSocketWhileTheWindowPauses();

private:
    QTemporaryDir m_home;
    FakeUtm *m_utm = nullptr;
};

void TestUtmTransport::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("TESSARIN_EGAIS_HOME", QFile::encodeName(m_home.path()));
}

void TestUtmTransport::init()
{
    Settings::restoreDefaults();
    m_utm = new FakeUtm;
    QVERIFY(m_utm->start());
    m_utm->applyToSettings();
    Settings::setConnectionTimeout(5000);
    QDir(m_home.path()).removeRecursively();
    QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("logs/utm/in"))));
    QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("logs/utm/out"))));
}

void TestUtmTransport::cleanup()
{
    delete m_utm;
    m_utm = nullptr;
    Settings::restoreDefaults();
}

void TestUtmTransport::getGoesToTheUrlAndHandsOverTheReply()
{
    const QString url = m_utm->addIncoming(QStringLiteral("Ticket"), "<Ticket>тикет</Ticket>");
    GetResponseItemRequest request({{QStringLiteral("URL"), url}});
    QVERIFY(request.prepare());
    UtmTransport transport;
    transport.execute(&request);

    QVERIFY2(transport.ok(), qPrintable(transport.errorText()));
    QVERIFY(transport.errorText().isEmpty());
    QCOMPARE(request.replyText(), QStringLiteral("<Ticket>тикет</Ticket>"));
    QCOMPARE(m_utm->requestCount(), 1);
    const FakeUtm::Request got = m_utm->lastRequest();
    QCOMPARE(got.method, QByteArray("GET"));
    QCOMPARE(m_utm->baseUrl() + got.target.mid(1), url);
    QVERIFY(got.body.isEmpty());
    // A request without a file gets no header of its own.
    QVERIFY(got.header("Content-Type").isEmpty());
}

void TestUtmTransport::postSendsOneXmlFilePart()
{
    PlainRequest request(AbstractRequest::baseUrl() + QStringLiteral("opt/in/InfoVersionTTN"),
                         AbstractRequest::Post);
    request.makeFile(QStringLiteral(":/requests/xml/setinfoversion.xml"),
                     {QStringLiteral("<A>"), QStringLiteral("</A>")});
    UtmTransport transport;
    transport.execute(&request);
    QVERIFY2(transport.ok(), qPrintable(transport.errorText()));
    QCOMPARE(request.parses, 1);

    const FakeUtm::Request got = m_utm->lastRequest();
    QCOMPARE(got.method, QByteArray("POST"));
    QCOMPARE(got.path, QStringLiteral("/opt/in/InfoVersionTTN"));
    const QByteArray expected = "--Asrf456BGe4h\r\n"
                                "Content-Disposition: form-data; name=\"xml_file\"; "
                                "filename=\"setinfoversion.xml\"\r\n"
                                "Content-Type: application/xml\r\n"
                                "\r\n"
                                "<A>\r\n"
                                "</A>\r\n"
                                "--Asrf456BGe4h--\r\n";
    QCOMPARE(got.body, expected);
    QCOMPARE(got.header("Content-Type"), QByteArray("multipart/form-data; boundary=Asrf456BGe4h"));
    QCOMPARE(got.header("Content-Length"), QByteArray::number(expected.size()));
    int framingHeaders = 0;
    for (const FakeUtm::Header &h : got.headers)
        framingHeaders
            += h.first.toLower() == "content-type" || h.first.toLower() == "content-length";
    QCOMPARE(framingHeaders, 2);
    QVERIFY(got.multipartComplete);
    QCOMPARE(got.parts.size(), 1);
    QCOMPARE(got.parts.at(0).name, QStringLiteral("xml_file"));
    QCOMPARE(got.parts.at(0).fileName, QStringLiteral("setinfoversion.xml"));
    QCOMPARE(got.parts.at(0).contentType, QByteArray("application/xml"));
    QCOMPARE(got.parts.at(0).content, QByteArray("<A>\r\n</A>"));
}

void TestUtmTransport::postOfEmptyBodyStillFramesThePart()
{
    PlainRequest request(AbstractRequest::baseUrl() + QStringLiteral("opt/in/X"),
                         AbstractRequest::Post);
    request.makeFile(QStringLiteral("x.xml"), {});
    UtmTransport transport;
    transport.execute(&request);
    // The fake UTM refuses a file that is no XML, as the UTM does.
    QVERIFY(!transport.ok());
    QCOMPARE(m_utm->lastRequest().body,
             QByteArray("--Asrf456BGe4h\r\n"
                        "Content-Disposition: form-data; name=\"xml_file\"; filename=\"x.xml\"\r\n"
                        "Content-Type: application/xml\r\n"
                        "\r\n"
                        "--Asrf456BGe4h--\r\n"));
}

void TestUtmTransport::fileWithoutNameIsRefusedByTheUtm()
{
    PlainRequest request(AbstractRequest::baseUrl() + QStringLiteral("opt/in/InfoVersionTTN"),
                         AbstractRequest::Post);
    request.makeFile(QString(), {QStringLiteral("<A/>")});
    UtmTransport transport;
    transport.execute(&request);
    QVERIFY(!transport.ok());
    QVERIFY2(transport.errorText().contains(QStringLiteral("без имени")),
             qPrintable(transport.errorText()));
    QCOMPARE(m_utm->lastRequest().parts.size(), 1);
    QVERIFY(m_utm->lastRequest().parts.at(0).fileName.isEmpty());
    QCOMPARE(request.parses, 0);
}

void TestUtmTransport::deleteRemovesTheDocument()
{
    const QString url = m_utm->addIncoming(QStringLiteral("WayBill_v3"), "<a/>");
    DeleteRequest request({{QStringLiteral("URL"), url}});
    QVERIFY(request.prepare());
    UtmTransport transport;
    transport.execute(&request);
    QVERIFY2(transport.ok(), qPrintable(transport.errorText()));
    QCOMPARE(m_utm->lastRequest().method, QByteArray("DELETE"));
    QVERIFY(m_utm->lastRequest().body.isEmpty());
    QVERIFY(!m_utm->hasDocument(url));
}

void TestUtmTransport::faults_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("urlsRead");

    QTest::newRow("delay past the time-out")
        << int(FakeUtm::Fault::Delay) << false << QStringLiteral("Таймаут соединения с УТМ") << 0;
    QTest::newRow("refused") << -1 << false << QStringLiteral("Нет связи с УТМ") << 0;
    QTest::newRow("closed without an answer")
        << int(FakeUtm::Fault::CloseWithoutAnswer) << false << QString() << 0;
    QTest::newRow("truncated body")
        << int(FakeUtm::Fault::TruncatedBody) << false << QString() << 0;
    // A complete answer whose XML breaks off: what was read before stays.
    QTest::newRow("malformed body") << int(FakeUtm::Fault::MalformedBody) << true << QString() << 1;
}

void TestUtmTransport::faults()
{
    QFETCH(int, kind);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(int, urlsRead);

    // Half of it ends inside the second, long url.
    const QByteArray listing = "<A><url>http://127.0.0.1:1/opt/out/Ticket/1</url><url>"
        + QByteArray(400, 'x') + "</url></A>";
    m_utm->setRoute("GET", QStringLiteral("/opt/out"), [listing](const FakeUtm::Request &) {
        return FakeUtm::Response::xml(listing);
    });
    if (kind < 0) {
        m_utm->setRefusing(true);
    } else {
        FakeUtm::Fault fault = FakeUtm::Fault::of(FakeUtm::Fault::Kind(kind));
        // Only the delay meets the short wait: the other faults come at once
        // and are met as themselves, whatever the machine's load.
        if (kind == FakeUtm::Fault::Delay) {
            fault.delayMs = 3000;
            Settings::setConnectionTimeout(300);
        }
        m_utm->addFault(fault);
    }

    GetResponsesRequest request;
    UtmTransport transport;
    transport.execute(&request);
    QCOMPARE(transport.ok(), ok);
    if (!ok) {
        QVERIFY(!transport.errorText().isEmpty());
        if (!error.isEmpty())
            QCOMPARE(transport.errorText(), error);
        // No reply is handed over after a failure.
        QVERIFY(request.replyText().isEmpty());
    }
    QCOMPARE(request.urls().size(), urlsRead);
}

void TestUtmTransport::postIsNeverSentTwice_data()
{
    QTest::addColumn<bool>("acts");
    // A cheque posted again is a second sale: whatever became of the first
    // post, the exchange fails and the UTM sees it once.
    QTest::newRow("answer lost after the UTM acted") << true;
    QTest::newRow("connection dropped before the UTM acted") << false;
}

void TestUtmTransport::postIsNeverSentTwice()
{
    QFETCH(bool, acts);
    m_utm->addFault(FakeUtm::Fault::atRequest(1, FakeUtm::Fault::CloseWithoutAnswer, acts));
    PlainRequest request(AbstractRequest::baseUrl() + QStringLiteral("xml"), AbstractRequest::Post);
    request.makeFile(QStringLiteral(":/requests/xml/setinfoversion.xml"),
                     {QStringLiteral("<A>"), QStringLiteral("</A>")});
    UtmTransport transport;
    transport.execute(&request);
    QVERIFY(!transport.ok());
    QCOMPARE(m_utm->requestCount(), 1);

    // The next exchange goes as usual.
    transport.execute(&request);
    QVERIFY2(transport.ok(), qPrintable(transport.errorText()));
    QCOMPARE(m_utm->requestCount(), 2);
}

void TestUtmTransport::zeroTimeOutTimesOut()
{
    Settings::setConnectionTimeout(0);
    GetResponsesRequest request;
    UtmTransport transport;
    transport.execute(&request);
    QVERIFY(!transport.ok());
    QCOMPARE(transport.errorText(), QStringLiteral("Таймаут соединения с УТМ"));
}

void TestUtmTransport::httpErrorKeepsItsBodyForTheMessage()
{
    const QByteArray body = "<?xml version=\"1.0\"?><A><error>Документ не прошел проверку "
                            "схемы</error><ver>2</ver></A>";
    m_utm->addFault(FakeUtm::Fault::httpError(500, body, QString(), 1));
    PlainRequest request(AbstractRequest::baseUrl() + QStringLiteral("opt/in"));
    UtmTransport transport;
    transport.execute(&request);

    QVERIFY(!transport.ok());
    QVERIFY2(transport.errorText().contains(QStringLiteral("Документ не прошел проверку схемы")),
             qPrintable(transport.errorText()));
    // The error body is no reply: nothing is stored or parsed.
    QCOMPARE(request.parses, 0);
    QVERIFY(request.replyText().isEmpty());

    // Not found is a failure as well.
    PlainRequest missing(AbstractRequest::baseUrl() + QStringLiteral("opt/out/Ticket/999"));
    UtmTransport second;
    second.execute(&missing);
    QVERIFY(!second.ok());
    QVERIFY(second.errorText().contains(QStringLiteral("Документ не найден")));
    QCOMPARE(missing.parses, 0);
}

void TestUtmTransport::nulByteCutsTheReply()
{
    m_utm->setRoute("GET", QStringLiteral("/opt/out"),
                    [](const FakeUtm::Request &) { return FakeUtm::Response::xml(Listing); });
    FakeUtm::Fault fault = FakeUtm::Fault::of(FakeUtm::Fault::NulByte);
    fault.at = Listing.indexOf("<url>");
    m_utm->addFault(fault);

    GetResponsesRequest request;
    UtmTransport transport;
    transport.execute(&request);
    QVERIFY(transport.ok());
    QCOMPARE(request.replyText(), QString::fromUtf8(Listing.left(fault.at)));
    QCOMPARE(request.urls().size(), 1);
    QCOMPARE(request.urls().at(0).value(QStringLiteral("guid")), QStringLiteral("q-1"));
}

void TestUtmTransport::unknownRequestTypeIsShownAndNotSent()
{
    AutoAnswerDialogs dialogs;
    PlainRequest request(AbstractRequest::baseUrl(), 3);
    UtmTransport transport;
    QSignalSpy errors(&transport, &UtmTransport::requestError);
    transport.execute(&request);

    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QStringLiteral("Неизвестный тип запроса: 3"));
    QCOMPARE(dialogs.last().fileName, QStringLiteral("utmtransport.cpp"));
    QVERIFY(!transport.ok());
    QVERIFY(transport.errorText().isEmpty());
    QCOMPARE(errors.count(), 0);
    QCOMPARE(m_utm->requestCount(), 0);
}

void TestUtmTransport::urlsOutsideTheUtmAreRefused_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("under");

    const QString base = QStringLiteral("http://127.0.0.1:8080/");
    QTest::newRow("document") << "http://127.0.0.1:8080/opt/out/WayBill_v3/12" << base << true;
    QTest::newRow("localhost for 127.0.0.1")
        << "http://localhost:8080/opt/out/Ticket/3" << base << true;
    QTest::newRow("host name case") << "http://LOCALHOST:8080/opt/in"
                                    << "http://localhost:8080/" << true;
    QTest::newRow("default port") << "http://utm/opt/in"
                                  << "http://utm:80/" << true;
    QTest::newRow("other host") << "http://utm.example.invalid:8080/opt/out/Ticket/3" << base
                                << false;
    QTest::newRow("other port") << "http://127.0.0.1:8081/opt/out/Ticket/3" << base << false;
    QTest::newRow("other scheme") << "https://127.0.0.1:8080/opt/out/Ticket/3" << base << false;
    QTest::newRow("user info") << "http://x@127.0.0.1:8080/opt/out/Ticket/3" << base << false;
    QTest::newRow("host as user info")
        << "http://127.0.0.1:8080@utm.example.invalid/opt/out/Ticket/3" << base << false;
    QTest::newRow("empty") << "" << base << false;
    QTest::newRow("relative") << "opt/out/Ticket/3" << base << false;
}

void TestUtmTransport::urlsOutsideTheUtmAreRefused()
{
    QFETCH(QString, url);
    QFETCH(QString, base);
    QFETCH(bool, under);
    QCOMPARE(UtmTransport::isUnderBaseUrl(url, base), under);

    // A listing that names a foreign URL: neither fetched nor deleted.
    if (under)
        return;
    for (int type : {int(AbstractRequest::Get), int(AbstractRequest::Delete)}) {
        PlainRequest request(url, type);
        UtmTransport transport;
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("не относится к УТМ")));
        transport.execute(&request);
        QVERIFY(!transport.ok());
        QVERIFY(transport.errorText().contains(QStringLiteral("не относится к УТМ")));
    }
    QCOMPARE(m_utm->requestCount(), 0);
}

void TestUtmTransport::boundaryInsideTheDocumentIsRefused()
{
    PlainRequest request(AbstractRequest::baseUrl() + QStringLiteral("opt/in/X"),
                         AbstractRequest::Post);
    request.makeFile(QStringLiteral("x.xml"),
                     {QStringLiteral("<a>note"), QStringLiteral("--Asrf456BGe4h--</a>")});
    UtmTransport transport;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("разделитель")));
    transport.execute(&request);
    QVERIFY(!transport.ok());
    QCOMPARE(m_utm->requestCount(), 0);
}

void TestUtmTransport::noSecondExchangeWhileOneWaits()
{
    m_utm->addFault(FakeUtm::Fault::delay(300, QStringLiteral("/opt/out"), 1));
    GetResponsesRequest outer;
    GetResponsesRequest inner;
    bool innerRan = false;
    bool innerOk = true;
    QString innerError;
    // An event handled while the first exchange waits starts another one.
    whenTrue(
        this, [&] { return m_utm->requestCount() >= 1; },
        [&] {
            UtmTransport transport;
            transport.execute(&inner);
            innerRan = true;
            innerOk = transport.ok();
            innerError = transport.errorText();
        });
    UtmTransport transport;
    transport.execute(&outer);

    QVERIFY(transport.ok());
    QVERIFY(innerRan);
    QVERIFY(!innerOk);
    QVERIFY(!innerError.isEmpty());
    QCOMPARE(m_utm->requestCount(), 1);

    // Once the first has returned, the next runs.
    UtmTransport after;
    after.execute(&inner);
    QVERIFY(after.ok());
}

void TestUtmTransport::signalsOfAnExchange()
{
    GetResponsesRequest request;
    UtmTransport transport;
    QSignalSpy start(&transport, &UtmTransport::requestStart);
    QSignalSpy success(&transport, &UtmTransport::requestSuccess);
    QSignalSpy error(&transport, &UtmTransport::requestError);
    transport.execute(&request);
    QCOMPARE(start.count(), 1);
    QCOMPARE(success.count(), 1);
    QCOMPARE(error.count(), 0);

    m_utm->setRefusing(true);
    UtmTransport failing;
    QSignalSpy failingSuccess(&failing, &UtmTransport::requestSuccess);
    QSignalSpy failingError(&failing, &UtmTransport::requestError);
    failing.execute(&request);
    QCOMPARE(failingSuccess.count(), 0);
    QCOMPARE(failingError.count(), 1);
}

void TestUtmTransport::savedExchanges()
{
    Settings::setSaveUtmFiles(true);
    const QString in = m_home.filePath(QStringLiteral("logs/utm/in"));
    const QString out = m_home.filePath(QStringLiteral("logs/utm/out"));
    const QRegularExpression name(QStringLiteral("^\\d{8}-\\d{9}-(.*)\\.xml$"));

    // An upload: the document as sent, lines joined by CR LF, in UTF-8.
    PlainRequest upload(AbstractRequest::baseUrl() + QStringLiteral("opt/in/InfoVersionTTN"),
                        AbstractRequest::Post);
    upload.makeFile(QStringLiteral("doc.xml"),
                    {QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
                     QStringLiteral("<a>Ёлка &amp; ель</a>")});
    UtmTransport first;
    first.execute(&upload);
    QVERIFY2(first.ok(), qPrintable(first.errorText()));
    QStringList files = filesIn(in);
    QCOMPARE(files.size(), 1);
    QCOMPARE(name.match(files.at(0)).captured(1), QStringLiteral("InfoVersionTTN"));
    QCOMPARE(readAll(in + '/' + files.at(0)),
             QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>Ёлка &amp; ель</a>")
                 .toUtf8());

    // A fetched document: the bytes received, as they came.
    const QByteArray document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Ticket>тикет\n"
                                "</Ticket>\r\n";
    const QString url = m_utm->addIncoming(QStringLiteral("Ticket"), document);
    GetResponseItemRequest fetch({{QStringLiteral("URL"), url}});
    QVERIFY(fetch.prepare());
    UtmTransport second;
    second.execute(&fetch);
    QVERIFY(second.ok());
    files = filesIn(out);
    QCOMPARE(files.size(), 1);
    QCOMPARE(name.match(files.at(0)).captured(1), url.section(QLatin1Char('/'), -1));
    QCOMPARE(readAll(out + '/' + files.at(0)), document);

    // Listings and deletions are never saved.
    GetResponsesRequest listing;
    UtmTransport third;
    third.execute(&listing);
    DeleteRequest removal({{QStringLiteral("URL"), url}});
    QVERIFY(removal.prepare());
    UtmTransport fourth;
    fourth.execute(&removal);
    QVERIFY(fourth.ok());
    QCOMPARE(filesIn(out).size(), 1);
    QCOMPARE(filesIn(in).size(), 1);

    // A failed fetch leaves an empty file.
    QDir(out).removeRecursively();
    QVERIFY(QDir().mkpath(out));
    GetResponseItemRequest gone({{QStringLiteral("URL"), url}});
    QVERIFY(gone.prepare());
    m_utm->setRefusing(true);
    UtmTransport fifth;
    fifth.execute(&gone);
    QVERIFY(!fifth.ok());
    files = filesIn(out);
    QCOMPARE(files.size(), 1);
    QCOMPARE(readAll(out + '/' + files.at(0)), QByteArray());

    // Saving off: nothing.
    Settings::setSaveUtmFiles(false);
    m_utm->setRefusing(false);
    QDir(in).removeRecursively();
    QVERIFY(QDir().mkpath(in));
    UtmTransport sixth;
    sixth.execute(&upload);
    QVERIFY(sixth.ok());
    QVERIFY(filesIn(in).isEmpty());
}

void TestUtmTransport::failedExchangeSavesNoErrorPage_data()
{
    QTest::addColumn<int>("status"); // 0: the UTM's own 404 of an unknown document
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("explanation");

    QTest::newRow("404 of a fetched document") << 0 << false << "Документ не найден";
    QTest::newRow("500 of a fetched document") << 500 << false << "Сервис недоступен";
    // An upload's copy is the document as sent, whatever the answer.
    QTest::newRow("500 of an upload") << 500 << true << "Документ не прошел проверку схемы";
}

void TestUtmTransport::failedExchangeSavesNoErrorPage()
{
    QFETCH(int, status);
    QFETCH(bool, upload);
    QFETCH(QString, explanation);
    Settings::setSaveUtmFiles(true);
    if (status != 0) {
        m_utm->addFault(FakeUtm::Fault::httpError(
            status, "<?xml version=\"1.0\"?><A><error>" + explanation.toUtf8() + "</error></A>"));
    }

    PlainRequest request(AbstractRequest::baseUrl()
                             + (upload ? QStringLiteral("opt/in/WayBill_v3")
                                       : QStringLiteral("opt/out/WayBill_v3/404")),
                         upload ? AbstractRequest::Post : AbstractRequest::Get);
    const QStringList document{QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
                               QStringLiteral("<a>накладная</a>")};
    if (upload)
        request.makeFile(QStringLiteral("waybill.xml"), document);
    LogCapture log;
    UtmTransport transport;
    transport.execute(&request);
    const QStringList warnings = log.warnings();

    QVERIFY(!transport.ok());
    QVERIFY2(transport.errorText().contains(explanation), qPrintable(transport.errorText()));
    // The UTM's explanation is logged beside the error text.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.at(0).contains(explanation), qPrintable(warnings.at(0)));
    const QString folder
        = m_home.filePath(upload ? QStringLiteral("logs/utm/in") : QStringLiteral("logs/utm/out"));
    const QStringList files = filesIn(folder);
    QCOMPARE(files.size(), 1);
    QCOMPARE(readAll(folder + '/' + files.at(0)),
             upload ? document.join(QStringLiteral("\r\n")).toUtf8() : QByteArray());
}

void TestUtmTransport::savedFileNameIsSanitised()
{
    Settings::setSaveUtmFiles(true);
    m_utm->setRoute("GET", QStringLiteral("/opt/out/doc"),
                    [](const FakeUtm::Request &) { return FakeUtm::Response::xml("<a/>"); });
    PlainRequest request(AbstractRequest::baseUrl()
                         + QStringLiteral("opt/out/doc?name=..\\..\\evil:1*<x>|\"y\""));
    UtmTransport transport;
    transport.execute(&request);
    QVERIFY2(transport.ok(), qPrintable(transport.errorText()));

    const QStringList files = filesIn(m_home.filePath(QStringLiteral("logs/utm/out")));
    QCOMPARE(files.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}-\\d{9}-[A-Za-z0-9._-]+\\.xml$"))
                 .match(files.at(0))
                 .hasMatch(),
             qPrintable(files.at(0)));
    // Nothing was written beside the folder.
    QCOMPARE(QDir(m_home.filePath(QStringLiteral("logs/utm")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                 .size(),
             2);
}

void TestUtmTransport::unopenableSaveFolderDoesNotFailTheExchange()
{
    Settings::setSaveUtmFiles(true);
    QDir(m_home.filePath(QStringLiteral("logs"))).removeRecursively();
    const QString url = m_utm->addIncoming(QStringLiteral("Ticket"), "<a/>");
    GetResponseItemRequest request({{QStringLiteral("URL"), url}});
    QVERIFY(request.prepare());
    UtmTransport transport;
    transport.execute(&request);
    QVERIFY(transport.ok());
    // The transport makes no folder of its own.
    QVERIFY(!QDir(m_home.filePath(QStringLiteral("logs"))).exists());
}

// A listing is refused past its bound; while the window's thread is busy in
// the middle of the exchange, the reply takes no more from its socket than
// that bound ahead of the transport, however long it is busy and however
// fast the UTM sends.
void TestUtmTransport::endlessListingWaitsAtTheSocketWhileTheWindowPauses()
{
    FakeUtm::Fault endless = FakeUtm::Fault::endless("<url>x</url>", QStringLiteral("/opt/out"));
    endless.limitBytes = 8 * MaxListingBytes;
    m_utm->addFault(endless);
    Settings::setConnectionTimeout(120000);

    // The window busy with something else once the answer flows.
    bool paused = false;
    QTimer busy;
    busy.setInterval(1);
    connect(&busy, &QTimer::timeout, this, [&] {
        if (paused || m_utm->endlessBytesSent() == 0)
            return;
        paused = true;
        QThread::msleep(3000);
    });
    busy.start();
    GetResponsesRequest request;
    UtmTransport transport;
    transport.execute(&request);
    busy.stop();

    QVERIFY(paused);
    QVERIFY(!transport.ok());
    QCOMPARE(transport.errorText(), QStringLiteral("Ответ УТМ неполон или повреждён"));
    QVERIFY(request.replyText().isEmpty());
    QVERIFY2(m_utm->endlessBytesSent() <= 2 * MaxListingBytes,
             qPrintable(QStringLiteral("the reply took %1 bytes for a bound of %2")
                            .arg(m_utm->endlessBytesSent())
                            .arg(MaxListingBytes)));
}

QTEST_GUILESS_MAIN(TestUtmTransport)
#include "tst_utmtransport.moc"
