/*
 * Checks two free functions with tables of input and expected output, with no server involved.
 * readUrlListing turns the XML text of a UTM document listing into items with a url and a guid,
 * and also reports whether the text was a proper listing. urlDocumentType picks the document type
 * out of a single document address. Many rows are damaged or odd input, because both functions
 * must give a defined result for it.
 */
#include "requests/urlitem.h"

#include <QRegularExpression>
#include <QtTest>

class TestUrlItem : public QObject
{
    Q_OBJECT

private slots:
    void readUrlListing_data();
    void readUrlListing();
    void documentType_data();
    void documentType();
};

// The urls and guids columns run in parallel, one pair for each accepted entry. The guid comes
// from the replyId attribute and is empty where that is absent.
void TestUrlItem::readUrlListing_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("guids");
    // Independent of the number of items: an A element with no url in it is a listing with no
    // entries, while a text that breaks off is none even though its first entry is returned.
    QTest::addColumn<bool>("isListing");
    QTest::addColumn<int>("skipped"); // entries without a URL, each logged

    const QString head = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                        "standalone=\"no\"?>\n");
    QTest::newRow("utm listing") << head
            + "<A>\n<url replyId=\"q-7\">http://localhost:8080/opt/out/ReplyRests_v2/12</url>\n"
              "<url>http://localhost:8080/opt/out/WayBill_v3/13</url>\n<ver>2</ver>\n</A>\n"
                                 << QStringList{"http://localhost:8080/opt/out/ReplyRests_v2/12",
                                                "http://localhost:8080/opt/out/WayBill_v3/13"}
                                 << QStringList{"q-7", ""} << true << 0;
    QTest::newRow("no url") << head + "<A><ver>2</ver></A>" << QStringList() << QStringList()
                            << true << 0;
    QTest::newRow("empty reply") << QString() << QStringList() << QStringList() << false << 0;
    // Neither the empty text nor "b" is accepted as an address, so both entries are skipped, yet
    // the text still counts as a listing.
    QTest::newRow("any depth, no URL in either")
        << "<A><list><url replyId=\"\"></url></list><url>b</url></A>" << QStringList()
        << QStringList() << true << 2;
    QTest::newRow("any depth, URLs")
        << "<A><list><url>http://h:1/opt/out/Ticket/1</url></list></A>"
        << QStringList{"http://h:1/opt/out/Ticket/1"} << QStringList{""} << true << 0;
    // The first entry was complete and is kept. The second is cut inside its closing tag and is
    // dropped without a warning, which is why skipped is 0.
    QTest::newRow("broken off inside a url")
        << "<A><url>http://h:1/opt/out/Ticket/1</url><url>http://h:1/opt/out/Ticket/2</u"
        << QStringList{"http://h:1/opt/out/Ticket/1"} << QStringList{""} << false << 0;
    // The child element stops the reading, so the third url is never reached. This differs from a
    // bad address, which is skipped while reading goes on.
    QTest::newRow("url with a child ends the read")
        << "<A><url>http://h:1/a</url><url>x<i/>y</url><url>http://h:1/c</url></A>"
        << QStringList{"http://h:1/a"} << QStringList{""} << false << 0;
    QTest::newRow("HTML page") << "<html><body><h1>Service Unavailable</h1></body></html>"
                               << QStringList() << QStringList() << false << 0;
    QTest::newRow("A with text") << "<A>Ошибка: нет связи с ЕГАИС</A>" << QStringList()
                                 << QStringList() << false << 0;
    QTest::newRow("A with a url that is none")
        << "<A><url>WayBill_v3/1</url></A>" << QStringList() << QStringList() << true << 1;
    // Of four entries the second and third are skipped with one warning each, and the last is
    // still read with its guid.
    QTest::newRow("an empty url and one with a space among good ones")
        << "<A><url>http://h:1/opt/out/Ticket/1</url><url></url>"
           "<url>http://h:1/opt/out/WayBill_v3/9 1</url>"
           "<url replyId=\"q-8\">http://h:1/opt/out/Ticket/2</url></A>"
        << QStringList{"http://h:1/opt/out/Ticket/1", "http://h:1/opt/out/Ticket/2"}
        << QStringList{"", "q-8"} << true << 2;
    // The entry is returned although the root is not A, but the flag says that this is no listing.
    QTest::newRow("url as the root")
        << "<url>http://h:1/opt/out/Ticket/1</url>" << QStringList{"http://h:1/opt/out/Ticket/1"}
        << QStringList{""} << false << 0;
}

