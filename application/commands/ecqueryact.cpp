/*
 * Passes the id to the core's act reload; the base class has already refused an empty id and a
 * missing core.
 */
#include "commands/ecqueryact.h"

#include "commands/commandcontext.h"

const QString EcQueryAct::Name = QStringLiteral("queryReloadAct");

EcQueryAct::EcQueryAct(const QVariantMap &params, QObject *context)
    : EcQueryReload(Name, params, context)
{
}

void EcQueryAct::reload(CommandContext &core, const QString &id)
{
    core.queryReloadAct(id);
}
