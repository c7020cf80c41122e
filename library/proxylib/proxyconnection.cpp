#include "proxylib/proxyconnection.h"

#include "logger/logcategories.h"
#include "proxylib/httpframing.h"
#include "proxylib/proxyconfig.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
// What Qt buffers of the UTM's answer before the proxy reads it: past this it
// stops reading the socket, so a pause holds the UTM back.
const qint64 ReadBufferBytes = 256 * 1024;
} // namespace

ProxyConnection::ProxyConnection(HeldBytesAccount *account, const QObject *client, QObject *parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
    , m_silence(new QTimer(this))
    , m_held(account, client)
    , m_answer(account, client)
{
    m_socket->setReadBufferSize(ReadBufferBytes);
    m_silence->setSingleShot(true);
    m_silence->setInterval(ProxyConfig::current().limits.utmSilenceMs);
    connect(m_silence, &QTimer::timeout, this, &ProxyConnection::utmSilent);
    connect(m_socket, &QTcpSocket::connected, this, &ProxyConnection::socketConnected);
    connect(m_socket, &QTcpSocket::disconnected, this, &ProxyConnection::socketDisconnected);
    connect(m_socket, &QTcpSocket::disconnected, this, &ProxyConnection::socketFailed);
    connect(m_socket, &QTcpSocket::readyRead, this, &ProxyConnection::socketReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // The UTM's close is seen through disconnected().
        if (e != QAbstractSocket::RemoteHostClosedError)
            socketFailed();
    });
}

void ProxyConnection::sendRequest(const QByteArray &request)
{
    m_request = request;
    // Counted until now as a request waiting for its turn.
    m_held.set(request.capacity());
    m_method = HttpFraming::method(request);
    const ProxyConfig config = ProxyConfig::current();
    m_silence->start();
    // Always the configured UTM, whatever the request names: the proxy
    // reaches nothing else.
    m_socket->connectToHost(config.utmHost, config.utmPort.toUShort(), QIODevice::ReadWrite,
                            QAbstractSocket::AnyIPProtocol);
}

void ProxyConnection::setPaused(bool paused)
{
    if (m_finished || paused == m_paused)
        return;
    m_paused = paused;
    if (paused) {
        // The UTM is not silent: it is not listened to.
        m_silence->stop();
        return;
    }
    m_silence->start();
    // What arrived meanwhile gives no new readyRead by itself.
    QTimer::singleShot(0, this, [this] {
        socketReadyRead();
        if (m_closedWhilePaused && !m_paused)
            socketFailed();
    });
}

void ProxyConnection::socketConnected()
{
    m_socket->write(m_request);
    m_socket->flush();
    m_requestSent = true;
}

void ProxyConnection::socketReadyRead()
{
    if (m_finished || m_paused)
        return;
    const qint64 available = m_socket->bytesAvailable();
    const qint64 room = grownCapacity(m_response.capacity(), m_response.size() + available);
    // The UTM may hold the sale: the answer is read whatever the total, and
    // room is made for it.
    m_answer.grow(room - m_answer.bytes());
    // Room made for it may have cut this exchange.
    if (m_finished)
        return;
    const QByteArray piece = m_socket->read(available);
    if (piece.isEmpty())
        return;
    m_silence->start();
    if (room > m_response.capacity())
        m_response.reserve(int(room));
    m_response += piece;
    emit response(piece);
    if (m_finished)
        return;
    int end = 0;
    // An unreadable answer stays so, whatever follows: it is not framed
    // again, only read to the UTM's close.
    switch (m_unreadable ? HttpFraming::Malformed
                         : HttpFraming::responseEnd(m_response, m_method, &end, &m_framed)) {
    case HttpFraming::Complete:
        finish(true, false);
        break;
    case HttpFraming::Malformed:
        if (!m_unreadable)
            qCWarning(lcProxy) << "Ответ УТМ не разобран, ждём закрытия соединения";
        m_unreadable = true;
        break;
    default:
        break;
    }
    // An answer ended only by the UTM's close, or unreadable, is held no
    // longer than any other.
    if (!m_finished && m_response.size() > HttpFraming::MaxMessageBytes) {
        qCWarning(lcProxy).noquote() << QStringLiteral("Ответ УТМ длиннее %1 байт, обмен прерван")
                                            .arg(HttpFraming::MaxMessageBytes);
        finish(true, true);
    }
}

void ProxyConnection::socketFailed()
{
    if (m_finished)
        return;
    if (m_paused) {
        m_closedWhilePaused = true;
        return;
    }
    // Whatever is still buffered belongs to the answer.
    if (m_socket->bytesAvailable() > 0)
        socketReadyRead();
    if (m_finished)
        return;
    if (m_response.isEmpty())
        qCWarning(lcProxy) << "УТМ не ответил:" << m_socket->errorString();
    finish(!m_response.isEmpty(), true);
}

void ProxyConnection::utmSilent()
{
    if (m_finished)
        return;
    qCWarning(lcProxy).noquote()
        << QStringLiteral("УТМ молчит %1 мс, обмен прерван").arg(m_silence->interval());
    finish(false, true);
}

void ProxyConnection::abandon()
{
    if (m_finished)
        return;
    m_finished = true;
    m_silence->stop();
    disconnect();
    m_socket->disconnect(this);
    m_socket->abort();
    m_request.clear();
    m_response = QByteArray();
    m_held.set(0);
    m_answer.set(0);
}

void ProxyConnection::finish(bool answered, bool untilClose)
{
    m_finished = true;
    m_silence->stop();
    if (answered)
        emit responseComplete(m_response);
    // One exchange a connection to the UTM.
    m_socket->disconnect(this);
    m_socket->abort();
    emit finished(untilClose);
}
