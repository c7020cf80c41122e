#ifndef ECQUERYACT_H
#define ECQUERYACT_H

#include "commands/ecqueryreload.h"

// Reloads an act from the maker's server.
class EcQueryAct : public EcQueryReload
{
public:
    static const QString Name;

    EcQueryAct(const QVariantMap &params, QObject *context);

protected:
    void reload(CommandContext &core, const QString &id) override;
};

#endif // ECQUERYACT_H
