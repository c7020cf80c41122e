// Units of work: committed whole or undone whole, nested in a transaction
// the caller holds, and harmless after SQLite has ended the transaction
// itself.

#include "common/dialogseam.h"
#include "db/abstractdbcontroller.h"
#include "db/dbconnector.h"
#include "db/dbsavepoint.h"
#include "fixtures/dbtesthome.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

bool exec(const QString &sql)
{
    return QSqlQuery(DbConnector().database()).exec(sql);
}

int count()
{
    QSqlQuery query(DbConnector().database());
    if (!query.exec("select count(*) from settings") || !query.next())
        return -1;
    return query.value(0).toInt();
}

bool insertRow(const QString &name)
{
    return exec(
        QString("insert into settings(param_name, param_value) values('%1', '')").arg(name));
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
        // BEGIN fails inside an open transaction.
        const bool couldBegin = ::exec("begin");
        if (couldBegin)
            ::exec("rollback");
        openTransaction << !couldBegin;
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

    void commitKeepsAndScopeEndUndoes();
    void nestedInTheCallersTransaction();
    void transactionEndedBySqlite();
    void reportsWaitForTheUnitToEnd();

private:
    DbTestHome *m_home = nullptr;
    int m_initial = 0;
};

void TestDbSavepoint::init()
{
    m_home = new DbTestHome;
    QVERIFY(DbTestHome::buildSchema(26));
    m_initial = count();
}

void TestDbSavepoint::cleanup()
{
    delete m_home;
    m_home = nullptr;
}

void TestDbSavepoint::commitKeepsAndScopeEndUndoes()
{
    {
        DbSavepoint unit(DbConnector().database());
        QVERIFY(unit.isActive());
        QVERIFY(insertRow("undone"));
    }
    QCOMPARE(count(), m_initial);
    {
        DbSavepoint unit(DbConnector().database());
        QVERIFY(insertRow("kept"));
        QVERIFY(unit.commit());
        QVERIFY(!unit.isActive());
    }
    QCOMPARE(count(), m_initial + 1);
    // No transaction is left open: BEGIN would fail inside one.
    QVERIFY(exec("begin"));
    QVERIFY(exec("rollback"));
}

void TestDbSavepoint::nestedInTheCallersTransaction()
{
    QVERIFY(exec("begin"));
    QVERIFY(insertRow("outer"));
    {
        DbSavepoint unit(DbConnector().database());
        QVERIFY(unit.isActive());
        QVERIFY(insertRow("inner, undone"));
        unit.rollback();
    }
    {
        DbSavepoint unit(DbConnector().database());
        QVERIFY(insertRow("inner, kept"));
        QVERIFY(unit.commit());
    }
    // Still the caller's: its rollback takes everything.
    QCOMPARE(count(), m_initial + 2);
    QVERIFY(exec("rollback"));
    QCOMPARE(count(), m_initial);
}

void TestDbSavepoint::transactionEndedBySqlite()
{
    // A NOT NULL ... ON CONFLICT ROLLBACK column ends the whole transaction.
    DbSavepoint unit(DbConnector().database());
    QVERIFY(insertRow("gone with the conflict"));
    QVERIFY(!exec("insert into act_fmarks(id_act_position, fmark) values(null, 'x')"));
    unit.rollback();
    QCOMPARE(count(), m_initial);
    QVERIFY(insertRow("after"));
    QCOMPARE(count(), m_initial + 1);
}

void TestDbSavepoint::reportsWaitForTheUnitToEnd()
{
    TransactionWatchingSeam seam;
    AbstractDbController controller("settings");
    {
        DbSavepoint outer(DbConnector().database());
        {
            DbSavepoint inner(DbConnector().database());
            controller.setError("first");
            QCOMPARE(controller.lastError().message, QString("first"));
            QVERIFY(inner.commit());
        }
        controller.setError("second");
        QVERIFY(seam.messages.isEmpty());
    }
    QCOMPARE(seam.messages,
             QStringList({"Ошибка базы данных: first", "Ошибка базы данных: second"}));
    QCOMPARE(seam.openTransaction, QList<bool>({false, false}));

    // Outside a unit the report comes at once.
    controller.setError("third");
    QCOMPARE(seam.messages.size(), 3);
}

QTEST_GUILESS_MAIN(TestDbSavepoint)
#include "tst_dbsavepoint.moc"
