/*
 * Does its checks and changes on an open descriptor where it can, so that an answer holds for the
 * file in hand even if its name has since been given to another. Opening goes through one helper
 * that retries after a signal, and type, identity, permissions and syncing then work on the
 * handle. The two functions that move a file into place work on names instead, and sync the
 * target's folder once the move has succeeded.
 */
#include "common/plainfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owner read and write with group read give 0400 | 0200 | 0040 = 0640. Qt's ReadUser, WriteUser
// and ExeUser have no row here, so they add nothing.
mode_t modeOf(QFileDevice::Permissions permissions)
{
    const struct
    {
        QFileDevice::Permission flag;
        mode_t bit;
    } bits[] = {{QFileDevice::ReadOwner, S_IRUSR},  {QFileDevice::WriteOwner, S_IWUSR},
                {QFileDevice::ExeOwner, S_IXUSR},   {QFileDevice::ReadGroup, S_IRGRP},
                {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
                {QFileDevice::ReadOther, S_IROTH},  {QFileDevice::WriteOther, S_IWOTH},
                {QFileDevice::ExeOther, S_IXOTH}};
    mode_t mode = 0;
    for (const auto &bit : bits) {
        if (permissions.testFlag(bit.flag))
            mode |= bit.bit;
    }
    return mode;
}

// A signal can interrupt an open before it is done, which is no failure of the file. After any
// other error errno is left for the caller to read; mode counts only when flags hold O_CREAT.
int openNoInterrupt(const char *path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

bool openNoFollow(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    // Opening a pipe does not wait for its other end; its writes do.
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (mode & QIODevice::WriteOnly)
        flags |= O_CREAT | O_APPEND | ((mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY);
    else
        flags |= O_RDONLY;
    // The process's umask takes its bits off 0666 when the file is created; an existing file keeps
    // its permissions.
    const int fd = openNoInterrupt(QFile::encodeName(path).constData(), flags, 0666);
    if (fd < 0)
        return false;
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    // O_APPEND puts every write at the end; Qt's own Append would seek
    // there first, which a pipe refuses.
    if (!file.open(fd, mode & ~QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        // AutoCloseHandle makes file the owner of fd only once open succeeds, so until then it is
        // closed by hand.
        return false;
    }
    return true;
}

BoundedRead readPlainFile(const QString &path, qint64 maxBytes, QByteArray *content, QString *error)
{
    content->clear();
    const int fd = openNoInterrupt(QFile::encodeName(path).constData(),
                                   O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR means that a part of the path above the name is no folder, so nothing can exist
        // there either.
        if (errno == ENOENT || errno == ENOTDIR)
            return BoundedRead::Missing;
        *error = qt_error_string(errno);
        return BoundedRead::Failed;
    }
    struct stat info = {};
    // The reason is turned into text before close, which may change errno.
    if (::fstat(fd, &info) != 0) {
        *error = qt_error_string(errno);
        ::close(fd);
        return BoundedRead::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return BoundedRead::NotPlain;
    }
    // Room for what the file holds now; it grows, up to the byte past the
    // bound, only as the file does.
    const qint64 limit = maxBytes + 1;
    // One byte more than the size lets the end show without growing: a file of 10 bytes with
    // maxBytes 100 gets 11, reads 10, then reads 0 and stops.
    QByteArray bytes(int(qBound<qint64>(1, qint64(info.st_size) + 1, limit)), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        if (total == bytes.size()) {
            // The byte past the bound has been read, which is enough to know the file is too
            // large.
            if (total == limit)
                break;
            bytes.resize(int(qMin(limit, qMax<qint64>(total * 2, 4096))));
        }
        // The buffer has room left at this point, so a result of 0 can only mean the end of the
        // file.
        const ssize_t got = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = qt_error_string(errno);
            ::close(fd);
            return BoundedRead::Failed;
        }
        if (got == 0)
            break;
        total += got;
    }
    ::close(fd);
    if (total > maxBytes)
        return BoundedRead::TooLarge;
    bytes.resize(int(total));
    *content = bytes;
    return BoundedRead::Read;
}

bool isPlainFile(const QFileDevice &file)
{
    struct stat info = {};
    return file.handle() >= 0 && ::fstat(file.handle(), &info) == 0 && S_ISREG(info.st_mode);
}

bool setOpenFilePermissions(QFileDevice &file, QFileDevice::Permissions permissions)
{
    const int fd = file.handle();
    return fd >= 0 && ::fchmod(fd, modeOf(permissions)) == 0;
}

bool syncToDisk(QFileDevice &file)
{
    // fsync knows only what the kernel has been given, so Qt's own buffer must go out first.
    if (!file.flush())
        return false;
    const int fd = file.handle();
    return fd >= 0 && ::fsync(fd) == 0;
}

bool isOpenFileAt(const QFileDevice &file, const QString &path)
{
    struct stat open = {};
    struct stat named = {};
    // An inode number is unique only within its device, so both must match. A second hard link to
    // the file counts as the file too.
    return file.handle() >= 0 && ::fstat(file.handle(), &open) == 0
        && ::lstat(QFile::encodeName(path).constData(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

namespace {

// The new name lasts through a power cut only once the folder is written.
void syncFolderOf(const QString &path)
{
    const int dir = openNoInterrupt(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    ::fsync(dir);
    ::close(dir);
}

} // namespace

bool replaceFile(const QString &from, const QString &to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    syncFolderOf(to);
    return true;
}

bool placeNewFile(const QString &from, const QString &to, bool *taken)
{
    *taken = false;
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        != 0) {
        if (errno == EEXIST) {
            *taken = true;
            return false;
        }
        // A file system that cannot rename so can still make a second name
        // that never replaces one.
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // The second name is made before the first is removed, so the file has a name throughout;
        // when link fails, it still lies at from.
        if (::link(source.constData(), target.constData()) != 0) {
            *taken = errno == EEXIST;
            return false;
        }
        ::unlink(source.constData());
    }
    syncFolderOf(to);
    return true;
}
