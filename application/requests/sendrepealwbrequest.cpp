#include "requests/sendrepealwbrequest.h"

#include "records/actitem.h"
#include "requests/documentbounds.h"

const QString SendRepealWbRequest::KeyAct = QStringLiteral("ACT");
const QString SendRepealWbRequest::TemplatePath
    = QStringLiteral(":/requests/xml/requestrepealwb.xml");

SendRepealWbRequest::SendRepealWbRequest(const QVariantMap &parameters)
    : CommonSendRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendRepealWbRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/RequestRepealWB");
}

int SendRepealWbRequest::requestType() const
{
    return Post;
}

bool SendRepealWbRequest::buildBody()
{
    const ActItem *act = requireRecord<ActItem>(KeyAct);
    if (!act)
        return false;
    // A repeal that names no waybill repeals nothing: EGAIS refuses it, and
    // the act would wait for an answer that never comes.
    if (act->wbrId.trimmed().isEmpty()) {
        raiseError(QStringLiteral("Не указан регистрационный номер отменяемой накладной"));
        return false;
    }
    if (!fitsSchema(DocumentBounds::actProblems(*act)))
        return false;
    // RequestDate is a date and time; the act keeps only its date.
    const QString date = act->actDate.isValid()
        ? act->actDate.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("T00:00:00")
        : QString();
    XmlTemplate values;
    values.text(QStringLiteral("@NUMBER@"), act->actNumber)
        .text(QStringLiteral("@DATE@"), date)
        .text(QStringLiteral("@WBREG_ID@"), act->wbrId);
    return fillTemplate(TemplatePath, values, XmlTemplate::DropEmptyLines);
}
