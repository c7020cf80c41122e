// The HTTP exchanges of a register's connection relayed to the UTM: the
// register's requests and the UTM's answers in any order and pieces, the
// UTM's close among them; after the close nothing is owed.
//
// Input: records of one byte of operation and, for bytes, a length byte and
// that many bytes: operation % 4 is 0 the register's bytes, 1 the UTM's, 2 the
// UTM's close, 3 the completed exchanges taken.

#include "fuzzsupport.h"

#include "m115regtransport/vcomrelayexchanges.h"
#include "proxylib/proxypacket.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VcomRelayExchanges exchanges;
    size_t at = 0;
    while (at < size) {
        const int operation = data[at++] % 4;
        if (operation == 0 || operation == 1) {
            if (at >= size)
                break;
            const size_t length = qMin<size_t>(data[at++], size - at);
            const QByteArray bytes = Fuzz::bytes(data + at, length);
            at += length;
            if (operation == 0)
                exchanges.addRequestBytes(bytes);
            else
                exchanges.addAnswerBytes(bytes);
        } else if (operation == 2) {
            exchanges.utmClosed();
            // A new connection owes nothing.
            if (exchanges.awaitingAnswer())
                std::abort();
        } else {
            for (const VcomRelayExchanges::Exchange &exchange : exchanges.takeCompleted()) {
                // As the relay reads a cheque out of it.
                ProxyPacket packet;
                packet.setRequest(exchange.request);
                packet.setResponse(exchange.answer);
                packet.url();
                packet.xmlRequest();
                packet.xmlResponse();
            }
        }
    }
    return 0;
}
