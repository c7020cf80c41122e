#include "stomp/stompworker.h"

#include "common/hexdump.h"
#include "logger/logcategories.h"
#include "settings/settings.h"
#include "stomp/qstompclient.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWriteLocker>

#include <algorithm>
#include <limits>

namespace {

// The shortest interval of our heart-beats, whatever the server offers.
const int MinHeartBeatMs = 100;
// The forced sends kept, at most: a link down for days does not make the
// worker grow without bound (nor do a few large acts: see MaxKeptBytes).
const int MaxKeptSends = 10000;
// The frames of a session the server has not yet been seen to take, at most.
// A session starts with every kept send and then its subscriptions: room for
// all of them, so the first can still be told when the server refuses it.
const int MaxUnconfirmed = 2 * MaxKeptSends;
// How much of a body a log line about a send shows: an act's state may run
// to megabytes.
const int LoggedBodyChars = 500;
const QString TooFrequentWarning = QStringLiteral("\"Слишком частые запросы по STOMP.\"");

struct WorkerClock
{
    QReadWriteLock lock;
    StompWorker::Clock clock;
};

WorkerClock &workerClock()
{
    static WorkerClock instance;
    return instance;
}

// The check period of new workers; 0 means DefaultCheckInterval.
QAtomicInt &newWorkerCheckInterval()
{
    static QAtomicInt interval(0);
    return interval;
}

// The query of the STOMP URL; values are percent-encoded whole, so a password
// with "&", "+" or "=" reaches the server as it is.
QString stompQuery(const QList<QPair<QString, QString>> &items)
{
    QStringList pairs;
    for (const auto &item : items) {
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(item.first) + '='
                                         + QUrl::toPercentEncoding(item.second)));
    }
    return pairs.join(QLatin1Char('&'));
}

// A header value read up to its first NUL.
QString headerText(const QByteArray &value)
{
    const int nul = value.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? value : value.left(nul));
}

QString compactJson(const QVariant &data)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(data).toJson(QJsonDocument::Compact));
}

// A positive decimal number of milliseconds, else 0.
int beatValue(const QByteArray &text)
{
    bool ok = false;
    const int value = QString::fromUtf8(text).toInt(&ok);
    return ok && value > 0 ? value : 0;
}

} // namespace

StompWorker::StompWorker()
    : m_checkTimer(new QTimer(this))
    , m_heartBeatTimer(new QTimer(this))
{
    connect(m_checkTimer.data(), &QTimer::timeout, this, &StompWorker::checkConnection);
    connect(m_heartBeatTimer.data(), &QTimer::timeout, this, &StompWorker::sendHeartBeat);
    const int interval = newWorkerCheckInterval().loadAcquire();
    m_checkTimer->setInterval(interval > 0 ? interval : DefaultCheckInterval);
    QLoggingCategory::setFilterRules(QStringLiteral("stomp.debug=true"));
}

StompWorker::~StompWorker()
{
    // What was handed over after the stop had run what came before (the
    // worker goes with its thread's end): kept, then named in the log with
    // the rest, instead of dropped unseen with the object's posted events.
    if (thread() == QThread::currentThread())
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    reportKeptAsLost();
}

QDateTime StompWorker::now()
{
    WorkerClock &c = workerClock();
    QReadLocker locker(&c.lock);
    return c.clock ? c.clock() : QDateTime::currentDateTime();
}

void StompWorker::setClock(const Clock &clock)
{
    WorkerClock &c = workerClock();
    QWriteLocker locker(&c.lock);
    c.clock = clock;
}

void StompWorker::setCheckInterval(int milliseconds)
{
    m_checkTimer->setInterval(milliseconds);
}

void StompWorker::setDefaultCheckInterval(int milliseconds)
{
    newWorkerCheckInterval().storeRelease(qMax(0, milliseconds));
}

int StompWorker::checkInterval() const
{
    return m_checkTimer->interval();
}

int StompWorker::silenceTimeout() const
{
    return m_silenceTimeout;
}

