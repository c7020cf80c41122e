#ifndef DBACTSCONTROLLER_H
#define DBACTSCONTROLLER_H

#include "db/utmstoredandsynceddbtable.h"
#include "records/actitem.h"
#include "records/ticketitem.h"

#include <QList>
#include <QMap>
#include <QStringList>

class QSqlQuery;

// The acts of every kind (on a waybill and on the stock) in "acts", their
// positions with form-A data in "act_positions" and the excise marks of the
// positions in "act_fmarks"; the kinds' names in "act_types". Act ids are
// given here (the larger of the largest id and MAX_ID_ACTS, plus one),
// position and mark ids by SQLite. An act and its positions and marks are
// written as one unit: a failure leaves nothing of the unit behind.
class DbActsController : public UtmStoredAndSyncedDbTable
{
    Q_OBJECT

public:
    explicit DbActsController(QObject *parent = nullptr);

    // The larger of the largest act id and MAX_ID_ACTS; a new act gets one
    // more.
    int nextId();
    // The next number of the acts of every kind but repeal requests, and of
    // repeal requests; 1 when there is none or the statement fails.
    int nextActNumber();
    int nextRepealActNumber();

    // The id of the act with that GUID; -1 when there is none. Reported.
    int findByGuid(const QString &guid);
    // The act's localId, or -1. Not reported.
    int storeGuid(const ActItem &act);
    bool setGuid(int id, const QString &guid);
    bool setRegId(int id, const QString &regId);
    // Stores EGAIS's ticket on the act (its egaisObjectLocalId) and the
    // registration id it brings as one unit; whether both were kept.
    bool saveTicketWithRegId(const TicketItem &ticket);
    // The id of the act received from the UTM under that URL for that
    // waybill, number and date; -1 when there is none. A failed look-up is
    // reported and sets *failed: it says nothing of the act.
    int findIncomingAct(const QString &utmUrl, int docId, const QString &actNumber,
                        const QDate &actDate, bool *failed);
    // The id of a repeal request of the waybill stored here under that id,
    // with that number and date, that the UTM took or may have taken (UTM
    // state sent, processed or loaded) and that is no document of the
    // maker's server (no server id); -1 when there is none, and always for
    // a docId of 0 or less (a request of a waybill not stored here names
    // none). A failed look-up is reported and sets *failed.
    int findRepealRequest(int docId, const QString &actNumber, const QDate &actDate, bool *failed);

    // Deletes the act with its positions, their marks and its tickets; all or
    // nothing.
    bool deleteAct(int id);
    // Deletes every act of the waybill as deleteAct does; all or nothing.
    bool deleteActsOfWaybill(int docId);
    // The ids of the waybill's acts; false when they cannot be read.
    bool actsOfWaybill(int docId, QList<int> &ids);

    // A new empty draft act of the kind, numbered and dated today; its id or
    // -1.
    int createAct(int typeId);
    // Stores a new act with its positions (products found or stored) and
    // marks; the new id, or -1 with nothing stored.
    int insertAct(const ActItem &act);
    // Rewrites a stored act's header and positions: new positions inserted,
    // stored ones updated, those missing from the act deleted. All or
    // nothing.
    bool saveAct(const ActItem &act);

    // The act with its positions, their products, form-A data and marks; the
    // default record (localId -1) for -1 or a missing row.
    ActItem loadAct(int id);
    // One position with its product, form-A data and marks; a default
    // position (id 0) when there is none.
    ActPositionItem loadPosition(int positionId);
    QStringList loadPositionMarks(int positionId);
    QMap<quint8, QString> loadActTypes();

    // The first act of the current client not yet sent to the UTM: an act on
    // one of the client's waybills, or a stock act. False when there is none.
    bool loadDeferredAct(ActItem &act);
    // The acts of the current client whose sending is not confirmed
    // (SentDocuments::isUnconfirmed), in id order; false when they cannot be
    // read.
    bool loadUnconfirmedIds(QList<int> &ids);
    // The first act of the current client to upload to the maker's server:
    // its waybill processed on the server, the act itself waiting, or
    // received or sent more than 2400 seconds ago. Positions without form-A
    // data or marks; docId is the waybill's server id.
    bool loadActToSend(ActItem &act);
    // The acts of a waybill as records holding only localId, utmUrl and
    // utmStateDate, in id order; false when there is none.
    bool loadActUrls(QList<ActItem> &acts, int docId);

    // The server's answer about an act, found by the GUID in the answer's
    // local GUID, else by its local id.
    bool setSrvState(const DocsStompResponse &response) override;
    bool setSrvStateById(quint32 id, ServerSyncedItem::DocState state) override;

private:
    int nextNumber(const QString &condition);
    int insertRows(const ActItem &act);
    bool updateActHeader(const ActItem &act);
    bool savePositions(const ActItem &act);
    // A line saved from the act's editor names the product chosen there
    // (DbProductsController::chosenProduct); any other is found by its code.
    int insertPosition(const ActPositionItem &position, int actId, bool chosen = false);
    bool updatePosition(const ActPositionItem &position);
    int insertMark(const QString &fmark, int positionId);
    bool replacePositionMarks(const ActPositionItem &position);
    void bindPosition(QSqlQuery &query, const ActPositionItem &position, int productId);
    ActPositionItem positionFromQuery(const QSqlQuery &query);
};

#endif // DBACTSCONTROLLER_H
