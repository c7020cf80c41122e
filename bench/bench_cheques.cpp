// 500 cheques closed by the core against the fake UTM over loopback (sent,
// stored, answered to the register) and, as the baseline, the same cheque
// posts replayed byte for byte straight to the fake UTM, in one run. The
// register and the customer wait for this.

#include "benchsupport.h"
#include "controllers/serverthreadscontroller.h"
#include "fixtures/corerig.h"
#include "fixtures/egaissamples.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

const int Cheques = 500;
const int WarmUp = 20;

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    CoreRig rig;
    if (!rig.isValid())
        return 1;
    TessarinCore *core = rig.startCore();
    ServerThreadsController *threads = core->findChild<ServerThreadsController *>();
    if (!threads)
        return 1;
    int accepted = 0;
    QObject::connect(
        threads, &ServerThreadsController::closeBill,
        [&](quint8 answer, const QString &, const QString &) { accepted += answer == 1 ? 1 : 0; });

    BillItem cheque = EgaisSamples::cheque();
    const auto closeCheques = [&](quint32 first, int count) {
        for (int i = 0; i < count; ++i) {
            cheque.billNumber = first + quint32(i);
            QMetaObject::invokeMethod(core, "closeBillRequest", Q_ARG(BillItem, cheque));
        }
    };
    closeCheques(1, WarmUp);
    rig.utm().clearRequests();
    accepted = 0;

    QElapsedTimer timer;
    timer.start();
    closeCheques(1000, Cheques);
    const double closed = timer.nsecsElapsed() / 1e6;
    if (accepted != Cheques) {
        std::printf("only %d of %d cheques were accepted\n", accepted, Cheques);
        return 1;
    }

    QList<QByteArray> posts;
    for (const FakeUtm::Request &request : rig.utm().requests()) {
        if (request.path == QStringLiteral("/xml"))
            posts << request.raw;
    }
    if (posts.size() != Cheques)
        return 1;
    const quint16 port = rig.utm().port();
    bool ok = true;
    timer.restart();
    for (const QByteArray &post : posts)
        ok = ok && httpExchange(port, post);
    const double bare = timer.nsecsElapsed() / 1e6;
    if (!ok) {
        std::printf("a bare post failed\n");
        return 1;
    }

    std::printf("%d cheques of %d positions, %d bytes a post\n", Cheques,
                int(cheque.positions.size()), int(posts.first().size()));
    std::printf("closed by the core (send, store, answer): %.3f ms a cheque\n", closed / Cheques);
    std::printf("bare multipart POST of the same bodies:   %.3f ms a cheque\n", bare / Cheques);
    std::printf("ratio core/bare:                          %.2f\n", closed / bare);
    return 0;
}
