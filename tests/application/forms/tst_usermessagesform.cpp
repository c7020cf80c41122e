/*
 * Follows news from the message map to the painted row. news() builds the map,
 * UserMessagesListModel turns it into one HTML text of date, author and body, and HtmlDelegate
 * holds that text in QTextDocuments to size and paint it. Some tests feed the model or the
 * delegate directly, others go through newsLoaded() on a form; results are read back as HTML,
 * through a QTextDocument or as grabbed images. Many data rows sit at or just past
 * MaxRichTextLength and MaxRichTextDepth, beyond which a body is shown as text without its markup.
 */
#include "common/richtextresources.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guirigtest.h"
#include "fixtures/markupnesting.h"
#include "fixtures/textobjectwatch.h"
#include "forms/htmldelegate.h"
#include "forms/usermessagesform.h"
#include "forms/usermessageslistmodel.h"

#include <QAbstractItemModelTester>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include <iterator>
#include <memory>

namespace {

// Builds a message as a map of named values, the shape that newsLoaded() and fromVariantMap()
// take. The defaults give a fixed header, "07.03.2016 09:05, автор: Служба поддержки", which
// several tests expect word for word.
QVariantMap news(const QString &body, int kind = 0,
                 const QDateTime &date = QDateTime(QDate(2016, 3, 7), QTime(9, 5)),
                 const QString &author = QStringLiteral("Служба поддержки"))
{
    return {{"date", date},           {"kind", kind},        {"userFromId", "7"},
            {"userFromName", author}, {"dealerFromId", "3"}, {"body", body}};
}

UserMessageItem item(const QVariantMap &map)
{
    return UserMessageItem::fromVariantMap(map);
}

// The size the delegate asks for the row of one news item in a view of a
// fixed width.
QSize rowSize(const QString &body, int width = 300,
              const QString &author = QStringLiteral("Служба поддержки"))
{
    UserMessagesListModel model;
    model.setMessages({item(news(body, 0, QDateTime(QDate(2016, 3, 7), QTime(9, 5)), author))});
    HtmlDelegate delegate;
    QStyleOptionViewItem option;
    // No view takes part, so the width at which the text wraps is given to the delegate through
    // this rectangle.
    option.rect = QRect(0, 0, width, 20);
    return delegate.sizeHint(option, model.index(0));
}

} // namespace

// The news tab: what each row says and shows, how the delegate sizes and
// paints the rich text, and a new batch replacing the list.
class TestUserMessagesForm : public GuiRigTest
{
    Q_OBJECT

private slots:
    void tabAsTheUserSeesIt();
    void displayText_data();
    void displayText();
    void pictureOfKind_data();
    void pictureOfKind();
    void bodyMarkupIsRendered_data();
    void bodyMarkupIsRendered();
    void resourcesInTheBodyAreNeverLoaded_data();
    void resourcesInTheBodyAreNeverLoaded();
    void rowGrowsWithItsText();
    void rowStaysWithinWhatQtLaysOut_data();
    void rowStaysWithinWhatQtLaysOut();
    void authorNestsWithinTheBound();
    void newBatchReplacesTheList();
    void paintingDrawsTheText();
    void plainBodiesShowAsWritten_data();
    void plainBodiesShowAsWritten();
    void eachBodyIsReadOnce();
    void markupBoundsHoldForTheBody_data();
    void markupBoundsHoldForTheBody();
};

void TestUserMessagesForm::tabAsTheUserSeesIt()
{
    UserMessagesForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Новости"));
    QCOMPARE(form.size(), QSize(633, 448));
    auto *view = form.findChild<QListView *>(QStringLiteral("lvNews"));
    QVERIFY(view);
    QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(view->isWrapping());
    QCOMPARE(view->resizeMode(), QListView::Adjust);
    QVERIFY(view->wordWrap());
    QVERIFY(qobject_cast<UserMessagesListModel *>(view->model()));
    QVERIFY(dynamic_cast<HtmlDelegate *>(view->itemDelegate()));
    // An empty list gives an empty view.
    QCOMPARE(view->model()->rowCount(), 0);
    form.newsLoaded(QVariantList());
    QCOMPARE(view->model()->rowCount(), 0);
}

