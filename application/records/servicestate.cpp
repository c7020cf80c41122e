/*
 * Collects the condition of the program and its services and gives it out as one status number and
 * as a variant map. Errors and flags are put into the object as they occur, while
 * updateServiceState fills in what comes from the settings and the program itself. The map is a
 * snapshot made from these fields, so updateServiceState has to run before toVariantMap for the
 * map to hold current versions and certificate dates.
 */
#include "records/servicestate.h"

#include "common/commonfunctions.h"
#include "settings/settings.h"
#include "version/versioninfo.h"

#include <QCoreApplication>

// A new state counts as offline and without flags until it is told otherwise.
ServiceState::ServiceState()
    : m_serviceFlags(0)
    , m_errorFlags(0)
    , m_utmOnline(false)
    , m_utmNewItemsCount(0)
    , m_fsrarIdsMismatch(false)
    , m_stompOnline(false)
    , m_workRefused(false)
    , m_crFound(false)
{
}

ServiceState::~ServiceState() = default;

// The copy is a separate object, so later changes to this state's flags do not show in it.
QSharedPointer<IBoxStatus> ServiceState::clone() const
{
    return QSharedPointer<IBoxStatus>(new ServiceState(*this));
}

// Service flags form the high part of the number and error flags the low part; composeStatus takes
// them in that order.
qint64 ServiceState::status() const
{
    const int low = errorFlags();
    const int high = serviceFlags();
    return composeStatus(high, low);
}

// The latest error is replaced whatever service it came from. An error of the UTM or the server is
// also kept separately, so a later error of another service does not displace it.
void ServiceState::setError(const ServiceError &error)
{
    m_lastError = error;
    if (error.serviceId == ServiceMessage::UtmService)
        m_utmError = error;
    else if (error.serviceId == ServiceMessage::ServerService)
        m_serverError = error;
}

QVariantMap ServiceState::toVariantMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("status"), status());
    // The time of the call, so two maps of an unchanged state still differ here.
    map.insert(QStringLiteral("currentDt"), QDateTime::currentDateTimeUtc());
    map.insert(QStringLiteral("error"), m_lastError.message);
    map.insert(QStringLiteral("errorDt"), m_lastError.msgDate.toUTC());
    map.insert(QStringLiteral("errorService"), m_lastError.serviceName());
    map.insert(QStringLiteral("versions"), m_versions);
    // Yes-or-no fields go out as the numbers 1 and 0, not as booleans.
    map.insert(QStringLiteral("utmOnline"), m_utmOnline ? 1 : 0);
    map.insert(QStringLiteral("stompOnline"), m_stompOnline ? 1 : 0);
    map.insert(QStringLiteral("crFound"), m_crFound ? 1 : 0);
    map.insert(QStringLiteral("fsrarIdsMismatch"), m_fsrarIdsMismatch ? 1 : 0);
    map.insert(QStringLiteral("utmLastResponseTime"), m_utmLastResponseTime);
    map.insert(QStringLiteral("utmNewItemsCount"), m_utmNewItemsCount);
    map.insert(QStringLiteral("fsrarIdFromSrv"), m_fsrarIdFromSrv);
    map.insert(QStringLiteral("fsrarIdFromUtm"), m_fsrarIdFromUtm);
    map.insert(QStringLiteral("pkiCertExpDate"), m_pkiCertExpDate);
    map.insert(QStringLiteral("gostCertExpDate"), m_gostCertExpDate);
    return map;
}

// Expects the UTM's online mark to be set already, as the offline bit is derived from it. A null
// state is accepted and ignored.
void updateServiceState(ServiceState *state)
{
    if (!state)
        return;
    state->addServiceFlags(ServiceState::StateRefreshed);
    // The offline bit tells the UTM's present state, so it goes again as soon
    // as the UTM answers.
    if (state->isUtmOnline())
        state->maskErrorFlags(~int(ServiceState::UtmOfflineError));
    else
        state->addErrorFlags(ServiceState::UtmOfflineError);

    // Read once, so the version, the FSRAR id and the certificate dates below come from the same
    // answer.
    const UtmInfo utm = Settings::lastUtmInfo();

    QVariantMap program;
    program.insert(QStringLiteral("version"), QCoreApplication::applicationVersion());
    program.insert(QStringLiteral("build"), programBuildTime());
    program.insert(QStringLiteral("exepath"), programDir());

    QVariantMap utmEntry;
    utmEntry.insert(QStringLiteral("version"),
                    QStringLiteral("%1.%2").arg(utm.version(), utm.buildNumber()));
    utmEntry.insert(QStringLiteral("build"), QString(QLatin1String("")));
    utmEntry.insert(QStringLiteral("exepath"), QString(QLatin1String("")));

    QVariantMap versions;
    versions.insert(QStringLiteral("tessarin-egais"), program);
    versions.insert(QStringLiteral("utm"), utmEntry);
    state->setVersions(versions);

    state->setFsrarIdFromSrv(Settings::fsrarId());
    state->setFsrarIdFromUtm(utm.fsrarId());
    state->setPkiCertExpDate(utm.pkiCertExpDate());
    state->setGostCertExpDate(utm.gostCertExpDate());
}
