#ifndef PROXYLIMITS_H
#define PROXYLIMITS_H

// What one peer can make the proxy hold, far above what a shop's registers
// send (a cheque is a few kilobytes, a register keeps one connection or
// two). Fixed values, not settings; tests lower them.
struct ProxyLimits
{
    // Whole requests of one client waiting for their turn: behind the
    // exchange in progress, or behind answers the client has not taken while
    // none runs. Each counts with what it holds in memory, the room of its
    // bytes and the allocation around them
    // (ProxyLimits::WaitingRequestOverhead), so that requests of a few bytes
    // are held to the cap as long ones are.
    int maxWaitingBytes = 16 * 1024 * 1024;
    // All the proxy holds for all its clients together: the requests being
    // gathered, the requests waiting, the request and answer of every
    // exchange and the answers written to the clients and not yet taken,
    // each with the room its array takes. The clients' own bytes may bring
    // it to all but the exchanges' reserve (ExchangeReserveShare); past that
    // the client holding the most is closed. Twice the longest message, so
    // that one client's longest request passes beside the exchanges of
    // others, and as many clients as the proxy takes, gathering such
    // requests at once, hold no more.
    int maxHeldBytes = 128 * 1024 * 1024;
    // Client connections held at once, those whose client has gone but
    // whose exchanges still run included.
    int maxConnections = 64;
    // Answer bytes written to a client and not yet taken by it: past this,
    // nothing more is read from the UTM and no next request is sent. They
    // count in the total as well.
    int maxUnsentBytes = 1024 * 1024;
    // A UTM that sends nothing this long has failed the exchange.
    int utmSilenceMs = 120000;
    // At the stop, the exchanges under way are waited for this long, well
    // inside the worker threads' stop time-out.
    int stopWaitMs = 5000;

    // What a waiting request holds besides its bytes: the array's header, the
    // allocator's header and rounding, and its slot in the list with the
    // list's room to grow (requests of seven or nine bytes held 65 to 78
    // bytes each in the proxy benchmark).
    static const int WaitingRequestOverhead = 64;
    // The part of maxHeldBytes (one in this many) kept for the exchanges in
    // progress: the answer of an exchange is never refused, and arrives with
    // room for it however much the clients hold. Far more than a cheque's
    // answer; an answer past it makes room by closing clients as well.
    static const int ExchangeReserveShare = 8;
};

#endif // PROXYLIMITS_H
