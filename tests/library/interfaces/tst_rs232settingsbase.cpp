/*
 * Feeds texts to the setters of a serial settings record and checks the number stored and the text
 * it reads back as. A text that is not listed puts the field at its default, so each setter test
 * starts from another value to show that the fallback is really written. The last two tests go
 * past the setters, to numbers without a listed text and to copies of the record.
 */
#include "interfaces/rs232settingsbase.h"

#include <QtTest>

class TestRS232SettingsBase : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void baudRate_data();
    void baudRate();
    void dataBits_data();
    void dataBits();
    void parity_data();
    void parity();
    void stopBits_data();
    void stopBits();
    void flowControl_data();
    void flowControl();
    void unlistedValuesHaveTheirTexts();
    void copyTakesEveryField();
};

// The same values the setters fall back to: 9600 baud, 8 data bits, and 0 for no parity, one stop
// bit and no flow control.
void TestRS232SettingsBase::defaults()
{
    const RS232SettingsBase s;
    QVERIFY(s.portName.isEmpty());
    QCOMPARE(s.baudRate, 9600);
    QCOMPARE(s.dataBits, 8);
    QCOMPARE(s.parity, 0);
    QCOMPARE(s.stopBits, 0);
    QCOMPARE(s.flowControl, 0);
}

void TestRS232SettingsBase::baudRate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    // What the getter gives back, which need not be the text put in: "4800" is stored as 9600 and
    // reads back as "9600".
    QTest::addColumn<QString>("written");
    QTest::newRow("9600") << "9600" << 9600 << "9600";
    QTest::newRow("19200") << "19200" << 19200 << "19200";
    QTest::newRow("38400") << "38400" << 38400 << "38400";
    QTest::newRow("57600") << "57600" << 57600 << "57600";
    QTest::newRow("115200") << "115200" << 115200 << "115200";
    QTest::newRow("4800 unlisted") << "4800" << 9600 << "9600";
    // The text is matched as it stands, without trimming, so a blank in front is enough to lose
    // the speed.
    QTest::newRow("leading blank") << " 19200" << 9600 << "9600";
    QTest::newRow("empty") << "" << 9600 << "9600";
}

void TestRS232SettingsBase::baudRate()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, written);
    RS232SettingsBase s;
    // A setter that ignored an unlisted text would leave 115200 here, and the fallback rows would
    // fail.
    s.baudRate = 115200;
    s.setBaudRate(text);
    QCOMPARE(s.baudRate, value);
    QCOMPARE(s.baudRateString(), written);
}

void TestRS232SettingsBase::dataBits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("5") << "5" << 5;
    QTest::newRow("6") << "6" << 6;
    QTest::newRow("7") << "7" << 7;
    QTest::newRow("8") << "8" << 8;
    // A number out of range and a word end alike, at 8.
    QTest::newRow("9 falls back") << "9" << 8;
    QTest::newRow("text falls back") << "seven" << 8;
}

void TestRS232SettingsBase::dataBits()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    RS232SettingsBase s;
    s.dataBits = 5;
    s.setDataBits(text);
    QCOMPARE(s.dataBits, value);
    // The text is the plain number, so the table needs no column for it.
    QCOMPARE(s.dataBitsString(), QString::number(value));
}

void TestRS232SettingsBase::parity_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("none") << "none" << 0 << "none";
    QTest::newRow("odd") << "odd" << 1 << "odd";
    QTest::newRow("even") << "even" << 2 << "even";
    // Only the lower-case words are listed: "Even" is stored as 0, not 2, and the line would run
    // without parity.
    QTest::newRow("case matters: NONE") << "NONE" << 0 << "none";
    QTest::newRow("case matters: Even") << "Even" << 0 << "none";
}

void TestRS232SettingsBase::parity()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, written);
    RS232SettingsBase s;
    // Odd to begin with, so that a fall back to none is a visible change.
    s.parity = 1;
    s.setParity(text);
    QCOMPARE(s.parity, value);
    QCOMPARE(s.parityString(), written);
}

void TestRS232SettingsBase::stopBits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("written");
    // The stored value is a code, not a count: 0 means one stop bit and 2 means two. The code 1
    // has no listed text, as unlistedValuesHaveTheirTexts() shows, and "1.5" ends at 0, reading
    // back as "1".
    QTest::newRow("1") << "1" << 0 << "1";
    QTest::newRow("2") << "2" << 2 << "2";
    QTest::newRow("1.5 falls back") << "1.5" << 0 << "1";
}

void TestRS232SettingsBase::stopBits()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, written);
    RS232SettingsBase s;
    s.stopBits = 2;
    s.setStopBits(text);
    QCOMPARE(s.stopBits, value);
    QCOMPARE(s.stopBitsString(), written);
}

void TestRS232SettingsBase::flowControl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("none") << "none" << 0 << "none";
    QTest::newRow("hardware") << "hardware" << 1 << "hardware";
    QTest::newRow("xonxoff") << "xonxoff" << 2 << "xonxoff";
    // Stored as 0, the value of "none", so the word that was set cannot be read back.
    QTest::newRow("off reads back as none") << "off" << 0 << "none";
}

void TestRS232SettingsBase::flowControl()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QFETCH(QString, written);
    RS232SettingsBase s;
    s.flowControl = 2;
    s.setFlowControl(text);
    QCOMPARE(s.flowControl, value);
    QCOMPARE(s.flowControlString(), written);
}

void TestRS232SettingsBase::unlistedValuesHaveTheirTexts()
{
    RS232SettingsBase s;
    // Written straight into the fields, past the setters and their fallback. The getters have to
    // answer such numbers with a fixed text and not with that of some valid setting.
    s.baudRate = 4800;
    s.parity = 3;
    s.stopBits = 1;
    s.flowControl = 3;
    QCOMPARE(s.baudRateString(), QStringLiteral("Unlisted baudrate"));
    QCOMPARE(s.parityString(), QStringLiteral("Unlisted parity"));
    QCOMPARE(s.stopBitsString(), QStringLiteral("Unlisted stopbits"));
    QCOMPARE(s.flowControlString(), QStringLiteral("Unlisted flowcontrol"));
}

void TestRS232SettingsBase::copyTakesEveryField()
{
    RS232SettingsBase s;
    // Each field gets a value other than its default, so a copy that missed one would show: 7 data
    // bits would come out as 8, parity 2 as 0.
    s.portName = QStringLiteral("/dev/ttyUSB0");
    s.baudRate = 57600;
    s.dataBits = 7;
    s.parity = 2;
    s.stopBits = 2;
    s.flowControl = 1;

    RS232SettingsBase assigned;
    // Kept apart from the declaration: written as its initialiser, this would call the copy
    // constructor and leave the assignment untested.
    assigned = s;
    // One copy comes from the copy constructor, the other from the assignment, and both pass the
    // same checks.
    for (const RS232SettingsBase &c : {RS232SettingsBase(s), assigned}) {
        QCOMPARE(c.portName, s.portName);
        QCOMPARE(c.baudRate, 57600);
        QCOMPARE(c.dataBits, 7);
        QCOMPARE(c.parity, 2);
        QCOMPARE(c.stopBits, 2);
        QCOMPARE(c.flowControl, 1);
    }
    // It travels through a variant, as queued signals carry it.
    const QVariant v = QVariant::fromValue(s);
    // If the variant did not hold this type, value() would give a default record, whose port name
    // is empty.
    QCOMPARE(v.value<RS232SettingsBase>().portName, s.portName);
}

QTEST_GUILESS_MAIN(TestRS232SettingsBase)
#include "tst_rs232settingsbase.moc"
