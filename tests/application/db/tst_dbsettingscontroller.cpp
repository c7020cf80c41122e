// The key/value table "settings".

#include "db/dbconnector.h"
#include "db/dbsavepoint.h"
#include "db/dbsettingscontroller.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbsql.h"
#include "fixtures/dbtestdatabase.h"

#include <QAtomicInteger>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

namespace {

using DbSql::rows;

// Another thread of the program writing one unit after another, each holding
// the file's write lock for a while (a slow disk), with hardly a pause
// between them: a document download saving what it fetched.
class BusyWriter
{
public:
    // The counters have their initial values before this body runs, so the thread can use them as
    // soon as it starts.
    BusyWriter()
    {
        m_thread.reset(QThread::create([this] {
            QElapsedTimer running;
            running.start();
            // The 30 second cap ends the thread even if nobody asks it to stop. The number goes up
            // after a failed unit too, so the stored value matches the count of units only while
            // none has failed.
            for (int i = 0; !m_stop.loadAcquire() && running.elapsed() < 30000; ++i) {
                DbSettingsController settings;
                DbSavepoint unit(DbConnector().database());
                const bool written = unit.isActive() && settings.setLastUtmItemsCount(i);
                // The pause sits between the write and the commit, so the write lock is held for
                // about 20 ms. Pausing after the commit would leave the file free and the test
                // without contention.
                QThread::msleep(20);
                if (written && unit.commit())
                    m_units.fetchAndAddRelaxed(1);
                else
                    m_failures.fetchAndAddRelaxed(1);
            }
        }));
        m_thread->start();
    }
    // A failed check leaves the test function early. The thread is joined here even then, because
    // Qt aborts the program when a running QThread is destroyed.
    ~BusyWriter() { stop(); }

    bool waitForUnits(int count)
    {
        QElapsedTimer waited;
        waited.start();
        // Gives up after 10 seconds, so a writer that never commits fails the test and does not
        // hang it. The count is read once more afterwards, to include a unit finished during the
        // last sleep.
        while (m_units.loadAcquire() < count && waited.elapsed() < 10000)
            QThread::msleep(5);
        return m_units.loadAcquire() >= count;
    }
    // May be called twice, by the test and then by the destructor: waiting for a finished thread
    // returns at once. The counters are final once this returns.
    void stop()
    {
        m_stop.storeRelease(1);
        m_thread->wait();
    }
    int units() const { return m_units.loadAcquire(); }
    int failures() const { return m_failures.loadAcquire(); }

private:
    QScopedPointer<QThread> m_thread;
    QAtomicInteger<int> m_stop{0};
    QAtomicInteger<int> m_units{0};
    QAtomicInteger<int> m_failures{0};
};

} // namespace

class TestDbSettingsController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstWriteInsertsLaterWritesUpdate();
    void absentParametersReadAsNothing();
    void dateTimesKeepTheSecond_data();
    void dateTimesKeepTheSecond();
    void textsAreStoredAsGiven();
    void typedValues();
    void versionOfADatabaseWithoutTheTable();
    void unknownParameterIsRefused();
    void twoThreadsAtOnce();
    void writesWaitTheirTurnBesideABusyWriter_data();
    void writesWaitTheirTurnBesideABusyWriter();

private:
    QScopedPointer<DbTestDatabase> m_db;
};

void TestDbSettingsController::init()
{
    m_db.reset(new DbTestDatabase);
    QVERIFY(m_db->isValid());
}

void TestDbSettingsController::cleanup()
{
    m_db.reset();
}

void TestDbSettingsController::firstWriteInsertsLaterWritesUpdate()
{
    DbSettingsController settings;
    // A new database already holds this one row, which is why the row counts in the other tests
    // start from 1.
    QCOMPARE(rows("select param_name from settings"), QStringList{"METADATA_VERSION"});
    QVERIFY(settings.setStoreState(2));
    QCOMPARE(rows("select param_name || '=' || param_value from settings where param_name = "
                  "'STORE_STATE'"),
             QStringList{"STORE_STATE=2"});
    QVERIFY(settings.setStoreState(3));
    QCOMPARE(rows("select param_name || '=' || param_value from settings where param_name = "
                  "'STORE_STATE'"),
             QStringList{"STORE_STATE=3"});
    // Read through a second controller, so the value has to come from the table and not from the
    // object that wrote it.
    QCOMPARE(DbSettingsController().storeState(), 3);
}

