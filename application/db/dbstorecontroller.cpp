#include "db/dbstorecontroller.h"

#include "db/dbbillscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbsavepoint.h"
#include "db/dbsettingscontroller.h"
#include "db/dbstatementcache.h"

#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const QString CommitFailed = QStringLiteral("Ошибка подтверждения транзакции");

// The settings row of when the UTM's last answer on a batch's marks was
// stored: a form B is never given out again.
QString marksListedName(const QString &formBRegId)
{
    return QStringLiteral("FMARKS_LISTED_AT|%1").arg(formBRegId);
}

// The positions with their products, producers, importers and addresses in
// one statement: a statement per product took thirty times as long.
QString positionSelect()
{
    return QString("select s.id, s.form_a_reg_id, s.form_b_reg_id, s.qty, s.store_kind, %1 from "
                   "store as s left join products as p on p.id = s.id_product %2 ")
        .arg(DbProductsController::productColumns(), DbProductsController::ProductJoins);
}

// A position from a row of positionSelect. A product met before in the
// same reading is taken from `known` rather than read again: a stock names a
// few products many times.
StoreItem positionFromRow(const QSqlQuery &query, QHash<int, ProductItem> &known)
{
    StoreItem position;
    position.localId = query.value(0).toInt();
    position.formARegId = query.value(1).toString();
    position.formBRegId = query.value(2).toString();
    position.quantity = query.value(3).toInt();
    position.storeKind = query.value(4).toInt();
    const QVariant productId = query.value(5);
    if (productId.isNull()) {
        position.product = ProductItem();
        return position;
    }
    auto found = known.constFind(productId.toInt());
    if (found == known.constEnd())
        found = known.insert(productId.toInt(), DbProductsController::productFromRow(query, 5));
    position.product = found.value();
    return position;
}

} // namespace

const QString DbStoreController::TableName = QStringLiteral("store");

DbStoreController::DbStoreController(QObject *parent)
    : SyncedDbTableController(TableName, parent)
{
}

bool DbStoreController::exec(const QString &sql, QString *error)
{
    QSqlQuery query(database());
    if (query.exec(sql))
        return true;
    if (error)
        *error = query.lastError().text();
    return false;
}

bool DbStoreController::deleteByKind(int kind)
{
    return exec(QString("delete from store where store_kind = %1").arg(kind));
}

// Form-B ids come from EGAIS: bound, never put into the statement text.
bool DbStoreController::findFormA(const QString &formBRegId, quint32 productId, QString &formARegId,
                                  quint32 &quantity)
{
    QSqlQuery query(database());
    query.prepare(QString("select form_a_reg_id, qty from store where form_b_reg_id = :form_b and "
                          "id_product = %1")
                      .arg(productId));
    query.bindValue(":form_b", notNull(formBRegId));
    if (!query.exec() || !query.next())
        return false;
    formARegId = query.value(0).toString();
    quantity = query.value(1).toUInt();
    return true;
}

bool DbStoreController::findBatch(const QString &formBRegId, const QString &alcCode, Batch &batch,
                                  bool *failed)
{
    if (failed)
        *failed = false;
    DbStatement statement(database(),
                          "select s.id, s.form_a_reg_id, s.qty from store as s inner join products "
                          "as p on p.id = s.id_product where s.form_b_reg_id = :form_b and "
                          "p.alc_code = :alc_code order by s.id limit 1");
    QSqlQuery &query = statement.query();
    query.bindValue(":form_b", notNull(formBRegId));
    query.bindValue(":alc_code", notNull(alcCode));
    if (!statement.isPrepared() || !query.exec()) {
        qWarning().noquote() << QStringLiteral("Не удалось прочитать партию %1 на складе: %2")
                                    .arg(formBRegId, query.lastError().text());
        if (failed)
            *failed = true;
        return false;
    }
    if (!query.next())
        return false;
    batch.positionId = query.value(0).toUInt();
    batch.formARegId = query.value(1).toString();
    batch.quantity = query.value(2).toUInt();
    return true;
}

