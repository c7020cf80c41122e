/*
 * Unpacks or verifies single entries of a ZIP archive through QuaZip. One QuaZip object is held
 * while an archive is open, and its current-file position is shared state: selecting an entry
 * moves it, and the entry's info and data are then read from where it stands. Extraction maps the
 * stored name to a path below the target folder, then streams the data into a QSaveFile, which
 * replaces the target only on commit.
 */
#include "zip/unzip.h"

#include "common/commonfunctions.h"
#include "common/savefile.h"
#include "zip/zipcopy.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <climits>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

namespace {

// The target of an entry below dir, or empty when the stored path would
// lead out of it (an absolute path or "..").
QString targetPath(const QDir &dir, const QString &entry, UnZip::ExtractionOptions options)
{
    QString relative = QDir::fromNativeSeparators(entry);
    if (options.testFlag(UnZip::SkipPaths))
        relative = relative.section(QLatin1Char('/'), -1);
    // A colon at index 1 follows a drive letter, so both "C:/x" and "C:x" are refused.
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/'))
        || relative.indexOf(QLatin1Char(':')) == 1)
        return QString();
    // Cleaning folds inner steps first: "a/../b" becomes "b" and passes, while "a/../../b" becomes
    // "../b" and is refused. A name such as "..b" passes too, being neither ".." nor under it.
    const QString cleaned = QDir::cleanPath(relative);
    if (cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../")))
        return QString();
    return dir.absoluteFilePath(cleaned);
}

} // namespace

UnZip::UnZip() = default;

// Defined here because QScopedPointer needs the complete QuaZip type to delete it, and the header
// only declares that class.
UnZip::~UnZip()
{
    closeArchive();
}

bool UnZip::isOpen() const
{
    return !m_zip.isNull();
}

// Any earlier archive is closed first, and m_zip is set only after a successful open, so a failed
// call leaves none open.
UnZip::ErrorCode UnZip::openArchive(const QString &fileName)
{
    closeArchive();
    if (!QFileInfo(fileName).isFile())
        return FileNotFound;
    QScopedPointer<QuaZip> zip(new QuaZip(fileName));
    if (!zip->open(QuaZip::mdUnzip))
        return zip->getZipError() == UNZ_BADZIPFILE ? InvalidArchive : OpenFailed;
    m_zip.swap(zip);
    return Ok;
}

UnZip::ErrorCode UnZip::openArchive(QIODevice *device)
{
    closeArchive();
    QScopedPointer<QuaZip> zip(new QuaZip(device));
    if (!zip->open(QuaZip::mdUnzip))
        return zip->getZipError() == UNZ_BADZIPFILE ? InvalidArchive : OpenFailed;
    m_zip.swap(zip);
    return Ok;
}

void UnZip::closeArchive()
{
    if (m_zip)
        m_zip->close();
    m_zip.reset();
}

QStringList UnZip::fileList() const
{
    return m_zip ? m_zip->getFileNameList() : QStringList();
}