void TestUrlItem::readUrlListing()
{
    QFETCH(QString, listing);
    QFETCH(QStringList, urls);
    QFETCH(QStringList, guids);
    QFETCH(bool, isListing);
    QFETCH(int, skipped);
    // Each call expects one warning, and Qt Test fails the row if an expected message does not
    // come. Two skipped entries therefore need two calls.
    for (int i = 0; i < skipped; ++i)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Запись списка документов УТМ "
                                                               "пропущена")));
    // Starts as the opposite of the expected value, so a call that leaves the flag untouched
    // fails.
    bool shaped = !isListing;
    // The leading colons are needed because the test slot of the same name hides the free function
    // inside this class.
    const UrlItems items = ::readUrlListing(listing, &shaped);
    QCOMPARE(shaped, isListing);
    QCOMPARE(items.size(), urls.size());
    for (int i = 0; i < items.size(); ++i) {
        QCOMPARE(items.at(i).value(QStringLiteral("url")), urls.at(i));
        // A lookup of a missing key would give an empty text and pass the next comparison, so the
        // key itself is checked first.
        QVERIFY(items.at(i).contains(QStringLiteral("guid")));
        QCOMPARE(items.at(i).value(QStringLiteral("guid")), guids.at(i));
    }
}

// The type is the path segment after /opt/out/ or /opt/in/, with a version ending such as _v3 kept
// as part of it. Where there is no such segment, the result is empty.
void TestUrlItem::documentType_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("type");
    QTest::newRow("first waybill format") << "http://localhost:8080/opt/out/WayBill/12"
                                          << "WayBill";
    QTest::newRow("third waybill format") << "http://localhost:8080/opt/out/WayBill_v3/12"
                                          << "WayBill_v3";
    QTest::newRow("warehouse rests") << "http://localhost:8080/opt/out/ReplyRests/3"
                                     << "ReplyRests";
    QTest::newRow("shop-floor rests") << "http://localhost:8080/opt/out/ReplyRestsShop_v2/4"
                                      << "ReplyRestsShop_v2";
    QTest::newRow("sent document") << "http://127.0.0.1:8080/opt/in/WayBillAct_v3/7"
                                   << "WayBillAct_v3";
    QTest::newRow("with a query") << "http://localhost:8080/opt/out/Ticket/5?refresh=true"
                                  << "Ticket";
    // With no number behind it, the last segment is still taken as the type.
    QTest::newRow("without an id") << "http://localhost:8080/opt/out/FORM2REGINFO"
                                   << "FORM2REGINFO";
    // The path ends at /opt/out with nothing after it, and the host name must not be taken for the
    // type.
    QTest::newRow("type in the host") << "http://WayBill/opt/out"
                                      << "";
    // A known type name is not enough: without the /opt/ part in front, "WayBill/1" gives nothing.
    QTest::newRow("no listing path") << "http://localhost:8080/WayBill/1"
                                     << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestUrlItem::documentType()
{
    QFETCH(QString, url);
    QFETCH(QString, type);
    // Qt treats null and empty strings as equal, so either one passes in the rows that expect no
    // type.
    QCOMPARE(urlDocumentType(url), type);
}

QTEST_GUILESS_MAIN(TestUrlItem)
#include "tst_urlitem.moc"
