#ifndef UPDATEINFO_H
#define UPDATEINFO_H

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>

class QJsonObject;

// One update of the program as the maker's update server describes it. The
// reading of the update information fills it; the download dialog and the
// update loader pass it along by value.
class UpdateInfo
{
public:
    enum ResourceType : int {
        Invalid = 0,
        // An installer for any older installation.
        Full = 1,
        // An installer that needs at least the minimum version installed.
        Incremental = 2,
        // Like Incremental, the installer packed alone in a ZIP archive.
        FullZip = 3
    };

    UpdateInfo() = default;
    // Reads one entry of the update information; a member that is missing
    // or of another JSON type reads as empty (0 for "fileSize").
    explicit UpdateInfo(const QJsonObject &entry);
    static UpdateInfo fromJson(const QJsonObject &entry);

    // Whether the entry can be used: every member but the description given,
    // the file offered over HTTPS, a size above 0.
    bool isValid() const;
    // Whether it updates an installed program of that version and build.
    bool isApplicable(const QString &currentVersion, const QDateTime &currentBuild) const;

    QString version() const { return m_version; }
    void setVersion(const QString &value) { m_version = value; }
    QString minimumVersion() const { return m_minimumVersion; }
    void setMinimumVersion(const QString &value) { m_minimumVersion = value; }
    QDateTime build() const { return m_build; }
    void setBuild(const QDateTime &value) { m_build = value; }
    ResourceType resourceType() const { return m_resourceType; }
    void setResourceType(ResourceType value) { m_resourceType = value; }
    QString description() const { return m_description; }
    void setDescription(const QString &value) { m_description = value; }
    QString changelog() const { return m_changelog; }
    void setChangelog(const QString &value) { m_changelog = value; }
    QString file() const { return m_file; }
    void setFile(const QString &value) { m_file = value; }
    QByteArray sha1() const { return m_sha1; }
    void setSha1(const QByteArray &value) { m_sha1 = value; }
    qint32 fileSize() const { return m_fileSize; }
    void setFileSize(qint32 value) { m_fileSize = value; }

    bool operator==(const UpdateInfo &other) const;
    bool operator!=(const UpdateInfo &other) const;

    // The display names: "Full", "Incremental", "Full zip", else "Invalid".
    static QString resourceTypeName(ResourceType type);
    // The texts of the document: "invalid", "full", "incremental",
    // "full-zip"; "Invalid" for a value outside the enumeration.
    static QString resourceTypeKey(ResourceType type);
    // Whether text is an https URL with a host: the only kind the program
    // fetches updates from.
    static bool isHttpsUrl(const QString &text);
    // The type named by a document text (any case); Invalid for others.
    static ResourceType resourceTypeFromKey(const QString &key);

private:
    QString m_version;
    QString m_minimumVersion;
    QDateTime m_build;
    ResourceType m_resourceType = Invalid;
    QString m_description;
    QString m_changelog;
    QString m_file;
    QByteArray m_sha1;
    qint32 m_fileSize = 0;
};

Q_DECLARE_METATYPE(UpdateInfo)

#endif // UPDATEINFO_H
