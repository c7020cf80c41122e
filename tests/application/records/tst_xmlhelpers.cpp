/*
 * Checks readText() on small XML strings: each test parses a string, lets moveTo() stop the reader
 * on the start tag of v and compares the text returned. The tests also fix where the reader stands
 * afterwards and what a child element does to the text, which is an error by default and skipped
 * on request. moveTo() has to succeed before readText() is called, so its result is verified
 * first.
 */
#include "records/xmlhelpers.h"

#include <QtTest>

class TestXmlHelpers : public QObject
{
    Q_OBJECT

private slots:
    void textOfElementIsRead_data();
    void textOfElementIsRead();
    void childElementIsAnErrorByDefault();
    void childElementCanBeSkipped();
};

namespace {

// Leaves the reader on the start tag of the first element named `name`.
bool moveTo(QXmlStreamReader &reader, const QString &name)
{
    while (!reader.atEnd() && !reader.hasError()) {
        // Reading comes before testing, so an element the reader already stands on is passed over.
        // name() is the local name without its prefix, which is how p:v is found as v.
        reader.readNext();
        if (reader.isStartElement() && reader.name() == name)
            return true;
    }
    return false;
}

} // namespace

void TestXmlHelpers::textOfElementIsRead_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("expected");

    QTest::newRow("text") << "<a><v>abc</v></a>"
                          << "abc";
    QTest::newRow("entities") << "<a><v>A &amp; B &lt;C&gt;</v></a>"
                              << "A & B <C>";
    QTest::newRow("cdata") << "<a><v><![CDATA[x<y]]></v></a>"
                           << "x<y";
    QTest::newRow("prefixed") << "<a xmlns:p=\"urn:p\"><p:v>7</p:v></a>"
                              << "7";
    QTest::newRow("blanks kept") << "<a><v> 1 </v></a>"
                                 << " 1 ";
    QTest::newRow("start and end tag") << "<a><v></v></a>"
                                       << "";
    QTest::newRow("empty-element tag") << "<a><v/></a>"
                                       << "";
}

void TestXmlHelpers::textOfElementIsRead()
{
    QFETCH(QString, xml);
    QFETCH(QString, expected);

    QXmlStreamReader reader(xml);
    QVERIFY(moveTo(reader, QStringLiteral("v")));
    const QString text = readText(reader);
    QCOMPARE(text, expected);
    // An element without text reads as an empty text, never a null one.
    QVERIFY(!text.isNull());
    // The reader stops on the end tag of v itself, not behind it, also for <v/>.
    QVERIFY(reader.isEndElement());
    QCOMPARE(reader.name().toString(), QStringLiteral("v"));
    QVERIFY(!reader.hasError());
}

void TestXmlHelpers::childElementIsAnErrorByDefault()
{
    QXmlStreamReader reader(QStringLiteral("<a><v>ab<c>x</c>d</v><w>1</w></a>"));
    QVERIFY(moveTo(reader, QStringLiteral("v")));
    const QString text = readText(reader);
    // The text before the child is still returned: ab is read, <c> raises the error and d is not
    // reached.
    QCOMPARE(text, QStringLiteral("ab"));
    QVERIFY(reader.hasError());
    QCOMPARE(reader.error(), QXmlStreamReader::UnexpectedElementError);
}

void TestXmlHelpers::childElementCanBeSkipped()
{
    QXmlStreamReader reader(QStringLiteral("<a><v>ab<c>x</c>d</v></a>"));
    QVERIFY(moveTo(reader, QStringLiteral("v")));
    // The child goes with its own text x, and the parts around it are joined: ab and d give abd.
    QCOMPARE(readText(reader, QXmlStreamReader::SkipChildElements), QStringLiteral("abd"));
    QVERIFY(!reader.hasError());
}

QTEST_GUILESS_MAIN(TestXmlHelpers)
#include "tst_xmlhelpers.moc"
