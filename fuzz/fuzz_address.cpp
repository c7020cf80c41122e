// Addresses of organisations wherever a document holds one.

#include "fuzzsupport.h"

#include "records/addressitem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::onEachElement(Fuzz::bytes(data, size), [](QXmlStreamReader &reader) {
        const AddressItem address = AddressItem::fromXml(reader);
        address.toXml();
        address.toXml_v2();
    });
    return 0;
}
