/*
 * Tracks documents under a (kind, id) key in two tables: a count of posts under way, raised and
 * lowered by the lifetime of a Posting, and the writes put in by owe() and taken out by
 * setStored(). A document is held while either table has its key. Each ledger enters itself in a
 * shared list while it lives, which lets the static heldNow() ask them all.
 */
#include "core/postingledger.h"

#include "db/sentdocuments.h"

namespace {

// The ledgers of the cores alive; all on the window's thread.
QList<const PostingLedger *> &liveLedgers()
{
    static QList<const PostingLedger *> ledgers;
    return ledgers;
}

} // namespace

PostingLedger::PostingLedger()
{
    liveLedgers().append(this);
}

PostingLedger::~PostingLedger()
{
    liveLedgers().removeOne(this);
}

PostingLedger::Posting::Posting(PostingLedger &ledger, Kind kind, quint32 id,
                                std::function<void()> ended)
    : m_ledger(ledger)
    , m_key(kind, id)
    , m_ended(std::move(ended))
{
    ++m_ledger.m_posting[m_key];
}

PostingLedger::Posting::~Posting()
{
    // A post nested in another of the same document takes the count 1, 2, 1, 0. The key must go at
    // 0, because isPosting() tests for its presence and not for the count.
    if (--m_ledger.m_posting[m_key] <= 0)
        m_ledger.m_posting.remove(m_key);
    // Called after the count has dropped, so a callback that asks isPosting() no longer sees this
    // mark.
    if (m_ended)
        m_ended();
}

bool PostingLedger::isPosting(Kind kind, quint32 id) const
{
    return m_posting.contains(Key(kind, id));
}

bool PostingLedger::holds(Kind kind, quint32 id) const
{
    return isPosting(kind, id) || isOwed(kind, id);
}

bool PostingLedger::heldNow(Kind kind, quint32 id)
{
    for (const PostingLedger *ledger : qAsConst(liveLedgers())) {
        if (ledger->holds(kind, id))
            return true;
    }
    return false;
}

bool PostingLedger::isUnconfirmed(Kind kind, quint32 id, int utmState, const QString &guid)
{
    return SentDocuments::isUnconfirmed(utmState, guid) && !heldNow(kind, id);
}

bool PostingLedger::isOwed(Kind kind, quint32 id) const
{
    return m_owed.contains(Key(kind, id));
}

PostingLedger::Owed PostingLedger::owed(Kind kind, quint32 id) const
{
    // With no entry this gives a default Owed, state 0 and an empty guid, which isUnstored() reads
    // as nothing unstored.
    return m_owed.value(Key(kind, id));
}

bool PostingLedger::isUnstored(Kind kind, quint32 id) const
{
    return !owed(kind, id).guid.isEmpty();
}

bool PostingLedger::hasUnstored() const
{
    for (const Owed &write : m_owed) {
        if (!write.guid.isEmpty())
            return true;
    }
    return false;
}

void PostingLedger::owe(Kind kind, quint32 id, const Owed &write)
{
    // Replaces an earlier write owed for the same document; the two are not merged.
    m_owed.insert(Key(kind, id), write);
}

QList<quint32> PostingLedger::owing(Kind kind) const
{
    QList<quint32> ids;
    for (auto it = m_owed.cbegin(); it != m_owed.cend(); ++it) {
        if (it.key().first == kind)
            ids << it.key().second;
    }
    return ids;
}

void PostingLedger::setStored(Kind kind, quint32 id)
{
    m_owed.remove(Key(kind, id));
}
