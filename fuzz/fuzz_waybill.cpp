// Waybills as the UTM delivers them, read by each of the three version readers.

#include "fuzzsupport.h"

#include "records/waybillitem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = Fuzz::bytes(data, size);
    using Read = WaybillItem (*)(QXmlStreamReader &);
    for (Read read : {&WaybillItem::fromXml, &WaybillItem::fromXml_v2, &WaybillItem::fromXml_v3}) {
        QXmlStreamReader reader(xml);
        const WaybillItem waybill = read(reader);
        // What a received waybill goes on to: the lines of the documents
        // that answer it and the full map of the windows.
        waybill.toFullVariantMap();
        for (const WaybillPositionItem &position : waybill.positions) {
            position.toXml();
            position.toXml_v2();
            position.toXml_v3();
        }
    }
    return 0;
}
