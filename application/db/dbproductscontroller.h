#ifndef DBPRODUCTSCONTROLLER_H
#define DBPRODUCTSCONTROLLER_H

#include "db/abstractdbcontroller.h"
#include "records/productitem.h"

#include <QStringList>

// The table "products": the products of EGAIS documents and those the user
// enters, found by their alcohol code (alc_code), each with its producer and
// importer in "persons". Storing a product also saves its organisations.
// The cash-register thread uses the lookups (findByEan, findByPdf417,
// findByAlcCode, loadProduct, loadProductType) with a controller of its own,
// and so with that thread's own connection. An id of -1 means not found or
// failed.
class DbProductsController : public AbstractDbController
{
    Q_OBJECT

public:
    explicit DbProductsController(QObject *parent = nullptr);

    // The id of a product with the record's alcohol code, or -1. Reported.
    // Codes need not be unique (the directory adds blank products): a record
    // read from this database names its own row, which is taken while it
    // still has that code; otherwise the first row of the code.
    int findProduct(const ProductItem &product);
    // The first row of the code, whatever row a record names: the one the
    // stock stands against.
    int findByAlcCode(const QString &alcCode);
    // By the alcohol code that a scanned PDF-417 excise mark carries.
    int findByPdf417(const QString &barcode);
    int findByEan(const QString &ean);

    // The product with its producer and importer (an importer with id -1 when
    // it has none); the default record (id -1) when there is no such row or
    // the statement fails.
    ProductItem loadProduct(int id);

    // The columns that productFromRow reads: the product under the alias "p"
    // with its producer and importer and their addresses, which the
    // statement joins with ProductJoins after "products as p".
    static QString productColumns();
    static const QString ProductJoins;
    // The product from the columns of productColumns starting at `first`;
    // the default record when the row is missing (a NULL id from an outer
    // join).
    static ProductItem productFromRow(const class QSqlQuery &query, int first);
    // The stored product type (NULL reads 0); 255 when there is no row.
    int loadProductType(int id);

    // Saves the organisations, then inserts the product as the record holds
    // it; the new id, or -1. The product is not written when its producer
    // could not be saved.
    int insertProduct(const ProductItem &product);
    // Saves the organisations, then rewrites every column of the record's
    // row, an empty EAN or a false user flag included; whether it ran.
    bool updateProduct(const ProductItem &product);
    // The stored product of that alcohol code, untouched, or a new row (beer
    // kinds get product type 1); -1 with nothing stored when the look-up
    // failed.
    int findOrInsertProduct(const ProductItem &product);
    // The product a line of a document saved from its editor names: the row
    // the user chose, by its id, whatever its code has become meanwhile; a
    // row deleted meanwhile comes back as the record holds it, never as
    // another product of its code. A record without an id is found by its
    // code, and inserted when it is new to the directory and insertNew.
    int chosenProduct(const ProductItem &product, bool insertNew);
    // Inserts the product or rewrites the stored one of that alcohol code
    // (beer kinds get product type 1). A stored EAN and user flag are kept
    // when the record has none, as the products of UTM replies never do.
    // Returns the id; -1 with nothing stored when the look-up failed.
    int saveProduct(const ProductItem &product);
    // A blank product entered by the user; the new id, or -1.
    int insertEmptyProduct();
    bool clearImporter(int id);
    // Whether a waybill line, an act line, a stock batch or a cheque line
    // names the product. Foreign keys are off on every connection, so a
    // deleted product would silently drop those lines from every list that
    // joins on products. True also when the check itself fails (reported):
    // a product that may be in use is kept.
    bool isProductUsed(int id);
    // What became of a deletion asked for by the user.
    enum class Deletion { Deleted, InUse, Failed };
    // Deletes the product unless something names it, checked and deleted in
    // one statement: a document or stock stored after the user was asked
    // keeps it (InUse). A refused statement is logged, not shown (Failed).
    Deletion deleteUnusedProduct(int id);
    // What became of an EAN given to the products of an alcohol code.
    enum class EanWrite { Written, NoProduct, Failed };
    // Gives the EAN to every product of that alcohol code. An empty code
    // names no product (the directory's blank products share it): nothing
    // is written (NoProduct). A refused statement is logged, not shown
    // (Failed): the write runs in the background, and the code is asked
    // again while its products lack an EAN.
    EanWrite setEanByAlcCode(const QString &alcCode, const QString &ean);

    // The alcohol codes of the beer products that have no EAN yet.
    QStringList loadAlcCodesWithoutEan();
    // The alcohol codes of the products whose producer has no registration id.
    QStringList loadIncompleteProducts();

    // The product type of the kinds counted as beer.
    static const int BeerProductType = 1;
    // loadProductType of a product that cannot be read.
    static const int UnknownProductType = 255;

private:
    int findId(const QString &sql, const QString &value, bool *failed = nullptr);
    // findProduct; a failed statement also sets *failed when given.
    int lookupProduct(const ProductItem &product, bool *failed);
    // Inserts the record as a new row (beer kinds get product type 1).
    int insertRecord(const ProductItem &product);
    bool saveOrganisations(const ProductItem &product, int *producerId, int *importerId);
    void bindProduct(class QSqlQuery &query, const ProductItem &product, int producerId,
                     int importerId);
    QStringList loadAlcCodes(const QString &sql, bool skipEmpty);
};

#endif // DBPRODUCTSCONTROLLER_H
