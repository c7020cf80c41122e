/*
 * Posts a fixed query for the shop floor's stock; it differs from RestsRequest in its template and
 * address.
 */
#include "requests/restssalesarearequest.h"

#include "requests/commonsendrequest.h"

const QString RestsSalesAreaRequest::TemplatePath
    = QStringLiteral(":/requests/xml/queryrestssales.xml");

RestsSalesAreaRequest::RestsSalesAreaRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString RestsSalesAreaRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/QueryRestsShop_v2");
}

int RestsSalesAreaRequest::requestType() const
{
    return Post;
}

bool RestsSalesAreaRequest::buildBody()
{
    // There are no values to fill in, hence the empty XmlTemplate.
    return fillTemplate(TemplatePath, XmlTemplate(), XmlTemplate::KeepEmptyLines);
}

void RestsSalesAreaRequest::parseReply()
{
    // An empty url rejects the request, since the rests could not be matched to it later.
    m_replyId = CommonSendRequest::readUtmReply(replyText()).url;
    if (m_replyId.isEmpty())
        rejectWithoutUrl();
}
