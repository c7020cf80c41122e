#ifndef WAYBILLVALUES_H
#define WAYBILLVALUES_H

#include "records/waybillitem.h"
#include "requests/xmltemplate.h"

// The placeholder values of the outgoing waybill templates (waybill.xml,
// waybill_v2.xml, waybill_v3.xml), shared by the waybill requests of the
// three document versions.
class WaybillValues
{
public:
    // Version 1 writes organisations and positions in the first format and a
    // Supplier element when the supplier has a registration id; versions 2
    // and 3 write the second-format organisations, no supplier, and their own
    // position lines.
    static XmlTemplate ofWaybill(const WaybillItem &waybill, int version);
};

#endif // WAYBILLVALUES_H
