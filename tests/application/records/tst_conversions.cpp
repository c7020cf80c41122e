/*
 * Fixes the exact results of the conversions between texts and fixed-point integers, and of the
 * helpers for scanned marks and XML text. Quantities count ten-thousandths, litres thousandths and
 * money hundredths, and the rows probe truncation, blanks, signs and the limits of the integer
 * types. Readers of quantities and money answer 0 for a bad text and log it, so those tests also
 * inspect the captured warnings; the litre reader answers -1. Round-trip tests tie each writer to
 * its reader.
 */
#include "fixtures/logcapture.h"
#include "records/conversions.h"

#include <QtTest>

#include <limits>

namespace {

// What is wrong with the warnings of a reading: a text that is no number
// must be named in exactly one, any other text in none.
QString wrongWarnings(const QStringList &warnings, bool logged, const QString &text)
{
    // The count is checked first, since at(0) below needs a warning to be there.
    if (warnings.size() != (logged ? 1 : 0))
        return QStringLiteral("warnings: [%1]").arg(warnings.join(QStringLiteral("; ")));
    // The text must stand in double quotes exactly as it was passed in, for example "12a". An
    // empty result means nothing is wrong, and the callers hand any other result to QVERIFY2 as
    // the failure message.
    if (logged && !warnings.at(0).contains('"' + text + '"'))
        return QStringLiteral("not named in: %1").arg(warnings.at(0));
    return QString();
}

} // namespace

// QtTest runs a slot once per row of the slot that has the same name plus _data. Both names must
// be changed together, or the test loses its rows.
class TestConversions : public QObject
{
    Q_OBJECT

private slots:
    void intPowMultipliesAndWraps();
    void keyboardLayoutIsRepaired_data();
    void keyboardLayoutIsRepaired();
    void quantityIsReadFromText_data();
    void quantityIsReadFromText();
    void quantityIsWrittenWithFourDecimals_data();
    void quantityIsWrittenWithFourDecimals();
    void quantityRoundTrips_data();
    void quantityRoundTrips();
    void litresAreReadExactly_data();
    void litresAreReadExactly();
    void moneyIsWrittenWithTwoDecimals_data();
    void moneyIsWrittenWithTwoDecimals();
    void moneyIsReadFromText_data();
    void moneyIsReadFromText();
    void moneyRoundTrips_data();
    void moneyRoundTrips();
    void replaceUnlessPresentKeepsExistingReplacement();
    void escapeXmlMakesTextSafe_data();
    void escapeXmlMakesTextSafe();
    void escapedTextParsesBack();
    void alcoholCodeIsTakenFromMark_data();
    void alcoholCodeIsTakenFromMark();
};

void TestConversions::intPowMultipliesAndWraps()
{
    QCOMPARE(intPow(10, 0), quint64(1));
    // No factors at all give 1, even for base 0.
    QCOMPARE(intPow(0, 0), quint64(1));
    QCOMPARE(intPow(10, 4), quint64(10000));
    QCOMPARE(intPow(2, 63), quint64(1) << 63);
    // The result is kept modulo 2 to the 64th, so the first power of two that no longer fits
    // becomes 0.
    QCOMPARE(intPow(2, 64), quint64(0));
    // The largest power of ten that fits in 64 unsigned bits.
    QCOMPARE(intPow(10, 19), quint64(10000000000000000000ULL));
}

// A Cyrillic letter is replaced by the Latin letter on the same key, and the result is
// upper-cased: й shares its key with Q, ц with W. This restores a code that was typed or scanned
// with the Russian layout active.
void TestConversions::keyboardLayoutIsRepaired_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("cyrillic keys") << QStringLiteral("йцук123") << QStringLiteral("QWER123");
    QTest::newRow("latin upper-cased") << QStringLiteral("abc") << QStringLiteral("ABC");
    // These keys carry no letter in the Latin layout, so the characters stay Cyrillic and are only
    // upper-cased.
    QTest::newRow("keys without latin letter")
        << QStringLiteral("хжъэбюё") << QStringLiteral("ХЖЪЭБЮЁ");
    // The three letter rows in keyboard order, covering all 26 Latin letters.
    QTest::newRow("whole rows") << QStringLiteral("ЙЦУКЕНГШЩЗФЫВАПРОЛДЯЧСМИТЬ")
                                << QStringLiteral("QWERTYUIOPASDFGHJKLZXCVBNM");
    // Latin and Cyrillic letters may be mixed in one text. Digits and punctuation pass unchanged,
    // while ф becomes A and Й becomes Q.
    QTest::newRow("mixed scan") << QStringLiteral("22n0000ф1ЙЙ,.-")
                                << QStringLiteral("22N0000A1QQ,.-");
    QTest::newRow("empty") << QString() << QString();
}

