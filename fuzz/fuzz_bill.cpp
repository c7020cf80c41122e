// The cheque as the UTM's cheque form holds it (bottles with their marks and prices).

#include "fuzzsupport.h"

#include "records/billitem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QXmlStreamReader reader(Fuzz::bytes(data, size));
    const BillItem bill = BillItem::fromXml(reader);
    // The cheque travels to the server and back as a map.
    BillItem::fromVariantMap(bill.toVariantMap());
    return 0;
}
