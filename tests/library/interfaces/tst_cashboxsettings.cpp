/*
 * Checks the defaults of CashboxSettings, the translation between device names and type numbers in
 * both directions, and that copies carry the fields along. Type 0 stands for an unknown device and
 * is also the default.
 */
#include "interfaces/cashboxsettings.h"

#include <QtTest>

class TestCashboxSettings : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void type_data();
    void type();
    void typeName_data();
    void typeName();
    void copyTakesEveryField();
};

void TestCashboxSettings::defaults()
{
    const CashboxSettings s;
    QCOMPARE(s.type, 0);
    QCOMPARE(s.baudRate, 9600);
    QVERIFY(s.utmHost().isEmpty());
    QVERIFY(s.utmPort().isEmpty());
    QVERIFY(!s.portLogging());
    QCOMPARE(s.brokenPipeBehavior(), quint8(2));
}

// Surrounding white space and letter case don't matter, so " m_130 " gives 2, but the underscore
// does: "M180" gives 0.
void TestCashboxSettings::type_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    QTest::newRow("M_180") << "M_180" << 1;
    QTest::newRow("M_130") << "M_130" << 2;
    QTest::newRow("M_115") << "M_115" << 3;
    QTest::newRow("lower case with blanks around") << " m_130 " << 2;
    QTest::newRow("tab and newline around") << "\tm_115\n" << 3;
    QTest::newRow("no underscore") << "M180" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("UNKNOWN") << "UNKNOWN" << 0;
}

void TestCashboxSettings::type()
{
    QFETCH(QString, text);
    QFETCH(int, type);
    CashboxSettings s;
    // Starts from a known device, so the rows expecting 0 prove that an unrecognised text resets
    // the type and doesn't leave the old one.
    s.type = 1;
    s.setType(text);
    QCOMPARE(s.type, type);
}

void TestCashboxSettings::typeName_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "UNKNOWN";
    QTest::newRow("1") << 1 << "M_180";
    QTest::newRow("2") << 2 << "M_130";
    QTest::newRow("3") << 3 << "M_115";
    QTest::newRow("7") << 7 << "UNKNOWN";
    QTest::newRow("-1") << -1 << "UNKNOWN";
}

void TestCashboxSettings::typeName()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    CashboxSettings s;
    s.type = type;
    // The member function and the static one must agree, also for numbers outside 1 to 3, negative
    // ones included.
    QCOMPARE(s.typeName(), name);
    QCOMPARE(CashboxSettings::typeName(type), name);
}

// A new field of the class needs a line here and in the loop below to be covered. Pick a value
// other than the default, as with 115200 against 9600, or a copy that forgets the field would
// still pass.
void TestCashboxSettings::copyTakesEveryField()
{
    CashboxSettings s;
    s.portName = QStringLiteral("/dev/ttyACM0");
    s.baudRate = 115200;
    s.dataBits = 7;
    s.parity = 1;
    s.stopBits = 2;
    s.flowControl = 2;
    s.type = 3;
    s.setBrokenPipeBehavior(7);
    s.setPipeCheckInterval(5000);
    s.setUtmHost(QStringLiteral("utm.local"));
    s.setUtmPort(QStringLiteral("8081"));
    s.setPortLogging(true);

    CashboxSettings assigned;
    assigned = s;
    const CashboxSettings carried = QVariant::fromValue(s).value<CashboxSettings>();
    // The three ways of copying are the copy constructor, assignment to an existing object and the
    // trip through QVariant.
    for (const CashboxSettings &c : {CashboxSettings(s), assigned, carried}) {
        QCOMPARE(c.portName, s.portName);
        QCOMPARE(c.baudRate, 115200);
        QCOMPARE(c.dataBits, 7);
        QCOMPARE(c.parity, 1);
        QCOMPARE(c.stopBits, 2);
        QCOMPARE(c.flowControl, 2);
        QCOMPARE(c.type, 3);
        QCOMPARE(c.brokenPipeBehavior(), quint8(7));
        QCOMPARE(c.pipeCheckInterval(), 5000);
        QCOMPARE(c.utmHost(), QStringLiteral("utm.local"));
        QCOMPARE(c.utmPort(), QStringLiteral("8081"));
        QVERIFY(c.portLogging());
    }
}

QTEST_GUILESS_MAIN(TestCashboxSettings)
#include "tst_cashboxsettings.moc"
