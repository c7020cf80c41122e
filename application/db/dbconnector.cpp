#include "db/dbconnector.h"

#include "common/commonfunctions.h"
#include "db/dbstatementcache.h"
#include "errors/commonerror.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlQuery>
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

} // namespace

DbConnector::DbConnector(QObject *parent)
    : QObject(parent)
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
    const QString name = connectionName();
    const QByteArray home = qgetenv("TESSARIN_EGAIS_HOME");
    if (foundPath.found && foundPath.home == home) {
        // The thread's connection found before, open on the same file: the
        // folder was made for it then.
        m_database = QSqlDatabase::database(name, false);
        if (m_database.isOpen() && m_database.databaseName() == foundPath.path)
            return;
    }
    foundPath.found = false;

    const QString dir = databaseDir();
    if (!ensurePath(dir, PermCreatedFolder)) {
        m_database = QSqlDatabase();
        CommonError::raise(0, QString("Ошибка создания папки %1").arg(dir), __FILE__, __LINE__);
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
            CommonError::raise(0, "Ошибка открытия базы данных", __FILE__, __LINE__);
            return;
        }
        // The schema declares references that are not to be enforced:
        // act_tickets.id_act names docs but holds act ids,
        // act_fmarks.id_act_position names acts but holds position ids, and
        // the controllers delete dependent rows themselves. Said here so that
        // a SQLite built with them on by default changes nothing.
        QSqlQuery(m_database).exec("PRAGMA foreign_keys = OFF");
    }
    foundPath.found = true;
    foundPath.home = home;
    foundPath.path = path;
}

QSqlDatabase DbConnector::database() const
{
    return m_database;
}

void DbConnector::close()
{
    m_database.close();
}
