// A shop's busy week in minutes: the core with its real workers between the
// fake UTM, the fake maker's server, an M180 register and a client of the
// UTM proxy, under a steady load with faults spread over the run. Prints
// what was lost or doubled (and exits non-zero on any), then its figures
// beside their aims: resident memory after the first tenth and at the end,
// threads and open descriptors, the time from a register's close request to
// its answer in the first and the last tenth, the longest pause of the
// window thread's event loop.
//
//     bench_soak [inbox,register,proxy,server]   (default 2000,5000,1000,500)

#include "benchsupport.h"
#include "fixtures/soakdriver.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    SoakDriver::Size size;
    if (argc > 2 || (argc == 2 && !SoakDriver::parseSize(QString::fromLocal8Bit(argv[1]), &size))) {
        std::fprintf(stderr, "usage: bench_soak [inbox,register,proxy,server]\n");
        return 2;
    }
    std::printf("size: %d inbox documents, %d register cheques, %d proxy cheques, %d server "
                "documents\n",
                size.inbox, size.registerCheques, size.proxyCheques, size.serverDocuments);

    SoakDriver soak(size);
    std::unique_ptr<PauseWatch> pauses;
    double longestPause = 0;
    soak.setLoadHooks([&] { pauses.reset(new PauseWatch); },
                      [&] { longestPause = pauses->longest(); });
    const bool ran = soak.run();
    for (const QString &line : soak.counts())
        std::printf("%s\n", qPrintable(line));
    for (const QString &line : soak.problems())
        std::printf("LOST OR DOUBLED: %s\n", qPrintable(line));
    if (!ran || !soak.problems().isEmpty()) {
        std::printf("FAILED: %d problems\n", int(soak.problems().size()));
        return 1;
    }

    const SoakDriver::Figures &f = soak.figures();
    const double mib = 1024.0 * 1024.0;
    std::printf("run: %.1f s\n", f.runSeconds);
    std::printf("resident memory after the first tenth %.1f MiB, at the end %.1f MiB: growth "
                "%.1f%% (aim at most 10%%)\n",
                f.residentAtTenth / mib, f.residentAtEnd / mib,
                100.0 * (f.residentAtEnd - f.residentAtTenth) / f.residentAtTenth);
    std::printf("  of which SQLite's own (page caches, statements): %.1f MiB, then %.1f MiB\n",
                f.sqliteAtTenth / mib, f.sqliteAtEnd / mib);
    std::printf("threads at start %d, at the end %d (aim equal)\n", f.threadsAtStart,
                f.threadsAtEnd);
    std::printf("open descriptors at start %d, at the end %d (aim equal)\n", f.fdsAtStart,
                f.fdsAtEnd);
    const auto p
        = [](const QList<double> &values, double q) { return SoakDriver::percentile(values, q); };
    std::printf("register cheque, close request to answer, faultless (%d and %d cheques):\n",
                int(f.chequesFirstTenth.size()), int(f.chequesLastTenth.size()));
    std::printf("  median: first tenth %.2f ms, last tenth %.2f ms, ratio %.2f (aim at most "
                "1.2)\n",
                p(f.chequesFirstTenth, 50), p(f.chequesLastTenth, 50),
                p(f.chequesLastTenth, 50) / p(f.chequesFirstTenth, 50));
    std::printf("  99th percentile: first tenth %.2f ms, last tenth %.2f ms, ratio %.2f (aim "
                "at most 1.2)\n",
                p(f.chequesFirstTenth, 99), p(f.chequesLastTenth, 99),
                p(f.chequesLastTenth, 99) / p(f.chequesFirstTenth, 99));
    std::printf("longest pause of the window thread's event loop: %.1f ms\n", longestPause);
    return 0;
}
