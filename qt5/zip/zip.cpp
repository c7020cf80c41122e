/*
 * Writes a ZIP archive through QuaZip, streaming files into it one entry at a time. One QuaZip
 * object is held from a successful create to the close, and entries can be added only in between.
 * Adding by path works out the entry name and then shares the code that adds an open file. The
 * archive is complete only once closing has written the central directory, so that result matters
 * as much as each file's.
 */
#include "zip/zip.h"

#include "zip/zipcopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

Zip::Zip() = default;

// The result of closing is lost here; call closeArchive first to learn whether the archive was
// finished.
Zip::~Zip()
{
    closeArchive();
}

bool Zip::isOpen() const
{
    return !m_zip.isNull();
}

Zip::ErrorCode Zip::createArchive(const QString &fileName, bool overwrite)
{
    // Comes before the exists test, so a call refused with FileExists has still closed the earlier
    // archive.
    closeArchive();
    if (!overwrite && QFileInfo::exists(fileName))
        return FileExists;
    return openForWriting(new QuaZip(fileName));
}

Zip::ErrorCode Zip::createArchive(QIODevice *device)
{
    closeArchive();
    return openForWriting(new QuaZip(device));
}

Zip::ErrorCode Zip::openForWriting(QuaZip *archive)
{
    // Ownership is taken at once, so a failed open deletes the object.
    QScopedPointer<QuaZip> zip(archive);
    // Entry names in UTF-8, flagged as such, so every unzip reads them alike.
    zip->setUtf8Enabled(true);
    if (!zip->open(QuaZip::mdCreate))
        return OpenFailed;
    m_zip.swap(zip);
    return Ok;
}

// For "/srv/b.txt" and root "/docs/", the default gives "docs/b.txt", AbsolutePaths gives
// "docs/srv/b.txt", and AbsolutePaths with IgnoreRoot gives "srv/b.txt". IgnorePaths wins over
// AbsolutePaths.
QString Zip::entryName(const QString &path, const QString &root, CompressionOptions options) const
{
    const QFileInfo info(path);
    QString name = info.fileName();
    if (!options.testFlag(IgnorePaths) && options.testFlag(AbsolutePaths)) {
        name = QDir::fromNativeSeparators(info.absoluteFilePath());
        // No drive and no leading slash: an entry never points at the root.
        const int colon = name.indexOf(QLatin1Char(':'));
        if (colon == 1)
            name.remove(0, 2);
        // With the drive gone, "C:/x/b.txt" is "/x/b.txt" here and ends as "x/b.txt".
        while (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
    }
    QString prefix = QDir::fromNativeSeparators(root);
    while (prefix.startsWith(QLatin1Char('/')))
        prefix.remove(0, 1);
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    if (!options.testFlag(IgnoreRoot) && !prefix.isEmpty())
        name = prefix + QLatin1Char('/') + name;
    return name;
}

Zip::ErrorCode Zip::addFile(const QString &path, const QString &root, CompressionLevel level,
                            CompressionOptions options)
{
    if (!isOpen())
        return NoOpenArchive;
    if (!QFileInfo(path).isFile())
        return FileNotFound;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return OpenFailed;
    return addFile(in, entryName(path, root, options), level);
}

Zip::ErrorCode Zip::addFile(QFileDevice &in, const QString &entryName, CompressionLevel level)
{
    if (!isOpen())
        return NoOpenArchive;
    // The entry keeps the file's time and permissions, read from the open
    // file itself.
    QuaZipNewInfo info(entryName);
    info.dateTime = in.fileTime(QFileDevice::FileModificationTime);
    info.setPermissions(in.permissions());
    QuaZipFile out(m_zip.data());
    // Store means method 0 with level 0; the other levels pass their number, 1 to 9, on to
    // deflate.
    const int method = level == Store ? 0 : Z_DEFLATED;
    if (!out.open(QIODevice::WriteOnly, info, nullptr, 0, method, static_cast<int>(level)))
        return WriteFailed;

    if (!copyZipData(in, out)) {
        out.close();
        return WriteFailed;
    }
    // The copy also ends without complaint on a read error, so the source is asked here. On
    // ReadFailed the entry, with the bytes copied so far, stays in the archive.
    const bool readError = in.error() != QFileDevice::NoError;
    out.close();
    if (readError)
        return ReadFailed;
    // Read after close, which finishes the entry and can fail itself.
    return out.getZipError() == ZIP_OK ? Ok : WriteFailed;
}

Zip::ErrorCode Zip::closeArchive()
{
    if (!isOpen())
        return NoOpenArchive;
    m_zip->close();
    // Read before reset deletes the object that holds it.
    const int error = m_zip->getZipError();
    m_zip.reset();
    return error == ZIP_OK ? Ok : WriteFailed;
}

QString Zip::formatError(ErrorCode code)
{
    switch (code) {
    case Ok:
        return QStringLiteral("ZIP operation completed successfully.");
    case ZlibInit:
        return QStringLiteral("Failed to initialize or load zlib library.");
    case ZlibError:
        return QStringLiteral("zlib library error.");
    case FileExists:
        return QStringLiteral("File already exists.");
    case OpenFailed:
        return QStringLiteral("Unable to create or open file.");
    case NoOpenArchive:
        return QStringLiteral("No archive has been created yet.");
    case FileNotFound:
        return QStringLiteral("File or directory does not exist.");
    case ReadFailed:
        return QStringLiteral("File read error.");
    case WriteFailed:
        return QStringLiteral("File write error.");
    case SeekFailed:
        return QStringLiteral("File seek error.");
    case InternalError:
        break;
    }
    // InternalError and values outside the enum end here.
    return QStringLiteral("Internal error.");
}
