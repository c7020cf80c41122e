/*
 * Reads one JSON entry of the update document into a record and judges it against an installed
 * version and build. Reading never fails: an unreadable member becomes empty, zero or Invalid, and
 * isValid() refuses the record later. isApplicable() asks isValid() first, so it can be given a
 * half-filled record. The key texts of the resource types stand once, in resourceTypeKey(), and
 * resourceTypeFromKey() searches through them.
 */
#include "updates/updateinfo.h"

#include "updates/versionnumber.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <limits>

namespace {

QString stringMember(const QJsonObject &entry, const char *name)
{
    return entry.value(QLatin1String(name)).toString();
}

// A size that does not fit the field reads as 0, which makes the entry
// invalid, instead of wrapping round to some other size.
qint32 sizeMember(const QJsonObject &entry, const char *name)
{
    const QJsonValue value = entry.value(QLatin1String(name));
    // A size written as a JSON string, such as "1024", is no number here and reads as 0.
    if (!value.isDouble())
        return 0;
    const double size = value.toDouble();
    // The negated test also refuses NaN. The upper limit is exact in a double: 2147483647 passes,
    // 2147483648 does not, as converting it to qint32 would be undefined.
    if (!(size >= 0) || size >= double(std::numeric_limits<qint32>::max()) + 1.0)
        return 0;
    return qint32(size);
}

// Hexadecimal digits in either case; anything else is skipped.
QByteArray digestMember(const QJsonObject &entry, const char *name)
{
    return QByteArray::fromHex(stringMember(entry, name).toLatin1());
}

} // namespace

// Versions are lowered so that isApplicable() finds "any" however the document spells it; the
// setters store text as given.
UpdateInfo::UpdateInfo(const QJsonObject &entry)
    : m_version(stringMember(entry, "version").toLower())
    , m_minimumVersion(stringMember(entry, "minimumVersion").toLower())
    , m_build(QDateTime::fromString(stringMember(entry, "build"), Qt::ISODate))
    , m_resourceType(resourceTypeFromKey(stringMember(entry, "resourceType")))
    , m_description(stringMember(entry, "description"))
    , m_changelog(stringMember(entry, "changelog"))
    , m_file(stringMember(entry, "file"))
    , m_sha1(digestMember(entry, "sha1"))
    , m_fileSize(sizeMember(entry, "fileSize"))
{
}

UpdateInfo UpdateInfo::fromJson(const QJsonObject &entry)
{
    return UpdateInfo(entry);
}

bool UpdateInfo::isValid() const
{
    return !m_version.isEmpty() && !m_minimumVersion.isEmpty() && m_build.isValid()
        && m_resourceType != Invalid && !m_changelog.isEmpty() && !m_file.isEmpty()
        && isHttpsUrl(m_file) && !m_sha1.isEmpty() && m_fileSize > 0;
}

bool UpdateInfo::isApplicable(const QString &currentVersion, const QDateTime &currentBuild) const
{
    if (!isValid() || currentVersion.isEmpty() || !currentBuild.isValid())
        return false;
    VersionNumber current;
    VersionNumber offered;
    if (!parseVersion(currentVersion, current) || !parseVersion(m_version, offered))
        return false;

    // Positive means the installed version is the newer: an older version is refused even with a
    // later build time.
    const int order = compareVersions(current, offered);
    if (order > 0)
        return false;
    // The same version counts only as a strictly later build; equal build times give false. The
    // minimum version plays no part here.
    if (order == 0)
        return currentBuild < m_build;

    if (m_resourceType == Full)
        return true;
    if (m_minimumVersion == QLatin1String("any"))
        return true;
    // Left for Incremental and FullZip: an unreadable minimum refuses the update, and a current
    // version equal to the minimum is enough.
    VersionNumber minimum;
    if (!parseVersion(m_minimumVersion, minimum))
        return false;
    return compareVersions(current, minimum) >= 0;
}

bool UpdateInfo::operator==(const UpdateInfo &other) const
{
    return m_version == other.m_version && m_minimumVersion == other.m_minimumVersion
        && m_build == other.m_build && m_resourceType == other.m_resourceType
        && m_description == other.m_description && m_changelog == other.m_changelog
        && m_file == other.m_file && m_sha1 == other.m_sha1 && m_fileSize == other.m_fileSize;
}

bool UpdateInfo::operator!=(const UpdateInfo &other) const
{
    return !(*this == other);
}

QString UpdateInfo::resourceTypeName(ResourceType type)
{
    switch (type) {
    case Full:
        return QCoreApplication::translate("UpdateInfo", "Full");
    case Incremental:
        return QCoreApplication::translate("UpdateInfo", "Incremental");
    case FullZip:
        return QCoreApplication::translate("UpdateInfo", "Full zip");
    case Invalid:
        break;
    }
    return QCoreApplication::translate("UpdateInfo", "Invalid");
}

QString UpdateInfo::resourceTypeKey(ResourceType type)
{
    switch (type) {
    case Invalid:
        return QStringLiteral("invalid");
    case Full:
        return QStringLiteral("full");
    case Incremental:
        return QStringLiteral("incremental");
    case FullZip:
        return QStringLiteral("full-zip");
    }
    return QCoreApplication::translate("UpdateInfo", "Invalid");
}

bool UpdateInfo::isHttpsUrl(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

UpdateInfo::ResourceType UpdateInfo::resourceTypeFromKey(const QString &key)
{
    const QString lower = key.toLower();
    // Invalid is left out: the text "invalid" and an unknown one end alike below. The match relies
    // on the keys being lower case.
    for (ResourceType type : {Full, Incremental, FullZip}) {
        if (lower == resourceTypeKey(type))
            return type;
    }
    return Invalid;
}
