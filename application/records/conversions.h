#ifndef CONVERSIONS_H
#define CONVERSIONS_H

#include <QString>

// Conversions shared by the records: fixed-point quantities and money to and
// from the text of EGAIS documents, free text made safe for an XML element,
// scanned codes typed in the Russian keyboard layout, and the alcohol code
// carried by a PDF-417 excise mark. None keeps state or fails; a number that
// cannot be read is logged.

// base to the power of exponent, wrapping modulo 2^64.
quint64 intPow(quint32 base, quint32 exponent);

// Upper-cases a scanned code and puts back the Latin letter of every key that
// the Russian layout turned into a Cyrillic one.
QString fixKeyboardLayout(const QString &text);

// The character that a key of a barcode scanner (one that types like a
// keyboard) puts into the code being scanned, or a null QChar for a key that
// is no part of a code. Key codes 48 to 122 stand for themselves; the key
// codes of the Cyrillic letters that fixKeyboardLayout maps are kept too, so
// that a code scanned in the Russian layout keeps its letters.
QChar scannerKeyCharacter(int key);

// Decimal text ("12.5", "0,012") to a count of 1/10000 units, truncating past
// the fourth decimal; blanks around the number are ignored. A text that is
// not a number, or whose count does not fit in 32 bits, gives 0 and a warning
// naming it (an empty text gives 0 alone).
qint32 quantityFromString(const QString &text);

// A count of 1/10000 units to text with exactly four decimals: 500 gives
// "0.0500". A negative count is written with a leading minus sign.
QString quantityToString(qint64 quantity);

// A count of hundredths to text with exactly two decimals: 150 gives "1.50".
// A negative amount is written with a leading minus sign.
QString moneyToString(qint64 amount);

// A C-locale number ("1.50", "-2", "1e2") to hundredths, truncating past the
// second decimal exactly as decimal arithmetic does; blanks around the number
// are ignored. A text that is not such a number, or whose amount does not fit
// in 64 bits, gives 0 and a warning naming it (an empty text gives 0 alone).
qint64 moneyFromString(const QString &text);

// The quantity of a document line as its EGAIS element carries it: for an
// unpacked product (sold by volume) a count of 1/10000 units written with four
// decimals, otherwise a whole count of pieces in plain digits.
QString positionQuantityToString(quint32 quantity, bool unpacked);

// The reverse: for an unpacked product quantityFromString (a negative amount
// gives 0); otherwise the C-locale number ("." its only separator) truncated toward zero, so
// "12.0000" gives 12. A text that is not a number, or a count that does not fit in 32 unsigned
// bits, gives 0.
quint32 positionQuantityFromString(const QString &text, bool unpacked);

// Litres as the user types them ("1.5", "0,125", "2") to millilitres, exactly
// (1500, 125, 2000): digits, then at most one "." or "," and up to three
// decimals; blanks around the number are ignored. -1 for any other text
// (letters, a sign, a fourth decimal, nothing) or a count past 32 bits.
qint64 litresFromString(const QString &text);

// Replaces every occurrence of pattern by replacement, except where the text
// at that place already reads as the replacement.
void replaceUnlessPresent(QString &text, const QString &pattern, const QString &replacement);

// Free text (names, address descriptions) made safe inside an XML element:
// "&" becomes "&amp;" unless already so escaped; "<" and ">" become '"'.
QString escapeXml(const QString &text);

// The 19-digit alcohol code held in characters 4 to 19 of a PDF-417 excise
// mark as a base-36 number.
QString alcCodeFromPdf417(const QString &mark);

#endif // CONVERSIONS_H
