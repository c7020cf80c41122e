/*
 * Makes the listed record types known to Qt's meta-type system at run time. A queued signal copies
 * its arguments into an event, and Qt can do that only for a type it knows; otherwise it prints a
 * warning and the slot is not called. Registering the same type again under its name is harmless.
 */
#include "core/sharedtypes.h"

#include "devwatcher/devevent.h"
#include "errors/serviceerror.h"
#include "errors/servicemessage.h"
#include "interfaces/cashboxsettings.h"
#include "interfaces/rs232settingsbase.h"
#include "records/actitem.h"
#include "records/billitem.h"
#include "records/docsstompresponse.h"
#include "records/fmarksitem.h"
#include "records/servicestate.h"
#include "records/store.h"
#include "records/storeitem.h"
#include "records/termparams.h"
#include "records/ticketitem.h"
#include "records/waybillitem.h"
#include "updates/updateinfo.h"

#include <QMetaType>

void registerSharedTypes()
{
    // The string has to match the type as signal signatures spell it, since Qt looks it up by
    // name; a nested type therefore keeps its scope, as StoreItem::StoreKind does below.
    qRegisterMetaType<WaybillItem>("WaybillItem");
    qRegisterMetaType<ServiceError>("ServiceError");
    qRegisterMetaType<TermParams>("TermParams");
    qRegisterMetaType<ActItem>("ActItem");
    qRegisterMetaType<DocsStompResponse>("DocsStompResponse");
    qRegisterMetaType<ServiceMessage>("ServiceMessage");
    qRegisterMetaType<BillItem>("BillItem");
    qRegisterMetaType<RS232SettingsBase>("RS232SettingsBase");
    qRegisterMetaType<CashboxSettings>("CashboxSettings");
    qRegisterMetaType<ServiceState>("ServiceState");
    qRegisterMetaType<Store>("Store");
    qRegisterMetaType<TicketItem>("TicketItem");
    qRegisterMetaType<DevEvent>("DevEvent");
    qRegisterMetaType<FMarksItem>("FMarksItem");
    // The UTM controller's stock signal names the kind this way.
    qRegisterMetaType<StoreItem::StoreKind>("StoreItem::StoreKind");
    qRegisterMetaType<UpdateInfo>("UpdateInfo");
}
