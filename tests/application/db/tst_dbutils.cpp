// Start-up of the database: creation of a new one and the upgrade chain,
// which stops at the last good version when a step cannot be made.

#include "db/dbconnector.h"
#include "db/dbinitializer.h"
#include "db/dbpersonscontroller.h"
#include "db/dbproductscontroller.h"
#include "db/dbsettingscontroller.h"
#include "db/dbutils.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtesthome.h"
#include "fixtures/testfiles.h"
#include "records/recordloader.h"
#include "records/waybillitem.h"
#include "records/waybillpositionitem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include <sqlite3.h>

namespace {

using DbSql::exec;
using DbSql::value;

// A new controller is made for each call, so the version is asked for afresh after each start. For
// a database without tables the tests expect 0 here, not a failure.
int storedVersion()
{
    return DbSettingsController().metadataVersion();
}

// Name and definition of every lookup index, in name order.
QStringList lookupIndexes()
{
    return DbSql::rows("select name || ': ' || sql from sqlite_master where type = 'index' and "
                       "name like 'idx\\_%' escape '\\' order by name");
}

bool hasColumn(const QString &table, const QString &column)
{
    return value(QString("select count(*) from pragma_table_info('%1') where name = '%2'")
                     .arg(table, column))
        == "1";
}

// Points the script folder at a copy for the test's lifetime.
class ScriptCopy
{
public:
    // A constructor cannot return a failure, so the result of the copying is left in ok, and a
    // test checks it before it changes a script. The folder is switched even when the copying
    // failed.
    ScriptCopy()
    {
        ok = DbTestHome::copyScripts(dir.path());
        DbInitializer::setScriptFolder(dir.path());
    }
    // The body of the destructor runs before the members are destroyed, so the script folder is
    // set back before the temporary folder is deleted. A start made after the scope reads the
    // ordinary scripts again.
    ~ScriptCopy() { DbInitializer::setScriptFolder(QString()); }
    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    bool ok = false;
};

// Another program's hold on the database file: a rollback journal and an
// exclusive lock, kept until it goes.
class OtherProgramLock
{
public:
    explicit OtherProgramLock(const QString &path)
    {
        // The order matters. The journal mode cannot be changed inside a transaction, and in
        // write-ahead mode even an exclusive transaction lets others read; with a rollback journal
        // it shuts out readers too. The test's own connection must be closed first, since leaving
        // write-ahead mode needs the file for itself.
        ok = sqlite3_open(path.toUtf8().constData(), &handle) == SQLITE_OK
            && sqlite3_exec(handle, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr)
                == SQLITE_OK
            && sqlite3_exec(handle, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Closing rolls back the open transaction and so frees the lock. It is right after a failed
    // open as well: SQLite then still gives a handle to close, or a null one, which it ignores.
    ~OtherProgramLock() { sqlite3_close(handle); }

    sqlite3 *handle = nullptr;
    bool ok = false;
};

// The file and its folder made immutable, which even root cannot write: a
// read-only file system as the program meets it.
class Immutable
{
public:
    explicit Immutable(const QStringList &paths)
        : m_paths(paths)
    {
        // QProcess::execute waits for the program and gives a negative number if it could not be
        // started, so ok is false both where chattr is absent and where the file system or the
        // user's rights do not allow the flag.
        ok = QProcess::execute(QStringLiteral("/usr/bin/chattr"), QStringList{"+i"} + paths) == 0;
    }
    ~Immutable()
    {
        // The flag is taken off whatever ok says, since the first call may have set it on one path
        // and failed on the other. Until this has run the paths can be neither changed nor
        // deleted.
        QProcess::execute(QStringLiteral("/usr/bin/chattr"), QStringList{"-i"} + m_paths);
    }

    bool ok = false;

private:
    QStringList m_paths;
};

// An unreadable path gives a marker text and not an empty array, so it cannot be taken for an
// empty file. For a folder both reads of a test give the marker and compare equal.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// There is no init or cleanup here: each test puts its own DbTestHome on the stack. Qt Test pairs
// a function with the one of the same name ending in _data and runs it once for each row made
// there.
class TestDbUtils : public QObject
{
    Q_OBJECT

private slots:
    void createsAndUpgradesANewDatabase();
    void currentOrNewerDatabaseIsLeftAlone_data();
    void currentOrNewerDatabaseIsLeftAlone();
    void unusableDatabaseIsToldAndLeftAlone_data();
    void unusableDatabaseIsToldAndLeftAlone();
    void failedStepStopsAtThePreviousVersion_data();
    void failedStepStopsAtThePreviousVersion();
    void failedVersionWriteStopsTheUpgrade();
    void missingCreationScriptFails();
    void docsXmlVersionIsAddedWhenMissing();
    void startInstallsTheRecordLoaders();
    void everyStartEndsWithTheIndexes();
    void failedIndexScriptLeavesTheStartGoing_data();
    void failedIndexScriptLeavesTheStartGoing();
};

void TestDbUtils::createsAndUpgradesANewDatabase()
{
    DbTestHome home;
    QVERIFY(!QFile::exists(home.databasePath()));
    QVERIFY(DbUtils::startDb());
    QVERIFY(QFile::exists(home.databasePath()));
    // 26 is the version at which the upgrade chain ends. The number stands as a literal in many of
    // these tests, with 27 as the newer one, so a further upgrade step means changing them
    // together.
    QCOMPARE(storedVersion(), 26);
    QCOMPARE(value("select count(*) from settings"), QString("1"));
    QCOMPARE(value("pragma journal_mode").toLower(), QString("wal"));
    // This setting belongs to the connection and not to the file. Left at 1, it would change how
    // later table renames treat the views and triggers that refer to the table.
    QCOMPARE(value("pragma legacy_alter_table"), QString("0"));

    // A second start finds the current version and changes nothing.
    QVERIFY(DbUtils::startDb());
    QCOMPARE(storedVersion(), 26);
}

void TestDbUtils::currentOrNewerDatabaseIsLeftAlone_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("current") << 26;
    QTest::newRow("newer") << 27;
}

void TestDbUtils::currentOrNewerDatabaseIsLeftAlone()
{
    QFETCH(int, version);
    DbTestHome home;
    QVERIFY(DbTestHome::buildSchema(26));
    // The tables stay those of version 26 in both rows; only the stored number differs, and the
    // start has nothing else to tell a newer database by.
    QVERIFY(DbSettingsController().setMetadataVersion(qint16(version)));

    // With no script to read, any attempt to run an upgrade would fail the
    // start; the missing index script is only logged.
    QTemporaryDir empty;
    DbInitializer::setScriptFolder(empty.path());
    // The expected message must be named before the start. Qt Test fails the test if it never
    // comes, so this line also checks that the warning is given.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Индексы БД не созданы"));
    // The result is kept and checked only after the script folder is set back: a failed QVERIFY
    // returns at once and would leave the empty folder in force for the tests that follow.
    const bool started = DbUtils::startDb();
    DbInitializer::setScriptFolder(QString());
    QVERIFY(started);
    // The number must survive the start: a 27 set back to 26 would hide from the next start that
    // the database is newer.
    QCOMPARE(storedVersion(), version);
    // A database of a newer program is used, with a warning for the user.
    QCOMPARE(DbUtils::startNotice().contains("более новой версией программы"), version > 26);
    QVERIFY(DbUtils::startError().isEmpty());
}

void TestDbUtils::unusableDatabaseIsToldAndLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("told");
    // Four kinds of damage share one message, since the user is told that the file is not this
    // program's database and not in which way.
    const QString foreign = QStringLiteral("повреждён или не является базой данных программы");
    QTest::newRow("locked by another program") << "locked"
                                               << "занята другой программой";
    QTest::newRow("read-only") << "read-only"
                               << "недоступна для записи";
    QTest::newRow("garbage") << "garbage" << foreign;
    QTest::newRow("zeroed") << "zeroed" << foreign;
    QTest::newRow("truncated") << "truncated" << foreign;
    QTest::newRow("another program's tables") << "foreign" << foreign;
    QTest::newRow("a folder in its place") << "folder"
                                           << "папка, а не файл базы данных";
}

// A database that cannot be used is refused with what is wrong with it, and
// the file stays as it was (no new schema written into it).
void TestDbUtils::unusableDatabaseIsToldAndLeftAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, told);
    DbTestHome home;
    const QString path = home.databasePath();
    // The cases below write the file directly, before any start could have made its folder.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "garbage") {
        QVERIFY(TestFiles::write(path, QByteArray(4096, 'x')));
    } else if (kind == "zeroed") {
        // Zero bytes are still content. A file of length 0 would be accepted by SQLite as a new
        // database, while this one has 8192 bytes and no valid header.
        QVERIFY(TestFiles::write(path, QByteArray(8192, '\0')));
    } else if (kind == "foreign") {
        exec("create table goods (id integer primary key, name text)");
        DbTestHome::closeConnection();
    } else {
        QVERIFY(DbTestHome::buildSchema(26));
        // If the database is in write-ahead mode, closing its last connection moves the log into
        // the main file, so the bytes cut or compared below are the whole database.
        DbTestHome::closeConnection();
        if (kind == "truncated") {
            const QByteArray whole = readFile(path);
            QVERIFY(whole.size() > 8192);
            // The first 4096 bytes include the SQLite header, so the file still begins like a
            // database, but more than half of its content is gone.
            QVERIFY(TestFiles::write(path, whole.left(4096)));
        }
    }
    // Held by pointers so that they can be let go at a chosen point below, and are also let go
    // when a check returns early.
    std::unique_ptr<OtherProgramLock> lock;
    std::unique_ptr<Immutable> immutable;
    if (kind == "locked") {
        lock = std::make_unique<OtherProgramLock>(path);
        QVERIFY(lock->ok);
    } else if (kind == "read-only") {
        // The folder is made immutable along with the file, because SQLite creates its journal
        // files beside the database.
        immutable = std::make_unique<Immutable>(QStringList{path, QFileInfo(path).path()});
        if (!immutable->ok)
            QSKIP("chattr +i is not available here");
    }
    // Read after the lock is in place, since changing the journal mode may itself write to the
    // file's header. Only what the start does lies between this copy and the later one.
    const QByteArray before = readFile(path);
    AutoAnswerDialogs dialogs;
    const bool started = DbUtils::startDb();
    // The connection, the lock and the flag go before the checks, as a failed check leaves the
    // function and the file is read again below.
    DbTestHome::closeConnection();
    lock.reset();
    immutable.reset();

    QVERIFY(!started);
    QVERIFY2(DbUtils::startError().contains(told), qPrintable(DbUtils::startError()));
    QVERIFY2(DbUtils::startError().contains(path), qPrintable(DbUtils::startError()));
    QVERIFY(readFile(path) == before);
    // A journal left beside the file would be the trace of a write that had begun.
    QVERIFY(!QFile::exists(path + "-journal"));
}

