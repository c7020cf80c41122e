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
const char *const IndexScript = "indexes.sql";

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

// The statements of a script: its parts between the separators, without the
// line breaks after the last one.
QStringList statements(const QString &script)
{
    QStringList result;
    for (const QString &part : script.split(";;", Qt::KeepEmptyParts)) {
        if (part.length() >= MinStatementLength)
            result << part;
    }
    return result;
}

// Runs the statements in order; the first failure stops them with its text.
bool execStatements(QSqlDatabase &database, const QStringList &statements, QString *error)
{
    QSqlQuery query(database);
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            *error = query.lastError().text();
            return false;
        }
        query.finish();
    }
    return true;
}

// The text of a script file, read as UTF-8; false with the file's error.
bool readText(const QString &path, QString *text, QString *error)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    *text = stream.readAll();
    return true;
}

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
    QString text;
    QString error;
    const bool read = readText(path, &text, &error);
    if (opened)
        *opened = read;
    if (!read)
        CommonError::raise(0, QString("Не могу открыть файл %1 (%2)").arg(path, error), __FILE__,
                           __LINE__);
    return text;
}

bool DbInitializer::runScript(QSqlDatabase &database, const QString &script,
                              const std::function<bool()> &finish)
{
    LegacyAlterTable legacyAlterTable(database);
    const bool begun = database.transaction();
    const QStringList parts = statements(script);
    QString error;
    if (!parts.isEmpty() && (!begun || !execStatements(database, parts, &error))) {
        database.rollback();
        CommonError::raise(0, error, __FILE__, __LINE__);
        return false;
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

bool DbInitializer::createIndexes(QSqlDatabase &database)
{
    // An index changes no result: a failure here is logged, and the program
    // goes on with the tables as they are.
    const QString path = scriptPath(IndexScript);
    QString script;
    QString error;
    if (!readText(path, &script, &error)) {
        qWarning().noquote()
            << QString("Индексы БД не созданы: не могу открыть файл %1 (%2)").arg(path, error);
        return false;
    }
    if (!database.isOpen() && !database.open()) {
        qWarning().noquote()
            << QString("Индексы БД не созданы: %1").arg(database.lastError().text());
        return false;
    }
    if (!database.transaction()) {
        qWarning().noquote()
            << QString("Индексы БД не созданы: %1").arg(database.lastError().text());
        return false;
    }
    if (execStatements(database, statements(script), &error) && database.commit())
        return true;
    if (error.isEmpty())
        error = database.lastError().text();
    database.rollback();
    qWarning().noquote() << QString("Индексы БД не созданы: %1").arg(error);
    return false;
}
