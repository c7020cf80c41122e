#include "stomp/qstompclient.h"

#include "common/hexdump.h"
#include "logger/logcategories.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QTextCodec>
#include <QUrl>
#include <QWebSocket>

namespace {

// The fifteen STOMP 1.2 commands: a frame in the buffer starts with one.
const QList<QByteArray> &commandWords()
{
    static const QList<QByteArray> words{
        "ABORT",       "ACK",       "BEGIN",   "COMMIT", "CONNECT",
        "DISCONNECT",  "CONNECTED", "MESSAGE", "SEND",   "SUBSCRIBE",
        "UNSUBSCRIBE", "RECEIPT",   "ERROR",   "NACK",   "STOMP",
    };
    return words;
}

// The number of bytes of EOLs (LF or CR LF) at `from`.
int eolsAt(const QByteArray &bytes, int from)
{
    int i = from;
    const int size = bytes.size();
    for (;;) {
        if (i < size && bytes.at(i) == '\n')
            i += 1;
        else if (i + 1 < size && bytes.at(i) == '\r' && bytes.at(i + 1) == '\n')
            i += 2;
        else
            return i - from;
    }
}

bool isEolsOnly(const QByteArray &bytes)
{
    return !bytes.isEmpty() && eolsAt(bytes, 0) == bytes.size();
}

// Whether a message may be a heart-beat of its own: one to three bytes of
// EOLs, the last of which may be the CR of a CR LF whose LF comes in the
// next message.
bool isBeat(const QByteArray &bytes)
{
    const int size = bytes.size();
    if (size < 1 || size > 3)
        return false;
    const int eols = eolsAt(bytes, 0);
    return eols == size || (eols == size - 1 && bytes.at(size - 1) == '\r');
}

// Writes the text of a frame (UTF-8, up to its NUL) one quoted line per line.
void logFrameText(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines)
        qCDebug(lcStomp) << line;
}

} // namespace

struct QStompClient::Private
{
    QPointer<QWebSocket> socket;
    QTextCodec *codec = QTextCodec::codecForName("utf-8");
    QByteArray buffer;
    QList<QStompResponseFrame> frames;
    // The last message was a beat that ended in a CR, its LF still to come;
    // whether that beat was told already.
    bool beatAwaitsLf = false;
    bool awaitingBeatTold = false;
    // What is known of the frame that starts at headAt and has not ended:
    // a frame that comes in many messages is searched once, from where the
    // last search stopped, not from its start at every message.
    struct HeadScan
    {
        bool commandChecked = false;
        // No LF before it (while the command line has not ended).
        int lfFrom = 0;
        // The end of the header block and its line end, once found; no block
        // end starts before blockFrom while it is not.
        int blockEnd = -1;
        QByteArray eol;
        int blockFrom = 0;
        // The frame's whole length by its content-length, -1 without a
        // usable one; unknown until the block end is found.
        qint64 lengthEnd = -1;
        // No NUL before it.
        int nulFrom = 0;
    };
    HeadScan head;
    int headAt = 0;
    // A frame past the bound was dropped: what follows it up to its NUL
    // goes too.
    bool skippingToNul = false;
    QStompClient *q = nullptr;

    void attach(QWebSocket *s);
    void dropSocket();
    int findMessageBytes(int &start);
};

void QStompClient::Private::attach(QWebSocket *s)
{
    socket = s;
    if (!s)
        return;
    QObject::connect(s, &QWebSocket::connected, q, &QStompClient::socketConnected);
    QObject::connect(s, &QWebSocket::disconnected, q, &QStompClient::socketDisconnected);
    QObject::connect(s, &QWebSocket::stateChanged, q, &QStompClient::socketStateChanged);
    QObject::connect(s, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), q,
                     &QStompClient::socketError);
    QObject::connect(s, &QWebSocket::binaryMessageReceived, q,
                     QOverload<const QByteArray &>::of(&QStompClient::_q_socketReadyRead));
    QObject::connect(s, &QWebSocket::textMessageReceived, q,
                     QOverload<const QString &>::of(&QStompClient::_q_socketReadyRead));
    QObject::connect(s, &QWebSocket::sslErrors, q, &QStompClient::_q_sslErrors);
}

void QStompClient::Private::dropSocket()
{
    if (!socket)
        return;
    socket->disconnect(q);
    if (socket->parent() == q)
        delete socket.data();
    socket = nullptr;
}

