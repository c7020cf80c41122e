#ifndef ECQUERYWAYBILL_H
#define ECQUERYWAYBILL_H

#include "commands/ecqueryreload.h"

// Reloads a waybill from the maker's server.
class EcQueryWaybill : public EcQueryReload
{
public:
    static const QString Name;

    EcQueryWaybill(const QVariantMap &params, QObject *context);

protected:
    void reload(CommandContext &core, const QString &id) override;
};

#endif // ECQUERYWAYBILL_H
