#ifndef DBSTORECONTROLLER_H
#define DBSTORECONTROLLER_H

#include "db/synceddbtablecontroller.h"
#include "records/store.h"
#include "records/storeitem.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

class DbProductsController;

// The stock as the UTM last reported it: the table "store" holds the
// positions of the last rests reply of each kind (StoreItem::Stock, the
// warehouse, and StoreItem::Shop, the shop floor), "store_fmarks" the excise
// marks of stock positions, and the settings table the rests dates and the
// upload states. A rests reply of one kind replaces all positions of that
// kind, with their marks, in one transaction; the other kind stays.
//
// Position ids are given by saveStore (one above the largest id left), so
// ids of replaced positions are given again.
class DbStoreController : public SyncedDbTableController
{
    Q_OBJECT

public:
    static const QString TableName;

    explicit DbStoreController(QObject *parent = nullptr);

    // Deletes the positions of the kind (not their marks); whether it ran.
    bool deleteByKind(int kind);
    // The form-A registration and the quantity in stock of a form B held
    // under that product; false, leaving the outputs untouched, when there
    // is none.
    bool findFormA(const QString &formBRegId, quint32 productId, QString &formARegId,
                   quint32 &quantity);
    // A batch in stock as a document's line names it.
    struct Batch
    {
        quint32 positionId = 0;
        QString formARegId;
        quint32 quantity = 0;
    };
    // The first position holding the form B under any product of the alc
    // code: the rests name whichever product of the code was first when they
    // were written, and the directory may hold another of it since. False,
    // the batch untouched, when there is none, and when the read failed:
    // then `failed` (where given) is set, a failed read being no answer that
    // the batch is gone.
    bool findBatch(const QString &formBRegId, const QString &alcCode, Batch &batch,
                   bool *failed = nullptr);
    // What became of an excise mark since the UTM last listed it in the
    // stock: still held; sold by a register's cheque; gone with one of the
    // shop's own documents that EGAIS took or that is on its way to it (a
    // write-off act, a return or a shipment issued here, queued, sent or
    // processed and not refused by EGAIS's last ticket), the waybill being
    // sent itself left out (`exceptWaybill`); or not known, a read having
    // failed. Given `listedAt`, when EGAIS made the UTM's answer that lists
    // the mark (its rests date as a UTC stamp, marksListedAt's `madeAt`), a
    // document that went before it (sent or processed, its UTM state stamped
    // earlier) no longer counts: the answer was made after it and tells the
    // mark held (a shipment its consignee refused brings its marks back). One
    // that went after the answer was made counts, whenever it was read.
    enum class MarkFate { Held, Sold, LeftWithDocument, Unchecked };
    MarkFate markFate(const QString &mark, int exceptWaybill, const QString &listedAt = QString());
    // When the UTM's last answer on the marks of the batch at that position
    // was stored, as the database stamps a UTM state ("yyyy-MM-dd
    // hh:mm:ss", UTC); empty when not known (no answer since the warehouse's
    // stock was last stored, or a read failed, `failed` then set: the shop's
    // documents then count as they stand).
    // `madeAt`: when EGAIS made that answer (its rests date) in the same
    // form; empty when not stored or unreadable.
    QString marksListedAt(quint32 positionId, bool *failed = nullptr, QString *madeAt = nullptr);
    // Of the marks, in their order, those the shop still holds in the batch
    // at that position: among the batch's marks as the UTM last reported
    // them, and held since (markFate). When the stock holds no marks of the
    // position (never asked, or dropped with the position by a rests reply
    // since) they are not known: `known` is false and none is held; but when
    // the UTM's last answer on the batch listed none, they are known and
    // none is held. A read of
    // the stock's marks that failed tells nothing either way: `readFailed`,
    // and every mark given is counted as unchecked. A mark whose fate could
    // not be checked may be a sold bottle's: it is not held, and counted as
    // unchecked. The marks not held are counted by why, for the user to be
    // told.
    struct HeldMarks
    {
        QStringList marks;
        bool known = false;
        bool readFailed = false;
        int unchecked = 0;
        // Not among the batch's marks in the UTM's last answer.
        int notListed = 0;
        int sold = 0;
        int leftWithDocument = 0;
    };
    HeldMarks heldMarks(quint32 positionId, const QStringList &marks, int exceptWaybill = -1);
    // Of a document line's marks (of the batch of that form B under that alc
    // code, findBatch), those the shop is known no longer to hold, by why:
    // left out of the UTM's last answer on the batch's marks, sold, gone with
    // another document of the shop's (heldMarks), or not checked (a read
    // failed). Where the batch's marks are not known, each mark's own fate
    // (markFate) says. Every road that posts a waybill asks it before it
    // posts; the waybill's window asks heldMarks and takes out besides the
    // marks not known to be held.
    struct GoneMarks
    {
        int notListed = 0;
        int sold = 0;
        int leftWithDocument = 0;
        int unchecked = 0;
        bool any() const { return notListed + sold + leftWithDocument + unchecked > 0; }
    };
    GoneMarks goneMarks(const QString &formBRegId, const QString &alcCode, const QStringList &marks,
                        int exceptWaybill);

