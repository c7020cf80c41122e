/*
 * Takes over Qt's message handler and sends each record to a category's own handler, or to
 * standard error and a log file as the output bits say. All settings live in one shared state
 * behind one mutex, and a per-thread counter spots records that arise inside the logger itself.
 * initLog() fills the state, writes a start stamp and then installs the handler; releaseLog()
 * undoes this in turn. With daily files a timer also starts the archive clean-up in a pool thread,
 * once at the start and then every 24 hours.
 */
#include "logger/logger.h"

#include "common/commonfunctions.h"
#include "logger/logarchive.h"
#include "logger/loggermanager.h"
#include "logger/logrecord.h"
#include "logger/logstate_p.h"

#include <QLoggingCategory>
#include <QObject>
#include <QTextCodec>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <climits>
#include <cstdio>

namespace {

const int ArchiveIntervalMs = 24 * 60 * 60 * 1000;

// How long a record waits for the logger lock before it goes to standard
// error alone: a thread that was stopped while it held the lock must not
// stop every other thread's logging with it.
const int WriteLockTimeoutMs = 5000;

// Set while the calling thread is inside the logger. A record that arrives
// then (Qt warning from a file operation, a signal handler that logs in the
// middle of a write) would wait for a lock its own thread holds.
thread_local int t_insideLogger = 0;

// Holds the logger lock for a scope and marks the thread as inside the logger. A negative timeout
// waits without end; with any other the caller must ask isLocked() before touching the state.
class LogLocker
{
public:
    explicit LogLocker(int timeoutMs = -1)
    {
        // Raised before the wait, so that a record logged by this thread while it waits also takes
        // the path without the lock.
        ++t_insideLogger;
        QMutex &mutex = logState().mutex;
        if (timeoutMs < 0) {
            mutex.lock();
            m_locked = true;
        } else {
            m_locked = mutex.tryLock(timeoutMs);
        }
    }
    ~LogLocker() { unlock(); }
    void unlock()
    {
        // The destructor comes here again after an early unlock(); the mutex and the counter must
        // be given back only once.
        if (m_released)
            return;
        m_released = true;
        if (m_locked)
            logState().mutex.unlock();
        --t_insideLogger;
    }
    bool isLocked() const { return m_locked; }

private:
    Q_DISABLE_COPY(LogLocker)
    bool m_locked = false;
    bool m_released = false;
};

// A setting read or written under the logger lock.
template<typename T>
T lockedValue(T LogState::*member)
{
    LogLocker lock;
    // The copy to return is made before the locker is destroyed, so the caller gets a value of its
    // own that no other thread changes.
    return logState().*member;
}

template<typename T>
void setLockedValue(T LogState::*member, const T &value)
{
    LogLocker lock;
    logState().*member = value;
}

void writeToStdErr(const QString &text)
{
    const QByteArray bytes = QTextCodec::codecForLocale()->fromUnicode(text);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// A record that cannot take the lock goes straight to standard error.
void writeWithoutLock(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const LogRecord record(true, context.file, context.function, context.line, type, "UTF-8");
    writeToStdErr(formatLogEntry(record, message));
}

// The key that names a log file and its kept manager. With no extension set, "default" gives "log"
// and "proxy" gives "log.proxy"; with the extension "txt" the latter is "txt.proxy".
QString fileKey(const QString &extension, const char *category)
{
    QString key = extension.isEmpty() ? QStringLiteral("log") : extension;
    const QString name = QString::fromLatin1(category ? category : "");
    if (name != QLatin1String("default"))
        key += QLatin1Char('.') + name;
    return key;
}

// Writes a start or stop line directly, past the handler, the level and the output bits. The
// caller holds the logger lock, as the state is read here without taking it.
void writeStampEntry(const char *function, int line, const QString &text, bool banner)
{
    LogState &state = logState();
    const LogRecord record(state.dailyFiles, __FILE__, function, line, QtDebugMsg, "UTF-8");
    LoggerManager manager(state.extension, record.time);
    QTextStream &stream = *manager.stream();
    if (banner)
        stream << "\n\n" << QString(80, QLatin1Char('-')) << '\n';
    writeLogHeader(stream, record);
    debugIndent(stream) << text << '\n';
    stream.flush();
}

void startArchiveTask()
{
    // The task reads its settings through the locking getters, so when initLog() starts it, it
    // waits there until initLog() lets go of the lock.
    QtConcurrent::run([] { archiveLogs(); });
}

// Called with the logger lock held; the pointer is cleared in either case, so a second call does
// nothing.
void dropArchiveTimer(LogState &state)
{
    if (!state.archiveTimer)
        return;
    // A timer can only be stopped in its own thread.
    if (state.archiveTimer->thread() == QThread::currentThread())
        delete state.archiveTimer;
    else
        state.archiveTimer->deleteLater();
    state.archiveTimer = nullptr;
}

} // namespace

LogState &logState()
{
    // Never deleted, so that a record logged while static objects are destroyed at exit still
    // finds its mutex and settings.
    static LogState *state = new LogState;
    return *state;
}

bool initLog(const QString &folder, unsigned int keepDays, bool dailyFiles, int minLevel)
{
    // Zero or one day, or no folder, turns logging off: the records are dropped, the stored
    // settings stay as they were, and the call still counts as a success.
    if (keepDays <= 1 || folder.isEmpty()) {
        qInstallMessageHandler(dropLogMessage);
        return true;
    }

    LogLocker lock;
    LogState &state = logState();
    // Qt drops plain qDebug() records by this rule before they reach the handler; warnings of the
    // same category still come through.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    state.dailyFiles = dailyFiles;
    ensurePath(folder, PermCreatedFolder);
    state.folder = folder;
    // Clamped first: 3000000000 days would turn negative in the cast, and files would then count
    // as expired at once.
    state.keepDays = static_cast<int>(qMin(keepDays, static_cast<unsigned int>(INT_MAX)));
    state.minLevel = minLevel;

    writeStampEntry("initLog", __LINE__, QObject::tr("Start logging"), true);
    qInstallMessageHandler(logMessageHandler);

    if (dailyFiles) {
        // A repeated call must not leave two timers running. The new one belongs to the calling
        // thread and fires only while that thread runs an event loop.
        dropArchiveTimer(state);
        state.archiveTimer = new QTimer;
        state.archiveTimer->setInterval(ArchiveIntervalMs);
        QObject::connect(state.archiveTimer, &QTimer::timeout, startArchiveTask);
        state.archiveTimer->start();
        // The timer's first timeout is a day away, so the clean-up also runs now.
        startArchiveTask();
    }
    return true;
}

bool initLog(const QString &folder, unsigned int keepDays, int minLevel)
{
    return initLog(folder, keepDays, true, minLevel);
}

bool initLog()
{
    // The empty folder takes the branch that switches logging off.
    return initLog(QString(), 0, true, 0);
}

void releaseLog()
{
    LogLocker lock;
    LogState &state = logState();
    dropArchiveTimer(state);
    // Lets go of the kept managers before the stop line, which is written through a manager of its
    // own.
    state.keptFiles.clear();
    writeStampEntry("releaseLog", __LINE__, QObject::tr("Stop logging"), false);
    // A null handler brings back Qt's default output.
    qInstallMessageHandler(nullptr);
    state.categoryHandlers.clear();
}

int logOutputs()
{
    return lockedValue(&LogState::outputs);
}

void setLogOutputs(int outputs)
{
    setLockedValue(&LogState::outputs, outputs);
}

bool logKeepFilesOpen()
{
    return lockedValue(&LogState::keepFilesOpen);
}

void setLogKeepFilesOpen(bool keepOpen)
{
    setLockedValue(&LogState::keepFilesOpen, keepOpen);
}

QString logFolder()
{
    return lockedValue(&LogState::folder);
}

bool logDailyFiles()
{
    return lockedValue(&LogState::dailyFiles);
}

int logKeepDays()
{
    return lockedValue(&LogState::keepDays);
}

QString logFileExtension()
{
    return lockedValue(&LogState::extension);
}

void setLogFileExtension(const QString &extension)
{
    setLockedValue(&LogState::extension, extension);
}

QStringList logArchiveFilters()
{
    return lockedValue(&LogState::archiveFilters);
}

void setLogArchiveFilters(const QStringList &filters)
{
    setLockedValue(&LogState::archiveFilters, filters);
}

bool logCleanSubfolders()
{
    return lockedValue(&LogState::cleanSubfolders);
}

void setLogCleanSubfolders(bool clean)
{
    setLockedValue(&LogState::cleanSubfolders, clean);
}

QMap<QString, LogCategoryHandler> logCategoryHandlers()
{
    // A copy of the map: changing it has no effect until it is handed to setLogCategoryHandlers().
    return lockedValue(&LogState::categoryHandlers);
}

void setLogCategoryHandlers(const QMap<QString, LogCategoryHandler> &handlers)
{
    setLockedValue(&LogState::categoryHandlers, handlers);
}

void setLogCategoryHandler(const QString &category, const LogCategoryHandler &handler)
{
    LogLocker lock;
    // Replaces a handler already set for the category.
    logState().categoryHandlers.insert(category, handler);
}

void removeLogCategoryHandler(const QString &category)
{
    LogLocker lock;
    logState().categoryHandlers.remove(category);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (t_insideLogger > 0) {
        writeWithoutLock(type, context, message);
        return;
    }

    LogLocker lock(WriteLockTimeoutMs);
    if (!lock.isLocked()) {
        writeWithoutLock(type, context, message);
        return;
    }
    LogState &state = logState();
    // Comes before the level and output checks, so a category's handler also gets records that
    // these would drop.
    if (context.category && !state.categoryHandlers.isEmpty()) {
        // Copied under the lock, so it stays callable when another thread removes it from the map
        // meanwhile.
        const LogCategoryHandler handler
            = state.categoryHandlers.value(QString::fromUtf8(context.category));
        if (handler) {
            // Called without the lock, so that the handler may log itself.
            lock.unlock();
            handler(type, context, message);
            return;
        }
    }
    // Compares Qt's numbers, which do not follow severity: debug is 0, warning 1, critical 2,
    // fatal 3 and info 4. A minimum of 2 drops debug and warning but lets info through.
    if (state.outputs == 0 || static_cast<int>(type) < state.minLevel)
        return;

    const LogRecord record(state.dailyFiles, context.file, context.function, context.line, type,
                           "UTF-8");
    const QString entry = formatLogEntry(record, message);

    if (state.outputs & LogToStdErr)
        writeToStdErr(entry);

    if (!(state.outputs & LogToFile))
        return;
    const QString key = fileKey(state.extension, context.category);
    // Managers are kept between records only with daily files; otherwise each record has its own,
    // which goes when this function returns.
    const bool keep = state.dailyFiles && state.keepFilesOpen;
    QSharedPointer<LoggerManager> manager;
    if (keep)
        manager = state.keptFiles.value(key);
    if (manager)
        manager->openLogFile(record.time);
    else
        manager.reset(new LoggerManager(key, record.time));
    *manager->stream() << entry;
    // Written out per record, so that an entry does not wait in the stream of a kept manager.
    manager->stream()->flush();
    if (keep)
        state.keptFiles.insert(key, manager);
}

// Being installed is its whole effect: it stands in for Qt's default handler, which would print
// the records.
void dropLogMessage(QtMsgType, const QMessageLogContext &, const QString &) { }