int StompWorker::heartBeatInterval() const
{
    return m_heartBeatTimer->isActive() ? m_heartBeatTimer->interval() : 0;
}

bool StompWorker::isSessionEstablished() const
{
    return m_client && m_client->socket() && m_connected;
}

int StompWorker::keptCount() const
{
    return m_kept.size();
}

// Identifiers

QByteArray StompWorker::uniqueId(const QByteArray &data)
{
    quint64 dealerId = 0;
    quint64 terminalId = 0;
    {
        Settings settings;
        dealerId = Settings::dealerId();
        terminalId = Settings::terminalId();
    }
    const QDateTime time = now().toLocalTime();
    // Seeded with the whole seconds: two ids of one second share r, and
    // differ by their milliseconds.
    QRandomGenerator random(quint32(time.toSecsSinceEpoch()));
    const quint32 r = random.generate();
    // The seventh placeholder is never filled: it stays in the text.
    const QString text = QStringLiteral("%1-%2-%3-%4-%5-%6-%7")
                             .arg(dealerId)
                             .arg(terminalId)
                             .arg(QStringLiteral("tessarin"), QStringLiteral("tessarin"),
                                  time.toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss-zzz")))
                             .arg(r);
    return QCryptographicHash::hash(text.toUtf8() + data, QCryptographicHash::Keccak_256);
}

QByteArray StompWorker::uniqueId()
{
    return uniqueId(QByteArray());
}

QByteArray StompWorker::uniqueId(const QString &text)
{
    return uniqueId(text.toUtf8());
}

QByteArray StompWorker::uniqueId(const QString &text, const QByteArray &data)
{
    return uniqueId(text.toUtf8() + data);
}

QByteArray StompWorker::uniqueId(QByteArray &output, const QByteArray &data)
{
    output = uniqueId(data);
    return output;
}

QByteArray StompWorker::uniqueId(QByteArray &output, const QString &text)
{
    output = uniqueId(text);
    return output;
}

QByteArray StompWorker::uniqueId(QByteArray &output, const QString &text, const QByteArray &data)
{
    output = uniqueId(text, data);
    return output;
}

// Start and stop

bool StompWorker::doStart()
{
    endSession(false);
    {
        Settings settings;
        m_endpoint.host = Settings::stompHost().trimmed();
        m_endpoint.port = Settings::stompPort();
        m_endpoint.username = Settings::stompUsername();
        m_endpoint.password = Settings::stompPassword();
        m_endpoint.terminalId = Settings::terminalId();
    }
    // The check goes on without an address, so one set later is taken up.
    m_checkTimer->start();
    if (m_endpoint.host.isEmpty() || m_endpoint.port == 0 || m_endpoint.port > 65535) {
        if (!m_idleReported) {
            qCWarning(lcStomp).noquote()
                << QStringLiteral("Адрес сервера сообщений не задан (transport/stomp_host, "
                                  "transport/stomp_port): соединение не устанавливается");
        }
        m_idleReported = true;
        return true;
    }
    m_idleReported = false;

    m_client = new QStompClient(this);
    connect(m_client.data(), &QStompClient::socketConnected, this, &StompWorker::socketConnected);
    connect(m_client.data(), &QStompClient::socketDisconnected, this,
            &StompWorker::socketDisconnected);
    connect(m_client.data(), &QStompClient::socketError, this, &StompWorker::socketError);
    connect(m_client.data(), &QStompClient::socketStateChanged, this,
            &StompWorker::socketStateChanged);
    connect(m_client.data(), &QStompClient::frameReceived, this, &StompWorker::frameReceived);
    connect(m_client.data(), &QStompClient::heartBeatRecieved, this,
            &StompWorker::prepareHeartBeat);
    connect(m_client.data(), &QStompClient::bytesSended, this, &StompWorker::bytesSent);
    connect(m_client.data(), &QStompClient::bytesRecieved, this, &StompWorker::bytesReceived);

    QUrl target(url());
    const QList<QPair<QString, QString>> query{
        {QStringLiteral("username"), m_endpoint.username},
        {QStringLiteral("password"), m_endpoint.password},
        {QStringLiteral("boxId"), QString::number(m_endpoint.terminalId)},
        {QStringLiteral("egais"), QStringLiteral("1")},
    };
    target.setQuery(stompQuery(query), QUrl::TolerantMode);
    QList<QPair<QString, QString>> masked = query;
    masked[1].second = QStringLiteral("***");
    QUrl shown(url());
    shown.setQuery(stompQuery(masked), QUrl::TolerantMode);
    qCDebug(lcStomp).noquote() << QStringLiteral("Подключение к %1").arg(shown.toString());

    m_client->connectToHost(target, QSslConfiguration::defaultConfiguration());
    return true;
}

bool StompWorker::doStop()
{
    // The thread's event loop has ended: whatever was handed over is run
    // now, sent or kept, and what is kept goes no further.
    endSession(true);
    reportKeptAsLost();
    return true;
}

void StompWorker::endSession(bool handOverAll)
{
    // What was handed to the channel before (a command's reply among it)
    // goes out before the channel closes.
    if (handOverAll || (m_client && m_connected))
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    dropClient(true);
    m_checkTimer->stop();
}

void StompWorker::dropClient(bool now)
{
    if (!m_client)
        return;
    QStompClient *client = m_client.data();
    m_client = nullptr;
    // Whatever the server answered after an ERROR that named no frame is in:
    // the first frame it has still not been seen to take is the one refused.
    if (m_refusedUnnamed && !m_unconfirmed.isEmpty() && !m_unconfirmed.first().receipt.isEmpty())
        forget(m_unconfirmed.first().receipt, QStringLiteral("отклонено сервером"));
    m_refusedUnnamed = false;
    m_unconfirmed.clear();
    client->blockSignals(true);
    // DISCONNECT goes out only while the socket is still connected.
    client->logout();
    client->disconnectFromHost();
    if (now)
        delete client;
    else
        client->deleteLater();
    setConnected(false);
    emit stompDisconnected();
}

// The client's events

void StompWorker::processSocketConnect()
{
    qCDebug(lcStomp) << "Соединение установлено";
    // No login or passcode: the credentials went with the URL.
    m_client->login(host(), Settings::stompHeartBeatOutgoing(), Settings::stompHeartBeatIncoming());
}

void StompWorker::processSocketDisconnect()
{
    m_heartBeatTimer->stop();
    qCDebug(lcStomp) << "Соединение разорвано";
    dropClient(false);
}

void StompWorker::processSocketError(QAbstractSocket::SocketError error)
{
    qCWarning(lcStomp).noquote() << QStringLiteral("Ошибка сокета %1: \"%2\"")
                                        .arg(int(error))
                                        .arg(m_client ? m_client->socketErrorString() : QString());
}

void StompWorker::processSocketState(QAbstractSocket::SocketState state)
{
    qCDebug(lcStomp) << "Состояние сокета" << state;
}

void StompWorker::processAvailableFrames()
{
    m_lastActivity.start();
    if (!m_client)
        return;
    const QStompClient *const client = m_client.data();
    const QList<QStompResponseFrame> frames = m_client->fetchAllFrames();
    for (const QStompResponseFrame &frame : frames) {
        switch (frame.type()) {
        case QStompResponseFrame::Connected:
            processConnectedFrame(frame);
            break;
        case QStompResponseFrame::Message:
            processMessageFrame(frame);
            break;
        case QStompResponseFrame::Receipt:
            processReceiptFrame(frame);
            break;
        case QStompResponseFrame::Error:
            processErrorFrame(frame);
            break;
        default:
            qCWarning(lcStomp) << "Неверный фрейм STOMP"
                               << HexDump(frame.toByteArray(), QByteArrayLiteral("UTF-8"));
            break;
        }
        // A frame may have ended the session, or a write made for it may
        // have met the link's end: the rest of the batch belongs to a client
        // that is gone.
        if (m_client != client)
            break;
    }
}

void StompWorker::processConnectedFrame(const QStompResponseFrame &frame)
{
    qCDebug(lcStomp) << "CONNECTED" << frame.header();
    const QStompHeaderList headers = frame.header();
    for (const QStompHeader &header : headers) {
        if (header.first != "heart-beat")
            continue;
        const QList<QByteArray> parts = header.second.split(',');
        if (parts.size() == 2) {
            // The server beats every max(sx, what we asked for): the silence
            // watch waits for that, and a fifth more.
            const int sx = beatValue(parts.at(0));
            const int offered = Settings::stompHeartBeatIncoming();
            if (sx > 0 && offered > 0) {
                const qint64 timeout = qint64(std::max(sx, offered)) * 6 / 5;
                m_silenceTimeout = int(std::min<qint64>(timeout, std::numeric_limits<int>::max()));
            }
            const int sy = beatValue(parts.at(1));
            if (sy > 0) {
                // An offer of a few ms would beat in a busy loop.
                m_heartBeatTimer->stop();
                m_heartBeatTimer->start(std::max(MinHeartBeatMs, int(qint64(sy) * 2 / 3)));
            }
        }
        break;
    }
    // What waits goes before the subscriptions: the server has a command's
    // reply before it can send this workstation anything, the command again
    // among it.
    const QStompClient *const client = m_client.data();
    sendKept();
    const QList<QByteArray> queues = destinations();
    for (const QByteArray &destination : queues) {
        if (!canWrite())
            break;
        const QByteArray id = uniqueId(objectName(), destination).toBase64();
        noteWritten(Written{QByteArray(), true});
        m_client->subscribe(destination, true, id);
    }
    // A write that met the link's end has ended this session already
    // (stompDisconnected): it is not reported as made after that.
    if (!m_client || m_client != client)
        return;
    setConnected(true);
    emit stompConnected();
}

void StompWorker::processErrorFrame(const QStompResponseFrame &frame)
{
    qCWarning(lcStomp).noquote()
        << QStringLiteral("Ошибка STOMP: \"%1\"").arg(QString::fromUtf8(frame.message()));
    // An ERROR that names a kept send's receipt refuses that send: sent
    // again, it would end every later session the same way. One that names
    // none (RabbitMQ's "Unknown destination") refuses the first frame the
    // server has not been seen to take, for it took them in order: when that
    // is a kept send, it is the one. The server may still receipt sends
    // written before the refused one (RabbitMQ receipts a send once its
    // publish is confirmed, which can come after the ERROR), so which one
    // that is, is told when the session ends (dropClient).
    if (frame.hasReceiptId())
        forget(frame.receiptId(), QStringLiteral("отклонено сервером"));
    else
        m_refusedUnnamed = true;
    m_heartBeatTimer->stop();
    setConnected(false);
    emit stompDisconnected();
}

void StompWorker::processMessageFrame(const QStompResponseFrame &frame)
{
    // A message comes on a subscription the server has taken (after an
    // ERROR that named no frame, the refused one too: it shows nothing).
    for (int i = m_unconfirmed.size() - 1; i >= 0 && !m_refusedUnnamed; --i) {
        if (m_unconfirmed.at(i).subscription) {
            confirmThrough(i);
            break;
        }
    }
    QVariantMap headers;
    const QStompHeaderList list = frame.header();
    for (const QStompHeader &header : list)
        headers.insert(headerText(header.first), headerText(header.second));
    const QString body = frame.body();
    emit messageRecieved(body);
    emit messageRecieved(headers, body);
    emit messageRecieved(QString::fromLatin1(frame.subscription()), headers, body);
}

void StompWorker::processReceiptFrame(const QStompResponseFrame &frame)
{
    qCDebug(lcStomp).noquote() << QStringLiteral("\"%1\"").arg(
        QString::fromUtf8(frame.toByteArray()));
    // The server has the send, and what was written before it: it is not
    // sent again. After an ERROR that named no frame, only the send itself:
    // the refused one may be before it.
    const QByteArray receipt = frame.receiptId();
    for (int i = 0; i < m_unconfirmed.size(); ++i) {
        if (m_unconfirmed.at(i).receipt == receipt) {
            if (m_refusedUnnamed)
                m_unconfirmed.removeAt(i);
            else
                confirmThrough(i);
            break;
        }
    }
    forget(receipt, QString());
}

void StompWorker::noteWritten(const Written &written)
{
    // Unforced sends in a row tell no more than the first of them.
    if (!written.subscription && written.receipt.isEmpty() && !m_unconfirmed.isEmpty()
        && !m_unconfirmed.last().subscription && m_unconfirmed.last().receipt.isEmpty())
        return;
    // A server that has answered nothing for that long: nothing written so
    // far is blamed any more, rather than the record growing without bound.
    if (m_unconfirmed.size() >= MaxUnconfirmed)
        m_unconfirmed = {Written()};
    m_unconfirmed.append(written);
}

void StompWorker::confirmThrough(int index)
{
    m_unconfirmed.erase(m_unconfirmed.begin(), m_unconfirmed.begin() + index + 1);
}

int StompWorker::keptIndex(const QByteArray &receipt) const
{
    // The kept sends are in the order of their receipts, each a number
    // given once and written as QByteArray::number writes it: a search by
    // halves. A receipt written otherwise (a server's "007") is none of ours.
    bool isNumber = false;
    const quint64 number = receipt.toULongLong(&isNumber);
    if (!isNumber || QByteArray::number(number) != receipt)
        return -1;
    int low = 0;
    int high = m_kept.size();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (m_kept.at(middle).receipt.toULongLong() < number)
            low = middle + 1;
        else
            high = middle;
    }
    return low < m_kept.size() && m_kept.at(low).receipt == receipt ? low : -1;
}

