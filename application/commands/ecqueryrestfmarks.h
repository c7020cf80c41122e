#ifndef ECQUERYRESTFMARKS_H
#define ECQUERYRESTFMARKS_H

#include "commands/extcommand.h"

#include <QString>

// Asks the UTM for the excise marks still on stock under one form B; the
// answer comes later through the UTM inbox.
class EcQueryRestFmarks : public ExtCommand
{
public:
    static const QString Name;

    EcQueryRestFmarks(const QVariantMap &params, QObject *context);

    ExtCommandResponse execute() override;
    void parseParams() override;

private:
    QString m_formBregId;
};

#endif // ECQUERYRESTFMARKS_H
