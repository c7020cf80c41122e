#include "records/conversions.h"

#include <QDebug>
#include <QLocale>

#include <cmath>
#include <limits>

namespace {

bool isDecimalDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Reads a run of decimal digits without leading zeros ("" for zero) as an
// unsigned number no larger than limit. Returns false when it is larger.
bool digitsToMagnitude(const QString &digits, quint64 limit, quint64 &value)
{
    // 19 digits always fit in 64 unsigned bits; more never fit in the limits used.
    if (digits.size() > 19)
        return false;
    value = 0;
    for (const QChar c : digits)
        value = value * 10 + static_cast<quint64>(c.unicode() - '0');
    return value <= limit;
}

QString removeLeadingZeros(const QString &digits)
{
    int first = 0;
    while (first < digits.size() && digits.at(first) == QLatin1Char('0'))
        ++first;
    return digits.mid(first);
}

// Writes |value| with a point before its last `decimals` digits, at least one
// digit before the point, and a minus sign for a negative value.
QString fixedPointText(qint64 value, int decimals)
{
    const quint64 magnitude
        = value < 0 ? quint64(0) - static_cast<quint64>(value) : static_cast<quint64>(value);
    QString text = QString::number(magnitude).rightJustified(decimals + 1, QLatin1Char('0'));
    text.insert(text.size() - decimals, QLatin1Char('.'));
    if (value < 0)
        text.prepend(QLatin1Char('-'));
    return text;
}

// Applies a sign to a magnitude already checked against the signed range.
qint64 signedValue(quint64 magnitude, bool negative)
{
    return negative ? static_cast<qint64>(quint64(0) - magnitude) : static_cast<qint64>(magnitude);
}

} // namespace

quint64 intPow(quint32 base, quint32 exponent)
{
    quint64 result = 1;
    for (quint32 i = 0; i < exponent; ++i)
        result *= base;
    return result;
}

namespace {

// The Cyrillic letters whose keys carry, in order, the Latin letters
// QWERTYUIOPASDFGHJKLZXCVBNM.
const QString &layoutCyrillic()
{
    static const QString letters = QStringLiteral("ЙЦУКЕНГШЩЗФЫВАПРОЛДЯЧСМИТЬ");
    return letters;
}

} // namespace

QString fixKeyboardLayout(const QString &text)
{
    static const QString latin = QStringLiteral("QWERTYUIOPASDFGHJKLZXCVBNM");

    QString result = text.toUpper();
    for (QChar &c : result) {
        const int index = layoutCyrillic().indexOf(c);
        if (index >= 0)
            c = latin.at(index);
    }
    return result;
}

QChar scannerKeyCharacter(int key)
{
    if (key >= 48 && key <= 122)
        return QChar(key);
    // Qt gives a Cyrillic letter key the code of its upper-case letter.
    if (key < 0 || key > 0xFFFF)
        return QChar();
    const QChar letter(key);
    return layoutCyrillic().contains(letter) ? letter : QChar();
}

namespace {

// A number lost to 0 is named in the log, cut short: the text comes from a
// document and may be of any length.
void warnNotANumber(const QString &what, const QString &text)
{
    const int shown = 64;
    const QString cut = text.size() > shown ? text.left(shown) + QStringLiteral("…") : text;
    qWarning().noquote()
        << QStringLiteral("%1 \"%2\" не прочитано как число, взят 0").arg(what, cut);
}

// The schema's decimal type collapses blanks around a number, so a document
// may carry them; an absent value (no text at all) is no fault.
template<typename T>
T readNumber(const QString &text, const QString &what, bool (*read)(const QString &, T &))
{
    const QString number = text.trimmed();
    T value = 0;
    if (!read(number, value) && !number.isEmpty())
        warnNotANumber(what, text);
    return value;
}

// The count of 1/10000 units of a decimal text; false for a text that is not
// a number or whose count does not fit in 32 bits.
bool readQuantity(const QString &text, qint32 &quantity)
{
    quantity = 0;
    QString number = text;
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    const int point = number.indexOf(QLatin1Char('.'));
    // Every character after the first point counts as a decimal place.
    const int decimals = point < 0 ? 0 : number.size() - point - 1;
    number.remove(QLatin1Char('.'));

    bool negative = false;
    if (!number.isEmpty()
        && (number.at(0) == QLatin1Char('-') || number.at(0) == QLatin1Char('+'))) {
        negative = number.at(0) == QLatin1Char('-');
        number.remove(0, 1);
    }
    if (number.isEmpty())
        return false;
    for (const QChar c : number) {
        if (!isDecimalDigit(c))
            return false;
    }

    // Scaling to four decimals on the digits themselves never overflows:
    // dropping the fifth and later decimals truncates toward zero.
    if (decimals > 4)
        number.chop(decimals - 4);
    else
        number.append(QString(4 - decimals, QLatin1Char('0')));

    const quint64 limit = negative ? quint64(std::numeric_limits<qint32>::max()) + 1
                                   : quint64(std::numeric_limits<qint32>::max());
    quint64 magnitude = 0;
    if (!digitsToMagnitude(removeLeadingZeros(number), limit, magnitude))
        return false;
    quantity = static_cast<qint32>(signedValue(magnitude, negative));
    return true;
}

} // namespace

qint32 quantityFromString(const QString &text)
{
    return readNumber(text, QStringLiteral("Количество"), readQuantity);
}

