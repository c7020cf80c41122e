#ifndef ECQUERYPARTNER_H
#define ECQUERYPARTNER_H

#include "commands/extcommand.h"

#include <QString>

// Asks the UTM for the organisations, and when asked also the products,
// whose parameter has the value. Both queries go even when the first fails;
// the answers come later through the UTM inbox.
class EcQueryPartner : public ExtCommand
{
public:
    static const QString Name;

    EcQueryPartner(const QVariantMap &params, QObject *context);

    ExtCommandResponse execute() override;
    void parseParams() override;

private:
    QString m_paramName;
    QString m_paramValue;
    bool m_queryAP = false;
};

#endif // ECQUERYPARTNER_H
