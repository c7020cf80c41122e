/*
 * Turns VersionNumber into Version and back, leaving both the parsing and the ordering of versions
 * to Version.
 */
#include "updates/versionnumber.h"

#include "version/version.h"

namespace {

Version toVersion(const VersionNumber &number)
{
    // The suffix follows the patch without a separator: 1, 2, 3 and "rc1" give "1.2.3rc1".
    return Version(QStringLiteral("%1.%2.%3%4")
                       .arg(number.major)
                       .arg(number.minor)
                       .arg(number.patch)
                       .arg(number.suffix));
}

} // namespace

bool parseVersion(const QString &text, VersionNumber &number)
{
    const Version version(text);
    // On failure number keeps its earlier values.
    if (!version.isValid())
        return false;
    number.major = version.major();
    number.minor = version.minor();
    number.patch = version.patch();
    number.suffix = version.suffix();
    return true;
}

int compareVersions(const VersionNumber &a, const VersionNumber &b)
{
    const Version first = toVersion(a);
    const Version second = toVersion(b);
    // Needs only operator<: when neither is less, they count as the same.
    if (first < second)
        return -1;
    if (second < first)
        return 1;
    return 0;
}
