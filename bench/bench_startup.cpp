// Whether start-up and the waybill tab stay flat as the stored waybills grow:
// 100 and 100,000 settled waybills of five lines each, every size in a
// folder of its own seeded by a child process (not timed), then three child
// processes per size, each timing
//   - start-up: from the child's start to the main window's authDone with
//     the window exposed, the first session with the fake UTM included;
//   - the waybill tab, opened from the menu after closing it: until its
//     first rows are painted in the view, and until every row is fetched
//     (the list fetches its rest in blocks while the event loop turns);
//     beside it the list's model alone with every row fetched, and a bare
//     pass of the same list query (QSqlQuery, every row stepped) on the same
//     database.
// Best of the three children. Aims: start-up 100,000 / 100 at most 1.2; the
// tab within 1.2 of the bare pass; the bare pass per waybill about the same
// at both sizes, at most 3 us; the longest pause of the event loop from the
// window's making to the tab's last row at most 250 ms. The query plan of
// the list is printed at the end.
//
// Runs on the platform of QT_QPA_PLATFORM ("offscreen" when unset).

#include "benchsupport.h"
#include "core/sharedtypes.h"
#include "core/tessarincore.h"
#include "db/dbconnector.h"
#include "db/dblistquery.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/fakeutm.h"
#include "fixtures/gui/galleryseed.h"
#include "fixtures/gui/guiseed.h"
#include "forms/inboxform.h"
#include "forms/waybillstablemodel.h"
#include "main/mainformcontroller.h"
#include "main/tessarinmain.h"
#include "settings/settings.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const int Runs = 3;
const int Sizes[] = {100, 100000};
const char WaybillsQuery[] = ":/sql/sql/waybills.sql";
// The rig's FSRAR ID: the fake UTM's home page names it.
const char FsrarId[] = "030000443640";

// The program, work and cache folders inside folder, and the settings of a
// test run: short waits, no scheduled stock query, no proxy, no register
// search, no maker's server.
void useFolder(const QString &folder)
{
    qputenv("TESSARIN_EGAIS_HOME", QFile::encodeName(folder));
    qputenv("ALLUSERSPROFILE", QFile::encodeName(folder + "/allusers"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder + "/cache"));
    qputenv("TMPDIR", QFile::encodeName(folder + "/tmp"));
    QDir().mkpath(folder + "/tmp");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void writeSettings()
{
    QSettings file(Settings::iniFilePath(), QSettings::IniFormat);
    file.setValue("network/connection_timeout", 300);
    file.setValue("network/utm_update_store_interval", 0);
    file.setValue("proxy/enabled", false);
    file.setValue("cr/autosearch", 0);
    file.setValue("requisites/fsrar_id", QString::fromLatin1(FsrarId));
    file.setValue("transport/stomp_host", QString());
    file.setValue("transport/api_host", QString());
}

// Child: makes the database through the program's own start and fills it.
int seedFolder(int count)
{
    FakeUtm utm;
    if (!utm.start())
        return 2;
    utm.applyToSettings();
    AutoAnswerDialogs dialogs;
    {
        TessarinCore core;
        core.init();
        core.stop();
    }
    if (Settings::clientId() < 0 || !GuiSeed::runScript("references")
        || !GallerySeed::seedWaybills(count))
        return 3;
    DbConnector().close();
    return 0;
}

// Stops when the view has painted its rows once.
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

QMdiSubWindow *openWaybillTab(TessarinMain &window, bool *fromMenu)
{
    QMdiArea *area = window.mdiArea();
    const int before = area->subWindowList().size();
    window.findChild<QAction *>("aUtmInbox")->trigger();
    const QList<QMdiSubWindow *> now = area->subWindowList();
    *fromMenu = now.size() > before;
    if (*fromMenu)
        return now.last();
    // The menu opens nothing yet: the tab as the controller would add it.
    QMdiSubWindow *sub = area->addSubWindow(new InboxForm);
    sub->showMaximized();
    return sub;
}

// Child: one start and one opening of the tab; prints its figures.
int measure(const QElapsedTimer &sinceStart)
{
    FakeUtm utm;
    if (!utm.start())
        return 2;
    utm.applyToSettings();
    AutoAnswerDialogs dialogs;

    PauseWatch pauses;
    std::unique_ptr<TessarinMain> window(new TessarinMain);
    window->resize(1200, 760);
    auto *controller = window->findChild<MainFormController *>();
    QSignalSpy authDone(controller, &MainFormController::authDone);
    window->show();
    if (!authDone.wait(600000) || !authDone.first().first().toBool()
        || !QTest::qWaitForWindowExposed(window.get()))
        return 4;
    const double startup = sinceStart.nsecsElapsed() / 1e6;

    window->mdiArea()->closeAllSubWindows();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    bool fromMenu = false;
    QMdiSubWindow *sub = openWaybillTab(*window, &fromMenu);
    auto *view = sub->findChild<QTableView *>("tvInbox");
    if (!view)
        return 5;
    PaintWatch watch;
    view->viewport()->installEventFilter(&watch);
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double firstRows = timer.nsecsElapsed() / 1e6;
    auto *list = sub->findChild<WaybillsTableModel *>();
    while (list && list->canFetchMore())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double tab = timer.nsecsElapsed() / 1e6;
    const double pause = pauses.longest();
    const int rows = view->model()->rowCount();

    timer.restart();
    {
        WaybillsTableModel model;
    }
    const double model = timer.nsecsElapsed() / 1e6;

    timer.restart();
    QSqlQuery bare;
    int stepped = 0;
    if (DbListQuery::run(WaybillsQuery, {{":id_client", int(Settings::clientId())}}, bare)) {
        while (bare.next())
            ++stepped;
    }
    const double barePass = timer.nsecsElapsed() / 1e6;
    if (stepped != rows)
        return 6;

    std::printf("%.1f %.1f %.1f %.1f %d %d %d %.1f %.1f\n", startup, tab, model, barePass, rows,
                fromMenu ? 1 : 0, int(dialogs.requests().size()), pause, firstRows);
    std::fflush(stdout);
    window->stop();
    window.reset();
    return 0;
}

QString queryPlan()
{
    QFile file(WaybillsQuery);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    DbConnector connector;
    connector.open();
    QSqlQuery plan(connector.database());
    plan.prepare("explain query plan " + QString::fromUtf8(file.readAll()));
    plan.bindValue(":id_client", int(Settings::clientId()));
    QString text;
    if (plan.exec()) {
        while (plan.next())
            text += "    " + plan.value(3).toString() + "\n";
    }
    return text;
}

// Child: the plan of the list query on the seeded database.
int printPlan()
{
    std::printf("%s", qPrintable(queryPlan()));
    DbConnector().close();
    return 0;
}

struct Figures
{
    double startup = 1e300;
    double tab = 1e300;
    double model = 1e300;
    double bare = 1e300;
    int rows = 0;
    bool fromMenu = false;
    int dialogs = 0;
    double pause = 1e300;
    double firstRows = 1e300;
};

bool runChild(const QStringList &arguments, QByteArray *out)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0) {
        std::fprintf(stderr, "%s failed (exit code %d)\n", qPrintable(arguments.join(' ')),
                     child.exitCode());
        return false;
    }
    *out = child.readAllStandardOutput();
    return true;
}

