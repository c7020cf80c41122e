// The maker's server's JSON messages, through the map readers of the records.

#include "fuzzsupport.h"

#include "records/actitem.h"
#include "records/billitem.h"
#include "records/docsstompresponse.h"
#include "records/informaitem.h"
#include "records/personitem.h"
#include "records/productitem.h"
#include "records/termparams.h"
#include "records/ticketitem.h"
#include "records/usermessageitem.h"
#include "records/waybillitem.h"
#include "records/waybillpositionitem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Gives one map to the readers of every record kind, whatever message it was meant to be, so
// missing keys and values of the wrong type are the usual case. Writers then run on the records as
// they were left, however little was filled in.
void readMap(const QVariantMap &map)
{
    WaybillItem waybill;
    waybill.fromVariantMap(map);
    waybill.fromFullVariantMap(map);
    waybill.toFullVariantMap();

    ActItem act;
    act.fromVariantMap(map);
    act.fromVariantMap2(map);
    act.toVariantMap2();

    // The API's act reply: the act under "act", its positions beside it.
    if (map.contains(QStringLiteral("act"))) {
        // toMap() gives an empty map when "act" holds something other than an object, so the reply
        // is then read from its positions alone.
        QVariantMap actMap = map.value(QStringLiteral("act")).toMap();
        // The outer positions replace any inside the act; when there are none outside, the key
        // holds an invalid value.
        actMap.insert(QStringLiteral("positions"), map.value(QStringLiteral("positions")));
        ActItem replied;
        replied.fromVariantMap(actMap);
    }

    PersonItem::createFromVariantMap(map).toXml_v2();
    ProductItem::createFromVariantMap(map).toXml_v2();

    WaybillPositionItem position = WaybillPositionItem::createFromVariantMap(map);
    position.updateFromVariantMap(map);
    position.toXml_v3();

    ActPositionItem actPosition;
    actPosition.fromVariantMap(map);
    actPosition.fromNestedVariantMap(map);

    BillItem::fromVariantMap(map).toVariantMap();
    BillPositionItem::fromVariantMap(map);

    TicketItem ticket;
    ticket.fromVariantMap(map);

    const TermParams params(map);
    // Constructing the object is the whole trial here.
    Q_UNUSED(params)

    InformAItem informA;
    informA.fromVariantMap(map);
    informA.toXml_v2();

    UserMessageItem::fromVariantMap(map);

    // The STOMP channel's answer about a document.
    const DocsStompResponse answer(map);
    answer.toVariantMap();
    answer.guidKey();
    answer.isProcessed();
}

} // namespace

// An object is read as one message; an array first as a list of user messages, then element by
// element. Bytes that are not JSON give a null document, which is neither, and the run ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(Fuzz::bytes(data, size));
    if (document.isObject()) {
        readMap(document.object().toVariantMap());
    } else if (document.isArray()) {
        const QVariantList list = document.array().toVariantList();
        UserMessageItem::listFromVariantList(list);
        // An element that is no object becomes an empty map: [1, {"act": {}}] calls readMap first
        // with no keys, then with "act".
        for (const QVariant &element : list)
            readMap(element.toMap());
    }
    return 0;
}
