#ifndef LOGGER_H
#define LOGGER_H

#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// The process-wide log: a Qt message handler that writes every record as a
// fixed-layout entry into the log file of the day and onto standard error.
// Every category other than "default" writes a file of its own. All settings
// and every written entry are serialised by one logger lock.

// A handler of its own for one logging category; its records go nowhere else.
using LogCategoryHandler
    = std::function<void(QtMsgType, const QMessageLogContext &, const QString &)>;

// Output bits of setLogOutputs.
enum LogOutput { LogToFile = 0x1, LogToStdErr = 0x2 };

// Starts logging into folder: the folder is created when missing, the start
// banner is written and the handler installed; with daily files the archive
// task runs now and every 24 hours. keepDays of 1 or less, or an empty
// folder, silence every record instead. Returns true in every case.
bool initLog(const QString &folder, unsigned int keepDays, bool dailyFiles, int minLevel);
bool initLog(const QString &folder, unsigned int keepDays, int minLevel);
bool initLog();

// Writes the stop entry, closes the files and puts Qt's own handler back.
void releaseLog();

int logOutputs();
void setLogOutputs(int outputs);
bool logKeepFilesOpen();
void setLogKeepFilesOpen(bool keepOpen);
QString logFolder();
bool logDailyFiles();
int logKeepDays();
QString logFileExtension();
void setLogFileExtension(const QString &extension);
QStringList logArchiveFilters();
void setLogArchiveFilters(const QStringList &filters);
bool logCleanSubfolders();
void setLogCleanSubfolders(bool clean);

QMap<QString, LogCategoryHandler> logCategoryHandlers();
void setLogCategoryHandlers(const QMap<QString, LogCategoryHandler> &handlers);
void setLogCategoryHandler(const QString &category, const LogCategoryHandler &handler);
void removeLogCategoryHandler(const QString &category);

// The handler initLog installs, and the one that drops every record.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
void dropLogMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

#endif // LOGGER_H
