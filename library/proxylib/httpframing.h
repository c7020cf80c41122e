#ifndef HTTPFRAMING_H
#define HTTPFRAMING_H

#include <QByteArray>

// Where an HTTP/1.1 message ends in a stream of bytes, so that the proxy
// relays each request once and knows when the UTM's answer is whole.
class HttpFraming
{
public:
    enum Result : int {
        Incomplete, // more bytes are needed
        Complete, // the message ends at *end
        UntilClose, // an answer without framing: it ends when the peer closes
        Malformed, // the framing cannot be read, or the message is too long
    };

    // Nothing longer is taken as one message. How many messages a peer can
    // make the proxy hold at once is bounded by ProxyLimits.
    static const int MaxMessageBytes = 64 * 1024 * 1024;
    static const int MaxHeadBytes = 64 * 1024;

    // A request at the start of data: its body ends by Content-Length or
    // chunked encoding; without either, by the multipart end marker when the
    // Content-Type names a boundary, else the request has no body.
    // `searched`, when given, carries how far the body was searched for that
    // end marker from one call to the next on the same growing data, so
    // that a body arriving in pieces is read once; it starts at 0 and goes
    // back to 0 when the data no longer starts with the same request.
    static Result requestEnd(const QByteArray &data, int *end, int *searched = nullptr);
    // An answer at the start of data to a request of that method. Interim
    // (1xx) answers are passed over: *end is after the final one.
    static Result responseEnd(const QByteArray &data, const QByteArray &requestMethod, int *end);
    // The message with a chunked body decoded (the head kept as it is); any
    // other message unchanged.
    static QByteArray dechunked(const QByteArray &message);
    // The upper-cased first word of the message.
    static QByteArray method(const QByteArray &message);
};

#endif // HTTPFRAMING_H
