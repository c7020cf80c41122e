#ifndef UPDATESPLATFORM_H
#define UPDATESPLATFORM_H

#include <QString>

class QFile;

// What the handling of program updates asks of the operating system.
namespace UpdatesPlatform {

// The member of the update information that lists this system's updates.
QString platformKey();

// The name under which a verified installer is kept in the update folder.
QString installerFileName();

// Whether path is a real folder (no link) of the current user that nobody
// else may read or write: only such a folder may hold the update information
// and the installers the program starts.
bool isPrivateFolder(const QString &path);

// Forgets where a verified download came from, so that the system does not
// stop the installer as a file from the internet. Failures are ignored.
void clearDownloadMark(const QString &path);

// Marks the open file of a download as in use for as long as it stays open,
// so that no run takes it for one left by a run that was killed.
void holdDownload(int fileHandle);
// Removes a download's file that no running download holds, without waiting
// on whatever the name holds (a FIFO, say); false when it stays.
bool removeAbandonedDownload(const QString &path);
// Puts the open file of a verified download in the place of `to`, whatever
// lies there, and closes it. Where the system renames an open file, the file
// stays held until it is in place, so that no run takes it for abandoned in
// between. False when it could not be put there (the file is closed all the
// same).
bool placeDownload(QFile &file, const QString &to);

} // namespace UpdatesPlatform

#endif // UPDATESPLATFORM_H