// The length of a frame whose header block ends at blockEnd, by its
// content-length (its body and the NUL that follows it); -1 without a usable
// one.
qint64 lengthEnd(const QByteArray &view, int blockEnd, const QByteArray &eol)
{
    const QByteArray block = QByteArray::fromRawData(view.constData(), blockEnd);
    const int key = block.indexOf(eol + "content-length");
    if (key < 0)
        return -1;
    const int colon = view.indexOf(':', key);
    const int lineStop = view.indexOf(eol, key + eol.size());
    if (colon < 0 || lineStop < 0 || colon >= lineStop)
        return -1;
    bool ok = false;
    const int length = view.mid(colon + 1, lineStop - colon - 1).trimmed().toInt(&ok);
    if (!ok || length < 0)
        return -1;
    return qint64(blockEnd) + 2 * eol.size() + length + 1;
}

// How many bytes a repair drops: through the first NUL LF, else NUL CR LF,
// else NUL, else everything, as well as the end of a frame can be told.
int repairLength(const QByteArray &view)
{
    qCWarning(lcStomp) << "QStomp: Framebuffer corrupted, repairing...";
    int cut = view.indexOf(QByteArray("\0\n", 2));
    if (cut >= 0)
        return cut + 2;
    if ((cut = view.indexOf(QByteArray("\0\r\n", 3))) >= 0)
        return cut + 3;
    if ((cut = view.indexOf('\0')) >= 0)
        return cut + 1;
    return view.size();
}

// The length of the first whole frame of the buffer from `start`, 0 while
// there is none. Bytes before the frame (EOLs, a corrupt start) are passed
// over by moving `start`. The buffer itself is cut only once a message has
// been read, so a message of many frames is not moved once per frame.
int QStompClient::Private::findMessageBytes(int &start)
{
    QByteArray view;
    for (;;) {
        // EOLs between frames are heart-beats or the padding that STOMP 1.2
        // allows after a NUL, not the start of a corrupt frame.
        start += eolsAt(buffer, start);
        if (start != headAt) {
            head = HeadScan();
            headAt = start;
        }
        if (start >= buffer.size())
            return 0;
        view = QByteArray::fromRawData(buffer.constData() + start, buffer.size() - start);
        if (head.commandChecked)
            break;
        const int nl = view.indexOf('\n', head.lfFrom);
        if (nl < 0) {
            head.lfFrom = view.size();
            break;
        }
        QByteArray command = view.left(nl);
        if (command.endsWith('\r'))
            command.chop(1);
        if (commandWords().contains(command)) {
            head.commandChecked = true;
            break;
        }
        start += repairLength(view);
    }

    if (head.blockEnd < 0) {
        // Only which of the two blank lines comes first matters, so the
        // second search stops at the first one found: a large body is not
        // scanned. A search goes on from where the last one stopped, less
        // the bytes of a blank line cut between two messages.
        const int from = qMax(0, head.blockFrom - 3);
        const int t = view.indexOf("\n\n", from);
        const int u = t < 0 ? view.indexOf("\r\n\r\n", from)
                            : QByteArray::fromRawData(view.constData(), qMin(view.size(), t + 3))
                                  .indexOf("\r\n\r\n", from);
        if (t > 0 && (u < 0 || t < u)) {
            head.eol = "\n";
            head.blockEnd = t;
        } else if (u > 0 && (t < 0 || u < t)) {
            head.eol = "\r\n";
            head.blockEnd = u;
        } else {
            head.blockFrom = view.size();
        }
        if (head.blockEnd >= 0)
            head.lengthEnd = lengthEnd(view, head.blockEnd, head.eol);
    }
    if (head.lengthEnd >= 0) {
        // The body and its NUL; until all of it is here the frame waits (a
        // NUL inside the body must not end it).
        return head.lengthEnd <= view.size() ? int(head.lengthEnd) : 0;
    }

    const int nul = view.indexOf('\0', head.nulFrom);
    if (nul < 0) {
        head.nulFrom = view.size();
        return 0;
    }
    // The first NUL followed by the line end, else the first NUL.
    const int nulEol = head.eol.isEmpty() ? nul : view.indexOf('\0' + head.eol, nul);
    if (nulEol >= 0)
        return nulEol + head.eol.size() + 1;
    return nul + 1;
}

QStompClient::QStompClient(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->q = this;
}

QStompClient::~QStompClient()
{
    d->dropSocket();
}

void QStompClient::connectToHost(const QUrl &url, const QSslConfiguration &configuration)
{
    d->dropSocket();
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    socket->setSslConfiguration(configuration);
    d->attach(socket);
    socket->open(url);
}

void QStompClient::setSocket(QWebSocket *socket)
{
    d->dropSocket();
    d->attach(socket);
}

QWebSocket *QStompClient::socket() const
{
    return d->socket.data();
}

QAbstractSocket::SocketState QStompClient::socketState() const
{
    return d->socket ? d->socket->state() : QAbstractSocket::UnconnectedState;
}

