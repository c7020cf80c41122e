#ifndef LOGSTATE_P_H
#define LOGSTATE_P_H

#include "logger/logger.h"

#include <QMap>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class LoggerManager;
class QTimer;

// The logger's process-wide state. Every field is read and written only with
// the mutex held. It is never destroyed, so records written while static
// objects go away still find it.
struct LogState
{
    QMutex mutex;
    QString folder;
    int keepDays = 7;
    bool dailyFiles = false;
    int minLevel = 0;
    int outputs = LogToStdErr;
    bool keepFilesOpen = true;
    QString extension = QStringLiteral("log");
    QStringList archiveFilters;
    bool cleanSubfolders = false;
    QTimer *archiveTimer = nullptr;
    QMap<QString, QSharedPointer<LoggerManager>> keptFiles;
    QMap<QString, LogCategoryHandler> categoryHandlers;
};

LogState &logState();

#endif // LOGSTATE_P_H
