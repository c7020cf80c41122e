#ifndef ECQUERYUTMSTORE_H
#define ECQUERYUTMSTORE_H

#include "commands/extcommand.h"

// Has the core ask the UTM for the stock. Done only when the core sent the
// query: one within the hour after the last, or a failed one, is refused.
class EcQueryUtmStore : public ExtCommand
{
public:
    static const QString Name;

    EcQueryUtmStore(const QVariantMap &params, QObject *context);

    ExtCommandResponse execute() override;
};

#endif // ECQUERYUTMSTORE_H
