// Started by scripts/demo.sh: a fake UTM on a free loopback port for trying
// the program on a machine without a UTM. Its home page names the sample
// organisation, and its inbox holds one supplier's waybill with the waybill's
// registration. It prints its port on a line of its own, appends every
// request it receives ("<method> <target>") to the file named by its
// argument, and ends on SIGTERM or SIGINT.

#include "fixtures/egaissamples.h"
#include "fixtures/egaisschema.h"
#include "fixtures/fakeutm.h"
#include "fixtures/inboxsamples.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

const int LogPollMs = 50;

// Written by the signal handler, read by the event loop.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Nothing to do when the pipe is full: a byte is waiting already.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool catchEndSignals()
{
    if (::pipe(signalPipe) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

// Puts the documents in, once the fake listens (their URLs hold its port),
// and checks them against the EGAIS schemas first, so the program is never
// shown a document that EGAIS would not send.
bool fillInbox(FakeUtm &utm)
{
    const QString fsrarId = EgaisSamples::organisation().clientRegId;
    FakeUtm::HomePage page;
    page.rsaId = QStringLiteral("FSRAR-RSA-") + fsrarId;
    // Certificates valid now, so the UTM is shown as a working one.
    const QDateTime now = QDateTime::currentDateTime();
    page.rsaFrom = page.gostFrom = now.addMonths(-1);
    page.rsaTo = page.gostTo = now.addYears(1);
    utm.setHomePage(FakeUtm::homePage(page, FakeUtm::NewLayout));

    const QString number = QStringLiteral("ПН-1024");
    const QByteArray waybill = InboxSamples::waybillV3(number, fsrarId);
    const QByteArray registration = InboxSamples::formBV2(
        InboxSamples::formBOfV3(number, QStringLiteral("TTN-0123456789"), fsrarId));
    for (const QByteArray &document : {waybill, registration}) {
        const QString complaints = EgaisSchema::validate(document, "WB_DOC_SINGLE_01.xsd");
        if (!complaints.isEmpty()) {
            std::fprintf(stderr, "demo document not valid: %s\n", qPrintable(complaints));
            return false;
        }
    }
    utm.addIncoming(QStringLiteral("WayBill_v3"), waybill);
    utm.addIncoming(QStringLiteral("FORM2REGINFO"), registration);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s REQUEST_LOG\n", argv[0]);
        return 2;
    }
    QFile log(QFile::decodeName(argv[1]));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    if (!catchEndSignals())
        return 1;

    FakeUtm utm;
    if (!utm.start() || !fillInbox(utm))
        return 1;
    std::printf("%u\n", unsigned(utm.port()));
    std::fflush(stdout);

    // The fake keeps its log in memory; the new entries go to the file as
    // they come, so that a reader sees each request soon after it arrived.
    int written = 0;
    auto writeNew = [&] {
        const QList<FakeUtm::Request> requests = utm.requests();
        for (; written < requests.size(); ++written) {
            const FakeUtm::Request &request = requests.at(written);
            log.write(request.method + ' ' + request.target.toUtf8() + '\n');
        }
        log.flush();
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, writeNew);
    poll.start(LogPollMs);
    QSocketNotifier ending(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&ending, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    const int result = app.exec();
    utm.stop();
    writeNew();
    return result;
}
