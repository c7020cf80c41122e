#include "updates/updatesloader.h"

#include "gz/gzipstreamwrapper.h"
#include "settings/settings.h"
#include "updates/updateshelper.h"
#include "updates/updatesplatform.h"
#include "zip/unzip.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTimer>

namespace {

const char UpdateInfoPath[] = "/tessarin-egais/updates/tessarin-update-info.json";
const qint64 FileChunk = 262144;

const QFileDevice::Permissions OwnerExecutable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;

QString silenceText()
{
    return QStringLiteral("Сервер обновлений не передаёт данных дольше %1 с")
        .arg(QString::number(UpdatesLoader::bounds().silenceMs / 1000.0));
}

QString tooLargeText()
{
    return QStringLiteral("Ответ сервера обновлений больше %1 байт")
        .arg(UpdatesLoader::bounds().documentBytes);
}

// Why a reply brought nothing usable: its network error, or an answer other
// than success (a redirect that was not followed, for one); empty when it
// did. A reply that nobody cancelled ends cancelled when its server fell
// silent for too long.
QString replyFailure(QNetworkReply *reply, bool cancelled = false)
{
    const QNetworkReply::NetworkError error = reply->error();
    if (!cancelled
        && (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError))
        return silenceText();
    if (error != QNetworkReply::NoError)
        return reply->errorString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        return QStringLiteral("HTTP %1 %2")
            .arg(status.toInt())
            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    return QString();
}

} // namespace

// The body of the update information or a change log, read as it arrives
// and refused once it passes the bound, packed or unpacked: a wrong answer
// of the server costs no more than that.
struct UpdatesLoader::Received
{
    QByteArray bytes;
    QString refusal;

    void take(QNetworkReply *reply)
    {
        const int bound = bounds().documentBytes;
        if (!refusal.isEmpty())
            return;
        // No more than has come: a read of the whole bound would set aside
        // that much memory at each piece of the body.
        bytes += reply->read(qMin(qint64(bound) + 1 - bytes.size(), reply->bytesAvailable()));
        if (bytes.size() <= bound)
            return;
        bytes.clear();
        bytes.squeeze();
        refusal = tooLargeText();
        // Ends the reply at once, its completion included.
        reply->abort();
    }

    // The body without its gzip coding; false with the refusal when it
    // unpacks past the bound.
    bool decode(QNetworkReply *reply)
    {
        if (!reply->rawHeader("Content-Encoding").contains("gzip"))
            return true;
        bool tooLarge = false;
        bytes = GzipStreamWrapper::gzuncompress(bytes, bounds().documentBytes, &tooLarge);
        if (tooLarge)
            refusal = tooLargeText();
        return !tooLarge;
    }
};

// One file download: written and digested as it arrives, under a name of
// its own in the private folder; removed unless it was moved away verified.
// A plain file, not a QTemporaryFile: that one keeps its descriptor open
// after close(), and Linux refuses to run a file open for writing.
struct UpdatesLoader::Download
{
    QFile file;
    QCryptographicHash hash{QCryptographicHash::Sha1};
    bool writeFailed = false;
    bool opened = false;
    // The record's size: no more is taken.
    qint64 bound = 0;
    qint64 received = 0;
    QString refusal;
    // The user cancelled it.
    bool cancelled = false;

    ~Download() { discard(); }

    bool open(const QString &folder)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            file.setFileName(
                QStringLiteral("%1/download-%2.part")
                    .arg(folder)
                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
            if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                    | QFileDevice::ReadUser | QFileDevice::WriteUser);
                UpdatesPlatform::holdDownload(file.handle());
                opened = true;
                return true;
            }
        }
        return false;
    }

    void take(QNetworkReply *reply)
    {
        while (refusal.isEmpty() && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(FileChunk);
            if (chunk.isEmpty())
                break;
            received += chunk.size();
            if (received > bound) {
                refusal = QStringLiteral(
                              "Файл обновления больше указанного в описании размера (%1 байт)")
                              .arg(bound);
                // Ends the reply at once, its completion included.
                reply->abort();
                return;
            }
            hash.addData(chunk);
            if (!writeFailed && file.write(chunk) != chunk.size())
                writeFailed = true;
        }
    }

    void discard()
    {
        file.close();
        if (opened)
            QFile::remove(file.fileName());
        opened = false;
    }
};

UpdatesLoader::UpdatesLoader(bool withTimer)
{
    if (withTimer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(timing().checkIntervalMs);
        connect(m_timer.data(), &QTimer::timeout, this, &UpdatesLoader::checkUpdate);
    }
}

