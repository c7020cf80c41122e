#include "cashregtransport/m180framesplitter.h"

#include "cashregtransport/cashregmessage.h"

int M180FrameSplitter::frameSize(const QByteArray &bytes, int position, Direction direction)
{
    const int available = bytes.size() - position;
    if (position < 0 || available < CashRegMessage::HeadSize)
        return 0;
    const int length = int(CashRegMessage::littleEndian(bytes, position + 4, 2));
    const bool withSum = length > 0 || direction == ToRegister;
    const int size = CashRegMessage::HeadSize + length + (withSum ? 1 : 0);
    return size <= available ? size : 0;
}

void M180FrameSplitter::append(const QByteArray &bytes)
{
    m_buffer.append(bytes);
}

bool M180FrameSplitter::hasFrame() const
{
    return frameAt(0) > 0;
}

QByteArray M180FrameSplitter::takeFrame()
{
    const int size = frameAt(0);
    const QByteArray frame = m_buffer.left(size);
    m_buffer.remove(0, size);
    return frame;
}

QByteArray M180FrameSplitter::takeFrame(quint32 type, QList<QByteArray> *ahead)
{
    int position = 0;
    QList<QByteArray> before;
    while (const int size = frameAt(position)) {
        if (CashRegMessage::littleEndian(m_buffer, position, 4) == type) {
            const QByteArray frame = m_buffer.mid(position, size);
            m_buffer.remove(position, size);
            if (ahead)
                *ahead += before;
            return frame;
        }
        if (ahead)
            before << m_buffer.mid(position, size);
        position += size;
    }
    return QByteArray();
}

QList<QByteArray> M180FrameSplitter::takeFrames()
{
    QList<QByteArray> frames;
    while (hasFrame())
        frames.append(takeFrame());
    return frames;
}

int M180FrameSplitter::wholeFramesEnd() const
{
    int position = 0;
    while (const int size = frameAt(position))
        position += size;
    return position;
}

QByteArray M180FrameSplitter::partial() const
{
    return m_buffer.mid(wholeFramesEnd());
}

QByteArray M180FrameSplitter::dropPartial()
{
    const int end = wholeFramesEnd();
    const QByteArray tail = m_buffer.mid(end);
    m_buffer.truncate(end);
    return tail;
}
