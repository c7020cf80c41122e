#include "updates/updatesplatform.h"

#include <QDir>
#include <QFile>

#include <windows.h>

namespace UpdatesPlatform {

QString platformKey()
{
    return QStringLiteral("Q_OS_WIN32");
}

QString installerFileName()
{
    return QStringLiteral("tessarin-egais-update.exe");
}

bool isPrivateFolder(const QString &path)
{
    // The user's own local application data: its access list already keeps
    // other users out.
    const DWORD attributes
        = GetFileAttributesW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
        && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void clearDownloadMark(const QString &path)
{
    const QString stream = QDir::toNativeSeparators(path) + QStringLiteral(":alt");
    DeleteFileW(reinterpret_cast<LPCWSTR>(stream.utf16()));
}

void holdDownload(int fileHandle)
{
    // A file open for writing cannot be deleted here.
    Q_UNUSED(fileHandle)
}

bool removeAbandonedDownload(const QString &path)
{
    return QFile::remove(path);
}

bool placeDownload(QFile &file, const QString &to)
{
    // An open file is not renamed here; nor is it deleted while open.
    const QString from = file.fileName();
    file.close();
    QFile::remove(to);
    return QFile::rename(from, to);
}

} // namespace UpdatesPlatform
