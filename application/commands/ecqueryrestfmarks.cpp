/*
 * Asks for marks through the controller's general barcode query, with the parameter name fixed
 * here and only its value taken from the command. The reply tells whether the UTM took the query
 * and carries no marks.
 */
#include "commands/ecqueryrestfmarks.h"

#include "commands/commandutmcontroller.h"

const QString EcQueryRestFmarks::Name = QStringLiteral("queryRestFmarks");

EcQueryRestFmarks::EcQueryRestFmarks(const QVariantMap &params, QObject *context)
    : ExtCommand(Name, params, context)
{
}

void EcQueryRestFmarks::parseParams()
{
    ExtCommand::parseParams();
    m_formBregId = data().value(QStringLiteral("formBregId")).toString();
}

ExtCommandResponse EcQueryRestFmarks::execute()
{
    parseParams();
    runGuarded([this] {
        CommandUtmController *utm = onlineUtmController();
        if (!utm)
            return;
        // The parameter name is part of the request, so it must not be translated.
        if (utm->queryRestBarcodes(QStringLiteral("ФОРМА2"), m_formBregId))
            setResult({});
        else
            setError(UtmInteractionError);
    });
    return m_response;
}
