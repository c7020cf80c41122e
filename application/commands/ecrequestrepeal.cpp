#include "commands/ecrequestrepeal.h"

#include "commands/commandcontext.h"
#include "commands/commandutmcontroller.h"
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"
#include "db/sentdocuments.h"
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
    const int docId = DbWaybillsController().findByWbrId(m_wbrId);
    act.docLocalId = docId > 0 ? docId : -1;
    // The server orders it again when its reply never reached it (the
    // program ended first): the row of the request of that waybill that the
    // UTM took, or may have taken, answers it, and no second request to
    // repeal the same waybill goes to EGAIS. Only a waybill stored here is
    // named by a row: the request of one that is not is sent again.
    if (docId > 0) {
        bool failed = false;
        const int stored = DbActsController().findRepealRequest(docId, m_num, m_date, &failed);
        if (failed) {
            setError(DatabaseQueryError);
            return m_response;
        }
        if (stored > 0 && answeredByRow(context, quint32(stored)))
            return m_response;
    }
    // Its row is written before the POST, marked as going, as an act's or a
    // waybill's is: every road out of the program finds it, also one that
    // returns while the UTM is still waited for (the session manager's
    // request), after which the process may end at once. The next start then
    // tells its sending unconfirmed instead of knowing nothing of it.
    const int id = storeRequest(act);
    if (id <= 0) {
        setError(DatabaseInsertionError);
        return m_response;
    }
    // Settled within the exchange, as soon as the UTM answered: the outbox
    // listing and the cheques that waited follow, waits the program may not
    // outlive, and without its GUID EGAIS's verdict would match nothing.
    const auto settle = [this, id](CommandUtmController::Posted posted, const ActItem &sent) {
        settleRequest(quint32(id), posted, sent.guid);
    };
    // Held as being posted until settled, as the core's own acts are: the
    // acts list shows its row marked as going, and a deletion or a second
    // sending asked there meanwhile is refused.
    CommandUtmController::Posted posted = CommandUtmController::Posted::NotSent;
    context->whilePostingAct(quint32(id), [&] { posted = utm->postAct(act, settle); });
    switch (posted) {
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

bool EcRequestRepeal::answeredByRow(CommandContext *context, quint32 id)
{
    // What the UTM answered to its last POST, still owed to the row, is
    // written first; a row that must be left alone is not sent.
    if (!context->mayChangeUtmState(false, id)) {
        setError(CannotBeProcessed);
        return true;
    }
    const ActItem act = DbActsController().loadAct(int(id));
    if (act.localId != int(id)) {
        setError(DatabaseQueryError);
        return true;
    }
    const bool unconfirmed = SentDocuments::isUnconfirmed(act.utmState, act.guid);
    const bool heldByUtm = act.utmState == UtmStoredItem::SentToUtm
        || act.utmState == UtmStoredItem::ProcessedInUtm
        || act.utmState == UtmStoredItem::LoadedFromUtm;
    if (!heldByUtm)
        // The answer owed to it was a refusal: nothing of it is with EGAIS,
        // and a request of this order goes.
        return false;
    qInfo().noquote() << QStringLiteral("Запрос на отмену накладной %1 (акт с ID %2) уже "
                                        "отправлен в УТМ, повторно не отправляется")
                             .arg(m_wbrId)
                             .arg(id);
    if (unconfirmed)
        setOutcomeUnknown(AnswerLost);
    else
        setResult({});
    return true;
}

int EcRequestRepeal::storeRequest(ActItem act)
{
    // Marked as sent with no GUID: a sending not confirmed, until the UTM's
    // answer is stored.
    act.utmState = UtmStoredItem::SentToUtm;
    act.utmStateDate = QDateTime::currentDateTime();
    // Made on the maker's server: only its tickets go back there.
    act.status = ServerSyncedItem::ServerDocProcessedInUtm;
    const int id = DbActsController().insertAct(act);
    if (id <= 0)
        qWarning().noquote() << QStringLiteral("Запрос на отмену накладной %1 не отправлен: не "
                                               "удалось сохранить его в базе")
                                    .arg(m_wbrId);
    return id;
}

void EcRequestRepeal::settleRequest(quint32 id, CommandUtmController::Posted posted,
                                    const QString &guid)
{
    DbActsController acts;
    switch (posted) {
    case CommandUtmController::Posted::Accepted:
        // EGAIS names the request in its tickets by the GUID the UTM gave it:
        // without it in the row they would find no document.
        if (!acts.setUtmStateAndGuid(id, UtmStoredItem::ProcessedInUtm, guid))
            qWarning().noquote()
                << QStringLiteral("Запрос на отмену накладной %1 (GUID %2) отправлен, но GUID не "
                                  "сохранен в базе: ответ ЕГАИС на него не будет принят")
                       .arg(m_wbrId, guid);
        return;
    case CommandUtmController::Posted::Unconfirmed:
        // The row keeps its mark: whether EGAIS has it is not known.
        return;
    case CommandUtmController::Posted::Refused:
    case CommandUtmController::Posted::NotSent:
        break;
    }
    // Nothing of it is with EGAIS: no row stays for it, as before it went.
    if (!acts.deleteAct(int(id)))
        qWarning().noquote() << QStringLiteral("Запрос на отмену накладной %1 не принят УТМ, но "
                                               "его строка (акт с ID %2) не удалена из базы")
                                    .arg(m_wbrId)
                                    .arg(id);
}
