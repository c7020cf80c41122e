#ifndef DBWAYBILLSCONTROLLER_H
#define DBWAYBILLSCONTROLLER_H

#include "db/utmstoredandsynceddbtable.h"
#include "records/waybillitem.h"
#include "records/waybillpositionitem.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class DbProductsController;
class QSqlQuery;

// The waybills, received and made here: one row of "docs" per version of a
// waybill, its lines in "doc_positions" and the excise marks of each line in
// "doc_fmarks". A waybill is stored and deleted whole: its row, lines, marks
// and the organisations and products it names are written in one transaction
// that a failure undoes entirely.
class DbWaybillsController : public UtmStoredAndSyncedDbTable
{
    Q_OBJECT

public:
    explicit DbWaybillsController(QObject *parent = nullptr);

    // The server's verdict on a waybill, found by the registration id in the
    // answer's local GUID, else by the answer's local id; false, writing
    // nothing, when neither names a row.
    bool setSrvState(const DocsStompResponse &response) override;
    bool setSrvStateById(quint32 id, ServerSyncedItem::DocState state) override;
    // The answer stored on the row of its local id, with no look-up by key:
    // for the waybills that come from the maker's server.
    bool setSrvStateByLocalId(const DocsStompResponse &response);

    // The larger of the largest id and the settings' lower bound
    // (MAX_ID_WAYBILLS); a new waybill takes this plus one.
    quint32 nextId();

    // Look-ups: the id, or -1 when there is none (a failed statement is
    // reported).
    int findByWbrId(const QString &wbrId);
    int findByWbrId(const WaybillItem &waybill);
    int findByGuid(const QString &guid);
    // The waybill that the maker's server's createEgaisDoc made with that
    // number and date (a row of the current client with neither registration
    // id nor identity, which every other waybill has); -1 when there is
    // none, -1 and *failed set when the statement fails (reported).
    int findMadeByCommand(const QString &number, const QDateTime &date, bool *failed);
    // The version that the received waybill replaces: of the rows of its
    // shipper, date and number, the one with the nearest registration id
    // below its own (EGAIS gives them rising, whatever order the versions
    // reach the UTM in); -1 when there is none or the order cannot be told.
    int findReplacedWaybill(const WaybillItem &waybill);
    // Links the versions of a received waybill (the rows of its shipper,
    // date and number) in the order of their registration ids: each names
    // the next as its successor, the newest none. A row whose registration
    // id cannot be ordered beside the waybill's keeps its link and is
    // logged. One unit of work; the rows given a successor now, oldest
    // first, go to *linked. False with nothing changed when a statement
    // failed (reported).
    bool linkVersions(const WaybillItem &waybill, QList<int> *linked);
    // The ids of the rows of the waybill's shipper, date and number: the
    // versions of its document stored. False when a statement failed
    // (reported).
    bool findVersions(const WaybillItem &waybill, QList<int> &ids);
    // Whether the row has a successor.
    bool isReplaced(int id);
    // A null text when there is no such row.
    QString loadFormBUrl(quint32 id);

    // The waybill with its organisations, lines, products and marks, and the
    // registration id of its successor; local id -1 when there is no such row.
    WaybillItem loadWaybill(int id);
    // One line with its product and marks; a default line (id -1) when there
    // is no such row.
    WaybillPositionItem loadPosition(quint32 positionId);
    QStringList loadPositionMarks(quint32 positionId);
    // The next waybill of the current client to upload to the maker's server:
    // waiting (state 0), or received or sent (3, 4) more than 2400 s ago;
    // rows without a successor first. False when there is none.
    bool loadWaybillToSend(WaybillItem &waybill);
    // The oldest waybill of the current client not yet sent to the UTM.
    bool loadDeferredWaybill(WaybillItem &waybill);
    // The waybills of the current client whose sending is not confirmed
    // (SentDocuments::isUnconfirmed), in id order; false when they cannot be
    // read.
    bool loadUnconfirmedIds(QList<int> &ids);
    // Appends the current client's waybills whose UTM copy is older than the
    // clean-up age (local id, UTM URL and form-B URL), in order of id; true
    // when there was at least one.
    bool loadExpiredUtmUrls(QList<WaybillItem> &waybills);

    // Stores a new waybill of the current client with its organisations,
    // lines, products and marks, all or nothing; the new id, or -1.
    int insertWaybill(const WaybillItem &waybill);
    // A received waybill: inserted when its registration id is new (or empty),
    // else the stored row takes the UTM URL and form-B URL of this copy (or,
    // without a form-B URL, only an empty UTM URL is filled) and, with a name
    // given, the consignee name. The row id, or -1.
    int saveIncomingWaybill(const WaybillItem &waybill);
    // A new outgoing waybill dated now (draft for the server and the UTM),
    // shipped by this organisation; with a source, a return of it
    // (createReturn). The new id, or -1.
    int createWaybill(const WaybillItem *source = nullptr);
    // A line of a return whose marks' sale could not be checked (a read of
    // the database failed): it keeps the marks it came with, and the send
    // checks them again.
    struct UncheckedLine
    {
        QString formBRegId;
        // How many of its marks went unchecked.
        int marks = 0;
    };
    struct MadeReturn
    {
        // -1 when it was not stored.
        int id = -1;
        QList<UncheckedLine> unchecked;
        // Not made: a read of the stock failed.
        bool stockUnread = false;
    };
    // A new return of the source, dated now, holding the source lines whose
    // batch is in stock (findBatch), each cut to the stock quantity and
    // carrying only the marks it may send (sendableMarks); a line whose
    // check could not be made is left as it came, and named in what is
    // returned for the user to be told.
    MadeReturn createReturn(const WaybillItem &source);