void TestUserMessagesForm::displayText_data()
{
    QTest::addColumn<QVariantMap>("news");
    QTest::addColumn<QString>("shown");
    // The expected value is the HTML as the model returns it, not the rendered text: the date in
    // italics, the author in bold and the body after a line break.
    QTest::newRow("date, author, body")
        << news(QStringLiteral("Обновите программу"))
        << "<i>07.03.2016 09:05</i>, автор: <b>Служба поддержки</b><br>Обновите программу";
    QTest::newRow("no date") << news(QStringLiteral("x"), 0, QDateTime())
                             << "<i></i>, автор: <b>Служба поддержки</b><br>x";
    // Placeholders in the values stay as they came.
    QTest::newRow("placeholders in the values")
        << news(QStringLiteral("скидка 10%1"), 0, QDateTime(QDate(2016, 3, 7), QTime(9, 5)),
                QStringLiteral("%1%2"))
        << "<i>07.03.2016 09:05</i>, автор: <b>%1%2</b><br>скидка 10%1";
    // The author is cut as a body is.
    QTest::newRow("author of 65,536 letters")
        << news(QStringLiteral("x"), 0, QDateTime(QDate(2016, 3, 7), QTime(9, 5)),
                QString(65536, QLatin1Char('a')))
        << "<i>07.03.2016 09:05</i>, автор: <b>" + QString(MaxRichTextLength, QLatin1Char('a'))
            + QChar(0x2026) + "</b><br>x";
}

void TestUserMessagesForm::displayText()
{
    // The fetched variable hides the helper of the same name for the rest of this function.
    QFETCH(QVariantMap, news);
    QFETCH(QString, shown);
    UserMessagesForm form;
    form.newsLoaded(QVariantList({news}));
    QAbstractItemModel *model = form.findChild<QListView *>()->model();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 0).data().toString(), shown);
    // These roles must give an invalid QVariant, or the raw HTML could turn up in a tool tip or an
    // editor.
    QVERIFY(!model->index(0, 0).data(Qt::ToolTipRole).isValid());
    QVERIFY(!model->index(0, 0).data(Qt::EditRole).isValid());
}

void TestUserMessagesForm::pictureOfKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("picture");
    QTest::newRow("information") << 0 << ":/images/msg_info";
    QTest::newRow("warning") << 1 << ":/images/msg_warning";
    QTest::newRow("critical") << 2 << ":/images/msg_critical";
    QTest::newRow("update") << 3 << ":/images/refresh";
    // Pictures exist for the kinds 0 to 3. One number past them and one below them must both give
    // an empty name instead of a neighbour's picture.
    QTest::newRow("unknown") << 5 << "";
    QTest::newRow("negative") << -1 << "";
}

void TestUserMessagesForm::pictureOfKind()
{
    QFETCH(int, kind);
    QFETCH(QString, picture);
    UserMessagesListModel model;
    model.setMessages({item(news(QStringLiteral("x"), kind))});
    const QVariant decoration = model.index(0).data(Qt::DecorationRole);
    // An unknown kind still yields a QPixmap, though a null one, so the type is checked before the
    // two cases part. The pixels are then compared as images, because QPixmap has no comparison of
    // its own.
    QCOMPARE(decoration.userType(), int(QMetaType::QPixmap));
    const QPixmap shown = decoration.value<QPixmap>();
    QCOMPARE(UserMessagesListModel::pictureOf(kind), picture);
    if (picture.isEmpty())
        QVERIFY(shown.isNull());
    else
        QCOMPARE(shown.toImage(), QPixmap(picture).toImage());
}

void TestUserMessagesForm::bodyMarkupIsRendered_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("bold"); // a word of it shown bold, if any

    QTest::newRow("bold") << "<b>x</b> y"
                          << "x y"
                          << "x";
    // Markup anywhere in the body, not on its first line only.
    QTest::newRow("a tag on the second line")
        << QStringLiteral("Здравствуйте!\n<b>Скидка</b> с 1 марта")
        << QStringLiteral("Здравствуйте! Скидка с 1 марта") << QStringLiteral("Скидка");
    // The less-than sign before the 6 opens no tag. It has to stay in the text and must not keep
    // the tag on the next line from being read.
    QTest::newRow("a less-than sign on the first line")
        << QStringLiteral("Цены 5 < 6\n<b>Скидка</b>") << QStringLiteral("Цены 5 < 6 Скидка")
        << QStringLiteral("Скидка");
    // Their text shown as browsers show it, its "<" as written.
    QTest::newRow("xmp") << QStringLiteral("<p>Код: <xmp><b>x</b> &amp;</xmp> конец</p>")
                         << QStringLiteral("Код: \n<b>x</b> &amp;\nконец") << QString();
    // In a textarea the entity is decoded while the b tags stay as characters. The xmp element
    // above goes further: there the entity stays as written too.
    QTest::newRow("textarea") << QStringLiteral("<p>Имя: <textarea>a &lt; <b>b</b></textarea></p>")
                              << QStringLiteral("Имя: a < <b>b</b>") << QString();
    // Elements of HTML that Qt does not know.
    QTest::newRow("a section and a highlight")
        << QStringLiteral("<section><mark>Скидка</mark> с 1 марта</section>")
        << QStringLiteral("Скидка с 1 марта") << QString();
}

