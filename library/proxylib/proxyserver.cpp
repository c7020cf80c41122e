#include "proxylib/proxyserver.h"

#include "logger/logcategories.h"
#include "proxylib/incomingconnection.h"
#include "proxylib/proxyconfig.h"
#include "proxylib/proxyconnection.h"
#include "proxylib/proxypacket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
const QString Dashes(38, QLatin1Char('-'));

// How often the stop's wait looks whether the exchanges have ended.
const int StopPollMs = 10;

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
    m_stopping = false;
    return init();
}

bool ProxyServer::doStop()
{
    qCInfo(lcProxy) << "Останов прокси-сервера";
    // An exchange under way may be a cheque the UTM signs: the register and
    // the program are to hear its answer. Nothing new begins meanwhile.
    m_stopping = true;
    if (m_server)
        m_server->close();
    for (Client &client : m_clients)
        dropWaiting(client);
    QElapsedTimer clock;
    clock.start();
    // Wakes the wait below when nothing else comes.
    QTimer wake;
    wake.start(StopPollMs);
    const int bound = ProxyConfig::current().limits.stopWaitMs;
    while (isBusy() && clock.elapsed() < bound)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (isBusy())
        qCWarning(lcProxy) << "Прокси-сервер остановлен до ответа УТМ";
    return true;
}

bool ProxyServer::isBusy() const
{
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        if (it->connection || it.key()->unsentBytes() > 0)
            return true;
    }
    return false;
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
    if (m_stopping) {
        qCWarning(lcProxy) << "Прокси-сервер останавливается, запрос клиента не отправлен в УТМ";
        return;
    }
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
    if (m_stopping || state.waiting.isEmpty() || pastUnsentCap(client))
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
