#ifndef HELDBYTES_H
#define HELDBYTES_H

#include <QString>
#include <QtGlobal>

// The bytes the proxy holds for all its clients, against one total
// (ProxyLimits::maxHeldBytes): what each connection has gathered of a
// request, the requests waiting for their turn, the request and answer of
// each exchange, and the answer bytes written to each client and not yet
// taken. Each holder counts its own part (HeldBytes).
class HeldBytesAccount
{
public:
    qint64 held() const { return m_held; }
    // The total in force.
    static qint64 total();
    // The warning of a client closed because the proxy would pass the total.
    static QString passedWarning();

private:
    friend class HeldBytes;
    qint64 m_held = 0;
};

// The part of one holder in the account. What it counts goes back to the
// account when it counts less and when it goes, so no road out of a holder
// leaves its bytes counted.
class HeldBytes
{
public:
    explicit HeldBytes(HeldBytesAccount *account)
        : m_account(account)
    {
    }
    ~HeldBytes() { set(0); }
    HeldBytes(const HeldBytes &) = delete;
    HeldBytes &operator=(const HeldBytes &) = delete;

    qint64 bytes() const { return m_bytes; }
    // Counts more bytes; false, and nothing counted, when the proxy would
    // pass its total.
    bool add(qint64 more);
    // Counts these bytes instead of what it counted: fewer, or bytes that
    // move here from another holder, which counted them until now.
    void set(qint64 bytes);

private:
    HeldBytesAccount *const m_account;
    qint64 m_bytes = 0;
};

// The room an array of this capacity takes for `needed` bytes: what it has
// when they fit, else half as much again at least, so that appending stays
// linear. The arrays the proxy counts grow this way, and what it counts of
// them is their room: the bytes they take, not only those they hold.
qint64 grownCapacity(qint64 capacity, qint64 needed);

#endif // HELDBYTES_H
