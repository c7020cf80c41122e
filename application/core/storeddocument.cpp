/*
 * Reads a waybill or an act through its own database controller and copies the shared fields into
 * one structure, so callers need not branch on the kind. The kind is not kept, so name() must get
 * the one given to load().
 */
#include "core/storeddocument.h"

#include "db/dbactscontroller.h"
#include "db/dbwaybillscontroller.h"

StoredDocument StoredDocument::load(PostingLedger::Kind kind, quint32 id)
{
    StoredDocument stored;
    if (kind == PostingLedger::Act) {
        const ActItem act = DbActsController().loadAct(int(id));
        // A row counts as found only if it carries the id asked for.
        stored.found = act.localId == int(id);
        stored.utmState = act.utmState;
        stored.srvState = act.status;
        stored.guid = act.guid;
        stored.number = act.actNumber;
        stored.date = act.actDate;
    } else {
        const WaybillItem waybill = DbWaybillsController().loadWaybill(int(id));
        stored.found = waybill.localId == int(id);
        stored.utmState = waybill.utmState;
        stored.srvState = waybill.status;
        stored.guid = waybill.guid;
        stored.number = waybill.number;
        stored.date = waybill.date.date();
    }
    return stored;
}

QString StoredDocument::name(PostingLedger::Kind kind) const
{
    // Both values go into one arg() call, so a number containing "%2" is not itself filled with
    // the date.
    return (kind == PostingLedger::Act ? QStringLiteral("акт № %1 от %2")
                                       : QStringLiteral("накладная № %1 от %2"))
        .arg(number, date.toString(QStringLiteral("dd.MM.yyyy")));
}
