// 1,000 cheque exchanges with the fake UTM: through the UTM proxy (in a
// worker thread of its own, as the program runs it) and, as the baseline,
// the same client straight to the fake UTM, in one run; the two roads take
// turns, five runs each, and the best run of each counts, with the proxy
// thread's processor time per exchange beside it. Then what one peer
// can make the proxy hold: the growth of the process's resident memory while
// a client pipelines 600 MiB of requests behind an exchange the UTM holds,
// beside the bytes sent; the growth while a client pipelines 300 requests for
// answers of 1 MiB and reads none of them, beside what the caps allow; the
// growth while a client whose small answers lie unread past the unsent cap
// (its last exchange over, none running) pipelines 256 MiB of requests;
// tiny requests piped back to back behind an exchange the UTM holds, until
// the proxy closes the connection: the longest pause of the proxy's thread
// and the peak resident growth per request; as many clients as the proxy
// takes, each gathering a request of the longest kind at once, beside the
// proxy's total for all clients (the peak resident growth, and the most the
// heap held in use, which leaves out what the allocator keeps for later);
// and a register's cheque posted while they hold the total; and the
// connections refused past the cap. Then the framing alone of a
// chunk of 16 MiB in reads of 64 KiB behind a size line of 16 MiB, beside
// the same chunk behind a short size line; and of a multipart body of 1 MiB
// without a length that nearly matches its end marker at every byte, in
// reads of 64 KiB, for boundaries of 70 characters (the longest RFC 2046
// allows), 4 K and 60 K, beside a short boundary, with the comparisons the
// search made per byte. "bench_proxyexchange framing" runs the framing
// alone.

#include "benchsupport.h"
#include "fixtures/fakeutm.h"
#include "proxylib/httpframing.h"
#include "proxylib/proxyconfig.h"
#include "proxylib/proxylimits.h"
#include "proxylib/proxyserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int Exchanges = 1000;
const int Runs = 5;

// A cheque of 20 bottles, posted as the registers post it.
QByteArray chequeRequest()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Cheque inn=\"7700000000\" "
                     "kpp=\"770001001\" address=\"г. Москва, ул. Тверская, д. 1\" name=\"ООО "
                     "Ромашка\" kassa=\"0123456789\" shift=\"12\" number=\"345\" "
                     "datetime=\"0103241020\">\n";
    for (int i = 0; i < 20; ++i) {
        xml += "  <Bottle price=\"459.90\" barcode=\"22N00001BT3LNZ3L5K711FO90504001001049RRVTP"
               "5MI7UBCTEDHKS9RE5LHY3JB9O"
            + QByteArray::number(i % 10) + "\" ean=\"4607004650097\" volume=\"0.5000\"/>\n";
    }
    xml += "</Cheque>\n";
    const QByteArray body = "--bnd\r\nContent-Disposition: form-data; name=\"xml_file\"; "
                            "filename=\"cheque.xml\"\r\nContent-Type: text/xml\r\n\r\n"
        + xml + "\r\n--bnd--\r\n";
    return "POST /xml HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
           "boundary=bnd\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

const qint64 MiB = 1024 * 1024;

// The process's peak resident memory since the last reset, in bytes.
qint64 peakResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

