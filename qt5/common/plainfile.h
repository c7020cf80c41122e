#ifndef PLAINFILE_H
#define PLAINFILE_H

#include <QFileDevice>

class QFile;
class QString;

// Files the program opens in a folder that others may write to (the log
// folder): a symbolic link put there under a name the program uses must
// never lead it to write, pack or change a file elsewhere.

// Opens the file at path itself, never what a link there names. A mode
// without WriteOnly opens an existing file for reading; one with WriteOnly
// appends to the file and creates it when it is missing. False when the
// file cannot be opened so.
bool openNoFollow(QFile &file, const QString &path, QIODevice::OpenMode mode);

// Whether the open file is a plain file (not a folder, pipe or device).
bool isPlainFile(const QFileDevice &file);

// Sets the permissions of the open file itself, not of whatever its name
// names by now.
bool setOpenFilePermissions(QFileDevice &file, QFileDevice::Permissions permissions);

// Writes out the file's buffer and puts its data on the disk.
bool syncToDisk(QFileDevice &file);

// Whether path (not followed when it is a link) is the open file itself.
bool isOpenFileAt(const QFileDevice &file, const QString &path);

// Puts the file from in the place of to, at once and whole, whatever lies
// there (a link is replaced, not followed), and puts the change of the
// folder on the disk.
bool replaceFile(const QString &from, const QString &to);

// Puts the file from in the place of to, at once and whole, only when
// nothing lies there (no file, folder or link). False when it could not;
// taken then tells whether something already stood at to.
bool placeNewFile(const QString &from, const QString &to, bool *taken);

#endif // PLAINFILE_H