    // The rests date of the last saved document of the kind (LAST_QUERY_RESTS_DATE
    // for the warehouse, LAST_QUERY_RESTS_SHOP_DATE otherwise); null before any.
    QDateTime restsDate(StoreItem::StoreKind kind);
    // Records the upload state of the warehouse or the shop-floor stock,
    // stamped now; false for any other kind, which stores nothing.
    static bool setRestsSrvState(quint8 state, StoreItem::StoreKind kind);
    // The upload state of the warehouse stock, or of the shop floor for any
    // other kind.
    static quint32 restsSrvState(StoreItem::StoreKind kind);
    // Records the overall stock state, stamped now; whether both were stored.
    static bool setStoreState(int state);

    // Marks every position of the kind as not yet sent to the maker's server.
    bool resetSrvStateByKind(int kind);

    // Whether a position holds that form B.
    bool hasPosition(const QString &formBRegId);
    // The id of the first position holding that form B; 0 when none.
    int findByFormB(const QString &formBRegId);

    bool deleteMarks(quint32 positionId);
    // Makes the marks of the position exactly the list, in one transaction;
    // false (reported, earlier marks kept) on a failure, and false without a
    // report for position 0.
    bool replaceMarks(quint32 positionId, const QStringList &marks);
    // As replaceMarks for the position holding the form B, stamping the
    // answer's arrival with them (marksListedAt), in one unit. An answer
    // whose rests date is older than that of the answer kept changes
    // nothing (true): the newer answer stays.
    bool replaceMarksByFormB(const QString &formBRegId, const QStringList &marks,
                             const QDateTime &restsDate = QDateTime());
    bool deleteAllMarks();
    // The marks of the position holding that form B, in stored order.
    QStringList loadMarksByFormB(const QString &formBRegId);

    // Inserts the position under the id, its product found or stored first;
    // -1 when the product or the row cannot be stored (reported), else not -1.
    int insertPosition(const StoreItem &position, quint32 id);
    // Replaces the stock of the kind with the document's positions (each
    // written with that kind), drops the marks of the positions replaced and
    // any mark whose position is gone, then stores the document's rests
    // date. All or nothing: on any failure, reported, the earlier stock and
    // marks stay and false is returned.
    bool saveStore(const Store &store, StoreItem::StoreKind kind);
    // saveStore and setStoreState as one unit: a stock kept without its
    // state would read as loaded already and never start its upload.
    bool saveStoreWithState(const Store &store, StoreItem::StoreKind kind, int storeState);
    // The stock of the warehouse or the shop floor in id order, with the
    // kind's rests date. False, reported and the document untouched, for
    // another kind, a failed statement or a product whose producer has no
    // FSRAR id.
    bool loadStore(Store &store, StoreItem::StoreKind kind);
    // As loadStore, but only the first `limit` positions (-1: all) whose id
    // is above `afterId`: a large stock read a part at a time. A product
    // found in `products` (by id) is taken from there, one read is added to
    // it: the parts of one stock then carry their products as first read.
    bool loadStorePart(Store &store, StoreItem::StoreKind kind, qint64 afterId, int limit,
                       QHash<int, ProductItem> &products);
    // The products of the positions of the kind, each read once with its
    // producer and importer, by id: what a read of the whole kind would
    // refuse, found without reading every position. False, reported and
    // `products` untouched, for another kind, a failed statement, or a
    // position that loadStore would refuse (the first in id order is named).
    bool loadStoreProducts(StoreItem::StoreKind kind, QHash<int, ProductItem> &products);
    // The number of positions of the kind; -1, reported, when it cannot be
    // read.
    int countStore(StoreItem::StoreKind kind);
    // One position with its product; false, the position untouched, when
    // there is no such row.
    bool loadPosition(StoreItem &position, quint32 id);
    bool loadPositionByFormB(StoreItem &position, const QString &formBRegId);

private:
    // The condition on the rows of the kind (table alias s); empty, reported,
    // for another kind.
    QString kindFilter(StoreItem::StoreKind kind);
    // Whether stock of the product can be uploaded; reported when not.
    bool uploadable(const ProductItem &product);
    bool readStore(Store &store, StoreItem::StoreKind kind, const QString &part, qint64 afterId,
                   int limit, QHash<int, ProductItem> &products);
    int insertPosition(const StoreItem &position, quint32 id, DbProductsController &products);
    // The store row of a position whose product is stored under `productId`.
    int insertRow(const StoreItem &position, int storeKind, quint32 id, int productId);
    // Runs a statement; its error text goes to `error` when given.
    bool exec(const QString &sql, QString *error = nullptr);
};

#endif // DBSTORECONTROLLER_H