DbStoreController::MarkFate DbStoreController::markFate(const QString &mark, int exceptWaybill,
                                                        const QString &listedAt)
{
    const DbBillsController::Sale sale = DbBillsController().bottleSale(mark);
    if (sale == DbBillsController::Sale::Sold)
        return MarkFate::Sold;
    if (sale == DbBillsController::Sale::Unchecked)
        return MarkFate::Unchecked;
    // Write-offs (of the warehouse and of the shop floor) and the waybills
    // issued here (returns, shipments): waiting to go (0), sent (1) or
    // processed (2), their last ticket no refusal (2); one that went before
    // EGAIS made the marks answer listing the mark, not (its stamp or the
    // answer's date unknown, it counts).
    DbStatement statement(
        database(),
        "select exists(select 1 from act_fmarks as f inner join act_positions as p on p.id = "
        "f.id_act_position inner join acts as a on a.id = p.id_act where f.fmark = :act_mark and "
        "a.id_type in (5, 7) and a.utm_state in (0, 1, 2) and coalesce((select t.id_conclusion "
        "from act_tickets as t where t.id_act = a.id order by t.id desc limit 1), 0) != 2 and "
        "not (a.utm_state in (1, 2) and coalesce(a.utm_state_date < :act_listed, 0))) or "
        "exists(select 1 from doc_fmarks as f inner join doc_positions as p on p.id = "
        "f.id_doc_position inner join docs as d on d.id = p.id_doc where f.fmark = :doc_mark and "
        "d.id_doc_type in (2, 3) and d.id != :waybill and d.utm_state in (0, 1, 2) and "
        "coalesce((select t.id_conclusion from doc_tickets as t where t.id_doc = d.id order by "
        "t.id desc limit 1), 0) != 2 and not (d.utm_state in (1, 2) and "
        "coalesce(d.utm_state_date < :doc_listed, 0)))");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    const QVariant listed = listedAt.isEmpty() ? QVariant(QVariant::String) : QVariant(listedAt);
    query.bindValue(":act_mark", notNull(mark));
    query.bindValue(":act_listed", listed);
    query.bindValue(":doc_mark", notNull(mark));
    query.bindValue(":waybill", exceptWaybill);
    query.bindValue(":doc_listed", listed);
    if (!prepared || !query.exec() || !query.next()) {
        qWarning().noquote() << QStringLiteral("Не удалось проверить, не ушла ли марка %1 с "
                                               "документом магазина: %2")
                                    .arg(mark, query.lastError().text());
        return MarkFate::Unchecked;
    }
    return query.value(0).toInt() != 0 ? MarkFate::LeftWithDocument : MarkFate::Held;
}

DbStoreController::HeldMarks
DbStoreController::heldMarks(quint32 positionId, const QStringList &marks, int exceptWaybill)
{
    HeldMarks held;
    DbStatement statement(database(),
                          "select fmark from store_fmarks where id_store_position = :position");
    QSqlQuery &query = statement.query();
    query.bindValue(":position", positionId);
    if (!statement.isPrepared() || !query.exec()) {
        // Not the answer that none are recorded: the marks may all be held.
        qWarning().noquote() << QStringLiteral("Не удалось прочитать марки позиции остатков %1: %2")
                                    .arg(positionId)
                                    .arg(query.lastError().text());
        held.readFailed = true;
        held.unchecked = marks.size();
        return held;
    }
    QSet<QString> inStock;
    while (query.next())
        inStock.insert(query.value(0).toString());
    bool listedUnread = false;
    QString answerMadeAt;
    const QString listedAt = marksListedAt(positionId, &listedUnread, &answerMadeAt);
    if (inStock.isEmpty()) {
        // No marks stored: not known, unless the UTM's last answer on the
        // batch listed none (every bottle of it gone), and then none is held.
        if (listedUnread) {
            held.readFailed = true;
            held.unchecked = marks.size();
        } else if (!listedAt.isEmpty()) {
            held.known = true;
            held.notListed = marks.size();
        }
        return held;
    }
    held.known = true;
    // The UTM answered before the register sold some of them, or the shop
    // wrote them off or sent them back.
    for (const QString &mark : marks) {
        if (!inStock.contains(mark)) {
            ++held.notListed;
            continue;
        }
        // An answer stands against the documents that went before EGAIS
        // made it, not those that went before it was read.
        switch (markFate(mark, exceptWaybill, answerMadeAt)) {
        case MarkFate::Held:
            held.marks << mark;
            break;
        case MarkFate::Sold:
            ++held.sold;
            break;
        case MarkFate::LeftWithDocument:
            ++held.leftWithDocument;
            break;
        case MarkFate::Unchecked:
            ++held.unchecked;
            break;
        }
    }
    return held;
}

