#include "controllers/utmcontroller.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/waitfor.h"
#include "forms/inboxqueriesform.h"
#include "forms/outboxqueriesform.h"
#include "forms/utmfolderview.h"
#include "settings/settings.h"

#include <QApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// What the form controller does for a folder tab: the tab's requests become
// calls of the UTM controller, and only answers without a UTM error go back
// through the tab's slots.
class FolderDriver
{
public:
    explicit FolderDriver(bool inbox)
        : m_inbox(inbox)
    {
    }

    template<class Form>
    void attach(Form *tab)
    {
        QObject::connect(tab, &Form::needReload, [this] { reload(); });
        QObject::connect(tab, &Form::needLoadQuery, [this](const QString &url) { load(url); });
        QObject::connect(tab, &Form::needDelete, [this](const QString &url) {
            deleted << url;
            utm.deleteItem(url);
        });
        m_showListing = [tab](UrlItems *items) { tab->queriesLoaded(items); };
        m_showText = [tab](const QString &url, const QStringList &lines) {
            tab->queryTextLoaded(url, lines);
        };
    }

    void reload()
    {
        ++reloads;
        m_items = m_inbox ? utm.getResponses(false) : utm.getQueries();
        if (!utm.hasError())
            m_showListing(&m_items);
    }

    void load(const QString &url)
    {
        const QStringList lines = utm.getResponseItem(url);
        if (!utm.hasError())
            m_showText(url, lines);
    }

    UtmController utm;
    int reloads = 0;
    QStringList deleted;

private:
    bool m_inbox;
    UrlItems m_items;
    std::function<void(UrlItems *)> m_showListing;
    std::function<void(const QString &, const QStringList &)> m_showText;
};

// One folder tab of either kind with its driver, and its widgets by name.
struct Tab
{
    explicit Tab(bool inbox)
        : inbox(inbox)
        , driver(inbox)
    {
        if (inbox) {
            auto *form = new InboxQueriesForm;
            driver.attach(form);
            widget.reset(form);
        } else {
            auto *form = new OutboxQueriesForm;
            driver.attach(form);
            widget.reset(form);
        }
        table = widget->findChild<QTableWidget *>(inbox ? "twInboxQueries" : "twOutboxQueries");
        text = widget->findChild<QPlainTextEdit *>("teXml");
        refresh = widget->findChild<QToolButton *>(inbox ? "pbUpdate" : "pbRefresh");
        remove = widget->findChild<QToolButton *>("pbDelete");
    }

    bool isComplete() const { return table && text && refresh && remove; }

    void show()
    {
        widget->show();
        QApplication::setActiveWindow(widget.get());
    }

    QStringList column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < table->rowCount(); ++row)
            texts << (table->item(row, column) ? table->item(row, column)->text() : "null");
        return texts;
    }

    void select(const QList<int> &rows)
    {
        for (int row : rows)
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select
                                                | QItemSelectionModel::Rows);
    }

    bool inbox;
    FolderDriver driver;
    // After the driver: the tab goes first.
    std::unique_ptr<QWidget> widget;
    QTableWidget *table = nullptr;
    QPlainTextEdit *text = nullptr;
    QToolButton *refresh = nullptr;
    QToolButton *remove = nullptr;
};

QString listingPath(bool inbox)
{
    return inbox ? QStringLiteral("/opt/out") : QStringLiteral("/opt/in");
}

QStringList requestsOf(const FakeUtm &utm, const QByteArray &method,
                       const QString &path = QString())
{
    QStringList targets;
    for (const FakeUtm::Request &request : utm.requests()) {
        if (request.method == method && (path.isEmpty() || request.path == path))
            targets << request.path;
    }
    return targets;
}

QString pathOf(const QString &url)
{
    return QUrl(url).path();
}

// The view's paragraphs, in order.
QStringList paragraphs(const QPlainTextEdit *view)
{
    QStringList found;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        found << block.text();
    return found;
}

QByteArray numberedLines(int count, const QString &lineEnd = QStringLiteral("\r\n"))
{
    // The UTM's documents are XML: one root around the lines.
    QStringList lines = {QStringLiteral("<doc>")};
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("<line n=\"%1\"/>").arg(i);
    lines << QStringLiteral("</doc>");
    return lines.join(lineEnd).toUtf8();
}

} // namespace

