// Units of work on one connection: kept or undone whole, nested without the
// inner unit's undo reaching the outer one.

#include "db/dbconnector.h"
#include "db/dbsavepoint.h"
#include "fixtures/dbtesthome.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

namespace {

QSqlDatabase db()
{
    return DbConnector().database();
}

bool insert(const QString &name)
{
    QSqlQuery query(db());
    query.prepare("insert into settings (param_name, param_value) values (:name, 'x')");
    query.bindValue(":name", name);
    return query.exec();
}

QString names()
{
    QSqlQuery query(db());
    if (!query.exec("select group_concat(param_name, ',') from (select param_name from settings "
                    "where param_name like 'T%' order by id)")
        || !query.next())
        return QString("failed");
    return query.value(0).toString();
}

// Whether the connection is outside any transaction: BEGIN fails inside one.
bool inAutocommit()
{
    QSqlQuery query(db());
    if (!query.exec("begin"))
        return false;
    query.exec("rollback");
    return true;
}

} // namespace

class TestDbSavepoint : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void releaseKeepsTheWork();
    void innerUndoLeavesTheOuterUnit();
    void outerUndoTakesReleasedInnerWork();
    void unitLeftOpenIsUndone();
    void unitUndoneBySqliteItself();

private:
    DbTestHome *m_home = nullptr;
};

void TestDbSavepoint::init()
{
    m_home = new DbTestHome;
    QVERIFY(DbTestHome::buildSchema(26));
}

void TestDbSavepoint::cleanup()
{
    delete m_home;
    m_home = nullptr;
}

void TestDbSavepoint::releaseKeepsTheWork()
{
    DbSavepoint unit(db());
    QVERIFY(unit.isOpen());
    QVERIFY(!inAutocommit());
    QVERIFY(insert("T1"));
    QVERIFY(unit.release());
    QVERIFY(!unit.isOpen());
    QVERIFY(inAutocommit());
    DbTestHome::closeConnection(); // read back from a fresh connection
    QCOMPARE(names(), QString("T1"));
}

void TestDbSavepoint::innerUndoLeavesTheOuterUnit()
{
    DbSavepoint outer(db());
    QVERIFY(insert("T1"));
    {
        DbSavepoint inner(db());
        QVERIFY(insert("T2"));
        inner.rollback();
        QVERIFY(!inner.isOpen());
    }
    QVERIFY(!inAutocommit());
    QVERIFY(insert("T3"));
    QVERIFY(outer.release());
    QCOMPARE(names(), QString("T1,T3"));
}

void TestDbSavepoint::outerUndoTakesReleasedInnerWork()
{
    DbSavepoint outer(db());
    QVERIFY(insert("T1"));
    DbSavepoint inner(db());
    QVERIFY(insert("T2"));
    QVERIFY(inner.release());
    QVERIFY(!inAutocommit()); // only the outermost release commits
    outer.rollback();
    QVERIFY(inAutocommit());
    QCOMPARE(names(), QString(""));
}

void TestDbSavepoint::unitLeftOpenIsUndone()
{
    {
        DbSavepoint unit(db());
        QVERIFY(insert("T1"));
    }
    QVERIFY(inAutocommit());
    QCOMPARE(names(), QString(""));
}

void TestDbSavepoint::unitUndoneBySqliteItself()
{
    QVERIFY(QSqlQuery(db()).exec("create temp trigger inject before insert on main.settings when "
                                 "new.param_name = 'T2' begin select raise(ROLLBACK, 'gone'); "
                                 "end"));
    DbSavepoint unit(db());
    QVERIFY(insert("T1"));
    QVERIFY(!insert("T2"));
    QVERIFY(!unit.release());
    QVERIFY(!unit.errorText().isEmpty());
    QVERIFY(inAutocommit());
    QCOMPARE(names(), QString(""));
    QVERIFY(QSqlQuery(db()).exec("drop trigger temp.inject"));
}

QTEST_GUILESS_MAIN(TestDbSavepoint)
#include "tst_dbsavepoint.moc"
