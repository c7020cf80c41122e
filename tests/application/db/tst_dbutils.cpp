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
#include "records/recordloader.h"
#include "records/waybillitem.h"
#include "records/waybillpositionitem.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

using DbSql::exec;
using DbSql::value;

int storedVersion()
{
    return DbSettingsController().metadataVersion();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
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
    ScriptCopy()
    {
        ok = DbTestHome::copyScripts(dir.path());
        DbInitializer::setScriptFolder(dir.path());
    }
    ~ScriptCopy() { DbInitializer::setScriptFolder(QString()); }
    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    bool ok = false;
};

} // namespace

class TestDbUtils : public QObject
{
    Q_OBJECT

private slots:
    void createsAndUpgradesANewDatabase();
    void currentOrNewerDatabaseIsLeftAlone_data();
    void currentOrNewerDatabaseIsLeftAlone();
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
    QCOMPARE(storedVersion(), 26);
    QCOMPARE(value("select count(*) from settings"), QString("1"));
    QCOMPARE(value("pragma journal_mode").toLower(), QString("wal"));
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
    QVERIFY(DbSettingsController().setMetadataVersion(qint16(version)));

    // With no script to read, any attempt to run an upgrade would fail the
    // start; the missing index script is only logged.
    QTemporaryDir empty;
    DbInitializer::setScriptFolder(empty.path());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Индексы БД не созданы"));
    const bool started = DbUtils::startDb();
    DbInitializer::setScriptFolder(QString());
    QVERIFY(started);
    QCOMPARE(storedVersion(), version);
}

void TestDbUtils::failedStepStopsAtThePreviousVersion_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QString>("shown");
    QTest::newRow("missing") << QByteArray() << true << "Не могу открыть файл %1/md_18.sql";
    QTest::newRow("empty") << QByteArray() << false
                           << "Скрипт обновления базы данных %1/md_18.sql пустой";
    QTest::newRow("blank lines") << QByteArray("\r\n\r\n") << false
                                 << "Скрипт обновления базы данных %1/md_18.sql пустой";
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
    QVERIFY(DbTestHome::buildSchema(15));
    QVERIFY(exec("insert into persons (id) values (1)"));
    QVERIFY(exec("insert into products (id, capacity, id_producer) values (1, 0, 1)"));
    QVERIFY(exec("insert into docs (id, doc_date, ship_date, id_shipper, id_consignee) values "
                 "(1, '2020-01-01', '2020-01-01', 1, 1)"));
    QVERIFY(exec("insert into doc_positions (id, id_doc, id_product, qty) values (1, 1, 1, 150)"));

    {
        ScriptCopy scripts;
        QVERIFY(scripts.ok);
        if (remove)
            QVERIFY(QFile::remove(scripts.path("md_18.sql")));
        else
            QVERIFY(writeFile(scripts.path("md_18.sql"), script));
        AutoAnswerDialogs dialogs;
        QVERIFY(!DbUtils::startDb());
        QCOMPARE(dialogs.count(), 1);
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
        QVERIFY(writeFile(scripts.path("md_20.sql"), "update bills set url = url;;\r\n"));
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
    product.producer = shipper;
    const int productId = DbProductsController().saveProduct(product);
    QVERIFY(shipperId > 0 && productId > 0);

    // The map readers of the waybill records take the rows by their ids.
    WaybillItem waybill;
    waybill.fromFullVariantMap({{"idShipper", shipperId}, {"idConsignee", 77}});
    QCOMPARE(waybill.shipper.id, shipperId);
    QCOMPARE(waybill.shipper.shortName, shipper.shortName);
    QCOMPARE(waybill.shipper.address.description, QString("Москва"));
    QCOMPARE(waybill.consignee.id, -1);

    // The register's thread loads through its own connection.
    ProductItem loaded;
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
    QVERIFY(DbTestHome::buildSchema(25));
    {
        ScriptCopy scripts;
        QVERIFY(scripts.ok);
        if (remove)
            QVERIFY(QFile::remove(scripts.path("indexes.sql")));
        else
            QVERIFY(writeFile(scripts.path("indexes.sql"), script));
        AutoAnswerDialogs dialogs;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Индексы БД не созданы: "));
        QVERIFY(DbUtils::startDb());
        QCOMPARE(dialogs.count(), 0);
    }
    // The upgrade stands; the script went as a whole.
    QCOMPARE(storedVersion(), 26);
    QVERIFY(lookupIndexes().isEmpty());
    QVERIFY(DbSql::inAutocommit());

    // The next start with the script in place makes them.
    QVERIFY(DbUtils::startDb());
    QVERIFY(!lookupIndexes().isEmpty());
}

QTEST_GUILESS_MAIN(TestDbUtils)
#include "tst_dbutils.moc"
