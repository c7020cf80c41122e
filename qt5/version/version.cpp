/*
 * Parses a version text into three numbers and an optional suffix, and orders the results. The
 * constructor fills the members only after each number has parsed, so a failure midway leaves all
 * the defaults. operator== and operator< hold the real comparisons, and the other operators are
 * derived from them, so a change of order belongs in operator<. The static helpers parse both
 * texts on every call.
 */
#include "version/version.h"

#include <QStringList>

namespace {

// A suffix split into its kind and its trailing number ("rc" and "10").
struct SuffixParts
{
    QString head;
    QString number;
};

SuffixParts splitSuffix(const QString &suffix)
{
    int start = suffix.size();
    while (start > 0 && suffix.at(start - 1).isDigit())
        --start;
    QString number = suffix.mid(start);
    // The last digit stays, so "rc00" gives "0" and remains distinct from a bare "rc", whose
    // number is empty.
    while (number.size() > 1 && number.startsWith(QLatin1Char('0')))
        number.remove(0, 1);
    return {suffix.left(start), number};
}

// Decimal digit strings without leading zeros of any length: the longer is
// the greater.
int compareNumbers(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // With equal lengths, text order is numeric order ("12" before "19"), and no conversion can
    // overflow.
    return QString::compare(a, b);
}

bool suffixLess(const QString &a, const QString &b)
{
    const SuffixParts pa = splitSuffix(a);
    const SuffixParts pb = splitSuffix(b);
    // Alphabetical order of the heads puts "a" before "b" before "rc".
    const int heads = QString::compare(pa.head, pb.head);
    if (heads != 0)
        return heads < 0;
    // "b" before "b1": no number before any number.
    if (pa.number.isEmpty() != pb.number.isEmpty())
        return pa.number.isEmpty();
    const int numbers = compareNumbers(pa.number, pb.number);
    if (numbers != 0)
        return numbers < 0;
    // The same number written differently (rc01, rc1): still a strict order.
    return QString::compare(a, b) < 0;
}

} // namespace

Version::Version(const QString &text)
{
    // Empty parts are kept so that "1..3" still has three parts and then fails on the empty minor
    // number.
    const QStringList parts = text.simplified().split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 3)
        return;
    bool ok = false;
    const int major = parts.at(0).toInt(&ok);
    if (!ok)
        return;
    const int minor = parts.at(1).toInt(&ok);
    if (!ok)
        return;

    const QString third = parts.at(2).toLower();
    QString patchText = third;
    QString suffix;
    // The suffix starts at the marker: "4RC10", lowered to "4rc10", gives patch "4" and suffix
    // "rc10".
    for (const char *marker : {"a", "b", "rc"}) {
        const int at = third.indexOf(QLatin1String(marker));
        if (at >= 0) {
            patchText = third.left(at);
            suffix = third.mid(at);
            break;
        }
    }
    const int patch = patchText.toInt(&ok);
    if (!ok)
        return;

    m_major = major;
    m_minor = minor;
    m_patch = patch;
    m_suffix = suffix;
}

// Also false for a parsed negative number, as in "1.-2.3", because toInt() accepts a sign.
bool Version::isValid() const
{
    return m_major >= 0 && m_minor >= 0 && m_patch >= 0;
}

QString Version::toString() const
{
    return QStringLiteral("%1.%2.%3%4").arg(m_major).arg(m_minor).arg(m_patch).arg(m_suffix);
}

bool Version::operator==(const Version &other) const
{
    return m_major == other.m_major && m_minor == other.m_minor && m_patch == other.m_patch
        && m_suffix == other.m_suffix;
}

bool Version::operator!=(const Version &other) const
{
    return !(*this == other);
}

bool Version::operator<(const Version &other) const
{
    if (m_major != other.m_major)
        return m_major < other.m_major;
    if (m_minor != other.m_minor)
        return m_minor < other.m_minor;
    if (m_patch != other.m_patch)
        return m_patch < other.m_patch;
    // The numbers are equal from here on. A release is never less than its pre-release: 1.2.3 <
    // 1.2.3rc1 is false, and the reverse is true.
    if (m_suffix.isEmpty())
        return false;
    if (other.m_suffix.isEmpty())
        return true;
    return suffixLess(m_suffix, other.m_suffix);
}

bool Version::operator>(const Version &other) const
{
    return other < *this;
}

bool Version::operator<=(const Version &other) const
{
    return *this == other || *this < other;
}

bool Version::operator>=(const Version &other) const
{
    return *this == other || *this > other;
}

// Two texts that do not parse compare equal, as both keep the defaults.
bool Version::isEqual(const QString &first, const QString &second)
{
    return Version(first) == Version(second);
}

bool Version::isGreater(const QString &first, const QString &second)
{
    return Version(first) > Version(second);
}

bool Version::isLess(const QString &first, const QString &second)
{
    return Version(first) < Version(second);
}
