// A work's own database failures, told apart from those of the events handled
// while it waits: in a deeper event loop, or apart when it gives the window
// its turn.

#include "db/dbactscontroller.h"
#include "db/dbfailuretally.h"
#include "db/dbreportgroup.h"
#include "fixtures/autoanswerdialogs.h"
#include "fixtures/dbtestdatabase.h"
#include "fixtures/egaissamples.h"
#include "fixtures/injectedfailure.h"

#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// A real write that fails and is reported: an act's insert.
bool failWrite()
{
    // The injected failure lives until the return, so it covers this one insert and later writes
    // are free of it. True means that the insert did fail; if the failure could not be set up, the
    // result is false and the test stops at its check of "failed".
    InjectedFailure failure(QStringLiteral("acts"), QStringLiteral("insert"), 1);
    return failure.isValid()
        && DbActsController().insertAct(EgaisSamples::stockAct(ActItem::WriteOff)) < 0;
}

} // namespace

class TestDbFailureTally : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void countsTheWorksOwnFailures_data();
    void countsTheWorksOwnFailures();

private:
    std::unique_ptr<DbTestDatabase> m_db;
};

void TestDbFailureTally::init()
{
    m_db.reset(new DbTestDatabase(1));
    QVERIFY(m_db->isValid());
}

void TestDbFailureTally::cleanup()
{
    m_db.reset();
}

void TestDbFailureTally::countsTheWorksOwnFailures_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("counted");
    QTest::newRow("in the work itself") << "work" << 1;
    // A failure inside a nested tally belongs to both: the inner one counts 1 and so does the
    // outer.
    QTest::newRow("in a tally of the work within it") << "inner tally" << 1;
    QTest::newRow("in an event handled while the work waits") << "wait" << 0;
    QTest::newRow("in an event handled apart") << "apart" << 0;
}

void TestDbFailureTally::countsTheWorksOwnFailures()
{
    QFETCH(QString, where);
    QFETCH(int, counted);
    // The failed write is reported to the user, and these answers keep the test from waiting for
    // one.
    AutoAnswerDialogs dialogs;
    DbReportGroup session;
    bool failed = false;
    DbFailureTally tally;
    if (where == QLatin1String("work")) {
        failed = failWrite();
    } else if (where == QLatin1String("inner tally")) {
        DbFailureTally inner;
        failed = failWrite();
        QCOMPARE(inner.count(), 1u);
    } else if (where == QLatin1String("wait")) {
        QEventLoop loop;
        // The timer cannot fire before exec(), so the write happens one event loop deeper than the
        // tally and must not be counted.
        QTimer::singleShot(0, &loop, [&] {
            failed = failWrite();
            loop.quit();
        });
        loop.exec();
    } else {
        // No loop is started here; handleEventsApart() itself has to deliver the timer's event.
        QTimer::singleShot(0, this, [&] { failed = failWrite(); });
        DbReportGroup::handleEventsApart();
    }
    // Needed for the rows that expect 0, which would pass just as well if no write had failed.
    QVERIFY(failed);
    QCOMPARE(tally.count(), quint32(counted));
    QCOMPARE(tally.any(), counted > 0);
}

QTEST_GUILESS_MAIN(TestDbFailureTally)

#include "tst_dbfailuretally.moc"
