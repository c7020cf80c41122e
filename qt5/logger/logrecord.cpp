/*
 * Turns one logged message into the text of its entry. The LogRecord constructor captures the time
 * and decodes the source names, then formatLogEntry() has writeLogHeader() write the header and
 * adds the message. The thread id is read while the header is written, not kept in the record, so
 * formatting must run on the thread that logged.
 */
#include "logger/logrecord.h"

#include "common/commonfunctions.h"
#include "logger/logthreadid.h"
#include "sys/systemclock.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTextCodec>
#include <QTextStream>

namespace {

const int LevelWidth = 16;
const int FileWidth = 32;
const int LineWidth = 5;
const int ThreadLabelWidth = 14;
const int ThreadIdWidth = 16;

} // namespace

LogRecord::LogRecord(bool dateInFileName, const char *file, const char *function, int line,
                     int type, const char *codecName)
    : dateInFileName(dateInFileName)
    , file(decodeLogText(file, codecName))
    , function(function ? QString::fromUtf8(function) : QString())
    , line(line)
    , type(type)
    , time(SystemClock::instance()->localTime())
{
}

QString decodeLogText(const char *text, const char *codecName)
{
    if (!text || !codecName)
        return QString();
    // Qt owns the codec, so it is not deleted here; a name Qt does not know gives null and so an
    // empty text.
    QTextCodec *codec = QTextCodec::codecForName(codecName);
    return codec ? codec->toUnicode(text) : QString();
}

QString logLevelWord(int type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("INFO IN:");
    case QtWarningMsg:
        return QStringLiteral("WARNING IN:");
    case QtCriticalMsg:
        return QStringLiteral("CRITICAL IN:");
    case QtFatalMsg:
        return QStringLiteral("FATAL IN:");
    default:
        return QString();
    }
}

QTextStream &writeLogHeader(QTextStream &stream, const LogRecord &record)
{
    // A file named by its day already dates its entries; any other needs the date line.
    if (!record.dateInFileName)
        stream << record.time.toString(QStringLiteral("[yy-MM-dd]")) << '\n';
    stream << record.time.toString(QStringLiteral("[hh:mm:ss.zzz] "));
    const QString level = logLevelWord(record.type);
    if (!level.isEmpty())
        stream << level.leftJustified(LevelWidth);
    // leftJustified() pads but does not cut: "main.cpp" gets 24 spaces, while a name over 32
    // characters stays whole and pushes the later columns right.
    stream << QFileInfo(record.file).fileName().leftJustified(FileWidth)
           << QString::number(record.line).leftJustified(LineWidth)
           << QStringLiteral("THREAD_ID:").leftJustified(ThreadLabelWidth)
           << QString::number(logThreadId(), 16).leftJustified(ThreadIdWidth);
    debugIndent(stream) << record.function;
    return stream;
}

QString formatLogEntry(const LogRecord &record, const QString &message)
{
    QString entry;
    QTextStream stream(&entry);
    writeLogHeader(stream, record);
    debugIndent(stream) << message << '\n';
    stream.flush();
    return entry;
}