void TestDbSettingsController::absentParametersReadAsNothing()
{
    DbSettingsController settings;
    // The typed getters turn a missing row into the empty value of their type, while get() returns
    // an invalid variant.
    QCOMPARE(settings.storeState(), 0);
    QVERIFY(!settings.lastQueryRestsDate().isValid());
    QVERIFY(settings.lastQueryRests().isEmpty());
    QCOMPARE(settings.maxIdBills(), 0u);
    QVERIFY(!settings.get(DbSettingsController::INFO_VERSION).isValid());
    QCOMPARE(settings.getMaxId(), 0u); // no table name
}

void TestDbSettingsController::dateTimesKeepTheSecond_data()
{
    QTest::addColumn<QDateTime>("written");
    QTest::addColumn<QString>("text");
    // The 999 ms are cut off, not rounded: rounding would give 06:07:09.
    QTest::newRow("local") << QDateTime(QDate(2023, 4, 5), QTime(6, 7, 8, 999))
                           << "2023-04-05T06:07:08";
    QTest::newRow("utc") << QDateTime(QDate(2023, 4, 5), QTime(6, 7, 8), Qt::UTC)
                         << "2023-04-05T06:07:08Z";
    // An invalid date still writes a row, with an empty text, and reads back as invalid.
    QTest::newRow("invalid") << QDateTime() << "";
}

void TestDbSettingsController::dateTimesKeepTheSecond()
{
    QFETCH(QDateTime, written);
    QFETCH(QString, text);
    DbSettingsController settings;
    QVERIFY(settings.setLastQueryRestsDate(written));
    QCOMPARE(rows("select param_value from settings where param_name = 'LAST_QUERY_RESTS_DATE'"),
             QStringList{text});
    const QDateTime read = settings.lastQueryRestsDate();
    if (!written.isValid()) {
        QVERIFY(!read.isValid());
        return;
    }
    // Takes the milliseconds off the expected value: 06:07:08.999 less 999 ms is 06:07:08.000.
    QCOMPARE(read, written.addMSecs(-written.time().msec()));
    // Comparing two QDateTime values compares moments in time, so a UTC value read back as local
    // time could pass the line above. The time spec needs its own check.
    QCOMPARE(read.timeSpec(), written.timeSpec());
}

void TestDbSettingsController::textsAreStoredAsGiven()
{
    // A reply id is outside input: quotes and SQL in it are only text.
    const QString replyId = "a'b\"c'); drop table settings; --";
    DbSettingsController settings;
    QVERIFY(settings.setLastQueryRests(replyId));
    QVERIFY(settings.setLastQueryRestsShop("Остатки зала"));
    QCOMPARE(DbSettingsController().lastQueryRests(), replyId);
    QCOMPARE(DbSettingsController().lastQueryRestsShop(), QString("Остатки зала"));
    // The version row and the two texts make 3. The count also shows that the table survived the
    // SQL in the reply id.
    QCOMPARE(rows("select count(*) from settings"), QStringList{"3"});
}

void TestDbSettingsController::typedValues()
{
    DbSettingsController settings;
    // Above 2147483647, the largest signed 32-bit value, yet within the unsigned range: a path
    // through int would bring it back negative.
    QVERIFY(settings.setMaxIdBills(4000000000u));
    QCOMPARE(settings.maxIdBills(), 4000000000u);
    QVERIFY(settings.setRestsSrvState(200));
    QCOMPARE(int(settings.restsSrvState()), 200);
    QVERIFY(settings.setInfoVersion(3));
    QCOMPARE(settings.infoVersion(), 3);
    QVERIFY(settings.setLastUtmItemsCount(17));
    QCOMPARE(settings.lastUtmItemsCount(), 17);
    QCOMPARE(int(settings.metadataVersion()), 26);

    // Bounds that nothing in the program writes are read from their rows.
    QSqlQuery(DbConnector().database())
        .exec("insert into settings(param_name, param_value) values('MAX_ID_WAYBILLS', '900')");
    QCOMPARE(settings.maxIdWaybills(), 900);
    // No row was added for this one, so it reads as 0 beside the 900 above.
    QCOMPARE(settings.maxIdActs(), 0);
}

void TestDbSettingsController::versionOfADatabaseWithoutTheTable()
{
    QVERIFY(QSqlQuery(DbConnector().database()).exec("drop table settings"));
    DbSettingsController settings;
    // A missing table reads as version 0, while a write to it is reported as failed.
    QCOMPARE(int(settings.metadataVersion()), 0);
    QVERIFY(!settings.setStoreState(1));
}

