// The HTTP exchanges of a register's connection relayed to the UTM: the
// register's requests and the UTM's answers in any order and pieces, the
// UTM's close among them. What the relay promises is checked against the
// bytes themselves: the exchanges handed out carry the register's requests
// in the order they were sent (the empty lines between them left out), each
// at most once, with the UTM's answers in the order they came, each at most
// once; nothing is handed out twice.
//
// Input: records of one byte of operation and, for bytes, a length byte and
// that many bytes: operation % 4 is 0 the register's bytes, 1 the UTM's, 2 the
// UTM's close, 3 the completed exchanges taken.

#include "fuzzsupport.h"

#include "m115regtransport/vcomrelayexchanges.h"
#include "proxylib/proxypacket.h"

#include <cstdlib>

namespace {

// The bytes of one UTM connection, and how far the exchanges handed out have
// taken them.
struct Streams
{
    QByteArray sent; // the register's, while the relay takes them
    QByteArray received; // the UTM's
    int sentTaken = 0;
    int receivedTaken = 0;
    bool refused = false;
};

// Each exchange's request is the next of the register's bytes not yet handed
// out, its answer the next of the UTM's: a request or an answer handed out
// twice, or out of order, breaks the run. Once the UTM closed, a request it
// left unanswered ends as an exchange with an empty answer.
void take(VcomRelayExchanges &exchanges, Streams &streams, bool closed = false)
{
    for (const VcomRelayExchanges::Exchange &exchange : exchanges.takeCompleted()) {
        // Empty lines between the register's requests belong to none of
        // them, as the framing reads a request.
        while (streams.sentTaken < streams.sent.size()
               && (streams.sent.at(streams.sentTaken) == '\r'
                   || streams.sent.at(streams.sentTaken) == '\n'))
            ++streams.sentTaken;
        if ((exchange.answer.isEmpty() && !closed)
            || streams.sent.mid(streams.sentTaken, exchange.request.size()) != exchange.request
            || streams.received.mid(streams.receivedTaken, exchange.answer.size())
                != exchange.answer)
            std::abort();
        streams.sentTaken += exchange.request.size();
        streams.receivedTaken += exchange.answer.size();
        // As the relay reads a cheque out of it.
        ProxyPacket packet;
        packet.setRequest(exchange.request);
        packet.setResponse(exchange.answer);
        packet.url();
        packet.xmlRequest();
        packet.xmlResponse();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VcomRelayExchanges exchanges;
    Streams streams;
    size_t at = 0;
    while (at < size) {
        const int operation = data[at++] % 4;
        if (operation == 0 || operation == 1) {
            if (at >= size)
                break;
            const size_t asked = data[at++];
            const size_t length = qMin<size_t>(asked, size - at);
            const QByteArray bytes = Fuzz::bytes(data + at, length);
            at += length;
            if (operation == 1) {
                streams.received += bytes;
                exchanges.addAnswerBytes(bytes);
            } else if (!streams.refused) {
                streams.sent += bytes;
                // Refused: nothing more of the register's is taken.
                streams.refused = !exchanges.addRequestBytes(bytes);
            }
        } else if (operation == 2) {
            // The relay hands out what ended before the close, as it does.
            take(exchanges, streams);
            exchanges.utmClosed();
            take(exchanges, streams, true);
            // What the UTM left unanswered ends with its connection; a
            // refusal stays.
            const bool refused = streams.refused;
            streams = Streams();
            streams.refused = refused;
        } else {
            take(exchanges, streams);
        }
    }
    take(exchanges, streams);
    return 0;
}
