#ifndef VCOMRELAYSOCKET_H
#define VCOMRELAYSOCKET_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

#include <sys/socket.h>

// The TCP socket a register's relayed connection runs over, used from a
// channel session thread (no event loop there): blocking sends and
// receives, a connect with a time limit.
class VcomRelaySocket
{
public:
    // One address a host name or a number stands for.
    struct Address
    {
        sockaddr_storage storage = {};
        socklen_t length = 0;
        QString text() const;
        bool operator==(const Address &other) const;
    };

    VcomRelaySocket() = default;
    ~VcomRelaySocket();
    VcomRelaySocket(const VcomRelaySocket &) = delete;
    VcomRelaySocket &operator=(const VcomRelaySocket &) = delete;

    // Exchanges the connections of the two.
    void swap(VcomRelaySocket &other);

    // The addresses of a host name or numeric text, with the port.
    static QList<Address> resolve(const QString &host, quint16 port);
    // The look-up resolve() uses; tests put a slow one in. Null: the
    // system's, which systemResolve() is.
    typedef QList<Address> (*Resolver)(const QString &host, quint16 port);
    static void setResolver(Resolver resolver);
    static QList<Address> systemResolve(const QString &host, quint16 port);
    // resolve() in a thread of its own, waited for timeoutMs at most and
    // given up at once when `stopping` is set, so that a silent name server
    // holds no session thread past the channel's stop. Numeric text is read
    // at once. Empty, and *gaveUp set, when the wait was given up.
    static QList<Address> resolveWithin(const QString &host, quint16 port, int timeoutMs,
                                        const std::atomic<bool> &stopping, bool *gaveUp);
    // An IPv4 address in network byte order, with the port.
    static Address ipv4(quint32 networkOrder, quint16 port);
    // Every address of this machine's interfaces and loopback (port 0).
    static QList<Address> localAddresses();
    // Same address, ports aside; loopback addresses count as one.
    static bool sameHost(const Address &a, const Address &b);

    // Tries the addresses in turn, each for timeoutMs at most; gives up at
    // once when `stopping` is set. Each later send or receive waits ioMs at
    // most: a UTM that takes the connection and never answers holds no
    // session thread.
    bool connectTo(const QList<Address> &addresses, int timeoutMs, int ioMs,
                   const std::atomic<bool> &stopping);

    // Asked before each short slice of a wait, the first included: true ends
    // the wait at once, and the connection stays as it was, for another
    // thread to go on with.
    typedef std::function<bool()> GiveUp;
    // Received bytes; empty at the peer's close, ok false on an error or a
    // silence past the socket's limit. *gaveUp is set (ok false) when
    // giveUp() ended the wait.
    QByteArray receive(int maxBytes, bool *ok, const GiveUp &giveUp, bool *gaveUp);
    bool sendAll(const QByteArray &data, const GiveUp &giveUp);
    // Whether the peer has closed its side (or reset it) with nothing left
    // to read; asked without waiting.
    bool peerClosed();
    void close();
    int descriptor() const { return m_fd; }
    QString errorText() const { return m_error; }

private:
    enum Ready { IsReady, Failed, GaveUp };
    Ready waitReady(short events, const GiveUp &giveUp);

    int m_fd = -1;
    int m_ioMs = 0;
    QString m_error;
};

#endif // VCOMRELAYSOCKET_H
