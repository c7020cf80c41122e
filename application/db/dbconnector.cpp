#include "db/dbconnector.h"

#include "common/commonfunctions.h"
#include "db/dbstatementcache.h"
#include "db/dbwriteturns.h"
#include "errors/commonerror.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QThread>

#include <memory>

namespace {

void removeConnection(const QString &name)
{
    // The kept statements go first: they belong to the connection.
    DbStatementCache::clear(name);
    if (!name.isEmpty() && QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
}

// The named connection of a thread other than the main one. It is removed
// when the thread finishes, in the thread itself and after its connectors
// and queries are gone; the thread-local object is the fallback for a thread
// that ends without that signal.
struct ThreadConnection
{
    QString name;

    ~ThreadConnection() { removeConnection(name); }
};

thread_local ThreadConnection threadConnection;
thread_local ThreadConnection threadListConnection;
QAtomicInteger<quint32> connectionCounter;

// The database path as the thread last found it, with the program folder
// variable it was found under: finding it again (the whole environment read,
// the folder looked at) cost more than most statements. The variable is only
// compared, so that a test moving the program folder is still followed.
struct FoundPath
{
    bool found = false;
    QByteArray home;
    QString path;
};

thread_local FoundPath foundPath;

// Why the thread's connection last failed to open; the open failures told
// this run, by reason (every thread's connectors meet the same file).
thread_local QString threadOpenFailure;
thread_local int quietOpening = 0;
QMutex toldOpenFailuresMutex;
QSet<QString> toldOpenFailures;

// Whether this open failure is still to be told; a quiet one is kept as told.
bool isFirstOpenFailure(const QString &reason)
{
    QMutexLocker lock(&toldOpenFailuresMutex);
    if (toldOpenFailures.contains(reason))
        return false;
    toldOpenFailures.insert(reason);
    return quietOpening == 0;
}

bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || app->thread() == QThread::currentThread();
}

void removeWhenThreadFinishes(const QString &name)
{
    auto link = std::make_shared<QMetaObject::Connection>();
    QThread *thread = QThread::currentThread();
    *link = QObject::connect(
        thread, &QThread::finished, thread,
        [name, link] {
            removeConnection(name);
            QObject::disconnect(*link);
        },
        Qt::DirectConnection);
}

// The thread's connection for lists read in blocks.
QString listConnectionName()
{
    const QString work = DbConnector::connectionName();
    if (isMainThread())
        return work + QStringLiteral("_list");
    if (threadListConnection.name.isEmpty()) {
        threadListConnection.name = work + QStringLiteral("_list");
        removeWhenThreadFinishes(threadListConnection.name);
    }
    return threadListConnection.name;
}

} // namespace

DbConnector::DbConnector(QObject *parent)
    : QObject(parent)
{
    open();
}

