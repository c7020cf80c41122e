/*
 * Reads one position entry, the pair of waybill position identity and registration id, for both
 * document versions. The versions differ here only in the element name that holds the registration
 * id, so both public readers share one loop.
 */
#include "records/formbpositionitem.h"

#include "records/xmlhelpers.h"

FormBPositionItem::FormBPositionItem()
    : identity(QLatin1String(""))
    , formBRegId(QLatin1String(""))
{
}

bool FormBPositionItem::operator==(const FormBPositionItem &other) const
{
    return identity == other.identity && formBRegId == other.formBRegId;
}

FormBPositionItem FormBPositionItem::fromXml(QXmlStreamReader &reader)
{
    return read(reader, false);
}

FormBPositionItem FormBPositionItem::fromXml_v2(QXmlStreamReader &reader)
{
    return read(reader, true);
}

FormBPositionItem FormBPositionItem::read(QXmlStreamReader &reader, bool secondVersion)
{
    // Only the name of the chosen version is matched; a document read as the wrong version leaves
    // formBRegId empty.
    const QLatin1String regIdName
        = secondVersion ? QLatin1String("InformF2RegId") : QLatin1String("InformBRegId");
    FormBPositionItem item;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (reader.isStartElement()) {
            if (reader.name() == QLatin1String("Identity"))
                item.identity = readText(reader);
            else if (reader.name() == regIdName)
                item.formBRegId = readText(reader);
        } else if (reader.isEndElement() && reader.name() == QLatin1String("Position")) {
            // Stopping at this end tag leaves the next Position for the caller's loop.
            break;
        }
    }
    return item;
}
