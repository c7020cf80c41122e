#ifndef UPDATESLOADER_H
#define UPDATESLOADER_H

#include "updates/updateinfo.h"
#include "worker/abstractworker.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkProxy;
class QNetworkReply;
class QTimer;

// Talks to the maker's update server over HTTPS, verified with the
// process-wide TLS configuration: fetches the update information and has it
// cached (UpdatesHelper), fetches change logs, and downloads an update into
// the private update folder, checking its SHA-1 digest as it arrives. A
// verified installer lies under a fixed name in that folder, owner-only and
// executable; nothing of a URL or an archive names a file. Lives in the main
// thread; reports through signals and never shows a window.
//
// The main window makes one without a timer once the core has started and
// checks once:
//
//     loader = new UpdatesLoader(false);
//     connect(loader, &UpdatesLoader::updatesLoaded, window, &TessarinMain::updatesLoaded);
//     loader->checkUpdate();
class UpdatesLoader : public AbstractWorker
{
    Q_OBJECT

public:
    // With a timer, a started loader checks a minute after its start and
    // then every hour.
    explicit UpdatesLoader(bool withTimer = false);
    ~UpdatesLoader() override;

    // "https://<updates/host>:<updates/port>/tessarin-egais/updates/
    // tessarin-update-info.json"; empty while "updates/host" is empty.
    static QUrl updateInfoUrl();
    // Where a verified installer is kept.
    static QString installerPath();
    // Where a verified full-zip archive is kept.
    static QString archivePath();

    // A test lowers them to keep its runs short.
    struct Timing
    {
        int firstCheckMs = 60000;
        int checkIntervalMs = 3600000;
    };
    static Timing &timing();

    // What the update server may cost this program; a test lowers them to
    // keep its data small and its waits short.
    struct Bounds
    {
        // The update information, as it arrives and once unpacked: a few
        // kilobytes are expected.
        int documentBytes = 4 * 1024 * 1024;
        // The installer a full-zip archive holds, as the archive records it
        // and as it unpacks.
        qint64 unpackedBytes = 256 * 1024 * 1024;
        // A request that receives nothing for so long is given up.
        int silenceMs = 60000;
    };
    static Bounds &bounds();

signals:
    // Fresh update information has been cached.
    void updatesLoaded();
    void changelogLoaded(const QUrl &url, const QString &text);
    void error(const QString &message);
    void downloadProgress(qint64 received, qint64 total);
    // The installer is ready at path.
    void fileLoaded(const QString &path, const UpdateInfo &update);
    // Cancels the running download.
    void abort();

public slots:
    void checkUpdate();
    void downloadChangeLog(const QUrl &url);
    void downloadUpdate(const UpdateInfo &update);

protected:
    bool doStart() override;
    bool doStop() override;

private slots:
    void authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void finished(QNetworkReply *reply);
    void proxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private:
    struct Download;
    struct Received;
    typedef std::function<void(QNetworkReply *, QNetworkAccessManager *)> Completion;

    QNetworkAccessManager *createManager();
    // The reply takes no more than readBufferBytes from its socket ahead of
    // what is read from it.
    QNetworkReply *startRequest(const QUrl &url, bool acceptGzip, qint64 readBufferBytes,
                                const Completion &completion);
    // Ends the reply once it has been silent for the silence bound.
    void watchSilence(QNetworkReply *reply);
    void prepareUpdateInfo(QNetworkReply *reply, QNetworkAccessManager *manager,
                           Received &received);
    void prepareChangelog(QNetworkReply *reply, QNetworkAccessManager *manager, const QUrl &url,
                          Received &received);
    void prepareFile(QNetworkReply *reply, QNetworkAccessManager *manager, const UpdateInfo &update,
                     Download &download);
    // Replaces path, the verified archive, by the installer it holds.
    bool prepareFullZip(const UpdateInfo &update, QString &path);
    bool installFile(const QString &from, const QString &to);
    // Removes the files of downloads that earlier runs left unfinished.
    void removeAbandonedDownloads();
    void fail(const QString &message);

    QPointer<QTimer> m_timer;
    QMap<QNetworkReply *, Completion> m_pending;
};

#endif // UPDATESLOADER_H