// The tabs of the UTM's incoming and outgoing folders, each case run on
// both: the listing, the document of the current row, and deleting from
// the UTM. A real UTM controller behind them talks to the fake UTM.
class TestUtmFolderTabs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tabsAsTheUserSeesThem_data();
    void tabsAsTheUserSeesThem();
    void listingFillsTheTable_data();
    void listingFillsTheTable();
    void currentRowShowsItsDocument_data();
    void currentRowShowsItsDocument();
    void deleteAsksThenDeletes_data();
    void deleteAsksThenDeletes();
    void foreignEntryIsShownButNeverFetched_data();
    void foreignEntryIsShownButNeverFetched();
    void reloadWhileDeletingIsSafe_data();
    void reloadWhileDeletingIsSafe();
    void documentLinesAreItsParagraphs_data();
    void documentLinesAreItsParagraphs();
    void largeDocumentGivesWayToTheNextRow_data();
    void largeDocumentGivesWayToTheNextRow();
    void largeDocumentComesInSlicesWhateverItsLineEnds_data();
    void largeDocumentComesInSlicesWhateverItsLineEnds();

private:
    // Adds a document to the tab's folder of the fake UTM; its URL.
    QString addDocument(bool inbox, const QByteArray &content, const QString &replyId = QString());
    void bothKinds();

    std::unique_ptr<GuiRig> m_rig;
    std::unique_ptr<DbTestDatabase> m_db;
};

void TestUtmFolderTabs::initTestCase()
{
    DbTestDatabase schema;
    QVERIFY(schema.isValid());
}

void TestUtmFolderTabs::init()
{
    m_rig.reset(new GuiRig);
    QVERIFY(m_rig->isValid());
    // The rig's short waits, read before the database's own folder is taken.
    {
        Settings settings;
    }
    m_db.reset(new DbTestDatabase);
    QVERIFY(m_db->isValid());
}

void TestUtmFolderTabs::cleanup()
{
    QVERIFY(m_rig->dialogs().unexpected().isEmpty());
    m_db.reset();
    m_rig.reset();
}

QString TestUtmFolderTabs::addDocument(bool inbox, const QByteArray &content,
                                       const QString &replyId)
{
    return inbox ? m_rig->utm().addIncoming(QStringLiteral("ReplyRests"), content, replyId)
                 : m_rig->utm().addOutgoing(QStringLiteral("QueryRests"), content, replyId);
}

void TestUtmFolderTabs::bothKinds()
{
    QTest::addColumn<bool>("inbox");
    QTest::newRow("inbox") << true;
    QTest::newRow("outbox") << false;
}

void TestUtmFolderTabs::tabsAsTheUserSeesThem_data()
{
    QTest::addColumn<bool>("inbox");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("minimum");
    QTest::newRow("inbox") << true << "Входящие сообщения" << QSize(800, 600) << QSize(800, 600);
    QTest::newRow("outbox") << false << "Исходящие сообщения" << QSize(668, 498) << QSize(0, 0);
}

