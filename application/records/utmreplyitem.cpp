/*
 * Reads the UTM's answer from an XML stream into a record of two texts, and compares such records
 * by both.
 */
#include "records/utmreplyitem.h"

#include "records/xmlhelpers.h"

bool UtmReplyItem::operator==(const UtmReplyItem &other) const
{
    return url == other.url && sign == other.sign;
}

UtmReplyItem UtmReplyItem::fromXml(QXmlStreamReader &reader)
{
    UtmReplyItem item;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() == QLatin1String("url"))
                item.url = readText(reader);
            else if (reader.name() == QLatin1String("sign"))
                item.sign = readText(reader);
        } else if (reader.isEndElement() && reader.name() == QLatin1String("A")) {
            break;
        }
    }
    // Reached on every way out of the loop, so an error met inside readText, which uses the same
    // reader, is covered too.
    logXmlError(reader, "ответа УТМ");
    return item;
}
