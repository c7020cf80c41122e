/*
 * Sends an act that charges goods on to the warehouse: the caller's ActItem is checked against the
 * schema bounds, turned into template values by StockActValues and posted to the UTM.
 */
#include "requests/sendactchargeonrequest.h"

#include "requests/commonsendrequest.h"
#include "requests/documentbounds.h"
#include "requests/stockactvalues.h"

const QString SendActChargeOnRequest::KeyAct = QStringLiteral("ACT");
const QString SendActChargeOnRequest::TemplatePath
    = QStringLiteral(":/requests/xml/actchargeon_v2.xml");

SendActChargeOnRequest::SendActChargeOnRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendActChargeOnRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/ActChargeOn_v2");
}

int SendActChargeOnRequest::requestType() const
{
    return Post;
}

bool SendActChargeOnRequest::buildBody()
{
    const ActItem *act = requireRecord<ActItem>(KeyAct);
    // The null test comes first because the bounds check dereferences the act; either failure
    // returns false before the template is filled.
    if (!act || !fitsSchema(DocumentBounds::actProblems(*act)))
        return false;
    return fillTemplate(TemplatePath, StockActValues::chargeOn(*act), XmlTemplate::DropEmptyLines);
}

void SendActChargeOnRequest::parseReply()
{
    m_utmReply = CommonSendRequest::readUtmReply(replyText());
}
