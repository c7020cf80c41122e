#include "updates/updatesplatform.h"

#include <QFile>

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

} // namespace UpdatesPlatform
