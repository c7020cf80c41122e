// The connection to data/db.nlv: made where it is missing, one per thread.

#include "common/commonfunctions.h"
#include "db/dbconnector.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbtesthome.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// Each test makes a DbTestHome of its own, so there is no init(). The main thread works on Qt's
// default connection; tests that need a thread without a connection start a new one and read its
// results after wait().
class TestDbConnector : public QObject
{
    Q_OBJECT

private slots:
    void createsTheFolderAndTheFile();
    void reopensAfterClose();
    void connectorsShareTheThreadConnection();
    void folderThatCannotBeMadeLeavesNoConnection();
    void eachThreadHasItsOwnConnection_data();
    void eachThreadHasItsOwnConnection();
};

void TestDbConnector::createsTheFolderAndTheFile()
{
    DbTestHome home;
    const QString dataDir = home.path() + "/data";
    // The folder must be missing beforehand, or the checks below would not show that the connector
    // made it.
    QVERIFY(!QFileInfo::exists(dataDir));

    DbConnector connector;
    QVERIFY(connector.database().isOpen());
    QCOMPARE(connector.database().databaseName(), home.databasePath());
    QVERIFY(connector.database().databaseName().endsWith("/data/db.nlv"));
    QCOMPARE(DbConnector::databaseDir(), dataDir);
    QVERIFY(QFileInfo(dataDir).isDir());
    QCOMPARE(QFileInfo(dataDir).permissions() & PermRwxAll, PermCreatedFolder);
    QVERIFY(QFile::exists(home.databasePath()));
}

void TestDbConnector::reopensAfterClose()
{
    DbTestHome home;
    DbConnector first;
    // Closing acts on the connection of the thread, not on this one object, and constructing
    // another connector opens it again.
    first.close();
    QVERIFY(!first.database().isOpen());
    DbConnector second;
    QVERIFY(second.database().isOpen());
    QVERIFY(first.database().isOpen()); // the same connection
}

void TestDbConnector::connectorsShareTheThreadConnection()
{
    DbTestHome home;
    // The default connection may be left from an earlier test, so the later check allows one name
    // more than now, not exactly one.
    const int before = QSqlDatabase::connectionNames().size();
    {
        DbConnector keep;
        QSqlQuery(keep.database()).exec("create table t (a)");
        for (int i = 0; i < 50; ++i) {
            // Each of these connectors ends with its loop pass while "keep" is still in use, so
            // its end must not take the shared connection away.
            DbConnector connector;
            QVERIFY(QSqlQuery(connector.database()).exec("insert into t values (1)"));
        }
    }
    QVERIFY(QSqlDatabase::connectionNames().size() <= before + 1);
    QVERIFY(QSqlDatabase::contains(QSqlDatabase::defaultConnection));
    // The argument false stops Qt from opening the connection during the lookup; otherwise
    // isOpen() would be true whatever the connectors had done.
    QVERIFY(QSqlDatabase::database(QSqlDatabase::defaultConnection, false).isOpen());
    QCOMPARE(DbConnector::connectionName(), QString(QSqlDatabase::defaultConnection));
}

void TestDbConnector::folderThatCannotBeMadeLeavesNoConnection()
{
    DbTestHome home;
    DbTestHome::closeConnection();
    // A program folder below a plain file cannot exist, for root as well.
    QFile blocker(home.path() + "/file");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray previous = qgetenv("TESSARIN_EGAIS_HOME");
    // The program folder is now "file/home" below the test's home, and "file" is a plain file, so
    // creating "file/home/data" has to fail.
    qputenv("TESSARIN_EGAIS_HOME", QFile::encodeName(blocker.fileName() + "/home"));

    AutoAnswerDialogs dialogs;
    // Taken before the thread starts: a connection that failed must not leave its name in Qt's
    // list.
    const QStringList before = QSqlDatabase::connectionNames();
    // Both start as true, the opposite of what is expected, so a thread that did nothing fails the
    // test.
    bool valid = true;
    bool registered = true;
    // A new thread has no connection yet, so its connector has to go through the whole opening.
    QThread *thread = QThread::create([&] {
        DbConnector connector;
        valid = connector.database().isValid();
        // Asked inside the thread, because connectionName() answers for the thread that calls it.
        registered = QSqlDatabase::contains(DbConnector::connectionName());
    });
    thread->start();
    QVERIFY(thread->wait(10000));
    delete thread;
    // Put back before the results are checked: a failing QVERIFY returns at once and would leave
    // the impossible folder to the tests that follow.
    qputenv("TESSARIN_EGAIS_HOME", previous);
    QVERIFY(!valid);
    QVERIFY(!registered);
    QCOMPARE(QSqlDatabase::connectionNames(), before);
    // The message comes from the other thread, so its arrival is awaited before its text is read.
    QVERIFY(dialogs.waitForRequests(1));
    QCOMPARE(dialogs.last().text,
             QString("Ошибка создания папки %1/file/home/data").arg(home.path()));
    QCOMPARE(dialogs.count(), 1);
}

void TestDbConnector::eachThreadHasItsOwnConnection_data()
{
    QTest::addColumn<bool>("list");
    QTest::newRow("the thread's work") << false;
    QTest::newRow("a list read in blocks") << true;
}

void TestDbConnector::eachThreadHasItsOwnConnection()
{
    QFETCH(bool, list);
    const DbConnector::Connection connection
        = list ? DbConnector::Connection::ListInBlocks : DbConnector::Connection::Work;
    DbTestHome home;
    DbConnector main;
    // Created on the main connection and filled on the thread's. The 42 read back at the end shows
    // that both work on the same file.
    QVERIFY(QSqlQuery(main.database()).exec("create table t (a)"));

    QString threadName;
    bool written = false;
    QThread *thread = QThread::create([&] {
        DbConnector connector(connection);
        threadName = connector.database().connectionName();
        written = connector.database().isOpen()
            && connector.database().databaseName() == home.databasePath()
            && QSqlQuery(connector.database()).exec("insert into t values (42)");
    });
    thread->start();
    QVERIFY(thread->wait(10000));
    delete thread;

    QVERIFY(written);
    QVERIFY(!threadName.isEmpty());
    // The name must differ from the main thread's working connection and, in the next check, from
    // the main thread's connection of the same kind.
    QVERIFY(threadName != DbConnector::connectionName());
    QVERIFY(threadName != DbConnector(connection).database().connectionName());
    // The thread's connection went with the thread.
    QVERIFY(!QSqlDatabase::contains(threadName));
    QSqlQuery query(main.database());
    QVERIFY(query.exec("select a from t") && query.next());
    QCOMPARE(query.value(0).toInt(), 42);
}

QTEST_GUILESS_MAIN(TestDbConnector)
#include "tst_dbconnector.moc"
