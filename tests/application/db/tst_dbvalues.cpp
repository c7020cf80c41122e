// The column forms of the document tables: texts never null, dates written
// as the look-ups compare them and read back whatever form a row holds, the
// database's own UTC time stamps turned to local time.

#include "db/dbvalues.h"

#include <QtTest>

class TestDbValues : public QObject
{
    Q_OBJECT

private slots:
    void nullTextReadsEmpty();
    void writtenForms();
    void readForms_data();
    void readForms();
};

void TestDbValues::nullTextReadsEmpty()
{
    QVERIFY(!DbValues::text(QVariant(QVariant::String)).isNull());
    QCOMPARE(DbValues::text(QVariant(QVariant::String)), QString(""));
    QCOMPARE(DbValues::text(QVariant("ООО \"Ромашка\"")), QString("ООО \"Ромашка\""));
    QCOMPARE(DbValues::text(QVariant(42)), QString("42"));
}

void TestDbValues::writtenForms()
{
    const QDateTime moment(QDate(2019, 3, 14), QTime(9, 5, 7, 345));
    QCOMPARE(DbValues::dateText(moment), QString("2019-03-14"));
    QCOMPARE(DbValues::dateTimeText(moment), QString("2019-03-14 09:05:07"));
    // The columns are NOT NULL, and a null date must find its row again.
    QVERIFY(!DbValues::dateText(QDateTime()).isNull());
    QCOMPARE(DbValues::dateText(QDateTime()), QString(""));
    QVERIFY(!DbValues::dateTimeText(QDateTime()).isNull());
    QCOMPARE(DbValues::dateTimeText(QDateTime()), QString(""));
}

void TestDbValues::readForms_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QDateTime>("asDate");
    QTest::addColumn<QDateTime>("asStamp");

    const QDateTime local(QDate(2019, 3, 14), QTime(9, 5, 7));
    // TZ is Europe/Moscow in the tests: three hours ahead of UTC.
    const QDateTime fromUtc(QDate(2019, 3, 14), QTime(12, 5, 7));
    const QDateTime midnight(QDate(2019, 3, 14), QTime(0, 0));
    QTest::newRow("date") << QVariant("2019-03-14") << midnight << midnight;
    QTest::newRow("date and time") << QVariant("2019-03-14 09:05:07") << local << fromUtc;
    QTest::newRow("by the driver") << QVariant("2019-03-14T09:05:07.000") << local << local;
    QTest::newRow("by the driver, no fraction")
        << QVariant("2019-03-14T09:05:07") << local << local;
    QTest::newRow("NULL") << QVariant(QVariant::String) << QDateTime() << QDateTime();
    QTest::newRow("empty") << QVariant("") << QDateTime() << QDateTime();
    QTest::newRow("garbage") << QVariant("14.03.2019") << QDateTime() << QDateTime();
    QTest::newRow("impossible date")
        << QVariant("2019-02-30 09:05:07") << QDateTime() << QDateTime();
}

void TestDbValues::readForms()
{
    QFETCH(QVariant, stored);
    QFETCH(QDateTime, asDate);
    QFETCH(QDateTime, asStamp);
    QCOMPARE(DbValues::toDateTime(stored), asDate);
    QCOMPARE(DbValues::stampToDateTime(stored), asStamp);
    QCOMPARE(DbValues::stampToDateTime(stored).timeSpec(), Qt::LocalTime);
}

QTEST_GUILESS_MAIN(TestDbValues)
#include "tst_dbvalues.moc"
