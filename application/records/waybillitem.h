#ifndef WAYBILLITEM_H
#define WAYBILLITEM_H

#include "records/personitem.h"
#include "records/serversynceditem.h"
#include "records/utmstoreditem.h"
#include "records/waybillpositionitem.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <QXmlStreamReader>

// An EGAIS waybill (goods transport document): one received from a supplier,
// a return, or one made here. Its state towards the maker's server and the
// UTM lives in its two bases.
class WaybillItem : public ServerSyncedItem, public UtmStoredItem
{
public:
    enum WaybillType { Incoming = 1, Return = 2, Outgoing = 3 };

    WaybillItem();

    bool operator==(const WaybillItem &other) const;
    bool operator!=(const WaybillItem &other) const { return !(*this == other); }

    // 1 for "WBInvoiceFromMe" exactly, 2 for any other text.
    static qint32 typeFromText(const QString &text);
    // "WBReturnFromMe" for a return, "WBInvoiceFromMe" for any other type.
    static QString textForType(qint32 type);
    QString typeText() const { return textForType(type); }
    // Waybills carry no unit code of their own: 0 for every text.
    static qint32 unitFromText(const QString &text);

    // identity = "<number>_<date as dd_MM_yyyy>", for a waybill made on the
    // maker's server.
    void makeIdentity();

    // The first position of that identity, or null. The positions are made
    // unshared first, so the pointer may be used to change this waybill's
    // position; it is valid until the list changes.
    WaybillPositionItem *findPosition(const QString &identity);

    // "<terminal id>_<wbrId>" and "<terminal id>_<wbrIdNew>": how the maker's
    // server knows this waybill and its replacement. Null when the
    // registration id is empty.
    QString docLocalGuid() const;
    QString newDocLocalGuid() const;

    // Read a whole `WayBill`, `WayBill_v2` or `WayBill_v3` document as the
    // UTM delivers it. Malformed XML stops the reading (logged; the reader
    // keeps its error state) and the waybill holds what was read before it.
    static WaybillItem fromXml(QXmlStreamReader &reader);
    static WaybillItem fromXml_v2(QXmlStreamReader &reader);
    static WaybillItem fromXml_v3(QXmlStreamReader &reader);

    // The form of the maker server's messages.
    QVariantMap toVariantMap() const;
    // Fills this waybill from the server's message: the document under "doc",
    // its positions under "positions" (appended).
    void fromVariantMap(const QVariantMap &map);

    // Every field under its own key; on input the organisations may also be
    // given by their database ids ("idShipper", "idConsignee", "idSupplier").
    QVariantMap toFullVariantMap() const;
    void fromFullVariantMap(const QVariantMap &map);

    qint32 localId;
    qint32 newDocLocalId;
    QString fsrarId;
    QString wbrId;
    QString wbrIdNew;
    QString identity;
    QString number;
    QDateTime date; // local midnight
    qint32 type; // a WaybillType
    qint32 unit;
    QDateTime shipDate; // local midnight
    PersonItem shipper;
    PersonItem consignee;
    PersonItem supplier;
    QList<WaybillPositionItem> positions;
    QString consigneeName;
    QString utmFormbUrl;
    QString base;
    QString comment;
    QString guid; // the url of the UTM's answer when the waybill was sent
    qint8 xmlVersion;

private:
    static WaybillItem read(QXmlStreamReader &reader, int version);
};

Q_DECLARE_METATYPE(WaybillItem)

using WaybillList = QList<WaybillItem>;

#endif // WAYBILLITEM_H
