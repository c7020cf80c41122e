/*
 * Sends an act that writes goods off the shop floor, built from the caller's ActItem like
 * SendActWriteOffRequest but with its own template and address.
 */
#include "requests/sendactwriteoffshoprequest.h"

#include "requests/commonsendrequest.h"
#include "requests/documentbounds.h"
#include "requests/stockactvalues.h"

const QString SendActWriteOffShopRequest::KeyAct = QStringLiteral("ACT");
const QString SendActWriteOffShopRequest::TemplatePath
    = QStringLiteral(":/requests/xml/actwriteoffshop.xml");

SendActWriteOffShopRequest::SendActWriteOffShopRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendActWriteOffShopRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/ActWriteOffShop_v2");
}

int SendActWriteOffShopRequest::requestType() const
{
    return Post;
}

bool SendActWriteOffShopRequest::buildBody()
{
    const ActItem *act = requireRecord<ActItem>(KeyAct);
    if (!act || !fitsSchema(DocumentBounds::actProblems(*act)))
        return false;
    // writeOff() is shared with the warehouse act, so values added there reach both templates.
    return fillTemplate(TemplatePath, StockActValues::writeOff(*act), XmlTemplate::DropEmptyLines);
}

void SendActWriteOffShopRequest::parseReply()
{
    // The acknowledgement is stored whole for utmReply(), with no test for an empty url.
    m_utmReply = CommonSendRequest::readUtmReply(replyText());
}
