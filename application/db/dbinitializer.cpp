#include "db/dbinitializer.h"

#include "db/dbsettingscontroller.h"
#include "errors/commonerror.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

namespace {

const char *const ResourceScriptFolder = ":/sql/sql";

QMutex scriptFolderMutex;
QString scriptFolderOverride;

// Parts shorter than this are the line breaks after the last separator.
const int MinStatementLength = 7;

// With SQLite 3.26 and later, renaming a table also rewrites the REFERENCES
// clauses of the other tables that name it. The rebuild steps rename a table
// to a temporary name and drop it afterwards, so every reference to it would
// end up pointing at the dropped table. The legacy behaviour keeps them.
class LegacyAlterTable
{
public:
    explicit LegacyAlterTable(const QSqlDatabase &database)
        : m_database(database)
    {
        QSqlQuery(m_database).exec("PRAGMA legacy_alter_table = ON");
    }
    ~LegacyAlterTable() { QSqlQuery(m_database).exec("PRAGMA legacy_alter_table = OFF"); }

private:
    QSqlDatabase m_database;
};

} // namespace

DbInitializer::DbInitializer(QObject *parent)
    : QObject(parent)
{
}

QString DbInitializer::scriptFolder()
{
    QMutexLocker locker(&scriptFolderMutex);
    return scriptFolderOverride.isEmpty() ? QString(ResourceScriptFolder) : scriptFolderOverride;
}

void DbInitializer::setScriptFolder(const QString &folder)
{
    QMutexLocker locker(&scriptFolderMutex);
    scriptFolderOverride = folder;
}

QString DbInitializer::scriptPath(const QString &fileName)
{
    return QString("%1/%2").arg(scriptFolder(), fileName);
}

bool DbInitializer::initDb(QSqlDatabase &database, const QString &scriptPath)
{
    const QString script = readScript(scriptPath);
    if (!script.isEmpty() && (database.isOpen() || database.open())) {
        QSqlQuery(database).exec("PRAGMA journal_mode = \"WAL\"");
        return runScript(database, script);
    }
    const QString error = database.lastError().text();
    CommonError::raise(0, error.isEmpty() ? QString("Скрипт базы данных пустой") : error, __FILE__,
                       __LINE__);
    return false;
}

bool DbInitializer::upgradeTo(QSqlDatabase &database, int version)
{
    const QString path = scriptPath(QString("md_%1.sql").arg(version));
    bool opened = false;
    const QString script = readScript(path, &opened);
    // A step whose script is missing or empty has not been made: the version
    // must not move past it.
    if (script.trimmed().isEmpty()) {
        if (opened)
            CommonError::raise(0, QString("Скрипт обновления базы данных %1 пустой").arg(path),
                               __FILE__, __LINE__);
        return false;
    }
    if (database.isOpen() || database.open())
        return runScript(
            database, script, [version] {
                if (DbSettingsController().setMetadataVersion(qint16(version)))
                    return true;
                qCritical().noquote()
                    << QString("Не удалось сохранить версию метаданных %1").arg(version);
                return false;
            });
    const QString error = database.lastError().text();
    CommonError::raise(0, error.isEmpty() ? QString("Ошибка открытия базы данных") : error,
                       __FILE__, __LINE__);
    return false;
}

QString DbInitializer::readScript(const QString &path)
{
    return readScript(path, nullptr);
}

QString DbInitializer::readScript(const QString &path, bool *opened)
{
    QFile file(path);
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
        if (opened)
            *opened = true;
        QTextStream stream(&file);
        stream.setCodec("UTF-8");
        const QString text = stream.readAll();
        file.close();
        return text;
    }
    if (opened)
        *opened = false;
    CommonError::raise(0, QString("Не могу открыть файл %1 (%2)").arg(path, file.errorString()),
                       __FILE__, __LINE__);
    return QString();
}

bool DbInitializer::runScript(QSqlDatabase &database, const QString &script,
                              const std::function<bool()> &finish)
{
    LegacyAlterTable legacyAlterTable(database);
    const bool begun = database.transaction();
    const QStringList parts = script.split(";;", Qt::KeepEmptyParts);
    {
        QSqlQuery query(database);
        for (const QString &part : parts) {
            if (part.length() < MinStatementLength)
                continue;
            if (!begun || !query.exec(part)) {
                const QString error = query.lastError().text();
                query.finish();
                database.rollback();
                CommonError::raise(0, error, __FILE__, __LINE__);
                return false;
            }
            query.finish();
        }
    }
    if (begun && finish && !finish()) {
        database.rollback();
        return false;
    }
    if (begun && database.commit())
        return true;
    database.rollback();
    return false;
}