QString quantityToString(qint64 quantity)
{
    return fixedPointText(quantity, 4);
}

QString moneyToString(qint64 amount)
{
    return fixedPointText(amount, 2);
}

namespace {

// The hundredths of a C-locale number; false for a text that is not such a
// number or whose amount does not fit in 64 bits.
bool readMoney(const QString &text, qint64 &amount)
{
    amount = 0;
    const int size = text.size();
    int i = 0;
    bool negative = false;
    if (i < size && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }

    QString digits;
    int fractionDigits = 0;
    while (i < size && isDecimalDigit(text.at(i)))
        digits.append(text.at(i++));
    if (i < size && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < size && isDecimalDigit(text.at(i))) {
            digits.append(text.at(i++));
            ++fractionDigits;
        }
    }
    if (digits.isEmpty())
        return false;

    // The exponent is capped far beyond any amount that fits, so that its
    // reading cannot overflow.
    qint64 exponent = 0;
    if (i < size && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        ++i;
        bool negativeExponent = false;
        if (i < size && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
            negativeExponent = text.at(i) == QLatin1Char('-');
            ++i;
        }
        if (i >= size || !isDecimalDigit(text.at(i)))
            return false;
        while (i < size && isDecimalDigit(text.at(i))) {
            exponent = qMin<qint64>(exponent * 10 + (text.at(i).unicode() - '0'), 1000000);
            ++i;
        }
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != size)
        return false;

    // Hundredths: the digits times ten to this power, truncated toward zero.
    const qint64 shift = exponent + 2 - fractionDigits;
    digits = removeLeadingZeros(digits);
    if (digits.isEmpty())
        return true;
    if (shift < 0) {
        if (-shift >= digits.size())
            return true;
        digits.chop(static_cast<int>(-shift));
    } else {
        if (digits.size() + shift > 19)
            return false;
        digits.append(QString(static_cast<int>(shift), QLatin1Char('0')));
    }

    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    if (!digitsToMagnitude(digits, limit, magnitude))
        return false;
    amount = signedValue(magnitude, negative);
    return true;
}

} // namespace

qint64 moneyFromString(const QString &text)
{
    return readNumber(text, QStringLiteral("Сумма"), readMoney);
}

QString positionQuantityToString(quint32 quantity, bool unpacked)
{
    return unpacked ? quantityToString(quantity) : QString::number(quantity);
}

quint32 positionQuantityFromString(const QString &text, bool unpacked)
{
    if (unpacked) {
        const qint32 quantity = quantityFromString(text);
        return quantity < 0 ? 0u : static_cast<quint32>(quantity);
    }
    // The C locale reads "," as a group separator ("12,000" as 12000); in a
    // document quantity it is no part of a number.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = c.toDouble(text, &ok);
    if (!ok || !std::isfinite(value) || value < 0.0 || value >= 4294967296.0)
        return 0;
    return static_cast<quint32>(value);
}

qint64 litresFromString(const QString &text)
{
    const QString number = text.trimmed();
    qint64 millilitres = 0;
    int i = 0;
    int wholeDigits = 0;
    for (; i < number.size() && isDecimalDigit(number.at(i)); ++i, ++wholeDigits) {
        millilitres = millilitres * 10 + number.at(i).digitValue();
        if (millilitres > std::numeric_limits<quint32>::max())
            return -1;
    }
    if (wholeDigits == 0)
        return -1;
    int decimals = 0;
    const bool separator = i < number.size()
        && (number.at(i) == QLatin1Char('.') || number.at(i) == QLatin1Char(','));
    if (separator) {
        for (++i; i < number.size() && isDecimalDigit(number.at(i)); ++i, ++decimals) {
            if (decimals == 3)
                return -1;
            millilitres = millilitres * 10 + number.at(i).digitValue();
        }
    }
    if (i != number.size())
        return -1;
    for (; decimals < 3; ++decimals)
        millilitres *= 10;
    return millilitres > std::numeric_limits<quint32>::max() ? -1 : millilitres;
}

void replaceUnlessPresent(QString &text, const QString &pattern, const QString &replacement)
{
    // An empty pattern matches everywhere and would never let the loop end.
    if (pattern.isEmpty())
        return;
    int index = text.indexOf(pattern, 0, Qt::CaseSensitive);
    while (index >= 0) {
        if (text.midRef(index, replacement.size()) != replacement)
            text.replace(index, pattern.size(), replacement);
        index = text.indexOf(pattern, index + 1, Qt::CaseSensitive);
    }
}

QString escapeXml(const QString &text)
{
    QString result = text;
    replaceUnlessPresent(result, QStringLiteral("&"), QStringLiteral("&amp;"));
    replaceUnlessPresent(result, QStringLiteral("<"), QStringLiteral("\""));
    replaceUnlessPresent(result, QStringLiteral(">"), QStringLiteral("\""));
    return result;
}

QString alcCodeFromPdf417(const QString &mark)
{
    // Only digits and upper-case Latin letters are base-36 digits here; any
    // other character counts as 0.
    quint64 value = 0;
    for (const QChar c : mark.mid(3, 16)) {
        quint64 digit = 0;
        if (isDecimalDigit(c))
            digit = c.unicode() - '0';
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            digit = c.unicode() - 'A' + 10;
        value = value * 36 + digit;
    }
    return QString::number(value).rightJustified(19, QLatin1Char('0'));
}
