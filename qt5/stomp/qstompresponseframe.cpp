/*
 * Builds, reads and writes the frames of the server side, with a ResponseType and access to three
 * headers on top of QStompFrame. The type is the index into a table of command words, which
 * parsing uses from word to number and commandWord() and toByteArray() from number to word.
 * Setting a header leaves the type as it is, so a caller who builds a frame sets both.
 */
#include "stomp/qstompresponseframe.h"

namespace {

const QByteArray kSubscription = QByteArrayLiteral("subscription");
const QByteArray kReceiptId = QByteArrayLiteral("receipt-id");
// The name of a header, not the MESSAGE command in the table below: setMessage() does not turn the
// frame into one of type Message.
const QByteArray kMessage = QByteArrayLiteral("message");

// Must keep the order of ResponseType, since the index is the type: "RECEIPT" stands at 3 as
// Receipt is 3. The null fills the place of Invalid.
const char *const kResponseCommands[] = {nullptr, "CONNECTED", "MESSAGE", "RECEIPT", "ERROR"};
const int kResponseCommandCount = int(sizeof(kResponseCommands) / sizeof(kResponseCommands[0]));

} // namespace

QStompResponseFrame::QStompResponseFrame() = default;

QStompResponseFrame::QStompResponseFrame(ResponseType type)
{
    setType(type);
}

QStompResponseFrame::QStompResponseFrame(const QByteArray &frame)
{
    // By now the base part is built and virtual calls reach this class, which the parsing of the
    // command line depends on.
    setValid(parse(frame));
}

QStompResponseFrame::~QStompResponseFrame() = default;

QByteArray QStompResponseFrame::commandWord(ResponseType type)
{
    return tableWord(kResponseCommands, kResponseCommandCount, int(type));
}

QByteArray QStompResponseFrame::toByteArray() const
{
    return serialise(kResponseCommands, kResponseCommandCount, int(m_type));
}

QStompResponseFrame::ResponseType QStompResponseFrame::type() const
{
    return m_type;
}

void QStompResponseFrame::setType(ResponseType type)
{
    m_type = type;
    // Overrides what an earlier parse decided, in both directions: Invalid makes a parsed frame
    // invalid again.
    setValid(type != Invalid);
}

bool QStompResponseFrame::parseHeaderLine(const QByteArray &line, int index)
{
    if (index != 0)
        return QStompFrame::parseHeaderLine(line, index);
    m_type = ResponseType(commandType(kResponseCommands, kResponseCommandCount, line));
    return m_type != Invalid;
}

bool QStompResponseFrame::hasSubscription() const
{
    return headerHasKey(kSubscription);
}

QByteArray QStompResponseFrame::subscription() const
{
    return headerValue(kSubscription);
}

void QStompResponseFrame::setSubscription(const QByteArray &value)
{
    setHeaderValue(kSubscription, value);
}

bool QStompResponseFrame::hasReceiptId() const
{
    return headerHasKey(kReceiptId);
}

QByteArray QStompResponseFrame::receiptId() const
{
    return headerValue(kReceiptId);
}

void QStompResponseFrame::setReceiptId(const QByteArray &value)
{
    setHeaderValue(kReceiptId, value);
}

bool QStompResponseFrame::hasMessage() const
{
    return headerHasKey(kMessage);
}

QByteArray QStompResponseFrame::message() const
{
    return headerValue(kMessage);
}

void QStompResponseFrame::setMessage(const QByteArray &value)
{
    setHeaderValue(kMessage, value);
}