DbStoreController::GoneMarks DbStoreController::goneMarks(const QString &formBRegId,
                                                          const QString &alcCode,
                                                          const QStringList &marks,
                                                          int exceptWaybill)
{
    GoneMarks gone;
    if (marks.isEmpty())
        return gone;
    Batch batch;
    bool unread = false;
    const bool inStock = findBatch(formBRegId, alcCode, batch, &unread);
    // A read that failed tells nothing: none is known held.
    if (unread) {
        gone.unchecked = marks.size();
        return gone;
    }
    if (inStock) {
        const HeldMarks held = heldMarks(batch.positionId, marks, exceptWaybill);
        if (held.readFailed || held.known) {
            gone.notListed = held.notListed;
            gone.sold = held.sold;
            gone.leftWithDocument = held.leftWithDocument;
            gone.unchecked = held.unchecked;
            return gone;
        }
    }
    // The batch's marks not known: nothing but each mark's own fate says it
    // is gone.
    for (const QString &mark : marks) {
        switch (markFate(mark, exceptWaybill)) {
        case MarkFate::Held:
            break;
        case MarkFate::Sold:
            ++gone.sold;
            break;
        case MarkFate::LeftWithDocument:
            ++gone.leftWithDocument;
            break;
        case MarkFate::Unchecked:
            ++gone.unchecked;
            break;
        }
    }
    return gone;
}

QDateTime DbStoreController::restsDate(StoreItem::StoreKind kind)
{
    DbSettingsController settings;
    return kind == StoreItem::Stock ? settings.lastQueryRestsDate()
                                    : settings.lastQueryRestsShopDate();
}

bool DbStoreController::setRestsSrvState(quint8 state, StoreItem::StoreKind kind)
{
    DbSettingsController settings;
    const QDateTime now = QDateTime::currentDateTime();
    if (kind == StoreItem::Stock) {
        settings.setRestsSrvState(state);
        settings.setRestsSrvStateDate(now);
        return true;
    }
    if (kind == StoreItem::Shop) {
        settings.setRestsShopSrvState(state);
        settings.setRestsShopSrvStateDate(now);
        return true;
    }
    return false;
}

quint32 DbStoreController::restsSrvState(StoreItem::StoreKind kind)
{
    DbSettingsController settings;
    return kind == StoreItem::Stock ? settings.restsSrvState() : settings.restsShopSrvState();
}

bool DbStoreController::setStoreState(int state)
{
    // One commit for the two, on the connection the settings share: each
    // commit waits for the disk, and the stock upload stores its state twice
    // a block. Without the unit each is written on its own, the time first.
    // A state kept without its time would be taken for refused and its step
    // done again: whatever fails, the unit is undone as it ends.
    DbSavepoint unit(DbStoreController().database());
    DbSettingsController settings;
    if (!settings.setStoreStateDate(QDateTime::currentDateTime()) || !settings.setStoreState(state))
        return false;
    return !unit.isActive() || unit.commit();
}

bool DbStoreController::resetSrvStateByKind(int kind)
{
    return exec(QString("update store set srv_state = 0 where store_kind = %1").arg(kind));
}

bool DbStoreController::hasPosition(const QString &formBRegId)
{
    return findByFormB(formBRegId) > 0;
}

int DbStoreController::findByFormB(const QString &formBRegId)
{
    DbStatement statement(database(), "select id from store where form_b_reg_id = :form_b");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":form_b", notNull(formBRegId));
    // A failed look-up is reported: it is no answer that the stock lacks it.
    return qMax(lookupId(query, prepared), 0);
}

bool DbStoreController::deleteMarks(quint32 positionId)
{
    return exec(QString("delete from store_fmarks where id_store_position = %1").arg(positionId));
}

