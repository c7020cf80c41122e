#ifndef ECQUERYRESENDWAYBILL_H
#define ECQUERYRESENDWAYBILL_H

#include "commands/extcommand.h"

#include <QString>

// Asks the UTM to have EGAIS send the waybill with that registration id
// again. The id goes to the UTM as it came.
class EcQueryResendWaybill : public ExtCommand
{
public:
    static const QString Name;

    EcQueryResendWaybill(const QVariantMap &params, QObject *context);

    ExtCommandResponse execute() override;
    void parseParams() override;

private:
    QString m_wbrId;
};

#endif // ECQUERYRESENDWAYBILL_H