void TestDbUtils::failedStepStopsAtThePreviousVersion_data()
{
    // The columns are the new text of md_18.sql, whether the script is deleted instead, and the
    // start of the message shown. The %1 stands for the folder of the script copy, which has a new
    // path in each run.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QString>("shown");
    QTest::newRow("missing") << QByteArray() << true << "Не могу открыть файл %1/md_18.sql";
    QTest::newRow("empty") << QByteArray() << false
                           << "Скрипт обновления базы данных %1/md_18.sql пустой";
    QTest::newRow("blank lines") << QByteArray("\r\n\r\n") << false
                                 << "Скрипт обновления базы данных %1/md_18.sql пустой";
    // The first statement is valid by itself and the second fails. If row 3 of conclusion_types
    // were there afterwards, the first would have outlived the failed step.
    QTest::newRow("failing statement")
        << QByteArray("insert into conclusion_types (id, name) values(3, 'распроведен');;\r\n"
                      "update no_such_table set qty = 0;;\r\n")
        << false << "no such table: no_such_table";
}

void TestDbUtils::failedStepStopsAtThePreviousVersion()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, remove);
    QFETCH(QString, shown);
    DbTestHome home;
    // Starting from version 15 puts two good steps, 16 and 17, before the changed one, so the test
    // can tell a stop at 17 from a return to where it began.
    QVERIFY(DbTestHome::buildSchema(15));
    QVERIFY(exec("insert into persons (id) values (1)"));
    // The position's 150 has to be 150 still at version 17 and 150 * 10000 = 1500000 at version
    // 26. A conversion made twice, or lost, would give another number.
    QVERIFY(exec("insert into products (id, capacity, id_producer) values (1, 0, 1)"));
    QVERIFY(exec("insert into docs (id, doc_date, ship_date, id_shipper, id_consignee) values "
                 "(1, '2020-01-01', '2020-01-01', 1, 1)"));
    QVERIFY(exec("insert into doc_positions (id, id_doc, id_product, qty) values (1, 1, 1, 150)"));

    {
        // The inner scope ends the script copy, so the last start of this test reads the unchanged
        // md_18.sql.
        ScriptCopy scripts;
        QVERIFY(scripts.ok);
        if (remove)
            QVERIFY(QFile::remove(scripts.path("md_18.sql")));
        else
            QVERIFY(TestFiles::write(scripts.path("md_18.sql"), script));
        AutoAnswerDialogs dialogs;
        QVERIFY(!DbUtils::startDb());
        QCOMPARE(dialogs.count(), 1);
        // The text of a row without %1 passes through arg unchanged. Just the beginning is
        // compared, as the message may go on after it.
        QVERIFY2(dialogs.last().text.startsWith(shown.arg(scripts.dir.path())),
                 qPrintable(dialogs.last().text));
    }

    // Steps 16 and 17 were made; nothing of step 18 is.
    QCOMPARE(storedVersion(), 17);
    QVERIFY(hasColumn("store", "store_kind"));
    QCOMPARE(value("select count(*) from conclusion_types where id = 3"), QString("0"));
    QCOMPARE(value("select qty from doc_positions"), QString("150"));
    QVERIFY(!hasColumn("docs", "process_state"));

    // The next start, with the script in place, goes on from step 18.
    QVERIFY(DbUtils::startDb());
    QCOMPARE(storedVersion(), 26);
    QCOMPARE(value("select name from conclusion_types where id = 3"), QString("распроведен"));
    QCOMPARE(value("select qty from doc_positions"), QString("1500000"));
}

