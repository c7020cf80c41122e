/*
 * Keeps the product directory: finds products by code, loads them with their organisations in one
 * joined statement, and inserts, rewrites or deletes them. Every insert and full rewrite first
 * saves the producer and importer through the persons controller, because the product row holds
 * their ids. The find-or-insert and save paths look the product up first and stop when that
 * look-up fails, so an error is never taken for a missing product. Column list, joins and row
 * reader form one set that must change together, as do the shared usage condition and the function
 * that binds its placeholders.
 */
#include "db/dbproductscontroller.h"

#include "db/dbpersonscontroller.h"
#include "db/dbstatementcache.h"
#include "records/conversions.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

DbProductsController::DbProductsController(QObject *parent)
    : AbstractDbController("products", parent)
{
}

// The statement must name its one placeholder :value and select the id. A missing row and a
// failure both give -1, so a caller that inserts on -1 has to pass `failed`.
int DbProductsController::findId(const QString &sql, const QString &value, bool *failed)
{
    // Codes come from scanners, the UTM and the maker's server: bound, never
    // put into the statement text.
    DbStatement statement(database(), sql);
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":value", notNull(value));
    return lookupId(query, prepared, failed);
}

int DbProductsController::findProduct(const ProductItem &product)
{
    return lookupProduct(product, nullptr);
}

// Tries the record's own row first, then any row of its code. A record with id 7 and code A gives
// 7 while row 7 still has code A; if row 7 now has code B, or is gone, the search goes on by A
// alone and may give another row.
int DbProductsController::lookupProduct(const ProductItem &product, bool *failed)
{
    // A line stays with the product the user chose. A record from outside
    // has no id, or one of another database, which the code rarely matches.
    if (product.id > 0) {
        DbStatement statement(database(),
                              "select id from products where id = :id and alc_code = :value");
        QSqlQuery &query = statement.query();
        const bool prepared = statement.isPrepared();
        query.bindValue(":id", product.id);
        query.bindValue(":value", notNull(product.egaisCode));
        bool byIdFailed = false;
        const int id = lookupId(query, prepared, &byIdFailed);
        if (byIdFailed && failed)
            *failed = true;
        // A failure ends the search too: falling back to the code could settle on a different
        // product that shares it.
        if (id > 0 || byIdFailed)
            return id;
    }
    return findId("select id from products where alc_code = :value", product.egaisCode, failed);
}

int DbProductsController::findByAlcCode(const QString &alcCode)
{
    return findId("select id from products where alc_code = :value", alcCode);
}

int DbProductsController::findByPdf417(const QString &barcode)
{
    return findByAlcCode(alcCodeFromPdf417(barcode));
}

int DbProductsController::findByEan(const QString &ean)
{
    return findId("select id from products where ean = :value", ean);
}

// The joins are outer ones so that a product without an importer still gives a row, with NULL in
// the importer's columns. The aliases pr, pra, im and ima are the ones productColumns selects
// from.
const QString DbProductsController::ProductJoins = QStringLiteral(
    "left join persons as pr on pr.id = p.id_producer left join addresses as pra on pra.id = "
    "pr.id_address left join persons as im on im.id = p.id_importer left join addresses as ima "
    "on ima.id = im.id_address");

// The order is eight product columns, then the producer with its address, then the importer with
// its own. productFromRow reads by position, so a column added here moves the offsets there.
QString DbProductsController::productColumns()
{
    return QString("p.id, p.name, p.capacity, p.alc_code, p.product_v_code, p.ean, p.user_rec, "
                   "p.product_type, %1, %2")
        .arg(DbPersonsController::personColumns(QStringLiteral("pr"), QStringLiteral("pra")),
             DbPersonsController::personColumns(QStringLiteral("im"), QStringLiteral("ima")));
}

