/*
 * Routes the checked id to the core's waybill reload; the reply is set by the base once this call
 * returns.
 */
#include "commands/ecquerywaybill.h"

#include "commands/commandcontext.h"

const QString EcQueryWaybill::Name = QStringLiteral("queryReloadWaybill");

EcQueryWaybill::EcQueryWaybill(const QVariantMap &params, QObject *context)
    : EcQueryReload(Name, params, context)
{
}

void EcQueryWaybill::reload(CommandContext &core, const QString &id)
{
    core.queryReloadWaybill(id);
}
