/*
 * Collects products by scanning to the end of the text or the first XML error, with no closing tag
 * to stop at.
 */
#include "requests/getproductionrequest.h"

#include <QXmlStreamReader>

GetProductionRequest::GetProductionRequest(const QVariantMap &parameters)
    : CommonUrlRequest(parameters)
{
}

void GetProductionRequest::parseReply()
{
    // Emptied first because the loop appends to what is there.
    m_products.clear();
    QXmlStreamReader reader(replyText());
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        // The container is "Products": names are compared exactly.
        if (reader.isStartElement() && reader.name() == QLatin1String("Product"))
            m_products.append(ProductItem::fromXml_v2(reader));
    }
    checkReplyRead(reader);
}
