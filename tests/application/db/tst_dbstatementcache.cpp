// Statements kept between controllers: a kept statement never serves the rows
// of another database file, of a schema that has changed, of a unit that was
// undone, or of an old snapshot of the file.

#include "db/dbconnector.h"
#include "db/dbpersonscontroller.h"
#include "db/dbsavepoint.h"
#include "db/dbstatementcache.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

using DbSql::exec;

PersonItem person(const QString &clientRegId, const QString &name)
{
    PersonItem item;
    item.clientRegId = clientRegId;
    item.inn = "7701234567";
    item.kpp = "770101001";
    item.fullName = name;
    item.shortName = name;
    item.address.countryCode = "643";
    item.address.regionCode = "77";
    item.address.description = "г. Москва, " + name;
    return item;
}

// The organisation of that id as a new controller loads it.
PersonItem load(int id)
{
    return DbPersonsController().loadPerson(id);
}

int store(const PersonItem &item)
{
    return DbPersonsController().savePerson(item);
}

} // namespace

class TestDbStatementCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statementFollowsTheSchema_data();
    void statementFollowsTheSchema();
    void statementFollowsTheConnection_data();
    void statementFollowsTheConnection();
    void controllersOfOneUnitShareItsRows();
    void nestedUseOfOneTextKeepsBothResults();
    void finishedStatementSeesOtherConnectionsWrites();

private:
    std::unique_ptr<DbTestDatabase> m_db;
    std::unique_ptr<AutoAnswerDialogs> m_dialogs;
};

void TestDbStatementCache::init()
{
    m_db.reset(new DbTestDatabase(1));
    QVERIFY(m_db->isValid());
    m_dialogs.reset(new AutoAnswerDialogs);
}

void TestDbStatementCache::cleanup()
{
    m_dialogs.reset();
    m_db.reset();
}

// Upgrade scripts rebuild a table through a temporary name, add columns and
// indexes: a statement kept from before reads the new table.
void TestDbStatementCache::statementFollowsTheSchema_data()
{
    QTest::addColumn<QStringList>("change");

    QTest::newRow("table rebuilt with its columns in another order") << QStringList{
        "create table persons_new (xml_version integer, short_name text, full_name text, "
        "client_reg_id text, kpp text, inn text, id_address integer, id integer primary key)",
        "insert into persons_new(id, inn, kpp, client_reg_id, full_name, short_name, "
        "id_address, xml_version) select id, inn, kpp, client_reg_id, full_name, short_name, "
        "id_address, xml_version from persons",
        "drop table persons", "alter table persons_new rename to persons"};
    QTest::newRow("column added") << QStringList{"alter table persons add column extra text"};
    QTest::newRow("index dropped") << QStringList{"drop index if exists idx_persons_client_reg_id"};
}

void TestDbStatementCache::statementFollowsTheSchema()
{
    QFETCH(QStringList, change);

    const PersonItem first = person("010000000001", "Винторг");
    const PersonItem second = person("010000000002", "Алкоторг");
    const int firstId = store(first);
    QVERIFY(firstId > 0);
    QCOMPARE(load(firstId).fullName, first.fullName);
    const int kept = DbStatementCache::size(DbConnector::connectionName());
    QVERIFY(kept > 0);

    for (const QString &sql : change)
        QVERIFY(exec(sql));
    const int secondId = store(second);
    QVERIFY(secondId > 0);

    const PersonItem loaded = load(secondId);
    QCOMPARE(loaded.id, secondId);
    QCOMPARE(loaded.clientRegId, second.clientRegId);
    QCOMPARE(loaded.fullName, second.fullName);
    QCOMPARE(loaded.address, second.address);
    QCOMPARE(load(firstId).fullName, first.fullName);
    QCOMPARE(m_dialogs->count(), 0);
}

// Closing the connection ends its statements; a connection moved to another
// file must read that file, and one reopened or moved back must not fail.
void TestDbStatementCache::statementFollowsTheConnection_data()
{
    QTest::addColumn<bool>("otherFile");

    QTest::newRow("closed and reopened") << false;
    QTest::newRow("moved to another file") << true;
}