bool DbStoreController::replaceMarks(quint32 positionId, const QStringList &marks)
{
    if (positionId == 0)
        return false;
    return runAsUnit(
        [&] {
            QString error;
            if (!exec(QString("delete from store_fmarks where id_store_position = %1")
                          .arg(positionId),
                      &error)) {
                setError(error);
                return false;
            }
            DbStatement insertStatement(database(),
                                        "insert into store_fmarks(id_store_position, "
                                        "fmark) values(:id_store_position, :fmark) ");
            QSqlQuery &insert = insertStatement.query();
            const bool prepared = insertStatement.isPrepared();
            for (const QString &mark : marks) {
                insert.bindValue(":id_store_position", positionId);
                insert.bindValue(":fmark", notNull(mark));
                if (!prepared || !insert.exec()) {
                    setError(insert.lastError().text());
                    return false;
                }
            }
            return true;
        },
        CommitFailed);
}

bool DbStoreController::replaceMarksByFormB(const QString &formBRegId, const QStringList &marks,
                                            const QDateTime &restsDate)
{
    const quint32 positionId = quint32(findByFormB(formBRegId));
    if (positionId == 0)
        return false;
    return runAsUnit(
        [&] {
            QString failure;
            DbSettingsController settings;
            // Stored as "<when stored, UTC>|<the answer's rests date>".
            const QString kept
                = settings.namedValue(marksListedName(formBRegId), &failure).toString();
            if (!failure.isEmpty()) {
                setError(failure);
                return false;
            }
            // An answer older than the one kept is read late: the newer one
            // stays the truth.
            const QDateTime keptDate
                = QDateTime::fromString(kept.section(QLatin1Char('|'), 1), Qt::ISODate);
            if (restsDate.isValid() && keptDate.isValid() && restsDate < keptDate) {
                qWarning().noquote()
                    << QStringLiteral("Ответ УТМ о марках справки Б %1 на %2 старше сохранённого "
                                      "на %3, марки не изменены")
                           .arg(formBRegId, restsDate.toString(Qt::ISODate),
                                keptDate.toString(Qt::ISODate));
                return true;
            }
            if (!replaceMarks(positionId, marks))
                return false;
            const QString stamp
                = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                + QLatin1Char('|') + restsDate.toString(Qt::ISODate);
            if (!settings.setNamedValue(marksListedName(formBRegId), stamp, &failure)) {
                setError(failure);
                return false;
            }
            return true;
        },
        CommitFailed);
}

QString DbStoreController::marksListedAt(quint32 positionId, bool *failed, QString *madeAt)
{
    if (failed)
        *failed = false;
    if (madeAt)
        madeAt->clear();
    DbStatement statement(database(), "select form_b_reg_id from store where id = :position");
    QSqlQuery &query = statement.query();
    query.bindValue(":position", positionId);
    QString failure;
    QVariant value;
    if (!statement.isPrepared() || !query.exec())
        failure = query.lastError().text();
    else if (query.next())
        value = DbSettingsController().namedValue(marksListedName(query.value(0).toString()),
                                                  &failure);
    if (!failure.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Не удалось прочитать время ответа УТМ о марках "
                                               "позиции остатков %1: %2")
                                    .arg(positionId)
                                    .arg(failure);
        if (failed)
            *failed = true;
        return QString();
    }
    const QString kept = value.toString();
    if (madeAt) {
        // The rests date carries no zone when the UTM gives none: local
        // time, as it was read; UTM states are stamped in UTC.
        const QDateTime made
            = QDateTime::fromString(kept.section(QLatin1Char('|'), 1), Qt::ISODate);
        if (made.isValid())
            *madeAt = made.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    return kept.section(QLatin1Char('|'), 0, 0);
}

bool DbStoreController::deleteAllMarks()
{
    return exec("delete from store_fmarks");
}

QStringList DbStoreController::loadMarksByFormB(const QString &formBRegId)
{
    QStringList marks;
    const int id = findByFormB(formBRegId);
    if (id == 0)
        return marks;
    QSqlQuery query(database());
    if (!query.exec(QString("select fmark from store_fmarks where id_store_position = %1")
                        .arg(quint32(id)))) {
        setError(query.lastError().text());
        return marks;
    }
    while (query.next())
        marks << query.value(0).toString();
    return marks;
}

