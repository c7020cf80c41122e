/*
 * Passes HTML bodies through withoutResourceReferences() and loads the result into a
 * QTextDocument, so that each check is made on what Qt does with it: the resources it asks for,
 * the text it shows and the format of that text. Bodies up to MaxRichTextLength keep their
 * formatting, longer ones come out as text without tags, and both paths have tables here. Further
 * tests hold isMarkup() to a table of decisions and HtmlTokenizer to its bound on attributes. The
 * cost of reading is measured with richTextCharactersRead(), a running total, so a test takes it
 * before and after a call and uses the difference.
 */
#include "common/htmltokenizer.h"
#include "common/richtextresources.h"
#include "fixtures/countingtextdocument.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include <algorithm>

class TestRichTextResources : public QObject
{
    Q_OBJECT

private slots:
    void referencesAreTakenOut_data();
    void referencesAreTakenOut();
    void markupIsKept();
    void formattingQtShowsIsKept_data();
    void formattingQtShowsIsKept();
    void outputStaysLinear_data();
    void outputStaysLinear();
    void longBodiesReadOnce_data();
    void longBodiesReadOnce();
    void markupAnywhereInTheText_data();
    void markupAnywhereInTheText();
    void manyAttributesHeldToTheBound_data();
    void manyAttributesHeldToTheBound();
};

// Each row spells a reference in another way, and "shown" is the text that must be left. Every
// image goes, whatever its address: a file, a data URL, a resource or the network.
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
    // A tag still open at the end of the body is dropped with all that follows its "<".
    QTest::newRow("image left open") << "a<img src=/dev/zero"
                                     << "a";
    // The first ">" ends the tag that began at the first "<", and what follows is text. Cutting
    // out just the inner image would join "<im" and "g src=..." into a new image tag.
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
        << "t";
    // Character 103 is "g", so the name reads "background" once the reference is decoded.
    QTest::newRow("table background, encoded name")
        << "<table back&#103;round=\"/dev/zero\"><tr><td>t</td></tr></table>"
        << "t";
    QTest::newRow("unquoted background") << "<body background=/dev/zero>t"
                                         << "t";
    QTest::newRow("body background, mixed case") << "<BoDy BackGround='file:///dev/zero'>t"
                                                 << "t";
    QTest::newRow("style url") << "<p style=\"background-image: url(/dev/zero)\">t</p>"
                               << "t";
    // References 40 and 41 are the round brackets: the style has to be decoded as HTML before it
    // is read as CSS.
    QTest::newRow("style url, encoded brackets")
        << "<p style=\"background-image: url&#40;/dev/zero&#41;\">t</p>"
        << "t";
    // In CSS a backslash before a letter that is no hex digit stands for that letter, so this
    // reads "url".
    QTest::newRow("style url, CSS escape")
        << "<p style=\"background-image: u\\rl(/dev/zero)\">t</p>"
        << "t";
    // Hex 72 is "r", and the blank after it belongs to the escape, so this reads "url" as well.
    QTest::newRow("style url, hex escape")
        << "<p style=\"background-image: u\\72 l(/dev/zero)\">t</p>"
        << "t";
    QTest::newRow("style url, mixed case")
        << "<p STYLE=\"BACKGROUND-IMAGE: URL('/dev/zero')\">t</p>"
        << "t";
    QTest::newRow("cell style url")
        << "<table><tr><td style=\"background-image:url(file:///dev/zero)\">t</td></tr></table>"
        << "t";
    QTest::newRow("style sheet link") << "<link rel=\"stylesheet\" href=\"/dev/zero\">t"
                                      << "t";
    // The text of a style element is a style sheet, so it goes with its tags and none of it is
    // shown.
    QTest::newRow("style block") << "<style>@import url(/dev/zero); p { color: red }</style>t"
                                 << "t";
    QTest::newRow("style block, background")
        << "<style>p { background-image: url(/dev/zero) }</style><p>t</p>"
        << "t";
    // Decoded, the face holds a quote and a semicolon. Copied as it is into a style, it would end
    // the font name and begin a declaration of its own.
    QTest::newRow("font face with quotes")
        << "<font face=\"a&quot;; background-image: u\\72 l(/dev/zero); x'\">t</font>"
        << "t";
    // Nested past the bound: not read as markup, its text without the tags.
    const QString deep = QStringLiteral("<table><tr><td>").repeated(100);
    // 100 repeats of three tags leave 300 elements open, as many as the 300 div tags of the next
    // row.
    QTest::newRow("image nested past the bound") << deep + "a<img src=\"/dev/zero\">b"
                                                 << "ab";
    // Here the text itself has to be right: references are decoded (1046 is "Ж"), the comment goes
    // with the tag inside it, the ">" in the quoted title does not end its tag, and br becomes a
    // line break.
    QTest::newRow("past the bound: entities, a comment, quotes")
        << QStringLiteral("<div>").repeated(300)
            + "x &lt;y&gt; &amp; &#1046;<!-- <b> --><a title='>'>z</a><br>w"
        << "x <y> & Жz\nw";
}