void StompWorker::forget(const QByteArray &receipt, const QString &why)
{
    const int i = keptIndex(receipt);
    if (i < 0)
        return;
    const Outgoing message = m_kept.takeAt(i);
    m_keptBytes -= heldBytes(message);
    if (!why.isEmpty())
        qCWarning(lcStomp).noquote()
            << QStringLiteral("Сообщение %1 %2").arg(described(message), why);
}

void StompWorker::processSettingsChange()
{
    doStart();
}

// Sending

bool StompWorker::isTooFrequent() const
{
    quint32 interval = 0;
    {
        Settings settings;
        interval = Settings::stompInterqueryInterval();
    }
    if (interval == 0 || !m_lastSend.isValid())
        return false;
    const quint32 elapsed
        = quint32(now().toSecsSinceEpoch()) - quint32(m_lastSend.toSecsSinceEpoch());
    return elapsed < interval;
}

void StompWorker::markSent()
{
    m_lastSend = now();
}

bool StompWorker::canWrite() const
{
    return m_client && m_client->socketState() == QAbstractSocket::ConnectedState;
}

bool StompWorker::canSend() const
{
    return m_connected && canWrite();
}

void StompWorker::write(const Outgoing &message)
{
    if (!canWrite())
        return;
    noteWritten(Written{message.receipt, false});
    m_client->send(message.destination.toUtf8(), message.body, QByteArray(), message.headers,
                   message.receipt);
}

