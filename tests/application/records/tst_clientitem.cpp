/*
 * Checks which fields each constructor of the client record fills and what the others are left at,
 * then that copying and assignment carry the values over. A second test holds the id to its 16-bit
 * range.
 */
#include "records/clientitem.h"

#include <QtTest>

#include <limits>

class TestClientItem : public QObject
{
    Q_OBJECT

private slots:
    void constructorsSetTheirFields();
    void idIsSixteenBitSigned();
};

void TestClientItem::constructorsSetTheirFields()
{
    const ClientItem none;
    QCOMPARE(none.id, qint16(-1));
    // Texts that were not given stay null here, not merely empty.
    QVERIFY(none.name.isNull());
    QVERIFY(none.fsrarId.isNull());
    QVERIFY(none.workdirPath.isNull());

    const ClientItem named(QStringLiteral("Магазин"), QStringLiteral("030000194005"),
                           QStringLiteral("/srv/shop"));
    QCOMPARE(named.id, qint16(-1));
    QCOMPARE(named.name, QStringLiteral("Магазин"));
    QCOMPARE(named.fsrarId, QStringLiteral("030000194005"));
    QCOMPARE(named.workdirPath, QStringLiteral("/srv/shop"));

    const ClientItem stored(7, QStringLiteral("Магазин"), QStringLiteral("030000194005"),
                            QStringLiteral("/srv/shop"));
    QCOMPARE(stored.id, qint16(7));
    QCOMPARE(stored.workdirPath, QStringLiteral("/srv/shop"));

    // A single text is taken as the fsrarId, not as the name.
    const ClientItem byFsrarId(QStringLiteral("030000194005"));
    QCOMPARE(byFsrarId.id, qint16(-1));
    QCOMPARE(byFsrarId.fsrarId, QStringLiteral("030000194005"));
    QVERIFY(byFsrarId.name.isNull());
    QVERIFY(byFsrarId.workdirPath.isNull());

    ClientItem copy = stored;
    QCOMPARE(copy.id, stored.id);
    QCOMPARE(copy.name, stored.name);
    // Assignment must replace the old values, including a name that becomes null.
    copy = byFsrarId;
    QCOMPARE(copy.id, qint16(-1));
    QVERIFY(copy.name.isNull());
}

void TestClientItem::idIsSixteenBitSigned()
{
    // 32767 is the largest id that fits; 32768 would not fit in a qint16.
    const ClientItem largest(std::numeric_limits<qint16>::max(), QString(), QString(), QString());
    QCOMPARE(int(largest.id), 32767);
    QVERIFY(largest.id >= 0);
}

QTEST_GUILESS_MAIN(TestClientItem)
#include "tst_clientitem.moc"
