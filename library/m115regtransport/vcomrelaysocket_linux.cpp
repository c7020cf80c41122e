/*
 * Gives channel session threads a TCP connection with bounded waits, built on non-blocking sockets
 * and poll(). Host text goes through getaddrinfo() into a list of addresses, which connectTo()
 * tries in order until one descriptor is kept. From then on receive() and sendAll() block only
 * inside waitReady(), which applies the limit stored at connect time and asks the caller's give-up
 * function. Failures leave their text in m_error, while a give-up keeps the descriptor open so
 * that swap() can hand the connection to another thread.
 */
#include "m115regtransport/vcomrelaysocket.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Atomic because look-up threads read it while another thread may be setting it.
std::atomic<VcomRelaySocket::Resolver> resolver{nullptr};

// How often a wait on the UTM's socket asks whether to go on.
const int SliceMs = 20;

// An empty list stands for any getaddrinfo() failure; the error code is not passed on. The order
// of the system's answer is kept, and connectTo() later tries the addresses in that order.
QList<VcomRelaySocket::Address> addressesOf(const QString &host, quint16 port, int flags)
{
    QList<VcomRelaySocket::Address> found;
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // With one socket type named, the system does not list the same address again for datagram and
    // raw sockets.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo *list = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &list) != 0)
        return found;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        VcomRelaySocket::Address a;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        // The comparison covers raw bytes, which works because Address starts zeroed and only
        // ai_addrlen bytes are copied in.
        if (!found.contains(a))
            found.append(a);
    }
    freeaddrinfo(list);
    return found;
}

// A look-up left to run on its own: the waiting side may have gone.
struct LookUp
{
    // Guards found and finished, which the look-up thread writes and the waiting thread reads.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    QList<VcomRelaySocket::Address> found;
};

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool isLoopback(const sockaddr_storage &s)
{
    if (s.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&s);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (s.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&s);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

} // namespace

// Numeric form only, so no name server is asked; empty when the address cannot be put into text.
QString VcomRelaySocket::Address::text() const
{
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&storage), length, host, sizeof host,
                    nullptr, 0, NI_NUMERICHOST)
        != 0)
        return QString();
    return QString::fromLatin1(host);
}

bool VcomRelaySocket::Address::operator==(const Address &other) const
{
    return length == other.length && std::memcmp(&storage, &other.storage, length) == 0;
}

VcomRelaySocket::~VcomRelaySocket()
{
    close();
}

// The time limit and error text travel with the descriptor, so a connection handed to another
// thread keeps the limit it was opened with.
void VcomRelaySocket::swap(VcomRelaySocket &other)
{
    std::swap(m_fd, other.m_fd);
    std::swap(m_ioMs, other.m_ioMs);
    std::swap(m_error, other.m_error);
}

void VcomRelaySocket::setResolver(Resolver r)
{
    resolver = r;
}

QList<VcomRelaySocket::Address> VcomRelaySocket::resolve(const QString &host, quint16 port)
{
    // Read once into a local, so that a setResolver() between the test and the call cannot turn
    // the pointer null.
    const Resolver r = resolver;
    return r ? r(host, port) : systemResolve(host, port);
}

QList<VcomRelaySocket::Address> VcomRelaySocket::systemResolve(const QString &host, quint16 port)
{
    return addressesOf(host, port, 0);
}

