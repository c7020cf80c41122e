// How long a large UTM document holds the window of a UTM folder tab. The
// incoming and the outgoing tab are given a document of 10,000, 100,000 and
// 300,000 lines (an XML stock reply of that many lines), the tab shown at
// 800 x 600 with the document's row current; timed, best of three:
//   - the tab showing it (queryTextLoaded), until its view has painted and
//     holds the whole document (it takes the lines a slice at each turn of
//     the event loop);
//   - as the tab showed it before: the lines appended one at a time (the
//     incoming tab moving its cursor back to the start after each), in a
//     view set up the same (at 300,000 lines only once, and only when asked
//     with --all: it takes minutes);
//   - bare: the same lines joined and set on a plain view in one call.
// With the longest pause of the event loop while the tab shows it. The tab
// is timed again with the same document whose lines end in LF alone (rows
// "LF"): the request splits a reply at CR LF only, so the whole document
// reaches the tab as one line. Then a compact document of 20,000 stock
// positions without any line break (rows "1 line"), beside the same line set
// bare, which is what the tabs did with it before: one paragraph laid out in
// one step. Last, documents of 300,000 lines that end in CR alone (rows
// "CR": short elements; "CR blank": blank lines between two elements),
// which also come as one line. Aims: the tab within 1.2 times the bare set;
// no pause over 250 ms.
//
// Runs on the platform of QT_QPA_PLATFORM ("offscreen" when unset).

#include "benchsupport.h"
#include "fixtures/gui/guirig.h"
#include "forms/inboxqueriesform.h"
#include "forms/outboxqueriesform.h"
#include "forms/utmfolderview.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <QTextCursor>

#include <cstdio>
#include <memory>

