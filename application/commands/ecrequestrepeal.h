#ifndef ECREQUESTREPEAL_H
#define ECREQUESTREPEAL_H

#include "commands/commandutmcontroller.h"
#include "commands/extcommand.h"

#include <QDate>
#include <QString>

class ActItem;
class CommandContext;

// Sends EGAIS a request to repeal the waybill "wbrId" under the act number
// and date given. The request is stored as a repeal act of that waybill (of
// none, when the waybill is not stored here) before it goes, marked as sent
// without a GUID; a row that cannot be written sends nothing. A request the
// UTM took gets the GUID the UTM gave it, so that EGAIS's tickets on it land
// on it; one the UTM refused, or that never went, loses its row. A request
// the UTM received without its answer coming back keeps its mark (its
// sending not confirmed) and is replied with no verdict (status 0) and
// AnswerLost: whether EGAIS has it is not known. The same request ordered
// again (a waybill stored here, the same number and date) is answered from
// its row as it stands then, and is not sent again while the UTM holds it or
// may hold it; the server's own documents are not such rows.
class EcRequestRepeal : public ExtCommand
{
public:
    static const QString Name;
    static const QString AnswerLost;

    EcRequestRepeal(const QVariantMap &params, QObject *context);

    ExtCommandResponse execute() override;
    void parseParams() override;

private:
    // Whether the stored request of that id answers the command: the UTM
    // took it, or may have (its sending not confirmed). False when nothing
    // of it is with EGAIS: the row is left as it is, and a new request goes.
    bool answeredByRow(CommandContext *context, quint32 id);
    // The request's new row, marked as going; its id, or 0 or less when it
    // could not be written.
    int storeRequest(ActItem act);
    // What the UTM answered, written into the request's row.
    void settleRequest(quint32 id, CommandUtmController::Posted posted, const QString &guid);

    QString m_num;
    QDate m_date;
    QString m_wbrId;
};

#endif // ECREQUESTREPEAL_H