void TestUserMessagesForm::bodyMarkupIsRendered()
{
    QFETCH(QString, body);
    QFETCH(QString, shown);
    QFETCH(QString, bold);
    UserMessagesListModel model;
    model.setMessages({item(news(body))});
    QTextDocument document;
    document.setHtml(model.index(0).data().toString());
    const QString text = document.toPlainText();
    QCOMPARE(text, QStringLiteral("07.03.2016 09:05, автор: Служба поддержки\n") + shown);
    // charFormat() describes the character before the cursor. The first character is therefore
    // asked for from position 1, and in the loop the one at index "at" from position at + 1.
    QTextCursor cursor(&document);
    // The date in italics; the body's words bold where it says so.
    cursor.setPosition(1);
    QVERIFY(cursor.charFormat().fontItalic());
    // The header ends at the first line break. Starting after it keeps the author, who is bold in
    // each row, out of both the search and the loop.
    const int start = text.indexOf(QLatin1Char('\n')) + 1;
    // With no bold word given this is -1, and then no character of the body may be bold.
    const int boldAt = bold.isEmpty() ? -1 : text.indexOf(bold, start);
    for (int at = start; at < text.size(); ++at) {
        cursor.setPosition(at + 1);
        const bool inBold = boldAt >= 0 && at >= boldAt && at < boldAt + bold.size();
        QCOMPARE(cursor.charFormat().fontWeight() > QFont::Normal, inBold);
    }
}

void TestUserMessagesForm::resourcesInTheBodyAreNeverLoaded_data()
{
    QTest::addColumn<QString>("withResource");
    QTest::addColumn<QString>("without");
    QTest::newRow("image") << "<img src=\"%1\">текст"
                           << "текст";
    QTest::newRow("image inside the text") << "<p>до <img src=\"%1\"> после</p>"
                                           << "<p>до  после</p>";
}

void TestUserMessagesForm::resourcesInTheBodyAreNeverLoaded()
{
    QFETCH(QString, withResource);
    QFETCH(QString, without);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("big.png"));
    // The picture really exists and is 200 pixels high, so loading it would make the row taller
    // than one line of text. Equal sizes show that it was left out.
    QImage big(200, 200, QImage::Format_RGB32);
    big.fill(Qt::red);
    QVERIFY(big.save(picture));

    // The source is tried as a plain path and then as a file URL, since either could lead to the
    // picture.
    QCOMPARE(rowSize(withResource.arg(picture)), rowSize(without));
    QCOMPARE(rowSize(withResource.arg(QUrl::fromLocalFile(picture).toString())), rowSize(without));
}

void TestUserMessagesForm::rowGrowsWithItsText()
{
    const QSize shortRow = rowSize(QStringLiteral("Коротко."));
    QStringList words;
    for (int i = 0; i < 60; ++i)
        words << QStringLiteral("слово");
    const QSize longRow = rowSize(words.join(' '));
    QVERIFY2(longRow.height() > shortRow.height(),
             qPrintable(QStringLiteral("%1 / %2").arg(longRow.height()).arg(shortRow.height())));
    QVERIFY(longRow.width() <= 300);
    // Wider rows need fewer lines.
    QVERIFY(rowSize(words.join(' '), 600).height() < longRow.height());
}

