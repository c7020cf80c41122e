#include "proxylib/incomingconnection.h"

#include "logger/logcategories.h"
#include "proxylib/httpframing.h"
#include "proxylib/proxyconfig.h"

#include <QHostAddress>
#include <QTimer>

namespace {
// What one read of a client takes at most: the rest waits in the system's
// buffer, and the proxy's thread goes back to its event loop between reads
// however fast a client sends.
const qint64 ClientReadBufferBytes = 64 * 1024;
} // namespace

IncomingConnection::IncomingConnection(QTcpSocket *socket, HeldBytesAccount *account,
                                       QObject *parent)
    : IIncomingConnection(parent)
    , m_socket(socket)
    , m_gathered(account, this)
    , m_unsent(account, this)
    , m_life(new QTimer(this))
{
    socket->setParent(this);
    socket->setReadBufferSize(ClientReadBufferBytes);
    connect(socket, &QTcpSocket::disconnected, this,
            &IncomingConnection::internalSocketDisconnected);
    connect(socket, &QTcpSocket::readyRead, this, &IncomingConnection::readyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &IncomingConnection::written);
    // A timer of the connection's own, gone with it: a single-shot one would
    // stay registered for the whole life after the client went, and every
    // timer of the thread is found by a walk through all of them.
    m_life->setSingleShot(true);
    connect(m_life, &QTimer::timeout, this, &IncomingConnection::lifeOver);
    m_life->start(ProxyConfig::current().connectionLifeMs);
    // Bytes that came with the connection itself.
    if (socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &IncomingConnection::readyRead);
}

IncomingConnection::~IncomingConnection() = default;

qint64 IncomingConnection::unsentBytes() const
{
    return m_ended || !m_socket ? 0 : m_socket->bytesToWrite();
}

void IncomingConnection::sendResponse(const QByteArray &data)
{
    if (m_ended || !m_socket)
        return;
    m_socket->write(data);
    m_socket->flush();
    // A piece of an exchange's answer: room is made for it, not refused.
    m_unsent.grow(m_socket->bytesToWrite() - m_unsent.bytes());
}

QString IncomingConnection::peerName() const
{
    if (!m_socket)
        return QString();
    QHostAddress address = m_socket->peerAddress();
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    if (v4)
        address = QHostAddress(ip);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(m_socket->peerPort());
}

void IncomingConnection::written()
{
    if (m_socket)
        m_unsent.set(m_socket->bytesToWrite());
    emit answerTaken();
}

void IncomingConnection::closeConnection()
{
    if (m_socket && !m_ended)
        m_socket->disconnectFromHost();
}

void IncomingConnection::abortConnection()
{
    internalSocketDisconnected();
}

void IncomingConnection::lifeOver()
{
    // Once the life has ended, the next time-out is the end of the wait
    // for a client that does not take its last answer.
    // A client that does not take the answer under way is not waited for.
    if (m_lifeEnded || !m_exchangeUnderWay
        || unsentBytes() > ProxyConfig::current().limits.maxUnsentBytes) {
        internalSocketDisconnected();
        return;
    }
    m_lifeEnded = true;
}

void IncomingConnection::endAfterAnswer()
{
    if (m_ended)
        return;
    m_lifeEnded = true;
    closeConnection();
    if (!m_ended)
        m_life->start(ProxyConfig::current().connectionLifeMs);
}

void IncomingConnection::internalSocketDisconnected()
{
    if (m_ended)
        return;
    m_ended = true;
    // What was not yet a whole request is of no use any more.
    m_requests.clear();
    m_gathered.set(0);
    m_unsent.set(0);
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    emit socketDisconnected();
}

void IncomingConnection::readyRead()
{
    if (m_ended || !m_socket)
        return;
    while (m_socket->bytesAvailable() > 0) {
        const qint64 available = m_socket->bytesAvailable();
        if (!m_gathered.add(m_requests.heldAfter(available) - m_gathered.bytes())) {
            internalSocketDisconnected();
            return;
        }
        m_requests.append(m_socket->read(available));
        m_gathered.set(m_requests.heldBytes());
    }
    while (true) {
        QByteArray request;
        const HttpFraming::Result result = m_requests.next(&request);
        // A request cut is the server's to count from here.
        m_gathered.set(m_requests.heldBytes());
        if (result == HttpFraming::Incomplete)
            return;
        if (result != HttpFraming::Complete) {
            qCWarning(lcProxy) << "Запрос клиента не разобран, соединение закрыто";
            emit socketError();
            internalSocketDisconnected();
            return;
        }
        emit incomingMessage(request);
        if (m_ended)
            return;
    }
}
