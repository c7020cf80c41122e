/*
 * Checks the update document, keeps it as a private cache file and filters it for the running
 * program. saveUpdateInfo() takes freshly downloaded bytes and loadUpdateInfo() reads them back
 * later; both go through parseUpdateInfo(), which fills m_updates, and both hold one lock shared
 * by the whole process. availableUpdates() looks only at that list, so a load, save or parse must
 * come first. The reason for a failed load or an empty choice is left in m_lastError.
 */
#include "updates/updateshelper.h"

#include "common/commonfunctions.h"
#include "common/hexdump.h"
#include "common/plainfile.h"
#include "common/savefile.h"
#include "updates/updatesloader.h"
#include "updates/updatesplatform.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const char CacheFileName[] = "tessarin-updates-info.json";
// Of a document that is no JSON, the log shows this much from the fault on.
const int DumpedBytes = 256;

// Reading and writing the cache file never overlap.
QMutex &cacheLock()
{
    // Not recursive: what runs under it, parseUpdateInfo() and preparePrivateFolder() included,
    // must not take it again, or the thread waits for itself.
    static QMutex lock;
    return lock;
}

// The execute bits let the owner enter the folder; without them the files in it could not be
// opened.
const QFileDevice::Permissions OwnerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
const QFileDevice::Permissions OwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ReadUser | QFileDevice::WriteUser;

QString noUpdatesText()
{
    return QStringLiteral("Нет обновлений для вашей операционной системы");
}

} // namespace

QString UpdatesHelper::updateFolder()
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                           + QStringLiteral("/updates"));
}

QString UpdatesHelper::cacheFilePath()
{
    return updateFolder() + QLatin1Char('/') + QLatin1String(CacheFileName);
}

bool UpdatesHelper::preparePrivateFolder(QString *error)
{
    const QString folder = updateFolder();
    // An existing folder is judged too: ensurePath() succeeding is not enough, the folder must
    // also pass as private.
    if (ensurePath(folder, OwnerOnlyFolder) && UpdatesPlatform::isPrivateFolder(folder))
        return true;
    const QString text = QStringLiteral("Неверный путь для сохранения обновлений: ")
        + QDir::toNativeSeparators(folder);
    qWarning().noquote() << text;
    if (error)
        *error = text;
    return false;
}

bool UpdatesHelper::parseUpdateInfo(const QByteArray &data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        m_lastError = QStringLiteral("%1: [%2] %3")
                          .arg(QStringLiteral("Неверный формат данных"))
                          .arg(int(parseError.error))
                          .arg(parseError.errorString());
        // The first bytes from the fault's place tell what came; the rest of
        // a large answer would make a record of millions of lines.
        qWarning().noquote() << m_lastError << "offset" << parseError.offset << "of" << data.size()
                             << HexDump(data.mid(parseError.offset, DumpedBytes), "UTF-8");
        return false;
    }

    // A document that is valid JSON but no object, such as [], yields an empty object here and
    // ends as having no updates, not as a format error.
    const QJsonValue platform = document.object().value(UpdatesPlatform::platformKey());
    if (!platform.isArray() || platform.toArray().isEmpty()) {
        m_lastError = noUpdatesText();
        return false;
    }

    m_updates.clear();
    const QJsonArray entries = platform.toArray();
    // Entries are judged one by one: addUpdate() drops an invalid one without costing the others,
    // and a value that is no object reads as an empty entry and is dropped as well.
    for (const QJsonValue &entry : entries)
        addUpdate(entry.toObject());
    if (m_updates.isEmpty()) {
        m_lastError = noUpdatesText();
        return false;
    }
    return true;
}

bool UpdatesHelper::addUpdate(const QJsonObject &entry)
{
    const UpdateInfo update(entry);
    if (!update.isValid())
        return false;
    m_updates.append(update);
    return true;
}

bool UpdatesHelper::saveUpdateInfo(const QByteArray &data)
{
    QMutexLocker locker(&cacheLock());
    m_lastError.clear();
    // Parsed before the disk is touched: a document that is refused leaves folder and file as they
    // were.
    if (!parseUpdateInfo(data))
        return false;
    if (!preparePrivateFolder(&m_lastError))
        return false;

    // Written aside and renamed over the old file: a reader never finds half
    // a document, and a failed write keeps the last good one.
    QSaveFile file(cacheFilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        m_lastError = QStringLiteral("Ошибка открытия файла: ") + file.errorString();
        return false;
    }
    // Set before the data is written, so the file already carries them when it takes its final
    // name.
    file.setPermissions(OwnerOnlyFile);
    if (file.write(data) != data.size() || !commitWhole(file))
        qWarning().noquote() << "Не удалось записать информацию об обновлениях:"
                             << file.errorString();
    return true;
}

bool UpdatesHelper::loadUpdateInfo()
{
    QMutexLocker locker(&cacheLock());
    m_lastError.clear();
    const QString path = cacheFilePath();
    // Asked before preparePrivateFolder(), which would make the folder: a load with no cache
    // leaves nothing behind.
    if (!QFileInfo::exists(path)) {
        m_lastError = QStringLiteral("Нет информации об обновлениях");
        return false;
    }
    // A cache that others could have written is not believed.
    if (!preparePrivateFolder(&m_lastError))
        return false;
    // Read within the bound of the document it was saved from, and only a
    // plain file: nothing else under its name holds the reading.
    QByteArray data;
    QString error;
    switch (readPlainFile(path, UpdatesLoader::bounds().documentBytes, &data, &error)) {
    case BoundedRead::Read:
        return parseUpdateInfo(data);
    // The file can vanish between the check above and the reading; the answer is then the same.
    case BoundedRead::Missing:
        m_lastError = QStringLiteral("Нет информации об обновлениях");
        return false;
    case BoundedRead::TooLarge:
        error = QStringLiteral("файл больше %1 байт").arg(UpdatesLoader::bounds().documentBytes);
        break;
    case BoundedRead::NotPlain:
        error = QStringLiteral("это не обычный файл");
        break;
    // Keeps the text that readPlainFile() was given to fill.
    case BoundedRead::Failed:
        break;
    }
    m_lastError = QStringLiteral("Ошибка открытия файла: ") + error;
    return false;
}

QList<UpdateInfo> UpdatesHelper::availableUpdates(const QString &currentVersion,
                                                  const QDateTime &currentBuild)
{
    m_lastError.clear();
    if (m_updates.isEmpty()) {
        m_lastError = tr("Нет доступных обновлений");
        return {};
    }
    QList<UpdateInfo> applicable;
    // Document order is kept, as LoadUpdateDlg::offerUpdate() takes the last one as the newest.
    for (const UpdateInfo &update : qAsConst(m_updates)) {
        if (update.isApplicable(currentVersion, currentBuild))
            applicable.append(update);
    }
    if (applicable.isEmpty())
        m_lastError = tr("У вас уже установлена самая свежая версия Тессарин-ЕГАИС");
    return applicable;
}

bool UpdatesHelper::checkUpdates(const QString &currentVersion, const QDateTime &currentBuild)
{
    if (!loadUpdateInfo())
        return false;
    // Narrows the list itself: a later availableUpdates() sees only what applied here, until the
    // cache is read again.
    m_updates = availableUpdates(currentVersion, currentBuild);
    return !m_updates.isEmpty();
}
