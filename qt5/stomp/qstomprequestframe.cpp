/*
 * Builds, reads and writes the frames of the client side, adding a command type and access to a
 * few named headers on top of QStompFrame. One table of command words ties text to RequestType by
 * position and serves commandWord(), toByteArray() and parsing alike. A frame made from bytes gets
 * its type in parseHeaderLine(), while one made in code gets it from setType(). The header
 * accessors go straight to the base class and do not check that the header suits the command.
 */
#include "stomp/qstomprequestframe.h"

namespace {

const QByteArray kTransaction = QByteArrayLiteral("transaction");
const QByteArray kReceipt = QByteArrayLiteral("receipt");
const QByteArray kId = QByteArrayLiteral("id");
const QByteArray kAck = QByteArrayLiteral("ack");

// The position of a word is its RequestType number, so both orders must change together: "SEND"
// stands at 3 because Send is 3. The null keeps place 0 for Invalid.
const char *const kRequestCommands[] = {
    nullptr, "CONNECT", "STOMP", "SEND", "SUBSCRIBE", "UNSUBSCRIBE",
    "BEGIN", "COMMIT",  "ABORT", "ACK",  "NACK",      "DISCONNECT",
};
const int kRequestCommandCount = int(sizeof(kRequestCommands) / sizeof(kRequestCommands[0]));

} // namespace

QStompRequestFrame::QStompRequestFrame() = default;

QStompRequestFrame::QStompRequestFrame(RequestType type)
{
    setType(type);
}

QStompRequestFrame::QStompRequestFrame(const QByteArray &frame)
{
    // Called from this body and not from the base constructor, where a virtual call would not yet
    // reach parseHeaderLine() of this class.
    setValid(parse(frame));
}

QStompRequestFrame::~QStompRequestFrame() = default;

QByteArray QStompRequestFrame::commandWord(RequestType type)
{
    return tableWord(kRequestCommands, kRequestCommandCount, int(type));
}

QByteArray QStompRequestFrame::toByteArray() const
{
    return serialise(kRequestCommands, kRequestCommandCount, int(m_type));
}

QStompRequestFrame::RequestType QStompRequestFrame::type() const
{
    return m_type;
}

void QStompRequestFrame::setType(RequestType type)
{
    m_type = type;
    // Replaces the verdict of an earlier parse too: a frame that failed to parse is marked valid
    // once it gets a type other than Invalid.
    setValid(type != Invalid);
}

bool QStompRequestFrame::parseHeaderLine(const QByteArray &line, int index)
{
    if (index != 0)
        return QStompFrame::parseHeaderLine(line, index);
    m_type = RequestType(commandType(kRequestCommands, kRequestCommandCount, line));
    return m_type != Invalid;
}

bool QStompRequestFrame::hasTransaction() const
{
    return headerHasKey(kTransaction);
}

QByteArray QStompRequestFrame::transaction() const
{
    return headerValue(kTransaction);
}

void QStompRequestFrame::setTransaction(const QByteArray &value)
{
    setHeaderValue(kTransaction, value);
}

bool QStompRequestFrame::hasReceipt() const
{
    return headerHasKey(kReceipt);
}

QByteArray QStompRequestFrame::receipt() const
{
    return headerValue(kReceipt);
}

void QStompRequestFrame::setReceipt(const QByteArray &value)
{
    setHeaderValue(kReceipt, value);
}

bool QStompRequestFrame::hasId() const
{
    return headerHasKey(kId);
}

QByteArray QStompRequestFrame::id() const
{
    return headerValue(kId);
}

void QStompRequestFrame::setId(const QByteArray &value)
{
    setHeaderValue(kId, value);
}

bool QStompRequestFrame::hasAck() const
{
    return headerHasKey(kAck);
}

QStompRequestFrame::AckType QStompRequestFrame::ackType() const
{
    // Only the exact text "client" gives AckClient and every other value reads as AckAuto, so ask
    // hasAck() whether the header is there at all.
    return headerValue(kAck) == "client" ? AckClient : AckAuto;
}

void QStompRequestFrame::setAckType(AckType type)
{
    setHeaderValue(kAck,
                   type == AckClient ? QByteArrayLiteral("client") : QByteArrayLiteral("auto"));
}
