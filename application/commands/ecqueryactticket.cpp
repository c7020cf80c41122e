/*
 * Differs from the other reload commands only in the core operation it calls; parsing, checks and
 * the reply are the base's.
 */
#include "commands/ecqueryactticket.h"

#include "commands/commandcontext.h"

const QString EcQueryActTicket::Name = QStringLiteral("queryReloadActTicket");

EcQueryActTicket::EcQueryActTicket(const QVariantMap &params, QObject *context)
    : EcQueryReload(Name, params, context)
{
}

void EcQueryActTicket::reload(CommandContext &core, const QString &id)
{
    core.queryReloadActTicket(id);
}