void TestUtmFolderTabs::tabsAsTheUserSeesThem()
{
    QFETCH(bool, inbox);
    QFETCH(QString, title);
    QFETCH(QSize, size);
    QFETCH(QSize, minimum);
    Tab tab(inbox);
    QVERIFY(tab.isComplete());

    QCOMPARE(tab.widget->windowTitle(), title);
    QCOMPARE(tab.widget->size(), size);
    QCOMPARE(tab.widget->minimumSize(), minimum);
    QCOMPARE(tab.refresh->text(), QStringLiteral("Обновить"));
    QCOMPARE(tab.refresh->toolTip(), QStringLiteral("Обновить"));
    QCOMPARE(tab.refresh->shortcut(), QKeySequence(Qt::Key_F5));
    QCOMPARE(tab.remove->text(), QStringLiteral("Удалить"));
    QCOMPARE(tab.remove->toolTip(), QStringLiteral("Удалить"));
    QCOMPARE(tab.remove->shortcut(), QKeySequence(Qt::CTRL + Qt::Key_D));
    QCOMPARE(tab.table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(tab.table->selectionMode(), QAbstractItemView::ExtendedSelection);

    const QFont font = tab.text->font();
    QCOMPARE(font.family(), QStringLiteral("Courier"));
    QCOMPARE(font.styleHint(), QFont::Monospace);
    QVERIFY(font.fixedPitch());
    QCOMPARE(font.pointSize(), 10);
    QCOMPARE(tab.text->tabStopDistance(),
             2 * QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')));
}

void TestUtmFolderTabs::listingFillsTheTable_data()
{
    bothKinds();
}

void TestUtmFolderTabs::listingFillsTheTable()
{
    QFETCH(bool, inbox);
    const QString first = addDocument(inbox, "<a/>", QStringLiteral("guid-1"));
    const QString second = addDocument(inbox, "<b/>");
    const QString third = addDocument(inbox, "<c/>", QStringLiteral("guid-3"));
    Tab tab(inbox);
    tab.show();

    tab.refresh->click();
    QCOMPARE(requestsOf(m_rig->utm(), "GET"), QStringList({listingPath(inbox)}));
    QCOMPARE(tab.table->columnCount(), 2);
    QCOMPARE(tab.column(0), QStringList({first, second, third}));
    QCOMPARE(tab.column(1), QStringList({"guid-1", "", "guid-3"}));
    QCOMPARE(tab.table->horizontalHeaderItem(0)->text(), QStringLiteral("Адрес"));
    QCOMPARE(tab.table->horizontalHeaderItem(1)->text(), QStringLiteral("Идентификатор"));
    QCOMPARE(tab.table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    const int width = tab.table->width() / 2 - 30;
    QCOMPARE(tab.table->columnWidth(0), width);
    QCOMPARE(tab.table->columnWidth(1), width);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 2; ++column) {
            const QTableWidgetItem *item = tab.table->item(row, column);
            QVERIFY(!(item->flags() & Qt::ItemIsEditable));
            QCOMPARE(item->toolTip(), item->text());
        }
    }

    // A shorter listing leaves exactly its rows; an empty one none, with the
    // headers; none at all changes nothing.
    UrlItems shorter = {UrlItem({{"url", "http://127.0.0.1/opt/x/1"}})};
    QMetaObject::invokeMethod(tab.widget.get(), "queriesLoaded", Q_ARG(UrlItems *, &shorter));
    QCOMPARE(tab.column(0), QStringList({"http://127.0.0.1/opt/x/1"}));
    QCOMPARE(tab.column(1), QStringList({""}));
    UrlItems empty;
    QMetaObject::invokeMethod(tab.widget.get(), "queriesLoaded", Q_ARG(UrlItems *, &empty));
    QCOMPARE(tab.table->rowCount(), 0);
    QCOMPARE(tab.table->horizontalHeaderItem(1)->text(), QStringLiteral("Идентификатор"));
    tab.refresh->click();
    QMetaObject::invokeMethod(tab.widget.get(), "queriesLoaded", Q_ARG(UrlItems *, nullptr));
    QCOMPARE(tab.table->rowCount(), 3);
}

void TestUtmFolderTabs::currentRowShowsItsDocument_data()
{
    bothKinds();
}

void TestUtmFolderTabs::currentRowShowsItsDocument()
{
    QFETCH(bool, inbox);
    addDocument(inbox, "<short/>");
    const QByteArray longDocument = numberedLines(200);
    addDocument(inbox, longDocument);
    Tab tab(inbox);
    tab.show();
    tab.refresh->click();
    QCOMPARE(tab.table->rowCount(), 2);

    // The reply id's cell stands for its row as well.
    tab.table->setCurrentCell(1, 1);
    QCOMPARE(tab.text->toPlainText(), QString::fromUtf8(longDocument).replace("\r\n", "\n"));
    QScrollBar *bar = tab.text->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    if (inbox) {
        QCOMPARE(bar->value(), 0);
        QCOMPARE(tab.text->textCursor().position(), 0);
    } else {
        QCOMPARE(bar->value(), bar->maximum());
    }

    // A listing that fails leaves the table and the text; a document that
    // cannot be fetched leaves no other row's text beside its row.
    m_rig->utm().setRefusing(true);
    tab.refresh->click();
    QCOMPARE(tab.table->rowCount(), 2);
    QCOMPARE(tab.text->document()->blockCount(), 202);
    tab.table->setCurrentCell(0, 0);
    QCOMPARE(tab.text->toPlainText(), QString());
    m_rig->utm().setRefusing(false);
    tab.refresh->click();
    QCOMPARE(tab.text->toPlainText(), QStringLiteral("<short/>"));

    // An empty document empties the view; a document of a row that is no
    // longer current is not shown.
    const QString current = tab.table->item(0, 0)->text();
    QMetaObject::invokeMethod(tab.widget.get(), "queryTextLoaded", Q_ARG(QString, current),
                              Q_ARG(QStringList, {}));
    QCOMPARE(tab.text->toPlainText(), QString());
    QMetaObject::invokeMethod(tab.widget.get(), "queryTextLoaded",
                              Q_ARG(QString, tab.table->item(1, 0)->text()),
                              Q_ARG(QStringList, {QStringLiteral("<other/>")}));
    QCOMPARE(tab.text->toPlainText(), QString());
}

void TestUtmFolderTabs::deleteAsksThenDeletes_data()
{
    QTest::addColumn<bool>("inbox");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question"); // before the documents' addresses

    const QString one = QStringLiteral("Вы действительно хотите удалить запрос из УТМ?");
    const QString three = QStringLiteral("Вы действительно хотите удалить 3 запросов из УТМ?");
    for (bool inbox : {true, false}) {
        const char *kind = inbox ? "inbox" : "outbox";
        QTest::addRow("%s: nothing selected", kind)
            << inbox << QList<int>() << int(DialogSeam::Yes) << QString();
        QTest::addRow("%s: one row, yes", kind)
            << inbox << QList<int>({1}) << int(DialogSeam::Yes) << one;
        QTest::addRow("%s: three rows, yes", kind)
            << inbox << QList<int>({2, 0, 3}) << int(DialogSeam::Yes) << three;
        QTest::addRow("%s: three rows, no", kind)
            << inbox << QList<int>({3, 1, 0}) << int(DialogSeam::No) << three;
    }
}

void TestUtmFolderTabs::deleteAsksThenDeletes()
{
    QFETCH(bool, inbox);
    QFETCH(QList<int>, selected);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QStringList urls;
    for (int i = 0; i < 4; ++i)
        urls << addDocument(inbox, "<doc/>", QStringLiteral("guid-%1").arg(i));
    Tab tab(inbox);
    tab.refresh->click();
    QCOMPARE(tab.table->rowCount(), 4);
    tab.select(selected);
    m_rig->utm().clearRequests();

    if (!question.isEmpty())
        m_rig->dialogs().queueAnswer(answer);
    tab.remove->click();

    QStringList expectedDeletes;
    if (answer == DialogSeam::Yes) {
        for (int row : selected)
            expectedDeletes << pathOf(urls.at(row));
    }
    QCOMPARE(requestsOf(m_rig->utm(), "DELETE"), expectedDeletes);
    QCOMPARE(m_rig->dialogs().count(), question.isEmpty() ? 0 : 1);
    if (question.isEmpty()) {
        QCOMPARE(m_rig->utm().requestCount(), 0);
        QCOMPARE(tab.driver.reloads, 1);
        return;
    }
    const AutoAnswerDialogs::Request asked = m_rig->dialogs().last();
    QCOMPARE(asked.icon, DialogSeam::Warning);
    QCOMPARE(asked.title, QStringLiteral("Удаление запроса"));
    // The question, then each document by its address, in the order of the
    // selection.
    QString expectedText = question + QStringLiteral("\r\n");
    for (int row : selected)
        expectedText += QStringLiteral("\r\n") + urls.at(row);
    QCOMPARE(asked.text, expectedText);
    QCOMPARE(asked.buttons, DialogSeam::StandardButtons(DialogSeam::Yes | DialogSeam::No));
    QCOMPARE(asked.defaultButton, DialogSeam::NoButton);
    QVERIFY(!asked.parent);

    // One reload, after the deletes.
    QCOMPARE(tab.driver.reloads, 2);
    QCOMPARE(m_rig->utm().lastRequest().method, QByteArray("GET"));
    QCOMPARE(m_rig->utm().lastRequest().path, listingPath(inbox));
    QCOMPARE(tab.table->rowCount(), 4 - expectedDeletes.size());
    if (inbox && !expectedDeletes.isEmpty()) {
        const QString logged
            = QStringLiteral("Удаляю документ %1 из входящих").arg(urls.at(selected.first()));
        QVERIFY(m_rig->core().log().messages().contains(logged));
    }
}

void TestUtmFolderTabs::foreignEntryIsShownButNeverFetched_data()
{
    bothKinds();
}

void TestUtmFolderTabs::foreignEntryIsShownButNeverFetched()
{
    QFETCH(bool, inbox);
    FakeUtm other;
    QVERIFY(other.start());
    const QString foreign = inbox ? other.addIncoming(QStringLiteral("ReplyRests"), "<x/>")
                                  : other.addOutgoing(QStringLiteral("QueryRests"), "<x/>");
    addDocument(inbox, "<own/>");
    m_rig->utm().addListingEntry(inbox, foreign, QStringLiteral("guid-foreign"));
    Tab tab(inbox);
    tab.refresh->click();
    QCOMPARE(tab.table->rowCount(), 2);
    QCOMPARE(tab.table->item(1, 0)->text(), foreign);

    tab.table->setCurrentCell(1, 0);
    QVERIFY(tab.driver.utm.hasError());
    QCOMPARE(tab.text->toPlainText(), QString());

    tab.table->clearSelection();
    tab.select({1});
    m_rig->dialogs().queueAnswer(DialogSeam::Yes);
    tab.remove->click();
    QCOMPARE(tab.driver.deleted, QStringList({foreign}));
    QCOMPARE(other.requestCount(), 0);
    QCOMPARE(requestsOf(m_rig->utm(), "DELETE"), QStringList());
    QCOMPARE(tab.table->rowCount(), 2);
}

void TestUtmFolderTabs::reloadWhileDeletingIsSafe_data()
{
    bothKinds();
}

void TestUtmFolderTabs::reloadWhileDeletingIsSafe()
{
    QFETCH(bool, inbox);
    QStringList urls;
    for (int i = 0; i < 4; ++i)
        urls << addDocument(inbox, "<doc/>");
    Tab tab(inbox);
    tab.show();
    QVERIFY(QTest::qWaitForWindowActive(tab.widget.get()));
    tab.refresh->click();
    tab.select({0, 1, 2});
    m_rig->utm().clearRequests();
    // The refresh button clicks itself a moment after its shortcut: each
    // delete waits long enough for that, well within the time-out.
    Settings::setConnectionTimeout(5000);
    FakeUtm::Fault slowDelete = FakeUtm::Fault::delay(250, listingPath(inbox));
    slowDelete.method = "DELETE";
    m_rig->utm().addFault(slowDelete);

    // F5 while the first delete waits for the UTM.
    bool pressed = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!pressed && !requestsOf(m_rig->utm(), "DELETE").isEmpty()) {
            pressed = true;
            QTest::keyClick(tab.widget.get(), Qt::Key_F5);
        }
    });
    poll.start();
    m_rig->dialogs().queueAnswer(DialogSeam::Yes);
    tab.remove->click();
    poll.stop();

    QVERIFY(pressed);
    QCOMPARE(tab.driver.reloads, 3);
    QCOMPARE(tab.driver.deleted, urls.mid(0, 3));
    QCOMPARE(requestsOf(m_rig->utm(), "DELETE"),
             QStringList({pathOf(urls.at(0)), pathOf(urls.at(1)), pathOf(urls.at(2))}));
    QCOMPARE(tab.column(0), QStringList({urls.at(3)}));
}

