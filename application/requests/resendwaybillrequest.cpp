/*
 * Asks for a registered waybill to be sent again, naming it by its registration id. The id has to
 * be present and within its bounds before the template is filled.
 */
#include "requests/resendwaybillrequest.h"

#include "requests/commonsendrequest.h"
#include "requests/documentbounds.h"

const QString ResendWaybillRequest::KeyWbRegId = QStringLiteral("WBREG_ID");
const QString ResendWaybillRequest::TemplatePath
    = QStringLiteral(":/requests/xml/resendwaybill.xml");

ResendWaybillRequest::ResendWaybillRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString ResendWaybillRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/QueryResendDoc");
}

int ResendWaybillRequest::requestType() const
{
    return Post;
}

bool ResendWaybillRequest::buildBody()
{
    if (!requireParameter(KeyWbRegId))
        return false;
    const QString wbRegId = parameters().value(KeyWbRegId).toString();
    // The check knows the field as WBREGID, while the request parameter is WBREG_ID and the
    // placeholder @WBREG_ID@; the three spellings are separate.
    if (!fitsSchema(DocumentBounds::queryProblems(QStringLiteral("WBREGID"), wbRegId)))
        return false;
    return fillTemplate(TemplatePath, XmlTemplate().text(QStringLiteral("@WBREG_ID@"), wbRegId),
                        XmlTemplate::KeepEmptyLines);
}

void ResendWaybillRequest::parseReply()
{
    // The url is the query's id, so an acknowledgement without one is rejected.
    m_replyId = CommonSendRequest::readUtmReply(replyText()).url;
    if (m_replyId.isEmpty())
        rejectWithoutUrl();
}
