#ifndef WAYBILLPOSITIONITEM_H
#define WAYBILLPOSITIONITEM_H

#include "records/productitem.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QXmlStreamReader>

// One line of a waybill: the goods, quantity and price, the registration ids
// of the form-A (F1) and form-B (F2) certificates that travel with them, and
// the excise marks of the line.
//
// The unit of `quantity` follows the product held at the time of reading or
// writing: 1/10000 units for an unpacked product, whole pieces otherwise.
class WaybillPositionItem
{
public:
    WaybillPositionItem();

    bool operator==(const WaybillPositionItem &other) const;
    bool operator!=(const WaybillPositionItem &other) const { return !(*this == other); }

    // Read one position of a first, second or third version waybill, from the
    // start tag of `Position` up to its end tag (or the end of the input or an
    // XML error, keeping what was read).
    static WaybillPositionItem fromXml(QXmlStreamReader &reader);
    static WaybillPositionItem fromXml_v2(QXmlStreamReader &reader);
    static WaybillPositionItem fromXml_v3(QXmlStreamReader &reader);

    // The lines of one position of an outgoing waybill of that version, for
    // the caller to put between "<wb:Position>" and "</wb:Position>".
    QStringList toXml() const;
    QStringList toXml_v2() const;
    QStringList toXml_v3() const;

    // The quantity as the document carries it.
    QString quantityText() const;

    QVariantMap toVariantMap() const;
    // Takes the fields whose keys the map holds; always true. "formARegId"
    // wins over "currFormARegId", "idProduct" (a database id) over "product".
    bool fromVariantMap(const QVariantMap &map);
    static WaybillPositionItem createFromVariantMap(const QVariantMap &map);
    // As fromVariantMap, except that the form-A registration id is taken from
    // "formARegId" alone.
    bool updateFromVariantMap(const QVariantMap &map);

    qint32 id;
    QString identity;
    quint32 quantity;
    quint64 price; // hundredths
    QString currFormARegId;
    QString prevFormBRegId; // the shipper's form-B id, as a received waybill names it
    QString currFormBRegId; // the form-B id the goods carry for this organisation
    ProductItem product;
    QStringList marks;

private:
    static WaybillPositionItem read(QXmlStreamReader &reader, int version);
    void applyMap(const QVariantMap &map, bool takeCurrFormARegId);
};

#endif // WAYBILLPOSITIONITEM_H