void StompWorker::writeKept(const QByteArray &receipt)
{
    int i = keptIndex(receipt);
    if (i < 0)
        return;
    // A copy: the write may change what is kept (a reset link ends the
    // session from inside it).
    write(Outgoing(m_kept.at(i)));
    // Counted also when the write met the link's end: part of it may have
    // reached the server.
    i = keptIndex(receipt);
    if (i >= 0)
        ++m_kept[i].writes;
}

qint64 StompWorker::heldBytes(const Outgoing &message)
{
    qint64 bytes = qint64(message.destination.size() + message.body.size()) * qint64(sizeof(QChar));
    for (const QStompHeader &header : message.headers)
        bytes += header.first.size() + header.second.size();
    return bytes;
}

QString StompWorker::described(const Outgoing &message)
{
    const QString body = message.body.size() > LoggedBodyChars
        ? message.body.left(LoggedBodyChars) + QChar(0x2026)
        : message.body;
    return QStringLiteral("для %1 (%2 символов): %3")
        .arg(message.destination)
        .arg(message.body.size())
        .arg(body);
}

bool StompWorker::keep(Outgoing message)
{
    const qint64 bytes = heldBytes(message);
    // Kept, it would push out every send before it and then itself.
    if (bytes > MaxKeptBytes)
        return false;
    message.receipt = QByteArray::number(++m_lastReceipt);
    m_kept.append(message);
    m_keptBytes += bytes;
    // The newest fits alone, so it is never the one pushed out.
    while (m_kept.size() > MaxKeptSends || m_keptBytes > MaxKeptBytes) {
        const Outgoing oldest = m_kept.takeFirst();
        m_keptBytes -= heldBytes(oldest);
        qCWarning(lcStomp).noquote()
            << QStringLiteral("Сообщение %1 %2: ожидающих сеанса или подтверждения сервера больше "
                              "%3 или больше %4 байт")
                   .arg(described(oldest),
                        oldest.writes > 0 ? QStringLiteral("не подтверждено сервером")
                                          : QStringLiteral("не отправлено"))
                   .arg(MaxKeptSends)
                   .arg(MaxKeptBytes);
    }
    return true;
}