void TestConversions::keyboardLayoutIsRepaired()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(fixKeyboardLayout(text), expected);
}

// A quantity is a count of ten-thousandths, so "0.05" reads as 500 and "12" as 120000. Point and
// comma both separate the decimals. A text that is no number, or whose value does not fit 32
// signed bits, gives 0 with a warning; an empty text gives 0 without one.
void TestConversions::quantityIsReadFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("expected");
    QTest::addColumn<bool>("logged"); // a text that is no number is named in the log

    QTest::newRow("point") << "0.05" << 500 << false;
    QTest::newRow("comma") << "0,05" << 500 << false;
    QTest::newRow("three decimals comma") << "0,012" << 120 << false;
    QTest::newRow("one decimal") << "0.1" << 1000 << false;
    QTest::newRow("whole packed count") << "12" << 120000 << false;
    QTest::newRow("egais three decimals") << "10.000" << 100000 << false;
    QTest::newRow("four decimals") << "1.2345" << 12345 << false;
    // Only four decimals count and the rest are cut: 0.0123|45 leaves 123.
    QTest::newRow("fifth decimal dropped") << "0.012345" << 123 << false;
    QTest::newRow("seventh decimal dropped") << "0.0123456" << 123 << false;
    QTest::newRow("below resolution") << "0.00005" << 0 << false;
    QTest::newRow("negative") << "-0.05" << -500 << false;
    // Cutting the digits of -0.0001|9 leaves -1; rounding down would give -2.
    QTest::newRow("negative truncates toward zero") << "-0.00019" << -1 << false;
    QTest::newRow("plus sign") << "+2.5" << 25000 << false;
    QTest::newRow("separator at end") << "1." << 10000 << false;
    QTest::newRow("separator at start") << ".5" << 5000 << false;
    QTest::newRow("empty") << "" << 0 << false;
    QTest::newRow("letters") << "12a" << 0 << true;
    QTest::newRow("only a sign") << "-" << 0 << true;
    QTest::newRow("blank inside") << "1 000" << 0 << true;
    // Exponents are refused here, though moneyFromString accepts them.
    QTest::newRow("exponent") << "1e3" << 0 << true;
    // 214748.3647 is 2147483647 steps, the most a qint32 holds. One step more, in the row "above
    // 32 bits", must be refused and logged instead of wrapping to a negative quantity.
    QTest::newRow("largest") << "214748.3647" << std::numeric_limits<qint32>::max() << false;
    QTest::newRow("smallest") << "-214748.3648" << std::numeric_limits<qint32>::min() << false;
    QTest::newRow("above 32 bits") << "214748.3648" << 0 << true;
    QTest::newRow("far above 32 bits") << "99999999999999999999999.5" << 0 << true;
    // The value decides about overflow, not the length of the text, so long runs of zeros before
    // or after the separator do no harm.
    QTest::newRow("long zero fraction") << "0.0000000000000000000000001" << 0 << false;
    QTest::newRow("many leading zeros") << "0000000000000000000000012.5" << 125000 << false;
    // Every character after the first point counts as a decimal place.
    QTest::newRow("two points") << "1.2.3" << 1230 << false;
    // The schema's decimal type collapses blanks around the number.
    QTest::newRow("blanks around") << " 12.5 " << 125000 << false;
    QTest::newRow("tab and line ends") << "\t\r\n0,05\n" << 500 << false;
    // Once the outer blanks are gone this is the empty text, so nothing is logged.
    QTest::newRow("blanks only") << " \t\n" << 0 << false;
    // Blanks are dropped only around the number; between sign and digits they make it unreadable.
    QTest::newRow("blank after the sign") << "- 1" << 0 << true;
}

