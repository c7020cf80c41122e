#ifndef PLAINFILE_H
#define PLAINFILE_H

#include <QFileDevice>

class QByteArray;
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

// What a bounded reading of a file came to.
enum class BoundedRead { Read, Missing, TooLarge, NotPlain, Failed };

// The bytes of the plain file at path (a link to one is followed), reading
// no more than maxBytes + 1 of them: past maxBytes the file is TooLarge and
// content stays empty, however fast the file grows. A folder, a pipe or a
// device is NotPlain and is not read at all (opening a pipe does not wait
// for a writer). error holds the system's reason of a Failed reading.
BoundedRead readPlainFile(const QString &path, qint64 maxBytes, QByteArray *content,
                          QString *error);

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
