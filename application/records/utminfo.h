#ifndef UTMINFO_H
#define UTMINFO_H

#include <QDateTime>
#include <QString>

// What the UTM says of itself on its home page. The reader of the page sets
// rsaId and fsrarId together: fsrarId is the right 12 characters of rsaId.
class UtmInfo
{
public:
    UtmInfo() = default;

    QString version() const { return m_version; }
    void setVersion(const QString &version) { m_version = version; }

    QString buildNumber() const { return m_buildNumber; }
    void setBuildNumber(const QString &buildNumber) { m_buildNumber = buildNumber; }

    QString rsaId() const { return m_rsaId; }
    void setRsaId(const QString &rsaId) { m_rsaId = rsaId; }

    QString fsrarId() const { return m_fsrarId; }
    void setFsrarId(const QString &fsrarId) { m_fsrarId = fsrarId; }

    // True when the home page yielded every part that was looked for.
    bool isValid() const { return m_valid; }
    void setValid(const bool &valid) { m_valid = valid; }

    QDateTime pkiCertExpDate() const { return m_pkiCertExpDate; }
    void setPkiCertExpDate(const QDateTime &date) { m_pkiCertExpDate = date; }

    QDateTime gostCertExpDate() const { return m_gostCertExpDate; }
    void setGostCertExpDate(const QDateTime &date) { m_gostCertExpDate = date; }

private:
    QString m_version;
    QString m_buildNumber;
    QString m_rsaId;
    QString m_fsrarId;
    bool m_valid = false;
    QDateTime m_pkiCertExpDate;
    QDateTime m_gostCertExpDate;
};

#endif // UTMINFO_H
