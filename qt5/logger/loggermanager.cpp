/*
 * Keeps one log file and the text stream over it matched to the day of an entry. openLogFile()
 * takes the folder and the daily switch from the shared logState(), swaps the file when the
 * computed name changes, then builds a new stream on it or on standard error. closeLogFile()
 * serves both that swap and destruction.
 */
#include "logger/loggermanager.h"

#include "common/plainfile.h"
#include "logger/logstate_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <QTextStream>

#include <cstdio>

LoggerManager::LoggerManager(const QString &extension, const QDateTime &time)
    : m_extension(extension)
{
    openLogFile(time);
}

LoggerManager::~LoggerManager()
{
    closeLogFile();
}

QString LoggerManager::fileName(const QString &folder, bool dailyFiles, const QString &extension,
                                const QDateTime &time)
{
    const QString dir = QFileInfo(folder).absoluteFilePath();
    const QString app = QCoreApplication::applicationName();
    if (dailyFiles) {
        // The four-string arg() fills its places in one pass, so a "%1" inside the folder or
        // application name is not substituted again.
        return QStringLiteral("%1/%2_%3.%4")
            .arg(dir, time.toString(QStringLiteral("yyyy-MM-dd")), app, extension);
    }
    return QStringLiteral("%1/%2.%3").arg(dir, app, extension);
}

void LoggerManager::openLogFile(const QDateTime &time)
{
    const LogState &state = logState();
    if (QFileInfo::exists(state.folder)) {
        const QString name = fileName(state.folder, state.dailyFiles, m_extension, time);
        if (m_file && m_fileName != name)
            closeLogFile();
        const QFileDevice::Permissions permissions = QFileDevice::ReadOwner
            | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ReadOther;
        if (m_file) {
            setOpenFilePermissions(*m_file, permissions);
        } else {
            m_file = new QFile;
            if (openNoFollow(*m_file, name,
                             QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text)) {
                m_fileName = name;
                setOpenFilePermissions(*m_file, permissions);
            } else {
                // With m_file null the stream below falls back to standard error, and the next
                // call tries to open the file again.
                delete m_file;
                m_file = nullptr;
            }
        }
    }

    delete m_stream;
    if (m_file && m_file->isOpen())
        m_stream = new QTextStream(m_file);
    else
        m_stream = new QTextStream(stderr, QIODevice::ReadWrite);
    // The locale's code page, as the rest of the system writes its text files.
    m_stream->setCodec(QTextCodec::codecForLocale());
}

void LoggerManager::closeLogFile()
{
    // The stream goes first: its destructor flushes buffered text into the file, which must still
    // be open.
    delete m_stream;
    m_stream = nullptr;
    if (m_file && m_file->isOpen())
        m_file->close();
    delete m_file;
    m_file = nullptr;
    m_fileName.clear();
}
