/*
 * Compares the text JsonText writes with what QJsonDocument writes in its compact form, byte for
 * byte, and with digits spelled out in a table where a double would round the number. A second
 * part asks JsonText for the raw bytes of one top-level member of a JSON text. Every test is a
 * pair: the method ending in _data fills a table, and QtTest then calls the method of the same
 * name once per row, where QFETCH takes the columns by name.
 */
#include "common/jsontext.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <limits>

class TestJsonText : public QObject
{
    Q_OBJECT

private slots:
    void writtenAsQtWritesIt_data();
    void writtenAsQtWritesIt();
    void wholeNumbersKeepEveryDigit_data();
    void wholeNumbersKeepEveryDigit();
    void memberTextAsItStands_data();
    void memberTextAsItStands();
};

void TestJsonText::writtenAsQtWritesIt_data()
{
    QTest::addColumn<QVariant>("value");

    QString controls;
    // The 32 codes are appended one at a time because the first is NUL, which would end a string
    // literal.
    for (ushort code = 0; code < 0x20; ++code)
        controls += QChar(code);
    // One valid pair (d83c df7e), then a high half followed by "x" and a low half at the end: both
    // kinds of lone surrogate stand next to a whole pair.
    const QString surrogates
        = QString(QChar(0xd83c)) + QChar(0xdf7e) + QChar(0xd800) + "x" + QChar(0xdc00);
    // A hash has no order of its own, while a QJsonObject sorts its keys, so the writer has to
    // sort too for the texts to match.
    QVariantHash hash{{"b", 1}, {"a", QStringList{"x", ""}}, {"Я", QVariant()}};

    QTest::newRow("texts") << QVariant(QVariantMap{{"plain", "abc"},
                                                   {"empty", QString()},
                                                   {"specials", "\"\\/\x7f"},
                                                   {"controls", controls},
                                                   {"Кириллица", "Водка «Ёлка» №1 €"},
                                                   {"surrogates", surrogates}});
    // A double holds every whole number up to 2^53 = 9007199254740992 in size, so up to here plain
    // digits and a detour through double agree.
    QTest::newRow("small numbers") << QVariant(QVariantMap{{"int", -7},
                                                           {"uint", 7u},
                                                           {"long", qint64(-9007199254740992LL)},
                                                           {"ulong", quint64(9007199254740992ULL)},
                                                           {"zero", 0}});
    // JSON has no NaN, and Qt writes null for it.
    QTest::newRow("other kinds") << QVariant(
        QVariantMap{{"double", 12.5},
                    {"whole double", 3.0},
                    {"nan", std::numeric_limits<double>::quiet_NaN()},
                    {"bool", true},
                    {"false", false},
                    {"null", QVariant()},
                    {"date", QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC)},
                    {"bytes", QByteArray("bytes")},
                    {"short", QVariant::fromValue<short>(5)},
                    {"float", 0.1f}});
    QTest::newRow("nested") << QVariant(QVariantMap{
        {"list", QVariantList{1, "a", QVariantMap{{"k", QVariantList{}}}, QVariantList{}}},
        {"hash", hash},
        {"empty map", QVariantMap()}});
    QTest::newRow("list") << QVariant(QVariantList{QVariantMap{{"id", 5}}, "x", 2.25});
}

void TestJsonText::writtenAsQtWritesIt()
{
    QFETCH(QVariant, value);
    // The list row needs fromList(): toMap() on a list gives an empty map, and two empty objects
    // would compare equal whatever the row holds.
    if (value.userType() == QMetaType::QVariantList) {
        QCOMPARE(JsonText::fromList(value.toList()),
                 QJsonDocument(QJsonArray::fromVariantList(value.toList()))
                     .toJson(QJsonDocument::Compact));
    } else {
        QCOMPARE(JsonText::fromMap(value.toMap()),
                 QJsonDocument(QJsonObject::fromVariantMap(value.toMap()))
                     .toJson(QJsonDocument::Compact));
    }
}

// The expected digits are written out by hand. A double would lose them: 2^53 + 1 rounds back to
// 9007199254740992.
void TestJsonText::wholeNumbersKeepEveryDigit_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("19 digits, unsigned")
        << QVariant(quint64(1234567890123456789ULL)) << QByteArray("1234567890123456789");
    QTest::newRow("2^53 + 1") << QVariant(qint64(9007199254740993LL))
                              << QByteArray("9007199254740993");
    QTest::newRow("largest unsigned")
        << QVariant(std::numeric_limits<quint64>::max()) << QByteArray("18446744073709551615");
    // Its size, 9223372036854775808, is one more than the largest qint64, so code that negates the
    // number before printing it would overflow.
    QTest::newRow("smallest signed")
        << QVariant(std::numeric_limits<qint64>::min()) << QByteArray("-9223372036854775808");
    QTest::newRow("small") << QVariant(77) << QByteArray("77");
}

void TestJsonText::wholeNumbersKeepEveryDigit()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(JsonText::fromMap(QVariantMap{{"id", value}}), "{\"id\":" + expected + "}");
    // A list holding a list: braces around a single list would copy it.
    QVariantList nested;
    // The explicit QVariant makes the inner list one element. Appending a bare QVariantList would
    // join the two lists and give [77] in place of [[77]].
    nested << QVariant(QVariantList{value});
    QCOMPARE(JsonText::fromList(nested), "[[" + expected + "]]");
    // What Qt reads back is the same number.
    const QJsonDocument read = QJsonDocument::fromJson(JsonText::fromMap({{"id", value}}));
    // This holds for the largest unsigned row alone; 1234567890123456789 is below 2^63 and is
    // still read back.
    if (value.userType() == QMetaType::ULongLong && value.toULongLong() > quint64(LLONG_MAX))
        return; // beyond what Qt 5 reads as an integer
    QCOMPARE(read.object().value("id").toVariant().toLongLong(), value.toLongLong());
}

void TestJsonText::memberTextAsItStands_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("beyond the signed range")
        << QByteArray(R"({"name":"x","uid":18446744073709551615,"data":{}})")
        << QByteArray("18446744073709551615");
    // The blanks around the value are not part of it: the result is "12", not " 12 ".
    QTest::newRow("last member, spaces")
        << QByteArray(" {\n \"a\" : 1 ,\t\"uid\" : 12 } ") << QByteArray("12");
    // The name also stands in an inner object, as an array element and inside a string with
    // escaped quotes, so a plain search of the text would stop at the wrong place.
    QTest::newRow("nested members are not it")
        << QByteArray(R"({"data":{"uid":1,"l":[{"uid":2},"uid"]},"s":"\"uid\":3","uid":4})")
        << QByteArray("4");
    QTest::newRow("escaped key") << QByteArray(R"({"u\u0069d":5})") << QByteArray("5");
    QTest::newRow("the last of two") << QByteArray(R"({"uid":6,"uid":7})") << QByteArray("7");
    // The quotes stay, so a caller can tell the string "8" from the number 8.
    QTest::newRow("a string as it stands") << QByteArray(R"({"uid":"8"})") << QByteArray("\"8\"");
    QTest::newRow("none") << QByteArray(R"({"data":{"uid":1}})") << QByteArray();
    QTest::newRow("no object") << QByteArray("[1]") << QByteArray();
}

void TestJsonText::memberTextAsItStands()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, text);
    // A member that is not found gives an empty array. QByteArray compares a null and an empty
    // array as equal, so the table does not tell them apart.
    QCOMPARE(JsonText::memberText(json, QStringLiteral("uid")), text);
}

QTEST_GUILESS_MAIN(TestJsonText)
#include "tst_jsontext.moc"
