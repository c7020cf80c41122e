// Reading and running schema scripts: statements separated by ";;", one
// transaction per script.

#include "db/dbconnector.h"
#include "db/dbinitializer.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtesthome.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using DbSql::value;

} // namespace

class TestDbInitializer : public QObject
{
    Q_OBJECT

private slots:
    void runsStatementsInOneTransaction_data();
    void runsStatementsInOneTransaction();
    void readsUtf8Scripts();
    void unreadableScriptReadsEmpty();
    void emptyUpgradeScriptIsNotDone();
    void creationScriptSetsWriteAheadLog();
};

// The column "rows" is the number of rows in table t as text, or "no table" when t is gone after a
// rollback.
void TestDbInitializer::runsStatementsInOneTransaction_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("rows");

    // After the last ";;" six characters of line breaks remain, and they are not run as a
    // statement.
    QTest::newRow("trailing line breaks are skipped")
        << "create table t (a);;\r\ninsert into t values (1);;\r\n\r\n\r\n"
        << true << "1";
    // Here the rest is "\r\n\r\nabc", seven characters, one more than in the row above. It is run,
    // fails as SQL, and takes the table made before it along.
    QTest::newRow("seven characters are a statement")
        << "create table t (a);;\r\ninsert into t values (1);;\r\n\r\nabc" << false << "no table";
    QTest::newRow("single statement without separator") << "create table t (a);\r\n" << true << "0";
    // Splitting at every single semicolon would cut the trigger in two. The insert of 5 puts two
    // rows into u but leaves one in t, hence "1".
    QTest::newRow("trigger body keeps its semicolons")
        << "create table t (a);;\r\ncreate table u (b);;\r\n"
           "create trigger t_ai after insert on t begin\r\n    insert into u values (new.a);\r\n"
           "    insert into u values (new.a + 1);\r\nend;;\r\ninsert into t values (5);;\r\n"
        << true << "1";
    // The first two statements succeed, but the third names a table that does not exist, so even
    // the creation of t is undone.
    QTest::newRow("failure rolls back the earlier statements")
        << "create table t (a);;\r\ninsert into t values (1);;\r\ninsert into missing values "
           "(2);;\r\n"
        << false << "no table";
}

void TestDbInitializer::runsStatementsInOneTransaction()
{
    QFETCH(QString, script);
    QFETCH(bool, ok);
    QFETCH(QString, rows);
    DbTestHome home;
    QSqlDatabase db = DbConnector().database();
    DbInitializer initializer;
    QCOMPARE(initializer.runScript(db, script), ok);
    const QString count = value("select count(*) from t");
    // value() gives "no row" when the select yields nothing, which here means that t does not
    // exist.
    QCOMPARE(count == "no row" ? QString("no table") : count, rows);
    QVERIFY(!db.transaction() || db.rollback());
    // The rename behaviour of the scripts stays with the scripts.
    QCOMPARE(value("pragma legacy_alter_table"), QString("0"));
}

void TestDbInitializer::readsUtf8Scripts()
{
    DbInitializer initializer;
    const QString text = initializer.readScript(":/sql/sql/db.sql");
    // The expected text has "\r\n", so the reader must keep the line ends as they are in the file,
    // besides decoding the Cyrillic.
    QVERIFY(text.contains("-- Таблица: products\r\n"));
    QVERIFY(text.contains("'Подтверждение'"));
    // A script without the separator is run whole, as one statement.
    QCOMPARE(initializer.readScript(":/sql/sql/md_23.sql").count(";;"), 0);
}

void TestDbInitializer::unreadableScriptReadsEmpty()
{
    DbInitializer initializer;
    // A script that cannot be read gives an empty text, the same as a file with nothing in it, so
    // callers have to treat empty as failure.
    QVERIFY(initializer.readScript(":/sql/sql/md_1.sql").isEmpty());
    QVERIFY(initializer.readScript("/no/such/folder/md_2.sql").isEmpty());
}

void TestDbInitializer::emptyUpgradeScriptIsNotDone()
{
    DbTestHome home;
    QTemporaryDir scripts;
    // Version 2 gets a file of zero bytes and version 3 none; neither may pass for a finished
    // upgrade.
    QFile empty(scripts.filePath("md_2.sql"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    DbInitializer::setScriptFolder(scripts.path());
    QSqlDatabase db = DbConnector().database();
    DbInitializer initializer;
    const bool emptyDone = initializer.upgradeTo(db, 2);
    const bool missingDone = initializer.upgradeTo(db, 3);
    // The script folder is a static setting, so it is reset before the checks, which return on
    // failure and would leave it to the next tests.
    DbInitializer::setScriptFolder(QString());
    QVERIFY(!emptyDone);
    QVERIFY(!missingDone);
}

void TestDbInitializer::creationScriptSetsWriteAheadLog()
{
    DbTestHome home;
    QSqlDatabase db = DbConnector().database();
    DbInitializer initializer;
    QVERIFY(initializer.initDb(db, ":/sql/sql/db.sql"));
    // SQLite refuses to switch to WAL inside a transaction, so this mode has to be set outside the
    // one that runs the script.
    QCOMPARE(value("pragma journal_mode").toLower(), QString("wal"));
    QCOMPARE(value("select param_value from settings where param_name = 'METADATA_VERSION'"),
             QString("1"));
    // SQLite adds sqlite_sequence by itself for autoincrement tables, so it is left out of the
    // count.
    QCOMPARE(value("select count(*) from sqlite_master where type = 'table' and name <> "
                   "'sqlite_sequence'"),
             QString("13"));
    // The foreign-key switches of the script ran inside its transaction.
    QCOMPARE(value("pragma foreign_keys"), QString("0"));
}

QTEST_GUILESS_MAIN(TestDbInitializer)
#include "tst_dbinitializer.moc"
