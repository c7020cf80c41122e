/*
 * Posts a fixed query for the stock and keeps the url of the acknowledgement as the id of the
 * query.
 */
#include "requests/restsrequest.h"

#include "requests/commonsendrequest.h"

const QString RestsRequest::TemplatePath = QStringLiteral(":/requests/xml/queryrests_v2.xml");

RestsRequest::RestsRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString RestsRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/QueryRests_v2");
}

int RestsRequest::requestType() const
{
    return Post;
}

bool RestsRequest::buildBody()
{
    // The query takes no values, so an empty XmlTemplate is passed and no request parameter is
    // checked.
    return fillTemplate(TemplatePath, XmlTemplate(), XmlTemplate::KeepEmptyLines);
}

void RestsRequest::parseReply()
{
    m_replyId = CommonSendRequest::readUtmReply(replyText()).url;
    if (m_replyId.isEmpty())
        rejectWithoutUrl();
}
