#include "proxylib/proxyserver.h"

#include "logger/logcategories.h"
#include "proxylib/incomingconnection.h"
#include "proxylib/proxyconfig.h"
#include "proxylib/proxyconnection.h"
#include "proxylib/proxypacket.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {
const QString Dashes(38, QLatin1Char('-'));

// The client has not taken enough of the answers written to it: nothing more
// is read from the UTM for it, and no next exchange of its starts.
bool pastUnsentCap(const IIncomingConnection *client)
{
    return client->unsentBytes() > ProxyConfig::current().limits.maxUnsentBytes;
}

// What a waiting request holds in memory.
qint64 heldBytes(const QByteArray &request)
{
    return request.size() + ProxyLimits::WaitingRequestOverhead;
}
} // namespace

ProxyServer::ProxyServer() = default;

ProxyServer::~ProxyServer() = default;

bool ProxyServer::doStart()
{
    qCInfo(lcProxy) << "Запуск прокси-сервера";
    return init();
}

bool ProxyServer::doStop()
{
    qCInfo(lcProxy) << "Останов прокси-сервера";
    return true;
}

bool ProxyServer::init()
{
    delete m_server;
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &ProxyServer::newConnection);
    const QString port = ProxyConfig::current().listenPort;
    qCInfo(lcProxy).noquote() << QStringLiteral("Слушаю порт %1").arg(port);
    // Every address: the registers on the shop's network reach the
    // workstation by its own address. What they reach is the UTM alone.
    if (!m_server->listen(QHostAddress::Any, port.toUShort())) {
        qCCritical(lcProxy).noquote() << "Не могу запустить сервер.\n"
                                      << m_server->errorString() << "\nЗавершение";
        m_server->close();
        return false;
    }
    return true;
}

void ProxyServer::newConnection()
{
    qCDebug(lcProxy) << "Создаю соединение";
    const int maxConnections = ProxyConfig::current().limits.maxConnections;
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_clients.size() >= maxConnections) {
            qCWarning(lcProxy).noquote()
                << QStringLiteral("Соединений открыто: %1, новое отклонено").arg(m_clients.size());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *connection = new IncomingConnection(socket, this);
        m_clients.insert(connection, Client());
        connect(connection, &IIncomingConnection::incomingMessage, this,
                &ProxyServer::incomingMessage);
        connect(connection, &IIncomingConnection::socketDisconnected, this,
                &ProxyServer::socketDisconnected);
        connect(connection, &IIncomingConnection::answerTaken, this, &ProxyServer::answerTaken);
    }
}

void ProxyServer::incomingMessage(const QByteArray &request)
{
    auto *client = qobject_cast<IIncomingConnection *>(sender());
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        return;
    const ProxyLimits limits = ProxyConfig::current().limits;
    // A request not sent at once waits, whether behind an exchange or behind
    // an answer the client has not taken: the caps hold either way.
    const bool sentAtOnce = !it->connection && it->waiting.isEmpty() && !pastUnsentCap(client);
    const qint64 held = heldBytes(request);
    QString passed;
    if (!sentAtOnce && it->waitingBytes + held > limits.maxWaitingBytes) {
        passed = QStringLiteral("Запросы клиента без ответа превысили %1 байт, соединение закрыто")
                     .arg(limits.maxWaitingBytes);
    } else if (!sentAtOnce && m_waitingBytes + held > limits.maxTotalWaitingBytes) {
        passed = QStringLiteral("Запросы всех клиентов без ответа превысили %1 байт, соединение "
                                "закрыто")
                     .arg(limits.maxTotalWaitingBytes);
    }
    if (!passed.isEmpty()) {
        qCWarning(lcProxy).noquote() << passed;
        client->abortConnection();
        return;
    }
    it->waiting.append(request);
    it->waitingBytes += held;
    m_waitingBytes += held;
    if (!it->connection)
        startNext(client);
}

