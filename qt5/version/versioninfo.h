#ifndef VERSIONINFO_H
#define VERSIONINFO_H

#include "version/version.h"

#include <QDateTime>
#include <QString>

// The version of this build, "0.6.4".
QString programVersion();
// The time this build was made, as ISO 8601 text.
QString programBuildTime();

// A version with the time of its build, ordered by version, then by build
// time. A default one describes the running program.
class VersionInfo
{
public:
    VersionInfo();
    VersionInfo(const QString &version, const QString &buildTime);

    int major() const { return m_version.major(); }
    int minor() const { return m_version.minor(); }
    int patch() const { return m_version.patch(); }
    QString suffix() const { return m_version.suffix(); }
    void setVersion(const QString &version);

    QDateTime buildTime() const { return m_buildTime; }
    QString buildTimeText() const;
    void setBuildTime(const QString &buildTime);

    bool isValid() const;

    // The versions alone, build times aside.
    bool isVersionEqual(const VersionInfo &other) const;
    bool isVersionLess(const VersionInfo &other) const;
    bool isVersionGreater(const VersionInfo &other) const;

    bool operator==(const VersionInfo &other) const;
    bool operator!=(const VersionInfo &other) const;
    bool operator<(const VersionInfo &other) const;
    bool operator>(const VersionInfo &other) const;
    bool operator<=(const VersionInfo &other) const;
    bool operator>=(const VersionInfo &other) const;

private:
    Version m_version;
    QDateTime m_buildTime;
};

#endif // VERSIONINFO_H
