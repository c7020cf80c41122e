/*
 * Keeps the acknowledgement of an upload; the static reader also serves classes that derive from
 * AbstractRequest directly.
 */
#include "requests/commonsendrequest.h"

#include <QXmlStreamReader>

CommonSendRequest::CommonSendRequest(const QVariantMap &parameters)
    : AbstractRequest(parameters)
{
}

UtmReplyItem CommonSendRequest::readUtmReply(const QString &replyText)
{
    QXmlStreamReader reader(replyText);
    return UtmReplyItem::fromXml(reader);
}

void CommonSendRequest::parseReply()
{
    m_utmReply = readUtmReply(replyText());
}