void TestDbSettingsController::unknownParameterIsRefused()
{
    AutoAnswerDialogs dialogs;
    DbSettingsController settings;
    const auto unknown = DbSettingsController::Parameter(99);
    QVERIFY(DbSettingsController::parameterName(unknown).isEmpty());
    QVERIFY(!settings.get(unknown).isValid());
    QVERIFY(!settings.set(unknown, 1));
    // Three calls were made with the unknown number, but just two reports are expected.
    QCOMPARE(dialogs.count(), 2);
    QCOMPARE(dialogs.last().text, QString("Параметр 99 не задан"));
    QCOMPARE(rows("select count(*) from settings"), QStringList{"1"});
}

void TestDbSettingsController::twoThreadsAtOnce()
{
    // Both threads write the same new parameters and one each of their own,
    // each on its own connection to the file.
    const int rounds = 200;
    // Each call stands before "&& *ok", so the remaining writes still run after a failure. The
    // thread's own parameter must read back exactly; the shared reply id may have been overwritten
    // by the other thread in between, so its prefix is enough.
    auto worker = [](int base, DbSettingsController::Parameter own, bool *ok) {
        *ok = true;
        for (int i = 0; i < rounds; ++i) {
            DbSettingsController settings;
            *ok = settings.setStoreState(base + i) && *ok;
            *ok = settings.set(own, base + i) && *ok;
            *ok = settings.setLastQueryRests(QString("reply-%1").arg(base + i)) && *ok;
            *ok = settings.get(own).toInt() == base + i && *ok;
            *ok = settings.lastQueryRests().startsWith("reply-") && *ok;
        }
    };
    bool firstOk = false;
    bool secondOk = false;
    // The ranges 1000 to 1199 and 5000 to 5199 do not overlap, so a stored number tells which
    // thread wrote it.
    QThread *first = QThread::create(worker, 1000, DbSettingsController::INFO_VERSION, &firstOk);
    QThread *second
        = QThread::create(worker, 5000, DbSettingsController::LAST_UTM_ITEMS_COUNT, &secondOk);
    first->start();
    second->start();
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));
    delete first;
    delete second;

    QVERIFY(firstOk);
    QVERIFY(secondOk);
    // If both threads had found a parameter missing and inserted it, its count would be 2.
    QCOMPARE(rows("select param_name || ' ' || count(*) from settings group by param_name order by "
                  "param_name"),
             QStringList({"INFO_VERSION 1", "LAST_QUERY_RESTS 1", "LAST_UTM_ITEMS_COUNT 1",
                          "METADATA_VERSION 1", "STORE_STATE 1"}));
    DbSettingsController settings;
    QCOMPARE(settings.infoVersion(), 1000 + rounds - 1);
    QCOMPARE(settings.lastUtmItemsCount(), 5000 + rounds - 1);
    // Either thread may have written last, so 1199 and 5199 are both right.
    QVERIFY(QList<int>({1000 + rounds - 1, 5000 + rounds - 1}).contains(settings.storeState()));
}

void TestDbSettingsController::writesWaitTheirTurnBesideABusyWriter_data()
{
    QTest::addColumn<bool>("inUnit");
    QTest::newRow("a write on its own") << false;
    QTest::newRow("a unit that reads, then writes") << true;
}

void TestDbSettingsController::writesWaitTheirTurnBesideABusyWriter()
{
    QFETCH(bool, inUnit);
    BusyWriter writer;
    // Makes sure that the other thread is already committing, so the writes below really compete
    // with it.
    QVERIFY(writer.waitForUnits(3));

    // Each write waits its turn, however briefly the other writer lets go of
    // the file between its units, and the other writer's units are all kept.
    DbSettingsController settings;
    for (int round = 1; round <= 5; ++round) {
        if (inUnit) {
            // SQLite can refuse the write lock at once, without waiting, to a transaction that
            // began by reading when another connection has written since. This order of steps
            // covers that case.
            DbSavepoint unit(DbConnector().database());
            QVERIFY(unit.isActive());
            // The missing parameter reads as 0 in the first round, so each round stores its own
            // number.
            const int before = settings.storeState();
            QVERIFY2(settings.setStoreState(before + 1), qPrintable(QString::number(round)));
            QVERIFY2(unit.commit(), qPrintable(unit.errorText()));
        } else {
            QVERIFY2(settings.setStoreState(round), qPrintable(QString::number(round)));
        }
        QCOMPARE(settings.storeState(), round);
    }
    writer.stop();
    QCOMPARE(writer.failures(), 0);
    // The writer counts from 0 and no unit failed, so after N units the last value stored is N -
    // 1.
    QCOMPARE(settings.lastUtmItemsCount(), writer.units() - 1);
}

QTEST_GUILESS_MAIN(TestDbSettingsController)
#include "tst_dbsettingscontroller.moc"