// Qt's layout never ends a document taller than about 2^23 pixels: the
// window would freeze. Whatever size the text asks for, a body or an author
// of the length bound laid out one word a line stays well within it.
void TestUserMessagesForm::rowStaysWithinWhatQtLaysOut_data()
{
    QTest::addColumn<QString>("head");
    QTest::addColumn<bool>("author");
    QTest::newRow("1000 points") << "<span style=\"font-size:1000pt\">" << false;
    QTest::newRow("1000 pixels") << "<p style=\"font-size:1000px\">" << false;
    QTest::newRow("1e3 points") << "<b style=\"font-size:1e3pt !important\">" << false;
    QTest::newRow("largest font in a heading") << "<h1><font size=7><big>" << false;
    QTest::newRow("author at 1000 points") << "<span style=\"font-size:1000pt\">" << true;
}

void TestUserMessagesForm::rowStaysWithinWhatQtLaysOut()
{
    QFETCH(QString, head);
    QFETCH(bool, author);
    // In a row 1 pixel wide each "a" breaks onto a line of its own. The head is left unclosed, so
    // the size it asks for would hold for all 1000 words.
    const QString text = head + QStringLiteral("a ").repeated(1000);
    const int height = (author ? rowSize(QStringLiteral("x"), 1, text) : rowSize(text, 1)).height();
    // Scales the measured height up to a text of full length. With 16,384 characters the limit of
    // 2^22 pixels comes to 256 a character: the first data row has 31 + 2000 = 2031 characters, so
    // its row must stay under 519,936 pixels. The limit is half of the 2^23 named above, which
    // leaves room to spare.
    const double boundHeight = double(height) / text.size() * MaxRichTextLength;
    QVERIFY2(boundHeight < (1 << 22),
             qPrintable(QStringLiteral("%1 pixels for %2 characters, %3 for the length bound")
                            .arg(height)
                            .arg(text.size())
                            .arg(boundHeight, 0, 'f', 0)));
}

// The author's name goes inside the row's bold: the row nests no deeper for
// it than the bound.
void TestUserMessagesForm::authorNestsWithinTheBound()
{
    // The name alone is one level past the bound, even before the row's own bold goes around it,
    // and none of its tags is closed.
    const QString author = QStringLiteral("<i>").repeated(MaxRichTextDepth + 1) + "x";
    UserMessagesListModel model;
    model.setMessages({item(
        news(QStringLiteral("<b>y</b>"), 0, QDateTime(QDate(2016, 3, 7), QTime(9, 5)), author))});
    const QString shown = model.index(0).data().toString();
    const int depth = markupDepth(shown);
    // A negative depth fails as well as one that is too large.
    QVERIFY2(depth >= 0 && depth <= MaxRichTextDepth,
             qPrintable(QStringLiteral("nested %1 deep").arg(depth)));
    QTextDocument document;
    document.setHtml(shown);
    // The letters of the name and the body must survive even though not all of the name's tags can
    // be kept.
    QVERIFY(document.toPlainText().endsWith(QStringLiteral("x\ny")));
}

