#include "m115regtransport/vcomwrapper.h"

#include "logger/logcategories.h"
#include "m115regtransport/vcom/vcommessages.h"
#include "m115regtransport/vcomrelayexchanges.h"
#include "m115regtransport/vcomrelaysocket.h"
#include "proxylib/postedcheque.h"
#include "proxylib/proxyconfig.h"
#include "proxylib/proxypacket.h"

#include <QMutexLocker>
#include <QTextCodec>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace {

const int CashRegService = 0;
const int Attempts = 5;
const int RelayBlock = 4096;
// Past the bound of the wrapper's end, how long what the UTM has already sent
// is still read.
const qint64 PastBoundReadMs = 1000;
const int StackSize = 4096;

QMutex valuesLock;
VcomWrapper::Values &sharedValues()
{
    static VcomWrapper::Values values;
    return values;
}
VcomWrapper::Timing &sharedTiming()
{
    static VcomWrapper::Timing timing;
    return timing;
}

// The text in Windows-1251, cut to the bytes a message room holds.
QByteArray cp1251(const QString &text, int maxBytes)
{
    QTextCodec *codec = QTextCodec::codecForName("CP1251");
    const QByteArray bytes = codec ? codec->fromUnicode(text) : text.toLatin1();
    return bytes.left(maxBytes);
}

template<size_t N>
void copyText(char (&room)[N], const QByteArray &bytes)
{
    const size_t n = qMin(size_t(bytes.size()), N - 1);
    std::memcpy(room, bytes.constData(), n);
    room[n] = '\0';
}

const qint64 NoBound = std::numeric_limits<qint64>::max();

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The bound of a stop that begins now.
qint64 stopBoundFromNow()
{
    return nowMs() + vcomTimings.stopWaitMs;
}

// The stop's bound came before the UTM's answers: what the UTM may have taken
// (a cheque above all) is left in the log.
void logOwed(const VcomRelayExchanges &exchanges)
{
    const QList<QByteArray> owed = exchanges.unanswered();
    qWarning().noquote() << QStringLiteral(
                                "Связь с ККМ остановлена до ответа УТМ, запросов без ответа: %1")
                                .arg(owed.size());
    for (const QByteArray &request : owed) {
        ProxyPacket packet;
        packet.setRequest(request);
        const int lineEnd = request.indexOf('\n');
        const QByteArray firstLine = (lineEnd < 0 ? request : request.left(lineEnd)).trimmed();
        if (packet.url().contains(QLatin1String("/xml"))) {
            qWarning().noquote() << "Чек без ответа УТМ:" << QString::fromLatin1(firstLine) << "\n"
                                 << QString::fromUtf8(packet.xmlRequest());
        } else {
            qWarning().noquote() << "Без ответа УТМ:" << QString::fromLatin1(firstLine);
        }
    }
}

// The UTM closed its connection: what it left unanswered ends with it.
void utmClosed(VcomRelayExchanges &exchanges)
{
    const int unanswered = exchanges.utmClosed();
    if (unanswered > 0) {
        qWarning().noquote()
            << QStringLiteral("УТМ закрыл соединение, запросов без ответа: %1").arg(unanswered);
    }
}

bool isLinkError(int rc)
{
    // A ping gives the register's status byte, known or not, or a channel
    // error, whose codes lie above any byte.
    return rc < 0 || rc > 0xFF;
}

} // namespace

T_URL_Param T_URL_Param::fromBytes(const char *bytes)
{
    T_URL_Param p;
    const void *zero = std::memchr(bytes, 0, HostRoom);
    p.hostTerminated = zero != nullptr;
    if (p.hostTerminated)
        p.host = QByteArray(bytes, int(static_cast<const char *>(zero) - bytes));
    const auto *u = reinterpret_cast<const uchar *>(bytes);
    // The address keeps its network byte order, as it lies in memory.
    std::memcpy(&p.address, bytes + HostRoom, 4);
    p.port = quint16(u[261] | (u[262] << 8));
    return p;
}

