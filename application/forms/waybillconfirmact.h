#ifndef WAYBILLCONFIRMACT_H
#define WAYBILLCONFIRMACT_H

#include <QMetaType>

// The act the waybill tab asks for on a received waybill; the value is the
// act type of the new act.
enum WaybillConfirmAct : int { Confirmation = 1, Rejection = 2, Differences = 3 };

Q_DECLARE_METATYPE(WaybillConfirmAct)

#endif // WAYBILLCONFIRMACT_H