void TestDbUtils::failedVersionWriteStopsTheUpgrade()
{
    DbTestHome home;
    QVERIFY(DbTestHome::buildSchema(15));
    // The version is held as text in param_value, so the trigger lets 16 and 17 through and aborts
    // the update that would write 18. The statements of step 18 have no fault of their own.
    QVERIFY(
        exec("create trigger block_version before update on settings when new.param_value = '18' "
             "begin select raise(abort, 'version blocked'); end"));
    QVERIFY(!DbUtils::startDb());
    QCOMPARE(storedVersion(), 17);
    QVERIFY(!hasColumn("products", "product_type"));
    // Step 18 went with its version: the next start makes it again, rather
    // than running it a second time on its own result.
    QCOMPARE(value("select count(*) from conclusion_types where id = 3"), QString("0"));

    QVERIFY(exec("drop trigger block_version"));
    QVERIFY(DbUtils::startDb());
    QCOMPARE(storedVersion(), 26);
    QCOMPARE(value("select count(*) from conclusion_types where id = 3"), QString("1"));
}

void TestDbUtils::missingCreationScriptFails()
{
    DbTestHome home;
    {
        ScriptCopy scripts;
        QVERIFY(scripts.ok);
        QVERIFY(QFile::remove(scripts.path("db.sql")));
        QVERIFY(!DbUtils::startDb());
    }
    // The refused start leaves no table behind, not even a part of the schema, and the version
    // reads as 0.
    QCOMPARE(value("select count(*) from sqlite_master"), QString("0"));
    QCOMPARE(storedVersion(), 0);
}