UpdatesLoader::~UpdatesLoader() = default;

UpdatesLoader::Timing &UpdatesLoader::timing()
{
    static Timing values;
    return values;
}

UpdatesLoader::Bounds &UpdatesLoader::bounds()
{
    static Bounds values;
    return values;
}

QUrl UpdatesLoader::updateInfoUrl()
{
    Settings settings;
    const QString host = Settings::updatesHost();
    if (host.isEmpty())
        return QUrl();
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(Settings::updatesPort());
    url.setPath(QLatin1String(UpdateInfoPath));
    return url;
}

QString UpdatesLoader::installerPath()
{
    return UpdatesHelper::updateFolder() + QLatin1Char('/') + UpdatesPlatform::installerFileName();
}

QString UpdatesLoader::archivePath()
{
    return installerPath() + QStringLiteral(".zip");
}

bool UpdatesLoader::doStart()
{
    if (m_timer)
        m_timer->start();
    QTimer::singleShot(timing().firstCheckMs, this, &UpdatesLoader::checkUpdate);
    return true;
}

bool UpdatesLoader::doStop()
{
    if (m_timer)
        m_timer->stop();
    return true;
}

void UpdatesLoader::checkUpdate()
{
    const QUrl url = updateInfoUrl();
    if (url.isEmpty()) {
        static bool told = false;
        if (!told)
            qInfo() << "Сервер обновлений не задан (updates/host): обновления не проверяются";
        told = true;
        return;
    }
    const auto received = std::make_shared<Received>();
    QNetworkReply *reply
        = startRequest(url, true, bounds().documentBytes,
                       [this, received](QNetworkReply *r, QNetworkAccessManager *manager) {
                           prepareUpdateInfo(r, manager, *received);
                       });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, received] { received->take(reply); });
}

void UpdatesLoader::downloadChangeLog(const QUrl &url)
{
    if (!UpdateInfo::isHttpsUrl(url.toString())) {
        fail(QStringLiteral("Неверный адрес файла обновления: %1").arg(url.toString()));
        return;
    }
    const auto received = std::make_shared<Received>();
    QNetworkReply *reply
        = startRequest(url, true, bounds().documentBytes,
                       [this, url, received](QNetworkReply *r, QNetworkAccessManager *manager) {
                           prepareChangelog(r, manager, url, *received);
                       });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, received] { received->take(reply); });
}

void UpdatesLoader::downloadUpdate(const UpdateInfo &update)
{
    const QUrl url(update.file(), QUrl::TolerantMode);
    if (!UpdateInfo::isHttpsUrl(update.file())) {
        fail(QStringLiteral("Неверный адрес файла обновления: %1").arg(update.file()));
        return;
    }
    QString folderError;
    if (!UpdatesHelper::preparePrivateFolder(&folderError)) {
        fail(folderError);
        return;
    }
    removeAbandonedDownloads();
    auto download = std::make_shared<Download>();
    download->bound = update.fileSize();
    if (!download->open(UpdatesHelper::updateFolder())) {
        fail(QStringLiteral("Ошибка открытия файла: %1 [%2]")
                 .arg(download->file.errorString(), download->file.fileName()));
        return;
    }
    qInfo().noquote() << "Загрузка обновления" << update.file() << "в" << download->file.fileName();

    QNetworkReply *reply
        = startRequest(url, false, 4 * FileChunk,
                       [this, update, download](QNetworkReply *r, QNetworkAccessManager *manager) {
                           prepareFile(r, manager, update, *download);
                       });
    connect(this, &UpdatesLoader::abort, reply, [reply, download] {
        download->cancelled = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, download] { download->take(reply); });
}

void UpdatesLoader::removeAbandonedDownloads()
{
    // Each download has a name of its own, and a run killed or cut off by a
    // power failure leaves its file behind: no download of a running program
    // holds it any more.
    const QDir folder(UpdatesHelper::updateFolder());
    const QStringList names = folder.entryList({QStringLiteral("download-*.part")},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString path = folder.filePath(name);
        if (UpdatesPlatform::removeAbandonedDownload(path))
            qInfo().noquote() << "Удалён файл прерванной загрузки обновления"
                              << QDir::toNativeSeparators(path);
    }
}