QAbstractSocket::SocketError QStompClient::socketErrorCode() const
{
    return d->socket ? d->socket->error() : QAbstractSocket::UnknownSocketError;
}

QString QStompClient::socketErrorString() const
{
    return d->socket ? d->socket->errorString() : QStringLiteral("No socket");
}

QByteArray QStompClient::contentEncoding() const
{
    return d->codec->name();
}

void QStompClient::setContentEncoding(const QByteArray &name)
{
    setContentEncoding(QTextCodec::codecForName(name));
}

void QStompClient::setContentEncoding(const QTextCodec *codec)
{
    if (!codec) {
        qCWarning(lcStomp) << "QStomp: Unknown content-encoding, SEND bodies stay"
                           << d->codec->name();
        return;
    }
    d->codec = const_cast<QTextCodec *>(codec);
}

void QStompClient::sendFrame(const QStompRequestFrame &frame)
{
    if (!d->socket || d->socket->state() != QAbstractSocket::ConnectedState)
        return;
    const QByteArray bytes = frame.toByteArray();
    const int nul = bytes.indexOf('\0');
    QString text = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
    if (lcStomp().isDebugEnabled()) {
        logFrameText(bytes);
        qCDebug(lcStomp).noquote() << QStringLiteral("Send %1 bytes").arg(bytes.size());
    }
    text += QChar(0);
    text += QLatin1Char('\n');
    d->socket->sendTextMessage(text);
    d->socket->flush();
    emit bytesSended(bytes.size());
}

void QStompClient::login(const QByteArray &host, int heartBeatSend, int heartBeatReceive,
                         const QByteArray &login, const QByteArray &passcode)
{
    QStompRequestFrame frame(QStompRequestFrame::Connect);
    if (!login.isEmpty()) {
        frame.setHeaderValue("login", login);
        frame.setHeaderValue("passcode", passcode);
    }
    frame.setHeaderValue("accept-version", "1.2");
    frame.setHeaderValue("host", host);
    frame.setHeaderValue("heart-beat",
                         QByteArray::number(heartBeatSend) + ','
                             + QByteArray::number(heartBeatReceive));
    frame.setBody(QString());
    sendFrame(frame);
}

void QStompClient::logout()
{
    QStompRequestFrame frame(QStompRequestFrame::Disconnect);
    frame.setBody(QString());
    sendFrame(frame);
}

void QStompClient::send(const QByteArray &destination, const QString &body,
                        const QByteArray &transaction, const QStompHeaderList &headers,
                        const QByteArray &receipt)
{
    QStompRequestFrame frame(QStompRequestFrame::Send);
    frame.setHeader(headers);
    frame.setContentEncoding(d->codec);
    frame.setDestination(destination);
    frame.setBody(body);
    if (!transaction.isNull())
        frame.setTransaction(transaction);
    if (!receipt.isNull())
        frame.setReceipt(receipt);
    sendFrame(frame);
}

void QStompClient::subscribe(const QByteArray &destination, bool autoAck, const QByteArray &id,
                             const QStompHeaderList &headers)
{
    QStompRequestFrame frame(QStompRequestFrame::Subscribe);
    frame.setHeader(headers);
    frame.setDestination(destination);
    frame.setId(id);
    frame.setAckType(autoAck ? QStompRequestFrame::AckAuto : QStompRequestFrame::AckClient);
    frame.setBody(QString());
    sendFrame(frame);
}

void QStompClient::unsubscribe(const QByteArray &id, const QStompHeaderList &headers)
{
    QStompRequestFrame frame(QStompRequestFrame::Unsubscribe);
    frame.setHeader(headers);
    frame.setId(id);
    frame.setBody(QString());
    sendFrame(frame);
}

namespace {

QStompRequestFrame acknowledgement(QStompRequestFrame::RequestType type, const QByteArray &id,
                                   const QByteArray &transaction, const QStompHeaderList &headers)
{
    QStompRequestFrame frame(type);
    frame.setHeader(headers);
    frame.setId(id);
    if (!transaction.isNull())
        frame.setTransaction(transaction);
    frame.setBody(QString());
    return frame;
}

QStompRequestFrame transactionFrame(QStompRequestFrame::RequestType type,
                                    const QByteArray &transaction, const QStompHeaderList &headers)
{
    QStompRequestFrame frame(type);
    frame.setHeader(headers);
    frame.setTransaction(transaction);
    frame.setBody(QString());
    return frame;
}

} // namespace

void QStompClient::ack(const QByteArray &id, const QByteArray &transaction,
                       const QStompHeaderList &headers)
{
    sendFrame(acknowledgement(QStompRequestFrame::Ack, id, transaction, headers));
}