void TestDbUtils::docsXmlVersionIsAddedWhenMissing()
{
    DbTestHome home;
    {
        // A database whose step 20 had not added the column.
        ScriptCopy scripts;
        QVERIFY(scripts.ok);
        // The replacement must hold a real statement, because an empty script counts as a failed
        // step. This one changes nothing, so the version moves on to 21 without the column.
        QVERIFY(TestFiles::write(scripts.path("md_20.sql"), "update bills set url = url;;\r\n"));
        QVERIFY(DbTestHome::buildSchema(21));
    }
    QVERIFY(!hasColumn("docs", "xml_version"));
    QVERIFY(DbUtils::startDb());
    QVERIFY(hasColumn("docs", "xml_version"));
    QCOMPARE(value("select dflt_value from pragma_table_info('docs') where name = 'xml_version'"),
             QString("1"));
    QCOMPARE(storedVersion(), 26);
}

void TestDbUtils::startInstallsTheRecordLoaders()
{
    // Earlier tests of this program may have left their loaders installed. Clearing them first
    // means that the loading below works only if this start installs them.
    RecordLoader::setPersonLoader(nullptr);
    RecordLoader::setProductLoader(nullptr);
    DbTestHome home;
    QVERIFY(DbUtils::startDb());

    PersonItem shipper;
    shipper.clientRegId = "010000000001";
    shipper.shortName = "ООО \"Винторг\"";
    shipper.address.description = "Москва";
    const int shipperId = DbPersonsController().savePerson(shipper);
    ProductItem product;
    product.egaisCode = "0300000000000000001";
    product.name = "Водка";
    // The producer has the registration id of the shipper saved above, so the product must point
    // to that same row and not to a second one; its id is compared at the end.
    product.producer = shipper;
    const int productId = DbProductsController().saveProduct(product);
    QVERIFY(shipperId > 0 && productId > 0);

    // The map readers of the waybill records take the rows by their ids.
    WaybillItem waybill;
    // Row 77 does not exist. A consignee that cannot be loaded comes back with the id -1, not with
    // the 77 that was asked for.
    waybill.fromFullVariantMap({{"idShipper", shipperId}, {"idConsignee", 77}});
    QCOMPARE(waybill.shipper.id, shipperId);
    QCOMPARE(waybill.shipper.shortName, shipper.shortName);
    QCOMPARE(waybill.shipper.address.description, QString("Москва"));
    QCOMPARE(waybill.consignee.id, -1);

    // The register's thread loads through its own connection.
    ProductItem loaded;
    // The lambda writes to a local variable by reference. It is read only after wait has returned
    // true, when the thread has ended, so the two threads never touch it at once.
    QThread *thread = QThread::create([&] {
        loaded = WaybillPositionItem::createFromVariantMap({{"idProduct", productId}}).product;
    });
    thread->start();
    QVERIFY(thread->wait(10000));
    delete thread;
    QCOMPARE(loaded.id, productId);
    QCOMPARE(loaded.name, QString("Водка"));
    QCOMPARE(loaded.producer.id, shipperId);
    QCOMPARE(RecordLoader::loadProduct(productId), loaded);
}

