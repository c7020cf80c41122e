/*
 * Checks how Version reads, prints and orders version texts. The slots work in pairs: a _data slot
 * fills a table, and Qt Test then runs the slot of the same name once per row. QFETCH looks a
 * column up by name and type, so a column and its fetch must change together. The order tables
 * carry the rules for pre-release suffixes, while the text comparisons repeat the check through
 * the static helpers that take plain strings.
 */
#include "version/version.h"

#include <QtTest>

class TestVersion : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void order_data();
    void order();
    void textComparisons_data();
    void textComparisons();
};

void TestVersion::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("patch");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("printed");

    QTest::newRow("program") << "0.6.4" << 0 << 6 << 4 << ""
                             << "0.6.4";
    // The suffix is stored in lower case, so the printed text differs from the input here.
    QTest::newRow("upper case suffix") << "1.2.3RC1" << 1 << 2 << 3 << "rc1"
                                       << "1.2.3rc1";
    // A suffix letter needs no number after it, and none is made up: the text stays "b", not "b0"
    // or "b1".
    QTest::newRow("bare b") << "1.2.3b" << 1 << 2 << 3 << "b"
                            << "1.2.3b";
    QTest::newRow("alpha") << "10.20.30a12" << 10 << 20 << 30 << "a12"
                           << "10.20.30a12";
    QTest::newRow("blanks around") << "  1.2.3\t" << 1 << 2 << 3 << ""
                                   << "1.2.3";
    // Although "b" alone is accepted, the spelled-out word spoils the whole text: major and minor
    // also fall back to -1, not just the patch.
    QTest::newRow("beta finds its a first") << "1.2.3beta" << -1 << -1 << -1 << ""
                                            << "-1.-1.-1";
    QTest::newRow("two parts") << "1.2" << -1 << -1 << -1 << ""
                               << "-1.-1.-1";
    QTest::newRow("four parts") << "1.2.3.4" << -1 << -1 << -1 << ""
                                << "-1.-1.-1";
    QTest::newRow("letters in minor") << "1.x.3" << -1 << -1 << -1 << ""
                                      << "-1.-1.-1";
    QTest::newRow("suffix without patch") << "1.2.rc1" << -1 << -1 << -1 << ""
                                          << "-1.-1.-1";
    QTest::newRow("other suffix") << "1.2.3x" << -1 << -1 << -1 << ""
                                  << "-1.-1.-1";
    QTest::newRow("empty") << "" << -1 << -1 << -1 << ""
                           << "-1.-1.-1";
}

void TestVersion::parse()
{
    QFETCH(QString, text);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, patch);
    QFETCH(QString, suffix);
    QFETCH(QString, printed);

    const Version version(text);
    QCOMPARE(version.major(), major);
    QCOMPARE(version.minor(), minor);
    QCOMPARE(version.patch(), patch);
    QCOMPARE(version.suffix(), suffix);
    // An unreadable text sets all three numbers to -1, so the sign of major is enough to tell the
    // rows apart.
    QCOMPARE(version.isValid(), major >= 0);
    QCOMPARE(version.toString(), printed);
    // Printing and parsing must be inverse: "1.2.3RC1" prints as "1.2.3rc1", which has to give an
    // equal Version again.
    if (version.isValid())
        QCOMPARE(Version(version.toString()), version);
}

void TestVersion::order_data()
{
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("higher");

    QTest::newRow("alpha before beta") << "1.2.3a1"
                                       << "1.2.3b1";
    QTest::newRow("beta before rc") << "1.2.3b1"
                                    << "1.2.3rc1";
    // A missing suffix ranks highest for the same three numbers. Plain text order would do the
    // opposite, as an empty string sorts first.
    QTest::newRow("rc before release") << "1.2.3rc1"
                                       << "1.2.3";
    QTest::newRow("release before next alpha") << "1.2.3"
                                               << "1.2.4a1";
    // Compared as text, "0.6.10" would come before "0.6.9" because '1' is less than '9'.
    QTest::newRow("patch as number") << "0.6.9"
                                     << "0.6.10";
    QTest::newRow("minor as number") << "0.9.0"
                                     << "0.10.0";
    QTest::newRow("major first") << "1.99.99"
                                 << "2.0.0";
    // The number inside the suffix also counts as a number: 9 is below 10, though "rc10" sorts
    // before "rc9" as text.
    QTest::newRow("rc9 before rc10") << "1.0.0rc9"
                                     << "1.0.0rc10";
    QTest::newRow("a9 before a10") << "1.0.0a9"
                                   << "1.0.0a10";
    QTest::newRow("bare b before b1") << "1.0.0b"
                                      << "1.0.0b1";
    QTest::newRow("rc10 before release") << "1.0.0rc10"
                                         << "1.0.0";
    // Both suffixes carry the number 1, yet they must not be equal, so comparing the numbers alone
    // is not enough.
    QTest::newRow("leading zero kept apart") << "1.0.0rc01"
                                             << "1.0.0rc1";
    // An unreadable text counts as -1.-1.-1, which puts it below even the smallest readable
    // version.
    QTest::newRow("invalid before any") << "bad"
                                        << "0.0.0";
}

void TestVersion::order()
{
    QFETCH(QString, lower);
    QFETCH(QString, higher);
    const Version a(lower);
    const Version b(higher);

    // Each pair is tested in both directions, so an operator that gives the same answer regardless
    // of its operands fails.
    QVERIFY(a < b);
    QVERIFY(!(b < a));
    QVERIFY(b > a);
    QVERIFY(!(a > b));
    QVERIFY(a <= b);
    QVERIFY(b >= a);
    QVERIFY(!(a >= b));
    QVERIFY(a != b);
    // Compared with itself, a value must satisfy the inclusive operators and fail the strict ones.
    QVERIFY(a <= a && a >= a && !(a < a) && !(a > a));
}

void TestVersion::textComparisons_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    // Holds the sign of the comparison: 1, 0 or -1 for first being greater, equal or less. Exactly
    // one of the three helpers may return true per row.
    QTest::addColumn<int>("order");

    QTest::newRow("numbers not texts") << "0.6.10"
                                       << "0.6.9" << 1;
    QTest::newRow("older") << "0.6.4"
                           << "0.7.0" << -1;
    QTest::newRow("same with case") << "1.2.3RC2"
                                    << "1.2.3rc2" << 0;
    // Different texts, but both end up as the same invalid value and so compare equal.
    QTest::newRow("both unreadable") << "x"
                                     << "1.2" << 0;
}

void TestVersion::textComparisons()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, order);
    QCOMPARE(Version::isEqual(first, second), order == 0);
    QCOMPARE(Version::isGreater(first, second), order > 0);
    QCOMPARE(Version::isLess(first, second), order < 0);
}

QTEST_GUILESS_MAIN(TestVersion)
#include "tst_version.moc"
