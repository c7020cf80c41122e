#include "requests/queryorganizationrequest.h"

#include "requests/commonsendrequest.h"

const QString QueryOrganizationRequest::KeyParam = QStringLiteral("PARAM");
const QString QueryOrganizationRequest::KeyValue = QStringLiteral("VALUE");
const QString QueryOrganizationRequest::TemplatePath
    = QStringLiteral(":/requests/xml/person_v2.xml");

QueryOrganizationRequest::QueryOrganizationRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString QueryOrganizationRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/QueryClients_v2");
}

int QueryOrganizationRequest::requestType() const
{
    return Post;
}

bool QueryOrganizationRequest::buildBody()
{
    if (!requireParameter(KeyParam) || !requireParameter(KeyValue))
        return false;
    XmlTemplate values;
    values.text(QStringLiteral("@PARAM@"), parameters().value(KeyParam).toString())
        .text(QStringLiteral("@VALUE@"), parameters().value(KeyValue).toString());
    return fillTemplate(TemplatePath, values, XmlTemplate::KeepEmptyLines);
}

void QueryOrganizationRequest::parseReply()
{
    m_replyId = CommonSendRequest::readUtmReply(replyText()).url;
}