// The count of requests is read only after the document has been loaded, laid out and painted,
// since Qt may ask for a resource at any of these stages.
void TestRichTextResources::referencesAreTakenOut()
{
    QFETCH(QString, html);
    QFETCH(QString, shown);
    const QString filtered = withoutResourceReferences(html);

    CountingTextDocument document;
    document.setHtml(filtered);
    // Asking for the size after setting a width makes Qt lay the whole text out.
    document.setTextWidth(300);
    document.documentLayout()->documentSize();
    // The canvas is declared before the painter and so outlives it: a QPainter must end before the
    // device it paints on is destroyed.
    QImage canvas(300, 100, QImage::Format_RGB32);
    QPainter painter(&canvas);
    document.drawContents(&painter);
    QCOMPARE(document.requests, 0);
    QCOMPARE(document.toPlainText(), shown);
}

// Goes through the document fragment by fragment to see that bold, italic, link, alignment and
// colour are still on the right letters after filtering.
void TestRichTextResources::markupIsKept()
{
    const QString filtered = withoutResourceReferences(
        QStringLiteral("<p><b>x</b> <i>y</i> <a href=\"https://a.ru/?q=&quot;1&quot;\">z</a></p>"
                       "<p align=\"center\"><span style=\"color:#ff0000\">r</span><br>s</p>"));
    QTextDocument document;
    document.setHtml(filtered);
    QCOMPARE(document.toPlainText(), QStringLiteral("x y z\nr\ns"));

    QTextBlock first = document.begin();
    // Text splits into fragments where its format changes, so the first block is "x", " ", "y", "
    // ", "z", and two steps lead from one word to the next.
    QTextBlock::iterator fragment = first.begin();
    QVERIFY(fragment.fragment().charFormat().fontWeight() > QFont::Normal);
    ++fragment;
    ++fragment;
    QVERIFY(fragment.fragment().charFormat().fontItalic());
    ++fragment;
    ++fragment;
    QCOMPARE(fragment.fragment().text(), QStringLiteral("z"));
    // The &quot; of the source has to be decoded exactly once: the target holds plain quotes.
    QCOMPARE(fragment.fragment().charFormat().anchorHref(),
             QStringLiteral("https://a.ru/?q=\"1\""));

    // The br breaks a line inside a block and starts no new one, so the next block is the whole
    // centred paragraph with both "r" and "s".
    const QTextBlock second = first.next();
    // The mask leaves out the vertical flags that alignment() may hold as well.
    QCOMPARE(second.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(second.begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
}

// Valid HTML is shown through the filter with the formatting Qt's reader
// gives it: each character of the text, compared with the same text read by
// Qt straight from the body.
void TestRichTextResources::formattingQtShowsIsKept_data()
{
    QTest::addColumn<QString>("html");
    QTest::newRow("emphasis") << "<em>e</em> <strong>s</strong> <cite>c</cite> <U>u</U> <s>x</s>";
    QTest::newRow("font and spans")
        << "<font size=5 color=red>f</font> <span style=\"color:#00ff00;font-size:14pt;"
           "font-weight:bold;font-style:italic\">s</span> <a href=\"https://a.ru/\">l</a>";
    // A heading tag ends the open paragraph, so the "q" lies outside both the headings and the
    // paragraph.
    QTest::newRow("headings inside a paragraph") << "<p>p<h1>a</h1><h3>b</h3>q</p>";
    QTest::newRow("preformatted") << "<pre>p  q</pre>";
    // Qt keeps these sizes as steps from the base size, not as points, which is why both numbers
    // go into the comparison.
    QTest::newRow("bigger and smaller") << "a<big>b</big><small>c</small><font size=+1>d</font>";
    QTest::newRow("subscript and superscript") << "x<sub>2</sub>y<sup>3</sup>";
    QTest::newRow("monospace") << "<code>c</code> <tt>t</tt> <kbd>k</kbd> <samp>s</samp>";
    QTest::newRow("address") << "<address>a <b>b</b></address>";
}

void TestRichTextResources::formattingQtShowsIsKept()
{
    QFETCH(QString, html);
    // Each character but blanks, with what Qt shows of its format.
    const auto shown = [](const QString &markup) {
        // The lambda reads the filtered and the unfiltered markup the same way and returns one
        // string per character: the character followed by its format.
        QTextDocument document;
        document.setHtml(markup);
        QStringList characters;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                // Each arg() fills the lowest numbered place still open, so the calls have to stay
                // in the order of the numbers.
                const QString look
                    = QStringLiteral(" bold %1 italic %2 underline %3 strike %4 link %5 "
                                     "vertical %6 size %7/%8 colour %9 font %10")
                          .arg(format.fontWeight() > QFont::Normal)
                          .arg(format.fontItalic())
                          .arg(format.fontUnderline())
                          .arg(format.fontStrikeOut())
                          .arg(format.anchorHref())
                          .arg(format.verticalAlignment())
                          .arg(format.intProperty(QTextFormat::FontSizeAdjustment))
                          .arg(format.fontPointSize())
                          .arg(format.foreground().color().name())
                          .arg(format.fontFamilies().toStringList().join(QLatin1Char(',')));
                // Going by character makes the split into fragments irrelevant: "ab" in one bold
                // fragment and "a", "b" in two give the same list.
                for (const QChar c : it.fragment().text()) {
                    // Blanks are left out, so a blank that the filter moves, adds or drops does
                    // not fail the row.
                    if (!c.isSpace())
                        characters << c + look;
                }
            }
        }
        return characters;
    };
    QCOMPARE(shown(withoutResourceReferences(html)), shown(html));
}

