#ifndef LOGARCHIVE_H
#define LOGARCHIVE_H

#include <QDate>

class QDir;

// The daily clean-up of the log folder: dated log files two to five days old
// are packed into a ZIP archive of their own beside them (and removed once
// the archive is complete), and dated files as old as the days kept are
// removed, archives included. The folder, days and filters are the logger's.
void archiveLogs();

// The same with a fixed date for today.
void archiveLogs(const QDate &today);

// Removes every file below folder, whatever its name, whose last change is
// as old as the days kept; folders stay, also when they become empty.
void removeOldLogFiles(const QDir &folder);
void removeOldLogFiles(const QDir &folder, const QDate &today);

#endif // LOGARCHIVE_H