void TestDbUtils::everyStartEndsWithTheIndexes()
{
    QStringList created;
    {
        DbTestHome home;
        QVERIFY(DbUtils::startDb());
        // The indexes of a newly created database serve as the pattern for the starts below. The
        // scope ends this home before the next one is made.
        created = lookupIndexes();
    }
    QVERIFY(!created.isEmpty());

    struct Start
    {
        const char *name;
        int version; // the schema that a program of that version left
        int starts;
    };
    // An older version, the current one of a program without the indexes,
    // and a second start that finds them all there.
    for (const Start &start : {Start{"older version", 21, 1}, Start{"current version", 26, 1},
                               Start{"indexes present", 26, 2}}) {
        DbTestHome home;
        QVERIFY(DbTestHome::buildSchema(start.version));
        // The built schema has no lookup index, so those found after the start were made by it. In
        // the row with two starts the second one must neither fail nor add to them.
        QVERIFY(lookupIndexes().isEmpty());
        AutoAnswerDialogs dialogs;
        for (int n = 0; n < start.starts; ++n)
            QVERIFY2(DbUtils::startDb(), start.name);
        QCOMPARE(dialogs.count(), 0);
        QCOMPARE(lookupIndexes(), created);
        QCOMPARE(storedVersion(), 26);
        QCOMPARE(value("pragma integrity_check"), QString("ok"));
    }
}

void TestDbUtils::failedIndexScriptLeavesTheStartGoing_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("remove");
    QTest::newRow("missing") << QByteArray() << true;
    // The first index could be made and the second names a column that does not exist. The list of
    // indexes stays empty only if the script is undone as a whole.
    QTest::newRow("failing statement")
        << QByteArray("CREATE INDEX IF NOT EXISTS idx_docs_wbr_id ON docs (wbr_id);;\r\n"
                      "CREATE INDEX IF NOT EXISTS idx_docs_nothing ON docs (no_such_column);;\r\n")
        << false;
}

void TestDbUtils::failedIndexScriptLeavesTheStartGoing()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, remove);
    DbTestHome home;
    // One upgrade step is still to be made, so the same start both upgrades and fails on the
    // indexes. That shows the failure does not take the upgrade back.
    QVERIFY(DbTestHome::buildSchema(25));
    {
        ScriptCopy scripts;
        QVERIFY(scripts.ok);
        if (remove)
            QVERIFY(QFile::remove(scripts.path("indexes.sql")));
        else
            QVERIFY(TestFiles::write(scripts.path("indexes.sql"), script));
        AutoAnswerDialogs dialogs;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Индексы БД не созданы: "));
        QVERIFY(DbUtils::startDb());
        QCOMPARE(dialogs.count(), 0);
    }
    // The upgrade stands; the script went as a whole.
    QCOMPARE(storedVersion(), 26);
    QVERIFY(lookupIndexes().isEmpty());
    // No transaction may be left open by the failed script, or later writes would join it and
    // could be lost with it.
    QVERIFY(DbSql::inAutocommit());

    // The next start with the script in place makes them.
    QVERIFY(DbUtils::startDb());
    QVERIFY(!lookupIndexes().isEmpty());
}

// This main makes a QCoreApplication, so the tests need no display. The moc file is included after
// it because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestDbUtils)
#include "tst_dbutils.moc"
