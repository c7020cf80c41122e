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
    // The longest multipart boundary RFC 2046 allows: a request naming a
    // longer one is malformed.
    static const int MaxBoundaryBytes = 70;

    // How far the search for the end of the message at the start of some data
    // got, carried from one call to the next while the data grows and still
    // starts with the same message: the head is searched once and read once,
    // the body searched once, chunk by chunk, so that each call costs about
    // what came since the last. The framing's own: a caller keeps one per
    // message and starts each message with a fresh one.
    struct Progress
    {
        int headAt = 0; // the head being read (an answer's interim heads passed)
        int searched = 0; // the head, a chunk's line or the body searched up to here
        int matched = 0; // of the end marker, by the bytes up to searched
        int bodyAt = -1; // where the body starts, once the head was read
        int body = 0; // how the body ends
        qint64 length = 0;
        QByteArray marker;
        int chunkAt = 0; // the next chunk's size line or its data (chunkSize), or a trailer line
        qint64 chunkSize = -1; // of the chunk whose size line was read, until it is whole
        bool trailers = false;
        QByteArray method; // of the request an answer belongs to
        // The body's walk's work: the bytes a chunked body's walk looked at,
        // the comparisons the search for the end marker made.
        qint64 looked = 0;
    };

    // A request at the start of data: its body ends by Content-Length or
    // chunked encoding; without either, by the multipart end marker when the
    // Content-Type names a boundary, else the request has no body.
    static Result requestEnd(const QByteArray &data, int *end, Progress *progress = nullptr);
    // An answer at the start of data to a request of that method. Interim
    // (1xx) answers are passed over: *end is after the final one.
    static Result responseEnd(const QByteArray &data, const QByteArray &requestMethod, int *end,
                              Progress *progress = nullptr);
    // The message with a chunked body decoded (the head kept as it is); any
    // other message unchanged.
    static QByteArray dechunked(const QByteArray &message);
    // The upper-cased first word of the message.
    static QByteArray method(const QByteArray &message);
};

#endif // HTTPFRAMING_H
