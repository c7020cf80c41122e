#ifndef ECQUERYAP_H
#define ECQUERYAP_H

#include "commands/extcommand.h"

#include <QString>
#include <QStringList>

// Asks the UTM for the products whose parameter has each of the values, one
// query per value, every value even after a failure.
class EcQueryAp : public ExtCommand
{
public:
    static const QString Name;

    EcQueryAp(const QVariantMap &params, QObject *context);

    ExtCommandResponse execute() override;
    void parseParams() override;

private:
    QString m_paramName;
    QStringList m_paramValues; // an array, or one text
};

#endif // ECQUERYAP_H
