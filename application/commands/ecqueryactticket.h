#ifndef ECQUERYACTTICKET_H
#define ECQUERYACTTICKET_H

#include "commands/ecqueryreload.h"

// Reloads an act ticket from the maker's server.
class EcQueryActTicket : public EcQueryReload
{
public:
    static const QString Name;

    EcQueryActTicket(const QVariantMap &params, QObject *context);

protected:
    void reload(CommandContext &core, const QString &id) override;
};

#endif // ECQUERYACTTICKET_H
