// How long a keystroke in the waybill filter holds the window. The waybill
// tab over 10,000 and over 100,000 stored waybills (each size in a program
// folder of its own), its list fetched whole and sorted as it opens (the
// newest first), the texts its filter matches read ahead (timed, with the
// longest pause meanwhile); then, timed one by one with the view's paint,
// the keystrokes of a user who types a waybill's number and takes it back,
// a state word in small letters and in capitals, a date pasted and typed,
// and a text no waybill holds. Beside each, the same keystroke through a
// proxy of the same sort that matches as Qt does (every column's display
// text read from the model at each keystroke: the filter as it was), over
// the same list; the rows each keeps are compared (exit code 1 when they
// differ). Also timed, as the scale of the list: a sort of the tab by date
// and back by id. Printed: each keystroke, the slowest, and the longest
// pause of the event loop while typing. Then the list is read again, as
// "Обновить" or a posting reads it, and once its rows are in, before the
// texts are read ahead, a keystroke is timed (rows "after reload", the
// first with one waybill changed meanwhile), beside the same through Qt's
// matching. Aim: no keystroke over 250 ms at 100,000 waybills.
//
// Runs on the platform of QT_QPA_PLATFORM ("offscreen" when unset).

#include "benchsupport.h"
#include "db/dbconnector.h"
#include "fixtures/gui/galleryseed.h"
#include "fixtures/gui/guirig.h"
#include "fixtures/gui/guiseed.h"
#include "forms/inboxform.h"
#include "forms/waybillsfilterproxymodel.h"
#include "forms/waybillstablemodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// The filter as it was: Qt's own matching of every column's display text.
class QtMatching : public WaybillsFilterProxyModel
{
public:
    using WaybillsFilterProxyModel::WaybillsFilterProxyModel;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override
    {
        return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
    }
};