void StompWorker::deliver(Outgoing message, bool force)
{
    const bool kept = force && keep(message);
    if (canSend()) {
        if (kept)
            writeKept(m_kept.last().receipt);
        else
            write(message);
        return;
    }
    if (!force) {
        // An unforced send is a document of the queue, which sends it again.
        qCWarning(lcStomp).noquote()
            << QStringLiteral("Сообщение для %1 не отправлено: нет сеанса с сервером")
                   .arg(message.destination);
        return;
    }
    if (!kept) {
        qCCritical(lcStomp).noquote()
            << QStringLiteral("Сообщение %1 не отправлено: оно одно больше %2 байт, которые "
                              "могут ждать сеанса")
                   .arg(described(message))
                   .arg(MaxKeptBytes);
        return;
    }
    qCDebug(lcStomp).noquote()
        << QStringLiteral("Нет сеанса с сервером: сообщение для %1 уйдёт в начале следующего")
               .arg(message.destination);
}

void StompWorker::sendKept()
{
    if (m_kept.isEmpty() || !canWrite())
        return;
    // Walked by receipt, each looked up again: a write may end the session
    // from inside itself (the link reset), and what the server answers may
    // change what is kept. Once the link is gone the rest stays kept, as
    // does all that the server did not receipt.
    QList<QByteArray> receipts;
    receipts.reserve(m_kept.size());
    for (const Outgoing &message : qAsConst(m_kept))
        receipts.append(message.receipt);
    int written = 0;
    int again = 0;
    for (const QByteArray &receipt : qAsConst(receipts)) {
        if (!canWrite())
            break;
        const int i = keptIndex(receipt);
        if (i < 0)
            continue;
        const Outgoing &message = m_kept.at(i);
        if (message.writes >= MaxWritesWithoutReceipt) {
            qCWarning(lcStomp).noquote()
                << QStringLiteral("Сообщение %1 не подтверждено сервером ни в одном из %2 "
                                  "сеансов и больше не отправляется")
                       .arg(described(message))
                       .arg(message.writes);
            m_keptBytes -= heldBytes(message);
            m_kept.removeAt(i);
            continue;
        }
        if (message.writes > 0)
            ++again;
        writeKept(receipt);
        markSent();
        ++written;
    }
    qCDebug(lcStomp).noquote()
        << QStringLiteral("Отправлено сообщений, ждавших сеанса: %1, из них без подтверждения "
                          "сервера в прошлом сеансе: %2")
               .arg(written)
               .arg(again);
    if (!canWrite()) {
        qCWarning(lcStomp).noquote()
            << QStringLiteral("Связь прервалась при отправке сообщений, ждавших сеанса: "
                              "ждут следующего %1")
                   .arg(m_kept.size());
    }
}

