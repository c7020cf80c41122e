#ifndef UTMSTOREDANDSYNCEDDBTABLE_H
#define UTMSTOREDANDSYNCEDDBTABLE_H

#include "db/iutmstoreddbtablecontroller.h"
#include "db/synceddbtablecontroller.h"

#include <optional>

// Base of the waybill, act and ticket tables: synchronised with the maker's
// server and sent to the UTM. Failures of its statements are not reported;
// they show in the results.
class UtmStoredAndSyncedDbTable : public SyncedDbTableController, public IUtmStoredDbTableController
{
    Q_OBJECT
    Q_INTERFACES(IUtmStoredDbTableController)

public:
    UtmStoredAndSyncedDbTable(const QString &tableName, QObject *parent = nullptr);

    bool clearUtmUrl(quint32 id) override;
    bool setUtmUrl(quint32 id, const QString &url) override;
    // Empty also when the statement fails (logged).
    QString utmUrl(quint32 id) override;
    // Stores the URL (stamping the UTM state time) only while the row has
    // none, in one statement: a stored URL that cannot be read is never
    // taken for none. Failed when the statement failed (logged).
    enum class UrlStore { Stored, Kept, Failed };
    UrlStore storeUtmUrlIfNone(quint32 id, const QString &url);
    bool setUtmState(quint32 id, int state) override;
    int utmState(quint32 id) override;

    // Sets the UTM state of the row only while it still has the state
    // `from`, so that a change made on a stale view of the row (the core
    // having sent the document meanwhile) takes no effect. True when the row
    // changed; a failing statement is logged.
    bool replaceUtmState(quint32 id, int from, int to);

    // Of the tables of the documents posted to the UTM (waybills and acts),
    // which keep the guid the UTM gave each.
    // Marks the document as sent before its POST, its guid cleared: until
    // what the UTM answers is stored, its row says that its sending is not
    // confirmed (SentDocuments::isUnconfirmed). Whether the row changed.
    bool markSent(quint32 id);
    // Writes what the UTM answered to a POST: the state and the guid (empty
    // for a refusal) in one statement, so that a row never shows the state
    // of a document the UTM took without the guid it gave, which is all that
    // its tickets are matched by. Whether the row changed.
    bool setUtmStateAndGuid(quint32 id, int state, const QString &guid);
    // Puts an unconfirmed document back among those waiting to go; only
    // while it is unconfirmed. Whether the row changed.
    bool requeueUnconfirmed(quint32 id);

    // utmState of a row that does not exist or cannot be read.
    static const int UnknownUtmState = 100;

private:
    // Sets the row's UTM state, and its guid when one is given, where the
    // condition (internal values only) holds too; whether the row changed.
    bool changeUtmState(quint32 id, int state, const std::optional<QString> &guid,
                        const QString &condition);
};

#endif // UTMSTOREDANDSYNCEDDBTABLE_H
