/*
 * Checks how getUtmInfoRequest turns the UTM's home page into a UtmInfo record. The layouts() rows
 * hand pages straight to the request with setReply(), so neither a server nor a transport takes
 * part. The two tests after it go through UtmTransport to a FakeUtm of their own, one that answers
 * and one that refuses connections. A record can be filled in part and still be invalid, which is
 * why the rows state validity apart from the fields.
 */
#include "fixtures/fakeutm.h"
#include "requests/getutminforequest.h"
#include "settings/settings.h"
#include "transport/utmtransport.h"

#include <QtTest>

namespace {

const QString DateFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// Text that does not fit DateFormat gives an invalid QDateTime instead of an error, so a mistyped
// date in a row would silently mean "no date expected".
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), DateFormat);
}

} // namespace

class TestGetUtmInfoRequest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layouts_data();
    void layouts();
    void readsTheHomePageOfTheUtm();
    void offlineUtmLeavesTheRecordEmpty();
};

void TestGetUtmInfoRequest::init()
{
    // No server is started here, as the layouts() rows need none; the tests that do need one make
    // it locally.
    Settings::restoreDefaults();
}

void TestGetUtmInfoRequest::cleanup()
{
    Settings::restoreDefaults();
}

void TestGetUtmInfoRequest::layouts_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("buildNumber");
    QTest::addColumn<QString>("rsaId");
    QTest::addColumn<QString>("fsrarId");
    // Both date columns hold the end of the certificate's validity, not its start.
    QTest::addColumn<QDateTime>("rsaDate");
    QTest::addColumn<QDateTime>("gostDate");

    // One description is rendered in several layouts, so the differences between the first rows
    // come from the layout alone.
    FakeUtm::HomePage page;
    page.version = QStringLiteral("4.2.0");
    page.buildNumber = QStringLiteral("2390");
    page.rsaId = QStringLiteral("FSRAR-RSA-030000443640");
    page.rsaFrom = at("2023-03-01 10:15:00");
    page.rsaTo = at("2024-03-01 10:15:00");
    page.gostFrom = at("2023-02-20 09:00:00");
    page.gostTo = at("2024-05-20 09:00:00");
    const QString rsaId = page.rsaId;
    // The last 12 characters of the key id: the 10 of "FSRAR-RSA-" are cut from the 22 of the
    // whole.
    const QString fsrarId = QStringLiteral("030000443640");

    // The build is expected as 0 although the description says 2390: a page read as the newer
    // layout gives no build number.
    QTest::newRow("newer layout") << FakeUtm::homePage(page, FakeUtm::NewLayout) << true << "4.2.0"
                                  << "0" << rsaId << fsrarId << page.rsaTo << page.gostTo;
    // This layout yields no dates, and the record is valid all the same: validity does not depend
    // on them.
    QTest::newRow("older layout, key id in pre")
        << FakeUtm::homePage(page, FakeUtm::OldPreLayout) << true << "4.2.0"
        << "2390" << rsaId << fsrarId << QDateTime() << QDateTime();
    QTest::newRow("older layout with dates")
        << FakeUtm::homePage(page, FakeUtm::OldDatesLayout) << true << "4.2.0"
        << "2390" << rsaId << fsrarId << page.rsaTo << page.gostTo;

    // "FSRAR-RSA-1" has 11 characters, fewer than the 12 to be cut off, so the whole id is
    // expected, prefix included, and not just "1".
    FakeUtm::HomePage shortId = page;
    shortId.rsaId = QStringLiteral("FSRAR-RSA-1");
    QTest::newRow("key id under 12 characters")
        << FakeUtm::homePage(shortId, FakeUtm::NewLayout) << true << "4.2.0"
        << "0"
        << "FSRAR-RSA-1"
        << "FSRAR-RSA-1" << page.rsaTo << page.gostTo;

    // With the label and the value on separate lines the version is not found and the record is
    // invalid, yet the key id and both dates are still read.
    QTest::newRow("newer layout, version on the next line")
        << QByteArray(
               "<td>Версия ПО</td>\n<td>4.2.0</td>\n"
               "<td>FSRAR-RSA-030000443640</td>\n"
               "<td>Сертификат RSA</td><td>с 2023-03-01 10:15:00 по 2024-03-01 10:15:00</td>\n"
               "<td>Сертификат ГОСТ</td><td>с 2023-02-20 09:00:00 по 2024-05-20 09:00:00</td>")
        << false << ""
        << "0" << rsaId << fsrarId << page.rsaTo << page.gostTo;

    // The older version and id matched, the build did not: the newer
    // attempt keeps them and sets the build to 0.
    QTest::newRow("older layout without build")
        << QByteArray("<pre>version:2.0.3</pre>\n<pre id=\"FSRAR-RSA-020000000001\">x</pre>")
        << false << "2.0.3"
        << "0"
        << "FSRAR-RSA-020000000001"
        << "020000000001" << QDateTime() << QDateTime();

    // Nothing matches, but the build is "0" and not empty, since the attempt at the newer layout
    // sets it regardless.
    QTest::newRow("not a home page")
        << QByteArray("<html><body>Service Unavailable</body></html>") << false << ""
        << "0"
        << ""
        << "" << QDateTime() << QDateTime();

    // The older dates follow the first key id of the page.
    QTest::newRow("older layout, several key ids")
        << QByteArray("<pre>version:2.1.6</pre>\n<pre>buildNumber:1105</pre>\n"
                      "<p>FSRAR-RSA-010000000123</p>\n<p>FSRAR-RSA-2</p>\n"
                      "<p>PKI: с 2023-03-01 10:15:00 по 2024-03-01 10:15:00</p>\n"
                      "<p>ГОСТ: с 2023-02-20 09:00:00 по 2024-05-20 09:00:00</p>\n")
        << true << "2.1.6"
        << "1105"
        << "FSRAR-RSA-010000000123"
        << "010000000123" << page.rsaTo << page.gostTo;

    // A page of key ids without dates once took minutes to read (the key id
    // pattern was tried at every id); it must come back at once.
    QByteArray manyIds("<pre>version:1.2.3</pre>\n");
    // Each id with its space takes 12 bytes, so the page grows to some 360 000 bytes.
    for (int i = 0; i < 30000; ++i)
        manyIds += " FSRAR-RSA-1";
    // Without a build number the older layout does not match in full, so the version is kept, the
    // build becomes 0 and the record is invalid.
    QTest::newRow("key ids without dates") << manyIds << false << "1.2.3"
                                           << "0"
                                           << "FSRAR-RSA-1"
                                           << "FSRAR-RSA-1" << QDateTime() << QDateTime();

    FakeUtm::HomePage badDate = page;
    QByteArray badPage = FakeUtm::homePage(badDate, FakeUtm::NewLayout);
    // Month 13 has the shape of a date but is none. Only the RSA end date carries this text; the
    // GOST one ends on 2024-05-20 and must still be read.
    badPage.replace("2024-03-01 10:15:00", "2024-13-01 10:15:00");
    QTest::newRow("no real date") << badPage << true << "4.2.0"
                                  << "0" << rsaId << fsrarId << QDateTime() << page.gostTo;
}

