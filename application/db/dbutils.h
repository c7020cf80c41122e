#ifndef DBUTILS_H
#define DBUTILS_H

#include <QSqlDatabase>

// Brings the database to the program's schema version at start-up.
class DbUtils
{
public:
    // The schema version of this program.
    static const int MetadataVersion = 26;

    // Creates the schema of a new database and runs the upgrade steps up to
    // MetadataVersion, each storing its version with it; false when a step
    // failed (the database then stays at the last version reached). Then the
    // lookup indexes that are missing are created (DbInitializer::createIndexes).
    static bool startDb();

    // Lets the map readers of the document records load organisations and
    // products by their database ids, each through a controller made in the
    // calling thread. startDb installs them.
    static void installRecordLoaders();

    // Adds docs.xml_version when an older upgrade left it out.
    static bool checkDocsXmlVersion();

    // After startDb: why the database was refused (locked, not writable, no
    // room on the disk, not a database of this program), for the user; empty
    // when it was not refused for one of these.
    static QString startError();
    // A refusal of the database found after startDb (the start could not
    // choose its client in it): told as startDb's own.
    static void refuseStart(const QString &why);
    // After startDb: a warning for the user about a database that starts but
    // was made by a newer program; empty for none.
    static QString startNotice();

private:
    // The creation script and the upgrade chain.
    static bool upgradeSchema(QSqlDatabase &db);
    // Whether the database can be read and written; `empty` tells whether
    // it holds no tables at all. Sets the start error when not.
    static bool checkUsable(QSqlDatabase &db, bool *empty);
};

#endif // DBUTILS_H