QNetworkAccessManager *UpdatesLoader::createManager()
{
    auto *manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::authenticationRequired, this,
            &UpdatesLoader::authenticationRequired);
    connect(manager, &QNetworkAccessManager::finished, this, &UpdatesLoader::finished);
    connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &UpdatesLoader::proxyAuthenticationRequired);
    return manager;
}

QNetworkReply *UpdatesLoader::startRequest(const QUrl &url, bool acceptGzip, qint64 readBufferBytes,
                                           const Completion &completion)
{
    QNetworkAccessManager *manager = createManager();
    QNetworkRequest request(url);
    if (acceptGzip)
        request.setRawHeader("Accept-Encoding", "gzip");
    // A redirect may lead to another HTTPS address, never down to plain HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);

    QNetworkReply *reply = manager->get(request);
    // Qt's network thread reads on while the window's thread is busy: what
    // it may hold ahead of the reader is bounded here, at the socket.
    reply->setReadBufferSize(readBufferBytes);
    connect(reply, &QNetworkReply::downloadProgress, this, &UpdatesLoader::downloadProgress);
    watchSilence(reply);
    m_pending.insert(reply, completion);
    return reply;
}

void UpdatesLoader::watchSilence(QNetworkReply *reply)
{
    // A server that falls silent, before its answer or in the middle of it,
    // would leave the request pending for the whole run. Not Qt's transfer
    // time-out: it stops at a redirect and starts again only once data
    // comes, so an address redirected to that never answers is waited for
    // for good. Each sign of life of the reply starts the wait anew.
    auto *silence = new QTimer(reply);
    silence->setSingleShot(true);
    silence->setInterval(bounds().silenceMs);
    connect(silence, &QTimer::timeout, reply, &QNetworkReply::abort);
    const auto restart = [silence] { silence->start(); };
    connect(reply, &QNetworkReply::metaDataChanged, silence, restart);
    connect(reply, &QNetworkReply::redirected, silence, restart);
    connect(reply, &QNetworkReply::downloadProgress, silence, restart);
    connect(reply, &QNetworkReply::finished, silence, &QTimer::stop);
    silence->start();
}

void UpdatesLoader::authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    // The update server is public: credentials are never given, and the
    // reply ends as refused.
    Q_UNUSED(authenticator)
    if (reply)
        qWarning() << "Сервер обновлений запросил авторизацию:" << reply->url().toString();
}

void UpdatesLoader::proxyAuthenticationRequired(const QNetworkProxy &proxy,
                                                QAuthenticator *authenticator)
{
    if (!authenticator)
        return;
    authenticator->setUser(proxy.user());
    authenticator->setPassword(proxy.password());
}

void UpdatesLoader::finished(QNetworkReply *reply)
{
    if (!reply) {
        fail(QStringLiteral("Пустой ответ"));
        return;
    }
    const Completion completion = m_pending.value(reply);
    m_pending.remove(reply);
    if (!reply->isFinished())
        qWarning() << "The reply is not finished";

    auto *manager = qobject_cast<QNetworkAccessManager *>(sender());
    if (completion) {
        completion(reply, manager);
        return;
    }
    reply->close();
    reply->deleteLater();
    if (manager)
        manager->deleteLater();
    fail(QStringLiteral("Неизвестная ошибка"));
}

void UpdatesLoader::prepareUpdateInfo(QNetworkReply *reply, QNetworkAccessManager *manager,
                                      Received &received)
{
    if (received.refusal.isEmpty() && reply->error() == QNetworkReply::NoError)
        received.take(reply);
    const QString failure = received.refusal.isEmpty() ? replyFailure(reply) : received.refusal;
    if (!failure.isEmpty()) {
        fail(tr("Updates info loading error: ") + failure);
    } else if (!received.decode(reply)) {
        fail(tr("Updates info loading error: ") + received.refusal);
    } else {
        UpdatesHelper helper;
        if (helper.saveUpdateInfo(received.bytes))
            emit updatesLoaded();
        else
            fail(helper.lastError());
    }
    reply->deleteLater();
    if (manager)
        manager->deleteLater();
}

void UpdatesLoader::prepareChangelog(QNetworkReply *reply, QNetworkAccessManager *manager,
                                     const QUrl &url, Received &received)
{
    if (received.refusal.isEmpty() && reply->error() == QNetworkReply::NoError)
        received.take(reply);
    const QString failure = received.refusal.isEmpty() ? replyFailure(reply) : received.refusal;
    if (!failure.isEmpty())
        fail(tr("Updates info loading error: ") + failure);
    else if (!received.decode(reply))
        fail(tr("Updates info loading error: ") + received.refusal);
    else
        emit changelogLoaded(url, QString::fromUtf8(received.bytes));
    reply->deleteLater();
    if (manager)
        manager->deleteLater();
}

