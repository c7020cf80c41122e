/*
 * Decides from a document's states, guid and server id whether it may still be changed or deleted.
 * Some rules exist twice, as a function for a loaded document and as an SQL condition for
 * statements; the two forms must name the same states.
 */
#include "db/sentdocuments.h"

#include "records/serversynceditem.h"
#include "records/utmstoreditem.h"

namespace SentDocuments {

bool isFinal(int utmState)
{
    return utmState == UtmStoredItem::NotSent || utmState == UtmStoredItem::SentToUtm
        || utmState == UtmStoredItem::ProcessedInUtm || utmState == UtmStoredItem::LoadedFromUtm;
}

QString changeableRows()
{
    // The same four states as in isFinal(): a state added to one belongs in the other. A row whose
    // utm_state is NULL doesn't match either, as NULL passes no "not in".
    return QStringLiteral("utm_state not in (%1, %2, %3, %4)")
        .arg(UtmStoredItem::NotSent)
        .arg(UtmStoredItem::SentToUtm)
        .arg(UtmStoredItem::ProcessedInUtm)
        .arg(UtmStoredItem::LoadedFromUtm);
}

bool mayDeleteWaybill(qint64 srvId, int utmState, const QString &guid)
{
    // Asked first, since the sent state is not among the states accepted below.
    if (isUnconfirmed(utmState, guid))
        return !knownToServer(srvId);
    return utmState == UtmStoredItem::SendFailed || utmState == UtmStoredItem::UtmDraft;
}

bool mayDeleteAct(int srvState, qint64 srvId, int utmState, const QString &guid)
{
    if (isUnconfirmed(utmState, guid))
        return !knownToServer(srvId);
    return srvState == ServerSyncedItem::Draft
        && (utmState == UtmStoredItem::UtmDraft || utmState == UtmStoredItem::NotSent
            || utmState == UtmStoredItem::SendFailed);
}

bool knownToServer(qint64 srvId)
{
    return srvId > 0;
}

bool isUnconfirmed(int utmState, const QString &guid)
{
    return utmState == UtmStoredItem::SentToUtm && guid.isEmpty();
}

QString unconfirmedReason()
{
    return QStringLiteral("Ответ УТМ на отправку не получен или не записан: УТМ мог получить "
                          "документ, а мог и не получить.");
}

QString unconfirmedRows(const QString &alias)
{
    // The dot belongs to the prefix: alias "w" gives "w.utm_state" and "w.guid", no alias the bare
    // names.
    const QString prefix = alias.isEmpty() ? QString() : alias + QLatin1Char('.');
    // coalesce lets a NULL guid count as empty, as isEmpty() does for a null string.
    return QStringLiteral("%1utm_state = %2 and coalesce(%1guid, '') = ''")
        .arg(prefix)
        .arg(UtmStoredItem::SentToUtm);
}

} // namespace SentDocuments