void ProxyServer::startNext(IIncomingConnection *client)
{
    Client &state = m_clients[client];
    // The next answer waits until the client has taken the last one.
    if (state.waiting.isEmpty() || pastUnsentCap(client))
        return;
    auto *connection = new ProxyConnection(this);
    auto *packet = new ProxyPacket(this);
    state.connection = connection;
    state.packet = packet;
    packet->setRequest(state.waiting.takeFirst());
    state.waitingBytes -= heldBytes(packet->request());
    m_waitingBytes -= heldBytes(packet->request());
    connect(connection, &ProxyConnection::response, client,
            [this, client, connection](const QByteArray &piece) {
                relayPiece(client, connection, piece);
            });
    connect(connection, &ProxyConnection::responseComplete, packet, &ProxyPacket::responseGot);
    connect(connection, &ProxyConnection::finished, this, &ProxyServer::exchangeFinished);
    connect(packet, &ProxyPacket::sessionComplete, this, &ProxyServer::sessionComplete);
    connection->sendRequest(packet->request());
}

void ProxyServer::relayPiece(IIncomingConnection *client, ProxyConnection *connection,
                             const QByteArray &piece)
{
    client->sendResponse(piece);
    if (pastUnsentCap(client))
        connection->setPaused(true);
}

void ProxyServer::answerTaken()
{
    auto *client = qobject_cast<IIncomingConnection *>(sender());
    auto it = m_clients.find(client);
    if (it == m_clients.end() || it->gone || pastUnsentCap(client))
        return;
    if (it->connection)
        it->connection->setPaused(false);
    else
        startNext(client);
}

void ProxyServer::dropWaiting(Client &client)
{
    if (!client.waiting.isEmpty()) {
        qCWarning(lcProxy).noquote()
            << QStringLiteral("Запросы клиента не отправлены в УТМ: %1").arg(client.waiting.size());
    }
    client.waiting.clear();
    m_waitingBytes -= client.waitingBytes;
    client.waitingBytes = 0;
}

void ProxyServer::exchangeFinished(bool untilClose)
{
    auto *connection = qobject_cast<ProxyConnection *>(sender());
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        if (it->connection != connection)
            continue;
        IIncomingConnection *client = it.key();
        if (it->gone && it->packet && !it->packet->response().isEmpty())
            qCInfo(lcProxy) << "Клиент ушёл до ответа УТМ, ответ не передан";
        endExchange(*it);
        if (it->gone) {
            m_clients.erase(it);
            client->deleteLater();
            return;
        }
        if (untilClose) {
            // The client knows the answer's end only by the close.
            dropWaiting(*it);
            client->closeConnection();
            return;
        }
        startNext(client);
        return;
    }
}

void ProxyServer::endExchange(Client &client)
{
    if (client.connection) {
        client.connection->disconnect(this);
        client.connection->deleteLater();
    }
    if (client.packet)
        client.packet->deleteLater();
    client.connection = nullptr;
    client.packet = nullptr;
}

void ProxyServer::sessionComplete(const QByteArray &request, const QByteArray &response)
{
    auto *packet = qobject_cast<ProxyPacket *>(sender());
    qCDebug(lcProxy).noquote() << "Сессия завершена.\nЗапрос: \n"
                               << QString::fromUtf8(request) << "\n"
                               << Dashes << "\nОтвет: \n"
                               << QString::fromUtf8(response) << "\n"
                               << Dashes;
    if (packet && packet->url() == QLatin1String("/xml")) {
        qCInfo(lcProxy) << "Тип посылки: чек";
        emit proxySessionComplete(request, response);
    }
    if (packet)
        packet->deleteLater();
}

void ProxyServer::socketDisconnected()
{
    auto *client = qobject_cast<IIncomingConnection *>(sender());
    if (!client)
        return;
    qCDebug(lcProxy) << "Соединение закрыто";
    client->disconnect(this);
    auto it = m_clients.find(client);
    if (it != m_clients.end())
        dropWaiting(*it);
    if (it != m_clients.end() && it->connection) {
        // The UTM may take the sale all the same: the exchange goes on, read
        // to its end though nobody takes the answer, and the client goes
        // with it.
        it->gone = true;
        it->connection->setPaused(false);
        return;
    }
    if (it != m_clients.end())
        m_clients.erase(it);
    client->deleteLater();
}
