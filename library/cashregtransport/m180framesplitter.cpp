/*
 * Cuts the byte stream of a serial line into whole frames. New bytes join a tail; split moves each
 * complete frame from its front to a queue, which the take methods empty, and an unfinished frame
 * waits there for the next append. On the register's side, bytes where no frame can start are set
 * aside until they are taken or cleared.
 */
#include "cashregtransport/m180framesplitter.h"

#include "cashregtransport/cashregmessage.h"

#include <algorithm>
#include <iterator>

namespace {

// Every type code the register sends.
constexpr quint32 RegisterTypes[] = {
    0x88992211, // ping answer
    0x44332211, // position registered
    0x12345678, // waits for the excise mark
    0x55667788, // close request
    0x9900AABB, // QR block request
    0x66772211, // indication answer
    0x65332211, // cancellation answer
    0xFEDCBA98, // state query
    0x76543210, // control command
    0x33557799, // forced close answer
    0x87654321, // cheque printed
};

} // namespace

int M180FrameSplitter::frameSize(const QByteArray &bytes, int position, Direction direction)
{
    const int available = bytes.size() - position;
    if (position < 0 || available < CashRegMessage::HeadSize)
        return 0;
    const int length = int(CashRegMessage::littleEndian(bytes, position + 4, 2));
    // A length of 3 gives 6 + 3 + 1 = 10 bytes; a length of 0 gives 6 from the register but 7
    // towards it.
    const bool withSum = length > 0 || direction == ToRegister;
    const int size = CashRegMessage::HeadSize + length + (withSum ? 1 : 0);
    return size <= available ? size : 0;
}

bool M180FrameSplitter::mayStartRegisterFrame(const QByteArray &bytes, int position)
{
    if (position < 0 || position >= bytes.size())
        return false;
    const int available = bytes.size() - position;
    if (available >= 4) {
        const auto code = quint32(CashRegMessage::littleEndian(bytes, position, 4));
        if (std::find(std::begin(RegisterTypes), std::end(RegisterTypes), code)
            == std::end(RegisterTypes))
            return false;
        // With only 4 or 5 bytes the length can't be judged yet, so the type code alone decides.
        return available < CashRegMessage::HeadSize
            || CashRegMessage::littleEndian(bytes, position + 4, 2) <= quint64(MaxPayload);
    }
    // A head still coming: its bytes so far begin a type code.
    for (quint32 type : RegisterTypes) {
        // The low byte comes first on the line: 11 22 may begin 0x88992211, while 11 23 begins no
        // listed type.
        int i = 0;
        while (i < available && quint8(bytes.at(position + i)) == ((type >> (8 * i)) & 0xFF))
            ++i;
        if (i == available)
            return true;
    }
    return false;
}

void M180FrameSplitter::append(const QByteArray &bytes)
{
    m_tail.append(bytes);
    split();
}

void M180FrameSplitter::split()
{
    const bool fromRegister = m_direction == FromRegister;
    int position = 0;
    while (position < m_tail.size()) {
        if (fromRegister) {
            // The sum byte of an empty frame, which the register may send:
            // the sum of no bytes.
            if (m_afterEmptyFrame) {
                // Cleared whatever the byte is, so only the one byte right after an empty frame
                // can count as its sum. No listed type code begins with a 0 byte, so dropping it
                // never costs a frame its head.
                m_afterEmptyFrame = false;
                if (m_tail.at(position) == '\0') {
                    ++position;
                    continue;
                }
            }
            if (!mayStartRegisterFrame(m_tail, position)) {
                m_skipped.append(m_tail.at(position));
                ++position;
                continue;
            }
        }
        const int size = frameSize(m_tail, position, m_direction);
        // The frame's start stays at the front of the tail, and the next append tries it again
        // from there.
        if (size == 0)
            break;
        m_frames.append(m_tail.mid(position, size));
        m_afterEmptyFrame = fromRegister && size == CashRegMessage::HeadSize;
        position += size;
    }
    m_tail.remove(0, position);
}

QByteArray M180FrameSplitter::takeFrame()
{
    return m_frames.isEmpty() ? QByteArray() : m_frames.takeFirst();
}

QByteArray M180FrameSplitter::takeFrame(quint32 type, QList<QByteArray> *ahead)
{
    for (int i = 0; i < m_frames.size(); ++i) {
        if (CashRegMessage::frameTypeOf(m_frames.at(i)) != type)
            continue;
        if (ahead)
            *ahead += m_frames.mid(0, i);
        return m_frames.takeAt(i);
    }
    return QByteArray();
}

QList<QByteArray> M180FrameSplitter::takeFrames()
{
    QList<QByteArray> frames;
    frames.swap(m_frames);
    return frames;
}

int M180FrameSplitter::size() const
{
    int total = m_tail.size();
    for (const QByteArray &frame : m_frames)
        total += frame.size();
    return total;
}

QByteArray M180FrameSplitter::dropPartial()
{
    QByteArray tail;
    tail.swap(m_tail);
    // m_afterEmptyFrame needs no reset: splitting a tail that remains has already cleared it, and
    // with no tail the sum byte may still come.
    return tail;
}

void M180FrameSplitter::clear()
{
    m_frames.clear();
    m_tail.clear();
    m_afterEmptyFrame = false;
    m_skipped.clear();
}

QByteArray M180FrameSplitter::takeSkipped()
{
    QByteArray skipped;
    skipped.swap(m_skipped);
    return skipped;
}