void resetPeakResident()
{
    // Memory freed earlier and still held by the allocator would be taken
    // again unseen.
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A blocking loopback connection to the port, or -1; with a receive buffer
// of that size when it is given.
int connectTo(quint16 port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Pipelines requests on the connection, the client holding one at a time,
// until `total` bytes went or the proxy closed the connection; the bytes sent.
qint64 pipelineOn(int fd, const QByteArray &request, qint64 total, bool *closed = nullptr)
{
    qint64 sent = 0;
    bool failed = false;
    while (sent < total && !failed) {
        const qint64 at = sent % request.size();
        const ssize_t n
            = ::send(fd, request.constData() + at, size_t(request.size() - at), MSG_NOSIGNAL);
        failed = n <= 0;
        if (!failed)
            sent += n;
    }
    if (closed)
        *closed = failed;
    return sent;
}

qint64 pipeline(quint16 port, const QByteArray &request, qint64 total)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return 0;
    const qint64 sent = pipelineOn(fd, request, total);
    ::close(fd);
    return sent;
}

// The number of requests the proxy last reported dropped unsent with their
// client ("... не отправлены в УТМ: N"), from its log.
std::atomic<int> lastDropped{-1};
QtMessageHandler passOn = nullptr;

void watchDropped(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QString marker = QStringLiteral("не отправлены в УТМ: ");
    const int at = text.indexOf(marker);
    if (at >= 0)
        lastDropped = text.mid(at + marker.size()).toInt();
    if (passOn)
        passOn(type, context, text);
}

// Tiny requests piped back to back on one connection behind an exchange the
// UTM holds, until the proxy closes the connection or the time is up: what
// the proxy's thread and its memory went through meanwhile.
struct TinyRun
{
    qint64 sent = 0; // bytes of tiny requests
    int requests = 0;
    double seconds = 0;
    bool closed = false; // by the proxy
    qint64 growth = 0; // peak resident growth
    int held = -1; // requests waiting in the proxy when the connection went
};

TinyRun tinyRequests(quint16 port, const QByteArray &held, const QByteArray &tiny, int limitMs)
{
    TinyRun run;
    resetPeakResident();
    const qint64 before = peakResident();
    const int fd = connectTo(port);
    if (fd < 0)
        return run;
    ::send(fd, held.constData(), size_t(held.size()), MSG_NOSIGNAL);
    const QByteArray block = tiny.repeated(64 * 1024 / tiny.size());
    QElapsedTimer timer;
    timer.start();
    qint64 at = 0; // within the block
    while (!run.closed && timer.elapsed() < limitMs) {
        pollfd p = {fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::send(fd, block.constData() + at, size_t(block.size() - at),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            run.sent += n;
            at = (at + n) % block.size();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            run.closed = true;
        }
    }
    run.seconds = timer.elapsed() / 1e3;
    run.requests = int(run.sent / tiny.size());
    ::close(fd);
    run.growth = peakResident() - before;
    return run;
}

// Clients that each gather one request of the longest kind at once and never
// end it, until the proxy has closed them or each sent `perClient` bytes or
// the time is up.
struct GatherRun
{
    qint64 sent = 0;
    int closed = 0; // by the proxy
    qint64 growth = 0; // peak resident growth
    qint64 heapGrowth = 0; // the most the heap held in use besides what it held before
    int holding = 0; // clients still holding what they sent when the cheque came
    double chequeMs = -1; // the cheque's exchange then, or -1 when it failed
};

// The bytes of the process's heap in use: what its arrays take, without the
// memory the allocator keeps for later.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

GatherRun gatherAtOnce(quint16 port, int clients, qint64 perClient, int limitMs,
                       const QByteArray &cheque)
{
    GatherRun run;
    resetPeakResident();
    const qint64 before = peakResident();
    const qint64 heapBefore = heapInUse();
    const QByteArray head = "POST /opt/in/WayBillAct_v3 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Length: "
        + QByteArray::number(HttpFraming::MaxMessageBytes - 1024) + "\r\n\r\n";
    const QByteArray block(64 * 1024, 'g');
    std::vector<pollfd> fds;
    std::vector<qint64> sent;
    for (int i = 0; i < clients; ++i) {
        const int fd = connectTo(port);
        if (fd < 0)
            continue;
        ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        fds.push_back({fd, POLLOUT | POLLIN, 0});
        sent.push_back(0);
    }
    // Those that sent all they were to send keep it in the proxy.
    std::vector<int> holding;
    QElapsedTimer timer;
    timer.start();
    size_t active = fds.size();
    while (active > 0 && timer.elapsed() < limitMs) {
        run.heapGrowth = qMax(run.heapGrowth, heapInUse() - heapBefore);
        if (::poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            pollfd &p = fds[i];
            if (p.fd < 0 || p.revents == 0)
                continue;
            char byte;
            bool gone = (p.revents & (POLLIN | POLLHUP | POLLERR))
                && ::recv(p.fd, &byte, 1, MSG_DONTWAIT) <= 0;
            if (!gone && (p.revents & POLLOUT)) {
                const ssize_t n = ::send(p.fd, block.constData(), size_t(block.size()),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                gone = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
                sent[i] += qMax<ssize_t>(n, 0);
                run.sent += qMax<ssize_t>(n, 0);
            }
            if (gone || sent[i] >= perClient) {
                run.closed += gone ? 1 : 0;
                if (gone)
                    ::close(p.fd);
                else
                    holding.push_back(p.fd);
                p.fd = -1;
                --active;
            }
        }
    }
    for (const pollfd &p : fds) {
        if (p.fd >= 0)
            holding.push_back(p.fd);
    }
    // A register's cheque while they hold the total.
    run.holding = int(holding.size());
    QElapsedTimer chequeTimer;
    chequeTimer.start();
    if (httpExchange(port, cheque))
        run.chequeMs = chequeTimer.nsecsElapsed() / 1e6;
    run.heapGrowth = qMax(run.heapGrowth, heapInUse() - heapBefore);
    for (int fd : holding)
        ::close(fd);
    run.growth = peakResident() - before;
    return run;
}

// Whether the peer closes the connection within the time.
bool closedWithin(int fd, int ms)
{
    pollfd p = {fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, ms) > 0 && ::recv(fd, &byte, 1, 0) <= 0;
}

// The calling thread's processor time in microseconds, all and in the kernel.
void threadTimes(double *all, double *kernel)
{
    rusage usage = {};
    getrusage(RUSAGE_THREAD, &usage);
    *kernel = usage.ru_stime.tv_sec * 1e6 + usage.ru_stime.tv_usec;
    *all = usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + *kernel;
}

// A chunked request framed as a client's reads bring it, 64 KiB at a time
// after its head and first size line: the time of the framing alone, and
// how it ended.
double framingMs(const QByteArray &first, const QByteArray &rest, HttpFraming::Result *result,
                 qint64 *looked = nullptr)
{
    QByteArray data = first;
    data.reserve(first.size() + rest.size());
    HttpFraming::Progress progress;
    qint64 ns = 0;
    int end = 0;
    for (int at = 0;; at += 64 * 1024) {
        QElapsedTimer timer;
        timer.start();
        *result = HttpFraming::requestEnd(data, &end, &progress);
        ns += timer.nsecsElapsed();
        if (*result != HttpFraming::Incomplete || at >= rest.size())
            break;
        data.append(rest.constData() + at, qMin(64 * 1024, rest.size() - at));
    }
    if (looked)
        *looked = progress.looked;
    return ns / 1e6;
}

// A multipart request without a length whose body of 1 MiB nearly matches
// its end marker at every byte: runs of dashes one short of the marker, the
// boundary being dashes too (legal characters). Framed as framingMs does;
// the comparisons per byte of the body into *lookedPerByte.
double markerFramingMs(int boundaryLength, HttpFraming::Result *result, double *lookedPerByte)
{
    const QByteArray boundary(boundaryLength, '-');
    const QByteArray head = "POST /xml HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "multipart/form-data; boundary="
        + boundary + "\r\n\r\n";
    const QByteArray run = QByteArray(boundaryLength + 3, '-') + 'x';
    QByteArray body;
    body.reserve(int(MiB) + run.size());
    while (body.size() < MiB)
        body += run;
    qint64 looked = 0;
    const double ms = framingMs(head, body, result, &looked);
    *lookedPerByte = double(looked) / body.size();
    return ms;
}

// The framing rows of the long boundaries beside a short one.
void printMarkerFraming()
{
    const auto ending = [](HttpFraming::Result result) {
        return result == HttpFraming::Complete ? "complete"
            : result == HttpFraming::Malformed ? "refused"
                                               : "incomplete";
    };
    HttpFraming::Result result = HttpFraming::Incomplete;
    double perByte = 0;
    const double shortMs = markerFramingMs(3, &result, &perByte);
    std::printf("a multipart body of 1 MiB nearly matching its end marker, framed in reads of "
                "64 KiB: boundary of 3 %.1f ms (%s, %.2f comparisons a byte)\n",
                shortMs, ending(result), perByte);
    for (const int length : {70, 4096, 60 * 1024}) {
        const double ms = markerFramingMs(length, &result, &perByte);
        std::printf("  boundary of %d: %.1f ms (%s, %.2f comparisons a byte), %.2f of the short "
                    "one\n",
                    length, ms, ending(result), perByte, ms / shortMs);
    }
}

double run(quint16 port, const QByteArray &request, bool *ok)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Exchanges && *ok; ++i)
        *ok = httpExchange(port, request);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    // The proxy's log of every exchange is not what is measured.
    qputenv("QT_LOGGING_RULES", "proxy.debug=false;proxy.info=false");
    QCoreApplication app(argc, argv);
    passOn = qInstallMessageHandler(watchDropped);
    if (app.arguments().value(1) == QLatin1String("framing")) {
        printMarkerFraming();
        return 0;
    }

    // A chunk of 16 MiB behind a size line of 16 MiB, beside the same chunk
    // behind a short one.
    const QByteArray chunked = "POST /xml HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray chunk = QByteArray(16 * MiB, 'd') + "\r\n0\r\n\r\n";
    HttpFraming::Result longLineResult = HttpFraming::Incomplete;
    HttpFraming::Result shortLineResult = HttpFraming::Incomplete;
    const double longLineMs = framingMs(chunked + QByteArray::number(16 * MiB, 16) + ";"
                                            + QByteArray(16 * MiB, 'x') + "\r\n",
                                        chunk, &longLineResult);
    const double shortLineMs
        = framingMs(chunked + QByteArray::number(16 * MiB, 16) + "\r\n", chunk, &shortLineResult);

    FakeUtm utm;
    if (!utm.start())
        return 1;
    utm.setRoute("POST", "/xml", [](const FakeUtm::Request &) {
        return FakeUtm::Response::xml("<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                      "standalone=\"no\"?>\n<A><url>https://check.egais.ru?id="
                                      "1f2e</url><sign>0A1B2C3D4E5F</sign><ver>2</ver></A>");
    });

    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    const quint16 proxyPort = probe.serverPort();
    probe.close();
    ProxyConfig config;
    config.listenPort = QString::number(proxyPort);
    config.utmHost = QStringLiteral("127.0.0.1");
    config.utmPort = QString::number(utm.port());
    ProxyConfig::set(config);

    QThread proxyThread;
    auto *proxy = new ProxyServer;
    proxy->moveToThread(&proxyThread);
    QObject::connect(&proxyThread, &QThread::finished, proxy, &QObject::deleteLater);
    proxyThread.start();
    bool started = false;
    QMetaObject::invokeMethod(
        proxy, [&] { started = proxy->init(); }, Qt::BlockingQueuedConnection);
    if (!started)
        return 1;

    const QByteArray request = chequeRequest();
    bool ok = true;
    // A warm-up of each road, then the measured runs in turns, so that a
    // change in the machine's load falls on both. Every run starts with the
    // fake UTM's request log empty: it keeps every request, and its growth
    // would weigh on whichever run came later.
    run(utm.port(), request, &ok);
    run(proxyPort, request, &ok);
    double direct = 1e300;
    double proxied = 1e300;
    double proxyCpu = 0;
    double proxyKernel = 0;
    const auto proxyTimes = [&](double sign) {
        QMetaObject::invokeMethod(
            proxy,
            [&] {
                double all = 0;
                double kernel = 0;
                threadTimes(&all, &kernel);
                proxyCpu += sign * all;
                proxyKernel += sign * kernel;
            },
            Qt::BlockingQueuedConnection);
    };
    for (int i = 0; i < Runs && ok; ++i) {
        utm.clearRequests();
        direct = std::min(direct, run(utm.port(), request, &ok));
        utm.clearRequests();
        proxyTimes(-1);
        proxied = std::min(proxied, run(proxyPort, request, &ok));
        proxyTimes(1);
    }
    const double perExchange = 1.0 / (Runs * Exchanges);

    // The UTM holds the first exchange; the requests behind it wait.
    utm.addFault(FakeUtm::Fault::delay(600000, "/opt/in"));
    const QByteArray body(int(MiB), 'x');
    const QByteArray waybill = "POST /opt/in/WayBillAct_v3 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Content-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    resetPeakResident();
    const qint64 before = peakResident();
    const qint64 sent = pipeline(proxyPort, waybill, 600 * MiB);
    const qint64 growth = peakResident() - before;

    // Answers a client does not read: the proxy holds them back at the UTM.
    const QByteArray big(int(MiB), 'b');
    utm.setRoute("GET", "/big", [big](const FakeUtm::Request &) {
        return FakeUtm::Response::xml("<?xml version=\"1.0\"?><A>" + big + "</A>");
    });
    const int unreadRequests = 300;
    QByteArray gets;
    for (int i = 0; i < unreadRequests; ++i)
        gets += "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + QByteArray(i % 10, 'p')
            + "\r\n\r\n";
    resetPeakResident();
    const qint64 unreadBefore = peakResident();
    const int unreadFd = connectTo(proxyPort);
    if (unreadFd >= 0)
        ::send(unreadFd, gets.constData(), size_t(gets.size()), MSG_NOSIGNAL);
    // Long enough for the proxy to have read every answer, were it to.
    QThread::sleep(5);
    const qint64 unreadGrowth = peakResident() - unreadBefore;
    if (unreadFd >= 0)
        ::close(unreadFd);

    // Small answers left unread until the client is past the unsent cap, the
    // last of them ending its exchange; then requests piped behind them,
    // with no exchange running.
    utm.setRoute("GET", "/small", [](const FakeUtm::Request &) {
        return FakeUtm::Response::xml("<?xml version=\"1.0\"?><A>" + QByteArray(4096, 's')
                                      + "</A>");
    });
    const int smallRequests = 4000;
    const QByteArray small = "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    resetPeakResident();
    const qint64 pastCapBefore = peakResident();
    const int pastCapFd = connectTo(proxyPort, 64 * 1024);
    qint64 pastCapSent = 0;
    bool pastCapClosed = false;
    if (pastCapFd >= 0) {
        ::send(pastCapFd, small.repeated(smallRequests).constData(),
               size_t(small.size() * smallRequests), MSG_NOSIGNAL);
        // Long enough for the proxy to have answered all it will.
        QThread::sleep(5);
        pastCapSent = pipelineOn(pastCapFd, waybill, 256 * MiB, &pastCapClosed);
        ::close(pastCapFd);
    }
    const qint64 pastCapGrowth = peakResident() - pastCapBefore;

    // Tiny requests, each head ended by bare line feeds or by CRLF, behind an
    // exchange the UTM holds (the delay on /opt/in still stands); the proxy's
    // thread watched by a timer of its own.
    const QByteArray held = "POST /opt/in/WayBillAct_v3 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Length: 1\r\n\r\nx";
    const QList<QByteArray> tinies = {"a b c\n\n", "a b c\r\n\r\n"};
    const int tinyLimitMs = 90000;
    QList<TinyRun> tinyRuns;
    QList<double> tinyPauses;
    for (const QByteArray &tiny : tinies) {
        PauseWatch *watch = nullptr;
        QMetaObject::invokeMethod(
            proxy, [&] { watch = new PauseWatch; }, Qt::BlockingQueuedConnection);
        lastDropped = -1;
        tinyRuns.append(tinyRequests(proxyPort, held, tiny, tinyLimitMs));
        double longest = 0;
        QMetaObject::invokeMethod(
            proxy,
            [&] {
                longest = watch->longest();
                delete watch;
            },
            Qt::BlockingQueuedConnection);
        tinyPauses.append(longest);
        // The proxy reports what it dropped once it has seen the connection go.
        QElapsedTimer dropWait;
        dropWait.start();
        while (lastDropped < 0 && dropWait.elapsed() < 30000)
            QThread::msleep(10);
        tinyRuns.last().held = lastDropped;
    }

    // Clients gathering long requests together.
    const ProxyLimits limits;
    const GatherRun gathered
        = gatherAtOnce(proxyPort, limits.maxConnections, 16 * MiB, 90000, request);

    // Connections past the cap are refused; those held stay open.
    const int tried = limits.maxConnections + 36;
    std::vector<int> sockets;
    for (int i = 0; i < tried; ++i)
        sockets.push_back(connectTo(proxyPort));
    int refused = 0;
    for (int fd : sockets) {
        refused += fd < 0 || closedWithin(fd, 200);
        if (fd >= 0)
            ::close(fd);
    }

    proxyThread.quit();
    proxyThread.wait();
    if (!ok) {
        std::printf("an exchange failed\n");
        return 1;
    }
    std::printf("%d cheque exchanges of %d bytes, best of %d runs\n", Exchanges,
                int(request.size()), Runs);
    std::printf("straight to the fake UTM: %.1f ms\n", direct);
    std::printf("through the proxy:        %.1f ms\n", proxied);
    std::printf("ratio proxy/straight:     %.2f (aim at most 1.3)\n", proxied / direct);
    std::printf("proxy thread's processor time an exchange: %.0f us, %.0f us of it in the kernel\n",
                proxyCpu * perExchange, proxyKernel * perExchange);
    std::printf("pipelined on one connection: %lld MiB sent, peak resident growth %lld MiB\n",
                sent / MiB, growth / MiB);
    std::printf("pipelined %d requests (%d bytes) for answers of 1 MiB, none read: peak resident "
                "growth %lld MiB\n",
                unreadRequests, int(gets.size()), unreadGrowth / MiB);
    std::printf("past the unsent cap with small answers, then pipelined: %lld MiB sent, %s, "
                "peak resident growth %lld MiB\n",
                pastCapSent / MiB,
                pastCapClosed ? "connection closed by the proxy" : "connection still open",
                pastCapGrowth / MiB);
    for (int i = 0; i < tinies.size(); ++i) {
        const TinyRun &r = tinyRuns.at(i);
        std::printf("tiny requests of %d bytes (%s) behind a held exchange: %lld KiB, %d "
                    "requests sent in %.1f s, %s; longest pause of the proxy's thread %.0f ms; "
                    "%d requests held when the connection went, peak resident growth %lld "
                    "KiB, %.1f bytes a request held\n",
                    int(tinies.at(i).size()),
                    tinies.at(i).endsWith("\r\n\r\n") ? "CRLF" : "bare LF", r.sent / 1024,
                    r.requests, r.seconds,
                    r.closed ? "connection closed by the proxy" : "still open when the time was up",
                    tinyPauses.at(i), r.held, r.growth / 1024,
                    r.held > 0 ? double(r.growth) / r.held : 0.0);
    }
    std::printf("%d clients gathering a request of %d MiB each at once: %lld MiB sent, %d "
                "closed by the proxy, peak resident growth %lld MiB, most heap in use besides "
                "before %lld MiB\n",
                limits.maxConnections, int(HttpFraming::MaxMessageBytes / MiB), gathered.sent / MiB,
                gathered.closed, gathered.growth / MiB, gathered.heapGrowth / MiB);
    std::printf("a cheque posted while %d of them hold what they sent: %s %.1f ms (one "
                "straight to the fake UTM: %.2f ms)\n",
                gathered.holding, gathered.chequeMs < 0 ? "failed" : "answered in",
                qMax(gathered.chequeMs, 0.0), direct / Exchanges);
    // What the proxy may hold: its total for all clients' requests,
    // exchanges and answers not taken.
    std::printf("cap: %d MiB for all clients\n", int(limits.maxHeldBytes / MiB));
    std::printf("connections refused: %d of %d, past the cap of %d held at once\n", refused, tried,
                limits.maxConnections);
    const auto ending = [](HttpFraming::Result result) {
        return result == HttpFraming::Complete ? "complete"
            : result == HttpFraming::Malformed ? "refused"
                                               : "incomplete";
    };
    std::printf("a chunk of 16 MiB framed in reads of 64 KiB: behind a size line of 16 MiB %.1f ms "
                "(%s), behind a short one %.1f ms (%s)\n",
                longLineMs, ending(longLineResult), shortLineMs, ending(shortLineResult));
    printMarkerFraming();
    return 0;
}
