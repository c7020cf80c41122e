#ifndef VERSIONNUMBER_H
#define VERSIONNUMBER_H

#include <QString>

// A version text of an update, parsed: major.minor.patch and the pre-release
// mark (a, b or rc and what follows; empty for a release).
struct VersionNumber
{
    int major = 0;
    int minor = 0;
    int patch = 0;
    QString suffix;
};

// Whether text is a version; fills number when it is.
bool parseVersion(const QString &text, VersionNumber &number);

// 1 when a is newer than b, 0 when they are the same, -1 when a is older. A
// pre-release comes before its release, and numbers in suffixes compare as
// numbers (rc9 before rc10).
int compareVersions(const VersionNumber &a, const VersionNumber &b);

#endif // VERSIONNUMBER_H