void TestConversions::quantityIsReadFromText()
{
    QFETCH(QString, text);
    QFETCH(qint32, expected);
    QFETCH(bool, logged);
    // Has to exist before the conversion runs, or a warning logged by it would be missed.
    LogCapture log;
    QCOMPARE(quantityFromString(text), expected);
    const QString wrong = wrongWarnings(log.warnings(), logged, text);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestConversions::quantityIsWrittenWithFourDecimals_data()
{
    // The column is 64 bits wide so that signed and unsigned 32-bit quantities can share one
    // writer.
    QTest::addColumn<qint64>("quantity");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << qint64(0) << "0.0000";
    // The decimals are padded with zeros to four places: 5 is 0 units and 0005, not "0.5".
    QTest::newRow("one step") << qint64(5) << "0.0005";
    QTest::newRow("below one") << qint64(500) << "0.0500";
    QTest::newRow("three digits") << qint64(999) << "0.0999";
    QTest::newRow("half") << qint64(5000) << "0.5000";
    QTest::newRow("one unit") << qint64(10000) << "1.0000";
    QTest::newRow("units and decimals") << qint64(12345) << "1.2345";
    QTest::newRow("largest signed") << qint64(std::numeric_limits<qint32>::max()) << "214748.3647";
    QTest::newRow("largest unsigned")
        << qint64(std::numeric_limits<quint32>::max()) << "429496.7295";
    // A negative quantity keeps its sign instead of wrapping to a huge number.
    QTest::newRow("negative") << qint64(-500) << "-0.0500";
    QTest::newRow("negative units") << qint64(-12345) << "-1.2345";
    // The magnitude, 2147483648, does not fit a qint32, so it has to be formed in 64 bits.
    QTest::newRow("smallest signed")
        << qint64(std::numeric_limits<qint32>::min()) << "-214748.3648";
}

void TestConversions::quantityIsWrittenWithFourDecimals()
{
    QFETCH(qint64, quantity);
    QFETCH(QString, expected);
    QCOMPARE(quantityToString(quantity), expected);
}

void TestConversions::quantityRoundTrips_data()
{
    QTest::addColumn<qint32>("quantity");
    // Includes both ends of the range and values between -1 and 1 unit, where the sign stands
    // before a zero: -500 is written "-0.0500" and must not come back as 500.
    for (const qint32 q : {0, 1, 5, 500, 9999, 10000, 123456789, -1, -500, -10000,
                           std::numeric_limits<qint32>::max(), std::numeric_limits<qint32>::min()})
        QTest::newRow(qPrintable(QString::number(q))) << q;
}

void TestConversions::quantityRoundTrips()
{
    QFETCH(qint32, quantity);
    QCOMPARE(quantityFromString(quantityToString(quantity)), quantity);
}

// This reader is stricter than the one for quantities: it wants at least one digit before the
// separator, at most three after it and no sign. The result counts thousandths, so "1.5" gives
// 1500. A refused text, the empty one included, gives -1.
void TestConversions::litresAreReadExactly_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("millilitres");
    QTest::newRow("one decimal") << "1.5" << qint64(1500);
    QTest::newRow("whole") << "2" << qint64(2000);
    QTest::newRow("comma") << "0,125" << qint64(125);
    QTest::newRow("three decimals") << "1.500" << qint64(1500);
    QTest::newRow("point without decimals") << "3." << qint64(3000);
    QTest::newRow("blanks around") << " 0.75 " << qint64(750);
    // 4294967295 is the largest unsigned 32-bit number; one thousandth more is refused.
    QTest::newRow("largest") << "4294967.295" << qint64(4294967295);
    QTest::newRow("past 32 bits") << "4294967.296" << qint64(-1);
    QTest::newRow("far past 32 bits") << "99999999999999999999" << qint64(-1);
    // A digit beyond the resolution is an error here, where quantityFromString would cut it off.
    QTest::newRow("fourth decimal") << "1.2345" << qint64(-1);
    // No negative text is accepted, so -1 can never be mistaken for a volume.
    QTest::newRow("negative") << "-1" << qint64(-1);
    QTest::newRow("sign") << "+1" << qint64(-1);
    QTest::newRow("letters") << "1.5л" << qint64(-1);
    QTest::newRow("two separators") << "1.5.0" << qint64(-1);
    QTest::newRow("no whole part") << ".5" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void TestConversions::litresAreReadExactly()
{
    QFETCH(QString, text);
    QFETCH(qint64, millilitres);
    QCOMPARE(litresFromString(text), millilitres);
}

// Amounts count hundredths and are written with a point, two decimals and no grouping, so 12345
// gives "123.45" and 5 gives "0.05".
void TestConversions::moneyIsWrittenWithTwoDecimals_data()
{
    QTest::addColumn<qint64>("amount");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << qint64(0) << "0.00";
    QTest::newRow("one kopeck") << qint64(1) << "0.01";
    QTest::newRow("five kopecks") << qint64(5) << "0.05";
    QTest::newRow("one rouble") << qint64(100) << "1.00";
    QTest::newRow("one fifty") << qint64(150) << "1.50";
    QTest::newRow("roubles and kopecks") << qint64(12345) << "123.45";
    QTest::newRow("no grouping") << qint64(123456789) << "1234567.89";
    // A double holds integers exactly only up to 2 to the 53rd, about 9 times 10 to the 15th. The
    // last digits here survive only if the amount stays an integer throughout.
    QTest::newRow("beyond double precision")
        << qint64(1234567890123456789LL) << "12345678901234567.89";
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "92233720368547758.07";
    // A negative amount (a returned cheque position) keeps its sign.
    QTest::newRow("negative") << qint64(-150) << "-1.50";
    QTest::newRow("negative kopeck") << qint64(-1) << "-0.01";
    // The magnitude is one more than the largest qint64, so simply negating the amount would
    // overflow.
    QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << "-92233720368547758.08";
}

void TestConversions::moneyIsWrittenWithTwoDecimals()
{
    QFETCH(qint64, amount);
    QFETCH(QString, expected);
    QCOMPARE(moneyToString(amount), expected);
}

// Money is read into hundredths: a point separates the decimals, an exponent is allowed and digits
// past the second decimal are cut. A text that is no number, or whose amount exceeds 64 bits,
// gives 0 with a warning.
void TestConversions::moneyIsReadFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<bool>("logged"); // a text that is no number is named in the log

    QTest::newRow("one decimal") << "1.5" << qint64(150) << false;
    QTest::newRow("two decimals") << "1.50" << qint64(150) << false;
    // In doubles 0.29 times 100 is slightly less than 29 and would be cut to 28, so the digits
    // have to be read as integers.
    QTest::newRow("binary-inexact decimals") << "0.29" << qint64(29) << false;
    QTest::newRow("inexact larger") << "1234567.89" << qint64(123456789) << false;
    QTest::newRow("third decimal dropped") << "1.005" << qint64(100) << false;
    QTest::newRow("third decimal nine dropped") << "0.999" << qint64(99) << false;
    QTest::newRow("whole") << "12" << qint64(1200) << false;
    QTest::newRow("no integer digits") << ".5" << qint64(50) << false;
    QTest::newRow("point at end") << "7." << qint64(700) << false;
    QTest::newRow("negative") << "-1.5" << qint64(-150) << false;
    // Cutting -0.01|9 leaves -1, as the sign plays no part in dropping digits.
    QTest::newRow("negative truncates toward zero") << "-0.019" << qint64(-1) << false;
    QTest::newRow("plus") << "+3.10" << qint64(310) << false;
    QTest::newRow("exponent") << "1e2" << qint64(10000) << false;
    QTest::newRow("negative exponent") << "15E-1" << qint64(150) << false;
    // The exponent must be applied before decimals are cut: 1.2345e2 is 123.45 and gives 12345.
    // Cutting to 1.23 first would give 12300.
    QTest::newRow("exponent with fraction") << "1.2345e2" << qint64(12345) << false;
    QTest::newRow("exponent below resolution") << "1e-3" << qint64(0) << false;
    // The exponent itself is too large for any integer type, but the amount is merely too small to
    // count, so the answer is 0 without a warning.
    QTest::newRow("huge negative exponent") << "5e-99999999999999999999" << qint64(0) << false;
    // Unlike in quantities and litres, a comma is no separator here.
    QTest::newRow("comma separator") << "1,50" << qint64(0) << true;
    QTest::newRow("empty") << "" << qint64(0) << false;
    QTest::newRow("letters") << "abc" << qint64(0) << true;
    QTest::newRow("trailing letters") << "1.5kg" << qint64(0) << true;
    QTest::newRow("exponent without digits") << "1e" << qint64(0) << true;
    QTest::newRow("lone point") << "." << qint64(0) << true;
    QTest::newRow("infinity") << "inf" << qint64(0) << true;
    QTest::newRow("largest") << "92233720368547758.07" << std::numeric_limits<qint64>::max()
                             << false;
    QTest::newRow("smallest") << "-92233720368547758.08" << std::numeric_limits<qint64>::min()
                              << false;
    // One hundredth above the largest amount; the same digits with a minus sign still fit, as the
    // row before shows.
    QTest::newRow("above 64 bits") << "92233720368547758.08" << qint64(0) << true;
    QTest::newRow("huge exponent") << "1e99999999999999999999" << qint64(0) << true;
    // Zero stays zero whatever the exponent, so a large exponent alone must not be reported as
    // overflow.
    QTest::newRow("zero with huge exponent") << "0e99999" << qint64(0) << false;
    // As the C locale and the schema's decimal type read it: blanks around
    // the number are no part of it.
    QTest::newRow("blanks around") << " 499.00 " << qint64(49900) << false;
    QTest::newRow("leading blank of an attribute") << " 1.50" << qint64(150) << false;
    QTest::newRow("tab and line ends") << "\r\n\t-1.5\t\n" << qint64(-150) << false;
    QTest::newRow("blanks only") << "  " << qint64(0) << false;
    QTest::newRow("blank inside") << "1 000.00" << qint64(0) << true;
}