void UpdatesLoader::prepareFile(QNetworkReply *reply, QNetworkAccessManager *manager,
                                const UpdateInfo &update, Download &download)
{
    reply->deleteLater();
    if (manager)
        manager->deleteLater();

    if (!download.refusal.isEmpty()) {
        download.discard();
        fail(download.refusal);
        return;
    }
    const QString failure = replyFailure(reply, download.cancelled);
    if (!failure.isEmpty()) {
        download.discard();
        fail(QStringLiteral("Ошибка загрузки информации об обновлении: ") + failure);
        return;
    }
    download.take(reply);
    if (!download.refusal.isEmpty()) {
        download.discard();
        fail(download.refusal);
        return;
    }
    if (download.writeFailed || !download.file.flush()) {
        const QString text = QStringLiteral("Ошибка записи файла: %1 [%2]")
                                 .arg(download.file.errorString(), download.file.fileName());
        download.discard();
        fail(text);
        return;
    }
    // The file stays open, and held, until it is in place.
    if (download.hash.result() != update.sha1()) {
        download.discard();
        fail(tr("Invalid file checksumm"));
        return;
    }

    QString path = update.resourceType() == UpdateInfo::FullZip ? archivePath() : installerPath();
    if (!UpdatesPlatform::placeDownload(download.file, path)) {
        download.discard();
        fail(QStringLiteral("Ошибка записи файла: %1").arg(QDir::toNativeSeparators(path)));
        return;
    }
    download.opened = false;
    // The installer is started by this user only.
    QFile::setPermissions(path, OwnerExecutable);
    UpdatesPlatform::clearDownloadMark(path);
    if (update.resourceType() == UpdateInfo::FullZip && !prepareFullZip(update, path)) {
        QFile::remove(path);
        return;
    }
    emit fileLoaded(path, update);
}

bool UpdatesLoader::installFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    if (!QFile::rename(from, to)) {
        fail(QStringLiteral("Ошибка записи файла: %1").arg(QDir::toNativeSeparators(to)));
        return false;
    }
    // The installer is started by this user only.
    QFile::setPermissions(to, OwnerExecutable);
    return true;
}

bool UpdatesLoader::prepareFullZip(const UpdateInfo &update, QString &path)
{
    if (update.resourceType() != UpdateInfo::FullZip)
        return false;

    UnZip zip;
    const UnZip::ErrorCode opened = zip.openArchive(path);
    if (opened != UnZip::Ok) {
        fail(tr("Archive opening eror: ") + UnZip::formatError(opened));
        return false;
    }
    const QStringList entries = zip.fileList();
    if (entries.size() != 1) {
        fail(tr("Invalid update archive"));
        return false;
    }

    // Unpacked into a folder of its own, then put under the installer's
    // fixed name: the name stored in the archive decides nothing.
    const QString unpackDir = UpdatesHelper::updateFolder() + QStringLiteral("/unpack");
    QDir(unpackDir).removeRecursively();
    if (!QDir().mkdir(unpackDir) || !QFile::setPermissions(unpackDir, OwnerExecutable)) {
        fail(tr("Archive extracting eror: ") + UnZip::formatError(UnZip::CreateDirFailed));
        return false;
    }
    const UnZip::ErrorCode extracted
        = zip.extractFile(entries.first(), unpackDir, UnZip::SkipPaths, bounds().unpackedBytes);
    zip.closeArchive();
    const QStringList unpacked = QDir(unpackDir).entryList(QDir::Files | QDir::NoDotAndDotDot);
    if (extracted != UnZip::Ok || unpacked.size() != 1) {
        QDir(unpackDir).removeRecursively();
        fail(tr("Archive extracting eror: ")
             + UnZip::formatError(extracted != UnZip::Ok ? extracted : UnZip::InvalidArchive));
        return false;
    }
    const QString installer = installerPath();
    const bool installed = installFile(unpackDir + QLatin1Char('/') + unpacked.first(), installer);
    QDir(unpackDir).removeRecursively();
    if (!installed)
        return false;
    UpdatesPlatform::clearDownloadMark(installer);
    path = installer;
    return true;
}

void UpdatesLoader::fail(const QString &message)
{
    qCritical() << message;
    emit error(message);
}
