/*
 * Answers the command with the response as constructed, without parsing the parameters.
 */
#include "commands/eccreateegaisact.h"

const QString EcCreateEgaisAct::Name = QStringLiteral("createEgaisAct");

EcCreateEgaisAct::EcCreateEgaisAct(const QVariantMap &params, QObject *context)
    : ExtCommand(Name, params, context)
{
}

ExtCommandResponse EcCreateEgaisAct::execute()
{
    return m_response;
}
