/*
 * Drives the request classes with parameters, settings and reply bytes set by hand, then compares
 * the url, the body lines, the parsed reply and the messages shown. HelperRequest opens protected
 * members of AbstractRequest to the tests and counts the calls of parseReply(), while SendRequest
 * and CommonUrlRequest are used through their public methods. The settings outlive a single test,
 * so init() and cleanup() restore the defaults around each one. Tests that expect a message create
 * an AutoAnswerDialogs first and read the message back from it.
 */
#include "fixtures/autoanswerdialogs.h"
#include "requests/abstractrequest.h"
#include "requests/commonsendrequest.h"
#include "requests/commonurlrequest.h"
#include "settings/settings.h"

#include <QUrl>
#include <QtTest>

namespace {

// Exposes the protected helpers that every request builds on.
class HelperRequest : public AbstractRequest
{
public:
    explicit HelperRequest(const QVariantMap &parameters = QVariantMap())
        : AbstractRequest(parameters)
    {
    }

    using AbstractRequest::fillTemplate;
    using AbstractRequest::pointerParameter;
    using AbstractRequest::requireParameter;
    using AbstractRequest::setFile;

    int parses = 0;

protected:
    void parseReply() override { ++parses; }
};

class SendRequest : public CommonSendRequest
{
public:
    SendRequest()
        : CommonSendRequest(QVariantMap())
    {
    }
};

} // namespace

class TestAbstractRequest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void baseUrl();
    void replyIsUtf8CutAtNul_data();
    void replyIsUtf8CutAtNul();
    void fileNameIsTheLastPartOfThePath_data();
    void fileNameIsTheLastPartOfThePath();
    void pointerParameters();
    void missingParameterIsShownWithTheCallersFile();
    void urlRequestChecksOnlyForTheKey();
    void fillTemplateFillsTheFsrarIdEscaped();
    void unreadableTemplateIsShownAndEmptiesTheBody();
    void acknowledgement_data();
    void acknowledgement();
};

void TestAbstractRequest::init()
{
    Settings::restoreDefaults();
}

void TestAbstractRequest::cleanup()
{
    // QtTest runs this after a failed test too, so a host, port or id set by a test that stopped
    // halfway does not stay behind.
    Settings::restoreDefaults();
}

void TestAbstractRequest::baseUrl()
{
    const QUrl url(AbstractRequest::baseUrl());
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    QCOMPARE(url.host(), QStringLiteral("localhost"));
    QCOMPARE(url.port(), 8080);
    QCOMPARE(url.path(), QStringLiteral("/"));
    QCOMPARE(HelperRequest().url(), AbstractRequest::baseUrl());

    // The address is built from the settings at the time of the call: after the two setters the
    // same function gives the new host and port.
    Settings::setUtmHost(QStringLiteral("192.0.2.7"));
    Settings::setUtmPort(QStringLiteral("18080"));
    QCOMPARE(AbstractRequest::baseUrl(), QStringLiteral("http://192.0.2.7:18080/"));
}

void TestAbstractRequest::replyIsUtf8CutAtNul_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("utf-8") << QByteArray("<a>Пиво</a>") << QStringLiteral("<a>Пиво</a>");
    // The length is passed because a QByteArray made from the bare literal would end at the NUL.
    // The four Cyrillic letters take 8 bytes, so the text is 15 bytes long, the NUL is byte 16 and
    // byte 17 is the < behind it.
    QTest::newRow("nul") << QByteArray("<a>Пиво</a>\0<b/>", 17) << QStringLiteral("<a>Пиво</a>");
    QTest::newRow("nul first") << QByteArray("\0<a/>", 5) << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestAbstractRequest::replyIsUtf8CutAtNul()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    HelperRequest request;
    // An earlier reply is set so that the rows with an empty result show it being replaced, not
    // merely a request that never had a reply.
    request.setReply("<earlier/>");
    request.setReply(bytes);
    QCOMPARE(request.replyText(), text);
    // One parse for each setReply(), even when the bytes are empty or start with NUL.
    QCOMPARE(request.parses, 2);
}

