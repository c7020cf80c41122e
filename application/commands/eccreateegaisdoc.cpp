#include "commands/eccreateegaisdoc.h"

#include "db/dbwaybillscontroller.h"
#include "records/waybillitem.h"

#include <QDebug>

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
    DbWaybillsController waybills;
    // The server gives a command again when its reply did not reach it (the
    // program ended with the reply waiting for the link): the waybill made
    // the first time is its answer.
    bool failed = false;
    const int made = waybills.findMadeByCommand(waybill.number, waybill.date, &failed);
    if (failed) {
        setError(DatabaseQueryError);
        return m_response;
    }
    if (made > 0) {
        qDebug().noquote() << QStringLiteral("Накладная %1 уже создана командой сервера, ID %2")
                                  .arg(waybill.number)
                                  .arg(made);
        answerInserted(made);
        return m_response;
    }
    answerInserted(waybills.insertWaybill(waybill));
    return m_response;
}
