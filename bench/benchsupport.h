#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <functional>

// The fastest of several runs of work, in milliseconds.
inline double bestOf(int runs, const std::function<void()> &work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

// The longest pause of the event loop of the calling thread while the watch
// runs: a timer ticking every 10 ms, the largest gap between two ticks (or
// between the last tick and the read). What the window would show as a
// stall while the work runs in its thread.
class PauseWatch
{
public:
    PauseWatch()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_since.start();
        m_timer.start(10);
    }

    // Milliseconds.
    double longest()
    {
        tick();
        return m_longest / 1e6;
    }

    void restart()
    {
        m_longest = 0;
        m_since.start();
    }

private:
    void tick()
    {
        m_longest = std::max(m_longest, m_since.nsecsElapsed());
        m_since.start();
    }

    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// One HTTP exchange on a new loopback connection: the request's bytes as
// they stand, then the answer up to its Content-Length. False when the
// answer did not come whole.
inline bool httpExchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(request);
    QByteArray answer;
    int expected = -1;
    while (expected < 0 || answer.size() < expected) {
        if (!socket.waitForReadyRead(5000))
            return false;
        answer += socket.readAll();
        const int headEnd = answer.indexOf("\r\n\r\n");
        const int at = answer.indexOf("Content-Length: ");
        if (expected < 0 && headEnd >= 0 && at >= 0)
            expected
                = headEnd + 4 + answer.mid(at + 16, answer.indexOf("\r\n", at) - at - 16).toInt();
    }
    return true;
}

#endif // BENCHSUPPORT_H
