#include "common/richtextresources.h"

#include <QtTest>

class TestRichTextResources : public QObject
{
    Q_OBJECT

private slots:
    void referencesAreTakenOut_data();
    void referencesAreTakenOut();
};

void TestRichTextResources::referencesAreTakenOut_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain text") << "Новость дня"
                                << "Новость дня";
    QTest::newRow("markup kept") << "<p><b>x</b> <i>y</i> <a href=\"https://a.ru\">z</a></p>"
                                 << "<p><b>x</b> <i>y</i> <a href=\"https://a.ru\">z</a></p>";
    QTest::newRow("image") << "a<img src=\"/dev/zero\">b"
                           << "ab";
    QTest::newRow("image, capitals, closed") << "a<IMG SRC='/etc/passwd' />b"
                                             << "ab";
    QTest::newRow("image left open") << "a<img src=/dev/zero"
                                     << "a";
    QTest::newRow("image split around another") << "<im<img src=x>g src=/dev/zero>t"
                                                << "t";
    QTest::newRow("table background")
        << "<table background=\"/dev/zero\"><tr><td>t</td></tr></table>"
        << "<table ><tr><td>t</td></tr></table>";
    QTest::newRow("unquoted background") << "<body background=/dev/zero>t"
                                         << "<body >t";
    QTest::newRow("style url") << "<p style=\"background-image: url(/dev/zero)\">t</p>"
                               << "<p style=\"background-image: \">t</p>";
    QTest::newRow("style sheet link") << "<link rel=\"stylesheet\" href=\"/dev/zero\">t"
                                      << "t";
    QTest::newRow("style block") << "<style>@import url(/dev/zero); p { color: red }</style>t"
                                 << "t";
}

void TestRichTextResources::referencesAreTakenOut()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(withoutResourceReferences(html), expected);
}

QTEST_MAIN(TestRichTextResources)
#include "tst_richtextresources.moc"