ProductItem DbProductsController::productFromRow(const QSqlQuery &query, int first)
{
    ProductItem product;
    if (query.value(first).isNull())
        return product;
    product.id = query.value(first).toInt();
    product.name = query.value(first + 1).toString();
    product.capacity = quint32(query.value(first + 2).toInt());
    product.egaisCode = query.value(first + 3).toString();
    product.productCode = query.value(first + 4).toString();
    product.ean = query.value(first + 5).toString();
    product.userRec = query.value(first + 6).toInt() == 1;
    product.productType = query.value(first + 7).toInt();
    // The producer starts right after the product's eight columns, and the importer one whole
    // organisation further on. For a row read from 0 that is column 8, and column 8 +
    // PersonColumnCount. A NULL importer id gives the default record.
    product.producer = DbPersonsController::personFromRow(query, first + 8);
    product.importer = DbPersonsController::personFromRow(
        query, first + 8 + DbPersonsController::PersonColumnCount);
    return product;
}

ProductItem DbProductsController::loadProduct(int id)
{
    DbStatement statement(database(),
                          QString("select %1 from products as p %2 where p.id = :id")
                              .arg(productColumns(), ProductJoins));
    QSqlQuery &query = statement.query();
    query.bindValue(":id", id);
    // The checks run in order and stop at the first that fails; a statement error and a missing
    // row both end in the default record, with nothing reported here.
    if (!statement.isPrepared() || !query.exec() || !query.next())
        return ProductItem();
    return productFromRow(query, 0);
}

int DbProductsController::loadProductType(int id)
{
    QSqlQuery query(database());
    if (query.exec(QString("select product_type from products where id = %1").arg(id))
        && query.next())
        return query.value(0).toInt();
    return UnknownProductType;
}

// Only the producer decides the result. An importer without a registration id is taken as none,
// and one that could not be saved also leaves -1, so in both cases the product is stored without
// an importer.
bool DbProductsController::saveOrganisations(const ProductItem &product, int *producerId,
                                             int *importerId)
{
    DbPersonsController persons;
    *producerId = persons.savePerson(product.producer);
    *importerId
        = product.importer.clientRegId.isEmpty() ? -1 : persons.savePerson(product.importer);
    // id_producer is NOT NULL; a product is not stored pointing at no
    // organisation. savePerson has reported why.
    return *producerId >= 0;
}

// Serves both the insert and the update, so the two statements must use the same nine placeholder
// names. The update binds :id on its own.
void DbProductsController::bindProduct(QSqlQuery &query, const ProductItem &product, int producerId,
                                       int importerId)
{
    query.bindValue(":name", notNull(product.name));
    query.bindValue(":capacity", product.capacity);
    query.bindValue(":alc_code", notNull(product.egaisCode));
    query.bindValue(":product_v_code", notNull(product.productCode));
    query.bindValue(":id_producer", producerId);
    // -1 becomes a NULL rather than a number, so the outer join later finds no importer.
    query.bindValue(":id_importer",
                    importerId < 0 ? QVariant(QVariant::Int) : QVariant(importerId));
    query.bindValue(":ean", notNull(product.ean));
    query.bindValue(":user_rec", product.userRec ? 1 : 0);
    query.bindValue(":product_type", product.productType);
}

int DbProductsController::insertProduct(const ProductItem &product)
{
    int producerId = -1;
    int importerId = -1;
    // The organisations come first since the row needs their ids. No transaction is opened here,
    // so they stay stored if the insert then fails, unless the caller has opened one.
    if (!saveOrganisations(product, &producerId, &importerId))
        return -1;

    DbStatement statement(
        database(),
        "insert into products(name, capacity, alc_code, product_v_code, id_producer, "
        "id_importer, ean, user_rec, product_type) values(:name, :capacity, :alc_code, "
        ":product_v_code, :id_producer, :id_importer, :ean, :user_rec, :product_type)");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    bindProduct(query, product, producerId, importerId);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return -1;
    }
    return query.lastInsertId().toInt();
}

// The row is found by the record's id alone, so the caller must have set it. An id that matches no
// row still gives true, because the statement ran.
bool DbProductsController::updateProduct(const ProductItem &product)
{
    int producerId = -1;
    int importerId = -1;
    if (!saveOrganisations(product, &producerId, &importerId))
        return false;

    DbStatement statement(
        database(),
        "update products set name = :name, capacity = :capacity, alc_code = :alc_code, "
        "product_v_code = :product_v_code, id_producer = :id_producer, id_importer = "
        ":id_importer, ean = :ean,  user_rec = :user_rec, product_type = :product_type "
        "where id = :id");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    bindProduct(query, product, producerId, importerId);
    query.bindValue(":id", product.id);
    if (!prepared || !query.exec()) {
        setError(query.lastError().text());
        return false;
    }
    return true;
}