VcomWrapper::Values VcomWrapper::values()
{
    QMutexLocker lock(&valuesLock);
    return sharedValues();
}

void VcomWrapper::setValues(const Values &values)
{
    QMutexLocker lock(&valuesLock);
    sharedValues() = values;
}

VcomWrapper::Timing VcomWrapper::timing()
{
    QMutexLocker lock(&valuesLock);
    return sharedTiming();
}

void VcomWrapper::setTiming(const Timing &timing)
{
    QMutexLocker lock(&valuesLock);
    sharedTiming() = timing;
}

VcomWrapper::VcomWrapper(const QString &portName, QObject *parent)
    : QObject(parent)
    // The channel opens a bare name under /dev/.
    , m_portName(portName)
    , m_timer(new QTimer(this))
{
    vcomSetLogHook(&VcomWrapper::writeToLog);
    connect(m_timer, &QTimer::timeout, this, &VcomWrapper::pipeCheck);
}

VcomWrapper::~VcomWrapper()
{
    // The answers still owed, the register's and the channel's alike, get
    // until the bound of this stop: the one a cheque has at the stop (the
    // proxy's), the channel's own stop wait at least.
    const qint64 start = nowMs();
    const int chequeBoundMs = ProxyConfig::current().chequeStopWaitMs;
    const qint64 bound = start + qMax<qint64>(vcomTimings.stopWaitMs, chequeBoundMs);
    m_endBound = bound;
    // The registers get the whole bound of a cheque, also when the channel's
    // own stop wait is the longer: what is left of it goes to the answers
    // awaited apart.
    const qint64 channelBound = start + chequeBoundMs;
    if (m_initialised) {
        // A register reading the UTM's answer to its cheque is to hear it:
        // the channel stays up for it, and nothing new begins meanwhile.
        m_draining = true;
        std::unique_lock<std::mutex> lock(m_answerWaitsLock);
        while (m_owing > 0 && nowMs() < channelBound)
            m_answerWaitsDone.wait_for(lock, std::chrono::milliseconds(channelBound - nowMs()));
        // Past this wait the channel goes: no request is to reach the UTM
        // with an answer that could not reach its register.
        m_owingClosed = true;
    }
    stopChannelWithin(bound);
    {
        std::unique_lock<std::mutex> lock(m_answerWaitsLock);
        m_answerWaitsDone.wait(lock, [this] { return m_answerWaits == 0; });
    }
    // The cheques whose answers came meanwhile go out before the wrapper.
    deliverBills();
}

void VcomWrapper::writeToLog(const char *text)
{
    if (!values().logTraffic || !lcPortExchange().isDebugEnabled())
        return;
    qCDebug(lcPortExchange).noquote() << QString::fromUtf8(text);
}

bool VcomWrapper::checkPort(const QString &portName)
{
    vcomSetLogHook(&VcomWrapper::writeToLog);
    const Timing t = timing();
    T_VCOM_Trasport transport;
    VcomServer server = {};
    vcomTransportInit(&transport, portName.toLatin1().constData(), 115200);
    int rc = vcomServerInit(&server, &transport);
    QThread::msleep(ulong(t.checkPortPauseMs));
    if (rc == 0)
        rc = vcomConnect(&server, t.handshakeWaitMs);
    vcomServerDeinit(&server);
    return rc == 0;
}

void VcomWrapper::stopChannel()
{
    stopChannelWithin(stopBoundFromNow());
}

void VcomWrapper::stopChannelWithin(qint64 bound)
{
    if (!m_initialised)
        return;
    m_initialised = false;
    // Every relay leaves its waits; what the UTM still owes it is waited for
    // apart, until the bound.
    m_stopBound = bound;
    m_stopping = true;
    vcomServerDeinit(&m_server);
    for (T_VCOM_RegEvn_Handle *p : {&m_point1, &m_point40, &m_point30, &m_point50, &m_point20})
        vcomPointRemove(p);
}

void VcomWrapper::raiseError(const QString &text)
{
    emit crError(ServiceError(CashRegService, text));
}