namespace {

const QString Url = QStringLiteral("http://localhost:8080/opt/out/ReplyRests_v2/1");

QStringList stockReply(int lines)
{
    QStringList document{QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"),
                         QStringLiteral("<ns:Documents Version=\"1.0\">")};
    for (int i = document.size(); i < lines - 1; ++i)
        document << QStringLiteral("    <rst:StockPosition><rst:Quantity>%1</rst:Quantity>"
                                   "<pref:AlcCode>0%2</pref:AlcCode></rst:StockPosition>")
                        .arg(i % 97)
                        .arg(150000000 + i);
    document << QStringLiteral("</ns:Documents>");
    return document;
}

// Runs the event loop until the widget has painted once.
class PaintWatch : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void untilPainted(QWidget *view, const std::function<void()> &show)
{
    PaintWatch watch;
    view->installEventFilter(&watch);
    show();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    view->removeEventFilter(&watch);
}

struct TabRun
{
    double ms = 0;
    double pauseMs = 0;
};

TabRun throughTheTab(bool inbox, const QStringList &lines, int paragraphs)
{
    std::unique_ptr<QWidget> tab(inbox ? static_cast<QWidget *>(new InboxQueriesForm)
                                       : static_cast<QWidget *>(new OutboxQueriesForm));
    tab->resize(800, 600);
    tab->show();
    (void)QTest::qWaitForWindowExposed(tab.get());
    UrlItems listing{UrlItem{{QStringLiteral("url"), Url}}};
    QMetaObject::invokeMethod(tab.get(), "queriesLoaded", Q_ARG(UrlItems *, &listing));
    auto *table = tab->findChild<QTableWidget *>();
    table->setCurrentCell(0, 0);
    auto *view = tab->findChild<QPlainTextEdit *>(QStringLiteral("teXml"));
    QCoreApplication::processEvents();
    TabRun run;
    PauseWatch pauses;
    run.ms = bestOf(3, [&] {
        view->clear();
        QCoreApplication::processEvents();
        untilPainted(view->viewport(), [&] {
            QMetaObject::invokeMethod(tab.get(), "queryTextLoaded", Q_ARG(QString, Url),
                                      Q_ARG(QStringList, lines));
        });
        while (UtmFolderView::isShowingText(view))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    });
    run.pauseMs = pauses.longest();
    if (paragraphs < 0)
        std::printf("the tab shows %d paragraphs, %d characters\n", view->document()->blockCount(),
                    view->document()->characterCount());
    else if (view->document()->blockCount() != paragraphs)
        std::printf("the tab shows %d paragraphs of %d\n", view->document()->blockCount(),
                    paragraphs);
    return run;
}

std::unique_ptr<QPlainTextEdit> plainView()
{
    std::unique_ptr<QPlainTextEdit> view(new QPlainTextEdit);
    UtmFolderView::setUpTextView(view.get());
    view->resize(800, 300);
    view->show();
    (void)QTest::qWaitForWindowExposed(view.get());
    return view;
}

// As the tab showed a document before: one line at a time.
double appendedOneByOne(bool inbox, const QStringList &lines, int runs)
{
    std::unique_ptr<QPlainTextEdit> view = plainView();
    return bestOf(runs, [&] {
        view->clear();
        untilPainted(view->viewport(), [&] {
            for (const QString &line : lines) {
                view->appendPlainText(line);
                if (inbox) {
                    QTextCursor cursor = view->textCursor();
                    cursor.movePosition(QTextCursor::Start);
                    view->setTextCursor(cursor);
                }
            }
        });
    });
}

double bareSet(const QStringList &lines)
{
    std::unique_ptr<QPlainTextEdit> view = plainView();
    return bestOf(3, [&] {
        view->clear();
        untilPainted(view->viewport(), [&] { view->setPlainText(lines.join(QLatin1Char('\n'))); });
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool all = app.arguments().contains(QStringLiteral("--all"));
    // The windows' surroundings: a program folder of its own, no dialogs.
    GuiRig rig;
    if (!rig.isValid()) {
        std::fprintf(stderr, "the rig did not start\n");
        return 1;
    }

    std::printf("%-9s %8s %10s %10s %10s %8s %12s %10s\n", "tab", "lines", "tab ms", "bare ms",
                "tab/bare", "pause ms", "before ms", "before/tab");
    for (const int size : {10000, 100000, 300000}) {
        const QStringList lines = stockReply(size);
        const double bare = bareSet(lines);
        for (const bool inbox : {true, false}) {
            const TabRun tab = throughTheTab(inbox, lines, lines.size());
            const bool before = size < 300000 || all;
            const double old = before ? appendedOneByOne(inbox, lines, size < 300000 ? 3 : 1) : 0;
            std::printf("%-9s %8d %10.1f %10.1f %10.2f %8.1f", inbox ? "incoming" : "outgoing",
                        size, tab.ms, bare, tab.ms / bare, tab.pauseMs);
            if (before)
                std::printf(" %12.1f %10.1f\n", old, old / tab.ms);
            else
                std::printf(" %12s %10s\n", "-", "-");
            std::fflush(stdout);
        }
        // As GetResponseItemRequest::lines() gives a reply whose lines end
        // in LF alone.
        const QStringList oneLine{lines.join(QLatin1Char('\n'))};
        for (const bool inbox : {true, false}) {
            const TabRun tab = throughTheTab(inbox, oneLine, lines.size());
            std::printf("%-9s %8d %10.1f %10.1f %10.2f %8.1f %12s %10s\n",
                        inbox ? "in LF" : "out LF", size, tab.ms, bare, tab.ms / bare, tab.pauseMs,
                        "-", "-");
            std::fflush(stdout);
        }
    }
    {
        const int positions = 20000;
        QStringList lines = stockReply(positions + 3);
        for (QString &line : lines)
            line = line.trimmed();
        const QStringList oneLine{lines.join(QString())};
        const double bare = bareSet(oneLine);
        for (const bool inbox : {true, false}) {
            const TabRun tab = throughTheTab(inbox, oneLine, -1);
            std::printf("%-9s %8d %10.1f %10.1f %10.2f %8.1f %12.1f %10.1f\n",
                        inbox ? "in 1 line" : "out 1 line", positions, tab.ms, bare, tab.ms / bare,
                        tab.pauseMs, bare, bare / tab.ms);
            std::fflush(stdout);
        }
        std::printf("(1 line: %lld characters; before, the tab set it bare, in one pause)\n",
                    static_cast<long long>(oneLine.first().size()));
    }
    // Lines that end in CR alone come as one line too, and the view makes
    // a paragraph of each of them: short elements, and blank lines between
    // two elements.
    {
        const int count = 300000;
        QStringList shortLines{QStringLiteral("<doc>")};
        for (int i = 1; i <= count; ++i)
            shortLines << QStringLiteral("<n>%1</n>").arg(i % 1000);
        shortLines << QStringLiteral("</doc>");
        const QStringList blank{QStringLiteral("<doc>") + QString(count, QLatin1Char('\r'))
                                + QStringLiteral("</doc>")};
        const struct
        {
            const char *name;
            QStringList lines;
            int paragraphs;
        } cases[] = {{"CR", {shortLines.join(QLatin1Char('\r'))}, shortLines.size()},
                     {"CR blank", blank, count + 1}};
        for (const auto &c : cases) {
            const double bare = bareSet(c.lines);
            for (const bool inbox : {true, false}) {
                const TabRun tab = throughTheTab(inbox, c.lines, c.paragraphs);
                std::printf("%-3s %-5s %8d %10.1f %10.1f %10.2f %8.1f %12s %10s\n",
                            inbox ? "in" : "out", c.name, count, tab.ms, bare, tab.ms / bare,
                            tab.pauseMs, "-", "-");
                std::fflush(stdout);
            }
        }
    }
    std::printf("aims: tab/bare at most 1.2, pause at most 250 ms\n");
    return 0;
}
