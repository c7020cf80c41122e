#ifndef ECREQUESTREPEAL_H
#define ECREQUESTREPEAL_H

#include "commands/extcommand.h"

#include <QDate>
#include <QString>

class ActItem;

// Sends EGAIS a request to repeal the waybill "wbrId" under the act number
// and date given. A request the UTM took is stored as a repeal act of that
// waybill (of none, when the waybill is not stored here) with the GUID the
// UTM gave it, so that EGAIS's tickets on it land on it. A request the UTM
// received without its answer coming back is replied with no verdict
// (status 0) and AnswerLost: whether EGAIS has it is not known.
class EcRequestRepeal : public ExtCommand
{
public:
    static const QString Name;
    static const QString AnswerLost;

    EcRequestRepeal(const QVariantMap &params, QObject *context);

    ExtCommandResponse execute() override;
    void parseParams() override;

private:
    void storeRequest(ActItem act);

    QString m_num;
    QDate m_date;
    QString m_wbrId;
};

#endif // ECREQUESTREPEAL_H