void TestUserMessagesForm::newBatchReplacesTheList()
{
    UserMessagesForm form;
    auto *view = form.findChild<QListView *>();
    // Follows the model through the three batches below and turns a broken rule of the model
    // interface, such as a missing reset signal, into a test failure.
    QAbstractItemModelTester tester(view->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    form.resize(633, 448);
    form.show();

    QVariantList first;
    for (int i = 0; i < 5; ++i)
        first << news(QStringLiteral("первая %1").arg(i));
    form.newsLoaded(first);
    QCOMPARE(view->model()->rowCount(), 5);
    // The last of five rows is current when a batch of two arrives, so an index kept from the old
    // list would point past the end.
    view->setCurrentIndex(view->model()->index(4, 0));
    QCOMPARE(view->currentIndex().row(), 4);

    form.newsLoaded(UserMessagesList(
        {item(news(QStringLiteral("вторая 0"), 1)), item(news(QStringLiteral("вторая 1"), 2))}));
    QCOMPARE(view->model()->rowCount(), 2);
    // A view without a current row gives -1, which passes too; what has to be gone is the old row
    // 4.
    QVERIFY(view->currentIndex().row() < 2);
    QVERIFY(view->model()->index(0, 0).data().toString().endsWith(QStringLiteral("вторая 0")));
    QVERIFY(view->model()->index(1, 0).data().toString().endsWith(QStringLiteral("вторая 1")));
    // The view lays the rows out and paints them without touching old ones.
    QVERIFY(!view->visualRect(view->model()->index(1, 0)).isEmpty());
    QVERIFY(!view->grab().isNull());

    form.newsLoaded(QVariantList());
    QCOMPARE(view->model()->rowCount(), 0);
}

void TestUserMessagesForm::paintingDrawsTheText()
{
    UserMessagesForm form;
    auto *view = form.findChild<QListView *>();
    form.resize(633, 448);
    form.show();
    const QImage empty = view->viewport()->grab().toImage();
    // Kind 7 is not among the kinds 0 to 3 that have a picture in pictureOfKind_data(), so the
    // difference between the two grabs has to come from the text.
    form.newsLoaded(QVariantList({news(QStringLiteral("<b>Важно</b>"), 7)}));
    // The view lays its items out later, on a timer.
    view->doItemsLayout();
    const QImage shown = view->viewport()->grab().toImage();
    QVERIFY(shown != empty);
}

void TestUserMessagesForm::plainBodiesShowAsWritten_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("shown");
    const QString promotion = QStringLiteral("Акция \"1+1\" & скидки");
    // Bodies without tags are plain text: quotes, ampersands and line breaks must come through the
    // HTML unchanged. In a body with markup a line break counts as a space instead, as
    // bodyMarkupIsRendered_data() expects.
    QTest::newRow("quotes and an ampersand") << promotion << promotion;
    QTest::newRow("line break") << QStringLiteral("Акция до пятницы\nскидки & подарки")
                                << QStringLiteral("Акция до пятницы\nскидки & подарки");
    QTest::newRow("markup") << QStringLiteral("<b>Важно</b> & срочно")
                            << QStringLiteral("Важно & срочно");
    // Past the length bound, cut as the text of markup is.
    QTest::newRow("16,385 characters")
        << QString(MaxRichTextLength + 1, QLatin1Char('&'))
        << QString(MaxRichTextLength, QLatin1Char('&')) + QChar(0x2026);
}

void TestUserMessagesForm::plainBodiesShowAsWritten()
{
    QFETCH(QString, body);
    QFETCH(QString, shown);
    UserMessagesListModel model;
    model.setMessages({item(news(body))});
    QTextDocument document;
    document.setHtml(model.index(0).data().toString());
    QCOMPARE(document.toPlainText(),
             QStringLiteral("07.03.2016 09:05, автор: Служба поддержки\n") + shown);
}

void TestUserMessagesForm::eachBodyIsReadOnce()
{
    // Bodies past the bounds of what is read as markup show as their text
    // without it: nesting that Qt's reader takes seconds over, and length.
    QStringList bold;
    QStringList words;
    // Joined by blanks, the bold words make 12,000 x 13 - 1 = 155,999 characters, far past the
    // length bound. The bare words still make 71,999, so the expected text is cut as well.
    for (int i = 0; i < 12000; ++i) {
        bold << QStringLiteral("<b>слово</b>");
        words << QStringLiteral("слово");
    }
    // The three bodies are one within the bounds, one too deep and one too long. The second has
    // 1000 x 15 + 7 = 15,007 characters, which the length bound allows, so it is the nesting alone
    // that costs it its markup.
    const struct
    {
        QString body;
        QString shown;
    } bodies[] = {
        {QStringLiteral("<b>Важно</b>"), QStringLiteral("Важно")},
        {QStringLiteral("<table><tr><td>").repeated(1000) + QStringLiteral("Глубоко"),
         QStringLiteral("Глубоко")},
        {bold.join(QLatin1Char(' ')),
         words.join(QLatin1Char(' ')).left(MaxRichTextLength) + QChar(0x2026)},
    };
    QVariantList list;
    for (const auto &body : bodies)
        list << news(body.body);

    UserMessagesForm form;
    auto *view = form.findChild<QListView *>();
    auto *delegate = dynamic_cast<HtmlDelegate *>(view->itemDelegate());
    QVERIFY(delegate);
    form.resize(633, 448);
    form.show();
    form.newsLoaded(list);
    view->doItemsLayout();
    QVERIFY(!view->viewport()->grab().isNull());

    // One document per body, kept for painting and sizing.
    const QList<QTextDocument *> documents = delegate->findChildren<QTextDocument *>();
    // The delegate is the parent of the documents it keeps, which is how findChildren() gets at
    // them. A document left over from an earlier reading would raise the count.
    QCOMPARE(documents.size(), int(std::size(bodies)));
    QStringList shown;
    QList<std::shared_ptr<QSignalSpy>> rereads;
    for (QTextDocument *document : documents) {
        shown << document->toPlainText();
        // QSignalSpy cannot be copied, so the list holds shared pointers. Setting the text of a
        // document emits contentsChanged, so a second reading of a body would show up in the
        // count.
        rereads << std::make_shared<QSignalSpy>(document, &QTextDocument::contentsChanged);
    }
    const QString header = QStringLiteral("07.03.2016 09:05, автор: Служба поддержки\n");
    for (const auto &body : bodies) {
        const QString expected = body.shown.startsWith(header) ? body.shown : header + body.shown;
        QVERIFY2(shown.contains(expected), qPrintable(body.shown.left(40)));
    }

    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 300, 20);
    // Grabbing paints the rows and sizeHint() measures them, the latter at a width given by the
    // test. Both may lay a document out again, but neither may set its content again.
    for (int round = 0; round < 3; ++round) {
        QVERIFY(!view->viewport()->grab().isNull());
        for (int row = 0; row < view->model()->rowCount(); ++row)
            delegate->sizeHint(option, view->model()->index(row, 0));
    }
    // The same pointers in the same order mean that no document was added, dropped or replaced
    // during the rounds.
    QCOMPARE(delegate->findChildren<QTextDocument *>(), documents);
    for (const auto &spy : qAsConst(rereads))
        QCOMPARE(spy->count(), 0);
}