bool VcomWrapper::init()
{
    // A second init (a resumed pipe) starts the channel afresh.
    stopChannel();
    m_stopping = false;
    m_draining = false;
    const Timing t = timing();
    vcomTransportInit(&m_transport, m_portName.toLatin1().constData(), 115200);
    const int rc = vcomServerInit(&m_server, &m_transport);
    if (rc != 0) {
        raiseError(QStringLiteral("Ошибка с кодом %1").arg(rc));
        return false;
    }
    const uint32_t timeout = uint32_t(t.pointTimeoutMs);
    vcomPointInit(&m_point1, 1, nullptr, nullptr, timeout, StackSize);
    vcomPointInit(&m_point40, 40, &VcomWrapper::VCOM_Server_EGAIS_Process, this, timeout,
                  StackSize);
    vcomPointInit(&m_point30, 30, &VcomWrapper::VCOM_Server_EGAIS_Process, this, timeout,
                  StackSize);
    vcomPointInit(&m_point50, 50, &VcomWrapper::VCOM_Server_EGAIS_Process, this, timeout,
                  StackSize);
    vcomPointInit(&m_point20, 20, nullptr, nullptr, timeout, StackSize);
    m_initialised = true;
    if (vcomConnect(&m_server, t.handshakeWaitMs) == VCOM_ERR_LINK) {
        raiseError(QStringLiteral("Handshake error"));
        // A start that failed holds nothing: the port, its lock and the
        // channel's threads go, and the port can be checked again.
        stopChannel();
        return false;
    }
    vcomPointListen(&m_point40, &m_server);
    vcomPointListen(&m_point30, &m_server);
    vcomPointListen(&m_point50, &m_server);
    const int interval = values().pipeCheckIntervalMs;
    if (interval != 0) {
        m_timer->setInterval(interval);
        qInfo().noquote()
            << QStringLiteral("Интервал проверки канала установлен в %1 мсек. ").arg(interval);
        m_timer->start();
    } else {
        qInfo() << "Проверка канала выключена";
    }
    return true;
}

bool VcomWrapper::reconnect()
{
    qWarning() << "Соединение с ККМ утеряно. Реконнект...";
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        qInfo().noquote() << QStringLiteral("Попытка %1 из %2").arg(attempt).arg(Attempts);
        stopChannel();
        QThread::msleep(ulong(timing().reconnectPauseMs));
        if (init()) {
            qInfo() << "Соединение восстановлено";
            return true;
        }
    }
    raiseError(QStringLiteral("Ошибка связи с ККМ. Не могу восстановить соединение"));
    return false;
}

VcomPipeTestResult VcomWrapper::pipeTest(T_VCOM_RegEvn_Handle *point)
{
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        const int status = vcomPing(vcomPointSession(point));
        if (isLinkError(status)) {
            // The point's session belongs to the channel about to go.
            vcomPointClose(point);
            if (!reconnect() || vcomPointOpen(point, &m_server) != 0)
                return VcomPipeFailed;
            continue;
        }
        if (status == VCOM_ST_OK)
            return attempt == 1 ? VcomPipeAnswered : VcomPipeRecovered;
        if (status == VCOM_ST_NO_POINT)
            qWarning() << "Ошибка регистрации канала.";
        else if (status == VCOM_ST_POINT_BUSY)
            qDebug() << "ККМ не готова.";
        else
            qWarning().noquote()
                << QStringLiteral("Неизвестный результат теста канала %1").arg(status);
        QThread::msleep(ulong(timing().pipeTestPauseMs));
    }
    return VcomPipeFailed;
}

