#ifndef TESSARIN_UNZIP_H
#define TESSARIN_UNZIP_H

#include <QFlags>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

class QIODevice;
class QuaZip;

// Reads a ZIP archive and extracts its entries. Every operation returns an
// error code; Ok (0) is success.
class UnZip
{
public:
    enum ErrorCode {
        Ok = 0,
        ZlibInit,
        ZlibError,
        OpenFailed,
        PartiallyCorrupted,
        Corrupted,
        WrongPassword,
        NoOpenArchive,
        FileNotFound,
        ReadFailed,
        WriteFailed,
        SeekFailed,
        CreateDirFailed,
        InvalidDevice,
        InvalidArchive,
        HeaderConsistencyError,
        Skip,
        SkipAll,
        // The entry records a size past the bound the caller gave.
        EntryTooLarge
    };

    enum ExtractionOption {
        // The folders stored in the archive are made below the target folder.
        ExtractPaths = 0x0001,
        // Every entry lands in the target folder itself.
        SkipPaths = 0x0002
    };
    Q_DECLARE_FLAGS(ExtractionOptions, ExtractionOption)

    UnZip();
    ~UnZip();

    bool isOpen() const;
    ErrorCode openArchive(const QString &fileName);
    // Reads the archive from a file the caller opened for reading and keeps;
    // closing the archive closes it.
    ErrorCode openArchive(QIODevice *device);
    void closeArchive();

    // The entry names of the open archive, in archive order.
    QStringList fileList() const;

    // Extracts one entry into the folder. The file is written whole or not at
    // all; an entry whose stored path would leave the folder is refused. The
    // size the archive records for the entry bounds what it unpacks to: data
    // that goes past it or ends short of it is Corrupted, and an entry that
    // records more than maxBytes (when not negative) is not unpacked at all.
    ErrorCode extractFile(const QString &entry, const QString &dirName,
                          ExtractionOptions options = ExtractPaths, qint64 maxBytes = -1);

    // Reads one entry whole, and gives its size and CRC-32 only when its data
    // inflates to the size and CRC the archive records for it.
    ErrorCode checkFile(const QString &entry, qint64 *size, quint32 *crc);

    static QString formatError(ErrorCode code);

private:
    Q_DISABLE_COPY(UnZip)

    QScopedPointer<QuaZip> m_zip;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(UnZip::ExtractionOptions)

#endif // TESSARIN_UNZIP_H
