#ifndef LOGGERMANAGER_H
#define LOGGERMANAGER_H

#include <QString>

class QFile;
class QTextStream;

// One open log file, named by the day, the application and its file key (the
// extension, with the category for a category other than "default"). When
// the folder is missing or the file cannot be opened, the stream writes to
// standard error instead. Used by the logger with its lock held.
class LoggerManager
{
public:
    explicit LoggerManager(const QString &extension);
    virtual ~LoggerManager();

    // Makes the file and the stream fit the current name: the first entry
    // after midnight moves to the new day's file.
    void openLogFile();
    void closeLogFile();
    QTextStream *stream() const { return m_stream; }

    // The name of the log file of a key for the given folder, switch and time.
    static QString fileName(const QString &folder, bool dailyFiles, const QString &extension);

private:
    Q_DISABLE_COPY(LoggerManager)

    QString m_extension;
    QFile *m_file = nullptr;
    QTextStream *m_stream = nullptr;
};

#endif // LOGGERMANAGER_H
