#include "common/richtextresources.h"
#include "fixtures/countingtextdocument.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

class TestRichTextResources : public QObject
{
    Q_OBJECT

private slots:
    void referencesAreTakenOut_data();
    void referencesAreTakenOut();
    void markupIsKept();
};

void TestRichTextResources::referencesAreTakenOut_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain text") << "Новость дня"
                                << "Новость дня";
    QTest::newRow("image") << "a<img src=\"/dev/zero\">b"
                           << "ab";
    QTest::newRow("image, capitals, closed") << "a<IMG SRC='/etc/passwd' />b"
                                             << "ab";
    QTest::newRow("image left open") << "a<img src=/dev/zero"
                                     << "a";
    QTest::newRow("image split around another") << "<im<img src=x>g src=/dev/zero>t"
                                                << "g src=/dev/zero>t";
    QTest::newRow("image, entity-encoded name") << "a<img src=\"&#47;dev&#47;zero\">b"
                                                << "ab";
    QTest::newRow("image, data URL") << "a<img src=\"data:image/png;base64,iVBORw0KGgo=\">b"
                                     << "ab";
    QTest::newRow("image, resource") << "a<img src=\":/images/refresh\">b"
                                     << "ab";
    QTest::newRow("image, network") << "a<img src=\"http://127.0.0.1:9/x.png\">b"
                                    << "ab";
    QTest::newRow("table background")
        << "<table background=\"/dev/zero\"><tr><td>t</td></tr></table>"
        << "t\n";
    QTest::newRow("table background, encoded name")
        << "<table back&#103;round=\"/dev/zero\"><tr><td>t</td></tr></table>"
        << "t\n";
    QTest::newRow("unquoted background") << "<body background=/dev/zero>t"
                                         << "t";
    QTest::newRow("body background, mixed case") << "<BoDy BackGround='file:///dev/zero'>t"
                                                 << "t";
    QTest::newRow("style url") << "<p style=\"background-image: url(/dev/zero)\">t</p>"
                               << "t";
    QTest::newRow("style url, encoded brackets")
        << "<p style=\"background-image: url&#40;/dev/zero&#41;\">t</p>"
        << "t";
    QTest::newRow("style url, CSS escape")
        << "<p style=\"background-image: u\\rl(/dev/zero)\">t</p>"
        << "t";
    QTest::newRow("style url, hex escape")
        << "<p style=\"background-image: u\\72 l(/dev/zero)\">t</p>"
        << "t";
    QTest::newRow("style url, mixed case")
        << "<p STYLE=\"BACKGROUND-IMAGE: URL('/dev/zero')\">t</p>"
        << "t";
    QTest::newRow("cell style url")
        << "<table><tr><td style=\"background-image:url(file:///dev/zero)\">t</td></tr></table>"
        << "t\n";
    // Qt reads what follows a link as part of the document's head.
    QTest::newRow("style sheet link") << "<link rel=\"stylesheet\" href=\"/dev/zero\">t"
                                      << "";
    QTest::newRow("style block") << "<style>@import url(/dev/zero); p { color: red }</style>t"
                                 << "t";
    QTest::newRow("style block, background")
        << "<style>p { background-image: url(/dev/zero) }</style><p>t</p>"
        << "t";
    QTest::newRow("font face with quotes")
        << "<font face=\"a&quot;; background-image: u\\72 l(/dev/zero); x'\">t</font>"
        << "t";
    // Nested past the bound: not read as markup, its text without the tags.
    const QString deep = QStringLiteral("<table><tr><td>").repeated(100);
    QTest::newRow("image nested past the bound") << deep + "a<img src=\"/dev/zero\">b"
                                                 << "ab";
    QTest::newRow("past the bound: entities, a comment, quotes")
        << QStringLiteral("<div>").repeated(300)
            + "x &lt;y&gt; &amp; &#1046;<!-- <b> --><a title='>'>z</a><br>w"
        << "x <y> & Жz\nw";
}

void TestRichTextResources::referencesAreTakenOut()
{
    QFETCH(QString, html);
    QFETCH(QString, shown);
    const QString filtered = withoutResourceReferences(html);

    CountingTextDocument document;
    document.setHtml(filtered);
    document.setTextWidth(300);
    document.documentLayout()->documentSize();
    QImage canvas(300, 100, QImage::Format_RGB32);
    QPainter painter(&canvas);
    document.drawContents(&painter);
    QCOMPARE(document.requests, 0);
    QCOMPARE(document.toPlainText(), shown);
}

void TestRichTextResources::markupIsKept()
{
    const QString filtered = withoutResourceReferences(
        QStringLiteral("<p><b>x</b> <i>y</i> <a href=\"https://a.ru/?q=&quot;1&quot;\">z</a></p>"
                       "<p align=\"center\"><span style=\"color:#ff0000\">r</span><br>s</p>"));
    QTextDocument document;
    document.setHtml(filtered);
    QCOMPARE(document.toPlainText(), QStringLiteral("x y z\nr\ns"));

    QTextBlock first = document.begin();
    QTextBlock::iterator fragment = first.begin();
    QVERIFY(fragment.fragment().charFormat().fontWeight() > QFont::Normal);
    ++fragment;
    ++fragment;
    QVERIFY(fragment.fragment().charFormat().fontItalic());
    ++fragment;
    ++fragment;
    QCOMPARE(fragment.fragment().text(), QStringLiteral("z"));
    QCOMPARE(fragment.fragment().charFormat().anchorHref(),
             QStringLiteral("https://a.ru/?q=\"1\""));

    const QTextBlock second = first.next();
    QCOMPARE(second.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(second.begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
}

QTEST_MAIN(TestRichTextResources)
#include "tst_richtextresources.moc"
