/*
 * Passes one registration id to the UTM controller and turns its yes or no into the reply. Success
 * means that the UTM took the request, not that the waybill has arrived.
 */
#include "commands/ecqueryresendwaybill.h"

#include "commands/commandutmcontroller.h"

const QString EcQueryResendWaybill::Name = QStringLiteral("queryResendWaybill");

EcQueryResendWaybill::EcQueryResendWaybill(const QVariantMap &params, QObject *context)
    : ExtCommand(Name, params, context)
{
}

void EcQueryResendWaybill::parseParams()
{
    ExtCommand::parseParams();
    m_wbrId = data().value(QStringLiteral("wbrId")).toString();
}

ExtCommandResponse EcQueryResendWaybill::execute()
{
    parseParams();
    runGuarded([this] {
        CommandUtmController *utm = onlineUtmController();
        // Without a controller nothing is sent, and no result is set here.
        if (!utm)
            return;
        if (utm->queryResendWaybill(m_wbrId))
            setResult({});
        else
            setError(UtmInteractionError);
    });
    return m_response;
}