void TestGetUtmInfoRequest::layouts()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, valid);
    QFETCH(QString, version);
    QFETCH(QString, buildNumber);
    QFETCH(QString, rsaId);
    QFETCH(QString, fsrarId);
    QFETCH(QDateTime, rsaDate);
    QFETCH(QDateTime, gostDate);

    getUtmInfoRequest request;
    request.setReply(page);
    const UtmInfo info = request.utmInfo();
    QCOMPARE(info.isValid(), valid);
    QCOMPARE(info.version(), version);
    QCOMPARE(info.buildNumber(), buildNumber);
    QCOMPARE(info.rsaId(), rsaId);
    QCOMPARE(info.fsrarId(), fsrarId);
    QCOMPARE(info.pkiCertExpDate(), rsaDate);
    // Validity is compared on its own as well, since rows with QDateTime() expect no date at all
    // and not some particular value.
    QCOMPARE(info.pkiCertExpDate().isValid(), rsaDate.isValid());
    QCOMPARE(info.gostCertExpDate(), gostDate);
}

void TestGetUtmInfoRequest::readsTheHomePageOfTheUtm()
{
    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();
    FakeUtm::HomePage page;
    page.rsaId = QStringLiteral("FSRAR-RSA-010000000123");
    // The other fields keep the defaults of HomePage, which have to be enough for a valid record.
    utm.setHomePage(FakeUtm::homePage(page, FakeUtm::NewLayout));

    getUtmInfoRequest request;
    QVERIFY(!request.logExchange());
    // The address comes from Settings, so applyToSettings() has to run before this.
    QCOMPARE(request.url(), utm.baseUrl());
    UtmTransport transport;
    transport.execute(&request);
    QVERIFY2(transport.ok(), qPrintable(transport.errorText()));
    QCOMPARE(utm.lastRequest().method, QByteArray("GET"));
    QCOMPARE(utm.lastRequest().target, QStringLiteral("/"));
    QVERIFY(request.utmInfo().isValid());
    QCOMPARE(request.utmInfo().fsrarId(), QStringLiteral("010000000123"));
}

void TestGetUtmInfoRequest::offlineUtmLeavesTheRecordEmpty()
{
    FakeUtm utm;
    QVERIFY(utm.start());
    utm.applyToSettings();
    // The server is started first so that Settings hold a real address; after this, connecting to
    // it fails.
    utm.setRefusing(true);

    getUtmInfoRequest request;
    UtmTransport transport;
    transport.execute(&request);
    QVERIFY(!transport.ok());
    // The message is compared word for word, so rewording it in the transport means changing it
    // here too.
    QCOMPARE(transport.errorText(), QStringLiteral("Нет связи с УТМ"));
    QVERIFY(!request.utmInfo().isValid());
    QVERIFY(request.utmInfo().version().isEmpty());
    QVERIFY(request.utmInfo().fsrarId().isEmpty());
}

QTEST_GUILESS_MAIN(TestGetUtmInfoRequest)
#include "tst_getutminforequest.moc"