void TestConversions::moneyIsReadFromText()
{
    QFETCH(QString, text);
    QFETCH(qint64, expected);
    QFETCH(bool, logged);
    LogCapture log;
    QCOMPARE(moneyFromString(text), expected);
    const QString wrong = wrongWarnings(log.warnings(), logged, text);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestConversions::moneyRoundTrips_data()
{
    QTest::addColumn<qint64>("amount");
    // Both 64-bit limits are included. The smallest is the hard one, since its digits without the
    // sign are out of range for a qint64.
    for (const qint64 a : {qint64(0), qint64(1), qint64(29), qint64(150), qint64(99999),
                           qint64(1000000000000000LL), qint64(-1), qint64(-12345),
                           std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()})
        QTest::newRow(qPrintable(QString::number(a))) << a;
}

void TestConversions::moneyRoundTrips()
{
    QFETCH(qint64, amount);
    QCOMPARE(moneyFromString(moneyToString(amount)), amount);
}

void TestConversions::replaceUnlessPresentKeepsExistingReplacement()
{
    // Holds a bare ampersand, one that already begins the replacement and two in a row. The second
    // stays as it is, the other three are replaced once each, and the ampersands just inserted are
    // not matched again.
    QString text = QStringLiteral("a&b &amp; c&&");
    replaceUnlessPresent(text, QStringLiteral("&"), QStringLiteral("&amp;"));
    QCOMPARE(text, QStringLiteral("a&amp;b &amp; c&amp;&amp;"));

    // Case-sensitive search.
    text = QStringLiteral("aAa");
    replaceUnlessPresent(text, QStringLiteral("a"), QStringLiteral("b"));
    QCOMPARE(text, QStringLiteral("bAb"));

    // An empty pattern changes nothing (and must not loop forever).
    text = QStringLiteral("abc");
    replaceUnlessPresent(text, QString(), QStringLiteral("x"));
    QCOMPARE(text, QStringLiteral("abc"));
}

// An ampersand becomes &amp; unless it already starts one, and each angle bracket becomes a double
// quote, not an entity. The brackets are therefore lost for good.
void TestConversions::escapeXmlMakesTextSafe_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ampersand") << "A & B"
                               << "A &amp; B";
    // Text that was escaped before is not escaped twice.
    QTest::newRow("already escaped") << "A &amp; B"
                                     << "A &amp; B";
    // Only &amp; is recognised as already escaped. In any other entity the ampersand is escaped,
    // so a parser gives back the literal characters &lt; and no bracket.
    QTest::newRow("other entity") << "A &lt; B"
                                  << "A &amp;lt; B";
    QTest::newRow("angle brackets") << "a<b>c"
                                    << "a\"b\"c";
    QTest::newRow("quotes stay") << "ООО \"Вина\" 'и'"
                                 << "ООО \"Вина\" 'и'";
    QTest::newRow("empty") << ""
                           << "";
    // The brackets turn into quotes, the lone ampersand is escaped and the finished &amp; at the
    // end is kept.
    QTest::newRow("all together") << "<&>&amp;"
                                  << "\"&amp;\"&amp;";
}

