#ifndef UTMINFOVERSION_H
#define UTMINFOVERSION_H

#include <QtGlobal>

// The EGAIS document-flow version the UTM works with; the waybill format it
// stands for is "WayBill", "WayBill_v2" or "WayBill_v3". 8 bits wide: a stored
// or received number may name none of the values.
enum UtmInfoVersion : quint8 { UtmInfoVersion1 = 1, UtmInfoVersion2 = 2, UtmInfoVersion3 = 3 };

#endif // UTMINFOVERSION_H
