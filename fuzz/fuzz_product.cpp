// Products (with their producer and importer) wherever a document holds one.

#include "fuzzsupport.h"

#include "records/productitem.h"

// Passes the input through Fuzz::onEachElement twice, once for each product reader, then writes
// every product read in both XML forms and as a map and builds its display name, whichever reader
// made it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = Fuzz::bytes(data, size);
    for (bool secondVersion : {false, true}) {
        Fuzz::onEachElement(xml, [secondVersion](QXmlStreamReader &reader) {
            const ProductItem product
                = secondVersion ? ProductItem::fromXml_v2(reader) : ProductItem::fromXml(reader);
            product.toXml();
            product.toXml_v2();
            product.toVariantMap();
            ProductItem::displayName(product);
        });
    }
    return 0;
}
