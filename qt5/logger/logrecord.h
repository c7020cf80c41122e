#ifndef LOGRECORD_H
#define LOGRECORD_H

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
