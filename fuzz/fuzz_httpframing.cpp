// Where HTTP messages end in a stream, as the proxy cuts a client's requests
// and the UTM's answers: the bytes come in pieces, and every piece is framed
// as the bytes so far are framed at once.
//
// Input: byte 0 chooses requests (even) or answers (odd) and, for answers,
// the method of the request they answer (bits 1-2); byte 1 the piece size
// (1 to 256); the rest is the stream.

#include "fuzzsupport.h"

#include "proxylib/httpframing.h"

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool answers = data[0] & 1;
    static const char *const methods[] = {"GET", "POST", "HEAD", "DELETE"};
    const QByteArray method = methods[(data[0] >> 1) & 3];
    const int pieceSize = 1 + data[1];
    const QByteArray stream = Fuzz::bytes(data + 2, size - 2);

    QByteArray buffer;
    HttpFraming::Progress progress;
    for (int at = 0; at < stream.size(); at += pieceSize) {
        buffer += stream.mid(at, pieceSize);
        // Messages one after the other, as on a kept-alive connection.
        while (!buffer.isEmpty()) {
            int end = -1;
            const HttpFraming::Result result = answers
                ? HttpFraming::responseEnd(buffer, method, &end, &progress)
                : HttpFraming::requestEnd(buffer, &end, &progress);
            // The search carried from the pieces before finds what a fresh
            // search of the same bytes finds.
            int freshEnd = -1;
            const HttpFraming::Result fresh = answers
                ? HttpFraming::responseEnd(buffer, method, &freshEnd)
                : HttpFraming::requestEnd(buffer, &freshEnd);
            check(fresh == result);
            check(result != HttpFraming::Complete || freshEnd == end);
            if (result != HttpFraming::Complete)
                break;
            check(end > 0 && end <= buffer.size());
            const QByteArray message = buffer.left(end);
            const QByteArray decoded = HttpFraming::dechunked(message);
            check(decoded.size() <= message.size());
            HttpFraming::method(message);
            buffer.remove(0, end);
            progress = HttpFraming::Progress();
        }
    }
    return 0;
}