int VcomWrapper::sendToCr(int service, int messageId, const void *message)
{
    T_VCOM_RegEvn_Handle *point = nullptr;
    if (service == 1)
        point = &m_point1;
    else if (service == 20)
        point = &m_point20;
    else
        return service;
    int rc = vcomPointOpen(point, &m_server);
    if (rc != 0)
        return rc;
    if (pipeTest(point) == VcomPipeFailed) {
        vcomPointClose(point);
        return VcomPipeFailed;
    }
    VcomSession *session = vcomPointSession(point);
    rc = vcomSessionStart(session, VCOM_DIR_SEND, uint16_t(messageId), nullptr, nullptr,
                          VCOM_ACK_EACH);
    if (rc == 0)
        rc = vcomEncodeMessage(uint16_t(service), uint16_t(messageId), message, vcomSessionWrite,
                               session);
    rc = vcomSessionClose(session, rc);
    vcomPointClose(point);
    return rc;
}

void VcomWrapper::showMessageOnCr(const QString &text)
{
    Service1Msg9Out message = {};
    copyText(message.text, cp1251(text, int(sizeof message.text) - 1));
    sendToCr(1, 9, &message);
}

void VcomWrapper::sendPdf(const QString &code, bool soldBefore, const QString &text, uint volume)
{
    qInfo().noquote() << QStringLiteral("ККМ получила штрихкод PDF417 %1").arg(code);
    Service20Goods goods = {};
    goods.has_f2 = true;
    goods.f2 = soldBefore ? 3 : 1;
    goods.has_f3 = true;
    goods.f3 = 4;
    goods.has_code = true;
    copyText(goods.code, code.toLatin1().left(int(sizeof goods.code) - 1));
    goods.has_volume = true;
    goods.volume = volume;
    goods.has_text = true;
    copyText(goods.text, cp1251(text, int(sizeof goods.text) - 1));
    sendToCr(20, 7, &goods);
}

void VcomWrapper::sendEan(const QString &code)
{
    qInfo().noquote() << QStringLiteral("ККМ получила штрихкод EAN %1").arg(code);
    Service20Goods goods = {};
    goods.has_f2 = true;
    goods.f2 = 1;
    goods.has_ean = true;
    bool ok = false;
    goods.ean = code.toULongLong(&ok);
    if (!ok)
        goods.ean = 0;
    sendToCr(20, 7, &goods);
}

void VcomWrapper::pipeCheck()
{
    const Timing t = timing();
    if (m_initialised && vcomPipeCheck(&m_server, t.pipeCheckWaitMs) == 0)
        return;
    m_timer->stop();
    if (reconnect())
        return;
    qWarning().noquote()
        << QStringLiteral("Повторная проверка через %1 мин.").arg(t.recheckAfterFailureMs / 60000);
    QTimer::singleShot(t.recheckAfterFailureMs, this, &VcomWrapper::pipeCheck);
}

void VcomWrapper::crPipeResume()
{
    qInfo() << "Подверждение от пользователя повторной инициализации";
    m_timer->start();
    if (init())
        qInfo() << "Соединение с ККМ восстановлено";
}

void VcomWrapper::endUtmConnection(VcomRelaySocket &socket, VcomRelayExchanges &exchanges)
{
    emitCheques(exchanges);
    // The UTM may take the sale whether the register waits for the answer
    // or not, and whether the channel goes on or not: what it was sent is
    // answered all the same, within the stop's bound when the channel stops.
    if (socket.descriptor() >= 0 && exchanges.awaitingAnswer()) {
        const bool stopping = m_stopping;
        if (awaitAnswersApart(socket, exchanges, stopping ? m_stopBound.load() : NoBound)) {
            if (stopping)
                qInfo() << "Связь с ККМ остановлена до ответа УТМ, ответ ожидается";
            else
                qInfo() << "Соединение ККМ закрыто до ответа УТМ, ответ ожидается";
        } else {
            tellOwed(exchanges);
        }
    }
    socket.close();
    // The next connection starts with no request waiting.
    exchanges = VcomRelayExchanges();
}

