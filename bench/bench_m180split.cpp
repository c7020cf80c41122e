// The M180 receive buffer cutting the register's bytes into frames, beside
// the cutting by the length field alone that it replaced (the baseline,
// measured in the same run): on a clean stream both must find every frame at
// about the same speed; past the old rule's bounds (empty frames with their
// sum byte, stray bytes, heads that cannot be) the frames each finds.

#include "benchsupport.h"

#include "cashregtransport/m180framesplitter.h"

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QTextStream>

#include <functional>

namespace {

QByteArray frame(quint32 type, const QByteArray &payload)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i)
        bytes += char((type >> (8 * i)) & 0xFF);
    bytes += char(payload.size() & 0xFF);
    bytes += char(payload.size() >> 8);
    if (payload.isEmpty())
        return bytes;
    quint8 sum = 0;
    for (char c : payload)
        sum = quint8(sum + quint8(c));
    return bytes + payload + char(sum);
}

// A register's dialogue: ping answers, position reports, close and QR
// requests, and its empty frames (indication answer, wait for the mark,
// cheque printed).
struct Stream
{
    QByteArray bytes;
    int frames = 0;
};

Stream dialogue(int megabytes, const std::function<QByteArray()> &between,
                bool emptySumBytes = false)
{
    QRandomGenerator rng(26);
    const auto payload = [&](int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(rng.bounded(256));
        return bytes;
    };
    const QByteArray sum = emptySumBytes ? QByteArray(1, '\0') : QByteArray();
    Stream stream;
    while (stream.bytes.size() < megabytes * 1024 * 1024) {
        const QList<QByteArray> round{
            frame(0x88992211, payload(20)),        frame(0x44332211, payload(62)),
            frame(0x66772211, QByteArray()) + sum, frame(0x12345678, QByteArray()) + sum,
            frame(0x55667788, payload(72)),        frame(0x9900AABB, payload(10)),
            frame(0x87654321, QByteArray()) + sum};
        for (const QByteArray &f : round) {
            stream.bytes += between() + f;
            ++stream.frames;
        }
    }
    return stream;
}

// The old rule: 6 bytes of head, the length, the payload and its sum byte;
// an empty frame ends with its head. Each frame was taken out of the front of
// the buffer. Frames found.
int cutByLength(const QByteArray &stream, int readSize)
{
    QByteArray buffer;
    int frames = 0;
    for (int at = 0; at < stream.size(); at += readSize) {
        buffer += stream.mid(at, readSize);
        while (const int size = M180FrameSplitter::frameSize(buffer)) {
            const QByteArray taken = buffer.left(size);
            buffer.remove(0, size);
            frames += taken.isEmpty() ? 0 : 1;
        }
    }
    return frames;
}

int splitter(const QByteArray &stream, int readSize)
{
    M180FrameSplitter received;
    int frames = 0;
    for (int at = 0; at < stream.size(); at += readSize) {
        received.append(stream.mid(at, readSize));
        frames += received.takeFrames().size();
        received.takeSkipped();
    }
    return frames;
}

} // namespace

int main()
{
    QTextStream out(stdout);
    const int readSize = 256;
    const int runs = 5;
    const auto none = [] { return QByteArray(); };
    QRandomGenerator noise(5);
    const auto strayByte = [&] {
        // Never a zero byte, which could pass for an empty frame's sum.
        return QByteArray(1, char(1 + noise.bounded(255)));
    };
    const auto falseHead = [] { return QByteArray::fromHex("11229988FFFF"); };

    struct Row
    {
        const char *name;
        Stream stream;
    };
    const QList<Row> rows{
        {"clean, empty frames without a sum byte", dialogue(4, none)},
        {"empty frames with their sum byte", dialogue(4, none, true)},
        {"a stray byte before every frame", dialogue(4, strayByte)},
        {"a head of length 65535 before every frame", dialogue(4, falseHead)},
    };
    out << "M180 receive buffer, reads of " << readSize << " bytes, best of " << runs << "\n";
    out << "row | MiB | frames | old: ms, frames found | now: ms, frames found | now / old\n";
    for (const Row &row : rows) {
        int oldFound = 0;
        int newFound = 0;
        const double oldMs
            = bestOf(runs, [&] { oldFound = cutByLength(row.stream.bytes, readSize); });
        const double newMs = bestOf(runs, [&] { newFound = splitter(row.stream.bytes, readSize); });
        out << row.name << " | " << QString::number(row.stream.bytes.size() / 1048576.0, 'f', 1)
            << " | " << row.stream.frames << " | " << QString::number(oldMs, 'f', 1) << ", "
            << oldFound << " | " << QString::number(newMs, 'f', 1) << ", " << newFound << " | "
            << QString::number(newMs / oldMs, 'f', 2) << "\n";
    }
    out << "aim: every frame found; on the clean stream at most 2 x the old rule's time\n";
    return 0;
}
