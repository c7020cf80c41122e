// Waybill acts (acceptance, rejection, differences), all three versions.

#include "fuzzsupport.h"

#include "records/actitem.h"

// Parses the same bytes with each of the three act readers in turn, then turns every act into a
// map and each of its positions into all three XML forms, under act types 0 to 12.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = Fuzz::bytes(data, size);
    using Read = ActItem (*)(QXmlStreamReader &);
    for (Read read : {&ActItem::fromXml, &ActItem::fromXml_v2, &ActItem::fromXml_v3}) {
        // A stream reader only moves forward, so each version needs a new one.
        QXmlStreamReader reader(xml);
        const ActItem act = read(reader);
        act.toVariantMap2();
        for (const ActPositionItem &position : act.positions) {
            position.quantityText();
            for (int actType = 0; actType <= 12; ++actType) {
                position.toXml(actType);
                position.toXml_v2(actType);
                position.toXml_v3(actType);
            }
        }
    }
    return 0;
}
