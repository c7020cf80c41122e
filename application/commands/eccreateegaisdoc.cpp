#include "commands/eccreateegaisdoc.h"

#include "db/dbwaybillscontroller.h"
#include "records/waybillitem.h"

const QString EcCreateEgaisDoc::Name = QStringLiteral("createEgaisDoc");

EcCreateEgaisDoc::EcCreateEgaisDoc(const QVariantMap &params, QObject *context)
    : ExtCommand(Name, params, context)
{
}

void EcCreateEgaisDoc::parseParams()
{
    ExtCommand::parseParams();
    const QVariantMap values = data();
    m_docNumber = values.value(QStringLiteral("docNumber")).toString();
    m_docDate = values.value(QStringLiteral("docDate")).toDateTime().toLocalTime();
}

ExtCommandResponse EcCreateEgaisDoc::execute()
{
    parseParams();
    WaybillItem waybill;
    waybill.number = m_docNumber;
    waybill.date = m_docDate;
    answerInserted(DbWaybillsController().insertWaybill(waybill));
    return m_response;
}
