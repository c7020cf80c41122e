#ifndef SERVICESTATE_H
#define SERVICESTATE_H

#include "errors/serviceerror.h"
#include "records/iboxstatus.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// The snapshot of the state of all services: whether the UTM answers, the
// STOMP channel and a register are up, versions, FSRAR IDs, certificate
// dates, the last errors and the two flag words of the status number. The
// core keeps the live one; the status bar, the maker's server and the
// cash-register service see it.
class ServiceState : public IBoxStatus
{
public:
    // Bits of the service flag word.
    enum ServiceFlag {
        StateRefreshed = 0x4 // set by every state refresh
    };
    // Bits of the error flag word.
    enum ErrorFlag {
        UtmOfflineError = 0x200 // the last refresh found the UTM not answering
    };

    ServiceState();
    ServiceState(const ServiceState &other) = default;
    ServiceState &operator=(const ServiceState &other) = default;
    ~ServiceState() override;

    QVariantMap toVariantMap() const override;
    QSharedPointer<IBoxStatus> clone() const override;
    qint64 status() const override;

    int serviceFlags() const override { return m_serviceFlags; }
    void setServiceFlags(const int &flags) override { m_serviceFlags = flags; }
    void addServiceFlags(const int &flags) override { m_serviceFlags |= flags; }
    void maskServiceFlags(const int &flags) override { m_serviceFlags &= flags; }

    int errorFlags() const override { return m_errorFlags; }
    void setErrorFlags(const int &flags) override { m_errorFlags = flags; }
    void addErrorFlags(const int &flags) override { m_errorFlags |= flags; }
    void maskErrorFlags(const int &flags) override { m_errorFlags &= flags; }

    QVariantMap versions() const { return m_versions; }
    void setVersions(const QVariantMap &value) { m_versions = value; }

    ServiceError lastError() const { return m_lastError; }
    ServiceError utmError() const { return m_utmError; }
    ServiceError serverError() const { return m_serverError; }
    // Becomes the last error, and the UTM's or the server's last error too
    // when it is one of theirs.
    void setError(const ServiceError &error);

    bool isUtmOnline() const { return m_utmOnline; }
    void setUtmOnline(bool value) { m_utmOnline = value; }
    QDateTime utmLastResponseTime() const { return m_utmLastResponseTime; }
    void setUtmLastResponseTime(const QDateTime &value) { m_utmLastResponseTime = value; }
    // Change of the UTM's incoming count since the previous count.
    int utmNewItemsCount() const { return m_utmNewItemsCount; }
    void setUtmNewItemsCount(const int &value) { m_utmNewItemsCount = value; }
    bool isFsrarIdMismatch() const { return m_fsrarIdsMismatch; }
    void setFsrarIdMismatch(bool value) { m_fsrarIdsMismatch = value; }
    QString fsrarIdFromSrv() const { return m_fsrarIdFromSrv; }
    void setFsrarIdFromSrv(const QString &value) { m_fsrarIdFromSrv = value; }
    QString fsrarIdFromUtm() const { return m_fsrarIdFromUtm; }
    void setFsrarIdFromUtm(const QString &value) { m_fsrarIdFromUtm = value; }
    QDateTime pkiCertExpDate() const { return m_pkiCertExpDate; }
    void setPkiCertExpDate(const QDateTime &value) { m_pkiCertExpDate = value; }
    QDateTime gostCertExpDate() const { return m_gostCertExpDate; }
    void setGostCertExpDate(const QDateTime &value) { m_gostCertExpDate = value; }
    bool isStompOnline() const { return m_stompOnline; }
    void setStompOnline(bool value) { m_stompOnline = value; }
    bool isWorkRefused() const { return m_workRefused; }
    void setWorkRefused(bool value) { m_workRefused = value; }
    bool isCrFound() const { return m_crFound; }
    void setCrFound(bool value) { m_crFound = value; }

private:
    int m_serviceFlags;
    int m_errorFlags;
    QVariantMap m_versions;
    ServiceError m_lastError;
    ServiceError m_utmError;
    ServiceError m_serverError;
    bool m_utmOnline;
    QDateTime m_utmLastResponseTime;
    int m_utmNewItemsCount;
    bool m_fsrarIdsMismatch;
    QString m_fsrarIdFromSrv;
    QString m_fsrarIdFromUtm;
    QDateTime m_pkiCertExpDate;
    QDateTime m_gostCertExpDate;
    bool m_stompOnline;
    bool m_workRefused;
    bool m_crFound;
};

// The state refresh, run on the live state just before it is uploaded: the
// flag words, the versions of the program and the UTM, and what the settings
// and the last-known UTM information say of FSRAR IDs and certificates.
void updateServiceState(ServiceState *state);

Q_DECLARE_METATYPE(ServiceState)

#endif // SERVICESTATE_H
