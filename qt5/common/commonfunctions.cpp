/*
 * Finds the program's folders, creates missing ones with given permissions, picks a text codec and
 * prints values into log records. The container printers turn their value into lines of JSON and
 * hand them to the string-list operator, which puts each on an indented line. No function keeps
 * state between calls.
 */
#include "common/commonfunctions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

// QFileDevice gives owner, user, group and other one hex digit each, so 0x7070 sets the owner and
// group digits and leaves the others empty.
const QFileDevice::Permissions PermRwxOwnerGroup = QFileDevice::Permissions(0x7070);
const QFileDevice::Permissions PermRwxAll = QFileDevice::Permissions(0x7077);
const QFileDevice::Permissions PermRwOwnerGroup = QFileDevice::Permissions(0x6060);
const QFileDevice::Permissions PermRwAll = QFileDevice::Permissions(0x6066);
const QFileDevice::Permissions PermCreatedFolder = PermRwxOwnerGroup;

namespace {

const QLatin1String Indent("               ");

} // namespace

bool ensurePath(const QString &path, const QFileDevice::Permissions &permissions)
{
    if (QFileInfo::exists(path))
        return true;

    // The levels that are missing now, deepest first: each of them is made
    // here and gets the permissions, not only the last one.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    // Climbs to the nearest existing folder: with only /var present, /var/a/b gives /var/a/b, then
    // /var/a.
    for (QString level = absolute; !level.isEmpty() && !QFileInfo::exists(level);) {
        missing.append(level);
        const QString parent = QFileInfo(level).path();
        // A root is its own parent, so a missing one would loop for ever.
        if (parent == level)
            break;
        level = parent;
    }

    QDir(QDir::rootPath()).mkpath(absolute);
    // Reversed, so a parent gets its permissions before its children; a level that mkpath could
    // not make is skipped.
    for (auto it = missing.crbegin(); it != missing.crend(); ++it) {
        if (QFileInfo(*it).isDir())
            QFile::setPermissions(*it, permissions);
    }
    return QFileInfo::exists(path);
}

QString programDir()
{
    const QString home = qEnvironmentVariable("TESSARIN_EGAIS_HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(home);
    // Needs the QCoreApplication object to exist already.
    return QCoreApplication::applicationDirPath();
}

QString allUsersDir()
{
    const QString profile = qEnvironmentVariable("ALLUSERSPROFILE");
    if (!profile.isEmpty())
        return QDir::cleanPath(profile);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QTextCodec *codecByName(const QByteArray &name)
{
    QTextCodec *codec = name.isEmpty() ? nullptr : QTextCodec::codecForName(name);
    // Qt owns the codec; callers must not delete it.
    return codec ? codec : QTextCodec::codecForLocale();
}

QTextStream &debugIndent(QTextStream &stream)
{
    stream << Qt::endl << Indent;
    return stream;
}

QStringList variantJsonLines(const QVariant &value)
{
    const QByteArray json = QJsonDocument::fromVariant(value).toJson();
    // toJson ends its text with a newline, so a map's lines end with an empty one.
    return QString::fromUtf8(json).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

QTextStream &operator<<(QTextStream &stream, const QStringList &list)
{
    for (const QString &line : list)
        debugIndent(stream) << line;
    return stream;
}

QDebug operator<<(QDebug debug, const QStringList &list)
{
    // Copies of a QDebug share one stream, so strings printed after the list in the same statement
    // stay unquoted too.
    debug.noquote();
    for (const QString &line : list) {
        // The indent is no item of its own: no separator blank before it.
        const bool spaces = debug.autoInsertSpaces();
        debug.setAutoInsertSpaces(false);
        debug << '\n' << Indent;
        debug.setAutoInsertSpaces(spaces);
        debug << line;
    }
    return debug;
}

QDebug operator<<(QDebug debug, const QVariantMap &value)
{
    return debug << variantJsonLines(value);
}

QDebug operator<<(QDebug debug, const QVariantHash &value)
{
    return debug << variantJsonLines(value);
}

QDebug operator<<(QDebug debug, const QVariantList &value)
{
    return debug << variantJsonLines(value);
}