// Each row repeats a short unit after a head whose formatting covers all of it. If the filter
// wrote that formatting again for each fragment, paragraph or cell, the output would grow with the
// product of the two lengths.
void TestRichTextResources::outputStaysLinear_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("letters"); // how many "a" the text shows
    QTest::addColumn<QString>("href"); // the target of the first "a", when it has one

    // The target has 8013 characters, so even a few copies of it are easily noticed in the size of
    // the output.
    const QString target = QStringLiteral("https://a.ru/") + QString(8000, QLatin1Char('h'));
    const QString link = QStringLiteral("<a href=\"%1\">").arg(target);
    // The letters are counted apart for head and unit, so the expected number follows from how
    // often the unit fits: "<b>a</b>a" shows two per repeat, one bold and one plain, which makes
    // two fragments.
    const struct
    {
        const char *name;
        QString head;
        QString unit; // repeated to fill the length bound
        QString tail;
        int letters; // the "a" shown of the head and of each unit
        int unitLetters;
    } rows[] = {
        {"long link over formatted fragments", link, "<b>a</b>a", "</a>", 0, 2},
        {"long link over paragraphs", link, "<p>a", "</a>", 0, 1},
        {"long link over list items", link + "<ol>", "<li>a", "</ol></a>", 0, 1},
        {"every format over paragraphs",
         "<font size=7 color=red><span style=\"font-size:20pt\"><b><i><u><s>", "<p>a", "", 0, 1},
        {"every format over fragments",
         "<font size=7 color=red><span style=\"font-size:20pt\"><i><u><s>", "<b>a</b>a", "", 0, 2},
        {"numbered items", "<ol>", "<li>a", "</ol>", 0, 1},
        {"cells", "<table>", "<tr><td>a</td><td>a", "</table>", 0, 2},
        {"header cells", "<table><tr>", "<th>", "</table>", 0, 0},
        {"monospace", "", "<tt>", "", 0, 0},
        {"addresses", "", "<address></address>", "", 0, 0},
        {"references", "<b>a</b>", "&", "", 1, 0},
        {"less-than signs", "<b>a</b>", "< ", "", 1, 0},
    };
    for (const auto &row : rows) {
        // The division rounds down, so the body never passes MaxRichTextLength and stays on the
        // path that keeps formatting. With the nine characters of "<b>a</b>a" at most eight are
        // left unused.
        const int count = (MaxRichTextLength - row.head.size() - row.tail.size()) / row.unit.size();
        // Only a head that begins with the link has a target to look for; the other rows pass an
        // empty string.
        QTest::newRow(row.name) << row.head + row.unit.repeated(count) + row.tail
                                << row.letters + count * row.unitLetters
                                << (row.head.startsWith(link) ? target : QString());
    }
    // Between double quotes each of these has to be written as &quot;, six characters for one:
    // 8000 would become 48000.
    const QString quotes(8000, QLatin1Char('"'));
    QTest::newRow("quotes in a link")
        << QStringLiteral("<a href='%1'>a</a>").arg(quotes) << 1 << quotes;
}

