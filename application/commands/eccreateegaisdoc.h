#ifndef ECCREATEEGAISDOC_H
#define ECCREATEEGAISDOC_H

#include "commands/extcommand.h"

#include <QDateTime>
#include <QString>

// Makes a waybill row with only a number and a date; the core's next UTM
// session takes it up like any new waybill. Answers its "localId".
class EcCreateEgaisDoc : public ExtCommand
{
public:
    static const QString Name;

    EcCreateEgaisDoc(const QVariantMap &params, QObject *context);

    ExtCommandResponse execute() override;
    void parseParams() override;

private:
    QString m_docNumber;
    QDateTime m_docDate; // local time
};

#endif // ECCREATEEGAISDOC_H
