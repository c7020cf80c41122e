#ifndef POSTINGLEDGER_H
#define POSTINGLEDGER_H

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

// What the core holds of the documents it posts to the UTM beyond their
// rows: those it is posting now, from the moment it takes one up until what
// the UTM answered is stored, and the writes owed to the rows of those whose
// answer could not be stored (the guid and state of one the UTM took, the
// state of one it refused), kept until a later write gets through. Every road
// that posts a stored document marks it here, and every deletion asks here
// first (TessarinCore::deletion): a document held here is never deleted.
// The entries are keyed by the row id, which the database gives again once
// the highest row is deleted; as the row of a held document cannot go, no
// entry passes to a document that later gets its id.
class PostingLedger
{
    using Key = QPair<int, quint32>;

public:
    enum Kind { Waybill, Act };

    PostingLedger();
    ~PostingLedger();

    // Marks the document as being posted for its own lifetime; ended runs
    // when the mark is dropped.
    class Posting
    {
    public:
        Posting(PostingLedger &ledger, Kind kind, quint32 id,
                std::function<void()> ended = nullptr);
        ~Posting();

    private:
        Q_DISABLE_COPY(Posting)
        PostingLedger &m_ledger;
        const Key m_key;
        const std::function<void()> m_ended;
    };

    // What a document's row still lacks of the UTM's answer: the UTM state,
    // and the guid when the UTM took it (empty otherwise).
    struct Owed
    {
        int utmState = 0;
        QString guid;
    };

    bool isPosting(Kind kind, quint32 id) const;
    // Being posted, or its row still lacks what the UTM answered.
    bool holds(Kind kind, quint32 id) const;
    // Whether the ledger of a running core holds the document. The lists
    // and windows ask it whatever they show of a row: a row being posted
    // looks like one whose post was cut short.
    static bool heldNow(Kind kind, quint32 id);
    // Whether a document in these stored states is one whose sending is not
    // confirmed (SentDocuments::isUnconfirmed) and no core holds it: shown
    // so, offered to go again or to be deleted.
    static bool isUnconfirmed(Kind kind, quint32 id, int utmState, const QString &guid);
    bool isOwed(Kind kind, quint32 id) const;
    Owed owed(Kind kind, quint32 id) const;
    // Taken by the UTM, what it answered not stored yet.
    bool isUnstored(Kind kind, quint32 id) const;
    bool hasUnstored() const;
    void owe(Kind kind, quint32 id, const Owed &write);
    QList<quint32> owing(Kind kind) const;
    void setStored(Kind kind, quint32 id);

private:
    Q_DISABLE_COPY(PostingLedger)
    // A count: a document may be taken up again inside its own post (a
    // session's step reached from the post's wait).
    QHash<Key, int> m_posting;
    QHash<Key, Owed> m_owed;
};

#endif // POSTINGLEDGER_H
