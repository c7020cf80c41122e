/*
 * Holds the flow shared by the reload commands: read the id, check it and the core, then let the
 * subclass's reload pick the operation.
 */
#include "commands/ecqueryreload.h"

#include "commands/commandcontext.h"

void EcQueryReload::parseParams()
{
    ExtCommand::parseParams();
    // A number gives its text, so id 0 is not empty.
    m_id = data().value(QStringLiteral("id")).toString();
}

ExtCommandResponse EcQueryReload::execute()
{
    parseParams();
    runGuarded([this] {
        if (m_id.isEmpty()) {
            setError(WrongParamValue);
            return;
        }
        CommandContext *context = core();
        if (!context) {
            setError(NoAccessToCore);
            return;
        }
        // reload returns nothing, so a failure inside the transport cannot show in this reply.
        reload(*context, m_id);
        setResult({});
    });
    return m_response;
}
