/*
 * Checks how XmlTemplate fills placeholders in template lines and how it reads a template file
 * from the Qt resources. values() builds one set of placeholder values that the filling tests
 * share, and fill() runs the rows of fill_data() against a new copy of it, each row pinning one
 * rule. The remaining tests cover a name that has no value and the reading of a resource by path.
 */
#include "requests/xmltemplate.h"

#include <QRegularExpression>
#include <QtTest>

class TestXmlTemplate : public QObject
{
    Q_OBJECT

private slots:
    void fill_data();
    void fill();
    void placeholderWithoutValueIsLeftAndLogged();
    void readLines();

private:
    static XmlTemplate values();
};

// Supplies a value in each way the tests use: escaped text, ready XML, a list of lines, an empty
// list and a null text. The expected lines in fill_data() repeat these strings, so a change here
// has to be made there as well.
XmlTemplate TestXmlTemplate::values()
{
    XmlTemplate v;
    v.text(QStringLiteral("@TEXT@"), QStringLiteral("Ёлки & <палки> \"ООО\""))
        .xml(QStringLiteral("@XML@"), QStringLiteral("<x>a &amp; b</x>"))
        .lines(QStringLiteral("@LINES@"), {QStringLiteral("<l1/>"), QStringLiteral("<l2/>")})
        .lines(QStringLiteral("@NO_LINES@"), {})
        .text(QStringLiteral("@EMPTY@"), QString())
        // A value that reads like placeholders stays as it is.
        .text(QStringLiteral("@NOTE@"), QStringLiteral("@TEXT@ @XML@ @LINES@"));
    return v;
}

void TestXmlTemplate::fill_data()
{
    QTest::addColumn<QStringList>("templateLines");
    QTest::addColumn<bool>("dropEmpty");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("text escaped") << QStringList{"<a>@TEXT@</a>"} << false
                                  << QStringList{"<a>Ёлки &amp; &lt;палки&gt; &quot;ООО&quot;</a>"};
    QTest::newRow("attribute escaped")
        << QStringList{"<a name=\"@TEXT@\"/>"} << false
        << QStringList{"<a name=\"Ёлки &amp; &lt;палки&gt; &quot;ООО&quot;\"/>"};
    QTest::newRow("xml as it stands")
        << QStringList{"<b>@XML@</b>"} << false << QStringList{"<b><x>a &amp; b</x></b>"};
    // @NOTE@ brings in names that have values of their own. A second pass over the result would
    // expand them, while the @TEXT@ of the template itself is still replaced.
    QTest::newRow("one pass") << QStringList{"<n>@NOTE@</n>@TEXT@"} << false
                              << QStringList{"<n>@TEXT@ @XML@ @LINES@</n>Ёлки &amp; &lt;палки&gt; "
                                             "&quot;ООО&quot;"};
    QTest::newRow("every occurrence")
        << QStringList{"@XML@-@XML@"} << false << QStringList{"<x>a &amp; b</x>-<x>a &amp; b</x>"};
    QTest::newRow("lines in place of their line") << QStringList{"<c>", "@LINES@", "</c>"} << true
                                                  << QStringList{"<c>", "<l1/>", "<l2/>", "</c>"};
    // The list goes out ahead of the line that named it, and that line keeps the rest of its text:
    // <l1/>, <l2/>, then <c></c>.
    QTest::newRow("lines before the rest of the line")
        << QStringList{"<c>@LINES@</c>"} << true << QStringList{"<l1/>", "<l2/>", "<c></c>"};
    QTest::newRow("no lines, line dropped")
        << QStringList{"<c>", "@NO_LINES@", "</c>"} << true << QStringList{"<c>", "</c>"};
    QTest::newRow("no lines, line kept")
        << QStringList{"<c>", "@NO_LINES@", "</c>"} << false << QStringList{"<c>", "", "</c>"};
    // Dropping takes a line that ends up with no characters, whether a placeholder emptied it or
    // it was empty in the template. <d></d> still has text and stays.
    QTest::newRow("emptied line dropped")
        << QStringList{"@EMPTY@", "<d>@EMPTY@</d>", ""} << true << QStringList{"<d></d>"};
    QTest::newRow("emptied line kept")
        << QStringList{"@EMPTY@", "<d>@EMPTY@</d>", ""} << false << QStringList{"", "<d></d>", ""};
    // Blanks count as content: " @EMPTY@ " turns into two blanks and survives although empty lines
    // are dropped.
    QTest::newRow("blanks stay") << QStringList{"  <e>  ", " @EMPTY@ "} << true
                                 << QStringList{"  <e>  ", "  "};
    // In x@y@XML@z the second mark must not be used up as the end of a name @y@, or @XML@ would
    // lose its start.
    QTest::newRow("stray marks") << QStringList{"a@b.c @XML@", "@", "x@y@XML@z"} << false
                                 << QStringList{"a@b.c <x>a &amp; b</x>", "@",
                                                "x@y<x>a &amp; b</x>z"};
}

void TestXmlTemplate::fill()
{
    QFETCH(QStringList, templateLines);
    QFETCH(bool, dropEmpty);
    QFETCH(QStringList, expected);
    QCOMPARE(values().fill(templateLines,
                           dropEmpty ? XmlTemplate::DropEmptyLines : XmlTemplate::KeepEmptyLines),
             expected);
}

void TestXmlTemplate::placeholderWithoutValueIsLeftAndLogged()
{
    // Has to stand before the call that logs. QtTest fails the test if the announced warning does
    // not come, so this line is the check of the logging.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("@WBREG_ID@")));
    QCOMPARE(values().fill({QStringLiteral("<r>@WBREG_ID@</r>@XML@")}, XmlTemplate::KeepEmptyLines),
             QStringList{QStringLiteral("<r>@WBREG_ID@</r><x>a &amp; b</x>")});
}

void TestXmlTemplate::readLines()
{
    QStringList lines;
    QVERIFY(XmlTemplate::readLines(QStringLiteral(":/requests/xml/setinfoversion.xml"), &lines));
    // Pins the length of the resource, so a line added to that template or taken out of it changes
    // this number.
    QCOMPARE(lines.size(), 16);
    QCOMPARE(lines.first(), QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    QCOMPARE(lines.last(), QStringLiteral("</ns:Documents>"));
    for (const QString &line : lines)
        QVERIFY(!line.contains(QLatin1Char('\r')));

    QVERIFY(!XmlTemplate::readLines(QStringLiteral(":/requests/xml/none.xml"), &lines));
}

QTEST_GUILESS_MAIN(TestXmlTemplate)
#include "tst_xmltemplate.moc"