void TestDbStatementCache::statementFollowsTheConnection()
{
    QFETCH(bool, otherFile);

    const int id = store(person("010000000001", "Винторг"));
    QVERIFY(id > 0);
    QCOMPARE(load(id).fullName, QString("Винторг"));

    std::unique_ptr<DbTestDatabase> other;
    if (otherFile) {
        other.reset(new DbTestDatabase(1));
        QVERIFY(other->isValid());
        QCOMPARE(load(id).id, -1);
        QCOMPARE(store(person("010000000009", "Другой")), id);
        QCOMPARE(load(id).fullName, QString("Другой"));
        other.reset();
    } else {
        DbConnector().close();
    }
    QCOMPARE(load(id).fullName, QString("Винторг"));
    QCOMPARE(m_dialogs->count(), 0);
}

// A statement that one controller ran inside a unit serves another
// controller in the same unit with the unit's rows, and after the unit is
// undone with none of them.
void TestDbStatementCache::controllersOfOneUnitShareItsRows()
{
    const int before = store(person("010000000001", "Винторг"));
    QVERIFY(before > 0);
    QCOMPARE(load(before).fullName, QString("Винторг"));

    int added = -1;
    {
        DbSavepoint unit(DbConnector().database());
        QVERIFY(unit.isActive());
        DbPersonsController writer;
        DbPersonsController reader;
        added = writer.savePerson(person("010000000002", "Алкоторг"));
        QVERIFY(added > 0);
        QCOMPARE(writer.updatePerson(before, person("010000000001", "Переименован")), before);
        QCOMPARE(reader.loadPerson(added).fullName, QString("Алкоторг"));
        QCOMPARE(reader.loadPerson(before).fullName, QString("Переименован"));
        QCOMPARE(reader.findByClientRegId("010000000002"), added);
        unit.rollback();
    }
    QCOMPARE(load(added).id, -1);
    QCOMPARE(DbPersonsController().findByClientRegId("010000000002"), -1);
    QCOMPARE(load(before).fullName, QString("Винторг"));
    QCOMPARE(m_dialogs->count(), 0);
}

// A look-up run while the same text is still being read (a nested call)
// leaves the outer reading where it was.
void TestDbStatementCache::nestedUseOfOneTextKeepsBothResults()
{
    for (int n = 1; n <= 3; ++n)
        QVERIFY(store(person(QString("01000000000%1").arg(n), QString("Орг %1").arg(n))) > 0);
    const QString sql = "select id, full_name from persons where id >= :from order by id";
    const QSqlDatabase db = DbConnector().database();

    QStringList outer;
    DbStatement statement(db, sql);
    QVERIFY(statement.isPrepared());
    statement.query().bindValue(":from", 0);
    QVERIFY(statement.query().exec());
    while (statement.query().next()) {
        outer << statement.query().value(1).toString();
        DbStatement inner(db, sql);
        QVERIFY(inner.isPrepared());
        QVERIFY(&inner.query() != &statement.query());
        inner.query().bindValue(":from", statement.query().value(0));
        QVERIFY(inner.query().exec());
        QVERIFY(inner.query().next());
        QCOMPARE(inner.query().value(0), statement.query().value(0));
    }
    QCOMPARE(outer.mid(outer.size() - 3), (QStringList{"Орг 1", "Орг 2", "Орг 3"}));
}

// A kept statement left open on its row would hold the connection on the
// snapshot of the file it read: another thread's write would stay unseen.
void TestDbStatementCache::finishedStatementSeesOtherConnectionsWrites()
{
    const int id = store(person("010000000001", "Винторг"));
    QVERIFY(id > 0);
    QCOMPARE(load(id).fullName, QString("Винторг"));

    bool written = false;
    QThread *thread = QThread::create([&] {
        DbPersonsController persons;
        written = persons.updatePerson(id, person("010000000001", "Переименован")) == id;
    });
    thread->start();
    QVERIFY(thread->wait(60000));
    delete thread;
    QVERIFY(written);
    QCOMPARE(load(id).fullName, QString("Переименован"));
    QCOMPARE(m_dialogs->count(), 0);
}

QTEST_GUILESS_MAIN(TestDbStatementCache)
#include "tst_dbstatementcache.moc"
