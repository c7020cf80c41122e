#ifndef SYNCEDDBTABLECONTROLLER_H
#define SYNCEDDBTABLECONTROLLER_H

#include "db/abstractdbcontroller.h"
#include "records/serversynceditem.h"

class DocsStompResponse;
class QDateTime;

// Base of the tables whose rows are synchronised with the maker's server:
// records a row's server state, server id and object version.
class SyncedDbTableController : public AbstractDbController
{
    Q_OBJECT

public:
    SyncedDbTableController(const QString &tableName, QObject *parent = nullptr);

    // Stores the server's answer on the row named by the answer's local id;
    // a server id of 0 is stored as NULL. Failures are reported.
    virtual bool setSrvState(const DocsStompResponse &response);
    // Sets the row's server state and stamps its state time. Failures are
    // reported.
    virtual bool setSrvStateById(quint32 id, ServerSyncedItem::DocState state);

    // The highest server object version of the table (0 when there is no row),
    // with the id and server id of that row when the pointers are given.
    qint64 loadLastSynced(int *id, qint64 *srvId);
    // The local id of the row with that server id; -1 when no row has it,
    // LookupFailed (reported) when the statement fails: no answer, which a
    // caller must not take for "no row", or it would store the document a
    // second time.
    static const qint64 LookupFailed = -2;
    qint64 findBySrvId(quint64 srvId);
    // The highest local id of the table (0 when there is no row), or -1 when
    // it cannot be read.
    qint64 lastLocalId();

    // Seconds after which a row received by or sent to the server (state 3
    // or 4) without a final answer is offered for upload again.
    static const int ResendAfterSecs = 2400;

protected:
    // Stores the answer on the row that a look-up by its local GUID found (an
    // id above 0), else on the row its local id names; false, writing
    // nothing, when neither names one.
    bool setSrvStateOfFound(const DocsStompResponse &response, int foundId);
    // Splits the key of a ticket's answer, "<name>_<time in ms since the
    // epoch>". False for another form or an empty name: the empty name would
    // match the rows that have none yet, which the answer does not name.
    static bool splitTimedKey(const QString &key, QString &name, QDateTime &time);
};

#endif // SYNCEDDBTABLECONTROLLER_H
