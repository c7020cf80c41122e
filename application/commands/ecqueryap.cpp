/*
 * Sends one product query per value over a single controller and folds the results into one reply,
 * which is a success only if no query failed.
 */
#include "commands/ecqueryap.h"

#include "commands/commandutmcontroller.h"

const QString EcQueryAp::Name = QStringLiteral("queryAp");

EcQueryAp::EcQueryAp(const QVariantMap &params, QObject *context)
    : ExtCommand(Name, params, context)
{
}

void EcQueryAp::parseParams()
{
    ExtCommand::parseParams();
    const QVariantMap values = data();
    m_paramName = values.value(QStringLiteral("paramName")).toString();
    m_paramValues = values.value(QStringLiteral("paramValues")).toStringList();
}

ExtCommandResponse EcQueryAp::execute()
{
    parseParams();
    runGuarded([this] {
        CommandUtmController *utm = onlineUtmController();
        if (!utm)
            return;
        bool ok = true;
        // The call stands left of && so that it runs even when ok is already false. With values A
        // and B, if A fails B is still sent, and the result stays false. An empty list sends
        // nothing and succeeds.
        for (const QString &value : qAsConst(m_paramValues))
            ok = utm->queryProduction(m_paramName, value) && ok;
        if (ok)
            setResult({});
        else
            setError(UtmInteractionError);
    });
    return m_response;
}
