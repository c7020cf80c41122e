#ifndef COMMONFUNCTIONS_H
#define COMMONFUNCTIONS_H

#include <QFileDevice>
#include <QString>

// Permission sets for the files and folders the program creates.
extern const QFileDevice::Permissions PermRwxOwnerGroup;
extern const QFileDevice::Permissions PermRwxAll;
extern const QFileDevice::Permissions PermRwOwnerGroup;
extern const QFileDevice::Permissions PermRwAll;

// The set every folder the program creates gets: owner and group only, so
// that nothing the program makes is writable by other users of the machine.
extern const QFileDevice::Permissions PermCreatedFolder;

// Creates a missing folder path with the given permissions; an existing path
// keeps its own. Returns whether the path exists afterwards.
bool ensurePath(const QString &path, const QFileDevice::Permissions &permissions);

// The program folder: the ini file, data/db.nlv and the logs live there.
// TESSARIN_EGAIS_HOME overrides the folder of the program file.
QString programDir();

// The folder shared by all users of the machine: ALLUSERSPROFILE when set,
// else the generic data location of the system.
QString allUsersDir();

#endif // COMMONFUNCTIONS_H
