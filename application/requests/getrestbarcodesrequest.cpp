/*
 * Stores the marks record parsed from the reply, then hands the reader, already moved on, to
 * checkReplyRead.
 */
#include "requests/getrestbarcodesrequest.h"

#include <QXmlStreamReader>

GetRestBarcodesRequest::GetRestBarcodesRequest(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

void GetRestBarcodesRequest::parseReply()
{
    QXmlStreamReader reader(replyText());
    m_fmarks = FMarksItem::fromXml(reader);
    checkReplyRead(reader);
}
