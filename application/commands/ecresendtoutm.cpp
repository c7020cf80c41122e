#include "commands/ecresendtoutm.h"

#include "commands/commandcontext.h"
#include "db/utmstoredandsynceddbtable.h"
#include "records/utmstoreditem.h"

const QString EcResendToUtm::Name = QStringLiteral("resendToUtm");

EcResendToUtm::EcResendToUtm(const QVariantMap &params, QObject *context)
    : EcServerTableCommand(Name, params, context)
{
}

ExtCommandResponse EcResendToUtm::execute()
{
    parseParams();
    if (!checkTable() || !checkSrvId())
        return m_response;

    const QString tableName = m_table == Waybills ? QStringLiteral("docs") : QStringLiteral("acts");
    UtmStoredAndSyncedDbTable table(tableName);
    const qint64 id = table.findBySrvId(quint64(m_srvId));
    if (id == SyncedDbTableController::LookupFailed) {
        setError(DatabaseQueryError);
        return m_response;
    }
    if (id < 1) {
        setError(QStringLiteral("Запись с серверным id %1 не найдена в таблице %2")
                     .arg(QString::number(quint64(m_srvId)), tableName));
        return m_response;
    }
    // A row the core is posting, or still owes what the UTM answered, is
    // left alone: the server may send the command again.
    CommandContext *context = core();
    if (context && !context->mayChangeUtmState(m_table == Waybills, quint32(id))) {
        setError(CannotBeProcessed);
        return m_response;
    }
    // A failed write is not reported as done: the row would never be sent.
    if (!table.setUtmState(quint32(id), UtmStoredItem::NotSent)) {
        setError(DatabaseUpdateError);
        return m_response;
    }
    setResult({});
    return m_response;
}