UnZip::ErrorCode UnZip::extractFile(const QString &entry, const QString &dirName,
                                    ExtractionOptions options, qint64 maxBytes)
{
    if (!isOpen())
        return NoOpenArchive;
    // This sets the position that getCurrentFileInfo and QuaZipFile below read from. Names match
    // by case, so "A.txt" does not find "a.txt".
    if (!m_zip->setCurrentFile(entry, QuaZip::csSensitive))
        return FileNotFound;

    const QDir dir(dirName);
    const QString target = targetPath(dir, entry, options);
    if (target.isEmpty())
        return InvalidArchive;
    if (entry.endsWith(QLatin1Char('/'))) {
        if (options.testFlag(SkipPaths))
            return Ok;
        return ensurePath(target, PermCreatedFolder) ? Ok : CreateDirFailed;
    }
    QuaZipFileInfo64 info;
    if (!m_zip->getCurrentFileInfo(&info))
        return Corrupted;
    // Without the cap, a recorded size of 2^63 or more would turn negative in the cast and pass
    // the maxBytes test.
    const qint64 recorded = qint64(qMin<quint64>(info.uncompressedSize, quint64(LLONG_MAX)));
    if (maxBytes >= 0 && recorded > maxBytes)
        return EntryTooLarge;
    if (!ensurePath(QFileInfo(target).absolutePath(), PermCreatedFolder))
        return CreateDirFailed;

    QuaZipFile in(m_zip.data());
    if (!in.open(QIODevice::ReadOnly))
        return ReadFailed;
    // QSaveFile writes to a temporary file and drops it if destroyed uncommitted, so the error
    // returns before the commit leave an existing target as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return WriteFailed;
    // The copy stops one byte past the recorded size: for 10 recorded bytes, longer data gives 11
    // and shorter data gives less, and both fail the comparison below.
    const qint64 copied = copyZipData(in, out, recorded);
    if (copied < 0)
        return WriteFailed;
    // Asked before closing, since close puts its own result in place of the read's.
    const bool readError = in.getZipError() != UNZ_OK;
    in.close();
    // Closing checks the entry's CRC, once all the recorded bytes were read.
    if (readError || in.getZipError() != UNZ_OK || copied != recorded)
        return Corrupted;
    return commitWhole(out) ? Ok : WriteFailed;
}

// Nothing is written to disk, and size and crc are set only on Ok.
UnZip::ErrorCode UnZip::checkFile(const QString &entry, qint64 *size, quint32 *crc)
{
    if (!isOpen())
        return NoOpenArchive;
    if (!m_zip->setCurrentFile(entry, QuaZip::csSensitive))
        return FileNotFound;
    QuaZipFileInfo64 info;
    if (!m_zip->getCurrentFileInfo(&info))
        return Corrupted;
    QuaZipFile in(m_zip.data());
    if (!in.open(QIODevice::ReadOnly))
        return ReadFailed;
    qint64 readSize = 0;
    quint32 readCrc = 0;
    const bool read = zipChecksum(in, &readSize, &readCrc) && in.getZipError() == UNZ_OK;
    in.close();
    // Closing checks the entry's CRC.
    if (!read || in.getZipError() != UNZ_OK || readSize != qint64(info.uncompressedSize)
        || readCrc != info.crc)
        return Corrupted;
    *size = readSize;
    *crc = readCrc;
    return Ok;
}

// The switch has no default, so a compiler that checks enum switches can point out a code added
// without a text.
QString UnZip::formatError(ErrorCode code)
{
    switch (code) {
    case Ok:
        return QStringLiteral("ZIP operation completed successfully.");
    case ZlibInit:
        return QStringLiteral("Failed to initialize or load zlib library.");
    case ZlibError:
        return QStringLiteral("zlib library error.");
    case OpenFailed:
        return QStringLiteral("Unable to create or open file.");
    case PartiallyCorrupted:
        return QStringLiteral("Partially corrupted archive. Some files might be extracted.");
    case Corrupted:
        return QStringLiteral("Corrupted archive.");
    case WrongPassword:
        return QStringLiteral("Wrong password.");
    case NoOpenArchive:
        return QStringLiteral("No archive has been opened yet.");
    case FileNotFound:
        return QStringLiteral("File or directory does not exist.");
    case ReadFailed:
        return QStringLiteral("File read error.");
    case WriteFailed:
        return QStringLiteral("File write error.");
    case SeekFailed:
        return QStringLiteral("File seek error.");
    case CreateDirFailed:
        return QStringLiteral("Unable to create a directory.");
    case InvalidDevice:
        return QStringLiteral("Invalid device.");
    case InvalidArchive:
        return QStringLiteral("Invalid or incompatible zip archive.");
    case HeaderConsistencyError:
        return QStringLiteral("Inconsistent headers. Archive might be corrupted.");
    case EntryTooLarge:
        return QStringLiteral("The entry is larger than allowed.");
    case Skip:
    case SkipAll:
        break;
    }
    return QStringLiteral("Unknown error.");
}