void StompWorker::reportKeptAsLost()
{
    for (const Outgoing &message : qAsConst(m_kept)) {
        qCWarning(lcStomp).noquote()
            << (message.writes > 0
                    ? QStringLiteral("Сообщение %1 не подтверждено сервером до остановки: "
                                     "получил ли он его, неизвестно")
                    : QStringLiteral("Сообщение %1 не отправлено: сеанса с сервером не было до "
                                     "остановки"))
                   .arg(described(message));
    }
    m_kept.clear();
    m_keptBytes = 0;
}

void StompWorker::sendMessage(const QString &destination, const QString &body, bool force)
{
    if (!force && isTooFrequent()) {
        qCWarning(lcStomp).noquote() << TooFrequentWarning;
        return;
    }
    const bool sending = canSend();
    deliver(Outgoing{destination, body, QStompHeaderList(), QByteArray(), 0}, force);
    if (sending)
        markSent();
}

void StompWorker::sendMessage(const QString &destination, const QVariant &data, bool force)
{
    sendMessage(destination, compactJson(data), force);
    // Also when refused: unforced calls of this form keep the limit shut.
    markSent();
}

void StompWorker::sendMessage(const QString &destination, const QString &msgType,
                              const QVariant &data, bool force)
{
    if (!force && isTooFrequent()) {
        qCWarning(lcStomp).noquote() << TooFrequentWarning;
        return;
    }
    const QStompHeaderList headers{qMakePair(QByteArrayLiteral("msgType"), msgType.toUtf8())};
    deliver(Outgoing{destination, compactJson(data), headers, QByteArray(), 0}, force);
    markSent();
}