bool VcomWrapper::awaitAnswersApart(VcomRelaySocket &socket, const VcomRelayExchanges &exchanges,
                                    qint64 bound)
{
    auto held = std::make_shared<VcomRelaySocket>();
    auto pending = std::make_shared<VcomRelayExchanges>(exchanges);
    held->swap(socket);
    {
        std::lock_guard<std::mutex> lock(m_answerWaitsLock);
        ++m_answerWaits;
    }
    try {
        std::thread([this, held, pending, bound] {
            awaitAnswers(*held, *pending, bound);
            std::lock_guard<std::mutex> lock(m_answerWaitsLock);
            --m_answerWaits;
            m_answerWaitsDone.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        std::lock_guard<std::mutex> lock(m_answerWaitsLock);
        --m_answerWaits;
        socket.swap(*held);
        return false;
    }
    return true;
}

void VcomWrapper::awaitAnswers(VcomRelaySocket &socket, VcomRelayExchanges &exchanges, qint64 bound)
{
    const int fd = socket.descriptor();
    const auto pastBound = [this, bound, fd] {
        const qint64 now = nowMs();
        const qint64 end = qMin<qint64>(bound, m_endBound);
        if (now < end)
            return false;
        // Past the bound no more is waited for, but what the UTM has already
        // sent is read, its close included (an answer without a length ends
        // there): a cheque answered in time while its register never opened
        // its read is stored, not told unanswered. A UTM that keeps sending
        // holds the end no longer than a moment.
        if (now >= end + PastBoundReadMs)
            return true;
        char next = 0;
        const ssize_t n = ::recv(fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    };
    while (exchanges.awaitingAnswer()) {
        bool ok = false;
        bool gaveUp = false;
        const QByteArray piece = socket.receive(RelayBlock, &ok, pastBound, &gaveUp);
        if (gaveUp) {
            tellOwed(exchanges);
            break;
        }
        if (!ok) {
            qWarning().noquote() << QStringLiteral("УТМ не ответил: %1").arg(socket.errorText());
            exchanges.utmClosed();
            break;
        }
        if (piece.isEmpty()) {
            utmClosed(exchanges);
            break;
        }
        exchanges.addAnswerBytes(piece);
        emitCheques(exchanges);
    }
    emitCheques(exchanges);
    socket.close();
}

int VcomWrapper::VCOM_Server_EGAIS_Process(VcomSession *session, void *userData)
{
    return static_cast<VcomWrapper *>(userData)->relay(session);
}

QList<VcomRelaySocket::Address> VcomWrapper::lookUp(const QString &host, quint16 port)
{
    const int limitMs = timing().relayLookUpMs;
    bool gaveUp = false;
    const QList<VcomRelaySocket::Address> found
        = VcomRelaySocket::resolveWithin(host, port, limitMs, m_stopping, &gaveUp);
    if (gaveUp && !m_stopping)
        qWarning().noquote()
            << QStringLiteral("Адрес %1 не найден за %2 мс").arg(host).arg(limitMs);
    return found;
}

bool VcomWrapper::openRelaySocket(VcomRelaySocket &socket, const T_URL_Param &param)
{
    // The wrapper ends: only the answers already owed are carried.
    if (m_draining)
        return false;
    const Values v = values();
    const quint16 utmPort = v.utmPort.toUShort();
    if (!param.hostTerminated) {
        qWarning() << "Имя хоста в запросе ККМ без завершающего нуля, соединение отклонено";
        return false;
    }
    QList<VcomRelaySocket::Address> wanted;
    QString hostText = QString::fromLatin1(param.host);
    quint16 port = param.port;
    // Address 0 and port 0: the UTM's port of the settings, and its host
    // unless the register names one.
    if (param.address == 0 && param.port == 0) {
        qInfo() << "Используется адрес УТМ из настроек";
        port = utmPort;
    }
    const bool fromSettings = param.address == 0 && param.port == 0 && param.host.isEmpty();
    if (fromSettings) {
        hostText = v.utmHost;
        wanted = lookUp(v.utmHost, port);
    } else if (!param.host.isEmpty()) {
        wanted = lookUp(hostText, port);
    } else {
        wanted.append(VcomRelaySocket::ipv4(param.address, port));
    }
    const QString addressText = param.address == 0 && !wanted.isEmpty()
        ? wanted.first().text()
        : VcomRelaySocket::ipv4(param.address, 0).text();
    qInfo().noquote() << QStringLiteral("URL %1 %2 %3").arg(hostText, addressText).arg(port);

    // Only the configured UTM: its own addresses, or this machine's (a
    // register given the workstation's address while the setting names
    // localhost), on the UTM's port.
    QList<VcomRelaySocket::Address> allowedHosts
        = fromSettings ? wanted : lookUp(v.utmHost, utmPort);
    if (m_stopping)
        return false;
    allowedHosts += VcomRelaySocket::localAddresses();
    QList<VcomRelaySocket::Address> targets;
    for (const VcomRelaySocket::Address &a : qAsConst(wanted)) {
        bool allowed = false;
        for (const VcomRelaySocket::Address &h : qAsConst(allowedHosts))
            allowed = allowed || VcomRelaySocket::sameHost(a, h);
        if (allowed && port == utmPort && utmPort != 0)
            targets.append(a);
    }
    if (targets.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Соединение с %1:%2 не разрешено: это не УТМ")
                                    .arg(hostText.isEmpty() ? addressText : hostText)
                                    .arg(port);
        return false;
    }
    qInfo() << "Открываем TCP-сокет";
    const Timing t = timing();
    if (!socket.connectTo(targets, t.relayConnectMs, ProxyConfig::current().limits.utmSilenceMs,
                          m_stopping))
        return false;
    // Connected as the channel stopped: nothing was sent yet.
    if (m_stopping) {
        socket.close();
        return false;
    }
    return true;
}

void VcomWrapper::emitCheques(VcomRelayExchanges &exchanges)
{
    const QList<VcomRelayExchanges::Exchange> completed = exchanges.takeCompleted();
    for (const VcomRelayExchanges::Exchange &exchange : completed) {
        ProxyPacket packet;
        packet.setRequest(exchange.request);
        packet.setResponse(exchange.answer);
        if (!packet.url().contains(QLatin1String("/xml")))
            continue;
        const QByteArray xmlRequest = packet.xmlRequest();
        const QByteArray xmlResponse = packet.xmlResponse();
        qInfo().noquote() << "Получен чек от ККМ\n"
                          << QString::fromUtf8(xmlRequest)
                          << "\n-----------------------------------\n"
                          << QString::fromUtf8(xmlResponse);
        // Stored here, before the relay passes the answer's end on.
        if (!exchange.answer.isEmpty())
            PostedCheque::answered(xmlRequest, xmlResponse);
        queueBill(xmlRequest, xmlResponse);
    }
}

void VcomWrapper::queueBill(const QByteArray &xmlRequest, const QByteArray &xmlResponse)
{
    bool first = false;
    {
        QMutexLocker lock(&m_billsLock);
        first = m_bills.isEmpty();
        m_bills.append(qMakePair(xmlRequest, xmlResponse));
    }
    // One delivery for all that come before it runs; the wrapper's end
    // delivers what is left.
    if (first)
        QMetaObject::invokeMethod(this, &VcomWrapper::deliverBills, Qt::QueuedConnection);
}

void VcomWrapper::tellOwed(const VcomRelayExchanges &exchanges)
{
    logOwed(exchanges);
    const QList<QByteArray> owed = exchanges.unanswered();
    for (const QByteArray &request : owed) {
        ProxyPacket packet;
        packet.setRequest(request);
        if (packet.url().contains(QLatin1String("/xml")))
            queueBill(packet.xmlRequest(), QByteArray());
    }
}

bool VcomWrapper::setOwing(bool &owing, bool now)
{
    std::lock_guard<std::mutex> lock(m_answerWaitsLock);
    if (now && m_owingClosed)
        return false;
    if (owing == now)
        return true;
    owing = now;
    m_owing += now ? 1 : -1;
    m_answerWaitsDone.notify_all();
    return true;
}

void VcomWrapper::deliverBills()
{
    QList<QPair<QByteArray, QByteArray>> bills;
    {
        QMutexLocker lock(&m_billsLock);
        bills.swap(m_bills);
    }
    for (const auto &bill : qAsConst(bills))
        emit billFromCr(bill.first, bill.second);
}

int VcomWrapper::relay(VcomSession *session)
{
    VcomRelaySocket socket;
    // A connection the register keeps open carries one exchange after the
    // other: each cheque goes out as soon as its answer has ended.
    VcomRelayExchanges exchanges;
    char param[T_URL_Param::Size];
    bool closed = false;
    bool owing = false;
    const VcomRelaySocket::GiveUp stopped = [this] { return m_stopping.load(); };

    while (true) {
        int direction = 0;
        uint16_t cmd = 0;
        int rc = vcomSessionStart(session, 0, 0, &direction, &cmd, VCOM_ACK_ON_READ);
        qDebug().noquote()
            << QStringLiteral("Поток открыт, DirRW = %1 Cmd = %2").arg(direction).arg(cmd);
        if (rc == 0 && cmd == 0) {
            qInfo() << "Запрос на открытие сокета";
            if (direction == VCOM_DIR_RECEIVE) {
                uint32_t count = 0;
                rc = vcomSessionRead(session, param, sizeof param, &count);
                if (rc != 0 && rc != VCOM_ERR_ENDED) {
                    qWarning().noquote()
                        << QStringLiteral("Ошибка чтения данных от ККМ %1").arg(rc);
                } else if (count != uint32_t(T_URL_Param::Size)) {
                    qWarning() << "Размер данных не соответствует структуре T_URL_Param";
                    rc = -1;
                } else {
                    rc = 0;
                    endUtmConnection(socket, exchanges);
                    if (!openRelaySocket(socket, T_URL_Param::fromBytes(param))) {
                        qWarning().noquote()
                            << QStringLiteral("Ошибка открытия TCP-сокета %1").arg(-1);
                        raiseError(QStringLiteral("Ошибка открытия сокета"));
                        rc = -1;
                    }
                }
            }
        } else if (rc == 0 && cmd == 1 && direction == VCOM_DIR_SEND) {
            qDebug() << "Поток на запись";
            while (true) {
                if (socket.descriptor() < 0) {
                    rc = -1;
                    break;
                }
                bool ok = false;
                bool gaveUp = false;
                const QByteArray piece = socket.receive(RelayBlock, &ok, stopped, &gaveUp);
                // The channel stops: the answer is awaited apart.
                if (gaveUp) {
                    rc = -1;
                    break;
                }
                if (!ok) {
                    // A silent UTM has failed what it was sent.
                    qWarning().noquote()
                        << QStringLiteral("УТМ не ответил: %1").arg(socket.errorText());
                    socket.close();
                    exchanges.utmClosed();
                    rc = -1;
                    break;
                }
                if (piece.isEmpty()) {
                    utmClosed(exchanges);
                    break;
                }
                qDebug().noquote()
                    << QStringLiteral("Получено из сокета %1 байт").arg(piece.size());
                const bool answerEnded = exchanges.addAnswerBytes(piece);
                // A cheque is stored before its answer's end reaches the
                // register.
                if (answerEnded)
                    emitCheques(exchanges);
                qDebug() << "Отправка данных в ККМ";
                const int wrc
                    = vcomSessionWrite(session, piece.constData(), uint32_t(piece.size()));
                if (wrc == VCOM_ERR_ENDED)
                    break;
                if (wrc != 0) {
                    raiseError(QStringLiteral("Ошибка отправки данных в ККМ %1").arg(wrc));
                    rc = wrc;
                    break;
                }
                // A UTM that keeps its connection open has still answered.
                if (answerEnded)
                    break;
            }
            emitCheques(exchanges);
        } else if (rc == 0 && cmd == 1 && direction == VCOM_DIR_RECEIVE) {
            qDebug() << "Поток на чтение";
            QByteArray block(RelayBlock, Qt::Uninitialized);
            while (true) {
                uint32_t count = 0;
                const int rrc = vcomSessionRead(session, block.data(), RelayBlock, &count);
                if (rrc == VCOM_ERR_ENDED)
                    break;
                if (rrc != 0) {
                    raiseError(QStringLiteral("Ошибка чтения данных из ККМ %1").arg(rrc));
                    rc = rrc;
                    break;
                }
                qDebug().noquote() << QStringLiteral("Прочитано из ККМ %1 байт").arg(count);
                if (count == 0)
                    break;
                const QByteArray piece = block.left(int(count));
                const int waiting = exchanges.waitingRequests();
                // Between two exchanges the UTM may have closed the
                // connection (an answer ended by its close, an idle
                // connection): bytes sent now reach nobody, and a cheque
                // among them is no sale. They do not go.
                if (!exchanges.awaitingAnswer() && socket.descriptor() >= 0
                    && socket.peerClosed()) {
                    qWarning() << "УТМ закрыл соединение до запроса ККМ";
                    socket.close();
                }
                if (!exchanges.addRequestBytes(piece)) {
                    qWarning() << "Запрос ККМ не разобран, соединение с УТМ закрыто";
                    endUtmConnection(socket, exchanges);
                    rc = -1;
                    break;
                }
                // Owed from before the bytes go, not from when the register
                // opens its read of the answer: the wrapper's end keeps the
                // channel up for it either way, or it does not go.
                if (socket.descriptor() >= 0 && !setOwing(owing, true)) {
                    exchanges.notSent(waiting);
                    rc = -1;
                    break;
                }
                // A cheque made whole by these bytes is on record before
                // they go.
                bool recorded = true;
                // Those marked here: unsent, they are no sale.
                QList<QByteArray> marked;
                const auto unmark = [&marked] {
                    for (const QByteArray &xml : qAsConst(marked))
                        PostedCheque::notSent(xml);
                };
                if (socket.descriptor() >= 0) {
                    for (const QByteArray &request : exchanges.requestsFrom(waiting)) {
                        ProxyPacket packet;
                        packet.setRequest(request);
                        if (!packet.url().contains(QLatin1String("/xml")))
                            continue;
                        QString told;
                        // The register's bytes pass through: a repeat
                        // goes, told.
                        recorded = PostedCheque::beforePosting(packet.xmlRequest(), false, &told)
                            != PostedCheque::Before::Unrecorded;
                        if (!told.isEmpty())
                            emit crMessage(ServiceMessage::crMessage(told));
                        if (!recorded)
                            break;
                        marked.append(packet.xmlRequest());
                    }
                }
                if (!recorded) {
                    // Off the record it does not go: the UTM never has it,
                    // and the register hears the failure.
                    unmark();
                    exchanges.notSent(waiting);
                    endUtmConnection(socket, exchanges);
                    rc = -1;
                    break;
                }
                qDebug() << "Отправка данных в сокет";
                if (socket.descriptor() < 0 || !socket.sendAll(piece, stopped)) {
                    raiseError(QStringLiteral("Ошибка отправки данных в сокет %1")
                                   .arg(socket.errorText()));
                    // What did not reach the UTM is no sale it may have made.
                    unmark();
                    exchanges.notSent(waiting);
                    rc = -1;
                    break;
                }
                if (count < uint32_t(RelayBlock))
                    break;
            }
        } else if (rc == 0) {
            qInfo() << "Закрытие сокета";
            char tail[4];
            uint32_t count = 0;
            vcomSessionRead(session, tail, sizeof tail, &count);
            endUtmConnection(socket, exchanges);
            closed = true;
        }
        const int closeRc = vcomSessionClose(session, rc);
        setOwing(owing, socket.descriptor() >= 0 && exchanges.awaitingAnswer());
        if (closed && closeRc == 0)
            break;
        if (closeRc != 0) {
            raiseError(QStringLiteral("Ошибка работы с сокетом %1").arg(closeRc));
            break;
        }
    }
    endUtmConnection(socket, exchanges);
    setOwing(owing, false);
    return 0;
}
