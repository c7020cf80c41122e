/*
 * Sends an act that charges goods on to the shop floor. It takes the same ActItem checks and the
 * same chargeOn() values as SendActChargeOnRequest, but has its own template and address.
 */
#include "requests/sendactchargeonshoprequest.h"

#include "requests/commonsendrequest.h"
#include "requests/documentbounds.h"
#include "requests/stockactvalues.h"

const QString SendActChargeOnShopRequest::KeyAct = QStringLiteral("ACT");
const QString SendActChargeOnShopRequest::TemplatePath
    = QStringLiteral(":/requests/xml/actchargeonshop.xml");

SendActChargeOnShopRequest::SendActChargeOnShopRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendActChargeOnShopRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/ActChargeOnShop_v2");
}

int SendActChargeOnShopRequest::requestType() const
{
    return Post;
}

bool SendActChargeOnShopRequest::buildBody()
{
    const ActItem *act = requireRecord<ActItem>(KeyAct);
    if (!act || !fitsSchema(DocumentBounds::actProblems(*act)))
        return false;
    // chargeOn() serves the warehouse act as well, so a change to its values has to suit both
    // templates.
    return fillTemplate(TemplatePath, StockActValues::chargeOn(*act), XmlTemplate::DropEmptyLines);
}

void SendActChargeOnShopRequest::parseReply()
{
    m_utmReply = CommonSendRequest::readUtmReply(replyText());
}
