/*
 * Walks the reply with one reader, which the organisation parser takes over at a Client start tag,
 * until Clients closes or the XML fails.
 */
#include "requests/getorganizationsrequest.h"

#include <QXmlStreamReader>

GetOrganizationsRequest::GetOrganizationsRequest(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

void GetOrganizationsRequest::parseReply()
{
    // Without this, a second reply would append to the first one's list.
    m_organizations.clear();
    QXmlStreamReader reader(replyText());
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("Client"))
            m_organizations.append(PersonItem::fromXml_v2(reader));
        else if (reader.isEndElement() && reader.name() == QLatin1String("Clients"))
            break;
    }
    checkReplyRead(reader);
}