int parent()
{
    Figures figures[2];
    QString plan;
    for (int s = 0; s < 2; ++s) {
        QTemporaryDir folder;
        QByteArray out;
        QElapsedTimer seeding;
        seeding.start();
        if (!folder.isValid()
            || !runChild({"--seed", folder.path(), QString::number(Sizes[s])}, &out))
            return 1;
        std::printf("%d waybills seeded in %.1f s\n", Sizes[s], seeding.elapsed() / 1000.0);
        for (int run = 0; run < Runs; ++run) {
            if (!runChild({"--measure", folder.path()}, &out))
                return 1;
            const QList<QByteArray> f = out.trimmed().split(' ');
            if (f.size() != 9)
                return 1;
            Figures &best = figures[s];
            best.startup = std::min(best.startup, f[0].toDouble());
            best.tab = std::min(best.tab, f[1].toDouble());
            best.model = std::min(best.model, f[2].toDouble());
            best.bare = std::min(best.bare, f[3].toDouble());
            best.rows = f[4].toInt();
            best.fromMenu = f[5].toInt() == 1;
            best.dialogs = std::max(best.dialogs, f[6].toInt());
            best.pause = std::min(best.pause, f[7].toDouble());
            best.firstRows = std::min(best.firstRows, f[8].toDouble());
        }
        if (s == 1 && runChild({"--plan", folder.path()}, &out))
            plan = QString::fromUtf8(out);
    }

    std::printf("\n%-9s %11s %11s %11s %11s %11s %13s %9s %9s\n", "waybills", "start-up ms",
                "first ms", "tab ms", "model ms", "bare ms", "bare us/row", "tab/bare", "pause ms");
    for (int s = 0; s < 2; ++s) {
        const Figures &f = figures[s];
        std::printf("%-9d %11.1f %11.1f %11.1f %11.1f %11.1f %13.2f %9.2f %9.1f\n", f.rows,
                    f.startup, f.firstRows, f.tab, f.model, f.bare,
                    f.bare * 1000.0 / std::max(1, f.rows), f.tab / f.bare, f.pause);
    }
    std::printf("start-up 100,000 / 100: %.2f (aim at most 1.2)\n",
                figures[1].startup / figures[0].startup);
    std::printf("bare pass per waybill 100,000 / 100: %.2f (aim about 1)\n",
                (figures[1].bare / figures[1].rows) / (figures[0].bare / figures[0].rows));
    std::printf("bare pass per waybill at 100,000: %.2f us (aim at most 3)\n",
                figures[1].bare * 1000.0 / std::max(1, figures[1].rows));
    std::printf("longest pause of the event loop at 100,000: %.1f ms (aim at most 250)\n",
                figures[1].pause);
    if (!figures[0].fromMenu || !figures[1].fromMenu)
        std::printf("the menu opened no tab: the tab was made directly\n");
    if (figures[0].dialogs || figures[1].dialogs)
        std::printf("boxes or dialogs asked during the runs: %d\n",
                    std::max(figures[0].dialogs, figures[1].dialogs));
    std::printf("\nplan of the waybill list at 100,000:\n%s", qPrintable(plan));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    if (arguments.size() >= 2)
        useFolder(arguments.at(1));
    else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerSharedTypes();
    if (arguments.size() >= 2) {
        if (arguments.at(0) == "--seed") {
            writeSettings();
            return seedFolder(arguments.value(2).toInt());
        }
        if (arguments.at(0) == "--measure")
            return measure(sinceStart);
        if (arguments.at(0) == "--plan")
            return printPlan();
        return 1;
    }
    return parent();
}
