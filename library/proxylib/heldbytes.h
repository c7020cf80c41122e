#ifndef HELDBYTES_H
#define HELDBYTES_H

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <functional>

class QObject;

// The bytes the proxy holds for all its clients, against one total
// (ProxyLimits::maxHeldBytes): what each connection has gathered of a
// request, the requests waiting for their turn, the request and answer of
// each exchange, and the answer bytes written to each client and not yet
// taken. Each holder counts its own part (HeldBytes) on the account of the
// client it holds them for, so that what a client holds (heldBy) is made of
// the very bytes the total is.
//
// An exchange, once started, runs to the UTM's answer and its answer is
// delivered: its bytes are counted and never refused. The clients' own bytes
// (gathered, waiting, not taken) are held to the total less a reserve kept
// for the exchanges (ProxyLimits::ExchangeReserveShare). Whichever bytes
// would pass their limit, room is made by closing the client that holds the
// most, its exchange's bytes counted with its own, not the one whose bytes
// came last.
class HeldBytesAccount
{
public:
    // Who was closed to make room.
    enum Closed { Another, TheAdder, Nobody };
    // Closes the client that holds the most (the adder counted with the
    // bytes it adds), or tells that the adder is the one to go.
    using CloseBiggest = std::function<Closed(const QObject *adder, qint64 more)>;

    qint64 held() const { return m_held; }
    // What the holders of that client count now: its gathering, its waiting
    // requests, its exchange's request and answer and what it has not taken.
    qint64 heldBy(const QObject *client) const { return m_byClient.value(client); }
    void setCloseBiggest(const CloseBiggest &closeBiggest) { m_closeBiggest = closeBiggest; }
    // The total in force.
    static qint64 total();
    // What the clients' bytes may bring the account to.
    static qint64 clientsTotal();
    // The warning of a client closed because the proxy would pass the total.
    static QString passedWarning(const QString &client, qint64 bytes);

private:
    friend class HeldBytes;
    // Closes clients until `more` bytes of the adder fit under the limit;
    // false when they do not.
    bool makeRoom(const QObject *adder, qint64 more, qint64 limit);

    qint64 m_held = 0;
    QHash<const QObject *, qint64> m_byClient;
    CloseBiggest m_closeBiggest;
};

// The part of one holder in the account. What it counts goes back to the
// account when it counts less and when it goes, so no road out of a holder
// leaves its bytes counted.
class HeldBytes
{
public:
    // The client whose bytes these are: an exchange's are its client's.
    HeldBytes(HeldBytesAccount *account, const QObject *client)
        : m_account(account)
        , m_client(client)
    {
    }
    ~HeldBytes() { set(0); }
    HeldBytes(const HeldBytes &) = delete;
    HeldBytes &operator=(const HeldBytes &) = delete;

    qint64 bytes() const { return m_bytes; }
    // Counts more of the client's bytes; false, and nothing counted, when
    // they would pass the clients' limit and this client holds the most.
    bool add(qint64 more);
    // Counts more bytes of an exchange, whatever the total: past it, the
    // clients holding the most are closed to make room.
    void grow(qint64 more);
    // Counts these bytes instead of what it counted: fewer, or bytes that
    // move here from another holder, which counted them until now.
    void set(qint64 bytes);

private:
    HeldBytesAccount *const m_account;
    const QObject *const m_client;
    qint64 m_bytes = 0;
};

// The room an array of this capacity takes for `needed` bytes: what it has
// when they fit, else half as much again at least, so that appending stays
// linear. The arrays the proxy counts grow this way, and what it counts of
// them is their room: the bytes they take, not only those they hold.
qint64 grownCapacity(qint64 capacity, qint64 needed);

#endif // HELDBYTES_H
