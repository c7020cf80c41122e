// Stock replies (warehouse and shop rests), both versions.

#include "fuzzsupport.h"

#include "records/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = Fuzz::bytes(data, size);
    for (bool secondVersion : {false, true}) {
        QXmlStreamReader reader(xml);
        Store store = secondVersion ? Store::fromXml_v2(reader) : Store::fromXml(reader);
        for (const StoreItem &item : store.positions)
            item.toVariantMap();
        // The stock goes to the server in packets.
        while (!store.positions.isEmpty())
            store.takeFirst(7);
    }
    return 0;
}