void TestUserMessagesForm::markupBoundsHoldForTheBody_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("markup");
    const QString bold = QStringLiteral("<b>x</b>");
    // The bold part has 8 characters, so 16,376 letters fill the body to exactly 16,384. The next
    // row has one letter more and loses its markup.
    QTest::newRow("16,384 characters")
        << bold + QString(MaxRichTextLength - bold.size(), QLatin1Char('a')) << true;
    QTest::newRow("16,385 characters")
        << bold + QString(MaxRichTextLength + 1 - bold.size(), QLatin1Char('a')) << false;
    // The b tag is a level too: one div fewer than the bound plus the b reach it exactly, and the
    // extra div of the next row goes past it.
    QTest::newRow("levels up to the bound")
        << QStringLiteral("<div>").repeated(MaxRichTextDepth - 1) + bold << true;
    QTest::newRow("a level past the bound")
        << QStringLiteral("<div>").repeated(MaxRichTextDepth) + bold << false;
    // A closing tag that closes nothing closes nothing.
    QTest::newRow("a level past the bound, closing tags that close nothing")
        << QStringLiteral("<div></i>").repeated(MaxRichTextDepth) + bold << false;
    // An element that is not written nests nothing (the paragraph makes the
    // body markup to the news tab).
    QTest::newRow("unknown elements past the bound, closing tags of another name")
        << QStringLiteral("<p>") + QStringLiteral("<i-x></i>").repeated(MaxRichTextDepth + 1) + bold
        << true;
    // A quote in the middle of an unquoted value opens nothing, so this tag ends at its first
    // closing bracket. Were the quote taken for an opening one, the div tags up to the next quote
    // would pass for part of the value and go uncounted.
    QTest::newRow("a level past the bound after a quote inside a value")
        << QStringLiteral("<i title=a'b>") + QStringLiteral("<div>").repeated(MaxRichTextDepth)
            + QStringLiteral("'>") + bold
        << false;
    // Each i is closed before the next div opens, so a unit adds one lasting level. The divs stay
    // one short of the bound, and an i or the final b brings the depth to it.
    QTest::newRow("levels up to the bound, closing tags that close levels")
        << QStringLiteral("<div><i></i>").repeated(MaxRichTextDepth - 1) + bold << true;

    // Shapes that Qt's reader nests by implication, each filling the length
    // bound: a cell without a row gets a table and a row of its own, and
    // "</tr>" then closes only that row.
    const auto filled = [&bold](const QString &unit) {
        // Repeats the unit as often as fits in front of the bold part. A unit of 10 characters
        // goes 16,376 / 10 = 1637 times, and with the bold part that makes 16,378 characters,
        // still within the length bound.
        return unit.repeated((MaxRichTextLength - bold.size()) / unit.size()) + bold;
    };
    QTest::newRow("cells without rows") << filled(QStringLiteral("<td>a</td>")) << true;
    QTest::newRow("cells closed by the end of a row")
        << filled(QStringLiteral("<td></td></tr>")) << true;
    QTest::newRow("rows without tables") << filled(QStringLiteral("<tr><td>a</td></tr>")) << true;
    QTest::newRow("rows closed by the end of a table")
        << filled(QStringLiteral("<tr><td>a</td></tr></table>")) << true;
    // Valid HTML that leaves its ends to the reader.
    QTest::newRow("300 unclosed paragraphs") << QStringLiteral("<p>a").repeated(300) + bold << true;
    // A new item ends the one before it, so the 300 items lie side by side in the list. Counting
    // each missing end tag as an open level would wrongly put them 300 deep.
    QTest::newRow("300 unclosed list items")
        << QStringLiteral("<ul>") + QStringLiteral("<li>a").repeated(300) + "</ul>" + bold << true;
    QTest::newRow("300 unclosed rows")
        << QStringLiteral("<table>") + QStringLiteral("<tr><td>a").repeated(300) + "</table>" + bold
        << true;
    QTest::newRow("300 unclosed cells")
        << QStringLiteral("<table><tr>") + QStringLiteral("<td>a").repeated(300) + "</table>" + bold
        << true;
}

