/*
 * Checks VersionInfo, which joins a version with a build time. A default-made object describes the
 * program itself, while one made from two texts is valid only if both can be read. Ordering looks
 * at the version first and uses the build time to break ties, whereas the isVersion... methods
 * leave the build time out. The setters replace one half and keep the other.
 */
#include "version/versioninfo.h"

#include <QtTest>

class TestVersionInfo : public QObject
{
    Q_OBJECT

private slots:
    void programOwn();
    void validity_data();
    void validity();
    void order_data();
    void order();
    void setters();
};

void TestVersionInfo::programOwn()
{
    const VersionInfo info;
    // The literal and the three numbers below must be raised together with the program's version.
    QCOMPARE(programVersion(), QStringLiteral("0.6.4"));
    QCOMPARE(info.major(), 0);
    QCOMPARE(info.minor(), 6);
    QCOMPARE(info.patch(), 4);
    QVERIFY(info.suffix().isEmpty());
    QVERIFY(info.isValid());
    QCOMPARE(info.buildTimeText(), programBuildTime());
    // Made when this library was built: not in the future, not before the project.
    QVERIFY(info.buildTime() <= QDateTime::currentDateTime());
    QVERIFY(info.buildTime() > QDateTime(QDate(2018, 1, 1), QTime(0, 0)));
}

void TestVersionInfo::validity_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("buildTime");
    QTest::addColumn<bool>("valid");

    QTest::newRow("both") << "1.2.3"
                          << "2018-03-14T10:14:48" << true;
    // Only the build time is wrong here, and only the version in the next row, so each half is
    // shown to spoil the result by itself.
    QTest::newRow("bad build time") << "1.2.3"
                                    << "14.03.2018" << false;
    QTest::newRow("bad version") << "1.2"
                                 << "2018-03-14T10:14:48" << false;
}

void TestVersionInfo::validity()
{
    QFETCH(QString, version);
    QFETCH(QString, buildTime);
    QFETCH(bool, valid);
    const VersionInfo info(version, buildTime);
    QCOMPARE(info.isValid(), valid);
    if (valid)
        QCOMPARE(info.buildTimeText(), buildTime);
}

void TestVersionInfo::order_data()
{
    QTest::addColumn<QString>("lowerVersion");
    QTest::addColumn<QString>("lowerTime");
    QTest::addColumn<QString>("higherVersion");
    QTest::addColumn<QString>("higherTime");
    QTest::addColumn<bool>("sameVersion");

    // The version outweighs the build time: 0.6.4 stays lower although it was built a year after
    // 0.6.10.
    QTest::newRow("by version, older build later") << "0.6.4"
                                                   << "2019-01-01T00:00:00"
                                                   << "0.6.10"
                                                   << "2018-01-01T00:00:00" << false;
    // One second apart with equal versions: the whole objects differ, but isVersionEqual() must
    // still be true.
    QTest::newRow("same version, by build time") << "0.6.4"
                                                 << "2018-03-14T10:14:48"
                                                 << "0.6.4"
                                                 << "2018-03-14T10:14:49" << true;
    // Equal build times leave the suffix as the only thing that can decide.
    QTest::newRow("pre-release") << "1.0.0rc9"
                                 << "2018-03-14T10:00:00"
                                 << "1.0.0rc10"
                                 << "2018-03-14T10:00:00" << false;
}

void TestVersionInfo::order()
{
    QFETCH(QString, lowerVersion);
    QFETCH(QString, lowerTime);
    QFETCH(QString, higherVersion);
    QFETCH(QString, higherTime);
    QFETCH(bool, sameVersion);
    const VersionInfo a(lowerVersion, lowerTime);
    const VersionInfo b(higherVersion, higherTime);

    QVERIFY(a < b && b > a && a <= b && b >= a && a != b);
    QVERIFY(!(b < a) && !(a > b) && !(a >= b));
    QCOMPARE(a.isVersionEqual(b), sameVersion);
    // The negation works because no row puts the greater version on the lower side: versions that
    // are not the same must be less.
    QCOMPARE(a.isVersionLess(b), !sameVersion);
    QCOMPARE(b.isVersionGreater(a), !sameVersion);

    // A copy supplies the equal case, which the table's strictly ordered pairs cannot cover.
    const VersionInfo copy(a);
    QVERIFY(copy == a && copy <= a && copy >= a && !(copy < a) && !(copy > a));
}

void TestVersionInfo::setters()
{
    VersionInfo info("1.0.0", "2018-03-14T10:14:48");
    info.setVersion("2.1.0b3");
    QCOMPARE(info.major(), 2);
    QCOMPARE(info.suffix(), QStringLiteral("b3"));
    // The build time must survive a change of version.
    QCOMPARE(info.buildTimeText(), QStringLiteral("2018-03-14T10:14:48"));
    // A bad text does not keep the old time: the build time turns invalid and takes the whole
    // object with it, until a readable one is set.
    info.setBuildTime("garbage");
    QVERIFY(!info.buildTime().isValid());
    QVERIFY(!info.isValid());
    info.setBuildTime("2020-02-29T23:59:59");
    // This QDateTime is in local time, so a text without an offset must be read as local time too.
    // The date is a leap day.
    QCOMPARE(info.buildTime(), QDateTime(QDate(2020, 2, 29), QTime(23, 59, 59)));
}

QTEST_GUILESS_MAIN(TestVersionInfo)
#include "tst_versioninfo.moc"
