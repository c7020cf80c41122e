/*
 * Sends an organisation query and, on request, a product query with the same parameter and value.
 * One reply covers both, so a failure does not tell which of them failed.
 */
#include "commands/ecquerypartner.h"

#include "commands/commandutmcontroller.h"

const QString EcQueryPartner::Name = QStringLiteral("queryPartner");

EcQueryPartner::EcQueryPartner(const QVariantMap &params, QObject *context)
    : ExtCommand(Name, params, context)
{
}

void EcQueryPartner::parseParams()
{
    ExtCommand::parseParams();
    const QVariantMap values = data();
    m_paramName = values.value(QStringLiteral("paramName")).toString();
    m_paramValue = values.value(QStringLiteral("paramValue")).toString();
    // A missing value or non-numeric text reads as 0, which leaves the product query out; 1 asks
    // for it.
    m_queryAP = values.value(QStringLiteral("queryAP")).toLongLong() > 0;
}

ExtCommandResponse EcQueryPartner::execute()
{
    parseParams();
    runGuarded([this] {
        CommandUtmController *utm = onlineUtmController();
        if (!utm)
            return;
        bool ok = utm->queryOrganization(m_paramName, m_paramValue);
        // The query is the left operand, so a failed first query cannot skip it.
        if (m_queryAP)
            ok = utm->queryProduction(m_paramName, m_paramValue) && ok;
        if (ok)
            setResult({});
        else
            setError(UtmInteractionError);
    });
    return m_response;
}