void TestRichTextResources::outputStaysLinear()
{
    QFETCH(QString, html);
    QFETCH(int, letters);
    QFETCH(QString, href);
    const QString filtered = withoutResourceReferences(html);
    // The bound is a multiple of the length of the input, so it holds for long and short bodies
    // alike.
    QVERIFY2(
        filtered.size() <= MaxRichTextGrowth * html.size(),
        qPrintable(QStringLiteral("%1 characters from %2").arg(filtered.size()).arg(html.size())));

    // Still the text, with its link.
    QTextDocument document;
    document.setHtml(filtered);
    const QString text = document.toPlainText();
    // An exact count shows both lost and doubled text. The "a" in the link's address is not
    // counted, since toPlainText() leaves attributes out.
    QCOMPARE(int(std::count(text.cbegin(), text.cend(), QLatin1Char('a'))), letters);
    if (!href.isEmpty()) {
        QTextCursor cursor(&document);
        // charFormat() gives the format of the character before the cursor, hence the step past
        // the letter. Positions in the plain text are those of the document, as toPlainText()
        // replaces separators one for one.
        cursor.setPosition(text.indexOf(QLatin1Char('a')) + 1);
        QCOMPARE(cursor.charFormat().anchorHref(), href);
    }
}

// Bodies past the length bound show their text without the tags, each
// character looked at a bounded number of times: the text runs that fill
// the bound lie before or after many tags, and references are read within
// their run only.
void TestRichTextResources::longBodiesReadOnce_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("shown");

    // A long text is cut after MaxRichTextLength characters and ends in an ellipsis.
    const QString letters = QString(MaxRichTextLength, QLatin1Char('a')) + QChar(0x2026);
    // One letter per repeat gives 16 more than may be shown, so the cut has to take place.
    const QString runs = QStringLiteral("a<b>").repeated(MaxRichTextLength + 16);
    const QString tags = QStringLiteral("<b>").repeated(40000);
    // The 40000 tags come after the cut in this row and before the first letter in the next.
    // Neither order may make the filter go over them again and again.
    QTest::newRow("text runs first") << runs + tags << letters;
    QTest::newRow("text runs last") << tags + runs << letters;

    // Past the bound by its tags alone: the text is shown whole.
    const QString head = QStringLiteral("<i>").repeated(MaxRichTextLength / 3 + 1);
    // The head has one tag more than fits: with a bound of 100 it would be 34 tags, 102
    // characters. Decimal 1046 and hex 416 are the same letter, and the "x" of the hex form may be
    // a capital.
    QTest::newRow("references known here")
        << head + "&lt;a&gt; &amp; &quot;q&quot; &apos;s&apos; x&nbsp;y &#1046; &#x416; &#X416;"
        << QStringLiteral("<a> & \"q\" 's' x y Ж Ж Ж");
    // Zero, a surrogate and 1114112 = 0x110000, one past the last code point, become U+FFFD. A
    // number too long for 32 bits, a name outside the known ones and a reference without digits or
    // semicolon stay as written.
    QTest::newRow("references that name no character")
        << head + "&#0; &#xD800; &#1114112; &#12345678901; &copy; &amp &; &#; &#x;"
        << QStringLiteral("\uFFFD \uFFFD \uFFFD &#12345678901; &copy; &amp &; &#; &#x;");
    // Tags end a reference: the pieces meet on the screen but are not decoded. Taking the tags out
    // first and decoding afterwards would show "& x< Ж".
    QTest::newRow("references cut by tags") << head + "&am<b>p; x&<b>lt; &#10<i>46;"
                                            << "&amp; x&lt; &#1046;";
    // A paragraph begins a new line but its end does not, hence "cd". The contents of style and
    // script are dropped, not shown as text.
    QTest::newRow("breaks, paragraphs, style sheets")
        << head + "a<br>b<p>c</p><style>&amp;</style><script>x</script>d"
        << "a\nb\ncd";
    // Inside xmp neither tags nor references are read; inside textarea references are decoded but
    // tags are still plain text.
    QTest::newRow("xmp and textarea")
        << head + "Код: <xmp><b>x</b> &amp;</xmp> конец <textarea>a &lt; <b>b</b></textarea>"
        << QStringLiteral("Код: \n<b>x</b> &amp; конец a < <b>b</b>");
}