DbConnector::DbConnector(Connection connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
{
    open();
}

DbConnector::~DbConnector() = default;

QString DbConnector::databasePath()
{
    return QString("%1/data/db.nlv").arg(programDir());
}

QString DbConnector::databaseDir()
{
    return QFileInfo(databasePath()).path();
}

QString DbConnector::connectionName()
{
    if (isMainThread())
        return QString::fromLatin1(QSqlDatabase::defaultConnection);
    if (threadConnection.name.isEmpty()) {
        threadConnection.name
            = QString("tessarin_db_%1").arg(connectionCounter.fetchAndAddOrdered(1) + 1);
        removeWhenThreadFinishes(threadConnection.name);
    }
    return threadConnection.name;
}

void DbConnector::open()
{
    const bool work = m_connection == Connection::Work;
    const QString name = work ? connectionName() : listConnectionName();
    const QByteArray home = qgetenv("TESSARIN_EGAIS_HOME");
    if (work && foundPath.found && foundPath.home == home) {
        // The thread's connection found before, open on the same file: the
        // folder was made for it then.
        m_database = QSqlDatabase::database(name, false);
        if (m_database.isOpen() && m_database.databaseName() == foundPath.path)
            return;
    }
    if (work)
        foundPath.found = false;

    const QString dir = databaseDir();
    if (!ensurePath(dir, PermCreatedFolder)) {
        m_database = QSqlDatabase();
        // Told as a database that does not open: once, with why.
        threadOpenFailure = describeFolderFailure(dir);
        qCritical().noquote() << threadOpenFailure;
        if (isFirstOpenFailure(threadOpenFailure))
            CommonError::raise(0, threadOpenFailure, __FILE__, __LINE__);
        return;
    }

    const QString path = databasePath();
    if (QSqlDatabase::contains(name)) {
        m_database = QSqlDatabase::database(name, false);
    } else {
        m_database = QSqlDatabase::addDatabase("QSQLITE", name);
        m_database.setConnectOptions(QString("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        m_database.setDatabaseName(path);
    }

    // The program folder only moves under tests, each with a folder of its own.
    if (m_database.databaseName() != path) {
        m_database.close();
        m_database.setDatabaseName(path);
    }

    if (!m_database.isOpen()) {
        if (!m_database.open()) {
            threadOpenFailure = describeFailure(m_database.lastError(), path);
            qCritical().noquote() << threadOpenFailure;
            if (isFirstOpenFailure(threadOpenFailure))
                CommonError::raise(0, threadOpenFailure, __FILE__, __LINE__);
            return;
        }
        threadOpenFailure.clear();
        // The schema declares references that are not to be enforced:
        // act_tickets.id_act names docs but holds act ids,
        // act_fmarks.id_act_position names acts but holds position ids, and
        // the controllers delete dependent rows themselves. Said here so that
        // a SQLite built with them on by default changes nothing.
        QSqlQuery(m_database).exec("PRAGMA foreign_keys = OFF");
        DbWriteTurns::install(m_database, BusyTimeoutMs);
    }
    if (!work)
        return;
    foundPath.found = true;
    foundPath.home = home;
    foundPath.path = path;
}

QString DbConnector::describeFailure(const QSqlError &error, const QString &path)
{
    // SQLite cannot open a folder and gives no reason for it.
    if (QFileInfo(path).isDir())
        return QString("%1 — папка, а не файл базы данных").arg(path);
    bool numeric = false;
    // The primary result code sits in the low byte of an extended one.
    const int code = error.nativeErrorCode().toInt(&numeric) & 0xff;
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    const bool noRoom = storage.isValid() && storage.bytesAvailable() < 1024 * 1024;
    if (numeric && (code == 5 || code == 6)) // SQLITE_BUSY, SQLITE_LOCKED
        return QString("База данных %1 занята другой программой").arg(path);
    if ((numeric && code == 13) || noRoom) // SQLITE_FULL
        return QString("Недостаточно места на диске для базы данных %1").arg(path);
    if (numeric && (code == 8 || code == 3 || code == 14)) { // READONLY, PERM, CANTOPEN
        // SQLite keeps its journal files beside the database: a folder that
        // cannot take them refuses a database the user may write. Tried
        // rather than asked, as for the folder that cannot be made.
        const QString dir = QFileInfo(path).absolutePath();
        if (storage.isValid() && storage.isReadOnly())
            return QString("База данных %1 недоступна для записи: папка %2 лежит на диске, "
                           "открытом только для чтения")
                .arg(path, dir);
        QTemporaryFile probe(QDir(dir).filePath(QStringLiteral("XXXXXX")));
        if (QFileInfo(dir).isDir() && !probe.open())
            return QString("База данных %1 недоступна для записи: нет права на запись в папку %2, "
                           "где рядом с базой создаются её служебные файлы")
                .arg(path, dir);
        return QString("База данных %1 недоступна для записи").arg(path);
    }
    if (numeric && (code == 26 || code == 11)) // SQLITE_NOTADB, SQLITE_CORRUPT
        return QString("Файл %1 повреждён или не является базой данных программы").arg(path);
    return QString("Ошибка открытия базы данных %1: %2").arg(path, error.text());
}

QString DbConnector::describeFolderFailure(const QString &dir)
{
    QString existing = QFileInfo(dir).absoluteFilePath();
    while (!QFileInfo::exists(existing) && QFileInfo(existing).path() != existing)
        existing = QFileInfo(existing).path();
    const QString generic = QString("Ошибка создания папки %1").arg(dir);
    if (!QFileInfo(existing).isDir())
        return generic;
    const QStorageInfo storage(existing);
    if (storage.isValid() && storage.isReadOnly())
        return QString("Папка %1 не создана: папка %2 лежит на диске, открытом только для чтения")
            .arg(dir, existing);
    if (storage.isValid() && storage.bytesAvailable() < 1024 * 1024)
        return QString("Недостаточно места на диске для папки %1").arg(dir);
    // Tried rather than asked: the system's answer to the question of rights
    // is the real user's, not the one the program runs with.
    QTemporaryFile probe(QDir(existing).filePath(QStringLiteral("XXXXXX")));
    if (!probe.open())
        return QString("Папка %1 не создана: нет права на запись в папку %2").arg(dir, existing);
    return generic;
}

QString DbConnector::openFailure()
{
    return threadOpenFailure;
}

DbConnector::QuietOpening::QuietOpening()
{
    ++quietOpening;
}

DbConnector::QuietOpening::~QuietOpening()
{
    --quietOpening;
}

QSqlDatabase DbConnector::database() const
{
    return m_database;
}

void DbConnector::close()
{
    m_database.close();
}

void DbConnector::closeThreadConnection()
{
    const QString name = connectionName();
    if (QSqlDatabase::contains(name))
        QSqlDatabase::database(name, false).close();
}
