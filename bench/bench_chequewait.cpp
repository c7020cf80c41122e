// How long a register's cheque waits while the core is in the middle of a
// long operation with the UTM: the cheque is asked as the fake UTM takes the
// operation's fifth request, and its wait runs from there to the core's
// answer to the register (posted, signed, stored). Three operations, each an
// inbox synchronisation (UtmController::syncDocuments through the core):
//  - a backlog of 500 WayBill_v3 with their form B, on a UTM that answers at
//    once;
//  - a slow UTM's morning: 30 such pairs, every request answered 100 ms late;
//  - 10 listed documents that the UTM does not serve within the program's
//    wait for it (set to 1 s here; 10 s by default), beside one it serves.
// Beside each, in the same run: the operation's whole time, one exchange's
// own time (the operation's time over its requests), and a cheque closed
// while the UTM is free (its own post and store). The aim: the cheque waits
// at most one exchange and one store besides its own post and store, not the
// operation.

#include "controllers/serverthreadscontroller.h"
#include "controllers/utmcontroller.h"
#include "core/tessarincore.h"
#include "fixtures/corerig.h"
#include "fixtures/egaissamples.h"
#include "fixtures/fakeutm.h"
#include "fixtures/inboxsamples.h"
#include "fixtures/waitfor.h"
#include "settings/settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QUrl>

#include <cstdio>

namespace {

const int AskedAt = 5;

struct Figures
{
    double operationMs = 0;
    int requests = 0;
    double waitMs = -1;
};

// Runs the synchronisation; the cheque (its number given) is asked as the
// UTM takes the operation's fifth request.
Figures measure(TessarinCore *core, FakeUtm &utm, ServerThreadsController *threads,
                quint32 billNumber)
{
    Figures figures;
    utm.clearRequests();
    QElapsedTimer asked;
    bool answered = false;
    const QMetaObject::Connection answer
        = QObject::connect(threads, &ServerThreadsController::closeBill,
                           [&](quint8, const QString &, const QString &) {
                               if (!answered && asked.isValid()) {
                                   answered = true;
                                   figures.waitMs = asked.nsecsElapsed() / 1e6;
                               }
                           });
    BillItem cheque = EgaisSamples::cheque();
    cheque.billNumber = billNumber;
    whenTrue(
        core, [&] { return utm.requestCount() >= AskedAt; },
        [&] {
            asked.start();
            QMetaObject::invokeMethod(core, "closeBillRequest", Q_ARG(BillItem, cheque));
        });
    QElapsedTimer timer;
    timer.start();
    core->syncDocuments();
    figures.operationMs = timer.nsecsElapsed() / 1e6;
    waitFor([&] { return answered; }, 60000);
    QObject::disconnect(answer);
    figures.requests = 0;
    for (const FakeUtm::Request &request : utm.requests())
        figures.requests += request.path == QStringLiteral("/xml") ? 0 : 1;
    return figures;
}

// A cheque closed while no operation runs.
double freeCheque(TessarinCore *core, ServerThreadsController *threads, quint32 billNumber)
{
    bool answered = false;
    const QMetaObject::Connection answer
        = QObject::connect(threads, &ServerThreadsController::closeBill,
                           [&](quint8, const QString &, const QString &) { answered = true; });
    BillItem cheque = EgaisSamples::cheque();
    cheque.billNumber = billNumber;
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(core, "closeBillRequest", Q_ARG(BillItem, cheque));
    waitFor([&] { return answered; }, 60000);
    const double ms = timer.nsecsElapsed() / 1e6;
    QObject::disconnect(answer);
    return ms;
}

void print(const char *what, const Figures &figures, double freeMs)
{
    const double exchange = figures.requests > 0 ? figures.operationMs / figures.requests : 0;
    std::printf("%s\n", what);
    std::printf("  operation: %.1f ms, %d requests, one exchange %.2f ms\n", figures.operationMs,
                figures.requests, exchange);
    std::printf("  cheque asked at request %d: waited %.2f ms; a cheque on a free UTM %.2f ms\n",
                AskedAt, figures.waitMs, freeMs);
    std::printf("  wait beyond its own post: %.2f exchanges (aim at most 1 and a store)\n",
                exchange > 0 ? (figures.waitMs - freeMs) / exchange : 0);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));

    CoreRig rig;
    if (!rig.isValid())
        return 1;
    TessarinCore *core = rig.startCore();
    auto *threads = core->findChild<ServerThreadsController *>();
    if (!threads)
        return 1;
    FakeUtm &utm = rig.utm();
    const QString ours = QString::fromLatin1(CoreRig::FsrarId);
    quint32 billNumber = 100;

    // Warm up: the first cheque's statements are prepared.
    freeCheque(core, threads, ++billNumber);

    InboxSamples::addNumberedWaybillsV3(utm, 500, ours);
    const Figures backlog = measure(core, utm, threads, ++billNumber);
    print("a backlog of 500 waybills with their form B", backlog,
          freeCheque(core, threads, ++billNumber));

    utm.clearIncoming();
    for (int i = 1; i <= 30; ++i)
        InboxSamples::addWaybillV3(utm, QStringLiteral("УТРО-%1").arg(i),
                                   QStringLiteral("TTN-%1").arg(1000 + i, 10, 10, QLatin1Char('0')),
                                   ours);
    utm.addFault(FakeUtm::Fault::delay(100));
    const Figures morning = measure(core, utm, threads, ++billNumber);
    print("a slow UTM's morning: 30 waybills with their form B, 100 ms a request", morning,
          freeCheque(core, threads, ++billNumber));
    utm.clearFaults();

    utm.clearIncoming();
    const int WaitMs = 1000;
    Settings::setConnectionTimeout(WaitMs);
    for (int i = 0; i < 10; ++i)
        utm.addIncoming(QStringLiteral("ReplyAP"), QByteArray("<Documents/>"));
    InboxSamples::addWaybillV3(utm, QStringLiteral("ОДНА"), QStringLiteral("TTN-0000009999"), ours);
    utm.addFault(FakeUtm::Fault::delay(2 * WaitMs, QStringLiteral("/opt/out/ReplyAP")));
    const Figures unserved = measure(core, utm, threads, ++billNumber);
    utm.clearFaults();
    print("10 documents the UTM does not serve within the program's wait of 1 s", unserved,
          freeCheque(core, threads, ++billNumber));
    return 0;
}
