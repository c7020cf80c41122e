/*
 * Sends an act that moves goods from the shop floor back to the warehouse, after checking the
 * caller's ActItem against the schema bounds, and keeps the UTM's acknowledgement.
 */
#include "requests/sendacttransferfromshoprequest.h"

#include "requests/commonsendrequest.h"
#include "requests/documentbounds.h"
#include "requests/stockactvalues.h"

const QString SendActTransferFromShopRequest::KeyAct = QStringLiteral("ACT");
const QString SendActTransferFromShopRequest::TemplatePath
    = QStringLiteral(":/requests/xml/acttransferfromshop.xml");

SendActTransferFromShopRequest::SendActTransferFromShopRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendActTransferFromShopRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/TransferFromShop");
}

int SendActTransferFromShopRequest::requestType() const
{
    return Post;
}

bool SendActTransferFromShopRequest::buildBody()
{
    const ActItem *act = requireRecord<ActItem>(KeyAct);
    if (!act || !fitsSchema(DocumentBounds::actProblems(*act)))
        return false;
    // transfer() builds the values for both directions. "tfs" goes with this template and "tts"
    // with the one for the opposite move, so the two must not be swapped.
    return fillTemplate(TemplatePath, StockActValues::transfer(*act, QStringLiteral("tfs")),
                        XmlTemplate::DropEmptyLines);
}

void SendActTransferFromShopRequest::parseReply()
{
    m_utmReply = CommonSendRequest::readUtmReply(replyText());
}