void TestUserMessagesForm::markupBoundsHoldForTheBody()
{
    QFETCH(QString, body);
    QFETCH(bool, markup);
    // Whether the "x" that the body sets in bold is shown bold.
    const auto boldX = [](const QTextDocument &document) {
        // QTextCursor wants a pointer to a non-const document; this cursor just reads.
        QTextCursor cursor(const_cast<QTextDocument *>(&document));
        // The last "x" shown is the bold one, because what follows it in the data is at most a run
        // of the letter "a". The added 1 puts the cursor behind it, where charFormat() describes
        // it.
        cursor.setPosition(document.toPlainText().lastIndexOf(QLatin1Char('x')) + 1);
        return cursor.charFormat().fontWeight() > QFont::Normal;
    };
    // How deep what Qt reads nests: the markup as written, the frames Qt
    // built from it, and all Qt's readers made on the way (the filter's
    // included).
    const auto checkNesting
        = [](const QString &html, const QTextDocument &document, const TextObjectWatch &watch) {
              const int written = markupDepth(html);
              QVERIFY2(written >= 0 && written <= MaxRichTextDepth,
                       qPrintable(QStringLiteral("markup nested %1 deep").arg(written)));
              QVERIFY(frameDepth(document.rootFrame()) <= MaxRichTextDepth);
              QVERIFY2(watch.count() <= MaxRichTextDepth,
                       qPrintable(QStringLiteral("Qt's text documents made %1 objects on the way")
                                      .arg(watch.count())));
          };

    // The news strip reads the body alone.
    {
        // The watch has to exist before the filter runs, so that it counts the documents made
        // there too. The braces end it before the second half starts a watch of its own.
        TextObjectWatch watch;
        const QString filtered = withoutResourceReferences(body);
        QTextDocument strip;
        strip.setHtml(filtered);
        QCOMPARE(boldX(strip), markup);
        checkNesting(filtered, strip, watch);
        // A QVERIFY that fails inside checkNesting leaves just the lambda, so this function has to
        // ask for the failure itself before it goes on to the tab.
        if (QTest::currentTestFailed())
            return;
    }

    // The tab puts the date and the author in front of it.
    UserMessagesForm form;
    auto *view = form.findChild<QListView *>();
    form.resize(633, 448);
    form.show();
    // Started once the form is on screen and right before the news arrives, so objects made while
    // opening the window are not counted against the bound.
    TextObjectWatch watch;
    form.newsLoaded(QVariantList({news(body)}));
    view->doItemsLayout();
    QVERIFY(!view->viewport()->grab().isNull());
    const QList<QTextDocument *> tab = view->itemDelegate()->findChildren<QTextDocument *>();
    // One message must give one document, which makes the first in the list the one that belongs
    // to the row.
    QCOMPARE(tab.size(), 1);
    QCOMPARE(boldX(*tab.first()), markup);
    checkNesting(view->model()->index(0, 0).data().toString(), *tab.first(), watch);
}

QTEST_MAIN(TestUserMessagesForm)
#include "tst_usermessagesform.moc"
