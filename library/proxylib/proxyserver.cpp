#include "proxylib/proxyserver.h"

#include "logger/logcategories.h"
#include "proxylib/incomingconnection.h"
#include "proxylib/postedcheque.h"
#include "proxylib/proxyconfig.h"
#include "proxylib/proxyconnection.h"
#include "proxylib/proxypacket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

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
    return request.capacity() + ProxyLimits::WaitingRequestOverhead;
}
} // namespace

bool ProxyServer::WaitingRequests::append(const QByteArray &request)
{
    if (!m_bytes.add(heldBytes(request)))
        return false;
    m_requests.append(request);
    return true;
}

QByteArray ProxyServer::WaitingRequests::takeFirst()
{
    const QByteArray request = m_requests.takeFirst();
    m_bytes.set(m_bytes.bytes() - heldBytes(request));
    return request;
}

void ProxyServer::WaitingRequests::clear()
{
    m_requests.clear();
    m_bytes.set(0);
}

ProxyServer::ProxyServer()
{
    m_held.setCloseBiggest(
        [this](const QObject *adder, qint64 more) { return closeBiggest(adder, more); });
}

ProxyServer::~ProxyServer()
{
    // The connections and exchanges count in m_held: they go before it.
    m_clients.clear();
    while (!children().isEmpty())
        delete children().first();
}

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
    for (auto &entry : m_clients)
        dropWaiting(entry.second);
    QElapsedTimer clock;
    clock.start();
    // Wakes the wait below when nothing else comes.
    QTimer wake;
    wake.start(StopPollMs);
    const int bound = ProxyConfig::current().limits.stopWaitMs;
    bool chequeWaitTold = false;
    while (isBusy()) {
        // A cheque the UTM may sign gets the time the core gives its own:
        // cut off, the register would void or post again a sale the UTM
        // holds, and the program would not store it.
        if (clock.elapsed() >= bound) {
            if (!chequeWithinItsBound())
                break;
            if (!std::exchange(chequeWaitTold, true))
                qCWarning(lcProxy) << "Прокси-сервер ждёт ответа УТМ на чек";
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    if (isBusy())
        qCWarning(lcProxy) << "Прокси-сервер остановлен до ответа УТМ";
    // A cheque cut here may be a sale the UTM signs: the program hears of
    // it as of one the UTM never answered, and its mark stays for the next
    // start. One whose whole answer had come (only the end of its framing
    // had not) is answered: stored, and passed on in a whole HTTP answer.
    for (auto &entry : m_clients) {
        Client &state = entry.second;
        if (!state.connection || !state.packet || state.packet->url() != QLatin1String("/xml"))
            continue;
        // One never sent is no sale: endExchange takes its mark.
        if (state.connection->requestSent()) {
            const QByteArray came = state.connection->responseSoFar();
            const QByteArray xmlAnswer = ProxyPacket::xmlPart(came);
            if (PostedCheque::isWholeAnswer(xmlAnswer)) {
                PostedCheque::answered(state.packet->xmlRequest(), xmlAnswer);
                emit proxySessionComplete(state.packet->xmlRequest(), xmlAnswer);
                if (!state.gone) {
                    entry.first->sendResponse(PostedCheque::framedAnswer(came, xmlAnswer));
                    entry.first->closeConnection();
                }
            } else {
                qCWarning(lcProxy) << "Чек отправлен в УТМ, ответ не получен до останова";
                emit proxySessionComplete(state.packet->xmlRequest(), QByteArray());
            }
        }
        state.connection->abandon();
        endExchange(state);
    }
    return true;
}

bool ProxyServer::isBusy() const
{
    for (const auto &entry : m_clients) {
        if (entry.second.connection || entry.first->unsentBytes() > 0)
            return true;
    }
    return false;
}

bool ProxyServer::chequeWithinItsBound() const
{
    const int bound = ProxyConfig::current().chequeStopWaitMs;
    for (const auto &entry : m_clients) {
        const Client &state = entry.second;
        if (state.connection && state.packet && state.packet->url() == QLatin1String("/xml")
            && state.exchangeAge.isValid() && state.exchangeAge.elapsed() < bound)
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
        const int open = int(m_clients.size());
        if (open >= maxConnections) {
            qCWarning(lcProxy).noquote()
                << QStringLiteral("Соединений открыто: %1, новое отклонено").arg(open);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *connection = new IncomingConnection(socket, &m_held, this);
        m_clients.try_emplace(connection, &m_held, connection);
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
    Client &state = it->second;
    const ProxyLimits limits = ProxyConfig::current().limits;
    // A request not sent at once waits, whether behind an exchange or behind
    // an answer the client has not taken: the cap holds either way.
    const bool sentAtOnce = !state.connection && state.waiting.isEmpty() && !pastUnsentCap(client);
    QString passed;
    if (!sentAtOnce && state.waiting.bytes() + heldBytes(request) > limits.maxWaitingBytes) {
        passed = QStringLiteral("Запросы клиента без ответа превысили %1 байт, соединение закрыто")
                     .arg(limits.maxWaitingBytes);
    } else if (!state.waiting.append(request)) {
        // Named in the log by closeBiggest.
        client->abortConnection();
        return;
    }
    if (!passed.isEmpty()) {
        qCWarning(lcProxy).noquote() << passed;
        client->abortConnection();
        return;
    }
    if (!state.connection)
        startNext(client);
}

void ProxyServer::startNext(IIncomingConnection *client)
{
    Client &state = m_clients.at(client);
    // The next answer waits until the client has taken the last one.
    if (m_stopping || state.waiting.isEmpty() || pastUnsentCap(client))
        return;
    auto *packet = new ProxyPacket(this);
    packet->setRequest(state.waiting.takeFirst());
    if (packet->url() == QLatin1String("/xml")) {
        // On record before it goes: killed while the UTM holds it, the
        // program tells it at the next start, and a repeat is refused.
        QString told;
        QByteArray answer;
        const PostedCheque::Before before
            = PostedCheque::beforePosting(packet->xmlRequest(), true, &told, &answer);
        if (!told.isEmpty())
            emit message(ServiceMessage::crMessage(told));
        if (before == PostedCheque::Before::Unrecorded) {
            // Not sent: the register hears no answer, as when the UTM is
            // out of reach.
            delete packet;
            dropWaiting(state);
            client->closeConnection();
            return;
        }
        if (before == PostedCheque::Before::Answer || before == PostedCheque::Before::Refuse) {
            // The UTM has it or may hold it: it never goes again, and the
            // register hears the receipt again, or a refusal, in the
            // UTM's form.
            delete packet;
            client->sendResponse(answer);
            // Room made for the answer may have closed this very client.
            if (m_clients.count(client) != 0)
                startNext(client);
            return;
        }
    }
    auto *connection = new ProxyConnection(&m_held, client, this);
    state.connection = connection;
    state.packet = packet;
    client->setExchangeUnderWay(true);
    state.exchangeAge.start();
    if (packet->url() == QLatin1String("/xml")) {
        // The register hears the UTM's answer only once the sale is stored:
        // the answer is passed on whole, after the store.
        connect(connection, &ProxyConnection::responseComplete, client,
                [this, client, connection, packet](const QByteArray &answer) {
                    PostedCheque::answered(packet->xmlRequest(), ProxyPacket::xmlPart(answer));
                    relayPiece(client, connection, answer);
                });
    } else {
        connect(connection, &ProxyConnection::response, client,
                [this, client, connection](const QByteArray &piece) {
                    relayPiece(client, connection, piece);
                });
    }
    connect(connection, &ProxyConnection::responseComplete, packet, &ProxyPacket::responseGot);
    connect(connection, &ProxyConnection::finished, this, &ProxyServer::exchangeFinished);
    connect(packet, &ProxyPacket::sessionComplete, this, &ProxyServer::sessionComplete);
    connection->sendRequest(packet->request());
}

void ProxyServer::relayPiece(IIncomingConnection *client, ProxyConnection *connection,
                             const QByteArray &piece)
{
    client->sendResponse(piece);
    if (!pastUnsentCap(client))
        return;
    // Past its life, a client that does not take its answer is not waited
    // for: the exchange goes on without it.
    if (client->lifeEnded())
        client->abortConnection();
    else
        connection->setPaused(true);
}

HeldBytesAccount::Closed ProxyServer::closeBiggest(const QObject *adder, qint64 more)
{
    IIncomingConnection *biggest = nullptr;
    qint64 most = 0;
    for (const auto &entry : m_clients) {
        IIncomingConnection *client = entry.first;
        // Everything held on its account, its exchange's request and answer
        // and the answer it has not taken included: a client fetching a
        // large answer holds more than a register posting its cheque.
        qint64 bytes = m_held.heldBy(client);
        if (client == adder)
            bytes += more;
        if (bytes > most) {
            most = bytes;
            biggest = client;
        }
    }
    if (!biggest)
        return HeldBytesAccount::Nobody;
    qCWarning(lcProxy).noquote() << HeldBytesAccount::passedWarning(biggest->peerName(), most);
    if (biggest == adder)
        return HeldBytesAccount::TheAdder;
    // Its exchange goes with it, or nothing would be given back.
    auto it = m_clients.find(biggest);
    if (it->second.connection) {
        qCWarning(lcProxy) << "Обмен клиента с УТМ прерван";
        it->second.connection->abandon();
        endExchange(it->second);
    }
    if (it->second.gone) {
        m_clients.erase(it);
        biggest->deleteLater();
    } else {
        biggest->abortConnection();
    }
    return HeldBytesAccount::Another;
}

void ProxyServer::answerTaken()
{
    auto *client = qobject_cast<IIncomingConnection *>(sender());
    auto it = m_clients.find(client);
    if (it == m_clients.end() || it->second.gone || pastUnsentCap(client))
        return;
    if (it->second.connection)
        it->second.connection->setPaused(false);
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
}

void ProxyServer::exchangeFinished(bool untilClose)
{
    auto *connection = qobject_cast<ProxyConnection *>(sender());
    for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
        Client &state = it->second;
        if (state.connection != connection)
            continue;
        IIncomingConnection *client = it->first;
        if (state.gone && state.packet && !state.packet->response().isEmpty())
            qCInfo(lcProxy) << "Клиент ушёл до ответа УТМ, ответ не передан";
        // A cheque the UTM took and never answered may be a sale it signed:
        // the program hears of it with no answer.
        if (state.packet && state.packet->response().isEmpty() && connection->requestSent()
            && state.packet->url() == QLatin1String("/xml")) {
            qCWarning(lcProxy) << "Чек отправлен в УТМ, ответ не получен";
            emit proxySessionComplete(state.packet->xmlRequest(), QByteArray());
        }
        endExchange(state);
        if (state.gone) {
            m_clients.erase(it);
            client->deleteLater();
            return;
        }
        client->setExchangeUnderWay(false);
        // The answer owed when the connection's life ended is written: the
        // life applies now.
        if (client->lifeEnded()) {
            dropWaiting(state);
            client->endAfterAnswer();
            return;
        }
        if (untilClose) {
            // The client knows the answer's end only by the close.
            dropWaiting(state);
            client->closeConnection();
            return;
        }
        startNext(client);
        return;
    }
}

void ProxyServer::endExchange(Client &client)
{
    // A cheque that never reached the UTM is no sale: its mark goes.
    if (client.connection && client.packet && !client.connection->requestSent()
        && client.packet->url() == QLatin1String("/xml"))
        PostedCheque::notSent(client.packet->xmlRequest());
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
        dropWaiting(it->second);
    if (it != m_clients.end() && it->second.connection) {
        // The UTM may take the sale all the same: the exchange goes on, read
        // to its end though nobody takes the answer, and the client goes
        // with it.
        it->second.gone = true;
        it->second.connection->setPaused(false);
        return;
    }
    if (it != m_clients.end())
        m_clients.erase(it);
    client->deleteLater();
}
