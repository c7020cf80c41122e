#include "commands/ecrequestrepeal.h"

#include "commands/commandcontext.h"
#include "commands/commandutmcontroller.h"
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "records/actitem.h"

#include <QDateTime>
#include <QDebug>

const QString EcRequestRepeal::Name = QStringLiteral("requestRepeal");
const QString EcRequestRepeal::AnswerLost
    = QStringLiteral("Repeal request sent, the UTM answer was lost: outcome unknown");

EcRequestRepeal::EcRequestRepeal(const QVariantMap &params, QObject *context)
    : ExtCommand(Name, params, context)
{
}

void EcRequestRepeal::parseParams()
{
    ExtCommand::parseParams();
    const QVariantMap values = data();
    m_num = values.value(QStringLiteral("num")).toString();
    m_date = values.value(QStringLiteral("date")).toDate();
    m_wbrId = values.value(QStringLiteral("wbrId")).toString();
}

ExtCommandResponse EcRequestRepeal::execute()
{
    parseParams();
    CommandContext *context = core();
    if (!context)
        return m_response; // no verdict
    // A repeal request must name its waybill; the UTM request would refuse
    // it anyway, and the server is better told why.
    if (m_wbrId.isEmpty()) {
        setError(WrongParamValue);
        return m_response;
    }
    CommandUtmController *utm = idleUtmController(context);
    if (!utm)
        return m_response;

    ActItem act;
    act.type = ActItem::RepealRequest;
    act.actNumber = m_num;
    act.actDate = m_date;
    act.wbrId = m_wbrId;
    // Stored within the exchange, as soon as the UTM took it: the outbox
    // listing and the cheques that waited follow, waits the program may not
    // outlive, and without its row EGAIS's verdict would match nothing.
    const auto store = [this](CommandUtmController::Posted posted, const ActItem &sent) {
        if (posted == CommandUtmController::Posted::Accepted)
            storeRequest(sent);
    };
    switch (utm->postAct(act, store)) {
    case CommandUtmController::Posted::Accepted:
        setResult({});
        break;
    case CommandUtmController::Posted::Unconfirmed:
        // The UTM may hold the request: a failure would have the server
        // order the same repeal again. No verdict, and why.
        setOutcomeUnknown(AnswerLost);
        break;
    case CommandUtmController::Posted::Refused:
    case CommandUtmController::Posted::NotSent:
        setError(QStringLiteral("Error sending repeal request"));
        break;
    }
    return m_response;
}

void EcRequestRepeal::storeRequest(ActItem act)
{
    // EGAIS names the request in its tickets by the GUID the UTM gave it:
    // without a row of that GUID they would find no document.
    const int docId = DbWaybillsController().findByWbrId(m_wbrId);
    act.docLocalId = docId > 0 ? docId : -1;
    act.utmState = UtmStoredItem::ProcessedInUtm;
    act.utmStateDate = QDateTime::currentDateTime();
    // Made on the maker's server: only its tickets go back there.
    act.status = ServerSyncedItem::ServerDocProcessedInUtm;
    if (DbActsController().insertAct(act) <= 0)
        qWarning().noquote() << QStringLiteral("Запрос на отмену накладной %1 (GUID %2) отправлен, "
                                               "но не сохранен в базе: ответ ЕГАИС на него не "
                                               "будет принят")
                                    .arg(m_wbrId, act.guid);
}
