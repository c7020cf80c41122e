#ifndef ECRESENDTOUTM_H
#define ECRESENDTOUTM_H

#include "commands/ecservertablecommand.h"

// Marks a stored waybill or act as not yet sent, so that the core's next UTM
// session sends it again. Needs no core; with one, it asks the core first.
class EcResendToUtm : public EcServerTableCommand
{
public:
    static const QString Name;

    EcResendToUtm(const QVariantMap &params, QObject *context);

    ExtCommandResponse execute() override;
};

#endif // ECRESENDTOUTM_H
