#ifndef ECCREATEEGAISACT_H
#define ECCREATEEGAISACT_H

#include "commands/extcommand.h"

// Recognised so that the server gets its reply, but acts are made on the
// workstation: nothing is read and nothing is made.
class EcCreateEgaisAct : public ExtCommand
{
public:
    static const QString Name;

    EcCreateEgaisAct(const QVariantMap &params, QObject *context);

    // The untouched response: status 0, uid 0, no dt.
    ExtCommandResponse execute() override;
};

#endif // ECCREATEEGAISACT_H
