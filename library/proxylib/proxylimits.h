#ifndef PROXYLIMITS_H
#define PROXYLIMITS_H

// What one peer can make the proxy hold, far above what a shop's registers
// send (a cheque is a few kilobytes, a register keeps one connection or
// two). Fixed values, not settings; tests lower them.
struct ProxyLimits
{
    // Whole requests of one client waiting behind the exchange in progress.
    // With the request being gathered and the exchange in progress (each at
    // most HttpFraming::MaxMessageBytes, the answer too), one connection
    // holds at most this plus four such messages.
    int maxWaitingBytes = 16 * 1024 * 1024;
    // Client connections held at once, those whose client has gone but
    // whose exchanges still run included.
    int maxConnections = 64;
    // A UTM that sends nothing this long has failed the exchange.
    int utmSilenceMs = 120000;
};

#endif // PROXYLIMITS_H
