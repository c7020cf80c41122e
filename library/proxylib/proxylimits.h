#ifndef PROXYLIMITS_H
#define PROXYLIMITS_H

// What one peer can make the proxy hold, far above what a shop's registers
// send (a cheque is a few kilobytes, a register keeps one connection or
// two). Fixed values, not settings; tests lower them.
struct ProxyLimits
{
    // Whole requests of one client waiting for their turn: behind the
    // exchange in progress, or behind answers the client has not taken while
    // none runs. Each counts with what it holds in memory, its bytes and the
    // allocation around them (ProxyLimits::WaitingRequestOverhead), so that
    // requests of a few bytes are held to the cap as long ones are. With the
    // answer bytes the client has not taken (maxUnsentBytes, and a piece read
    // past it), the request being gathered and the exchange in progress (each
    // at most HttpFraming::MaxMessageBytes, the answer too), one connection
    // holds at most this plus maxUnsentBytes plus four such messages.
    int maxWaitingBytes = 16 * 1024 * 1024;
    // The waiting requests of all clients together, counted the same way: a
    // few clients at their caps fill it, where maxConnections of them would
    // hold a gigabyte.
    int maxTotalWaitingBytes = 64 * 1024 * 1024;
    // Client connections held at once, those whose client has gone but
    // whose exchanges still run included.
    int maxConnections = 64;
    // Answer bytes written to a client and not yet taken by it: past this,
    // nothing more is read from the UTM and no next request is sent.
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
};

#endif // PROXYLIMITS_H