void QStompClient::nack(const QByteArray &id, const QByteArray &transaction,
                        const QStompHeaderList &headers)
{
    sendFrame(acknowledgement(QStompRequestFrame::Nack, id, transaction, headers));
}

void QStompClient::begin(const QByteArray &transaction, const QStompHeaderList &headers)
{
    sendFrame(transactionFrame(QStompRequestFrame::Begin, transaction, headers));
}

void QStompClient::commit(const QByteArray &transaction, const QStompHeaderList &headers)
{
    sendFrame(transactionFrame(QStompRequestFrame::Commit, transaction, headers));
}

void QStompClient::abort(const QByteArray &transaction, const QStompHeaderList &headers)
{
    sendFrame(transactionFrame(QStompRequestFrame::Abort, transaction, headers));
}

void QStompClient::sendHeartBeat()
{
    if (!d->socket || d->socket->state() != QAbstractSocket::ConnectedState)
        return;
    d->socket->sendTextMessage(QStringLiteral("\n"));
    d->socket->flush();
}

int QStompClient::framesAvailable() const
{
    return d->frames.size();
}

QStompResponseFrame QStompClient::fetchFrame()
{
    if (d->frames.isEmpty())
        return QStompResponseFrame();
    return d->frames.takeFirst();
}

QList<QStompResponseFrame> QStompClient::fetchAllFrames()
{
    QList<QStompResponseFrame> frames;
    frames.swap(d->frames);
    return frames;
}

void QStompClient::disconnectFromHost()
{
    if (d->socket)
        d->socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void QStompClient::receiveMessage(const QByteArray &message)
{
    emit bytesRecieved(message.size());
    QByteArray rest = message;
    // The LF that ends a CR LF beat split after its CR belongs to that beat;
    // a CR whose LF does not come is no beat, and was not buffered.
    if (d->beatAwaitsLf) {
        d->beatAwaitsLf = false;
        if (rest.startsWith('\n')) {
            if (!d->awaitingBeatTold)
                emit heartBeatRecieved();
            rest.remove(0, 1);
            if (rest.isEmpty())
                return;
        }
    }
    // One to three EOLs are a beat wherever they come, also between the parts
    // of a frame, which they would spoil if appended. Longer runs of EOLs
    // are a beat only between frames: inside one they may be part of it.
    if (isBeat(rest)) {
        d->awaitingBeatTold = rest.contains('\n');
        d->beatAwaitsLf = rest.endsWith('\r');
        if (d->awaitingBeatTold)
            emit heartBeatRecieved();
        return;
    }
    if (d->skippingToNul) {
        const int nul = rest.indexOf('\0');
        if (nul < 0)
            return;
        d->skippingToNul = false;
        rest.remove(0, nul + 1);
    }
    if (isEolsOnly(rest) && d->buffer.isEmpty()) {
        emit heartBeatRecieved();
        return;
    }
    d->buffer += rest;

    bool queued = false;
    int start = 0;
    for (;;) {
        const int n = d->findMessageBytes(start);
        if (n == 0)
            break;
        const QByteArray bytes = d->buffer.mid(start, n);
        QStompResponseFrame frame(bytes);
        if (frame.isValid()) {
            d->frames.append(frame);
            queued = true;
        } else {
            qCWarning(lcStomp) << "QStomp: Invalid frame received!";
            qCDebug(lcStomp) << HexDump(bytes, "UTF-8");
        }
        start += n;
    }
    d->buffer.remove(0, start);
    d->headAt -= start;
    if (d->headAt != 0 || d->buffer.isEmpty()) {
        d->head = Private::HeadScan();
        d->headAt = 0;
    }
    // A frame that has not ended within the bound never will as far as this
    // client is concerned: it goes, and the rest of it up to its NUL.
    if (d->buffer.size() > MaxFrameBytes) {
        qCWarning(lcStomp).noquote()
            << QStringLiteral("QStomp: Frame longer than %1 bytes without its end, dropped")
                   .arg(MaxFrameBytes);
        d->buffer.clear();
        d->buffer.squeeze();
        d->head = Private::HeadScan();
        d->skippingToNul = true;
    }

    if (!queued)
        return;
    if (lcStomp().isDebugEnabled()) {
        logFrameText(message);
        qCDebug(lcStomp).noquote() << QStringLiteral("%1 bytes recieved").arg(message.size());
    }
    emit frameReceived();
}

QByteArray QStompClient::receiveBuffer() const
{
    return d->buffer;
}

void QStompClient::_q_socketReadyRead(const QByteArray &message)
{
    receiveMessage(message);
}

void QStompClient::_q_socketReadyRead(const QString &message)
{
    receiveMessage(message.toUtf8());
}

void QStompClient::_q_sslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors)
        qCWarning(lcDefault) << int(error.error()) << error.errorString();
}
