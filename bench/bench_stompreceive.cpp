// The STOMP client's receive step: 10,000 MESSAGE frames of 1 KiB, one per
// WebSocket message and all in one message, and one 4 MiB frame arriving in
// 4 KiB pieces, with its content-length and without one. Each figure is
// printed beside a bare NUL scan of the same messages in the same run, so the
// ratio can be read off a noisy machine. The "stomp" debug log is off: the
// figures are the receive step's own.

#include "stomp/qstompclient.h"

#include "benchsupport.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>

#include <cstdio>
#include <cstring>

namespace {

QByteArray messageFrame(int index, int bodySize)
{
    const QByteArray head = "MESSAGE\nsubscription:Xb2r3uYs8y1Ta8vZ0e3fWm6Qh1a2b3c4d5e6f7g8h9i=\n"
                            "destination:/queue/mirpa4611686018427387904\n"
                            "message-id:T_1@@session-bench@@"
        + QByteArray::number(index) + "\nredelivered:false\nmsgType:egais_ext_cmd\ncontent-length:"
        + QByteArray::number(bodySize) + "\n\n";
    QByteArray body = QStringLiteral("{\"name\":\"Команда\",\"data\":\"").toUtf8();
    body += QByteArray(bodySize - body.size() - 2, 'x');
    body += "\"}";
    return head + body + QByteArray("\0\n", 2);
}

size_t nulScan(const QList<QByteArray> &messages)
{
    size_t nuls = 0;
    for (const QByteArray &message : messages) {
        const char *p = message.constData();
        const char *end = p + message.size();
        while ((p = static_cast<const char *>(std::memchr(p, 0, size_t(end - p)))) != nullptr) {
            ++nuls;
            ++p;
        }
    }
    return nuls;
}

void run(const char *name, const QList<QByteArray> &messages, int expectedFrames)
{
    qint64 bytes = 0;
    for (const QByteArray &m : messages)
        bytes += m.size();

    int frames = 0;
    const double ours = bestOf(5, [&] {
        QStompClient client;
        for (const QByteArray &m : messages)
            client.receiveMessage(m);
        frames = client.fetchAllFrames().size();
    });
    size_t nuls = 0;
    const double scan = bestOf(5, [&] { nuls = nulScan(messages); });

    std::printf("%-34s %6.1f MiB %6d frames  receive %8.2f ms  NUL scan %6.2f ms  ratio %6.1f%s\n",
                name, bytes / 1048576.0, frames, ours, scan, scan > 0 ? ours / scan : 0.0,
                frames == expectedFrames && nuls > 0 ? "" : "  (WRONG COUNT)");
}

} // namespace

int main()
{
    QLoggingCategory::setFilterRules(QStringLiteral("stomp.debug=false"));

    QList<QByteArray> single;
    QByteArray all;
    for (int i = 0; i < 10000; ++i) {
        const QByteArray frame = messageFrame(i, 1024);
        single.append(frame);
        all += frame;
    }
    run("10,000 x 1 KiB, one per message", single, 10000);
    run("10,000 x 1 KiB, all in one", {all}, 10000);

    const QByteArray big = messageFrame(0, 4 * 1024 * 1024);
    QList<QByteArray> pieces;
    for (int from = 0; from < big.size(); from += 4096)
        pieces.append(big.mid(from, 4096));
    run("4 MiB frame in 4 KiB pieces", pieces, 1);

    // Without content-length the frame ends at its NUL alone.
    QByteArray unsized = big;
    unsized.remove(unsized.indexOf("content-length:"),
                   unsized.indexOf('\n', unsized.indexOf("content-length:")) + 1
                       - unsized.indexOf("content-length:"));
    QList<QByteArray> unsizedPieces;
    for (int from = 0; from < unsized.size(); from += 4096)
        unsizedPieces.append(unsized.mid(from, 4096));
    run("4 MiB frame without length, 4 KiB", unsizedPieces, 1);
    return 0;
}