int DbStoreController::insertPosition(const StoreItem &position, quint32 id)
{
    // Shares this connection, and so the transaction of a save.
    DbProductsController products;
    return insertPosition(position, id, products);
}

int DbStoreController::insertPosition(const StoreItem &position, quint32 id,
                                      DbProductsController &products)
{
    const int productId = products.findOrInsertProduct(position.product);
    // A position without its product would be uploaded without a producer;
    // the products controller has reported why.
    if (productId < 0)
        return -1;
    return insertRow(position, position.storeKind, id, productId);
}

int DbStoreController::insertRow(const StoreItem &position, int storeKind, quint32 id,
                                 int productId)
{
    DbStatement statement(
        database(),
        "insert into store(id, id_product, form_a_reg_id, form_b_reg_id, qty, store_kind) values "
        "(:id, :id_product, :form_a_reg_id, :form_b_reg_id, :qty, :store_kind)");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id", id);
    query.bindValue(":id_product", productId);
    query.bindValue(":form_a_reg_id", notNull(position.formARegId));
    query.bindValue(":form_b_reg_id", notNull(position.formBRegId));
    query.bindValue(":qty", position.quantity);
    query.bindValue(":store_kind", storeKind);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    // The row id, which is not the id column here; callers only compare it
    // with -1.
    return query.lastInsertId().toInt();
}

bool DbStoreController::saveStoreWithState(const Store &store, StoreItem::StoreKind kind,
                                           int storeState)
{
    return runAsUnit([&] { return saveStore(store, kind) && setStoreState(storeState); });
}

bool DbStoreController::saveStore(const Store &store, StoreItem::StoreKind kind)
{
    // One unit: a failure leaves the stock as it was, and its report waits
    // until nothing is left open on the connection.
    const bool saved = runAsUnit(
        [&] {
            // The marks of the positions being replaced go with them, and so
            // do marks whose position is gone already (left by an earlier
            // version): position ids are given again, and a new position
            // must not take another batch's marks as its own.
            QString error;
            if (!exec(QString("delete from store where store_kind = %1").arg(int(kind)), &error)
                || !exec("delete from store_fmarks where id_store_position not in "
                         "(select id from store)",
                         &error)) {
                setError(error);
                return false;
            }
            // The batches replaced lose their marks: no answer on them is
            // kept any longer (an answer's stamp without its marks would
            // tell that it listed none).
            DbStatement forget(database(),
                               "delete from settings where substr(param_name, 1, "
                               "length(:prefix)) = :same_prefix and substr(param_name, "
                               "length(:name_prefix) + 1) not in (select form_b_reg_id from "
                               "store)");
            QSqlQuery &query = forget.query();
            query.bindValue(":prefix", marksListedName(QString()));
            query.bindValue(":same_prefix", marksListedName(QString()));
            query.bindValue(":name_prefix", marksListedName(QString()));
            if (!forget.isPrepared() || !query.exec()) {
                setError(query.lastError().text());
                return false;
            }
            quint32 id = getMaxId();
            DbProductsController products;
            // A stock names a few products many times: each is looked up
            // once. Nothing else writes products while the unit is open.
            QHash<QString, int> productIds;
            for (const StoreItem &position : store.positions) {
                const QString &code = position.product.egaisCode;
                int productId = code.isEmpty() ? -1 : productIds.value(code, -1);
                if (productId < 0) {
                    productId = products.findOrInsertProduct(position.product);
                    // The products controller has reported why.
                    if (productId < 0)
                        return false;
                    if (!code.isEmpty())
                        productIds.insert(code, productId);
                }
                if (insertRow(position, kind, ++id, productId) == -1 || failedInUnit())
                    return false;
            }
            return true;
        },
        CommitFailed);
    if (!saved)
        return false;

    DbSettingsController settings;
    if (kind == StoreItem::Stock)
        settings.setLastQueryRestsDate(store.restsDate);
    else
        settings.setLastQueryRestsShopDate(store.restsDate);
    return true;
}

bool DbStoreController::loadStore(Store &store, StoreItem::StoreKind kind)
{
    QHash<int, ProductItem> products;
    return readStore(store, kind, QString(), 0, -1, products);
}

