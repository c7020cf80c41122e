/*
 * Posts a product query to the UTM, with the query parameter's name and value taken from PARAM and
 * VALUE and filled into the XML template.
 */
#include "requests/queryproductionrequest.h"

#include "requests/commonsendrequest.h"

const QString QueryProductionRequest::KeyParam = QStringLiteral("PARAM");
const QString QueryProductionRequest::KeyValue = QStringLiteral("VALUE");
const QString QueryProductionRequest::TemplatePath
    = QStringLiteral(":/requests/xml/production_v2.xml");

QueryProductionRequest::QueryProductionRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString QueryProductionRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/QueryAP_v2");
}

int QueryProductionRequest::requestType() const
{
    return Post;
}

bool QueryProductionRequest::buildBody()
{
    return fillParameterQuery(TemplatePath, KeyParam, KeyValue);
}

void QueryProductionRequest::parseReply()
{
    // The url of the acknowledgement becomes replyId(); an empty one leaves nothing to know the
    // answer by, so the request is rejected.
    m_replyId = CommonSendRequest::readUtmReply(replyText()).url;
    if (m_replyId.isEmpty())
        rejectWithoutUrl();
}