void TestConversions::escapeXmlMakesTextSafe()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(escapeXml(text), expected);
}

void TestConversions::escapedTextParsesBack()
{
    const QString text = QStringLiteral("ООО \"Рога & Копыта\" <опт>");
    const QString xml = QStringLiteral("<a>%1</a>").arg(escapeXml(text));
    QXmlStreamReader reader(xml);
    // readElementText needs the reader to stand on a start element, so it is moved to the root
    // first.
    reader.readNextStartElement();
    // The ampersand and the quotes come back as they were, while the angle brackets return as
    // double quotes.
    QCOMPARE(reader.readElementText(), QStringLiteral("ООО \"Рога & Копыта\" \"опт\""));
    QVERIFY(!reader.hasError());
}

// The first three characters are skipped, and up to sixteen after them are read as a base-36
// number with upper-case digits. The result is written in decimal, padded with zeros to 19 places.
void TestConversions::alcoholCodeIsTakenFromMark_data()
{
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("expected");

    QTest::newRow("one") << "XYZ0000000000000001"
                         << "0000000000000000001";
    QTest::newRow("letters") << "22N000000000000000Z"
                             << "0000000000000000035";
    // Seventeen characters follow the prefix; the last 0 is ignored, so the code is 1 and not 36.
    QTest::newRow("characters past the nineteenth ignored") << "abc00000000000000010"
                                                            << "0000000000000000001";
    // Only fifteen characters follow the prefix here, all of them are read, and 10 in base 36 is
    // 36.
    QTest::newRow("two base-36 digits") << "abc000000000000010"
                                        << "0000000000000000036";
    QTest::newRow("three characters") << "22N"
                                      << "0000000000000000000";
    QTest::newRow("empty") << ""
                           << "0000000000000000000";
    // A short mark is read as far as it goes: 1Z is 1 * 36 + 35 = 71.
    QTest::newRow("short") << "22N1Z"
                           << "0000000000000000071";
    // A lower-case z is not read as 35, so the mark must be in upper case before its code is
    // taken.
    QTest::newRow("lower case counts as zero") << "22N000000000000000z"
                                               << "0000000000000000000";
    // A mark as scanned from a bottle: characters 4 to 19 are the code.
    QTest::newRow("full mark")
        << "22N00001BT3LNZ3L5K711FO90504001001049RRVTP5MI7UBCTEDHKS9RE5LHY3JB9O0"
        << "0174794846591848039";
    // Twelve Z digits are 36 to the 12th minus 1, which already fills all 19 decimal places
    // without padding.
    QTest::newRow("largest twelve base-36 digits") << "22N0000ZZZZZZZZZZZZ"
                                                   << "4738381338321616895";
}

void TestConversions::alcoholCodeIsTakenFromMark()
{
    QFETCH(QString, mark);
    QFETCH(QString, expected);
    QCOMPARE(alcCodeFromPdf417(mark), expected);
    // Padding sets a least width and cuts nothing, so the check is a lower bound. Even an empty
    // mark must reach it.
    QVERIFY(alcCodeFromPdf417(mark).size() >= 19);
}

// Needs no display, as it runs with a QCoreApplication. The moc include below supplies the code
// for the Q_OBJECT class declared in this source file.
QTEST_GUILESS_MAIN(TestConversions)
#include "tst_conversions.moc"
