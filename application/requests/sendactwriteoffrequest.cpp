/*
 * Sends an act that writes goods off the warehouse stock: the caller's ActItem passes the bounds
 * check, becomes template values through writeOff() and is posted to the UTM.
 */
#include "requests/sendactwriteoffrequest.h"

#include "requests/commonsendrequest.h"
#include "requests/documentbounds.h"
#include "requests/stockactvalues.h"

const QString SendActWriteOffRequest::KeyAct = QStringLiteral("ACT");
const QString SendActWriteOffRequest::TemplatePath
    = QStringLiteral(":/requests/xml/actwriteoff_v2.xml");

SendActWriteOffRequest::SendActWriteOffRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
    setFile(TemplatePath);
}

QString SendActWriteOffRequest::url() const
{
    return baseUrl() + QStringLiteral("opt/in/ActWriteOff_v2");
}

int SendActWriteOffRequest::requestType() const
{
    return Post;
}

bool SendActWriteOffRequest::buildBody()
{
    const ActItem *act = requireRecord<ActItem>(KeyAct);
    // The order matters: the act is dereferenced for the bounds check only once it is known not to
    // be null.
    if (!act || !fitsSchema(DocumentBounds::actProblems(*act)))
        return false;
    return fillTemplate(TemplatePath, StockActValues::writeOff(*act), XmlTemplate::DropEmptyLines);
}

void SendActWriteOffRequest::parseReply()
{
    m_utmReply = CommonSendRequest::readUtmReply(replyText());
}
