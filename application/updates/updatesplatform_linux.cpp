#include "updates/updatesplatform.h"

#include "common/plainfile.h"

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
    // Opening a FIFO for reading would wait for a writer.
    const int handle
        = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (handle < 0)
        return false;
    const bool removed = ::flock(handle, LOCK_EX | LOCK_NB) == 0 && ::unlink(name.constData()) == 0;
    ::close(handle);
    return removed;
}

bool placeDownload(QFile &file, const QString &to)
{
    // Renamed while still open, and so held: the lock goes with the file.
    const bool placed = replaceFile(file.fileName(), to);
    file.close();
    return placed;
}

} // namespace UpdatesPlatform