bool DbStoreController::loadStorePart(Store &store, StoreItem::StoreKind kind, qint64 afterId,
                                      int limit, QHash<int, ProductItem> &products)
{
    return readStore(store, kind, "and s.id > :after order by s.id limit :limit", afterId, limit,
                     products);
}

int DbStoreController::countStore(StoreItem::StoreKind kind)
{
    DbStatement statement(
        database(), QString("select count(*) from store where store_kind = %1").arg(int(kind)));
    QSqlQuery &query = statement.query();
    if (!statement.isPrepared() || !query.exec() || !query.next()) {
        setError(query.lastError().text());
        return -1;
    }
    return query.value(0).toInt();
}

QString DbStoreController::kindFilter(StoreItem::StoreKind kind)
{
    if (kind == StoreItem::Stock)
        return " where s.store_kind = 0 ";
    if (kind == StoreItem::Shop)
        return " where s.store_kind = 1 ";
    setError("Не задан тип склада для отправки!");
    return QString();
}

bool DbStoreController::uploadable(const ProductItem &product)
{
    // The maker's server takes no stock without its producer.
    if (!product.producer.clientRegId.isEmpty())
        return true;
    setError(QString("Не задан производитель для товара с алкокодом %1").arg(product.egaisCode));
    return false;
}

bool DbStoreController::loadStoreProducts(StoreItem::StoreKind kind,
                                          QHash<int, ProductItem> &products)
{
    const QString filter = kindFilter(kind);
    if (filter.isEmpty())
        return false;
    // A stock names a few products many times: each product once, joined as
    // the positions join it, in the order of the first position naming it,
    // so that the first refused is that of the first position refused. A
    // missing product comes as a row of nulls, which is refused as well.
    DbStatement statement(
        database(),
        QString("select k.first_id, %1 from (select s.id_product, min(s.id) as first_id from "
                "store as s %2 group by s.id_product) as k left join products as p on p.id = "
                "k.id_product %3 order by k.first_id")
            .arg(DbProductsController::productColumns(), filter,
                 DbProductsController::ProductJoins));
    QSqlQuery &query = statement.query();
    if (!statement.isPrepared() || !query.exec()) {
        setError(query.lastError().text());
        return false;
    }
    QHash<int, ProductItem> read;
    while (query.next()) {
        const ProductItem product = DbProductsController::productFromRow(query, 1);
        if (!uploadable(product))
            return false;
        read.insert(product.id, product);
    }
    query.finish();
    products = read;
    return true;
}

bool DbStoreController::readStore(Store &store, StoreItem::StoreKind kind, const QString &part,
                                  qint64 afterId, int limit, QHash<int, ProductItem> &products)
{
    const QString filter = kindFilter(kind);
    if (filter.isEmpty())
        return false;

    DbStatement statement(database(),
                          positionSelect() + filter + (part.isEmpty() ? "order by s.id" : part));
    QSqlQuery &query = statement.query();
    if (!part.isEmpty()) {
        query.bindValue(":after", afterId);
        query.bindValue(":limit", limit);
    }
    if (!statement.isPrepared() || !query.exec()) {
        setError(query.lastError().text());
        return false;
    }

    QList<StoreItem> positions;
    while (query.next()) {
        const StoreItem position = positionFromRow(query, products);
        if (!uploadable(position.product))
            return false;
        positions << position;
    }
    query.finish();

    store.positions = positions;
    store.restsDate = restsDate(kind);
    store.kind = kind;
    return true;
}

bool DbStoreController::loadPosition(StoreItem &position, quint32 id)
{
    DbStatement statement(database(), positionSelect() + "where s.id = :id");
    QSqlQuery &query = statement.query();
    query.bindValue(":id", id);
    if (!statement.isPrepared() || !query.exec() || !query.next())
        return false;
    QHash<int, ProductItem> products;
    const StoreItem loaded = positionFromRow(query, products);
    position.localId = int(id);
    position.product = loaded.product;
    position.formARegId = loaded.formARegId;
    position.formBRegId = loaded.formBRegId;
    position.quantity = loaded.quantity;
    position.storeKind = loaded.storeKind;
    return true;
}

bool DbStoreController::loadPositionByFormB(StoreItem &position, const QString &formBRegId)
{
    return loadPosition(position, quint32(findByFormB(formBRegId)));
}
