/*
 * Runs SQL scripts from a temporary folder through DbListQuery::run() and reads the rows back from
 * the caller's query. Each test writes its script with script(), passes the values by name and
 * then looks at both the returned flag and the state of the query. The two failures differ: false
 * means that the script could not be read and the query is untouched, while a statement that fails
 * still returns true and leaves an inactive query with an error. init() has to supply the
 * database, the folder and two extra act types first.
 */
#include "db/dblistquery.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"

#include <QSqlError>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The list queries of the windows: scripts read as UTF-8, values bound by
// name, and the two ways a list can fail.
class TestDbListQuery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scriptRunsWithItsValues();
    void unreadableScriptLeavesTheQuery();
    void failingStatementGivesAnEmptyList();

private:
    // A script of that text in the test's folder.
    QString script(const QByteArray &sql);

    std::unique_ptr<DbTestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDbListQuery::init()
{
    m_db.reset(new DbTestDatabase);
    QVERIFY(m_db->isValid());
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(DbSql::exec("insert into act_types (id, name) values (90, 'Проба'), (91, 'Ещё')"));
}

void TestDbListQuery::cleanup()
{
    m_dir.reset();
    m_db.reset();
}

QString TestDbListQuery::script(const QByteArray &sql)
{
    const QString path = m_dir->filePath(QStringLiteral("list.sql"));
    QFile file(path);
    // A short write counts as failure too. The file is closed when the function returns, so the
    // text is on disk before run() reads it.
    if (!file.open(QIODevice::WriteOnly) || file.write(sql) != sql.size())
        return QString();
    return path;
}

void TestDbListQuery::scriptRunsWithItsValues()
{
    // The same name twice, and a value that would break a statement built
    // from text.
    const QString path
        = script("select name from act_types -- список\n"
                 "where id >= :first and (name = :name or :name = 'Ещё') order by id");
    QSqlQuery query;
    // As a bound value the whole text is one name that no row has, so the list is empty although
    // the statement ran. Pasted into the SQL, its quote would end the literal and the rest would
    // become a condition.
    QVERIFY(DbListQuery::run(path, {{":first", 90}, {":name", QStringLiteral("Проба' or '1'='1")}},
                             query));
    QVERIFY(query.isActive());
    QVERIFY(!query.next());

    // With "Ещё" the second use of :name makes the bracket true for every row, so both 90 and 91
    // come back. Had only the first use been bound, "Проба" would be missing.
    QVERIFY(DbListQuery::run(path, {{":first", 90}, {":name", QStringLiteral("Ещё")}}, query));
    QStringList names;
    while (query.next())
        names << query.value(0).toString();
    QCOMPARE(names, (QStringList{"Проба", "Ещё"}));
}

void TestDbListQuery::unreadableScriptLeavesTheQuery()
{
    QSqlQuery query(QSqlDatabase::database());
    // An earlier result in the query: it must still be readable after a script that could not be
    // read.
    QVERIFY(query.exec("select 7"));
    QVERIFY(!DbListQuery::run(m_dir->filePath(QStringLiteral("missing.sql")), {}, query));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 7);
}

void TestDbListQuery::failingStatementGivesAnEmptyList()
{
    QSqlQuery query(QSqlDatabase::database());
    QVERIFY(query.exec("select 7"));
    // The earlier 7 must not survive here, or a window would show old rows for a list that failed.
    QVERIFY(DbListQuery::run(script("select name from no_such_table"), {}, query));
    QVERIFY(!query.isActive());
    QVERIFY(query.lastError().isValid());
    QVERIFY(!query.next());
}

QTEST_GUILESS_MAIN(TestDbListQuery)
#include "tst_dblistquery.moc"