void TestAbstractRequest::fileNameIsTheLastPartOfThePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("resource") << ":/requests/xml/bill.xml"
                              << "bill.xml";
    QTest::newRow("plain") << "TTNAct.xml"
                           << "TTNAct.xml";
}

void TestAbstractRequest::fileNameIsTheLastPartOfThePath()
{
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    HelperRequest request;
    QVERIFY(!request.isFile());
    request.setFile(path);
    QVERIFY(request.isFile());
    QCOMPARE(request.fileName(), fileName);
}

void TestAbstractRequest::pointerParameters()
{
    int record = 7;
    // Only a value stored as void * comes back as a pointer. The text 0x1234 and the number 1234
    // could be taken for addresses, but both give nullptr.
    HelperRequest request({{QStringLiteral("ACT"), QVariant::fromValue<void *>(&record)},
                           {QStringLiteral("NULL"), QVariant::fromValue<void *>(nullptr)},
                           {QStringLiteral("TEXT"), QStringLiteral("0x1234")},
                           {QStringLiteral("NUMBER"), 1234}});
    QCOMPARE(request.pointerParameter(QStringLiteral("ACT")), static_cast<void *>(&record));
    QCOMPARE(request.pointerParameter(QStringLiteral("NULL")), nullptr);
    QCOMPARE(request.pointerParameter(QStringLiteral("TEXT")), nullptr);
    QCOMPARE(request.pointerParameter(QStringLiteral("NUMBER")), nullptr);
    // An absent key gives the same result as a stored null, so a caller cannot tell the two apart
    // by the pointer alone.
    QCOMPARE(request.pointerParameter(QStringLiteral("MISSING")), nullptr);
}

void TestAbstractRequest::missingParameterIsShownWithTheCallersFile()
{
    AutoAnswerDialogs dialogs;
    // The key is there but its value is a null string: requireParameter() looks for the key and
    // accepts any value under it.
    HelperRequest request({{QStringLiteral("URL"), QString()}});
    QVERIFY(request.requireParameter(QStringLiteral("URL")));
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(!request.requireParameter(QStringLiteral("TICKET")));
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().kind, AutoAnswerDialogs::ErrorRequest);
    QCOMPARE(dialogs.last().code, qint16(0));
    QCOMPARE(dialogs.last().text, QStringLiteral("Отсутствует параметр TICKET"));
    QCOMPARE(dialogs.last().fileName, QStringLiteral("tst_abstractrequest.cpp"));
}

void TestAbstractRequest::urlRequestChecksOnlyForTheKey()
{
    AutoAnswerDialogs dialogs;
    const QString url = QStringLiteral("http://localhost:8080/opt/out/Ticket/5");

    // Not prepared: the parameter as it stands.
    CommonUrlRequest unprepared({{QStringLiteral("URL"), url}});
    QCOMPARE(unprepared.url(), url);
    QVERIFY(unprepared.prepare());
    QCOMPARE(unprepared.url(), url);
    QVERIFY(unprepared.bodyLines().isEmpty());

    CommonUrlRequest empty({{QStringLiteral("URL"), QString()}});
    QVERIFY(empty.prepare());
    QCOMPARE(empty.url(), QString());
    // Neither the filled nor the empty URL has shown a message, so the one counted below belongs
    // to the missing key.
    QCOMPARE(dialogs.count(), 0);

    // Keys are case-sensitive: url does not stand in for URL.
    CommonUrlRequest missing({{QStringLiteral("url"), url}});
    QVERIFY(!missing.prepare());
    QVERIFY(!missing.isValid());
    QCOMPARE(missing.url(), QString());
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QStringLiteral("Отсутствует параметр URL"));
    // The parameter is required from within prepare() here, so the message carries the name of
    // that source file and not of this test.
    QCOMPARE(dialogs.last().fileName, QStringLiteral("commonurlrequest.cpp"));
}

