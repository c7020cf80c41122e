#include "proxylib/incomingconnection.h"

#include "logger/logcategories.h"
#include "proxylib/httpframing.h"
#include "proxylib/proxyconfig.h"

#include <QTimer>

IncomingConnection::IncomingConnection(QTcpSocket *socket, QObject *parent)
    : IIncomingConnection(parent)
    , m_socket(socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, this,
            &IncomingConnection::internalSocketDisconnected);
    connect(socket, &QTcpSocket::readyRead, this, &IncomingConnection::readyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &IIncomingConnection::answerTaken);
    // A timer of the connection's own, gone with it: a single-shot one would
    // stay registered for the whole life after the client went, and every
    // timer of the thread is found by a walk through all of them.
    auto *life = new QTimer(this);
    life->setSingleShot(true);
    connect(life, &QTimer::timeout, this, &IncomingConnection::internalSocketDisconnected);
    life->start(ProxyConfig::current().connectionLifeMs);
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

void IncomingConnection::internalSocketDisconnected()
{
    if (m_ended)
        return;
    m_ended = true;
    // What was not yet a whole request is of no use any more.
    m_request.clear();
    m_searched = 0;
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
    while (m_socket->bytesAvailable() > 0)
        m_request += m_socket->readAll();
    while (!m_request.isEmpty()) {
        // Empty lines between requests are no part of either.
        int skip = 0;
        while (skip < m_request.size()
               && (m_request.at(skip) == '\r' || m_request.at(skip) == '\n'))
            ++skip;
        if (skip > 0) {
            m_request.remove(0, skip);
            m_searched = 0;
        }
        if (m_request.isEmpty())
            return;
        int end = 0;
        const HttpFraming::Result result = HttpFraming::requestEnd(m_request, &end, &m_searched);
        if (result == HttpFraming::Incomplete)
            return;
        if (result != HttpFraming::Complete) {
            qCWarning(lcProxy) << "Запрос клиента не разобран, соединение закрыто";
            emit socketError();
            internalSocketDisconnected();
            return;
        }
        const QByteArray request = m_request.left(end);
        m_request.remove(0, end);
        m_searched = 0;
        emit incomingMessage(request);
        if (m_ended)
            return;
    }
}