void TestUtmFolderTabs::documentLinesAreItsParagraphs_data()
{
    QTest::addColumn<QStringList>("lines");
    // The paragraphs as the view shows them, where appending the lines one
    // by one showed them otherwise (empty: as that did).
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("none") << QStringList() << QStringList{QString()};
    QTest::newRow("one") << QStringList{"<a/>"} << QStringList();
    QTest::newRow("XML with indents and tabs")
        << QStringList{"<?xml version=\"1.0\"?>", "<doc>", "  <a>1</a>", "\t<b x=\"2\"/>", "</doc>"}
        << QStringList();
    QTest::newRow("empty lines between and at the end")
        << QStringList{"<doc>", "", "", "<a/>", "</doc>", ""} << QStringList();
    QTest::newRow("a line holding a line feed and a carriage return")
        << QStringList{"<a>1\n2</a>", "<b>3\r4</b>"} << QStringList();
    QTest::newRow("Cyrillic and a pair of surrogates")
        << QStringList{"<Наименование>Водка «Тест»</Наименование>",
                       QString::fromUtf8("<m>\xF0\x9D\x84\x9E</m>")}
        << QStringList();
    // A line past the longest paragraph is cut after an element, or where
    // it has none, at the bound, never inside a pair of surrogates. Qt's
    // view brings the end of a document into sight only roughly behind a
    // paragraph taller than itself, so the place is not looked at there.
    const int longest = UtmFolderView::LongestParagraph;
    const QString x = QStringLiteral("x");
    QTest::newRow("a long line") << QStringList{x.repeated(5 * longest)}
                                 << QStringList{x.repeated(longest), x.repeated(longest),
                                                x.repeated(longest), x.repeated(longest),
                                                x.repeated(longest)};
    const QString pair = QString::fromUtf8("\xF0\x9D\x84\x9E");
    QTest::newRow("a long line, a pair of surrogates at the bound")
        << QStringList{x.repeated(longest - 1) + pair + x}
        << QStringList{x.repeated(longest - 1), pair + x};
    const QString element = QStringLiteral("<a>12</a>");
    const QString run = element.repeated(longest / element.size());
    QTest::newRow("a long line of elements")
        << QStringList{"<doc>" + run + run + "</doc>"}
        << QStringList{"<doc>" + run.left(run.size() - element.size()), run, element + "</doc>"};
    QTest::newRow("a long line after a line feed")
        << QStringList{"<a>1\n" + x.repeated(longest + 1)}
        << QStringList{"<a>1", x.repeated(longest), x};
    // Appended one by one, an empty first line was taken by the empty view
    // and never shown.
    QTest::newRow("an empty first line") << QStringList{"", "<a/>"} << QStringList{"", "<a/>"};
    // Past a slice: the rest comes slice by slice, the first empty line of
    // a later slice kept.
    QStringList large;
    for (int line = 1; line <= 25000; ++line)
        large << (line % 10000 == 1 ? QString() : QStringLiteral("<line n=\"%1\"/>").arg(line));
    QTest::newRow("25,000 lines") << large << large;
}

