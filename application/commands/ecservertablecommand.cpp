/*
 * Reads which table and which server id a command is about and checks both. A failed check has
 * already filled in the error, so the caller just returns its response; parseParams() must run
 * before either check.
 */
#include "commands/ecservertablecommand.h"

#include "records/serversynceditem.h"

void EcServerTableCommand::parseParams()
{
    ExtCommand::parseParams();
    const QVariantMap values = data();
    m_table = values.value(QStringLiteral("table")).toLongLong();
    m_srvId = ServerSyncedItem::serverId(values.value(QStringLiteral("srv_id")));
}

bool EcServerTableCommand::checkTable()
{
    if (m_table == Waybills || m_table == Acts)
        return true;
    setError(UnsupportedDocType.arg(m_table));
    return false;
}

bool EcServerTableCommand::checkSrvId()
{
    if (m_srvId > 0)
        return true;
    setError(WrongParamValue);
    return false;
}
