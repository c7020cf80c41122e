/*
 * Sends an act that moves goods from the warehouse to the shop floor; it mirrors
 * SendActTransferFromShopRequest, with its own template, address and transfer() argument.
 */
#include "requests/sendacttransfertoshoprequest.h"

#include "requests/commonsendrequest.h"
#include "requests/documentbounds.h"
#include "requests/stockactvalues.h"

const QString SendActTransferToShopRequest::KeyAct = QStringLiteral("ACT");
const QString SendActTransferToShopRequest::TemplatePath
    = QStringLiteral(":/requests/xml/acttransfertoshop.xml");

SendActTransferToShopRequest::SendActTransferToShopRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendActTransferToShopRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/TransferToShop");
}

int SendActTransferToShopRequest::requestType() const
{
    return Post;
}

bool SendActTransferToShopRequest::buildBody()
{
    const ActItem *act = requireRecord<ActItem>(KeyAct);
    // A missing act stops here before it is dereferenced, and one outside the schema bounds before
    // the template is filled.
    if (!act || !fitsSchema(DocumentBounds::actProblems(*act)))
        return false;
    return fillTemplate(TemplatePath, StockActValues::transfer(*act, QStringLiteral("tts")),
                        XmlTemplate::DropEmptyLines);
}

void SendActTransferToShopRequest::parseReply()
{
    // The whole acknowledgement is kept, and an empty url is not rejected here.
    m_utmReply = CommonSendRequest::readUtmReply(replyText());
}