// The document's lines, each its own paragraph, set in one step as they
// were appended one by one before; the inbox view stays on the first line,
// the outbox one shows the last.
void TestUtmFolderTabs::documentLinesAreItsParagraphs()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);
    if (expected.isEmpty()) {
        QPlainTextEdit appended;
        for (const QString &line : lines)
            appended.appendPlainText(line);
        expected = paragraphs(&appended);
    }
    for (const bool fromStart : {true, false}) {
        QPlainTextEdit view;
        UtmFolderView::setUpTextView(&view);
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setPlainText(QStringLiteral("an earlier document"));
        UtmFolderView::showText(&view, lines, fromStart);
        QVERIFY(waitFor([&view] { return !UtmFolderView::isShowingText(&view); }));
        QCOMPARE(paragraphs(&view), expected);
        QCoreApplication::processEvents();
        if (fromStart) {
            QCOMPARE(view.textCursor().position(), 0);
            QCOMPARE(view.verticalScrollBar()->value(), 0);
        } else if (std::all_of(expected.cbegin(), expected.cend(),
                               [](const QString &paragraph) { return paragraph.size() < 1000; })) {
            QTextCursor end(view.document());
            end.movePosition(QTextCursor::End);
            QVERIFY(view.viewport()->rect().intersects(view.cursorRect(end)));
        }
    }
}

