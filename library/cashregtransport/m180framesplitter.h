#ifndef M180FRAMESPLITTER_H
#define M180FRAMESPLITTER_H

#include <QByteArray>
#include <QList>

// The receive buffer of the M180 line: bytes go in as they are read, whole
// frames come out in order. A frame is the 6-byte head (type code, payload
// length), the payload and the sum byte; a frame of length 0 ends with its
// head. Frames are cut by their length alone: the sum is the reader's
// (CrGeneralResponse) to check, so an unsound frame comes out whole and the
// frames after it stay in step.
//
//     splitter.append(port->readAll());
//     while (splitter.hasFrame()) {
//         const CrGeneralResponse frame(splitter.takeFrame(), 0);
//         ...
//     }
//     // A tail that stays incomplete too long: splitter.dropPartial().
//
// The frames the computer sends carry the sum byte even when empty (a ping
// is 7 bytes); a register simulator splits them with ToRegister.
class M180FrameSplitter
{
public:
    enum Direction { FromRegister, ToRegister };

    explicit M180FrameSplitter(Direction direction = FromRegister)
        : m_direction(direction)
    {
    }

    // The size of the whole frame at that position of the bytes, or 0 while
    // its head or its body has not all come.
    static int frameSize(const QByteArray &bytes, int position = 0,
                         Direction direction = FromRegister);

    void append(const QByteArray &bytes);

    bool hasFrame() const;
    // The first whole frame, taken out; empty when there is none.
    QByteArray takeFrame();
    // The first whole frame of that type code, taken out; the frames before
    // it stay, in order, and are copied to ahead when it is given. Empty
    // when no whole frame has that type (ahead is left as it was then).
    QByteArray takeFrame(quint32 type, QList<QByteArray> *ahead = nullptr);
    // Every whole frame, in order.
    QList<QByteArray> takeFrames();

    // Bytes held, whole frames and the tail.
    int size() const { return m_buffer.size(); }
    bool isEmpty() const { return m_buffer.isEmpty(); }
    // The bytes after the whole frames: the start of a frame still coming.
    QByteArray partial() const;
    bool hasPartial() const { return !partial().isEmpty(); }
    // Drops that tail and returns it; the whole frames stay.
    QByteArray dropPartial();
    void clear() { m_buffer.clear(); }

private:
    // Where the tail after the whole frames begins.
    int wholeFramesEnd() const;

    int frameAt(int position) const { return frameSize(m_buffer, position, m_direction); }

    Direction m_direction;
    QByteArray m_buffer;
};

#endif // M180FRAMESPLITTER_H
