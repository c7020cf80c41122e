#include "transport/utmtransport.h"

#include "common/commonfunctions.h"
#include "errors/commonerror.h"
#include "requests/abstractrequest.h"
#include "settings/settings.h"
#include "transport/singlesendbody.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopedPointer>
#include <QTimer>
#include <QUrl>

#include <utility>

const QByteArray UtmTransport::Boundary = QByteArrayLiteral("Asrf456BGe4h");

namespace {

// An error page can be large; the message keeps its beginning.
const int MaxErrorBodyLength = 4000;
const int MaxSavedNameLength = 100;
// How far Qt's network thread may read a bounded answer ahead of this thread.
const qint64 MaxReadAheadBytes = 1024 * 1024;

// Set while an exchange of this thread waits in its event loop.
thread_local bool t_exchangeRunning = false;

class RunningGuard
{
public:
    RunningGuard() { t_exchangeRunning = true; }
    ~RunningGuard() { t_exchangeRunning = false; }
    Q_DISABLE_COPY(RunningGuard)
};

QString normalizedHost(const QUrl &url)
{
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback())
        return QStringLiteral("localhost");
    return host;
}

// The last part of the URL as a safe file-name part: letters, digits, "-",
// "_" and "." are kept, anything else becomes "_".
QString savedNamePart(const QString &url)
{
    QString part = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1).left(MaxSavedNameLength);
    for (QChar &c : part) {
        const ushort u = c.unicode();
        const bool safe = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '-' || u == '_' || u == '.';
        if (!safe)
            c = QLatin1Char('_');
    }
    return part;
}

QString errorBodyText(const QByteArray &body)
{
    const int nul = body.indexOf('\0');
    QString text = QString::fromUtf8(nul < 0 ? body : body.left(nul)).trimmed();
    if (text.size() > MaxErrorBodyLength)
        text = text.left(MaxErrorBodyLength) + QStringLiteral("…");
    return text;
}

QByteArray documentBytes(const AbstractRequest *request)
{
    return request->bodyLines().join(QStringLiteral("\r\n")).toUtf8();
}

} // namespace

UtmTransport::UtmTransport(QObject *parent)
    : QObject(parent)
{
}

UtmTransport::~UtmTransport() = default;

bool UtmTransport::isUnderBaseUrl(const QString &url, const QString &baseUrl)
{
    const QUrl target(url, QUrl::TolerantMode);
    const QUrl base(baseUrl, QUrl::TolerantMode);
    if (!target.isValid() || !base.isValid() || target.host().isEmpty())
        return false;
    if (target.scheme().toLower() != base.scheme().toLower() || !target.userInfo().isEmpty())
        return false;
    if (normalizedHost(target) != normalizedHost(base) || target.port(80) != base.port(80))
        return false;
    return target.path().startsWith(base.path().isEmpty() ? QStringLiteral("/") : base.path());
}

void UtmTransport::fail(const QString &errorText)
{
    m_errorText = errorText;
    qWarning() << QStringLiteral("Ошибка обмена с УТМ: %1").arg(errorText);
    emit requestError();
}

