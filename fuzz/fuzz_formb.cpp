// Form-B data (the registration of a received waybill's lines), both versions.

#include "fuzzsupport.h"

#include "records/formbitem.h"

// Parses the input once with each form-B reader, looks up every position by its own identity, and
// writes the shipper through toXml_v2 whichever reader filled it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = Fuzz::bytes(data, size);
    for (bool secondVersion : {false, true}) {
        QXmlStreamReader reader(xml);
        FormBItem formB
            = secondVersion ? FormBItem::fromXml_v2(reader) : FormBItem::fromXml(reader);
        for (const FormBPositionItem &position : formB.positions)
            formB.findPosition(position.identity);
        formB.shipper.toXml_v2();
    }
    return 0;
}