QList<int> keptRows(const QSortFilterProxyModel *proxy)
{
    QList<int> rows;
    for (int row = 0; row < proxy->rowCount(); ++row)
        rows << proxy->mapToSource(proxy->index(row, 0)).row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

double timed(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    QCoreApplication::processEvents();
    return timer.nsecsElapsed() / 1e6;
}

QStringList keystrokes()
{
    QStringList typed;
    const QString number = QStringLiteral("Б-101234");
    for (int i = 1; i <= number.size(); ++i)
        typed << number.left(i);
    for (int i = number.size() - 1; i >= 0; --i)
        typed << number.left(i);
    for (const QString &word :
         {QStringLiteral("проведена"), QStringLiteral("ПРОВЕДЕНА"), QStringLiteral("31.12.2016")}) {
        typed << word << QString();
    }
    // A date typed, not pasted.
    const QString date = QStringLiteral("31.12.2016");
    for (int i = 1; i <= date.size(); ++i)
        typed << date.left(i);
    typed << QString();
    typed << QStringLiteral("нет такой") << QString();
    return typed;
}

// One size: false when the two filters kept different rows.
bool measure(int size)
{
    GuiRig rig;
    if (!rig.isValid() || !GuiSeed::seed(rig, {QStringLiteral("references")})) {
        std::fprintf(stderr, "the rig did not start\n");
        return false;
    }
    QElapsedTimer seeding;
    seeding.start();
    if (!GallerySeed::seedWaybills(size, 1)) {
        std::fprintf(stderr, "seeding failed\n");
        return false;
    }
    std::printf("\n%d waybills seeded in %.1f s\n", size, seeding.elapsed() / 1000.0);

    InboxForm tab;
    tab.resize(1200, 760);
    tab.show();
    (void)QTest::qWaitForWindowExposed(&tab);
    auto *list = tab.findChild<WaybillsTableModel *>();
    auto *view = tab.findChild<QTableView *>(QStringLiteral("tvInbox"));
    auto *find = tab.findChild<QLineEdit *>(QStringLiteral("leFind"));
    while (list->canFetchMore())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The texts the filter matches are read ahead once the list is whole.
    QElapsedTimer ahead;
    ahead.start();
    PauseWatch aheadPauses;
    while (!list->hasFilterTexts())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("the filter's texts read ahead in %.1f ms, longest pause %.1f ms\n",
                ahead.nsecsElapsed() / 1e6, aheadPauses.longest());
    QCoreApplication::processEvents();
    if (list->rowCount() < size) {
        std::fprintf(stderr, "%d rows listed\n", list->rowCount());
        return false;
    }

    const double byDate
        = timed([&] { view->sortByColumn(WaybillsTableModel::ColDate, Qt::AscendingOrder); });
    const double byId
        = timed([&] { view->sortByColumn(WaybillsTableModel::ColId, Qt::DescendingOrder); });
    std::printf("sort of the tab: by date %.1f ms, back by id %.1f ms\n", byDate, byId);

    // The filter as it was, in a view of its own beside the tab.
    QtMatching before;
    before.setSourceModel(list);
    before.setFilterKeyColumn(-1);
    before.setFilterCaseSensitivity(Qt::CaseInsensitive);
    before.sort(WaybillsTableModel::ColId, Qt::DescendingOrder);
    QTableView beside;
    beside.setModel(&before);
    beside.resize(1200, 600);
    beside.show();
    (void)QTest::qWaitForWindowExposed(&beside);

    std::printf("%-14s %8s %10s %12s %14s\n", "keystroke", "rows", "tab ms", "before ms",
                "before / tab");
    bool same = true;
    double slowest = 0;
    double slowestBefore = 0;
    double pause = 0;
    for (const QString &text : keystrokes()) {
        PauseWatch pauses;
        const double now = timed([&] { find->setText(text); });
        pause = std::max(pause, pauses.longest());
        const double was = timed([&] { before.setFilterFixedString(text); });
        const QList<int> kept = keptRows(static_cast<QSortFilterProxyModel *>(view->model()));
        if (kept != keptRows(&before)) {
            same = false;
            std::printf("the rows kept differ for \"%s\"\n", qPrintable(text));
        }
        slowest = std::max(slowest, now);
        slowestBefore = std::max(slowestBefore, was);
        std::printf("%-14s %8d %10.1f %12.1f %14.2f\n",
                    qPrintable(QLatin1Char('"') + text + QLatin1Char('"')), int(kept.size()), now,
                    was, was / now);
        std::fflush(stdout);
    }
    std::printf("slowest keystroke %.1f ms (before %.1f ms), longest pause %.1f ms; aim 250 ms\n",
                slowest, slowestBefore, pause);

    const int firstId = list->index(0, WaybillsTableModel::ColId).data().toInt();
    for (const QString &text : {QStringLiteral("б-10"), QStringLiteral("31.12")}) {
        find->setText(QString());
        before.setFilterFixedString(QString());
        while (!list->hasFilterTexts())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (text == QStringLiteral("б-10")) {
            QSqlQuery change(DbConnector().database());
            change.exec(QStringLiteral("update docs set number = number || '-2' where id = %1")
                            .arg(firstId));
        }
        tab.waybillsLoaded(nullptr);
        while (list->canFetchMore())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        double longest = 0;
        const double now = timed([&] {
            PauseWatch pauses;
            find->setText(text);
            QCoreApplication::processEvents();
            longest = pauses.longest();
        });
        const double was = timed([&] { before.setFilterFixedString(text); });
        const QList<int> kept = keptRows(static_cast<QSortFilterProxyModel *>(view->model()));
        if (kept != keptRows(&before)) {
            same = false;
            std::printf("the rows kept differ for \"%s\" after reload\n", qPrintable(text));
        }
        std::printf("%-14s %8d %10.1f %12.1f %14.2f  after reload, pause %.1f ms\n",
                    qPrintable(QLatin1Char('"') + text + QLatin1Char('"')), int(kept.size()), now,
                    was, was / now, longest);
        std::fflush(stdout);
    }
    return same;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool same = true;
    for (const int size : {10000, 100000})
        same = measure(size) && same;
    return same ? 0 : 1;
}