void UtmTransport::execute(AbstractRequest *request)
{
    Settings settings;
    emit requestStart();
    m_ok = false;
    m_givenUp = false;
    m_answerLost = false;
    m_sentWhole = false;
    if (!request)
        return;

    const int type = request->requestType();
    if (type != AbstractRequest::Get && type != AbstractRequest::Post
        && type != AbstractRequest::Delete) {
        CommonError::raise(0, QStringLiteral("Неизвестный тип запроса: %1").arg(type),
                           QStringLiteral(__FILE__), __LINE__);
        return;
    }

    // A second exchange started from an event handled while the first one
    // waits would run in the middle of the first one's caller.
    if (t_exchangeRunning) {
        fail(QStringLiteral("Запрос к УТМ не выполнен: идёт другой обмен с УТМ"));
        return;
    }

    const QString url = request->url();
    if (!isUnderBaseUrl(url, AbstractRequest::baseUrl())) {
        qCritical() << QStringLiteral("Адрес %1 не относится к УТМ %2, запрос отклонён")
                           .arg(url, AbstractRequest::baseUrl());
        fail(QStringLiteral("Адрес не относится к УТМ: %1").arg(url));
        return;
    }

    QByteArray body;
    QNetworkRequest networkRequest(QUrl(url, QUrl::TolerantMode));
    if (request->isFile()) {
        // A value that carries the boundary would end the file part early.
        if (documentBytes(request).contains(QByteArray("--") + Boundary)) {
            qCritical() << QStringLiteral("Документ %1 содержит разделитель multipart")
                               .arg(request->fileName());
            fail(QStringLiteral("Документ содержит недопустимый текст: %1")
                     .arg(QString::fromLatin1(QByteArray("--") + Boundary)));
            return;
        }
        makeMultipartBody(body, request);
        setMultipartHeaders(networkRequest, body);
    }

    // The wait in force when the request goes: Qt's thread may send it and
    // have its answer before this thread looks again, and a change of the
    // setting made meanwhile (from another thread) is for the next exchange.
    const int timeoutMs = int(qMin<quint32>(Settings::connectionTimeout(), INT_MAX));

    RunningGuard running;
    QEventLoop loop;
    QNetworkAccessManager manager;
    QScopedPointer<QNetworkReply> reply;
    // An answer past the request's limit is cut off as it comes, before it
    // is all held in memory.
    bool tooLarge = false;
    // What a bounded answer brought so far, taken from the reply as it comes.
    QByteArray head;
    // Past this the UTM may have done the request whatever happens to the
    // answer.
    bool sentWhole = false;
    bool taken = false;
    // The answer is taken where it finishes, in whatever event loop that
    // is: one run above this exchange's own loop (the program's stop) may
    // need what it decides before this loop returns.
    const auto take = [&] {
        if (!std::exchange(taken, true))
            takeAnswer(request, reply.data(), head, tooLarge, sentWhole);
    };
    connect(&manager, &QNetworkAccessManager::finished, &loop, [&] {
        take();
        loop.quit();
    });

    switch (type) {
    case AbstractRequest::Get:
        reply.reset(manager.get(networkRequest));
        break;
    case AbstractRequest::Post:
        reply.reset(manager.post(networkRequest, new SingleSendBody(body, &manager)));
        break;
    default:
        reply.reset(manager.deleteResource(networkRequest));
        break;
    }

    const qint64 limit = request->maxReplyBytes();
    if (limit >= 0) {
        QNetworkReply *watched = reply.data();
        // Qt's network thread reads on while this thread is busy: what it
        // may hold ahead of this thread is bounded at the socket, and what
        // came is taken from the reply as it comes, so that the bound is
        // seen however Qt spaces out its signals.
        watched->setReadBufferSize(qMin<qint64>(limit + 1, MaxReadAheadBytes));
        connect(watched, &QNetworkReply::downloadProgress, &loop,
                [&tooLarge, watched, limit](qint64, qint64 total) {
                    if (!tooLarge && total > limit) {
                        tooLarge = true;
                        watched->abort();
                    }
                });
        connect(watched, &QNetworkReply::readyRead, &loop, [&tooLarge, &head, watched, limit] {
            if (tooLarge)
                return;
            // No more than has come: a read of the whole bound would set
            // aside that much memory at each piece of the answer.
            head += watched->read(qMin(limit + 1 - head.size(), watched->bytesAvailable()));
            if (head.size() > limit) {
                tooLarge = true;
                head.clear();
                watched->abort();
            }
        });
    }

    connect(reply.data(), &QNetworkReply::uploadProgress, &loop,
            [&sentWhole](qint64 sent, qint64 total) {
                // Sticky: a retry Qt begins by itself reports from nothing.
                if (total > 0 && sent >= total)
                    sentWhole = true;
            });

    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, [&] {
        if (!reply->isFinished())
            reply->abort();
        take();
        loop.quit();
    });
    timeout.start(timeoutMs);
    const int ended = loop.exec(QEventLoop::AllEvents);
    // The program's end quits every event loop: an exchange under way still
    // waits for the UTM's answer within its own time-out, so that what the
    // UTM did decides, not the quit. One begun after the quit (its loop
    // returns -1 at once, before anything went out) is given up.
    while (ended != -1 && !taken)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    timeout.stop();
    m_givenUp = !taken && ended == -1 && !reply->isFinished();
    if (!reply->isFinished())
        reply->abort();
    take();
}

