#include "core/postingledger.h"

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
    if (--m_ledger.m_posting[m_key] <= 0)
        m_ledger.m_posting.remove(m_key);
    if (m_ended)
        m_ended();
}

bool PostingLedger::isPosting(Kind kind, quint32 id) const
{
    return m_posting.contains(Key(kind, id));
}

bool PostingLedger::isUnstored(Kind kind, quint32 id) const
{
    return m_unstored.contains(Key(kind, id));
}

QString PostingLedger::unstoredGuid(Kind kind, quint32 id) const
{
    return m_unstored.value(Key(kind, id));
}

void PostingLedger::setUnstored(Kind kind, quint32 id, const QString &guid)
{
    m_unstored.insert(Key(kind, id), guid);
}

QList<quint32> PostingLedger::unstored(Kind kind) const
{
    QList<quint32> ids;
    for (auto it = m_unstored.cbegin(); it != m_unstored.cend(); ++it) {
        if (it.key().first == kind)
            ids << it.key().second;
    }
    return ids;
}

void PostingLedger::setStored(Kind kind, quint32 id)
{
    m_unstored.remove(Key(kind, id));
}
