// 500 cheques closed by the core against the fake UTM over loopback (sent,
// stored, answered to the register) and, as the baseline, the same cheque
// posts replayed byte for byte straight to the fake UTM, each followed by a
// bare insert of the same cheque and positions in one transaction on the
// program's connection (so with its journal and synchronous settings), in
// one run. The register and the customer wait for this.
//
// Then the look-up every close request makes for a repeat of a cheque the
// UTM signed (DbBillsController::findSignedBill), for a new cheque whose
// register has stored 3,650 earlier cheques of its number (one a day for ten
// years, each shift starting the numbers again) beside one whose register has
// stored one: it is to cost the same in a shop's tenth year as in its first.

#include "benchsupport.h"
#include "controllers/serverthreadscontroller.h"
#include "db/dbbillscontroller.h"
#include "db/dbconnector.h"
#include "fixtures/corerig.h"
#include "fixtures/egaissamples.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <cstdio>

namespace {

const int Cheques = 500;
const int WarmUp = 20;

// The bare insert of one cheque's row and its positions' rows.
bool bareInsert(QSqlDatabase &db, const BillItem &cheque, quint32 id)
{
    QSqlQuery bill(db);
    bill.prepare("insert into bills(id, id_client, cr_no, shift_no, bill_no, cr_date, "
                 "device_date, oper_type, positions_cnt, alc_positions_cnt, "
                 "non_alc_positions_cnt, total_sum, total_discount, total_extras, "
                 "payment_by_cash, payment_by_card, url) values (:id, :id_client, :cr_no, "
                 ":shift_no, :bill_no, :cr_date, :device_date, :oper_type, :positions_cnt, "
                 ":alc_positions_cnt, :non_alc_positions_cnt, :total_sum, :total_discount, "
                 ":total_extras, :payment_by_cash, :payment_by_card, :url)");
    const QVariantList values{id,
                              cheque.idClient,
                              cheque.crNumber,
                              cheque.shiftNumber,
                              cheque.billNumber,
                              cheque.crDate,
                              QDateTime::currentDateTime(),
                              int(cheque.operationType),
                              cheque.positionsCount,
                              cheque.alcPositionsCount,
                              cheque.nonAlcPositionsCount,
                              cheque.totalSumm,
                              cheque.totalDiscount,
                              cheque.totalExtras,
                              cheque.paymentByCash,
                              cheque.paymentByCard,
                              QStringLiteral("http://bench/url")};
    for (int i = 0; i < values.size(); ++i)
        bill.bindValue(i, values.at(i));
    bool ok = bill.exec();
    QSqlQuery line(db);
    line.prepare("insert into bill_positions(id_bill, position, operation, cr_code, ean, pdf, "
                 "prod_name, qty, price, section, tax) values(:id_bill, :position, :operation, "
                 ":cr_code, :ean, :pdf, :prod_name, :qty, :price, :section, 0)");
    for (const BillPositionItem &position : cheque.positions) {
        line.bindValue(":id_bill", id);
        line.bindValue(":position", position.pos);
        line.bindValue(":operation", int(position.operation));
        line.bindValue(":cr_code", position.crCode);
        line.bindValue(":ean", position.ean);
        line.bindValue(":pdf", position.pdf);
        line.bindValue(":prod_name", position.productName);
        line.bindValue(":qty", position.quantity);
        line.bindValue(":price", position.price);
        line.bindValue(":section", int(position.section));
        ok = ok && line.exec();
    }
    return ok;
}

// The bare store of one cheque: its row and its positions' rows in one
// transaction, as the core stores them.
bool bareStore(QSqlDatabase &db, const BillItem &cheque, quint32 id)
{
    if (!db.transaction())
        return false;
    const bool ok = bareInsert(db, cheque, id);
    return db.commit() && ok;
}

// Earlier cheques of one number of the register, one a shift (a day) for
// `count` shifts before the cheque's own, in one transaction.
bool seedEarlier(QSqlDatabase &db, const BillItem &cheque, int count, quint32 *nextId)
{
    if (!db.transaction())
        return false;
    bool ok = true;
    for (int i = 1; ok && i <= count; ++i) {
        BillItem earlier = cheque;
        earlier.shiftNumber = cheque.shiftNumber - quint32(i);
        earlier.crDate = cheque.crDate.addDays(-i);
        ok = bareInsert(db, earlier, ++*nextId);
    }
    return db.commit() && ok;
}

// Microseconds a look-up, the best of five runs of `times` look-ups.
double lookUp(const BillIdentity &asked, int times, bool *found)
{
    *found = false;
    return bestOf(5,
                  [&] {
                      DbBillsController bills;
                      QString url;
                      for (int i = 0; i < times; ++i)
                          *found = bills.findSignedBill(asked, url) || *found;
                  })
        * 1000.0 / times;
}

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
    QSqlDatabase db = DbConnector().database();
    quint32 bareId = 1000000;
    bool ok = true;
    timer.restart();
    for (const QByteArray &post : posts)
        ok = ok && httpExchange(port, post) && bareStore(db, cheque, ++bareId);
    const double bare = timer.nsecsElapsed() / 1e6;
    if (!ok) {
        std::printf("a bare post or insert failed\n");
        return 1;
    }

    std::printf("%d cheques of %d positions, %d bytes a post\n", Cheques,
                int(cheque.positions.size()), int(posts.first().size()));
    std::printf("closed by the core (send, store, answer): %.3f ms a cheque\n", closed / Cheques);
    std::printf("bare POST of the same bodies and insert:  %.3f ms a cheque\n", bare / Cheques);
    std::printf("ratio core/bare:                          %.2f (aim at most 1.5)\n",
                closed / bare);

    // The repeat look-up of a new cheque beside 1 and 3,650 earlier cheques
    // of its number, on two registers of the same database.
    const int LookUps = 100;
    const int Years = 3650;
    BillItem young = EgaisSamples::cheque();
    young.crNumber = 900001;
    young.billNumber = 7;
    young.shiftNumber = 5000;
    young.crDate = QDateTime(QDate(2035, 6, 1), QTime(18, 20, 30));
    BillItem old = young;
    old.crNumber = 900002;
    if (!seedEarlier(db, young, 1, &bareId) || !seedEarlier(db, old, Years, &bareId)) {
        std::printf("seeding the earlier cheques failed\n");
        return 1;
    }
    bool foundYoung = false;
    bool foundOld = false;
    const double first = lookUp(young.identity(), LookUps, &foundYoung);
    const double tenth = lookUp(old.identity(), LookUps, &foundOld);
    // An earlier cheque asked again is found all the same.
    BillItem earlier = old;
    earlier.shiftNumber -= 100;
    earlier.crDate = earlier.crDate.addDays(-100);
    QString url;
    if (foundYoung || foundOld || !DbBillsController().findSignedBill(earlier.identity(), url)) {
        std::printf("the look-up found a new cheque, or missed a stored one\n");
        return 1;
    }
    std::printf("repeat look-up of a new cheque, 1 earlier cheque of its number:     %.1f us\n",
                first);
    std::printf("repeat look-up of a new cheque, %d earlier cheques of its number: %.1f us\n",
                Years, tenth);
    std::printf("ratio %d/1:                                                     %.2f (aim at "
                "most 1.2)\n",
                Years, tenth / first);
    return 0;
}
