/*
 * Checks the text form of HexDump: a header with the size, then lines of up to 16 bytes in hex
 * followed by the same bytes as text. Whole outputs are compared to the blank, through QTextStream
 * and through QDebug, whose automatic spacing widens the layout. Further tests cover a character
 * cut by a line break, and what move and swap do to the bytes and the codec name.
 */
#include "common/hexdump.h"

#include <QtTest>

class TestHexDump : public QObject
{
    Q_OBJECT

private slots:
    void textLayout_data();
    void textLayout();
    void multiByteCharacterCutBetweenLines();
    void debugLayout();
    void moveLeavesSourceEmpty();
};

namespace {

const QString Indent(15, QLatin1Char(' '));

QString textOf(const HexDump &dump)
{
    QString text;
    QTextStream stream(&text);
    stream << dump;
    stream.flush();
    return text;
}

// The text column starts at 54: two groups of eight bytes, each 8 * 3 - 1 = 23 characters plus a
// gap of 4. A short line is filled up to it: 3 bytes take 9 characters, so 45 blanks follow.
QString line(const QString &hex, const QString &text)
{
    return hex.leftJustified(54, QLatin1Char(' ')) + text;
}

} // namespace

void TestHexDump::textLayout_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");

    const QString head3 = "Bytearrray size = 3\n" + Indent;
    QTest::newRow("three bytes") << QByteArray("abc")
                                 << head3 + "61 62 63 " + QString(45, ' ') + "abc";
    QTest::newRow("empty") << QByteArray()
                           << "Bytearrray size = 0\n" + Indent + "Byte array is empty\n";
    QTest::newRow("eight bytes") << QByteArray("01234567")
                                 << "Bytearrray size = 8\n" + Indent + "30 31 32 33 34 35 36 37    "
            + QString(27, ' ') + "01234567";
    QTest::newRow("sixteen bytes") << QByteArray("0123456789abcdef")
                                   << "Bytearrray size = 16\n" + Indent
            + "30 31 32 33 34 35 36 37    38 39 61 62 63 64 65 66    0123456789abcdef";
    QTest::newRow("seventeen bytes") << QByteArray("0123456789abcdefg")
                                     << "Bytearrray size = 17\n" + Indent
            + "30 31 32 33 34 35 36 37    38 39 61 62 63 64 65 66    0123456789abcdef\n" + Indent
            + "67 " + QString(51, ' ') + "g";
    // Control bytes show as points; the hex column keeps the bytes.
    QTest::newRow("control bytes")
        << QByteArray("a\0\r\n\x1f b", 7)
        << "Bytearrray size = 7\n" + Indent + line("61 00 0d 0a 1f 20 62 ", "a.... b");
}

void TestHexDump::textLayout()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    QCOMPARE(textOf(HexDump(data)), expected);
}

void TestHexDump::multiByteCharacterCutBetweenLines()
{
    // 15 ASCII bytes, then a two-byte UTF-8 letter cut by the line break,
    // then a Windows-1251 letter for the second dump.
    const QByteArray utf8 = QByteArray(15, 'x') + QStringLiteral("жy").toUtf8();
    // The first dump line holds the 15 x and the first byte of the letter, the second its other
    // byte and y. The decoder has to keep its state over the break, so the letter shows whole on
    // the second line.
    const QString text = textOf(HexDump(utf8, "UTF-8"));
    const QStringList lines = text.split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(1).endsWith(QString(15, 'x')));
    QVERIFY(lines.at(2).endsWith(QStringLiteral("жy")));

    // High bytes are decoded, not replaced.
    const QString cp1251 = textOf(HexDump(QByteArray("\xe6", 1), "Windows-1251"));
    QVERIFY(cp1251.endsWith(line("e6 ", QStringLiteral("ж"))));
}

void TestHexDump::debugLayout()
{
    QString text;
    QDebug(&text) << HexDump(QByteArray("0123456789abcdefg"));
    // QDebug puts a blank after each item written, hence the two before 17 and the one at the very
    // end. With nospace(), below, the text equals the QTextStream form.
    QCOMPARE(text,
             "Bytearrray size =  17 \n" + Indent
                 + "30 31 32 33 34 35 36 37    38 39 61 62 63 64 65 66     0123456789abcdef \n"
                 + Indent + " " + "67 " + QString(51, ' ') + " g ");

    QString tight;
    QDebug(&tight).nospace() << HexDump(QByteArray("abc"));
    QCOMPARE(tight, textOf(HexDump(QByteArray("abc"))));
}

void TestHexDump::moveLeavesSourceEmpty()
{
    HexDump source(QByteArray("data"), "UTF-8");
    QCOMPARE(HexDump(QByteArray("x")).codecName, QByteArray("System"));
    HexDump target(std::move(source));
    QCOMPARE(target.data, QByteArray("data"));
    QCOMPARE(target.codecName, QByteArray("UTF-8"));
    // The source must end up with both fields empty, so a move that only copied them would fail
    // here.
    QVERIFY(source.data.isEmpty());
    QVERIFY(source.codecName.isEmpty());

    HexDump other(QByteArray("other"));
    other.swap(target);
    QCOMPARE(other.data, QByteArray("data"));
    // swap exchanges the codec names along with the bytes: target now has the default that other
    // was built with.
    QCOMPARE(target.codecName, QByteArray("System"));
}

QTEST_GUILESS_MAIN(TestHexDump)
#include "tst_hexdump.moc"
