// The stock upload of the document queue: 100,000 warehouse positions sent
// to the maker's server in blocks of 1,000, each block answered at once (by a
// queued call, as the API transport's answer arrives) by an object standing
// in for the server, from the clearing message to the finished state. Printed
// beside a bare load of the same rows (one select joining the store rows with
// their products and producers) in the same run, and beside the controller's
// load of the whole stock at once (the upload reads it a block ahead of what
// it sends). The check that every position can be read, which the upload
// makes before its first block, is timed on its own as well, and so are the
// commits of its state, which wait for the disk. The longest
// pause of the event loop during the upload is what the window would show as
// a stall.
//
// Each run takes the upload, the check and the two loads in turns, and the
// best of each is printed: a busy spell of a shared machine then weighs on
// all of them alike.
//
// Cutting the blocks off the loaded stock must not copy what is left of it
// each time: the cutting of all blocks is timed on its own beside one copy
// of the whole list.

#include "benchsupport.h"
#include "controllers/srvqueue.h"
#include "db/dbconnector.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstorecontroller.h"
#include "db/dbutils.h"
#include "fixtures/stocksamples.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const int Positions = 100000;
const int BlockSize = 1000;
const int Products = 1000;
const int Runs = 5;
const int StateStores = 2 * Positions / BlockSize;

// The maker's server as the queue meets it: every Store is answered with
// "accepted" once control is back in the event loop.
class StoreServer : public QObject
{
    Q_OBJECT

public:
    explicit StoreServer(SrvQueue *queue)
        : m_queue(queue)
    {
        connect(queue, &SrvQueue::sendStore, this, &StoreServer::receive);
    }

    int blocks = 0;
    int positions = 0;

signals:
    void allReceived();

private slots:
    void receive(const Store &store)
    {
        ++blocks;
        positions += store.count();
        QMetaObject::invokeMethod(m_queue, "storeStateChanged", Qt::QueuedConnection,
                                  Q_ARG(uchar, 1), Q_ARG(uchar, uchar(store.kind)));
        if (positions == Positions)
            QMetaObject::invokeMethod(this, "allReceived", Qt::QueuedConnection);
    }

private:
    SrvQueue *m_queue;
};

bool seed()
{
    Store store;
    store.restsDate = QDateTime::currentDateTime();
    for (int i = 0; i < Positions; ++i)
        store.positions << stockPosition(
            QStringLiteral("FB-%1").arg(i, 6, 10, QLatin1Char('0')),
            QStringLiteral("%1").arg(i % Products, 19, 10, QLatin1Char('0')), i + 1);
    return DbStoreController().saveStore(store, StoreItem::Stock);
}

// The upload from state 4 to state 7; false unless every position went once
// and the machine finished. `pause` gets the longest pause of the event loop
// meanwhile.
bool upload(SrvQueue &queue, double *pause)
{
    StoreServer server(&queue);
    QEventLoop loop;
    QObject::connect(&server, &StoreServer::allReceived, &loop, &QEventLoop::quit);
    DbStoreController::setStoreState(SrvQueue::StoreUploadDue);
    PauseWatch watch;
    QTimer::singleShot(0, &queue, [&queue] { queue.storeUploadMachine(); });
    loop.exec();
    *pause = watch.longest();
    // The answer to the last block, queued before the quit, has run.
    return server.positions == Positions && server.blocks == 1 + Positions / BlockSize
        && DbSettingsController().storeState() == SrvQueue::StoreUploaded;
}

int bareLoad()
{
    QSqlQuery query(DbConnector().database());
    query.setForwardOnly(true);
    query.exec("select s.id, s.id_product, s.form_a_reg_id, s.form_b_reg_id, s.qty, "
               "s.store_kind, p.name, p.capacity, p.alc_code, p.product_v_code, p.ean, "
               "p.user_rec, p.product_type, o.inn, o.kpp, o.client_reg_id, o.full_name, "
               "o.short_name from store as s inner join products as p on p.id = s.id_product "
               "inner join persons as o on o.id = p.id_producer where s.store_kind = 0 order by "
               "s.id");
    QList<QVariantList> rows;
    const int columns = 18;
    while (query.next()) {
        QVariantList row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row << query.value(i);
        rows << row;
    }
    return rows.size();
}