void TestUtmFolderTabs::largeDocumentGivesWayToTheNextRow_data()
{
    bothKinds();
}

// A document of many lines is still coming into the view when the user
// moves to another row, or to none: none of its lines shows beside it.
void TestUtmFolderTabs::largeDocumentGivesWayToTheNextRow()
{
    QFETCH(bool, inbox);
    addDocument(inbox, numberedLines(40000));
    addDocument(inbox, "<short/>");
    Tab tab(inbox);
    tab.show();
    tab.refresh->click();
    QCOMPARE(tab.table->rowCount(), 2);

    tab.table->setCurrentCell(0, 0);
    QVERIFY(UtmFolderView::isShowingText(tab.text));
    QCoreApplication::processEvents();
    tab.table->setCurrentCell(1, 0);
    QVERIFY(!UtmFolderView::isShowingText(tab.text));
    QTest::qWait(50);
    QCOMPARE(tab.text->toPlainText(), QStringLiteral("<short/>"));

    // Back to it, then no row at all: the view stays empty.
    tab.table->setCurrentCell(0, 0);
    QVERIFY(UtmFolderView::isShowingText(tab.text));
    tab.table->setCurrentCell(-1, -1);
    QTest::qWait(50);
    QCOMPARE(tab.text->toPlainText(), QString());
    // Shown whole when waited for.
    tab.table->setCurrentCell(0, 0);
    QVERIFY(waitFor([&tab] { return !UtmFolderView::isShowingText(tab.text); }));
    QCOMPARE(tab.text->document()->blockCount(), 40002);
    QCOMPARE(tab.text->document()->lastBlock().text(), QStringLiteral("</doc>"));
}

