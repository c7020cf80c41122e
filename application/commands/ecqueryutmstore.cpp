/*
 * Checks that the core may work and that its controller is idle, then leaves the stock query to
 * the core.
 */
#include "commands/ecqueryutmstore.h"

#include "commands/commandcontext.h"

const QString EcQueryUtmStore::Name = QStringLiteral("queryUtmStore");

EcQueryUtmStore::EcQueryUtmStore(const QVariantMap &params, QObject *context)
    : ExtCommand(Name, params, context)
{
}

ExtCommandResponse EcQueryUtmStore::execute()
{
    parseParams();
    runGuarded([this] {
        CommandContext *context = core();
        if (!context) {
            setError(NoAccessToCore);
            return;
        }
        // The controller is only tested here, since queryStore sends the request itself. Work not
        // allowed, no idle controller and a refused query all give the same error.
        if (!context->isWorkAllowed() || !idleUtmController(context)) {
            setError(CannotBeProcessed);
            return;
        }
        if (context->queryStore())
            setResult({});
        else
            setError(CannotBeProcessed);
    });
    return m_response;
}