    // What a line of a waybill issued here may carry of its excise marks:
    // those the stock still holds in its batch (the line's form B under its
    // alc code, DbStoreController::heldMarks), the first of them up to the
    // line's quantity. A mark that may be a sold bottle's never goes: where
    // the batch or its marks are not in stock, none; nor one whose sale could
    // not be checked (unchecked).
    struct SendableMarks
    {
        QStringList marks;
        // The line's marks, non-empty texts in order.
        QStringList carried;
        bool batchInStock = false;
        bool marksKnown = false;
        // Carried marks the stock no longer holds, and held ones past the
        // quantity.
        int notHeld = 0;
        int unchecked = 0;
        int pastQuantity = 0;
    };
    // A read of the stock's marks that failed leaves them all unchecked.
    // The lines of `waybillId` (the waybill the line belongs to) do not count
    // as having taken its marks away (DbStoreController::markFate).
    SendableMarks sendableMarks(const WaybillPositionItem &line, int waybillId = -1);
    // Whether a waybill received from that organisation brought the batch of
    // that form B with excise marks.
    bool batchArrivedMarked(int shipperId, const QString &formBRegId);
    // Rewrites the header and the lines of a stored waybill (lines with an id
    // updated, others inserted, lines the record no longer has deleted with
    // their marks), saving its consignee and supplier; all or nothing.
    bool saveWaybill(const WaybillItem &waybill);
    // Deletes the waybill with its lines, marks, tickets and acts (with their
    // lines, marks and tickets); an older version that it replaced is
    // unchained. All or nothing.
    bool deleteWaybill(quint32 id);
    // A new line of a stored waybill with its product and its non-empty
    // marks, all or nothing; the new line id, or -1.
    int insertPosition(const WaybillPositionItem &position, quint32 docId);
    // The new mark id, or -1.
    int insertMark(const QString &mark, quint32 positionId);

    // EGAIS's registration of a waybill sent from here, all or nothing: its
    // registration id, its form B's URL and UTM state 2 (processed in the
    // UTM), and, when `queue`, server state 0, so that the document queue
    // uploads it again with its registration id.
    bool recordRegistration(quint32 id, const QString &wbrId, const QString &formBUrl, bool queue);

    // Field setters; reported failures, except setFormBUrl and
    // fillFormARegIds.
    void setNewDocId(int oldId, int newId);
    bool setWbrId(quint32 id, const QString &wbrId);
    bool setGuid(quint32 id, const QString &guid);
    bool setXmlVersion(quint32 id, qint8 xmlVersion);
    bool setConsigneeName(quint32 id, const QString &name);
    // Also stamps the UTM state time.
    bool setFormBUrl(quint32 id, const QString &url);
    bool clearFormBUrl(quint32 id);
    // Gives every line with an empty form-A id the form-A id of the stock row
    // of its form-B id.
    bool fillFormARegIds();

private:
    // Stores a new waybill issued here, dated now, as a draft: its id or -1.
    int insertDraft(WaybillItem &waybill);
    struct LineQueries;

    int insertRows(const WaybillItem &waybill);
    // A line saved from the waybill's editor names the product chosen there
    // (DbProductsController::chosenProduct); any other is found by its code.
    int insertLine(const WaybillPositionItem &position, quint32 docId,
                   DbProductsController &products, LineQueries &queries, bool chosen = false);
    int insertMark(const QString &mark, quint32 positionId, QSqlQuery &query, bool reported);
    bool updateWaybillHeader(const WaybillItem &waybill);
    bool savePositions(const WaybillItem &waybill);
    bool updatePosition(const WaybillPositionItem &position, DbProductsController &products,
                        LineQueries &queries);
    bool replacePositionMarks(const WaybillPositionItem &position, LineQueries &queries);
    // The values of a line that its insert and its update both write.
    static void bindLine(QSqlQuery &query, const WaybillPositionItem &position, int productId);
    bool deleteRows(quint32 id);

    // Fills the record from the columns that the statement selected, then its
    // organisations.
    void fillHeader(const QSqlQuery &query, WaybillItem &waybill);
    bool loadPositions(int docId, QList<WaybillPositionItem> &positions);
    // A line with its product; its marks are left empty.
    WaybillPositionItem readPosition(const QSqlQuery &query);
    bool loadOne(const QString &sql, WaybillItem &waybill, bool reported);

    int findId(const QString &sql, const QString &name, const QVariant &value,
               bool *failed = nullptr);

    struct Version
    {
        int id = -1;
        QString wbrId;
        int successor = 0; // id_new_doc; 0 for none
    };
    // The rows of the waybill's shipper, date and number; false when a
    // statement failed (reported).
    bool loadVersions(const WaybillItem &waybill, QList<Version> &versions);
    // Those of the rows that can be ordered beside the waybill by their
    // registration ids, oldest first; the others are logged when `told`.
    static QList<Version> orderedVersions(const WaybillItem &waybill,
                                          const QList<Version> &versions, bool told);
};

#endif // DBWAYBILLSCONTROLLER_H
