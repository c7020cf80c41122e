// How long a news body from the maker's server can hold the window. Qt's
// rich-text reader takes time that grows with the square of the nesting
// depth: a body of "<table><tr><td>" nested 10,000 and 20,000 deep (150 and
// 300 KB) took seconds on every read. Each is timed beside a flat body of
// the same length (its cells as paragraphs), both
//   - through the filter that the news strip and the news tab read bodies
//     with (withoutResourceReferences), best of three;
//   - in the news tab: the list loaded, laid out and its view painted ten
//     times, with the longest pause of the event loop meanwhile.
// Aims: the nested body within 2 times the flat one; no pause over 250 ms.
//
// Then a news batch of 100 bodies of the length bound (16 K characters),
// each shape beside 100 flat bodies of the same length: "&" without an
// entity just past the bound (the plain-text road), cells closed by
// closing tags that close nothing, cells without rows closed by "</tr>"
// (for which Qt's reader inserts a table and a row each, nesting them),
// 300 paragraphs left open and then cells left open (valid HTML), a long
// link around many formatted fragments or paragraphs, every format around
// many paragraphs, bold 255 deep around many lines, and
// authors of 65,536 letters; and one body of 400,000 "&" beside as many
// letters. Same aims; the size of what the filter writes is printed beside
// the size of the bodies.
//
// Then bodies past the length bound, of 1 M and 4.26 M characters, read for
// their text: 16,400 text runs ("a<b>") before or after a tail of "<b>",
// each beside a body of as many characters of "<b>" alone, through the
// filter and in the news tab; and one tag of as many characters of
// attributes. The markup rule's time is printed beside the filter's. Aim:
// the text runs and the attributes within 2 times the tags alone.
//
// Runs on the platform of QT_QPA_PLATFORM ("offscreen" when unset).

#include "benchsupport.h"
#include "common/richtextresources.h"
#include "fixtures/gui/guirig.h"
#include "forms/usermessagesform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace {

QString nested(int depth)
{
    return QStringLiteral("<table><tr><td>").repeated(depth) + QStringLiteral("Новость");
}

// As long as the nested body, without its depth.
QString flat(int depth)
{
    return QStringLiteral("<p>ячейка</p>").repeated(depth) + QStringLiteral("Новость");
}

// A body of the given length: the unit repeated, the rest of it cut.
QString ofLength(const QString &unit, int length)
{
    return unit.repeated(length / unit.size() + 1).left(length);
}

struct TabRun
{
    double ms = 0;
    double longestPauseMs = 0;
};

