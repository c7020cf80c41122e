/*
 * Posts an organisation query to the UTM: buildBody puts the PARAM and VALUE request parameters
 * into the XML template, and parseReply takes the query's id from the acknowledgement.
 */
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
    return fillParameterQuery(TemplatePath, KeyParam, KeyValue);
}

void QueryOrganizationRequest::parseReply()
{
    // Only the url is kept, because it serves as the query's id; an empty one rejects the request.
    m_replyId = CommonSendRequest::readUtmReply(replyText()).url;
    if (m_replyId.isEmpty())
        rejectWithoutUrl();
}
