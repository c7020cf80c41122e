// A warehouse stock reply of 10,000 positions taken over by the UTM
// controller from the fake UTM over loopback (fetched, read, stored in one
// unit with its state, deleted) and, as the baseline, a bare GET of the same
// document plus a QXmlStreamReader scan of its bytes plus a bare insert of
// the same rows (the product looked up by its code, the stock row inserted)
// in one transaction on the program's connection, in one run. It runs in the
// GUI thread, so the window waits for it: the longest pause of the event
// loop during the take-over is printed too.

#include "benchsupport.h"
#include "controllers/utmcontroller.h"
#include "db/dbconnector.h"
#include "db/dbsettingscontroller.h"
#include "fixtures/corerig.h"
#include "fixtures/xmltestutils.h"

#include <QApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>
#include <QXmlStreamReader>

#include <cstdio>

namespace {

const int Positions = 10000;
const int Products = 1000;
const int Runs = 3;
const QString Query = QStringLiteral("bench-rests-query");

// The sample reply with its first position given `Positions` times, over
// `Products` alcohol codes, each under a form B of its own, dated `date`.
QByteArray stockReply(const QString &date)
{
    const QByteArray sample
        = XmlTestUtils::readFixture(QStringLiteral("application/records/data/replyrests_v2.xml"));
    const QByteArray open = "<rst:StockPosition>";
    const QByteArray close = "</rst:StockPosition>";
    const int first = sample.indexOf(open);
    const int firstEnd = sample.indexOf(close, first) + close.size();
    const int last = sample.lastIndexOf(close) + close.size();
    const QByteArray position = sample.mid(first, firstEnd - first);

    QByteArray positions;
    positions.reserve(position.size() * Positions);
    for (int i = 0; i < Positions; ++i) {
        QByteArray copy = position;
        copy.replace("FB-000001234567001", "FB-" + QByteArray::number(100000000000000LL + i));
        copy.replace("FA-000000043416221", "FA-" + QByteArray::number(100000000000000LL + i));
        copy.replace(
            "0150320000003476153",
            QByteArray::number(150320000003000000LL + i % Products).rightJustified(19, '0'));
        positions += copy;
    }
    QByteArray document = sample.left(first) + positions + sample.mid(last);
    document.replace("2024-03-05T10:15:30", date.toUtf8());
    return document;
}

// The bare store of the reply's rows: what the controller's store does,
// without the program around it.
bool bareInsert()
{
    QSqlDatabase db = DbConnector().database();
    if (!db.transaction())
        return false;
    QSqlQuery clear(db);
    bool ok = clear.exec("delete from store where store_kind = 0");
    QSqlQuery product(db);
    product.setForwardOnly(true);
    ok = product.prepare("select id from products where alc_code = :code") && ok;
    QSqlQuery insert(db);
    ok = insert.prepare("insert into store(id, id_product, form_a_reg_id, form_b_reg_id, qty, "
                        "store_kind) values(:id, :id_product, :fa, :fb, :qty, 0)")
        && ok;
    for (int i = 0; i < Positions && ok; ++i) {
        product.bindValue(":code",
                          QString::number(150320000003000000LL + i % Products)
                              .rightJustified(19, QLatin1Char('0')));
        ok = product.exec() && product.next();
        const QVariant productId = ok ? product.value(0) : QVariant();
        product.finish();
        insert.bindValue(":id", i + 1);
        insert.bindValue(":id_product", productId);
        insert.bindValue(":fa", QStringLiteral("FA-%1").arg(100000000000000LL + i));
        insert.bindValue(":fb", QStringLiteral("FB-%1").arg(100000000000000LL + i));
        insert.bindValue(":qty", 12);
        ok = ok && insert.exec();
    }
    return db.commit() && ok;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    CoreRig rig;
    if (!rig.isValid())
        return 1;
    UtmController *controller = rig.startCore()->utmController();
    if (!controller)
        return 1;
    DbSettingsController().setLastQueryRests(Query);
    int loaded = 0;
    QObject::connect(controller, &UtmController::storeLoaded, [&] { ++loaded; });

    // Every run a newer rests date, so that each is stored.
    int run = 0;
    QByteArray document;
    double pause = 1e300;
    const double takenOver = bestOf(Runs, [&] {
        document = stockReply(QStringLiteral("2024-03-05T10:%1:00").arg(10 + run++));
        const QString url = rig.utm().addIncoming(QStringLiteral("ReplyRests_v2"), document, Query);
        PauseWatch watch;
        controller->processRests({{QStringLiteral("url"), url}, {QStringLiteral("guid"), Query}});
        pause = std::min(pause, watch.longest());
    });
    if (loaded != Runs) {
        std::printf("only %d of %d replies were stored\n", loaded, Runs);
        return 1;
    }

    const QString url = rig.utm().addIncoming(QStringLiteral("ReplyRests_v2"), document, Query);
    const QByteArray get = "GET " + QUrl(url).path().toUtf8()
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const quint16 port = rig.utm().port();
    bool ok = true;
    int elements = 0;
    const double bare = bestOf(Runs, [&] {
        ok = ok && httpExchange(port, get);
        QXmlStreamReader reader(document);
        elements = 0;
        while (!reader.atEnd())
            elements += reader.readNext() == QXmlStreamReader::StartElement ? 1 : 0;
        ok = ok && !reader.hasError() && bareInsert();
    });
    if (!ok) {
        std::printf("the bare fetch, scan or insert failed\n");
        return 1;
    }

    std::printf("stock reply of %d positions (%d products), %d bytes, %d elements\n", Positions,
                Products, int(document.size()), elements);
    std::printf("taken over (fetch, read, store, delete): %.1f ms\n", takenOver);
    std::printf("bare fetch, scan and insert of the rows: %.1f ms\n", bare);
    std::printf("ratio taken over/bare:                   %.2f (aim at most 2)\n",
                takenOver / bare);
    std::printf("longest pause of the event loop:         %.1f ms (aim at most 250)\n", pause);
    return 0;
}
