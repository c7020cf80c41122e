// Units of work on one connection: kept or undone whole, nested in an outer
// unit or in a transaction the caller holds without an inner undo reaching
// the outer work, harmless and never taken for kept after SQLite has ended
// the transaction itself, and holding failure reports until the outermost
// unit ends.

#include "common/dialogseam.h"
#include "db/abstractdbcontroller.h"
#include "db/dbconnector.h"
#include "db/dbfailuretally.h"
#include "db/dbsavepoint.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/dbtesthome.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

namespace {

using DbSql::exec;
using DbSql::inAutocommit;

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

// The names of the rows the test wrote, in order.
QString names()
{
    QSqlQuery query(db());
    if (!query.exec("select group_concat(param_name, ',') from (select param_name from settings "
                    "where param_name like 'T%' order by id)")
        || !query.next())
        return QString("failed");
    return query.value(0).toString();
}

// Records each error report and whether a transaction was open when it came.
class TransactionWatchingSeam : public DialogSeam
{
public:
    TransactionWatchingSeam() { m_previous = install(this); }
    ~TransactionWatchingSeam() override { install(m_previous); }

    void showError(qint16, const QString &message, const QString &, qint16) override
    {
        messages << message;
        openTransaction << !inAutocommit();
    }
    int showMessage(const MessageRequest &) override { return NoButton; }
    int execDialog(QObject *) override { return Rejected; }

    QStringList messages;
    QList<bool> openTransaction;

private:
    DialogSeam *m_previous = nullptr;
};

} // namespace

class TestDbSavepoint : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commitKeepsTheWork();
    void unitLeftOpenIsUndone();
    void innerUndoLeavesTheOuterUnit();
    void outerUndoTakesCommittedInnerWork();
    void nestedInTheCallersTransaction();
    void transactionEndedBySqlite_data();
    void transactionEndedBySqlite();
    void reportsWaitForTheUnitToEnd();

private:
    QScopedPointer<DbTestDatabase> m_db;
};

void TestDbSavepoint::init()
{
    m_db.reset(new DbTestDatabase);
    QVERIFY(m_db->isValid());
}

void TestDbSavepoint::cleanup()
{
    m_db.reset();
}

void TestDbSavepoint::commitKeepsTheWork()
{
    DbSavepoint unit(db());
    QVERIFY(unit.isActive());
    QVERIFY(!inAutocommit());
    QVERIFY(insert("T1"));
    QVERIFY(unit.commit());
    QVERIFY(!unit.isActive());
    QVERIFY(inAutocommit());
    // A second commit of an ended unit keeps nothing more and says so.
    QVERIFY(!unit.commit());
    DbTestHome::closeConnection(); // read back from a fresh connection
    QCOMPARE(names(), QString("T1"));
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

void TestDbSavepoint::innerUndoLeavesTheOuterUnit()
{
    DbSavepoint outer(db());
    QVERIFY(insert("T1"));
    {
        DbSavepoint inner(db());
        QVERIFY(insert("T2"));
        inner.rollback();
        QVERIFY(!inner.isActive());
    }
    QVERIFY(outer.isActive());
    QVERIFY(!inAutocommit());
    QVERIFY(insert("T3"));
    QVERIFY(outer.commit());
    QCOMPARE(names(), QString("T1,T3"));
}

void TestDbSavepoint::outerUndoTakesCommittedInnerWork()
{
    DbSavepoint outer(db());
    QVERIFY(insert("T1"));
    DbSavepoint inner(db());
    QVERIFY(insert("T2"));
    QVERIFY(inner.commit());
    QVERIFY(!inAutocommit()); // only the outermost commit writes
    outer.rollback();
    QVERIFY(inAutocommit());
    QCOMPARE(names(), QString(""));
}

void TestDbSavepoint::nestedInTheCallersTransaction()
{
    QVERIFY(exec("begin"));
    QVERIFY(insert("T1"));
    {
        DbSavepoint unit(db());
        QVERIFY(unit.isActive());
        QVERIFY(insert("T2"));
        unit.rollback();
    }
    {
        DbSavepoint unit(db());
        QVERIFY(insert("T3"));
        QVERIFY(unit.commit());
    }
    // Still the caller's: its rollback takes everything.
    QVERIFY(!inAutocommit());
    QCOMPARE(names(), QString("T1,T3"));
    QVERIFY(exec("rollback"));
    QCOMPARE(names(), QString(""));
}

void TestDbSavepoint::transactionEndedBySqlite_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("commit"); // else the unit is rolled back

    // A NOT NULL ... ON CONFLICT ROLLBACK column, and a trigger raising
    // ROLLBACK: either ends the whole transaction.
    const QString conflict("insert into act_fmarks(id_act_position, fmark) values(null, 'x')");
    const QString trigger("insert into settings (param_name, param_value) values ('T2', 'x')");
    QTest::newRow("conflict clause, commit") << conflict << true;
    QTest::newRow("conflict clause, rollback") << conflict << false;
    QTest::newRow("trigger, commit") << trigger << true;
    QTest::newRow("trigger, rollback") << trigger << false;
}

void TestDbSavepoint::transactionEndedBySqlite()
{
    QFETCH(QString, fault);
    QFETCH(bool, commit);

    QVERIFY(exec("create temp trigger inject before insert on main.settings when "
                 "new.param_name = 'T2' begin select raise(ROLLBACK, 'gone'); end"));
    {
        DbSavepoint unit(db());
        QVERIFY(insert("T1"));
        QVERIFY(!exec(fault));
        QVERIFY(inAutocommit()); // SQLite ended it, savepoint and all
        if (commit) {
            QVERIFY(!unit.commit());
            QVERIFY(!unit.errorText().isEmpty());
        } else {
            unit.rollback();
        }
        QVERIFY(!unit.isActive());
    }
    QVERIFY(inAutocommit());
    QCOMPARE(names(), QString(""));
    // The connection goes on as before.
    QVERIFY(insert("T3"));
    QCOMPARE(names(), QString("T3"));
    QVERIFY(exec("drop trigger temp.inject"));
}

void TestDbSavepoint::reportsWaitForTheUnitToEnd()
{
    TransactionWatchingSeam seam;
    AbstractDbController controller("settings");
    DbFailureTally failures;
    {
        DbSavepoint outer(db());
        {
            DbSavepoint inner(db());
            controller.setError("first");
            QCOMPARE(controller.lastError().message, QString("first"));
            // Counted at once, though the report waits: a unit's steps must
            // see the failure before their next statement.
            QCOMPARE(failures.count(), 1u);
            QVERIFY(inner.commit());
        }
        controller.setError("second");
        QCOMPARE(failures.count(), 2u);
        QVERIFY(seam.messages.isEmpty());
    }
    QCOMPARE(seam.messages,
             QStringList({"Ошибка базы данных: first", "Ошибка базы данных: second"}));
    QCOMPARE(seam.openTransaction, QList<bool>({false, false}));

    // Outside a unit the report comes at once.
    controller.setError("third");
    QCOMPARE(seam.messages.size(), 3);
    QCOMPARE(failures.count(), 3u);
}

QTEST_GUILESS_MAIN(TestDbSavepoint)
#include "tst_dbsavepoint.moc"