TabRun newsTab(const QStringList &bodies, const QString &author)
{
    UserMessagesForm form;
    auto *view = form.findChild<QListView *>();
    form.resize(633, 448);
    form.show();
    QVariantList items;
    for (const QString &body : bodies)
        items << QVariantMap{{"date", QDateTime::currentDateTime()},
                             {"kind", 0},
                             {"userFromId", "7"},
                             {"userFromName", author},
                             {"dealerFromId", "3"},
                             {"body", body}};
    PauseWatch watch;
    QElapsedTimer timer;
    timer.start();
    form.newsLoaded(items);
    view->doItemsLayout();
    for (int paint = 0; paint < 10; ++paint) {
        view->viewport()->grab();
        QCoreApplication::processEvents();
    }
    TabRun run;
    run.ms = timer.nsecsElapsed() / 1e6;
    run.longestPauseMs = watch.longest();
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The windows' surroundings: a program folder of its own, no dialogs.
    GuiRig rig;
    if (!rig.isValid()) {
        std::fprintf(stderr, "the rig did not start\n");
        return 1;
    }

    std::printf("%-8s %-7s %10s %10s %10s %12s\n", "depth", "body", "size KB", "filter ms",
                "tab ms", "pause ms");
    for (const int depth : {10000, 20000}) {
        for (const bool deep : {false, true}) {
            const QString body = deep ? nested(depth) : flat(depth);
            const double filterMs
                = bestOf(3, [&body] { (void)withoutResourceReferences(body).size(); });
            const TabRun tab = newsTab({body}, QStringLiteral("Служба поддержки"));
            std::printf("%-8d %-7s %10.0f %10.1f %10.1f %12.1f\n", depth, deep ? "nested" : "flat",
                        body.toUtf8().size() / 1024.0, filterMs, tab.ms, tab.longestPauseMs);
        }
    }

    std::printf("\n%-14s %7s %10s %10s %10s %10s %12s\n", "batch", "bodies", "size KB", "out KB",
                "filter ms", "tab ms", "pause ms");
    const int bound = MaxRichTextLength;
    const QString support = QStringLiteral("Служба поддержки");
    const QString link
        = QStringLiteral("<a href=\"https://a.ru/%1\">").arg(QString(8000, QLatin1Char('h')));
    const QString formats
        = QStringLiteral("<font size=7 color=red><span style=\"font-size:20pt\"><b><i><u><s>");
    const QString deepBold = QStringLiteral("<b>").repeated(255);
    const struct
    {
        const char *name;
        QString body;
        int count;
        QString author;
    } batches[] = {
        {"flat", ofLength(QStringLiteral("<p>ячейка</p>"), bound), 100, support},
        {"amp", QString(bound + 1, QLatin1Char('&')), 100, support},
        {"unclosed", ofLength(QStringLiteral("<table><tr><td></i></i></i>"), bound), 100, support},
        {"cells-tr", ofLength(QStringLiteral("<td></td></tr>"), bound), 100, support},
        {"open-p", ofLength(QStringLiteral("<p>ячейка"), bound), 100, support},
        {"open-cells",
         QStringLiteral("<table><tr>") + ofLength(QStringLiteral("<td>ячейка"), bound - 11), 100,
         support},
        {"link-frags", link + ofLength(QStringLiteral("<b>a</b>a"), bound - link.size()), 100,
         support},
        {"link-paras", link + ofLength(QStringLiteral("<p>a"), bound - link.size()), 100, support},
        {"format-paras", formats + ofLength(QStringLiteral("<p>a"), bound - formats.size()), 100,
         support},
        {"deep-bold", deepBold + ofLength(QStringLiteral("x<br>"), bound - deepBold.size()), 100,
         support},
        {"author-64k", QStringLiteral("<b>Новость</b>"), 100, QString(65536, QLatin1Char('a'))},
        {"letters-400k", QString(400000, QLatin1Char('a')), 1, support},
        {"amp-400k", QString(400000, QLatin1Char('&')), 1, support},
    };
    for (const auto &batch : batches) {
        QStringList bodies;
        // Each body its own (the tab keeps a document per text), of the
        // same length.
        for (int i = 0; i < batch.count; ++i) {
            const QString tail = QString::number(i);
            bodies << batch.body.left(batch.body.size() - tail.size()) + tail;
        }
        const double filterMs = bestOf(3, [&bodies] {
            for (const QString &body : bodies)
                (void)withoutResourceReferences(body).size();
        });
        double outKb = 0;
        for (const QString &body : bodies)
            outKb += withoutResourceReferences(body).toUtf8().size() / 1024.0;
        const TabRun tab = newsTab(bodies, batch.author);
        std::printf("%-14s %7d %10.0f %10.0f %10.1f %10.1f %12.1f\n", batch.name, batch.count,
                    batch.body.toUtf8().size() / 1024.0 * batch.count, outKb, filterMs, tab.ms,
                    tab.longestPauseMs);
    }

    std::printf("\n%-14s %10s %10s %10s %10s %12s\n", "past the bound", "size K", "rule ms",
                "filter ms", "tab ms", "pause ms");
    const QString runs = QStringLiteral("a<b>").repeated(16400);
    for (const int length : {1000000, 4260000}) {
        const QString tail = QStringLiteral("<b>").repeated((length - runs.size()) / 3);
        const struct
        {
            const char *name;
            QString body;
        } shapes[] = {
            {"tags", QStringLiteral("<b>").repeated(length / 3)},
            {"runs-first", runs + tail},
            {"runs-last", tail + runs},
            {"attributes", "<b" + QStringLiteral(" a").repeated((length - 3) / 2) + ">"},
        };
        for (const auto &shape : shapes) {
            const QString &body = shape.body;
            const double ruleMs = bestOf(3, [&body] { (void)isMarkup(body); });
            const double filterMs
                = bestOf(3, [&body] { (void)withoutResourceReferences(body).size(); });
            const TabRun tab = newsTab({body}, support);
            std::printf("%-14s %10.0f %10.1f %10.1f %10.1f %12.1f\n", shape.name,
                        body.size() / 1000.0, ruleMs, filterMs, tab.ms, tab.longestPauseMs);
        }
    }
    std::printf("aims: nested within 2 x flat, text runs and attributes within 2 x the tags "
                "alone; pause at most 250 ms\n");
    return 0;
}
