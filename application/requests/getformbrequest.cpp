/*
 * Runs one XML reader over the reply through the form-B parser, then passes that reader to
 * checkReplyRead.
 */
#include "requests/getformbrequest.h"

#include <QXmlStreamReader>

GetFormBRequest::GetFormBRequest(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

void GetFormBRequest::parseReply()
{
    QXmlStreamReader reader(replyText());
    m_formB = FormBItem::fromXml(reader);
    checkReplyRead(reader);
}
