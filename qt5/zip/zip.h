#ifndef TESSARIN_ZIP_H
#define TESSARIN_ZIP_H

#include <QFlags>
#include <QScopedPointer>
#include <QString>

class QFileDevice;
class QIODevice;
class QuaZip;

// Writes a ZIP archive (PKWARE format, deflate), one file at a time.
// Every operation returns an error code; Ok (0) is success.
class Zip
{
public:
    enum ErrorCode {
        Ok = 0,
        ZlibInit,
        ZlibError,
        FileExists,
        OpenFailed,
        NoOpenArchive,
        FileNotFound,
        ReadFailed,
        WriteFailed,
        SeekFailed,
        InternalError
    };

    enum CompressionLevel {
        Store = 0,
        Deflate1,
        Deflate2,
        Deflate3,
        Deflate4,
        Deflate5,
        Deflate6,
        Deflate7,
        Deflate8,
        Deflate9
    };

    enum CompressionOption {
        // The entry keeps the file's path below its folder: for a single
        // file, its name.
        RelativePaths = 0x0001,
        // The entry keeps the whole path of the file, without the root.
        AbsolutePaths = 0x0002,
        // The entry is named by the file's own name alone.
        IgnorePaths = 0x0004,
        // The root given to addFile is not put in front of the name.
        IgnoreRoot = 0x0008
    };
    Q_DECLARE_FLAGS(CompressionOptions, CompressionOption)

    Zip();
    ~Zip();

    bool isOpen() const;

    // Creates the archive file; an existing file is replaced only with
    // overwrite on, otherwise FileExists.
    ErrorCode createArchive(const QString &fileName, bool overwrite = true);

    // Writes the archive to a file the caller opened for reading and
    // writing and keeps; closing the archive closes it.
    ErrorCode createArchive(QIODevice *device);

    // Adds one file, its entry named by the options below the root folder
    // name of the archive (empty for none).
    ErrorCode addFile(const QString &path, const QString &root = QString(),
                      CompressionLevel level = Deflate6,
                      CompressionOptions options = RelativePaths);

    // Adds what is left to read of an open file, as the entry of that name.
    ErrorCode addFile(QFileDevice &file, const QString &entryName,
                      CompressionLevel level = Deflate6);

    // Writes the central directory and closes the file.
    ErrorCode closeArchive();

    static QString formatError(ErrorCode code);

private:
    Q_DISABLE_COPY(Zip)

    // Takes the archive and opens it for writing.
    ErrorCode openForWriting(QuaZip *archive);
    QString entryName(const QString &path, const QString &root, CompressionOptions options) const;

    QScopedPointer<QuaZip> m_zip;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Zip::CompressionOptions)

#endif // TESSARIN_ZIP_H
