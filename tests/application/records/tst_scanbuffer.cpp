/*
 * Checks how key codes from a scanner become text, in two data-driven tests. The first sends
 * single codes through scannerKeyCharacter() and ScanBuffer::isScannerKey(). The second feeds
 * whole key sequences to one ScanBuffer and collects the text each time a Return ends a code.
 * Cyrillic letters keep their form in the first function and come out of the buffer as Latin ones.
 */
#include "records/conversions.h"
#include "records/scanbuffer.h"

#include <QtTest>

// A scanned code collected from key codes: which keys belong to it, where it
// ends, and the Russian layout undone.
class TestScanBuffer : public QObject
{
    Q_OBJECT

private slots:
    void keysOfACode_data();
    void keysOfACode();
    void codeEndsOnReturn_data();
    void codeEndsOnReturn();
};

void TestScanBuffer::keysOfACode_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("character"); // empty: no part of a code

    QTest::newRow("0 is the first") << int(Qt::Key_0) << "0";
    QTest::newRow("below 0") << int(Qt::Key_Slash) << "";
    QTest::newRow("letter") << int(Qt::Key_Q) << "Q";
    QTest::newRow("z is the last") << 122 << "z";
    QTest::newRow("above z") << 123 << "";
    QTest::newRow("space") << int(Qt::Key_Space) << "";
    QTest::newRow("cyrillic Й") << 0x0419 << "Й";
    QTest::newRow("cyrillic Ь") << 0x042C << "Ь";
    QTest::newRow("cyrillic Х has no Latin letter") << 0x0425 << "";
    QTest::newRow("lower-case й is no key code") << 0x0439 << "";
    QTest::newRow("return ends, is no character") << int(Qt::Key_Return) << "";
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << "";
    QTest::newRow("shift") << int(Qt::Key_Shift) << "";
    QTest::newRow("negative") << -1 << "";
}

void TestScanBuffer::keysOfACode()
{
    QFETCH(int, key);
    QFETCH(QString, character);

    // A key outside a code gives a null QChar, turned into an empty string here so that one column
    // describes both outcomes.
    const QChar c = scannerKeyCharacter(key);
    QCOMPARE(c.isNull() ? QString() : QString(c), character);
    // Return is the one key accepted without having a character: the buffer needs it as the end
    // mark.
    QCOMPARE(ScanBuffer::isScannerKey(key), !character.isEmpty() || key == Qt::Key_Return);
}

void TestScanBuffer::codeEndsOnReturn_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("left"); // still in the buffer

    const int ret = Qt::Key_Return;
    QTest::newRow("latin") << QList<int>{'2', '2', 'N', 'A', ret} << QStringList{"22NA"} << "";
    // "22ЫФ" typed in the Russian layout is "22SA".
    QTest::newRow("russian layout")
        << QList<int>{'2', '2', 0x042B, 0x0424, ret} << QStringList{"22SA"} << "";
    QTest::newRow("other keys dropped")
        << QList<int>{'1', Qt::Key_Shift, Qt::Key_Enter, Qt::Key_Space, '2', ret}
        << QStringList{"12"} << "";
    QTest::newRow("empty code") << QList<int>{ret} << QStringList{""} << "";
    QTest::newRow("two codes and a start")
        << QList<int>{'1', ret, '2', ret, '3'} << QStringList{"1", "2"} << "3";
    QTest::newRow("lower-case key codes upper-cased")
        << QList<int>{'a', 'b', ret} << QStringList{"AB"} << "";
}

void TestScanBuffer::codeEndsOnReturn()
{
    QFETCH(QList<int>, keys);
    QFETCH(QStringList, codes);
    QFETCH(QString, left);

    ScanBuffer buffer;
    QStringList ended;
    for (int key : keys) {
        // The marker shows that takeKey() writes the code only when it returns true. For '1',
        // Return, '2', Return, '3' it is overwritten twice, and the last '3' stays in text().
        QString code = QStringLiteral("unchanged");
        if (buffer.takeKey(key, &code))
            ended << code;
        else
            QCOMPARE(code, QStringLiteral("unchanged"));
    }
    QCOMPARE(ended, codes);
    QCOMPARE(buffer.text(), left);
    buffer.clear();
    // After clear() a lone Return still ends a code, and the second argument may be left out.
    QVERIFY(buffer.takeKey(Qt::Key_Return));
}

QTEST_MAIN(TestScanBuffer)
#include "tst_scanbuffer.moc"
