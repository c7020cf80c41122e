/*
 * Finds the row that carries the given server id among the waybills or the acts and hands the
 * loaded record to the core, which does the sending. The checks run in order (core, table, server
 * id, look-up, load), and the first that fails sets the error and ends the command.
 */
#include "commands/ecresendstate.h"

#include "commands/commandcontext.h"
#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"

const QString EcResendState::Name = QStringLiteral("resendState");

EcResendState::EcResendState(const QVariantMap &params, QObject *context)
    : EcServerTableCommand(Name, params, context)
{
}

ExtCommandResponse EcResendState::execute()
{
    parseParams();
    CommandContext *context = core();
    if (!context) {
        setError(NoAccessToCoreRu);
        return m_response;
    }
    if (!checkTable() || !checkSrvId())
        return m_response;

    const QString srvId = QString::number(quint64(m_srvId));
    if (m_table == Waybills) {
        DbWaybillsController waybills;
        const qint64 id = waybills.findBySrvId(quint64(m_srvId));
        if (id == SyncedDbTableController::LookupFailed) {
            setError(DatabaseQueryError);
            return m_response;
        }
        // An id that matched no row is not tested by itself: the localId of 0 or less on the
        // loaded item reports it below.
        WaybillItem waybill = waybills.loadWaybill(int(id));
        if (waybill.localId <= 0) {
            setError(QStringLiteral("Накладная с id %1 не найдена").arg(srvId));
            return m_response;
        }
        context->resendWaybillSrvState(waybill);
    } else {
        DbActsController acts;
        const qint64 id = acts.findBySrvId(quint64(m_srvId));
        if (id == SyncedDbTableController::LookupFailed) {
            setError(DatabaseQueryError);
            return m_response;
        }
        ActItem act = acts.loadAct(int(id));
        if (act.localId <= 0) {
            setError(QStringLiteral("Акт с id %1 не найден").arg(srvId));
            return m_response;
        }
        context->resendActSrvState(act);
    }
    // Done means that the core was asked, not that the server has the state already.
    setResult({});
    return m_response;
}