void TestRichTextResources::longBodiesReadOnce()
{
    QFETCH(QString, html);
    QFETCH(QString, shown);
    // Makes sure that the row is on the path for long bodies; a shorter one would pass through
    // other code and prove nothing here.
    QVERIFY(html.size() > MaxRichTextLength);

    const qint64 before = richTextCharactersRead();
    const QString filtered = withoutResourceReferences(html);
    const qint64 read = richTextCharactersRead() - before;
    // Two looks per character on average are allowed. The product is taken in 64 bits so that it
    // cannot overflow an int.
    QVERIFY2(
        read <= 2 * qint64(html.size()),
        qPrintable(
            QStringLiteral("%1 characters looked at in a body of %2").arg(read).arg(html.size())));
    QTextDocument document;
    document.setHtml(filtered);
    // The result is loaded as HTML again, so a "<" or "&" meant as text has to be escaped by the
    // filter to reach the screen.
    QCOMPARE(document.toPlainText(), shown);
}

// Whether a text is shown as markup: decided on the whole text. Qt's guess,
// which the news used before, reads the first "<" of the first line only;
// where it was right, the rule agrees with it.
void TestRichTextResources::markupAnywhereInTheText_data()
{
    // "markup" is the answer isMarkup() must give, and "asQtGuessed" says whether
    // Qt::mightBeRichText() gives the same one for this text.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("markup");
    QTest::addColumn<bool>("asQtGuessed");

    QTest::newRow("plain") << QStringLiteral("Новость дня") << false << true;
    QTest::newRow("an ampersand") << QStringLiteral("Акция \"1+1\" & скидки") << false << true;
    QTest::newRow("a less-than sign") << QStringLiteral("цена < 100 руб.") << false << true;
    // Angle brackets alone decide nothing: the name between them has to be that of a known
    // element.
    QTest::newRow("a word in angle brackets") << QStringLiteral("Нажмите <Enter>") << false << true;
    QTest::newRow("an address in angle brackets")
        << QStringLiteral("Пишите <info@a.ru>") << false << true;
    QTest::newRow("an element neither HTML nor Qt knows") << "<foo>x</foo>" << false << true;
    // A tag inside a comment does not count.
    QTest::newRow("a comment") << "<!-- <b> -->x" << false << true;
    QTest::newRow("bold") << "<b>x</b>" << true << true;
    QTest::newRow("capitals") << "<B>x</B>" << true << true;
    QTest::newRow("after blanks and a line break") << "  \n<p>x</p>" << true << true;
    QTest::newRow("after words") << QStringLiteral("Скидка <b>10%</b>") << true << true;
    QTest::newRow("attributes") << "<font color=red>x</font>" << true << true;
    QTest::newRow("a closed break") << "a<br/>b" << true << true;
    QTest::newRow("qt") << "<qt>x</qt>" << true << true;
    QTest::newRow("nobr") << "<nobr>x</nobr>" << true << true;
    // A reference is enough without any tag, since as plain text it would be shown undecoded; the
    // lone "&" further up is not one.
    QTest::newRow("a less-than sign written as a reference") << "a &lt;b&gt;" << true << true;
    QTest::newRow("a document type") << QStringLiteral("<!DOCTYPE html>текст") << true << true;
    QTest::newRow("a document type after an XML declaration")
        << QStringLiteral("<?xml version=\"1.0\"?>\n<!doctype html>текст") << true << true;

    QTest::newRow("a tag on the second line")
        << QStringLiteral("Здравствуйте!\n<b>Скидка</b> с 1 марта") << true << false;
    QTest::newRow("a less-than sign on the line before")
        << QStringLiteral("Цены 5 < 6\n<b>Скидка</b>") << true << false;
    QTest::newRow("a less-than sign on the same line") << "5 < 6 <b>x</b>" << true << false;
    QTest::newRow("a word in angle brackets first")
        << QStringLiteral("<Enter> и <b>x</b>") << true << false;
    // An end tag counts even though nothing opened it.
    QTest::newRow("an end tag") << QStringLiteral("Итог</b>") << true << false;
    QTest::newRow("a reference on the second line") << "a\n&lt;b&gt;" << true << false;
    // Elements of HTML that Qt does not know.
    QTest::newRow("a section") << "<section>x</section>" << true << false;
    QTest::newRow("a highlight") << QStringLiteral("<mark>Скидка</mark> с 1 марта") << true
                                 << false;
}