bool UtmTransport::isRunning()
{
    return t_exchangeRunning;
}

void UtmTransport::whenAnswered(const std::function<void()> &answered)
{
    m_answered = answered;
}

void UtmTransport::takeAnswer(AbstractRequest *request, QNetworkReply *reply,
                              const QByteArray &head, bool tooLarge, bool sentWhole)
{
    const QString url = request->url();
    m_sentWhole = sentWhole;
    // Stays empty after a failure: that is what the saved exchange holds then.
    QByteArray received;
    if (m_givenUp) {
        fail(QStringLiteral("Запрос к УТМ не выполнен: программа завершает работу"));
    } else if (tooLarge) {
        qWarning().noquote() << QStringLiteral("Ответ УТМ на %1 длиннее %2 байт, не принят")
                                    .arg(url)
                                    .arg(request->maxReplyBytes());
        m_answerLost = sentWhole;
        fail(QStringLiteral("Ответ УТМ неполон или повреждён"));
    } else if (reply->error() != QNetworkReply::NoError) {
        QString text;
        switch (reply->error()) {
        case QNetworkReply::ConnectionRefusedError:
            text = QStringLiteral("Нет связи с УТМ");
            break;
        case QNetworkReply::OperationCanceledError:
            text = QStringLiteral("Таймаут соединения с УТМ");
            break;
        default: {
            text = reply->errorString();
            // The UTM explains a refused document in the body of its error
            // status; it goes into the message (and the log), never into the
            // saved copy of the document.
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (status.isValid() && status.toInt() >= 400) {
                const QString bodyText = errorBodyText(head + reply->readAll());
                if (!bodyText.isEmpty())
                    text += QLatin1Char('\n') + bodyText;
            }
            break;
        }
        }
        // An error status is the UTM's answer, read or not; anything else
        // after the whole request (no status, or a 200 whose body broke off)
        // is an answer lost.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        m_answerLost = sentWhole && (!status.isValid() || status.toInt() < 400);
        fail(text);
    } else {
        received = head + reply->readAll();
        request->setReply(received);
        m_ok = true;
        emit requestSuccess();
    }

    if (Settings::saveUtmFiles())
        saveExchange(request, received);
    if (m_answered)
        m_answered();
}

void UtmTransport::setMultipartHeaders(QNetworkRequest &request, const QByteArray &body) const
{
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + Boundary);
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
}

void UtmTransport::makeMultipartBody(QByteArray &body, const AbstractRequest *request) const
{
    const QByteArray crlf("\r\n");
    body.clear();
    body += "--" + Boundary + crlf;
    body += "Content-Disposition: form-data; name=\"xml_file\"; filename=\"";
    body += request->fileName().toUtf8() + "\"" + crlf;
    body += "Content-Type: application/xml" + crlf + crlf;
    const QStringList lines = request->bodyLines();
    for (const QString &line : lines)
        body += line.toUtf8() + crlf;
    body += "--" + Boundary + "--" + crlf;
}

void UtmTransport::saveExchange(const AbstractRequest *request, const QByteArray &received) const
{
    if (!request->logExchange())
        return;
    QString folder;
    QByteArray content;
    if (request->isFile()) {
        folder = QStringLiteral("utm/in");
        content = documentBytes(request);
    } else if (request->requestType() == AbstractRequest::Get) {
        folder = QStringLiteral("utm/out");
        content = received;
    } else {
        return;
    }
    const QString name
        = QStringLiteral("%1-%2.xml")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmsszzz")),
                   savedNamePart(request->url()));
    const QString path
        = QDir(QStringLiteral("%1/logs").arg(programDir())).filePath(folder) + '/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning()
            << QStringLiteral("Обмен с УТМ не сохранён в %1: %2").arg(path, file.errorString());
        return;
    }
    file.write(content);
}
