/*
 * Supplies the running program's version and build time, and compares such pairs. Build times come
 * in as ISO 8601 text and are held as QDateTime, so ordering works on moments, not on strings.
 * Text that does not parse is stored as an invalid value, which isValid() reports.
 */
#include "version/versioninfo.h"

#include <QLocale>

QString programVersion()
{
    return QStringLiteral("0.6.4");
}

// The English locale is needed because the compiler's month names are English whatever the system
// language. Joining date and time and collapsing the blanks turns "Mar  4 2018" and "09:05:07"
// into "2018-03-04T09:05:07". The text is built once, and its time is that of compiling this
// source.
QString programBuildTime()
{
    // The compiler writes the date as "Mar 14 2018", a one-digit day with two
    // blanks before it.
    static const QString text
        = QLocale(QStringLiteral("en"))
              .toDateTime(QStringLiteral("%1 %2")
                              .arg(QLatin1String(__DATE__), QLatin1String(__TIME__))
                              .simplified(),
                          QStringLiteral("MMM d yyyy hh:mm:ss"))
              .toString(Qt::ISODate);
    return text;
}

VersionInfo::VersionInfo()
    : VersionInfo(programVersion(), programBuildTime())
{
}

VersionInfo::VersionInfo(const QString &version, const QString &buildTime)
    : m_version(version)
    , m_buildTime(QDateTime::fromString(buildTime, Qt::ISODate))
{
}

void VersionInfo::setVersion(const QString &version)
{
    m_version = Version(version);
}

QString VersionInfo::buildTimeText() const
{
    return m_buildTime.toString(Qt::ISODate);
}

void VersionInfo::setBuildTime(const QString &buildTime)
{
    m_buildTime = QDateTime::fromString(buildTime, Qt::ISODate);
}

bool VersionInfo::isValid() const
{
    return m_version.isValid() && m_buildTime.isValid();
}

bool VersionInfo::isVersionEqual(const VersionInfo &other) const
{
    return m_version == other.m_version;
}

bool VersionInfo::isVersionLess(const VersionInfo &other) const
{
    return m_version < other.m_version;
}

bool VersionInfo::isVersionGreater(const VersionInfo &other) const
{
    return m_version > other.m_version;
}

bool VersionInfo::operator==(const VersionInfo &other) const
{
    return m_version == other.m_version && m_buildTime == other.m_buildTime;
}

bool VersionInfo::operator!=(const VersionInfo &other) const
{
    return !(*this == other);
}

// Build time decides only between equal versions: 0.6.4 is greater than 0.6.3 even if built
// earlier. Suffixes rc1 and rc01 make different versions, so there the build time is not
// consulted.
bool VersionInfo::operator<(const VersionInfo &other) const
{
    if (m_version != other.m_version)
        return m_version < other.m_version;
    return m_buildTime < other.m_buildTime;
}

bool VersionInfo::operator>(const VersionInfo &other) const
{
    return other < *this;
}

bool VersionInfo::operator<=(const VersionInfo &other) const
{
    return *this == other || *this < other;
}

bool VersionInfo::operator>=(const VersionInfo &other) const
{
    return *this == other || *this > other;
}