QList<VcomRelaySocket::Address> VcomRelaySocket::resolveWithin(const QString &host, quint16 port,
                                                               int timeoutMs,
                                                               const std::atomic<bool> &stopping,
                                                               bool *gaveUp)
{
    *gaveUp = false;
    // These flags forbid any name service query, so this call cannot hang and needs no thread.
    const QList<Address> numeric = addressesOf(host, port, AI_NUMERICHOST | AI_NUMERICSERV);
    if (!numeric.isEmpty())
        return numeric;
    // Shared by both sides: whichever finishes last frees it, so a look-up that outlives its
    // caller still has somewhere to write.
    auto lookUp = std::make_shared<LookUp>();
    try {
        // Host and port are captured by value, since the caller's references may be gone before
        // the look-up ends.
        std::thread([lookUp, host, port] {
            // Done before the lock is taken; otherwise the waiting side could not get the lock to
            // check its deadline.
            const QList<Address> found = resolve(host, port);
            std::lock_guard<std::mutex> lock(lookUp->lock);
            lookUp->found = found;
            lookUp->finished = true;
            lookUp->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        *gaveUp = true;
        return QList<Address>();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(lookUp->lock);
    while (!lookUp->finished) {
        // Checked once per slice, so the limit can be overrun by about one slice: with timeoutMs
        // 50 the checks fall near 0, 20, 40 and 60 ms, and the last one gives up.
        if (stopping || std::chrono::steady_clock::now() >= deadline) {
            *gaveUp = true;
            return QList<Address>();
        }
        // Short slices, so that a stop is seen while the look-up runs.
        lookUp->done.wait_for(lock, std::chrono::milliseconds(20));
    }
    // May be empty with *gaveUp false: the look-up ended in time and found nothing.
    return lookUp->found;
}

// The address is stored as it comes, already in network order; the port is expected in host order
// and converted here.
VcomRelaySocket::Address VcomRelaySocket::ipv4(quint32 networkOrder, quint16 port)
{
    Address a;
    auto *in = reinterpret_cast<sockaddr_in *>(&a.storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = networkOrder;
    in->sin_port = htons(port);
    a.length = sizeof(sockaddr_in);
    return a;
}

QList<VcomRelaySocket::Address> VcomRelaySocket::localAddresses()
{
    QList<Address> found;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        // An interface may be listed without an address.
        if (!i->ifa_addr)
            continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        Address a;
        // getifaddrs() gives no length, so it is taken from the family.
        a.length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        std::memcpy(&a.storage, i->ifa_addr, a.length);
        found.append(a);
    }
    freeifaddrs(list);
    return found;
}

bool VcomRelaySocket::sameHost(const Address &a, const Address &b)
{
    if (isLoopback(a.storage) && isLoopback(b.storage))
        return true;
    if (a.storage.ss_family != b.storage.ss_family)
        return false;
    if (a.storage.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in *>(&a.storage)->sin_addr.s_addr
            == reinterpret_cast<const sockaddr_in *>(&b.storage)->sin_addr.s_addr;
    }
    if (a.storage.ss_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(&a.storage)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6 *>(&b.storage)->sin6_addr,
                           sizeof(in6_addr))
            == 0;
    }
    return false;
}

bool VcomRelaySocket::connectTo(const QList<Address> &addresses, int timeoutMs, int ioMs,
                                const std::atomic<bool> &stopping)
{
    close();
    // Stays as the error when the list is empty, as after a failed look-up.
    m_error = QStringLiteral("нет адреса");
    for (const Address &a : addresses) {
        if (stopping)
            return false;
        // Non-blocking from the start, so connect() returns EINPROGRESS instead of holding the
        // thread for the system's own time limit.
        const int fd = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            m_error = systemError(errno);
            continue;
        }
        int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&a.storage), a.length);
        if (rc != 0 && errno == EINPROGRESS) {
            // Short slices, so that a stop is seen while the connect waits.
            int waited = 0;
            rc = -1;
            while (waited < timeoutMs && !stopping) {
                pollfd p = {fd, POLLOUT, 0};
                // The last slice is cut to what remains: a timeoutMs of 250 gives 100, 100 and 50.
                const int slice = qMin(100, timeoutMs - waited);
                const int ready = ::poll(&p, 1, slice);
                waited += slice;
                if (ready > 0) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    // Ready for writing means only that the connect has ended; SO_ERROR tells
                    // whether it succeeded.
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    rc = error == 0 ? 0 : -1;
                    // Put into errno so that the common failure path below reports it.
                    errno = error;
                    break;
                }
                if (ready < 0 && errno != EINTR)
                    break;
                // Stands as the reason if the loop runs out of time after this slice.
                errno = ETIMEDOUT;
            }
        }
        if (rc == 0) {
            // Left non-blocking: every wait is one of waitReady's.
            m_fd = fd;
            m_ioMs = ioMs;
            return true;
        }
        // Read before the descriptor is closed, as that call may change errno.
        m_error = systemError(errno);
        ::close(fd);
    }
    return false;
}

// The limit counts from this call, not from the connect. IsReady covers errors and hang-ups too,
// since poll() reports them unasked; the recv() or send() that follows finds out which it was.
VcomRelaySocket::Ready VcomRelaySocket::waitReady(short events, const GiveUp &giveUp)
{
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        // Asked before every wait, not only after one in which nothing came:
        // a peer that keeps sending with gaps shorter than a slice holds no
        // wait past a stop or its bound.
        if (giveUp && giveUp())
            return GaveUp;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        if (waited >= m_ioMs) {
            m_error = systemError(ETIMEDOUT);
            return Failed;
        }
        pollfd p = {m_fd, events, 0};
        // Cut to the time left: with m_ioMs at 50 the waits are about 20, 20 and 10 ms.
        const int ready = ::poll(&p, 1, int(qMin<qint64>(SliceMs, m_ioMs - waited)));
        if (ready > 0)
            return IsReady;
        if (ready < 0 && errno != EINTR) {
            m_error = systemError(errno);
            return Failed;
        }
    }
}

QByteArray VcomRelaySocket::receive(int maxBytes, bool *ok, const GiveUp &giveUp, bool *gaveUp)
{
    *ok = false;
    *gaveUp = false;
    QByteArray buffer(maxBytes, Qt::Uninitialized);
    while (true) {
        const Ready ready = waitReady(POLLIN, giveUp);
        if (ready != IsReady) {
            *gaveUp = ready == GaveUp;
            return QByteArray();
        }
        const ssize_t n = ::recv(m_fd, buffer.data(), size_t(maxBytes), 0);
        // Readiness can prove empty by the time of the read; the wait then begins again with a
        // full limit.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0) {
            m_error = systemError(errno);
            return QByteArray();
        }
        *ok = true;
        // At the peer's close n is 0, which gives the empty array with *ok true.
        buffer.truncate(int(n));
        return buffer;
    }
}

// No connection counts as closed. Peeking leaves a waiting byte in place for the next receive(),
// and unread data means not closed even if the peer has already finished sending.
bool VcomRelaySocket::peerClosed()
{
    if (m_fd < 0)
        return true;
    char byte = 0;
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return false;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return false;
    m_error = n < 0 ? systemError(errno) : QStringLiteral("соединение закрыто УТМ");
    return true;
}

// Sends first and waits only when the socket's buffer is full, so giveUp is not asked if the data
// fits at once. The limit applies to each wait, not to the whole of data. After false, part of the
// data may already have gone out.
bool VcomRelaySocket::sendAll(const QByteArray &data, const GiveUp &giveUp)
{
    int sent = 0;
    while (sent < data.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n
            = ::send(m_fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Ready ready = waitReady(POLLOUT, giveUp);
            if (ready == GaveUp)
                m_error = QStringLiteral("остановлено");
            if (ready != IsReady)
                return false;
            continue;
        }
        m_error = systemError(n < 0 ? errno : EPIPE);
        return false;
    }
    return true;
}

// May be called repeatedly: the descriptor is reset to -1, so it is not closed twice. The error
// text is kept and can still be read afterwards.
void VcomRelaySocket::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
