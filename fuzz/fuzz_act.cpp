// Waybill acts (acceptance, rejection, differences), both versions.

#include "fuzzsupport.h"

#include "records/actitem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = Fuzz::bytes(data, size);
    for (bool secondVersion : {false, true}) {
        QXmlStreamReader reader(xml);
        const ActItem act = secondVersion ? ActItem::fromXml_v2(reader) : ActItem::fromXml(reader);
        act.toVariantMap2();
        for (const ActPositionItem &position : act.positions) {
            position.quantityText();
            for (int actType = 0; actType <= 9; ++actType) {
                position.toXml(actType);
                position.toXml_v2(actType);
            }
        }
    }
    return 0;
}