void TestRichTextResources::markupAnywhereInTheText()
{
    QFETCH(QString, text);
    QFETCH(bool, markup);
    QFETCH(bool, asQtGuessed);
    const qint64 before = richTextCharactersRead();
    QCOMPARE(isMarkup(text), markup);
    // The decision may look at each character once on average, so a text with many "<" must not be
    // searched anew from each of them.
    QVERIFY(richTextCharactersRead() - before <= text.size());
    // A false in the table demands that the two answers differ, so these rows also notice a change
    // in Qt's own guess.
    QCOMPARE(Qt::mightBeRichText(text) == markup, asQtGuessed);
}

// A tag of a body past the length bound may hold millions of attributes:
// each one kept would cost an allocation and a slot, tens of bytes for two
// characters of the body. Only the first few are kept; the rest are read
// for where the tag ends.
void TestRichTextResources::manyAttributesHeldToTheBound_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("firstName");
    QTest::addColumn<QString>("firstValue");

    const QString a = QStringLiteral("a");
    // An attribute without "=" has an empty value; QString compares null and empty as equal.
    QTest::newRow("one name again and again") << QStringLiteral(" a") << a << QString();
    // A ">" between quotes does not end the tag, and the name comes back in lower case.
    QTest::newRow("quoted values with \">\"") << QStringLiteral(" A='>'") << a << ">";
    QTest::newRow("values without quotes") << QStringLiteral(" a=1") << a << "1";
    // A slash separates attributes just as a blank does, and also ends the name of the tag.
    QTest::newRow("names that run into each other") << QStringLiteral("/a") << a << QString();
}

void TestRichTextResources::manyAttributesHeldToTheBound()
{
    QFETCH(QString, attribute);
    QFETCH(QString, firstName);
    QFETCH(QString, firstValue);
    // Half a million attributes in one tag: with " a" that makes a million characters before the
    // closing bracket.
    const QString html = "<b" + attribute.repeated(500000) + ">after";
    HtmlTokenizer tokens(html);
    const HtmlToken tag = tokens.next();
    QCOMPARE(tag.kind, HtmlToken::StartTag);
    QCOMPARE(tag.name, QStringLiteral("b"));
    // The bound is on what the token holds, not on what is read: the tokenizer still has to go
    // over the rest to find the end of the tag.
    QVERIFY2(tag.attributes.size() <= HtmlTokenizer::MaxAttributes,
             qPrintable(QStringLiteral("%1 attributes held").arg(tag.attributes.size())));
    // QVERIFY leaves the method when it fails, so first() below is never called on an empty list.
    QVERIFY(!tag.attributes.isEmpty());
    QCOMPARE(tag.attributes.first().name, firstName);
    QCOMPARE(tag.attributes.first().value, firstValue);
    // The tag ends where it ends, whatever was kept of it.
    const HtmlToken text = tokens.next();
    // Had the tokenizer stopped at its bound, the next token would begin among the attributes that
    // were not kept and not at "after".
    QCOMPARE(text.kind, HtmlToken::Text);
    // A text token is read back through its positions: from is the first character in html and to
    // is one past the last.
    QCOMPARE(html.mid(text.from, text.to - text.from), QStringLiteral("after"));
    QVERIFY(tokens.atEnd());
}

// Fonts, text layout and painting need a GUI application object, so the variant without a GUI
// would not do here.
QTEST_MAIN(TestRichTextResources)
#include "tst_richtextresources.moc"