void StompWorker::subscribe(const QString &destination, const QByteArray &id)
{
    if (canSend()) {
        noteWritten(Written{QByteArray(), true});
        m_client->subscribe(destination.toUtf8(), true, id);
        return;
    }
    qCWarning(lcStomp).noquote()
        << QStringLiteral("Подписка на %1 не отправлена: нет сеанса с сервером").arg(destination);
}

void StompWorker::unsubscribe(const QByteArray &id)
{
    if (canSend()) {
        noteWritten(Written());
        m_client->unsubscribe(id);
        return;
    }
    qCWarning(lcStomp).noquote() << QStringLiteral(
                                        "Отказ от подписки %1 не отправлен: нет сеанса с сервером")
                                        .arg(QString::fromLatin1(id));
}

void StompWorker::onSettingsChanged()
{
    processSettingsChange();
}

// Slots fed by the client and the timers

void StompWorker::socketConnected()
{
    processSocketConnect();
}

void StompWorker::socketDisconnected()
{
    dropClient(false);
}

void StompWorker::socketError(QAbstractSocket::SocketError error)
{
    processSocketError(error);
}

void StompWorker::socketStateChanged(QAbstractSocket::SocketState state)
{
    processSocketState(state);
}

void StompWorker::frameReceived()
{
    processAvailableFrames();
}

void StompWorker::checkConnection()
{
    if (m_silenceTimeout > 0 && m_lastActivity.isValid()
        && m_lastActivity.elapsed() > m_silenceTimeout)
        processSocketDisconnect();
    if (isSessionEstablished())
        return;
    doStart();
}

void StompWorker::sendHeartBeat()
{
    if (m_client && m_connected)
        m_client->sendHeartBeat();
}

void StompWorker::prepareHeartBeat()
{
    m_lastActivity.start();
}

void StompWorker::bytesSent(int) { }

void StompWorker::bytesReceived(int) { }
