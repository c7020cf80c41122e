#include "logger/logarchive.h"

#include "logger/logger.h"
#include "zip/zip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A dated log file stays plain for two days and is packed up to its fifth.
const int ArchiveFromDays = 2;
const int ArchiveUntilDays = 5;

QDate dateOfLogFile(const QString &name)
{
    return QDate::fromString(name.section(QLatin1Char('_'), 0, 0), QStringLiteral("yyyy-MM-dd"));
}

void archiveLogFile(const QDir &dir, const QString &name)
{
    const QString path = QDir::fromNativeSeparators(dir.absoluteFilePath(name));
    Zip zip;
    if (zip.createArchive(QStringLiteral("%1.zip").arg(path), true) != Zip::Ok)
        return;
    if (zip.addFile(path, QString(), Zip::Deflate4, Zip::IgnorePaths | Zip::IgnoreRoot) != Zip::Ok)
        return;
    if (zip.closeArchive() == Zip::Ok)
        QFile::remove(dir.absoluteFilePath(name));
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
    const QStringList names = dir.entryList(filters, QDir::Files, QDir::Name);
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
