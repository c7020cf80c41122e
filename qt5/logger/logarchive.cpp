#include "logger/logarchive.h"

#include "common/plainfile.h"
#include "logger/logger.h"
#include "zip/unzip.h"
#include "zip/zip.h"
#include "zip/zipcopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

// A dated log file stays plain for two days and is packed up to its fifth.
const int ArchiveFromDays = 2;
const int ArchiveUntilDays = 5;

QDate dateOfLogFile(const QString &name)
{
    return QDate::fromString(name.section(QLatin1Char('_'), 0, 0), QStringLiteral("yyyy-MM-dd"));
}

enum class ArchiveState { Missing, Broken, HoldsOther, HoldsLog };

// What the archive on the disk holds: the one entry with the log's size and
// CRC, other entries that all read back whole, or nothing whole (a disk that
// filled in its last bytes leaves an archive without its end, and its close
// may not say so; a link is no archive of the folder's).
ArchiveState archiveState(const QString &archive, const QString &entry, qint64 size, quint32 crc)
{
    QFile file;
    if (!openNoFollow(file, archive, QIODevice::ReadOnly))
        return QFileInfo(archive).isSymLink() || QFileInfo::exists(archive) ? ArchiveState::Broken
                                                                            : ArchiveState::Missing;
    if (!isPlainFile(file) || !syncToDisk(file))
        return ArchiveState::Broken;
    UnZip reader;
    if (reader.openArchive(&file) != UnZip::Ok)
        return ArchiveState::Broken;
    const QStringList entries = reader.fileList();
    if (entries.isEmpty())
        return ArchiveState::Broken;
    bool holdsLog = entries == QStringList{entry};
    for (const QString &name : entries) {
        qint64 readSize = 0;
        quint32 readCrc = 0;
        if (reader.checkFile(name, &readSize, &readCrc) != UnZip::Ok)
            return ArchiveState::Broken;
        holdsLog = holdsLog && readSize == size && readCrc == crc;
    }
    return holdsLog ? ArchiveState::HoldsLog : ArchiveState::HoldsOther;
}

// Packs one log into its archive beside it and removes the log once the
// archive is whole. The archive is written under a name of its own and then
// renamed over its own name: a second run at the same time (two starts of
// the program) never truncates an archive whose log is gone already, and a
// link under the archive's name is replaced, not written through. Neither
// the log nor the archive is opened through a link.
void archiveLogFile(const QDir &dir, const QString &name)
{
    const QString path = QDir::fromNativeSeparators(dir.absoluteFilePath(name));
    QFile log;
    if (!openNoFollow(log, path, QIODevice::ReadOnly) || !isPlainFile(log))
        return;
    qint64 size = 0;
    quint32 crc = 0;
    if (!zipChecksum(log, &size, &crc) || !log.seek(0))
        return;

    // The part's name begins with the log's date and ends in ".zip": one that
    // a killed run left is never packed, and goes with the day's archives.
    QTemporaryFile part(QStringLiteral("%1.XXXXXX.zip").arg(path));
    if (!part.open())
        return;
    // The archive may be read by those who may read the log.
    const QFileDevice::Permissions permissions = log.permissions();
    if (permissions)
        setOpenFilePermissions(part, permissions);
    Zip zip;
    if (zip.createArchive(&part) != Zip::Ok || zip.addFile(log, name, Zip::Deflate4) != Zip::Ok
        || zip.closeArchive() != Zip::Ok || part.error() != QFileDevice::NoError)
        return;
    if (archiveState(part.fileName(), name, size, crc) != ArchiveState::HoldsLog)
        return;
    // A whole archive already under the name holds the day's text from
    // before (the clock was set back after the day was packed): it stays,
    // and so does the log. One that holds nothing whole is replaced.
    const QString archive = QStringLiteral("%1.zip").arg(path);
    bool taken = false;
    if (placeNewFile(part.fileName(), archive, &taken)) {
        part.setAutoRemove(false);
    } else {
        if (!taken)
            return;
        switch (archiveState(archive, name, size, crc)) {
        case ArchiveState::HoldsLog:
            break;
        case ArchiveState::Broken:
            if (!replaceFile(part.fileName(), archive))
                return;
            part.setAutoRemove(false);
            break;
        case ArchiveState::Missing:
        case ArchiveState::HoldsOther:
            return;
        }
    }
    // Only the log that was packed: not a file put under its name since.
    if (isOpenFileAt(log, path))
        QFile::remove(path);
}

} // namespace

void archiveLogs()
{
    archiveLogs(QDate::currentDate());
}

void archiveLogs(const QDate &today)
{
    const QDir dir(logFolder());
    if (logFolder().isEmpty() || !dir.exists())
        return;
    const int keepDays = logKeepDays();

    QStringList filters = logArchiveFilters();
    filters << QStringLiteral("*%1.log*").arg(QCoreApplication::applicationName());
    // A link is no log of ours, whatever its name: what it names may lie
    // outside the folder.
    const QStringList names = dir.entryList(filters, QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : names) {
        const QDate date = dateOfLogFile(name);
        if (!date.isValid())
            continue;
        if (date.addDays(keepDays) <= today) {
            QFile::remove(dir.absoluteFilePath(name));
            continue;
        }
        if (date.addDays(ArchiveFromDays) <= today && date.addDays(ArchiveUntilDays) >= today
            && !name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
            archiveLogFile(dir, name);
    }

    if (logCleanSubfolders())
        removeOldLogFiles(dir, today);
}

void removeOldLogFiles(const QDir &folder)
{
    removeOldLogFiles(folder, QDate::currentDate());
}

void removeOldLogFiles(const QDir &folder, const QDate &today)
{
    const int keepDays = logKeepDays();
    const QStringList names
        = folder.entryList({QStringLiteral("*"), QStringLiteral("*.*")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        const QDateTime modified = QFileInfo(folder, name).lastModified();
        if (modified.isValid() && modified.date().addDays(keepDays) <= today)
            QFile::remove(folder.absoluteFilePath(name));
    }
    // A linked folder may lead out of the log tree, or back into it.
    const QStringList subfolders = folder.entryList(
        {QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString &sub : subfolders)
        removeOldLogFiles(QDir(folder.absoluteFilePath(sub)), today);
}