int DbProductsController::findOrInsertProduct(const ProductItem &product)
{
    // A look-up that failed proves nothing: inserting could store the
    // product twice. The failure has been reported.
    bool failed = false;
    const int id = lookupProduct(product, &failed);
    // Only -1 without a failure means that the product is new; any other outcome goes straight
    // back to the caller.
    if (id != -1 || failed)
        return id;
    return insertRecord(product);
}

int DbProductsController::chosenProduct(const ProductItem &product, bool insertNew)
{
    // With no id there is no chosen row, so the code decides. Without insertNew the result may be
    // -1 for a product the directory does not have.
    if (product.id <= 0)
        return insertNew ? findOrInsertProduct(product) : findProduct(product);
    DbStatement statement(database(), "select id from products where id = :id");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id", product.id);
    bool failed = false;
    const int id = lookupId(query, prepared, &failed);
    // A failed check returns -1 here, since inserting could double a product that is still there.
    if (id > 0 || failed)
        return id;
    qWarning().noquote() << QStringLiteral("Товар \"%1\" (ID %2) удалён из справочника, пока "
                                           "был в документе: записан снова")
                                .arg(product.name)
                                .arg(product.id);
    // The insert does not carry the old id over, so callers must go on with the returned one
    // instead of product.id.
    return insertRecord(product);
}

// Works on a copy so that the caller's record keeps its type; insertProduct itself writes whatever
// type it is given.
int DbProductsController::insertRecord(const ProductItem &product)
{
    ProductItem copy = product;
    if (copy.isBeer())
        copy.productType = BeerProductType;
    return insertProduct(copy);
}

int DbProductsController::saveProduct(const ProductItem &product)
{
    ProductItem copy = product;
    bool failed = false;
    const int id = lookupProduct(copy, &failed);
    // Without a sure answer the product could be stored twice; the failure
    // has been reported.
    if (failed)
        return -1;
    if (copy.isBeer())
        copy.productType = BeerProductType;
    if (id == -1)
        return insertProduct(copy);

    // The EAN comes from the maker's server and the flag from the user; a
    // product described again by the UTM carries neither.
    if (copy.ean.isEmpty() || !copy.userRec) {
        QSqlQuery query(database());
        if (!query.exec(QString("select ean, user_rec from products where id = %1").arg(id))) {
            // Rewriting the row blind would lose them.
            setError(query.lastError().text());
            // The product exists, so its id is still of use to the caller although the row was
            // left as it is.
            return id;
        }
        if (query.next()) {
            if (copy.ean.isEmpty())
                copy.ean = query.value("ean").toString();
            copy.userRec = copy.userRec || query.value("user_rec").toInt() == 1;
        }
    }
    // The record may carry no id or one of another database, while updateProduct goes by id: the
    // row found above has to replace it.
    copy.id = id;
    updateProduct(copy);
    return id;
}

// Goes through insertProduct, so the default producer is saved or found again as well: the row
// cannot do without one. Blank products share the empty code, and only the returned id tells them
// apart.
int DbProductsController::insertEmptyProduct()
{
    ProductItem product;
    product.userRec = true;
    return insertProduct(product);
}

// Only the link is cut; the organisation's row stays for other products. True means that the
// statement ran, even if no product has the id.
bool DbProductsController::clearImporter(int id)
{
    QSqlQuery query(database());
    return query.exec(QString("update products set id_importer = null where id = %1").arg(id));
}

