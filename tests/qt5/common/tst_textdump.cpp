/*
 * Writes TextDump values to a QTextStream and to QDebug and compares the layout: a single line
 * stays where it is, while several lines begin below, each one indented. The bytes are decoded
 * with the codec named beside them. The constructors are tested for a null pointer and for a move.
 */
#include "common/textdump.h"

#include <QtTest>

class TestTextDump : public QObject
{
    Q_OBJECT

private slots:
    void textLayout_data();
    void textLayout();
    void debugLayout();
    void constructors();
};

namespace {

const QString Indent(15, QLatin1Char(' '));

QString textOf(const TextDump &dump)
{
    QString text;
    QTextStream stream(&text);
    stream << dump;
    stream.flush();
    return text;
}

} // namespace

void TestTextDump::textLayout_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QString>("expected");

    QTest::newRow("one line stays in place") << QByteArray("plain") << QByteArray() << "plain";
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << QByteArray()
                           << "\n" + Indent + "a\n" + Indent + "b";
    // Any number of CR before the LF belongs to one line end, so no empty line appears between "a"
    // and "b".
    QTest::newRow("CR CR LF folds too")
        << QByteArray("a\r\r\nb") << QByteArray() << "\n" + Indent + "a\n" + Indent + "b";
    // The text after the last line end is empty but still gets its indent.
    QTest::newRow("trailing line end")
        << QByteArray("a\n") << QByteArray() << "\n" + Indent + "a\n" + Indent;
    QTest::newRow("Windows-1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2\n!")
                                  << QByteArray("Windows-1251")
                                  << "\n" + Indent + QStringLiteral("Привет") + "\n" + Indent + "!";
}

void TestTextDump::textLayout()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, codec);
    QFETCH(QString, expected);
    QCOMPARE(textOf(TextDump(data, codec)), expected);
}

void TestTextDump::debugLayout()
{
    QString text;
    // The temporary QDebug ends with the statement. The blank after the text is the one QDebug
    // puts after each item.
    QDebug(&text).noquote() << TextDump("a\nb");
    QCOMPARE(text, "\n" + Indent + "a\n" + Indent + "b ");

    QString quoted;
    QDebug(&quoted) << TextDump("x");
    QCOMPARE(quoted, QStringLiteral("\"x\" "));
}

void TestTextDump::constructors()
{
    // A typed pointer picks the constructor for C strings; a null one counts as empty text with
    // the codec "System".
    const char *none = nullptr;
    TextDump empty(none);
    QVERIFY(empty.data.isEmpty());
    QCOMPARE(empty.codecName, QByteArray("System"));

    TextDump source("text", "UTF-8");
    TextDump target(std::move(source));
    QCOMPARE(target.data, QByteArray("text"));
    // The source is read after the move on purpose: both fields must have been left empty.
    QVERIFY(source.data.isEmpty());
    QVERIFY(source.codecName.isEmpty());
}

QTEST_GUILESS_MAIN(TestTextDump)
#include "tst_textdump.moc"
