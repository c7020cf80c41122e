// Stores 1,000 waybills of 20 positions (two excise marks each) through
// DbWaybillsController, one transaction per waybill with its organisations and
// products, and loads them back. Each figure is printed beside bare prepared
// QSqlQuery statements on the same rows in the same run: the inserts of the
// docs, doc_positions and doc_fmarks rows in one transaction, and the selects
// of them, on a separate database file of the same tables.

#include "db/dbconnector.h"
#include "db/dbutils.h"
#include "db/dbwaybillscontroller.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>

namespace {

const int Waybills = 1000;
const int Positions = 20;
const int Products = 200;

PersonItem organisation(const QString &clientRegId, const QString &name)
{
    PersonItem item;
    item.clientRegId = clientRegId;
    item.inn = "7841051711";
    item.kpp = "771543001";
    item.fullName = name;
    item.shortName = name;
    item.address.countryCode = "643";
    item.address.regionCode = "77";
    item.address.description = "Россия, 115114, Москва г, Дербеневская наб, д. 11";
    return item;
}

QList<WaybillItem> makeWaybills()
{
    const PersonItem producer = organisation("050000000001", "Омсквинпром");
    const PersonItem consignee = organisation("030000194005", "Магазин");
    QList<WaybillItem> waybills;
    for (int w = 0; w < Waybills; ++w) {
        WaybillItem waybill;
        waybill.wbrId = QString("TTN-%1").arg(w, 10, 10, QChar('0'));
        waybill.identity = QString("bench-%1").arg(w);
        waybill.number = QString("ТН-%1").arg(w);
        waybill.date = QDateTime(QDate(2019, 3, 14), QTime(0, 0));
        waybill.shipDate = waybill.date;
        waybill.shipper
            = organisation(QString("0200002652%1").arg(w % 10, 2, 10, QChar('0')), "Поставщик");
        waybill.consignee = consignee;
        waybill.utmUrl = "http://localhost:8080/opt/out/WayBill_v3/" + QString::number(w);
        waybill.xmlVersion = 3;
        for (int p = 0; p < Positions; ++p) {
            WaybillPositionItem position;
            position.identity = QString::number(p + 1);
            position.quantity = quint32(p + 1);
            position.price = 35050;
            position.currFormARegId = QString("FA-%1-%2").arg(w).arg(p);
            position.currFormBRegId = QString("FB-%1-%2").arg(w).arg(p);
            position.product.name = "Водка \"Пять озёр\"";
            position.product.capacity = 700;
            position.product.egaisCode
                = QString("0150320000%1").arg((w * 7 + p) % Products, 9, 10, QChar('0'));
            position.product.productCode = "200";
            position.product.producer = producer;
            position.marks = QStringList()
                << QString("22N%1A%2").arg(w).arg(p) << QString("22N%1B%2").arg(w).arg(p);
            waybill.positions << position;
        }
        waybills << waybill;
    }
    return waybills;
}

bool run(QSqlQuery &query, const QString &sql)
{
    if (query.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(query.lastError().text()));
    return false;
}

// The same rows with bare prepared statements, in one transaction.
double bareInsert(QSqlDatabase &db, const QList<WaybillItem> &waybills)
{
    QElapsedTimer timer;
    timer.start();
    db.transaction();
    QSqlQuery doc(db);
    doc.prepare("insert into docs(id, id_client, wbr_id, identity, number, doc_date, "
                "id_doc_type, ship_date, id_shipper, id_consignee, id_supplier, srv_state, "
                "srv_state_date, utm_url, xml_version) values(:id, 1, :wbr_id, :identity, "
                ":number, :doc_date, 1, :ship_date, 1, 2, 3, 0, :srv_state_date, :utm_url, 3)");
    QSqlQuery line(db);
    line.prepare("insert into doc_positions(id_doc, identity, id_product, qty, price, "
                 "curr_form_b_reg_id, form_a_reg_id) values(:id_doc, :identity, :id_product, "
                 ":qty, :price, :fb, :fa)");
    QSqlQuery mark(db);
    mark.prepare("insert into doc_fmarks(id_doc_position, fmark) values(:id, :fmark)");
    int id = 0;
    for (const WaybillItem &waybill : waybills) {
        doc.bindValue(":id", ++id);
        doc.bindValue(":wbr_id", waybill.wbrId);
        doc.bindValue(":identity", waybill.identity);
        doc.bindValue(":number", waybill.number);
        doc.bindValue(":doc_date", waybill.date.toString("yyyy-MM-dd"));
        doc.bindValue(":ship_date", waybill.shipDate.toString("yyyy-MM-dd"));
        doc.bindValue(":srv_state_date", QDateTime::currentDateTime());
        doc.bindValue(":utm_url", waybill.utmUrl);
        doc.exec();
        for (const WaybillPositionItem &position : waybill.positions) {
            line.bindValue(":id_doc", id);
            line.bindValue(":identity", position.identity);
            line.bindValue(":id_product", 1);
            line.bindValue(":qty", position.quantity);
            line.bindValue(":price", position.price);
            line.bindValue(":fb", position.currFormBRegId);
            line.bindValue(":fa", position.currFormARegId);
            line.exec();
            const QVariant lineId = line.lastInsertId();
            for (const QString &text : position.marks) {
                mark.bindValue(":id", lineId);
                mark.bindValue(":fmark", text);
                mark.exec();
            }
        }
    }
    db.commit();
    return timer.nsecsElapsed() / 1e6;
}

// Every waybill read back with bare selects of the statements the controller
// runs on docs, doc_positions and doc_fmarks, without its organisations and
// products.
double bareSelect(QSqlDatabase &db, int *lines)
{
    QElapsedTimer timer;
    timer.start();
    *lines = 0;
    QSqlQuery ids(db);
    ids.setForwardOnly(true);
    QSqlQuery doc(db);
    doc.setForwardOnly(true);
    doc.prepare("select * from docs where id = :id");
    QSqlQuery line(db);
    line.setForwardOnly(true);
    line.prepare("select id, identity, id_product, qty, price, prev_form_b_reg_id, "
                 "curr_form_b_reg_id, form_a_reg_id from doc_positions where id_doc = :id "
                 "order by id");
    QSqlQuery mark(db);
    mark.setForwardOnly(true);
    mark.prepare("select id_doc_position, fmark from doc_fmarks where id_doc_position in "
                 "(select id from doc_positions where id_doc = :id) order by id");
    ids.exec("select id from docs order by id");
    while (ids.next()) {
        const QVariant id = ids.value(0);
        doc.bindValue(":id", id);
        doc.exec();
        doc.next();
        for (int column = 0; column < doc.record().count(); ++column)
            doc.value(column).toString();
        line.bindValue(":id", id);
        line.exec();
        while (line.next()) {
            ++*lines;
            for (int column = 0; column < 8; ++column)
                line.value(column).toString();
        }
        mark.bindValue(":id", id);
        mark.exec();
        while (mark.next())
            mark.value(1).toString();
    }
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("TESSARIN_EGAIS_HOME", home.path().toUtf8());
    if (!DbUtils::startDb())
        return 1;
    Settings::setClientId(1);

    const QList<WaybillItem> waybills = makeWaybills();

    // The program's controller, one waybill at a time.
    QElapsedTimer timer;
    timer.start();
    QList<int> ids;
    {
        DbWaybillsController controller;
        for (const WaybillItem &waybill : waybills)
            ids << controller.insertWaybill(waybill);
    }
    const double stored = timer.nsecsElapsed() / 1e6;
    const int failed = int(ids.count(-1));

    timer.restart();
    int loadedLines = 0;
    {
        DbWaybillsController controller;
        for (int id : qAsConst(ids))
            loadedLines += controller.loadWaybill(id).positions.size();
    }
    const double loaded = timer.nsecsElapsed() / 1e6;

    // Bare statements on a database file of the same tables.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench_baseline");
    db.setDatabaseName(home.path() + "/baseline.db");
    if (!db.open())
        return 1;
    {
        QSqlQuery query(db);
        QSqlQuery schema(DbConnector().database());
        if (!run(query, "pragma journal_mode = wal")
            || !run(schema,
                    "select sql from sqlite_master where name in ('docs', "
                    "'doc_positions', 'doc_fmarks')"))
            return 1;
        while (schema.next()) {
            if (!run(query, schema.value(0).toString()))
                return 1;
        }
    }
    const double bareStored = bareInsert(db, waybills);
    int bareLines = 0;
    const double bareLoaded = bareSelect(db, &bareLines);

    std::printf("%d waybills of %d positions, 2 marks each (%d failed)\n", Waybills, Positions,
                failed);
    std::printf("  store: DbWaybillsController::insertWaybill  %9.1f ms\n", stored);
    std::printf("         bare inserts, one transaction     %9.1f ms\n", bareStored);
    std::printf("         ratio                             %9.2f\n",
                bareStored > 0 ? stored / bareStored : 0.0);
    std::printf("  load:  DbWaybillsController::loadWaybill    %9.1f ms (%d lines)\n", loaded,
                loadedLines);
    std::printf("         bare selects                      %9.1f ms (%d lines)\n", bareLoaded,
                bareLines);
    std::printf("         ratio                             %9.2f\n",
                bareLoaded > 0 ? loaded / bareLoaded : 0.0);
    return failed == 0 ? 0 : 1;
}
