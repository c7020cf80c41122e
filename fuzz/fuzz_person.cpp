// Organisations (shipper, consignee, producer) wherever a document holds one.

#include "fuzzsupport.h"

#include "records/personitem.h"

// Passes the input through Fuzz::onEachElement twice, once for each organisation reader, and
// writes every person read in both XML forms and as a map, whichever reader made it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = Fuzz::bytes(data, size);
    for (bool secondVersion : {false, true}) {
        Fuzz::onEachElement(xml, [secondVersion](QXmlStreamReader &reader) {
            const PersonItem person
                = secondVersion ? PersonItem::fromXml_v2(reader) : PersonItem::fromXml(reader);
            person.toXml();
            person.toXml_v2();
            person.toVariantMap();
        });
    }
    return 0;
}
