// STOMP frames from the maker's server: the bytes parsed as a response and as
// a request frame, and the same bytes cut into WebSocket messages for the
// client's receive step. The first input byte chooses the cuts.

#include "fuzzsupport.h"

#include "stomp/qstompclient.h"

#include <cstdlib>

namespace {

template<typename Frame>
void readFrame(const QByteArray &bytes)
{
    const Frame frame(bytes);
    frame.headerKeys();
    frame.contentLength();
    frame.contentType();
    frame.body();
    Frame copy(frame);
    copy.setBody(frame.body());
    const QByteArray serialised = frame.toByteArray();
    // A parsed frame always has its command line, so a valid one is written.
    if (frame.isValid() && serialised.isEmpty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input = Fuzz::bytes(data + 1, size - 1);
    readFrame<QStompResponseFrame>(input);
    readFrame<QStompRequestFrame>(input);

    // Pieces of 1 to 64 bytes, or the whole input as one message.
    const int piece = data[0] % 65;
    QStompClient client;
    if (piece == 0) {
        client.receiveMessage(input);
    } else {
        for (int from = 0; from < input.size(); from += piece)
            client.receiveMessage(input.mid(from, piece));
    }
    const QList<QStompResponseFrame> frames = client.fetchAllFrames();
    for (const QStompResponseFrame &frame : frames) {
        if (!frame.isValid() || frame.type() == QStompResponseFrame::Invalid)
            std::abort();
    }
    if (client.receiveBuffer().size() > input.size())
        std::abort();
    return 0;
}
