#ifndef UPDATESHELPER_H
#define UPDATESHELPER_H

#include "updates/updateinfo.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

// The update information: checks a downloaded document, keeps it in the
// cache file and picks the updates that apply to the running program. Made
// on the caller's stack for one call; only the cache file outlives it.
//
// The document is a JSON object whose member named by the platform key
// (UpdatesPlatform::platformKey()) lists the updates, oldest first.
class UpdatesHelper : public QObject
{
    Q_OBJECT

public:
    UpdatesHelper() = default;

    // The user's private update folder: the cache file and the downloads.
    static QString updateFolder();
    static QString cacheFilePath();
    // Makes the update folder when it is missing (owner only) and checks that
    // it is a private folder of this user; false with the error text
    // "Неверный путь для сохранения обновлений: <folder>" otherwise.
    static bool preparePrivateFolder(QString *error);

    // Whether the document lists at least one valid update for this system;
    // the list then holds exactly those. A document without any keeps the
    // list as it was. Leaves a previous error text standing.
    bool parseUpdateInfo(const QByteArray &data);
    // Appends the entry when it is valid.
    bool addUpdate(const QJsonObject &entry);
    // Checks a downloaded document and, when it lists an update, replaces
    // the cache file with it. A document without one keeps the old file.
    bool saveUpdateInfo(const QByteArray &data);
    // Reads and checks the cache file.
    bool loadUpdateInfo();
    // The updates of the list that apply to the running program, in
    // document order.
    QList<UpdateInfo> availableUpdates(const QString &currentVersion,
                                       const QDateTime &currentBuild);
    // Loads the cache and keeps the updates that apply; true when one does.
    bool checkUpdates(const QString &currentVersion, const QDateTime &currentBuild);

    QString lastError() const { return m_lastError; }
    QList<UpdateInfo> updates() const { return m_updates; }
    int updatesCount() const { return m_updates.size(); }

private:
    QString m_lastError;
    QList<UpdateInfo> m_updates;
};

#endif // UPDATESHELPER_H
