#include "common/commonfunctions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

const QFileDevice::Permissions PermRwxOwnerGroup = QFileDevice::Permissions(0x7070);
const QFileDevice::Permissions PermRwxAll = QFileDevice::Permissions(0x7077);
const QFileDevice::Permissions PermRwOwnerGroup = QFileDevice::Permissions(0x6060);
const QFileDevice::Permissions PermRwAll = QFileDevice::Permissions(0x6066);
const QFileDevice::Permissions PermCreatedFolder = PermRwxOwnerGroup;

bool ensurePath(const QString &path, const QFileDevice::Permissions &permissions)
{
    if (!QFileInfo::exists(path)) {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        QDir(QDir::rootPath()).mkpath(absolute);
        QFile::setPermissions(absolute, permissions);
    }
    return QFileInfo::exists(path);
}

QString programDir()
{
    const QString home = QProcessEnvironment::systemEnvironment().value("TESSARIN_EGAIS_HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(home);
    return QCoreApplication::applicationDirPath();
}

QString allUsersDir()
{
    const QString profile = QProcessEnvironment::systemEnvironment().value("ALLUSERSPROFILE");
    if (!profile.isEmpty())
        return QDir::cleanPath(profile);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}
