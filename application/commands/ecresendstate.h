#ifndef ECRESENDSTATE_H
#define ECRESENDSTATE_H

#include "commands/ecservertablecommand.h"

// Sends a stored waybill's or act's server state, and its tickets, to the
// maker's server again.
class EcResendState : public EcServerTableCommand
{
public:
    static const QString Name;

    EcResendState(const QVariantMap &params, QObject *context);

    ExtCommandResponse execute() override;
};

#endif // ECRESENDSTATE_H
