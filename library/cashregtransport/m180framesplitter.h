#ifndef M180FRAMESPLITTER_H
#define M180FRAMESPLITTER_H

#include <QByteArray>
#include <QList>

// The receive buffer of the M180 line: bytes go in as they are read, whole
// frames come out in order. A frame is the 6-byte head (type code, payload
// length), the payload and the sum byte; a frame of length 0 ends with its
// head. Frames are cut by their length: the sum is the reader's
// (CrGeneralResponse) to check, so an unsound frame comes out whole and the
// frames after it stay in step.
//
// A frame of the register's starts only where a head can be: a type code the
// register sends and a length within MaxPayload. A byte where none can start
// (noise on the line, a frame of another kind) is dropped, and the next byte
// looked at; it costs that byte alone. An empty frame may still carry its sum
// byte (0): that byte is dropped with it.
//
//     splitter.append(port->readAll());
//     while (splitter.hasFrame()) {
//         const CrGeneralResponse frame(splitter.takeFrame(), 0);
//         ...
//     }
//     // A tail that stays incomplete too long: splitter.dropPartial().
//
// The frames the computer sends carry the sum byte even when empty (a ping
// is 7 bytes); a register simulator splits them with ToRegister, by their
// length alone.
class M180FrameSplitter
{
public:
    enum Direction { FromRegister, ToRegister };

    // The longest payload of a register's frame is 72 bytes (a close
    // request); this leaves room for a register that sends more.
    static constexpr int MaxPayload = 255;

    explicit M180FrameSplitter(Direction direction = FromRegister)
        : m_direction(direction)
    {
    }

    // The size of the whole frame at that position of the bytes, by its
    // length field alone, or 0 while its head or its body has not all come.
    static int frameSize(const QByteArray &bytes, int position = 0,
                         Direction direction = FromRegister);
    // Whether the bytes from that position on, as far as they go, may be the
    // start of a frame the register sends.
    static bool mayStartRegisterFrame(const QByteArray &bytes, int position = 0);

    void append(const QByteArray &bytes);

    bool hasFrame() const { return !m_frames.isEmpty(); }
    // The first whole frame, taken out; empty when there is none.
    QByteArray takeFrame();
    // The first whole frame of that type code, taken out; the frames before
    // it stay, in order, and are copied to ahead when it is given. Empty
    // when no whole frame has that type (ahead is left as it was then).
    QByteArray takeFrame(quint32 type, QList<QByteArray> *ahead = nullptr);
    // Every whole frame, in order.
    QList<QByteArray> takeFrames();

    // Bytes held, whole frames and the tail.
    int size() const;
    bool isEmpty() const { return m_frames.isEmpty() && m_tail.isEmpty(); }
    // The bytes after the whole frames: the start of a frame still coming.
    QByteArray partial() const { return m_tail; }
    bool hasPartial() const { return !m_tail.isEmpty(); }
    // Drops that tail and returns it; the whole frames stay.
    QByteArray dropPartial();
    void clear();
    // The bytes dropped since the last call because no frame started there;
    // an empty frame's sum byte is not among them.
    QByteArray takeSkipped();
    // Bytes were skipped and not taken yet.
    bool hasSkipped() const { return !m_skipped.isEmpty(); }

private:
    // Moves the whole frames at the front of the tail to the frames.
    void split();

    Direction m_direction;
    QList<QByteArray> m_frames;
    QByteArray m_tail;
    // The tail's first byte (when it comes) follows an empty frame.
    bool m_afterEmptyFrame = false;
    QByteArray m_skipped;
};

#endif // M180FRAMESPLITTER_H