namespace {

// Whether anything names the product of the ids bound to :doc, :act, :store
// and :bill.
const char ProductNamed[] = "(exists(select 1 from doc_positions where id_product = :doc) "
                            "or exists(select 1 from act_positions where id_product = :act) "
                            "or exists(select 1 from store where id_product = :store) "
                            "or exists(select 1 from bill_positions where id_product = :bill))";

// Each subquery has a placeholder of its own, and all four get the same id. A table added to
// ProductNamed needs its name added to this list.
void bindNamed(QSqlQuery &query, int id)
{
    for (const char *name : {":doc", ":act", ":store", ":bill"})
        query.bindValue(QLatin1String(name), id);
}

} // namespace

bool DbProductsController::isProductUsed(int id)
{
    DbStatement statement(database(), QStringLiteral("select %1").arg(ProductNamed));
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    bindNamed(query, id);
    // The select gives one row holding 0 or 1, so having no row to read counts as a failure, and
    // the answer leans towards keeping the product.
    if (!prepared || !query.exec() || !query.next()) {
        setError(query.lastError().text());
        return true;
    }
    return query.value(0).toInt() != 0;
}

// The delete repeats the usage condition in its where clause, so a product in use shows up as zero
// rows affected, not as an error. The cause is looked up only afterwards, to choose the result.
DbProductsController::Deletion DbProductsController::deleteUnusedProduct(int id)
{
    // One statement: nothing can store a line naming the product between
    // the check and the deletion.
    DbStatement statement(
        database(),
        QStringLiteral("delete from products where id = :id and not %1").arg(ProductNamed));
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":id", id);
    bindNamed(query, id);
    if (!prepared || !query.exec()) {
        qWarning().noquote()
            << QStringLiteral("Товар с ID %1 не удалён: %2").arg(id).arg(query.lastError().text());
        return Deletion::Failed;
    }
    // Zero rows leave two cases, told apart by a second look: a product still named gives InUse,
    // one that is already gone gives Failed. Because isProductUsed answers true when it cannot
    // check, that case is given as InUse too.
    if (query.numRowsAffected() > 0)
        return Deletion::Deleted;
    // Kept: named by something, or gone already.
    return isProductUsed(id) ? Deletion::InUse : Deletion::Failed;
}

// One update covers every row of the code, so products that share it get the same EAN. An empty
// `ean` is written as well and blanks the stored one.
DbProductsController::EanWrite DbProductsController::setEanByAlcCode(const QString &alcCode,
                                                                     const QString &ean)
{
    if (alcCode.isEmpty())
        return EanWrite::NoProduct;
    DbStatement statement(database(), "update products set ean = :ean where alc_code = :alc_code");
    QSqlQuery &query = statement.query();
    const bool prepared = statement.isPrepared();
    query.bindValue(":ean", notNull(ean));
    query.bindValue(":alc_code", alcCode);
    if (!prepared || !query.exec()) {
        qWarning().noquote() << QStringLiteral("EAN %1 для товаров с алкокодом %2 не записан: %3")
                                    .arg(ean, alcCode, query.lastError().text());
        return EanWrite::Failed;
    }
    return query.numRowsAffected() > 0 ? EanWrite::Written : EanWrite::NoProduct;
}

// A failed statement gives an empty list and is not reported here. A code shared by several
// products appears once for each of them.
QStringList DbProductsController::loadAlcCodes(const QString &sql, bool skipEmpty)
{
    QStringList codes;
    QSqlQuery query(database());
    if (!query.exec(sql))
        return codes;
    while (query.next()) {
        const QString code = query.value(0).toString();
        if (!skipEmpty || !code.isEmpty())
            codes << code;
    }
    return codes;
}

// Empty codes are let through, and setEanByAlcCode answers those with NoProduct. The test is for
// the empty text, so a NULL EAN would not match.
QStringList DbProductsController::loadAlcCodesWithoutEan()
{
    return loadAlcCodes("select p.alc_code from products as p where p.ean = '' and "
                        "p.product_v_code in ('500', '510', '520')",
                        false);
}

// The inner join reaches the producer only; the importer's registration id plays no part. Products
// without an alcohol code are dropped from the result.
QStringList DbProductsController::loadIncompleteProducts()
{
    return loadAlcCodes("select p.alc_code from products as p inner join persons as pe on pe.id "
                        "= p.id_producer where pe.client_reg_id = ''",
                        true);
}
