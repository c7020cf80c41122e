#ifndef DBINITIALIZER_H
#define DBINITIALIZER_H

#include <QObject>
#include <QSqlDatabase>

#include <functional>

// Reads the schema scripts and runs each of them as one transaction.
// Statements of a script are separated by ";;", so that a trigger body may
// hold single semicolons.
class DbInitializer : public QObject
{
    Q_OBJECT

public:
    explicit DbInitializer(QObject *parent = nullptr);

    // Runs the creation script in write-ahead-log mode.
    bool initDb(QSqlDatabase &database, const QString &scriptPath);
    // Runs md_<version>.sql, which turns version - 1 into version, and stores
    // the new version in the same transaction: a step is never kept without
    // its version, nor its version without the step. `database` is the
    // calling thread's connection.
    bool upgradeTo(QSqlDatabase &database, int version);
    // The text of a script; empty when it cannot be read (reported).
    QString readScript(const QString &path);
    // Runs the statements of the script and then `finish`, when given, as one
    // transaction; the first failure undoes it all.
    bool runScript(QSqlDatabase &database, const QString &script,
                   const std::function<bool()> &finish = nullptr);
    // Runs indexes.sql, which creates the lookup indexes that are missing, as
    // one transaction. It changes no table and no version, so the file stays
    // readable by every program version. A failure is logged, not shown:
    // without the indexes every statement still gives its result.
    bool createIndexes(QSqlDatabase &database);

    // Folder of the scripts: the resource folder, or the folder a test sets
    // (an empty text restores the resource folder).
    static QString scriptFolder();
    static void setScriptFolder(const QString &folder);
    static QString scriptPath(const QString &fileName);

private:
    QString readScript(const QString &path, bool *opened);
};

#endif // DBINITIALIZER_H