// Runs the work once and keeps its time in `best` when it is the fastest yet.
void timeRun(double &best, bool &ok, const std::function<bool()> &work)
{
    QElapsedTimer timer;
    timer.start();
    ok = work() && ok;
    best = std::min(best, timer.nsecsElapsed() / 1e6);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false\n*.warning=false");
    qRegisterMetaType<Store>();
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("TESSARIN_EGAIS_HOME", home.path().toUtf8());
    if (!DbUtils::startDb() || !seed())
        return 1;
    Settings::setStorePacketSize(BlockSize);

    SrvQueue queue;
    Store loaded;
    bool ok = true;
    double uploadMs = 1e300;
    double checkMs = 1e300;
    double storesMs = 1e300;
    double controllerLoadMs = 1e300;
    double bareLoadMs = 1e300;
    double pauseMs = 1e300;
    double worstPauseMs = 0;
    for (int run = 0; run < Runs; ++run) {
        double pause = 0;
        timeRun(uploadMs, ok, [&] { return upload(queue, &pause); });
        pauseMs = std::min(pauseMs, pause);
        worstPauseMs = std::max(worstPauseMs, pause);
        timeRun(checkMs, ok, [] {
            QHash<int, ProductItem> products;
            return DbStoreController().loadStoreProducts(StoreItem::Stock, products)
                && products.size() == Products;
        });
        // The states the upload stores, two a block, each a commit.
        timeRun(storesMs, ok, [] {
            bool stored = true;
            for (int i = 0; i < StateStores; ++i)
                stored = DbStoreController::setStoreState(SrvQueue::StoreStockBlockDue + i % 2)
                    && stored;
            return stored;
        });
        timeRun(controllerLoadMs, ok,
                [&] { return DbStoreController().loadStore(loaded, StoreItem::Stock); });
        timeRun(bareLoadMs, ok, [] { return bareLoad() == Positions; });
    }
    double cutMs = 1e300;
    double copyMs = 1e300;
    for (int run = 0; run < Runs; ++run) {
        Store rest = loaded;
        rest.positions.detach();
        int blocks = 0;
        timeRun(cutMs, ok, [&] {
            while (!rest.isEmpty()) {
                rest.takeFirst(BlockSize);
                ++blocks;
            }
            return blocks == Positions / BlockSize;
        });
        timeRun(copyMs, ok, [&] {
            Store copy = loaded;
            copy.positions.detach();
            return copy.count() == Positions;
        });
    }
    if (!ok) {
        std::fprintf(stderr, "a run did not upload or load the whole stock\n");
        return 1;
    }

    std::printf("Stock upload of %d positions (%d products) in blocks of %d, best of %d runs "
                "taken in turns\n",
                Positions, Products, BlockSize, Runs);
    std::printf("  %-44s %10.1f ms\n", "upload, clearing message to finished", uploadMs);
    std::printf("  %-44s %10.1f ms\n", "its check that every position can be read", checkMs);
    std::printf("  %-44s %10.1f ms\n", "its state stores alone", storesMs);
    std::printf("  %-44s %10.1f ms\n", "controller's load of the whole stock at once",
                controllerLoadMs);
    std::printf("  %-44s %10.1f ms\n", "bare SQLite load of the same rows", bareLoadMs);
    std::printf("  upload / bare load %.2f (aim at most 2), check / bare load %.2f, controller "
                "load / bare load %.2f\n",
                uploadMs / bareLoadMs, checkMs / bareLoadMs, controllerLoadMs / bareLoadMs);
    std::printf("  upload less its state stores / bare load %.2f\n",
                (uploadMs - storesMs) / bareLoadMs);
    std::printf("  %-44s %10.1f ms (aim at most 250; worst run %.1f ms)\n",
                "longest pause of the event loop", pauseMs, worstPauseMs);
    std::printf("  %-44s %10.1f ms\n", "cutting every block off the loaded stock", cutMs);
    std::printf("  %-44s %10.1f ms\n", "one copy of the whole stock list", copyMs);
    return 0;
}

#include "bench_storeupload.moc"
