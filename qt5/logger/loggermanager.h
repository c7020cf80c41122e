#ifndef LOGGERMANAGER_H
#define LOGGERMANAGER_H

#include <QString>

class QDateTime;
class QFile;
class QTextStream;

// One open log file, named by the day, the application and its file key (the
// extension, with the category for a category other than "default"). When
// the folder is missing or the file cannot be opened, the stream writes to
// standard error instead. Used by the logger with its lock held.
class LoggerManager
{
public:
    // The file of the day of time (the entry's own moment).
    LoggerManager(const QString &extension, const QDateTime &time);
    virtual ~LoggerManager();

    // Makes the file and the stream fit the name of time's day: the first
    // entry after midnight moves to the new day's file. The file is opened
    // only when it is a plain file of the folder, never through a link.
    void openLogFile(const QDateTime &time);
    void closeLogFile();
    QTextStream *stream() const { return m_stream; }

    // The name of the log file of a key for the given folder, switch and time.
    static QString fileName(const QString &folder, bool dailyFiles, const QString &extension,
                            const QDateTime &time);

private:
    Q_DISABLE_COPY(LoggerManager)

    QString m_extension;
    // The name m_file was opened under (a file opened by its descriptor
    // does not keep it).
    QString m_fileName;
    QFile *m_file = nullptr;
    QTextStream *m_stream = nullptr;
};

#endif // LOGGERMANAGER_H
