#ifndef LOGRECORD_H
#define LOGRECORD_H

#include <QDateTime>
#include <QString>

class QTextStream;

// The header data of one log entry.
struct LogRecord
{
    LogRecord(bool dateInFileName, const char *file, const char *function, int line, int type,
              const char *codecName);

    bool dateInFileName = true;
    QString file;
    QString function;
    int line = 0;
    int type = 0;
    // The moment of the entry, read from the clock once when the record is
    // made: its time stamp and the day of its file are both taken from it, so
    // an entry stamped before midnight never lands in the next day's file.
    QDateTime time;
};

// Decodes a C string with the named codec; empty when either is missing.
QString decodeLogText(const char *text, const char *codecName);

// The level word of a message type, empty for a type without one.
QString logLevelWord(int type);

// Writes the header of an entry: an optional date line, the time, the level
// word, source file, line and thread id in fixed columns, then the function
// signature on an indented line of its own.
QTextStream &writeLogHeader(QTextStream &stream, const LogRecord &record);

// A whole entry: the header, then the message on an indented line.
QString formatLogEntry(const LogRecord &record, const QString &message);

#endif // LOGRECORD_H
