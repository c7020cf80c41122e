/*
 * Fills the form-B record through the second-format parser; checkReplyRead then takes the reader
 * where parsing left it.
 */
#include "requests/getformbv2request.h"

#include <QXmlStreamReader>

GetFormBV2Request::GetFormBV2Request(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

void GetFormBV2Request::parseReply()
{
    QXmlStreamReader reader(replyText());
    m_formB = FormBItem::fromXml_v2(reader);
    checkReplyRead(reader);
}