void TestAbstractRequest::fillTemplateFillsTheFsrarIdEscaped()
{
    // Holds the characters that XML text must escape: 0300&<1> has to appear in the body as
    // 0300&amp;&lt;1&gt;.
    Settings::setFsrarId(QStringLiteral("0300&<1>"));
    HelperRequest request;
    QVERIFY(request.fillTemplate(
        QStringLiteral(":/requests/xml/setinfoversion.xml"),
        XmlTemplate().text(QStringLiteral("@VERSION@"), QStringLiteral("@FSRAR_ID@")),
        XmlTemplate::KeepEmptyLines));
    const QStringList lines = request.bodyLines();
    QCOMPARE(lines.size(), 16);
    QCOMPARE(lines.at(7), QStringLiteral("<ns:FSRAR_ID>0300&amp;&lt;1&gt;</ns:FSRAR_ID>"));
    QCOMPARE(lines.at(11), QStringLiteral("<qp:ClientId>0300&amp;&lt;1&gt;</qp:ClientId>"));
    // The text given for @VERSION@ is itself a placeholder and stays as it is: inserted values are
    // not searched again, so data that looks like a placeholder cannot pull in the FSRAR id.
    QCOMPARE(lines.at(12), QStringLiteral("<qp:WBTypeUsed>@FSRAR_ID@</qp:WBTypeUsed>"));

    // A value given for it wins over the settings.
    QVERIFY(request.fillTemplate(
        QStringLiteral(":/requests/xml/setinfoversion.xml"),
        XmlTemplate().text(QStringLiteral("@FSRAR_ID@"), QStringLiteral("020000000001")),
        XmlTemplate::KeepEmptyLines));
    QCOMPARE(request.bodyLines().at(7), QStringLiteral("<ns:FSRAR_ID>020000000001</ns:FSRAR_ID>"));
}

void TestAbstractRequest::unreadableTemplateIsShownAndEmptiesTheBody()
{
    AutoAnswerDialogs dialogs;
    HelperRequest request;
    QVERIFY(request.fillTemplate(QStringLiteral(":/requests/xml/setinfoversion.xml"), XmlTemplate(),
                                 XmlTemplate::KeepEmptyLines));
    // The body must hold lines before the failing call; otherwise its being empty afterwards would
    // prove nothing.
    QVERIFY(!request.bodyLines().isEmpty());
    QVERIFY(!request.fillTemplate(QStringLiteral(":/requests/xml/missing.xml"), XmlTemplate(),
                                  XmlTemplate::KeepEmptyLines));
    QVERIFY(request.bodyLines().isEmpty());
    // The successful fill above showed no message; the single one comes from the missing resource.
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text,
             QStringLiteral("Ошибка доступа к ресурсу :/requests/xml/missing.xml"));
    QCOMPARE(dialogs.last().fileName, QStringLiteral("tst_abstractrequest.cpp"));
}

void TestAbstractRequest::acknowledgement_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sign");

    QTest::newRow("full") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                        "standalone=\"no\"?>\n<A><url>5d0b3d3c-1f7c</url>"
                                        "<sign>A1B2</sign><ver>2</ver></A>")
                          << "5d0b3d3c-1f7c"
                          << "A1B2";
    // The parts are read independently: a url without a sign is kept, and the sign stays empty.
    QTest::newRow("url only") << QByteArray("<A><url>u</url></A>") << "u"
                              << "";
    QTest::newRow("error answer") << QByteArray("<A><error>Ошибка</error><ver>2</ver></A>") << ""
                                  << "";
    // The element is never closed, so the XML is malformed; the result is empty fields, as for an
    // answer without a url.
    QTest::newRow("no xml") << QByteArray("<html>down") << ""
                            << "";
}

void TestAbstractRequest::acknowledgement()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, url);
    QFETCH(QString, sign);
    SendRequest request;
    // utmReply() may be called before there is a reply and then has an empty url. QString compares
    // null and empty as equal, so these checks do not tell the two apart.
    QCOMPARE(request.utmReply().url, QString());
    request.setReply(reply);
    QCOMPARE(request.utmReply().url, url);
    QCOMPARE(request.utmReply().sign, sign);
}

QTEST_GUILESS_MAIN(TestAbstractRequest)
#include "tst_abstractrequest.moc"