void TestUtmFolderTabs::largeDocumentComesInSlicesWhateverItsLineEnds_data()
{
    QTest::addColumn<bool>("inbox");
    QTest::addColumn<QString>("lineEnd");
    for (const bool inbox : {true, false}) {
        const char *kind = inbox ? "incoming" : "outgoing";
        QTest::addRow("%s, CR LF", kind) << inbox << QStringLiteral("\r\n");
        QTest::addRow("%s, LF alone", kind) << inbox << QStringLiteral("\n");
        // The view ends a paragraph at each of these as well.
        QTest::addRow("%s, CR alone", kind) << inbox << QStringLiteral("\r");
        QTest::addRow("%s, paragraph separator", kind)
            << inbox << QString(QChar::ParagraphSeparator);
        // Compact XML: the whole document one line.
        QTest::addRow("%s, no line break", kind) << inbox << QString();
    }
}

// A document of many lines, however its lines end, comes into the view a
// slice at a time: the first at once, the rest at later turns of the event
// loop, and whole at last, a paragraph a line.
void TestUtmFolderTabs::largeDocumentComesInSlicesWhateverItsLineEnds()
{
    QFETCH(bool, inbox);
    QFETCH(QString, lineEnd);
    const int count = lineEnd.isEmpty() ? 100000 : 40000;
    const QByteArray document = numberedLines(count, lineEnd);
    addDocument(inbox, document);
    Tab tab(inbox);
    tab.show();
    tab.refresh->click();
    QCOMPARE(tab.table->rowCount(), 1);

    tab.table->setCurrentCell(0, 0);
    QVERIFY(UtmFolderView::isShowingText(tab.text));
    QVERIFY2(tab.text->document()->blockCount() <= UtmFolderView::SliceParagraphs,
             qPrintable(QString::number(tab.text->document()->blockCount())));
    QVERIFY(waitFor([&tab] { return !UtmFolderView::isShowingText(tab.text); }));
    if (!lineEnd.isEmpty()) {
        QCOMPARE(paragraphs(tab.text), QString::fromUtf8(document).split(lineEnd));
        return;
    }
    // One line: cut between its elements, each piece within the bound.
    const QStringList shown = paragraphs(tab.text);
    QCOMPARE(shown.join(QString()), QString::fromUtf8(document));
    for (const QString &paragraph : shown) {
        QVERIFY2(paragraph.size() <= UtmFolderView::LongestParagraph,
                 qPrintable(QString::number(paragraph.size())));
        QVERIFY2(paragraph.startsWith('<') && paragraph.endsWith('>'), qPrintable(paragraph));
    }
}

QTEST_MAIN(TestUtmFolderTabs)
#include "tst_utmfoldertabs.moc"
