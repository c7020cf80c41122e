/*
 * Feeds small XML answers to UtmReplyItem::fromXml and compares the url and sign it returns,
 * telling a null text from an empty one. Most cases are table rows parsed through read(); the
 * broken answer keeps its own reader, because the error state has to be asked for after parsing.
 */
#include "records/utmreplyitem.h"

#include <QRegularExpression>
#include <QtTest>

class TestUtmReplyItem : public QObject
{
    Q_OBJECT

private slots:
    void newReplyIsNull();
    void readsAnswer_data();
    void readsAnswer();
    void brokenAnswerIsLogged();
    void equality();
};

namespace {

UtmReplyItem read(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return UtmReplyItem::fromXml(reader);
}

} // namespace

void TestUtmReplyItem::newReplyIsNull()
{
    const UtmReplyItem r;
    QVERIFY(r.url.isNull());
    QVERIFY(r.sign.isNull());
}

void TestUtmReplyItem::readsAnswer_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sign");

    // A null expected text is written as QString(): the reply keeps its null.
    QTest::newRow("both") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
        "<A><url>6f2b1c1e-8a54-4b0f-9d93-1f0d3c0e2a11</url>"
        "<sign>2C1F5C4B8E2D0A</sign><ver>2</ver></A>")
                          << "6f2b1c1e-8a54-4b0f-9d93-1f0d3c0e2a11"
                          << "2C1F5C4B8E2D0A";
    QTest::newRow("no sign") << QByteArray("<A><url>u</url></A>") << "u" << QString();
    // Empty but not null, unlike QString(): this row differs from "no sign" only in what isNull
    // gives.
    QTest::newRow("empty sign") << QByteArray("<A><url>u</url><sign/></A>") << "u"
                                << QString(QLatin1String(""));
    QTest::newRow("prefixed") << QByteArray("<x:A xmlns:x=\"urn:x\"><x:url>u</x:url>"
                                            "<x:sign>s</x:sign></x:A>")
                              << "u"
                              << "s";
    QTest::newRow("cheque receipt")
        << QByteArray("<A><url>https://check.egais.ru?id=1&amp;dt=2</url><sign>s</sign></A>")
        << "https://check.egais.ru?id=1&dt=2"
        << "s";
    // The second url lies outside A. A reader that went on past the end of A would return 2
    // instead of 1.
    QTest::newRow("stops at A") << QByteArray("<R><A><url>1</url></A><url>2</url></R>") << "1"
                                << QString();
    QTest::newRow("no answer") << QByteArray("<html><body>Bad gateway</body></html>") << QString()
                               << QString();
}

void TestUtmReplyItem::readsAnswer()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, url);
    QFETCH(QString, sign);
    const UtmReplyItem r = read(xml);
    QCOMPARE(r.url, url);
    // QString equality treats null and empty as the same, so nullness needs a comparison of its
    // own.
    QCOMPARE(r.url.isNull(), url.isNull());
    QCOMPARE(r.sign, sign);
    QCOMPARE(r.sign.isNull(), sign.isNull());
}

void TestUtmReplyItem::brokenAnswerIsLogged()
{
    // Has to be announced before parsing starts. The test also fails if no such warning arrives.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Ошибка разбора XML ответа УТМ")));
    QXmlStreamReader reader(QByteArray("<A><url>u</url><sign>s"));
    const UtmReplyItem r = UtmReplyItem::fromXml(reader);
    QVERIFY(reader.hasError());
    // The url element was closed before the input broke off, so its text is kept despite the
    // error.
    QCOMPARE(r.url, QStringLiteral("u"));
}

void TestUtmReplyItem::equality()
{
    UtmReplyItem a;
    UtmReplyItem b;
    QVERIFY(a == b);
    b.url = QStringLiteral("u");
    QVERIFY(a != b);
    a = b;
    QVERIFY(a == b);
    a.sign = QStringLiteral("s");
    QVERIFY(a != b);
}

QTEST_GUILESS_MAIN(TestUtmReplyItem)
#include "tst_utmreplyitem.moc"
