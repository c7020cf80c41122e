#ifndef COMMONFUNCTIONS_H
#define COMMONFUNCTIONS_H

#include <QDebug>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <QTextCodec>
#include <QTextStream>
#include <QVariant>

#include <type_traits>

// Permission sets for the files and folders the program creates.
extern const QFileDevice::Permissions PermRwxOwnerGroup;
extern const QFileDevice::Permissions PermRwxAll;
extern const QFileDevice::Permissions PermRwOwnerGroup;
extern const QFileDevice::Permissions PermRwAll;

// The set every folder the program creates gets: owner and group only, so
// that nothing the program makes is writable by other users of the machine.
extern const QFileDevice::Permissions PermCreatedFolder;

// Creates a missing folder path with the given permissions; every level it
// creates gets them, an existing path keeps its own. Returns whether the path
// exists afterwards.
bool ensurePath(const QString &path, const QFileDevice::Permissions &permissions);

// The program folder: the ini file, data/db.nlv and the logs live there.
// TESSARIN_EGAIS_HOME overrides the folder of the program file.
QString programDir();

// The parent of the work folder: ALLUSERSPROFILE when set (on Windows the
// folder shared by all users), else the user's own generic data folder
// (~/.local/share), which other users do not share.
QString allUsersDir();

// The text codec of that name; the locale's codec for "System", an empty or
// an unknown name, so a dump never goes without one.
QTextCodec *codecByName(const QByteArray &name);

// The indent of continuation lines in a log record: a line end and 15 blanks.
QTextStream &debugIndent(QTextStream &stream);

// The lines of the indented JSON text of a map, hash or list; any other
// value gives one empty line.
QStringList variantJsonLines(const QVariant &value);

// Log printers: each string, or each line of a value's JSON text, on an
// indented line of its own.
QTextStream &operator<<(QTextStream &stream, const QStringList &list);
QDebug operator<<(QDebug debug, const QStringList &list);
// Only a QVariant itself: a value that merely converts to one (a QUrl, a
// QDateTime) must not turn into an empty JSON line unnoticed.
template<typename T, typename = std::enable_if_t<std::is_same<T, QVariant>::value>>
QTextStream &operator<<(QTextStream &stream, const T &value)
{
    return stream << variantJsonLines(value);
}
// QtCore already prints a QVariant to QDebug; the JSON form is given for the
// containers that have one.
QDebug operator<<(QDebug debug, const QVariantMap &value);
QDebug operator<<(QDebug debug, const QVariantHash &value);
QDebug operator<<(QDebug debug, const QVariantList &value);

#endif // COMMONFUNCTIONS_H
