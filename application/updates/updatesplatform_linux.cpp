#include "updates/updatesplatform.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UpdatesPlatform {

QString platformKey()
{
    return QStringLiteral("Q_OS_LINUX");
}

QString installerFileName()
{
    return QStringLiteral("tessarin-egais-update");
}

bool isPrivateFolder(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

void clearDownloadMark(const QString &path)
{
    // Linux keeps no such mark.
    Q_UNUSED(path)
}

void holdDownload(int fileHandle)
{
    // Held for as long as the download keeps its file open, and let go by
    // the system when its process ends, however it ends.
    if (fileHandle >= 0)
        ::flock(fileHandle, LOCK_EX | LOCK_NB);
}

bool removeAbandonedDownload(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int handle = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        return false;
    const bool removed = ::flock(handle, LOCK_EX | LOCK_NB) == 0 && ::unlink(name.constData()) == 0;
    ::close(handle);
    return removed;
}

} // namespace UpdatesPlatform
